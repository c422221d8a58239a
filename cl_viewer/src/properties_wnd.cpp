/*
 * Builds the feature pane's widgets and ties them to m_logic, which does the work. Grid, combo,
 * toolbar and timer events call into m_logic; its callbacks come back as signals or as a change of
 * the enabled state. Through PollTimers the logic also starts and stops the QTimers made here. An
 * edit in the grid takes a longer way: it is taken at once, then written from the event loop when
 * no serial exchange runs.
 */
#include "properties_wnd.h"

#include <QComboBox>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <chrono>

namespace ombrix::clviewer {

namespace {
// Milliseconds of a clock that never runs backwards. The 32-bit count wraps after about 49.7 days;
// an unsigned difference stays right across the wrap: 5 - 4294967290 gives 11.
uint32_t TickCount() {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

// m_logic must stay declared before m_grid, so that its Grid() exists when the view is made.
PropertiesWnd::PropertiesWnd(Prompts& prompts, QWidget* parent)
    : CaptionedPane("Feature Properties", parent), m_logic(*this, prompts, TickCount),
      m_visibility(new QComboBox(this)), m_toolBar(new QToolBar(this)),
      m_grid(new ombrix::panes::PropertyGridView(m_logic.Grid(), this)) {
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_visibility->addItems({"Beginner", "Expert", "Guru"});
    m_visibility->setCurrentIndex(2);
    layout->addWidget(m_visibility);

    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(false);
    m_refresh = m_toolBar->addAction(style()->standardIcon(QStyle::SP_BrowserReload), "Features Refresh");
    m_import = m_toolBar->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton), "File Import");
    m_export = m_toolBar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), "File Expert");
    layout->addWidget(m_toolBar);
    layout->addWidget(m_grid, 1);
    SetContent(body);

    m_logic.reportError = [this](const std::string& line) { emit outputError(QString::fromStdString(line)); };
    m_logic.showDescription = [this](const std::string& name) {
        emit showFeatureDescription(QString::fromStdString(name));
    };
    m_logic.controlsChanged = [this] { UpdateControls(); };
    m_logic.cameraLost = [this] { emit cameraLost(); };
    // The write waits for the editor to close, so the grid shows the edit
    // ended while the exchange runs.
    m_logic.Grid().propertyChanged = [this](ombrix::panes::GridItem& item) {
        // TakeEdit runs now, while item still exists; the posted call carries just the result.
        QMetaObject::invokeMethod(
            this,
            [this, edit = m_logic.TakeEdit(item)] {
                // Captured by copy, since WhenIdle may keep the action after this call has
                // returned.
                const auto write = [this, edit] { m_logic.WriteEdit(edit); };
                if (SerialExchange* exchange = m_logic.Exchange()) exchange->WhenIdle(this, write);
                else write();
            },
            Qt::QueuedConnection);
    };
    connect(m_grid, &ombrix::panes::PropertyGridView::itemSelected, this,
            [this](ombrix::panes::GridItem* current, ombrix::panes::GridItem*) { m_logic.OnPropertySelected(current); });
    // activated comes from a choice by the person, not from setCurrentIndex.
    connect(m_visibility, &QComboBox::activated, this, [this](int index) { m_logic.OnVisibilityChanged(index); });
    connect(m_refresh, &QAction::triggered, this, [this] { m_logic.OnFeaturesRefresh(); });
    connect(m_import, &QAction::triggered, this, [this] { m_logic.OnFileImport(); });
    connect(m_export, &QAction::triggered, this, [this] { m_logic.OnFileExport(); });
    // One stopped timer per id; Start, Stop and TimerActive look ids up with at(), which throws
    // for an id not listed here.
    for (int id : {kGainTimer, kBalanceTimer, kExposureTimer}) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { m_logic.OnTimer(id); });
        m_timers[id] = timer;
    }
    UpdateControls();
}

void PropertiesWnd::UpdateControls() {
    m_visibility->setEnabled(m_logic.VisibilityEnabled());
    m_toolBar->setEnabled(m_logic.ToolbarEnabled());
}

void PropertiesWnd::Start(int timerId, uint32_t periodMs) { m_timers.at(timerId)->start(int(periodMs)); }

void PropertiesWnd::Stop(int timerId) { m_timers.at(timerId)->stop(); }

bool PropertiesWnd::TimerActive(int timerId) const { return m_timers.at(timerId)->isActive(); }

}  // namespace ombrix::clviewer
