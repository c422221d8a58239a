/*
 * Draws the command icons and builds two bars: a tabbed command bar and a caption bar with an info
 * icon and a text. The command bar is laid out from the tables ApplicationMenu, StyleMenu and
 * Categories, whose ids pick QActions from the map given to the constructor, so the controls of
 * one command follow one action. A category becomes a tab and, at the same index, a page of panels
 * that scrolls sideways when the window is narrow. The panel captioned "Record Control" also gets
 * the rate and folder fields, and ConfirmRecordRate settles a typed rate before returning it.
 */
#include "bars.h"

#include "imaging/avi_recording.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ombrix::viewer {

namespace {
constexpr double kMinRecordRate = 1.0;
}

// Qt names the user's films folder without creating it, and gives an empty string if it cannot
// tell where that is.
std::string DefaultRecordFolder() { return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation).toStdString(); }

namespace {

constexpr int kIconSize = 32;
const QColor kInk(38, 84, 140);

// A new QPixmap holds undefined pixels, so it is cleared to transparent before anything is drawn
// on it.
QPixmap Canvas() {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawArrowArc(QPainter& p, bool clockwise) {
    p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, hence the factor 16; a span of 270 degrees leaves
    // a quarter of the circle open.
    p.drawArc(QRectF(7, 7, 18, 18), clockwise ? 180 * 16 : 0, clockwise ? -270 * 16 : 270 * 16);
    p.setBrush(kInk);
    p.setPen(Qt::NoPen);
    const QPolygonF head = clockwise ? QPolygonF({QPointF(3, 14), QPointF(11, 14), QPointF(7, 20)})
                                     : QPolygonF({QPointF(21, 14), QPointF(29, 14), QPointF(25, 20)});
    p.drawPolygon(head);
}

// The sign is centred in the same rectangle as the lens. Its size is set in pixels, not points, so
// it keeps its proportion to the lens whatever the screen's resolution setting.
void DrawMagnifier(QPainter& p, const QString& sign) {
    p.setPen(QPen(kInk, 3));
    p.drawEllipse(QRectF(4, 4, 17, 17));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    QFont font = p.font();
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(4, 4, 17, 17), Qt::AlignCenter, sign);
}

}  // namespace

// Draws the icon for a command on a 32-pixel canvas; related commands share a drawing. An id
// without a drawing gets a null icon.
QIcon CommandIcon(int id) {
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case ID_BUTTON_GRAB:
    case ID_BUTTON_SW_GRAB:
        p.setBrush(QColor(40, 150, 60));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(27, 16), QPointF(9, 27)}));
        // The software-triggered grab is the same green triangle with a yellow dot in its lower
        // left corner.
        if (id == ID_BUTTON_SW_GRAB) {
            p.setBrush(QColor(240, 180, 30));
            p.drawEllipse(QRectF(2, 19, 11, 11));
        }
        break;
    case ID_BUTTON_GRAB_STOP:
    case ID_BUTTON_RECORD_STOP:
        p.setBrush(QColor(190, 40, 40));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(7, 7, 18, 18), 3, 3);
        break;
    case ID_BUTTON_RECORD:
        p.setBrush(QColor(210, 30, 30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(6, 6, 20, 20));
        break;
    case ID_BUTTON_NODISPLAY:
        p.setPen(QPen(kInk, 2));
        p.drawRect(QRectF(4, 7, 24, 18));
        p.setPen(QPen(QColor(190, 40, 40), 3));
        p.drawLine(QPointF(5, 27), QPointF(27, 5));
        break;
    case ID_BUTTON_VIEW_ZOOM_IN: DrawMagnifier(p, "+"); break;
    case ID_BUTTON_VIEW_ZOOM_OUT: DrawMagnifier(p, "-"); break;
    case ID_BUTTON_VIEW_ZOOM_FIT: DrawMagnifier(p, "[ ]"); break;
    case ID_BUTTON_VIEW_NO_ZOOM: DrawMagnifier(p, "1"); break;
    case ID_BUTTON_LEFT_ROTATE: DrawArrowArc(p, false); break;
    case ID_BUTTON_RIGHT_ROTATE: DrawArrowArc(p, true); break;
    case ID_BUTTON_DISPLAY_SAVE:
    case ID_BUTTON_RECEIVE_SAVE:
        // The two save commands share the disk shape and differ only in colour: blue for the
        // display, grey for the received image.
        p.setBrush(id == ID_BUTTON_DISPLAY_SAVE ? QColor(60, 110, 190) : QColor(90, 90, 90));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(5, 5, 22, 22), 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(10, 5, 12, 8));
        p.drawRect(QRectF(9, 18, 14, 9));
        break;
    case ID_BUTTON_PATH:
        p.setBrush(QColor(235, 190, 80));
        p.setPen(QPen(QColor(170, 120, 30), 1));
        p.drawRect(QRectF(4, 10, 24, 16));
        p.drawRect(QRectF(4, 7, 10, 4));
        break;
    case ID_BUTTON_DEFAULT_WINDOWS:
    case ID_BUTTON_CLOSE_WINDOWS:
    case ID_BUTTON_CASCADE:
        p.setPen(QPen(kInk, 2));
        p.setBrush(QColor(220, 232, 248));
        p.drawRect(QRectF(4, 4, 18, 14));
        p.drawRect(QRectF(10, 13, 18, 14));
        break;
    default: return QIcon();
    }
    return QIcon(pixmap);
}

namespace {

// One tab's panels. A window narrower than they are scrolls them sideways,
// and the strip grows by its scroll bar only then: every panel keeps the
// width its buttons and labels need, and the window can shrink.
class PanelStrip : public QScrollArea {
public:
    PanelStrip(QWidget* panels, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidget(panels);
        // setWidget switches on the panels' background filling, so this has to come after it. With
        // both off, the bar's gradient shows between the panels.
        viewport()->setAutoFillBackground(false);
        panels->setAutoFillBackground(false);
        // Needs the widget set above, as Height measures it.
        setFixedHeight(Height());
    }
    QSize sizeHint() const override { return {widget()->sizeHint().width(), Height()}; }
    // The width of 0 is what lets the window become narrower than its panels.
    QSize minimumSizeHint() const override { return {0, Height()}; }

protected:
    // The height depends on the width, so it is worked out again after each resize. It is set only
    // when it differs, so the resize that follows from setting it ends the chain.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (height() != Height()) setFixedHeight(Height());
    }

private:
    int Height() const {
        // Panels that need 900 pixels in a strip 800 wide add the scroll bar's height to the
        // strip; from 900 pixels on it is as high as the panels alone.
        const bool scrolls = width() < widget()->minimumSizeHint().width();
        return widget()->sizeHint().height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
    }
};

}  // namespace

// Builds the top row with the application button, the tabs, the style menu and the about button,
// then one page per category below it. Ids are looked up with at(), which throws for an unknown
// one, so the map must hold an action for every id in the tables.
CommandBar::CommandBar(const std::map<int, QAction*>& actions, QWidget* parent)
    : QWidget(parent), m_application(new QToolButton(this)), m_tabs(new QTabBar(this)), m_pages(new QStackedWidget(this)) {
    setObjectName("CommandBar");
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    const MenuSpec& file = ApplicationMenu();
    m_application->setText(file.caption);
    m_application->setObjectName("ApplicationButton");
    m_application->setPopupMode(QToolButton::InstantPopup);
    auto* fileMenu = new QMenu(m_application);
    for (const auto& item : file.items) {
        QAction* command = actions.at(item.id);
        if (item.id == ID_APP_EXIT) fileMenu->addSeparator();
        // Without a caption of its own the item is the shared action itself, so text, icon and
        // enabled state follow the command by themselves.
        if (!item.caption) {
            fileMenu->addAction(command);
            continue;
        }
        // The application menu's own caption for a command of the panels.
        QAction* entry = fileMenu->addAction(command->icon(), item.caption);
        connect(entry, &QAction::triggered, command, &QAction::trigger);
        // The entry is a separate action and does not follow the command's enabled state, so that
        // is copied each time the menu is about to open.
        connect(fileMenu, &QMenu::aboutToShow, entry, [entry, command] { entry->setEnabled(command->isEnabled()); });
    }
    m_application->setMenu(fileMenu);
    top->addWidget(m_application);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    top->addWidget(m_tabs);
    top->addStretch(1);

    const MenuSpec& style = StyleMenu();
    auto* styleButton = new QToolButton(this);
    styleButton->setText(style.caption);
    styleButton->setPopupMode(QToolButton::InstantPopup);
    auto* styleMenu = new QMenu(styleButton);
    for (const auto& item : style.items) styleMenu->addAction(actions.at(item.id));
    styleButton->setMenu(styleMenu);
    styleButton->setAutoRaise(true);
    top->addWidget(styleButton);
    auto* about = new QToolButton(this);
    about->setDefaultAction(actions.at(ID_APP_ABOUT));
    about->setAutoRaise(true);
    top->addWidget(about);
    layout->addLayout(top);

    // Tabs and pages are added in the same order, because the tab's index alone selects the page.
    for (const CategorySpec& category : Categories()) {
        m_tabs->addTab(category.caption);
        m_pages->addWidget(BuildCategory(category, actions));
    }
    layout->addWidget(m_pages);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    // tabBarClicked also comes for the tab that is already current, where currentChanged would
    // stay silent, so a click on any tab brings back minimized panels.
    connect(m_tabs, &QTabBar::tabBarClicked, this, [this] { SetMinimized(false); });
}

QWidget* CommandBar::BuildCategory(const CategorySpec& category, const std::map<int, QAction*>& actions) {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (const PanelSpec& panel : category.panels) row->addWidget(BuildPanel(panel, actions));
    // Takes up the spare width, so the panels stay together on the left.
    row->addStretch(1);
    return new PanelStrip(page, m_pages);
}

// Sets out one panel from its table entry: check boxes on the left, then small buttons in a grid
// or large ones in a row, then the record fields where they belong, and the caption below. Layouts
// and widgets end up owned by the returned panel.
QWidget* CommandBar::BuildPanel(const PanelSpec& spec, const std::map<int, QAction*>& actions) {
    auto* panel = new QFrame;
    panel->setObjectName("Panel");
    // Fixed in width, so a narrow window makes the strip scroll and does not squeeze the buttons.
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(4, 2, 4, 1);
    column->setSpacing(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(1);
    auto* checks = new QVBoxLayout;
    buttons->addLayout(checks);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    buttons->addLayout(grid);
    int placed = 0;
    for (const PanelElement& element : spec.elements) {
        // An element with id 0 has no command of its own; its button only opens a menu and takes
        // caption and icon from elsewhere.
        QAction* action = element.id ? actions.at(element.id) : nullptr;
        if (element.id == ID_VIEW_STATUS_BAR || element.id == ID_VIEW_CAPTION_BAR) {
            // The information panel's check boxes.
            auto* check = new QCheckBox(action->text(), panel);
            check->setChecked(action->isChecked());
            // clicked comes only from the user, not from setChecked, so the update that the action
            // sends back through the next connection does not trigger it again.
            connect(check, &QCheckBox::clicked, action, &QAction::trigger);
            connect(action, &QAction::toggled, check, &QCheckBox::setChecked);
            checks->addWidget(check);
            continue;
        }
        auto* button = new QToolButton(panel);
        button->setToolButtonStyle(spec.small ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonTextUnderIcon);
        button->setIconSize(spec.small ? QSize(16, 16) : QSize(kIconSize, kIconSize));
        button->setAutoRaise(true);
        const int textWidth = button->fontMetrics().horizontalAdvance(QString(action ? action->text() : element.caption));
        // Comes before the width is set, since for a small button the size hint depends on the
        // text and icon taken from the action.
        if (action) button->setDefaultAction(action);
        // A small button takes what its style needs for icon and text beside it, no more.
        button->setMinimumWidth(spec.small ? button->sizeHint().width() : std::max(54, textWidth + 14));
        if (!element.items.empty()) {
            auto* menu = new QMenu(button);
            for (int item : element.items) menu->addAction(actions.at(item));
            // With a command the button runs it and a separate arrow opens the menu; without one
            // the whole button opens the menu.
            if (action) {
                button->setPopupMode(QToolButton::MenuButtonPopup);
            } else {
                button->setText(element.caption);
                button->setIcon(CommandIcon(ID_BUTTON_CASCADE));
                button->setPopupMode(QToolButton::InstantPopup);
            }
            button->setMenu(menu);
            if (element.keyTip) {
                // The menu's key tip opens it.
                auto* open = new QAction(button);
                open->setShortcut(QKeySequence(QString::fromStdString(KeyTipSequence('H', element.keyTip))));
                open->setShortcutContext(Qt::ApplicationShortcut);
                connect(open, &QAction::triggered, button, &QToolButton::showMenu);
                // A shortcut works only while its action belongs to a widget, so the action is
                // added to the button even though nothing shows it.
                button->addAction(open);
            }
        }
        if (spec.small) {
            // Fills columns of three from top to bottom: the fifth button, with placed at 4, goes
            // to row 1 of column 1, counted from 0.
            grid->addWidget(button, placed % 3, placed / 3, Qt::AlignLeft);
            ++placed;
        } else {
            buttons->addWidget(button);
        }
    }
    // The panel is recognised by its caption, so changing that text in the table without changing
    // it here would leave out both fields, and ConfirmRecordRate needs m_fps.
    if (std::string(spec.caption) == "Record Control") {
        auto* edits = new QVBoxLayout;
        auto* fpsRow = new QHBoxLayout;
        fpsRow->addWidget(new QLabel("FPS :", panel));
        m_fps = new RecordRateBox(panel);
        m_fps->setFixedWidth(54);  // the bar right of it stays free for its pane menu
        fpsRow->addWidget(m_fps);
        fpsRow->addStretch(1);
        auto* pathRow = new QHBoxLayout;
        pathRow->addWidget(new QLabel("Path :", panel));
        m_path = new RecordFolderEdit(panel);
        m_path->setFixedWidth(120);  // with the other panels, within a 1280-pixel screen
        m_path->setText(QString::fromStdString(DefaultRecordFolder()));
        pathRow->addWidget(m_path);
        edits->addLayout(fpsRow);
        edits->addLayout(pathRow);
        buttons->addLayout(edits);
    }
    // The stretch gives spare height to the buttons and keeps the caption at the panel's lower
    // edge.
    column->addLayout(buttons, 1);
    auto* caption = new QLabel(spec.caption, panel);
    caption->setObjectName("PanelCaption");
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    return panel;
}

RecordFolderEdit::RecordFolderEdit(QWidget* parent) : QLineEdit(parent) {
    // The field may show only part of the path, so the tool tip follows each change of the text
    // and carries it whole.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& path) { setToolTip(path); });
}

// The area inside the frame where the text goes. ShownText and paintEvent both use it, so the text
// is shortened to exactly the width it is drawn in.
QRect RecordFolderEdit::TextRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // QLineEdit's own margin around its text.
    constexpr int kMargin = 2;
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins())
        .adjusted(kMargin, 0, -kMargin, 0);
}

// Cuts on the left, so the end of a long path, the folder itself, stays readable.
QString RecordFolderEdit::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideLeft, TextRect().width());
}

// With the focus the field draws itself as usual, with cursor and selection over the full text.
// Without it only the frame and the shortened text are painted; the stored text is not touched.
void RecordFolderEdit::paintEvent(QPaintEvent* event) {
    if (hasFocus()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}

RecordRateBox::RecordRateBox(QWidget* parent) : QDoubleSpinBox(parent) {
    // Range and decimals are set before the value, as setValue limits and rounds to what is in
    // force at that moment.
    setRange(kMinRecordRate, imaging::kMaxRecordRate);
    setDecimals(2);
    setSingleStep(1);
    setValue(imaging::kMaxRecordRate);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // While a number is being typed, value() keeps the last finished one and no change is
    // signalled.
    setKeyboardTracking(false);
}

// Text that is not a number is refused as it is typed. A number out of range is only Intermediate,
// so that typing can go on: 0 is below the minimum of 1 but may become 05. The same holds for an
// empty field, a lone point or a minus sign.
QValidator::State RecordRateBox::validate(QString& text, int&) const {
    const QString typed = text.trimmed();
    if (typed.isEmpty() || typed == "." || typed == "-") return QValidator::Intermediate;
    bool number = false;
    const double rate = typed.toDouble(&number);
    if (!number) return QValidator::Invalid;
    return rate >= minimum() && rate <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

// Called when input ends on text that is not acceptable: an empty field or 0.5 is replaced by the
// highest rate.
void RecordRateBox::fixup(QString& text) const { text = textFromValue(imaging::kMaxRecordRate); }

// Four significant digits without trailing zeros: 7.50 is shown as 7.5 and 30.00 as 30.
QString RecordRateBox::textFromValue(double value) const { return QString::number(value, 'g', 4); }

double CommandBar::ConfirmRecordRate() {
    // Takes over text still being typed, which value() would not yet reflect as keyboard tracking
    // is off. An unacceptable entry goes through fixup here.
    m_fps->interpretText();
    return m_fps->value();
}

// Hides only the pages; the top row with the tabs stays, so a click on a tab can bring them back.
void CommandBar::SetMinimized(bool minimized) {
    m_minimized = minimized;
    m_pages->setVisible(!minimized);
}

// Derives all shades from the one colour, so the bar, its panels and their captions match: lighter
// ones for backgrounds and borders, a darker one for the caption text, the colour itself for the
// application button. The rules find their widgets by the object names set while building.
void CommandBar::SetAccent(const QColor& colour) {
    const QColor light = colour.lighter(185), mid = colour.lighter(135);
    setStyleSheet(QString("#CommandBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }"
                          "#Panel { border: 1px solid %3; border-radius: 3px; background: %1; }"
                          "#PanelCaption { color: %4; }"
                          "#ApplicationButton { background: %5; color: white; font-weight: bold; padding: 3px 12px;"
                          " border-radius: 3px; }")
                      .arg(light.name(), mid.name(), colour.lighter(110).name(), colour.darker(160).name(),
                           colour.name()));
}

CaptionBar::CaptionBar(QWidget* parent) : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)) {
    setObjectName("CaptionBar");
    setAutoFillBackground(true);
    setStyleSheet("#CaptionBar { background: rgb(255, 242, 157); border-bottom: 1px solid rgb(200, 180, 90); }");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    QPixmap info(16, 16);
    info.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter p(&info);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0, 112, 199));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, 16, 16));
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "i");
    }
    m_icon->setPixmap(info);
    m_icon->setToolTip("<b>Important</b><br>Here is an informational message for the user.");
    layout->addWidget(m_icon);
    // Lets the user mark the text with the mouse and copy it.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text, 1);
}

void CaptionBar::SetText(const QString& text) { m_text->setText(text); }
QString CaptionBar::Text() const { return m_text->text(); }

}  // namespace ombrix::viewer
