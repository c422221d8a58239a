// "Force IP Configuration": address, subnet mask and gateway of a camera.
#pragma once

#include "viewer_panes/pane_host.h"

#include <QDialog>

class QLabel;
class QLineEdit;

namespace ombrix::panes {

class ForceIpDialog : public QDialog {
    Q_OBJECT
public:
    explicit ForceIpDialog(QWidget* parent = nullptr);

    void SetCaption(const std::string& caption);  // the camera's ID
    void SetAddresses(const ForceIpAddresses& addresses);
    ForceIpAddresses Addresses() const { return m_addresses; }

    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* MaskEdit() const { return m_mask; }
    QLineEdit* GatewayEdit() const { return m_gateway; }
    QLabel* Problem() const { return m_problem; }

public slots:
    // Takes the three texts, or says what is wrong with them and stays open.
    void accept() override;

protected:
    // Neither Enter nor Escape closes the dialog: only its buttons do.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_address;
    QLineEdit* m_mask;
    QLineEdit* m_gateway;
    QLabel* m_problem;
    ForceIpAddresses m_addresses;
};

// The prompts of a viewer with windows: message boxes, this dialog, file
// choosers and the wait cursor.
class DialogPrompts : public UserPrompts {
public:
    explicit DialogPrompts(QWidget* parent) : m_parent(parent) {}
    void ShowMessage(const std::string& text) override;
    bool AskForceIpAddresses(const std::string& caption, ForceIpAddresses* addresses) override;
    std::optional<std::string> AskOpenFile(const FileChoice& choice) override;
    std::optional<std::string> AskSaveFile(const FileChoice& choice) override;
    std::optional<std::string> AskFolder(const std::string& title, const std::string& start) override;
    void BeginWait() override;
    void EndWait() override;

private:
    QWidget* m_parent;
};

}  // namespace ombrix::panes
