// Message boxes and file dialogs for the person at the screen, and the
// caption strip of the dialog's two panes.
#pragma once

#include "error_line.h"

#include <QFrame>

class QLabel;

namespace ombrix::clviewer {

class WidgetPrompts : public Prompts {
public:
    explicit WidgetPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }
    void ShowMessage(const std::string& text) override;
    std::optional<std::string> AskOpenFile(const std::string& filter, const std::string& defaultSuffix) override;
    std::optional<std::string> AskSaveFile(const std::string& filter, const std::string& defaultSuffix) override;

private:
    QWidget* m_parent;
};

// A pane: a caption strip above its content.
class CaptionedPane : public QFrame {
    Q_OBJECT
public:
    CaptionedPane(const QString& caption, QWidget* parent);
    // The content fills the pane below the caption.
    void SetContent(QWidget* content);
    QLabel* Caption() const { return m_caption; }

private:
    QLabel* m_caption;
};

}  // namespace ombrix::clviewer
