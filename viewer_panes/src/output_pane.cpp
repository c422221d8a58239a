/*
 * Shows a feature's description and the error messages in two read-only tabs, and brings a tab to
 * the front when its text is updated. The feature name and node map are remembered, so the
 * description can be rebuilt later without passing them again; the map must therefore stay valid
 * until another one is set. Descriptions arrive as paragraphs of formatted runs and are written
 * into the document through a text cursor.
 */
#include "viewer_panes/output_pane.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QVBoxLayout>

namespace ombrix::panes {

OutputList::OutputList(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    // Must follow setReadOnly, which resets these flags and would take keyboard selection away
    // again.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
}

void OutputList::Clear() { clear(); }

// Replaces the standard menu of QTextEdit. exec blocks until the menu closes, so a menu on the
// stack is enough, and the state of Copy is settled once, from the selection at opening.
void OutputList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    connect(menu.addAction("&Select All"), &QAction::triggered, this, &QTextEdit::selectAll);
    QAction* copyAction = menu.addAction("&Copy");
    copyAction->setEnabled(textCursor().hasSelection());
    connect(copyAction, &QAction::triggered, this, &QTextEdit::copy);
    connect(menu.addAction("&Clear"), &QAction::triggered, this, &OutputList::Clear);
    menu.addSeparator();
    menu.exec(event->globalPos());
    setFocus();
}

OutputPane::OutputPane(UserPrompts& prompts, QWidget* parent)
    : QWidget(parent), m_prompts(prompts), m_tabs(new QTabWidget(this)), m_description(new OutputList(m_tabs)),
      m_errors(new OutputList(m_tabs)) {
    m_tabs->setTabPosition(QTabWidget::South);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_description, "Feature Description");
    m_tabs->addTab(m_errors, "Error Message");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
}

void OutputPane::AddErrorMessage(const std::string& text) {
    if (text.empty()) return;
    m_tabs->setCurrentWidget(m_errors);
    // textCursor returns a copy, so the moved cursor has to be set back; doing so also scrolls it
    // into view.
    QTextCursor cursor = m_errors->textCursor();
    cursor.insertText(QString::fromStdString(text) + "\n");
    m_errors->setTextCursor(cursor);
}

void OutputPane::ClearDescription() { m_description->clear(); }

void OutputPane::ShowFeatureDescription(const std::string& featureName, GenApi::INodeMap* map) {
    m_featureName = featureName;
    m_map = map;
    UpdateFeatureDescription();
}

namespace {

// Starts from the base format, so a run changes only size, colour and weight, and Default text
// stays exactly as the base.
QTextCharFormat FormatOf(TextFormat format, const QTextCharFormat& base) {
    QTextCharFormat f = base;
    switch (format) {
    case TextFormat::Default: break;
    case TextFormat::Heading:
        f.setFontPointSize(17.5);
        f.setForeground(QColor(0, 0, 0));
        f.setFontWeight(QFont::Bold);
        break;
    case TextFormat::EntryHeading:
        f.setFontPointSize(15);
        f.setForeground(QColor(36, 164, 148));
        f.setFontWeight(QFont::Bold);
        break;
    case TextFormat::Label:
        f.setFontPointSize(11.5);
        f.setForeground(QColor(0, 112, 199));
        f.setFontWeight(QFont::Bold);
        break;
    }
    return f;
}

}  // namespace

void OutputPane::UpdateFeatureDescription() {
    m_tabs->setCurrentWidget(m_description);
    ClearDescription();
    const FeatureDescription description = DescribeFeature(m_map, m_featureName);
    QTextCursor cursor(m_description->document());
    // Both formats are taken while the document is empty. Giving them to every new block keeps a
    // heading's font or a bullet's list from carrying over into the next paragraph.
    const QTextCharFormat base = cursor.charFormat();
    const QTextBlockFormat plainBlock = cursor.blockFormat();
    QTextListFormat bullets;
    bullets.setStyle(QTextListFormat::ListDisc);
    bullets.setIndent(1);
    QTextList* list = nullptr;
    bool first = true;
    for (const DescriptionParagraph& paragraph : description.paragraphs) {
        // An empty document already has one block, so the first paragraph uses it; inserting one
        // there would leave a blank line on top.
        if (!first) cursor.insertBlock(plainBlock, base);
        first = false;
        if (paragraph.bullet) {
            // Neighbouring bullets share one list and a plain paragraph ends it: bullet, bullet,
            // plain, bullet makes two lists.
            if (list) list->add(cursor.block());
            else list = cursor.createList(bullets);
        } else {
            list = nullptr;
        }
        for (const TextRun& run : paragraph.runs) cursor.insertText(QString::fromStdString(run.text), FormatOf(run.format, base));
    }
    // The paragraphs are already on display when the message box opens, so a partial description
    // stays readable behind it.
    if (!description.error.empty()) {
        m_prompts.ShowMessage(description.error);
        return;
    }
    m_description->verticalScrollBar()->setValue(0);
    m_description->moveCursor(QTextCursor::Start);
}

}  // namespace ombrix::panes
