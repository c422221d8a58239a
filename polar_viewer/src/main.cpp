// Lumora, the polarisation viewer.
#include "lumora_view.h"
#include "main_frame.h"
#include "shell_texts.h"

#include "gentl/gentl_api.h"
#include "support/program_help.h"
#include "support/single_instance.h"
#include "viewer_panes/producer_path.h"
#include "viewer_panes/program_icon.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>

using namespace ombrix;

namespace {

// The views refer to the prompt without owning it, so main declares this object before the frame
// and destroys it afterwards.
class SaveDialog : public lumora::SavePrompt {
public:
    std::optional<std::string> AskSavePath(const char* filter) override {
        QFileDialog dialog(nullptr, "Save As", QString(), QString::fromStdString(lumora::QtFileFilter(filter)));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension comes back with .bmp added.
        dialog.setDefaultSuffix("bmp");
        // Saving to an existing file replaces it without asking.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Cancel and an empty selection both give nothing, so front() below has an element to
        // return.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    }
};

const OmbrixProgramHelp kHelp{"Lumora", "4.7.2", "",
                              "The viewer of polarisation cameras: the camera's image and its degree and angle images.",
                              nullptr,
                              "GENICAM_GENTL64_PATH\tfolders searched first for the GenTL producer OmbrixTL40.cti\nOMBRIX_CAM_ROOT\tthe installation root (camera description files)\nProgramData\tfolder of logs and caches (else XDG_STATE_HOME, else ~/.local/state)\nDISPLAY\tthe X display the window opens on\nQT_QPA_PLATFORM\tthe Qt platform (xcb, wayland, offscreen)",
                              1};

// Before the main window exists, errors have nowhere else to go.
void ShowStartError(const std::string& text) {
    // Printed first, because the message box blocks until it is dismissed.
    std::fprintf(stderr, "Lumora: %s\n", text.c_str());
    QMessageBox::critical(nullptr, "Lumora", QString::fromStdString(text));
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before QApplication exists, so the standard options need no display. A negative
    // answer means go on; any other is the exit code.
    if (const int answer = OmbrixAnswerStandardOptions(argc, argv, &kHelp); answer >= 0) return answer;
    QApplication app(argc, argv);
    // A default-constructed QSettings finds its store by these two names. They must be set before
    // `settings` below, and changing either leaves the stored toolbars and look behind.
    QApplication::setOrganizationName("Local AppWizard-Generated Applications");
    QApplication::setApplicationName("Lumora");
    // Also for the messages shown before the main window.
    QApplication::setWindowIcon(panes::ProgramIcon(lumora::kProgramName));
    // Held until main returns, so a second start is refused for as long as this one runs.
    SingleInstance instance("Lumora.exe");
    if (!instance.Acquired()) {
        QMessageBox::critical(nullptr, "Lumora", "Lumora.exe has been executed already.");
        return 1;
    }
    std::string why;
    auto producer = gentl::ProducerLibrary::Open(panes::ViewerProducerPath(QApplication::applicationDirPath().toStdString()), &why);
    if (!producer) {
        ShowStartError(why);
        return 1;
    }
    const gentl::GenTLApi& api = producer->Api();
    TL_HANDLE system = nullptr;
    // The || skips TLOpen when Initialize fails. Either way the message is read from the library
    // straight after the call that failed.
    if (producer->Initialize() != GC_ERR_SUCCESS || api.TLOpen(&system) != GC_ERR_SUCCESS) {
        ShowStartError(lumora::ReadErrorLine(api, "", "").text);
        return 1;
    }
    int result = 0;
    {
        // The inner block ends before TLClose: the frame's destructor closes devices and
        // interfaces, which needs the system handle still open. Moving these objects out of the
        // block would reverse that order.
        QSettings settings;
        SaveDialog saveDialog;
        lumora::MainFrame frame(api, system, settings, saveDialog);
        frame.resize(1200, 800);
        frame.show();
        result = app.exec();
    }
    api.TLClose(system);
    return result;
}
