// LumoraCL: the dialog program for one Camera Link camera.
#include "lumora_cl_dlg.h"
#include "widget_prompts.h"

#include "support/program_help.h"
#include "viewer_panes/program_icon.h"

#include <QApplication>

namespace {

const OmbrixProgramHelp kHelp{
    "LumoraCL", "2.3.6.0", "", "The viewer of one Camera Link camera: its features, bookmarks and parameter files.",
    nullptr,
    "OMBRIX_GENICAM_CLPROTOCOL\tthe Camera Link driver folder (the About box reads the driver's version there)\n"
    "OMBRIX_CAM_ROOT\tthe installation root (camera description files)\n"
    "DISPLAY\tthe X display the window opens on\n"
    "QT_QPA_PLATFORM\tthe Qt platform (xcb, wayland, offscreen)",
    1};

}  // namespace

int main(int argc, char** argv) {
    // Zero or more is an exit code for an option already answered; a negative result means start
    // normally. This precedes QApplication so that it also works where no display can be opened.
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QCoreApplication::setApplicationName("LumoraCL");
    // Also for the messages shown before the dialog.
    QApplication::setWindowIcon(ombrix::panes::ProgramIcon("LumoraCL"));
    // Declared before the dialog, which keeps a reference to it, so that it is destroyed after the
    // dialog.
    ombrix::clviewer::WidgetPrompts prompts;
    ombrix::clviewer::LumoraCLDlg dialog(prompts);
    // Must precede Init, which may already show messages while filling the lists.
    prompts.SetParent(&dialog);
    if (!dialog.Init()) return 1;
    dialog.show();
    // Any non-zero result of the event loop becomes exit code 1.
    return app.exec() == 0 ? 0 : 1;
}
