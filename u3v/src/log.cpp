/*
 * Turns printf-style calls into bounded, trimmed text through Format, then passes it to a device's
 * callback or to a mutex-guarded process-wide sink that, when set, takes the place of syslog.
 */
#include "log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kavrel {

namespace {
std::string Format(size_t limit, const char* format, va_list args) {
    std::string text(limit + 1, '\0');
    int n = std::vsnprintf(text.data(), text.size(), format, args);
    // vsnprintf returns the length it wanted, so a 600-character message under a limit of 511 is
    // cut to 511; a negative result gives empty text.
    text.resize(n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), limit));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Used from the load-time constructor, so built on first use.
struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> function;
};
Sink& TheSink() {
    static Sink sink;
    return sink;
}
}  // namespace

void Logger::Log(int level, const char* format, ...) const {
    const uint8_t mask = m_mask;
    // All bits of level must be set in the mask, not just one of them.
    if (!m_callback || mask == 0 || (mask & level) != level) return;
    va_list args;
    va_start(args, format);
    std::string text = Format(511, format, args);
    va_end(args);
    m_callback(level, text.c_str());
}

void DebugOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(4095, format, args);
    va_end(args);
    {
        // The sink runs with this mutex held, so a sink that calls DebugOutput would deadlock.
        std::lock_guard lock(TheSink().mutex);
        if (TheSink().function) {
            TheSink().function(text);
            return;
        }
    }
    text += "\r\n";
    syslog(LOG_DEBUG, "%s", text.c_str());
}

void SetDebugSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(TheSink().mutex);
    TheSink().function = std::move(sink);
}

}  // namespace kavrel
