#include "camera_session.h"

#include <QMetaObject>

namespace ombrix::viewer {

void QueuedStateSink::Attach(QObject* receiver, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_receiver = receiver;
    m_handler = std::move(handler);
}

void QueuedStateSink::Detach() {
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
    m_handler = nullptr;
}

void QueuedStateSink::Post(imaging::GrabStateMessage message) {
    std::lock_guard lock(m_mutex);
    // The receiver lives while attached; a call still queued when it goes is dropped with it.
    if (!m_receiver) return;
    QMetaObject::invokeMethod(
        m_receiver, [handler = m_handler, message = std::move(message)] { handler(message); }, Qt::QueuedConnection);
}

}  // namespace ombrix::viewer
