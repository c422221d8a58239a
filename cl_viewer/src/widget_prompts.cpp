/*
 * Shows modal message boxes and file dialogs over a parent widget, and lays out a pane with a
 * caption strip above its content. Both file questions go through AskFile, differing just in the
 * dialog's mode, and give no path when the person cancels.
 */
#include "widget_prompts.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace ombrix::clviewer {

void WidgetPrompts::ShowMessage(const std::string& text) {
    QMessageBox::information(m_parent, QStringLiteral("LumoraCL"), QString::fromStdString(text), QMessageBox::Ok);
}

namespace {
std::optional<std::string> AskFile(QWidget* parent, QFileDialog::AcceptMode mode, const std::string& filter,
                                   const std::string& suffix) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    // A file to save may be new; a file to open has to exist.
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QString::fromStdString(filter));
    // Added to a name typed without an extension: "params" becomes "params.xml" with the suffix
    // xml.
    dialog.setDefaultSuffix(QString::fromStdString(suffix));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}
}  // namespace

std::optional<std::string> WidgetPrompts::AskOpenFile(const std::string& filter, const std::string& suffix) {
    return AskFile(m_parent, QFileDialog::AcceptOpen, filter, suffix);
}

std::optional<std::string> WidgetPrompts::AskSaveFile(const std::string& filter, const std::string& suffix) {
    return AskFile(m_parent, QFileDialog::AcceptSave, filter, suffix);
}

CaptionedPane::CaptionedPane(const QString& caption, QWidget* parent)
    : QFrame(parent), m_caption(new QLabel(caption, this)) {
    setFrameShape(QFrame::NoFrame);
    m_caption->setObjectName("PaneCaption");
    m_caption->setFixedHeight(20);
    m_caption->setIndent(6);
    // Bound to the object name, so the style stays off other labels.
    m_caption->setStyleSheet("QLabel#PaneCaption { background: rgb(205, 218, 236); color: black; }");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_caption);
}

// Relies on the QVBoxLayout set in the constructor. Stretch 1 gives the content the height that
// the 20-pixel caption leaves; a second call would add below the first content, not replace it.
void CaptionedPane::SetContent(QWidget* content) { static_cast<QVBoxLayout*>(layout())->addWidget(content, 1); }

}  // namespace ombrix::clviewer
