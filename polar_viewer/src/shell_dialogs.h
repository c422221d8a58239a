// The frame's own dialogs: which document File New creates, the file File
// Open opens, the page set-up and the print dialog of the printer the frame
// keeps, and the list of its windows. Behind one interface so that tests
// answer them.
#pragma once

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QMdiArea;
class QMdiSubWindow;
class QPrinter;
class QWidget;

namespace ombrix::lumora {

// The camera and degree windows as the windows dialog offers them, in the
// order they were opened.
class WindowList {
public:
    explicit WindowList(QMdiArea& area) : m_area(area) {}
    std::vector<std::string> Titles() const;
    // The active window's place in Titles(), or -1.
    int ActiveIndex() const;
    void Activate(int index);
    // Closes the window as its own close button does.
    void Close(int index);
    void Cascade();
    void Tile();

private:
    QMdiSubWindow* At(int index) const;
    QMdiArea& m_area;
};

class ShellPrompts {
public:
    virtual ~ShellPrompts() = default;
    // Which of the registered document types File New creates, by index; nothing on Cancel.
    virtual std::optional<int> AskDocumentType(const std::vector<std::string>& names) = 0;
    // The file File Open opens; nothing on Cancel.
    virtual std::optional<std::string> AskOpenPath() = 0;
    // The page set-up of `printer`; false on Cancel, which leaves it as it was.
    virtual bool AskPageSetup(QPrinter& printer) = 0;
    // The print dialog for `printer`; false on Cancel.
    virtual bool AskPrint(QPrinter& printer) = 0;
    // The windows dialog over the list; returns once it is closed.
    virtual void ShowWindows(WindowList& windows) = 0;
};

// The dialogs themselves, modal over `parent`.
class ShellDialogs : public ShellPrompts {
public:
    explicit ShellDialogs(QWidget* parent) : m_parent(parent) {}
    std::optional<int> AskDocumentType(const std::vector<std::string>& names) override;
    std::optional<std::string> AskOpenPath() override;
    bool AskPageSetup(QPrinter& printer) override;
    bool AskPrint(QPrinter& printer) override;
    void ShowWindows(WindowList& windows) override;

private:
    QWidget* m_parent;
};

// "Windows": the list of the open windows with Activate, Close Window,
// Cascade, Tile and OK. Activate (or a double click) brings the selected
// window up and closes the dialog; the others keep it open on the new list.
class WindowsDialog : public QDialog {
public:
    WindowsDialog(WindowList& windows, QWidget* parent);
    QListWidget* List() const { return m_list; }
    // The buttons' work, also for tests.
    void OnActivate();
    void OnCloseWindow();
    void OnCascade();
    void OnTile();

private:
    void Refill();

    WindowList& m_windows;
    QListWidget* m_list;
};

}  // namespace ombrix::lumora
