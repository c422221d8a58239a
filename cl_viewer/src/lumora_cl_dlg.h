// LumoraCL's main window "Lumora-CL": port and device choice, connect and
// disconnect, the choice of the register description, and the two panes.
#pragma once

#include "camera_session.h"
#include "output_wnd.h"
#include "properties_wnd.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace ombrix::clviewer {

class LumoraCLDlg : public QDialog {
    Q_OBJECT
public:
    explicit LumoraCLDlg(Prompts& prompts);
    ~LumoraCLDlg() override;

    // Creates the panes and fills the lists; false when the panes cannot be made.
    bool Init();

    void OnConnectButton();
    // The person picked an entry of the XML list.
    void OnXmlSelChange(int index);
    void ShowAbout();

    CameraSession& Session() { return m_session; }
    bool IsConnected() const { return m_connected; }
    QComboBox* PortList() const { return m_portList; }
    QComboBox* DeviceList() const { return m_deviceList; }
    QComboBox* XmlList() const { return m_xmlList; }
    QPushButton* ConnectButton() const { return m_connectButton; }
    PropertiesWnd* Properties() const { return m_properties; }
    OutputWnd* Output() const { return m_output; }

public slots:
    void OnOutputError(const QString& line);
    void OnShowFeatureDescription(const QString& featureName);
    // The camera stopped answering: disconnected without another serial exchange.
    void OnCameraLost();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool CreatePanes();
    void LayoutControls();
    // After a lost camera an empty list needs no message box.
    void FillPortList(bool quietWhenNone = false);

    void FillDeviceList();
    bool ConnectCamera();
    void DisconnectCamera();
    void ShowDisconnected();
    void ShowCurrentXmlId();
    void ShutDown();
    void Report(const std::string& line);

    Prompts& m_prompts;
    CameraSession m_session;
    bool m_connected = false;
    bool m_shutDown = false;
    QGroupBox* m_portGroup;
    QLabel* m_portLabel;
    QLabel* m_deviceLabel;
    QComboBox* m_portList;
    QComboBox* m_deviceList;
    QPushButton* m_connectButton;
    QGroupBox* m_controlGroup;
    QLabel* m_xmlLabel;
    QComboBox* m_xmlList;
    QFrame* m_propertyFrame;
    QFrame* m_outputFrame;
    PropertiesWnd* m_properties = nullptr;
    OutputWnd* m_output = nullptr;
};

}  // namespace ombrix::clviewer
