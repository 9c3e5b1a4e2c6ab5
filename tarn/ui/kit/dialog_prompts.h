#pragma once
// The prompts service with Qt's menus and dialogs: what the kit's menus and the pages' dialogs
// get in the UI module. Every prompt is modal and runs its own event loop until the user answers;
// a test answers it from a timer (QApplication::activePopupWidget for a menu, activeModalWidget
// for a dialog). Without an application object, or off its thread, every prompt is dismissed.

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <optional>
#include <string_view>
#include <utility>

#include "platform/ui/prompts.h"

class QLineEdit;
class QPushButton;

namespace tarn::ui {

// A prompt on the heap: its owner window may be deleted, and the prompt with it, while the prompt
// runs its event loop.
template <typename W>
class RunningPrompt {
public:
    template <typename... Args>
    explicit RunningPrompt(Args&&... args) : widget_(new W(std::forward<Args>(args)...)) {}
    ~RunningPrompt() { delete widget_.data(); }
    RunningPrompt(const RunningPrompt&) = delete;
    RunningPrompt& operator=(const RunningPrompt&) = delete;
    W* operator->() const { return widget_.data(); }
    // Null once the owner took the prompt with it.
    W* get() const { return widget_.data(); }
    // The dialog's exec; nothing when it went with its owner.
    std::optional<int> Exec() {
        const int result = widget_->exec();
        if (widget_.isNull()) return std::nullopt;
        return result;
    }
    bool Accepted() { return Exec() == QDialog::Accepted; }

private:
    QPointer<W> widget_;
};

// Where a popup menu of `size` goes when asked for at `point` with the TPM_ alignment `flags`:
// the point is its left edge, its centre or its right edge, and its top.
QPoint PopupMenuPosition(POINT point, QSize size, UINT flags);

// Qt's name filters of a filter in pairs of description and patterns ("Text files|*.txt;*.log||");
// a description without its patterns is dropped.
QStringList NameFilters(std::u16string_view filter);

// The one-line text dialog of AskText. Its children are named "label", "text", "ok" and
// "cancel".
class CTextPromptDlg final : public QDialog {
public:
    explicit CTextPromptDlg(const platform::ui::TextRequest& request, QWidget* parent = nullptr);
    // The text after OK.
    std::u16string Text() const;

    // Does nothing while the text is empty and an empty answer is refused.
    void accept() override;

private:
    void Update();

    QLineEdit* edit_;
    QPushButton* ok_;
    bool allowEmpty_;
};

class CDialogPrompts final : public platform::ui::IPrompts {
public:
    UINT TrackPopupMenu(const platform::ui::CMenu& menu,
                        const platform::ui::MenuRequest& request) override;
    std::optional<std::u16string> ChooseFile(const platform::ui::FileRequest& request) override;
    std::optional<std::u16string> ChooseFolder(const platform::ui::FolderRequest& request) override;
    std::optional<COLORREF> ChooseColor(const platform::ui::ColorRequest& request) override;
    std::optional<std::u16string> AskText(const platform::ui::TextRequest& request) override;
};

}  // namespace tarn::ui
