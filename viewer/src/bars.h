// The bars above the camera windows: the tabbed command bar (categories of
// panels of commands, folded to its tabs on request), and the caption bar
// that shows one message.
#pragma once

#include "commands.h"

#include <QWidget>

#include <string>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace ombrix::viewer {

// The folder a record goes to until the user picks another: the user's video
// folder; a record into it makes it when it is missing.
std::string DefaultRecordFolder();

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

    QLineEdit* FpsEdit() const { return m_fps; }
    // The "FPS :" edit's rate; a rate above 30, or 0 or less, becomes 30 and the edit shows "30".
    double ConfirmRecordRate();
    QLineEdit* PathEdit() const { return m_path; }
    QToolButton* ApplicationButton() const { return m_application; }

private:
    QWidget* BuildCategory(const CategorySpec& category, const std::map<int, QAction*>& actions);
    QWidget* BuildPanel(const PanelSpec& panel, const std::map<int, QAction*>& actions);

    QToolButton* m_application;
    QTabBar* m_tabs;
    QStackedWidget* m_pages;
    QLineEdit* m_fps = nullptr;
    QLineEdit* m_path = nullptr;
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
