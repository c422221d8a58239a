/*
 * Puts questions to the user in modal dialogs: a forced IP configuration, a file, a folder, or a
 * message to acknowledge. The address dialog is filled before it runs, checks its fields when OK
 * is pressed and stays open until they pass or the user cancels. The prompt functions block until
 * the dialog closes and report a cancelled one as false or an empty optional.
 */
#include "viewer_panes/force_ip_dialog.h"

#include "viewer_panes/force_ip.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace ombrix::panes {

ForceIpDialog::ForceIpDialog(QWidget* parent)
    : QDialog(parent), m_address(new QLineEdit(this)), m_mask(new QLineEdit(this)), m_gateway(new QLineEdit(this)),
      m_problem(new QLabel(this)) {
    setWindowTitle("Force IP Configuration");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 20, 24, 14);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const std::pair<const char*, QLineEdit*> rows[] = {{"IP Address : ", m_address}, {"Subnet Mask:", m_mask}, {"Gate Way:", m_gateway}};
    // Digits and dots only; the rest of the form is checked on OK.
    const QRegularExpression dotted("[0-9.]{0,15}");
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(new QLabel(rows[row].first, this), row, 0);
        // Fifteen characters fit the longest quad, 255.255.255.255. The line edit is the
        // validator's parent, so the two are destroyed together.
        rows[row].second->setValidator(new QRegularExpressionValidator(dotted, rows[row].second));
        rows[row].second->setMinimumWidth(150);
        grid->addWidget(rows[row].second, row, 1);
    }
    m_problem->setStyleSheet("color: rgb(200, 0, 0)");
    m_problem->setWordWrap(true);
    setMinimumWidth(320);
    // The row is laid out from the start but stays hidden until a check in accept fails.
    m_problem->hide();
    grid->addWidget(m_problem, 3, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Ok)->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    buttons->setCenterButtons(true);
    grid->addWidget(buttons, 4, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &ForceIpDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ForceIpDialog::reject);
}

void ForceIpDialog::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

// The addresses are stored as well as shown, so m_addresses holds a defined result even if the
// user never confirms an edit.
void ForceIpDialog::SetAddresses(const ForceIpAddresses& addresses) {
    m_addresses = addresses;
    m_address->setText(QString::fromStdString(addresses.address));
    m_mask->setText(QString::fromStdString(addresses.subnetMask));
    m_gateway->setText(QString::fromStdString(addresses.gateway));
}

// Overrides QDialog's slot so that OK closes the dialog only with addresses that pass. m_addresses
// is replaced just before closing; after a failed check or a cancel it still holds what
// SetAddresses stored.
void ForceIpDialog::accept() {
    const ForceIpAddresses edited{m_address->text().toStdString(), m_mask->text().toStdString(),
                                  m_gateway->text().toStdString()};
    if (const std::string problem = CheckForceIpAddresses(edited); !problem.empty()) {
        m_problem->setText(QString::fromStdString(problem));
        m_problem->show();
        // The message may wrap over several lines, so the dialog is resized to make room for the
        // label just shown.
        adjustSize();
        return;
    }
    m_addresses = edited;
    QDialog::accept();
}

// Swallows Enter and Escape when they reach the dialog. QDialog's own handler would press the
// default button on Enter, which a line edit passes on, and would reject on Escape.
void ForceIpDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void DialogPrompts::ShowMessage(const std::string& text) {
    QMessageBox::information(m_parent, QApplication::applicationName(), QString::fromStdString(text), QMessageBox::Ok);
}

// The addresses are both input and output: they fill the fields first and are overwritten only on
// acceptance, so a false return leaves them as they were. The pointer must not be null.
bool DialogPrompts::AskForceIpAddresses(const std::string& caption, ForceIpAddresses* addresses) {
    ForceIpDialog dialog(m_parent);
    dialog.SetCaption(caption);
    dialog.SetAddresses(*addresses);
    if (dialog.exec() != QDialog::Accepted) return false;
    *addresses = dialog.Addresses();
    return true;
}

namespace {
// Open and save differ in two settings: opening demands a file that exists, saving accepts a new
// name. Only the first selected file is returned.
std::optional<std::string> AskFile(QWidget* parent, const FileChoice& choice, bool save) {
    QFileDialog dialog(parent, QString::fromStdString(choice.title), QString(), QString::fromStdString(choice.filter));
    // Qt adds this suffix to a typed name that has none: with "XML", params becomes params.XML.
    dialog.setDefaultSuffix(QString::fromStdString(choice.defaultExtension));
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}
}  // namespace

std::optional<std::string> DialogPrompts::AskOpenFile(const FileChoice& choice) { return AskFile(m_parent, choice, false); }
std::optional<std::string> DialogPrompts::AskSaveFile(const FileChoice& choice) { return AskFile(m_parent, choice, true); }
std::optional<std::string> DialogPrompts::AskFolder(const std::string& title, const std::string& start) {
    const QString folder =
        QFileDialog::getExistingDirectory(m_parent, QString::fromStdString(title), QString::fromStdString(start));
    // Qt returns a null string when the folder dialog is cancelled.
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

// Qt keeps override cursors on a stack, so each BeginWait needs its own EndWait; one left out
// keeps the wait cursor on screen.
void DialogPrompts::BeginWait() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void DialogPrompts::EndWait() { QApplication::restoreOverrideCursor(); }

}  // namespace ombrix::panes
