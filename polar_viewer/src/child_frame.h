// A camera window: the image view over a status bar of its own, whose four
// panes show the frame count, the frame rate, the pixel under the mouse and
// the transport statistics in black.
#pragma once

#include <QMdiSubWindow>

#include <array>
#include <cstdint>
#include <string>

class QLabel;
class QStatusBar;

namespace ombrix::lumora {

class LumoraView;
class LumoraViewHost;
class SavePrompt;

class ChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    ChildFrame(LumoraViewHost& frame, SavePrompt& prompt);
    ~ChildFrame() override;

    LumoraView* View() const { return m_view; }

    void SetFrameCountText(uint64_t frames, uint64_t undelivered);
    void SetFpsText(double rate);
    void SetPixelLevelText(int x, int y, unsigned level, int rotation);
    void SetPixelColorText(int x, int y, unsigned red, unsigned green, unsigned blue, int rotation);
    void SetPacketInfoText(uint64_t total, uint64_t lost);
    void SetBlockInfoText(uint64_t blocks, uint64_t missing);
    QString PaneText(int index) const;

private:
    void SetPaneText(int index, const std::string& text);

    QStatusBar* m_statusBar;
    std::array<QLabel*, 4> m_panes{};
    LumoraView* m_view = nullptr;
};

}  // namespace ombrix::lumora
