// LumoraCL: the dialog program for one Camera Link camera.
#include "lumora_cl_dlg.h"
#include "widget_prompts.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QCoreApplication::setApplicationName("LumoraCL");
    ombrix::clviewer::WidgetPrompts prompts;
    ombrix::clviewer::LumoraCLDlg dialog(prompts);
    prompts.SetParent(&dialog);
    if (!dialog.Init()) return 1;
    dialog.show();
    return app.exec() == 0 ? 0 : 1;
}
