// The bars above the camera windows: the tabbed command bar (categories of
// panels of commands, folded to its tabs on request), and the caption bar
// that shows one message.
#pragma once

#include "commands.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QWidget>

#include <string>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace ombrix::viewer {

// The folder a record goes to until the user picks another: the user's video
// folder; a record into it makes it when it is missing.
std::string DefaultRecordFolder();

// The "FPS :" edit: spin buttons step whole frames within 1..30; a typed
// rate outside them, or no number, becomes 30 when confirmed.
class RecordRateBox : public QDoubleSpinBox {
public:
    explicit RecordRateBox(QWidget* parent = nullptr);
    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;
    QString textFromValue(double value) const override;
};

// The "Path :" edit. A folder's path is mostly longer than the edit: while
// not being edited it shows the path's end, the folder's own name, after an
// ellipsis, and the whole path as its tool tip.
class RecordFolderEdit : public QLineEdit {
public:
    explicit RecordFolderEdit(QWidget* parent = nullptr);
    // What the edit shows while not being edited.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextRect() const;
};

class CommandBar : public QWidget {
    Q_OBJECT
public:
    // Buttons for the actions of the table's commands.
    CommandBar(const std::map<int, QAction*>& actions, QWidget* parent = nullptr);

    // "View" folds the bar to its tabs; a click on a tab unfolds it.
    void SetMinimized(bool minimized);
    bool Minimized() const { return m_minimized; }
    // The accent of the application look.
    void SetAccent(const QColor& colour);

    RecordRateBox* FpsEdit() const { return m_fps; }
    // The "FPS :" edit's rate, also when typed and not yet confirmed; a rate
    // outside 1..30 becomes 30 and the edit shows "30".
    double ConfirmRecordRate();
    RecordFolderEdit* PathEdit() const { return m_path; }
    QToolButton* ApplicationButton() const { return m_application; }

private:
    QWidget* BuildCategory(const CategorySpec& category, const std::map<int, QAction*>& actions);
    QWidget* BuildPanel(const PanelSpec& panel, const std::map<int, QAction*>& actions);

    QToolButton* m_application;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    RecordRateBox* m_fps = nullptr;
    RecordFolderEdit* m_path = nullptr;
    bool m_minimized = false;
};

class CaptionBar : public QWidget {
    Q_OBJECT
public:
    explicit CaptionBar(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;

private:
    QLabel* m_icon;
    QLabel* m_text;
};

// The icon a command shows, drawn rather than loaded.
QIcon CommandIcon(int id);

}  // namespace ombrix::viewer
