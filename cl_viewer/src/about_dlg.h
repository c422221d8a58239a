// The About box.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QLabel;

namespace ombrix::clviewer {

// "CLProtocol, Version a.b.c.d" of the driver below the folder the variable
// OMBRIX_GENICAM_CLPROTOCOL names, read from the versioned file name its
// link leads to; nothing when the variable, the file or the version is missing.
std::optional<std::string> DriverVersionText();

class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent);
    QLabel* VersionLabel() const { return m_version; }

private:
    QLabel* m_version;
};

}  // namespace ombrix::clviewer
