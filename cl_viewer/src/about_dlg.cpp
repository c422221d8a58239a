/*
 * Shows the About box and finds out which protocol driver is installed. The version comes from the
 * name of the file the driver link ends at, without loading the driver. The dialog starts with a
 * plain label and replaces its text only when DriverVersionText returns a version.
 */
#include "about_dlg.h"

#include "viewer_panes/program_icon.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace ombrix::clviewer {

std::optional<std::string> DriverVersionText() {
    const char* root = std::getenv("OMBRIX_GENICAM_CLPROTOCOL");
    if (!root) return std::nullopt;
    std::error_code error;
    // Follows every link to the real file, and with the error argument reports a missing one
    // without throwing.
    const auto file = std::filesystem::canonical(std::filesystem::path(root) / "libOmbrixCLProtocol.so", error);
    if (error) return std::nullopt;
    std::smatch match;
    const std::string name = file.filename().string();
    static const std::regex kVersioned(R"(libOmbrixCLProtocol\.so\.(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:\.(\d+))?)");
    // The whole name must match and at least one number is required, so a plain
    // "libOmbrixCLProtocol.so" yields nothing.
    if (!std::regex_match(name, match, kVersioned)) return std::nullopt;
    std::string text = "CLProtocol, Version ";
    for (int part = 1; part <= 4; ++part)
        text += (part > 1 ? "." : "") + (match[part].matched ? std::to_string(std::stoi(match[part].str())) : "0");
    return text;
}

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), m_version(new QLabel("CLProtocol Version", this)) {
    setWindowTitle("About LumoraCL");
    auto* icon = new QLabel(this);
    icon->setPixmap(panes::ProgramIcon("LumoraCL").pixmap(32, 32));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(new QLabel("LumoraCL, Version 2.3.6.0", this), 0, 1);
    layout->addWidget(new QLabel("Camera Link camera viewer", this), 1, 1);
    layout->addWidget(m_version, 2, 1);
    layout->addWidget(buttons, 0, 2, 1, 1, Qt::AlignTop);
    if (const auto version = DriverVersionText()) m_version->setText(QString::fromStdString(*version));
}

}  // namespace ombrix::clviewer
