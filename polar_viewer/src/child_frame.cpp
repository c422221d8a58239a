/*
 * Builds one camera's window as a column, the image view above a status bar with four panes, and
 * turns the figures handed to it into pane texts. The setters send their values through the shared
 * text functions to SetPaneText, and each setter fixes its own pane index. The view is made after
 * the panes and deleted before them, so it can write to them for as long as it exists.
 */
#include "child_frame.h"

#include "lumora_view.h"
#include "shell_texts.h"
#include "viewer_panes/program_icon.h"
#include "viewer_panes/status_pane.h"
#include "viewer_panes/status_pane_row.h"

#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

namespace ombrix::lumora {

ChildFrame::ChildFrame(LumoraViewHost& frame, SavePrompt& prompt) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(panes::ProgramIcon(kProgramName));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_statusBar = new QStatusBar(body);
    m_statusBar->setSizeGripEnabled(false);
    // Indicator texts: "Image position", "Pixel value", then two empty panes.
    static constexpr struct {
        const char* first;
        int width;
        bool stretches;
    } kPanes[] = {{"Image position", 240, false}, {"Pixel value", 80, false}, {"", 260, false}, {"", 400, true}};
    auto* row = new panes::StatusPaneRow(m_statusBar);
    // The loop counts by m_panes, so kPanes needs an entry for each of its four slots, in the
    // index order the setters use.
    for (size_t i = 0; i < m_panes.size(); ++i) {
        auto* pane = new panes::StatusPane(kPanes[i].first, kPanes[i].width, kPanes[i].stretches, row);
        pane->setStyleSheet("color: black; padding-left: 2px;");
        pane->setFrameShape(QFrame::StyledPanel);
        row->AddPane(pane);
        m_panes[i] = pane;
    }
    m_statusBar->addWidget(row, 1);
    setWidget(body);
    // The view reads the current camera when it is made, so the window is complete first.
    m_view = new LumoraView(frame, *this, prompt);
    // The stretch of 1 gives the view the spare height, while the status bar keeps its own.
    layout->addWidget(m_view, 1);
    layout->addWidget(m_statusBar);
}

// Left to Qt, the view would be deleted as a child in the base destructor, after this class's
// members are gone. Deleting it here also takes it off its parent's child list, so it is not
// deleted twice.
ChildFrame::~ChildFrame() {
    // The view's teardown reports to this window's status bar no more.
    delete m_view;
    m_view = nullptr;
}

// The index is not checked and must be 0 to 3; the text is read as UTF-8.
void ChildFrame::SetPaneText(int index, const std::string& text) { m_panes[index]->setText(QString::fromStdString(text)); }

QString ChildFrame::PaneText(int index) const { return m_panes[index]->text(); }

void ChildFrame::SetFrameCountText(uint64_t frames, uint64_t undelivered) { SetPaneText(0, FrameCountText(frames, undelivered)); }

void ChildFrame::SetFpsText(double rate) { SetPaneText(1, FpsText(rate)); }

void ChildFrame::SetPixelLevelText(int x, int y, unsigned level, int rotation) {
    SetPaneText(2, PixelLevelText(x, y, level, rotation));
}

void ChildFrame::SetPixelColorText(int x, int y, unsigned red, unsigned green, unsigned blue, int rotation) {
    SetPaneText(2, PixelColorText(x, y, red, green, blue, rotation));
}

void ChildFrame::SetPacketInfoText(uint64_t total, uint64_t lost) { SetPaneText(3, PacketInfoText(total, lost)); }

void ChildFrame::SetBlockInfoText(uint64_t blocks, uint64_t missing) { SetPaneText(3, BlockInfoText(blocks, missing)); }

}  // namespace ombrix::lumora
