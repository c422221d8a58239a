// Lumora40: the main viewer of the Ombrix GenTL cameras.
#include "main_frame.h"
#include "producer.h"
#include "single_instance.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include <cstdio>

using namespace ombrix::viewer;

namespace {

constexpr const char* kProgramFile = "Lumora40.exe";

// Before the frame exists there is no output pane: the error goes to a message box.
void ShowStartupError(const QString& text) {
    std::fprintf(stderr, "Lumora40: %s\n", text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, "Lumora40", text);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setApplicationName("Lumora40");

    SingleInstance instance(kProgramFile);
    if (!instance.Acquired()) {
        ShowStartupError(QString("%1 has been executed already.").arg(kProgramFile));
        return 1;
    }

    std::string why;
    const std::string path = Producer::DefaultPath(QCoreApplication::applicationDirPath().toStdString());
    auto producer = Producer::Load(path, &why);
    if (!producer) {
        ShowStartupError(QString::fromStdString(why));
        return 1;
    }
    const auto& api = producer->Panes();
    TL_HANDLE system = nullptr;
    if (api.GCInitLib() != GC_ERR_SUCCESS || api.TLOpen(&system) != GC_ERR_SUCCESS) {
        ShowStartupError(QString::fromStdString(ombrix::panes::ComposeGenTLError(api, "", "").text));
        api.GCCloseLib();
        return 1;
    }

    int result = 0;
    {
        QSettings settings;
        MainFrame frame(*producer, system, settings);
        // Maximised; without a window manager to do it, the frame takes the screen itself.
        if (QScreen* screen = QGuiApplication::primaryScreen()) frame.setGeometry(screen->availableGeometry());
        frame.showMaximized();
        result = app.exec();
    }
    api.TLClose(system);
    api.GCCloseLib();
    return result;
}
