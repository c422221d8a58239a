// Lumora40: the main viewer of the Ombrix GenTL cameras.
#include "main_frame.h"

#include "gentl/gentl_api.h"
#include "support/program_help.h"
#include "support/single_instance.h"
#include "viewer_panes/producer_path.h"
#include "viewer_panes/program_icon.h"

#include <opencv2/core/utility.hpp>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include <cstdio>

using namespace ombrix::viewer;

namespace {

constexpr const char* kProgramFile = "Lumora40.exe";

const OmbrixProgramHelp kHelp{"Lumora40", "1.2", "",
                              "The viewer of GigE Vision, USB3 Vision and USB 2.0 cameras through the GenTL producer.",
                              nullptr,
                              "GENICAM_GENTL64_PATH\tfolders searched first for the GenTL producer OmbrixTL40.cti\nOMBRIX_CAM_ROOT\tthe installation root (camera description files)\nProgramData\tfolder of logs and caches (else XDG_STATE_HOME, else ~/.local/state)\nDISPLAY\tthe X display the window opens on\nQT_QPA_PLATFORM\tthe Qt platform (xcb, wayland, offscreen)",
                              1};

// Before the frame exists there is no output pane: the error goes to a message box.
void ShowStartupError(const QString& text) {
    std::fprintf(stderr, "Lumora40: %s\n", text.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, "Lumora40", text);
}

}  // namespace

int main(int argc, char** argv) {
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    QApplication app(argc, argv);
    // A window's frame is converted in well under a millisecond: shared out
    // over OpenCV's pool it costs more than it saves, its idle workers
    // spinning between frames, 30 times a second per camera.
    cv::setNumThreads(1);
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setApplicationName("Lumora40");
    // Also for the messages shown before the main window.
    QApplication::setWindowIcon(ombrix::panes::ProgramIcon("Lumora40"));

    ombrix::SingleInstance instance(kProgramFile);
    if (!instance.Acquired()) {
        ShowStartupError(QString("%1 has been executed already.").arg(kProgramFile));
        return 1;
    }

    std::string why;
    const std::string path = ombrix::panes::ViewerProducerPath(QCoreApplication::applicationDirPath().toStdString());
    auto producer = gentl::ProducerLibrary::Open(path, &why);
    if (!producer) {
        ShowStartupError(QString::fromStdString(why));
        return 1;
    }
    const gentl::GenTLApi& api = producer->Api();
    TL_HANDLE system = nullptr;
    if (producer->Initialize() != GC_ERR_SUCCESS || api.TLOpen(&system) != GC_ERR_SUCCESS) {
        ShowStartupError(QString::fromStdString(ombrix::panes::ComposeGenTLError(api, "", "").text));
        return 1;
    }

    int result = 0;
    {
        QSettings settings;
        MainFrame frame(api, system, settings, nullptr, MainFrame::Discovery::AfterFirstPaint);
        // Maximised; without a window manager to do it, the frame takes the screen itself.
        if (QScreen* screen = QGuiApplication::primaryScreen()) frame.setGeometry(screen->availableGeometry());
        frame.showMaximized();
        result = app.exec();
    }
    api.TLClose(system);
    return result;
}
