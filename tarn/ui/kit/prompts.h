#pragma once
// In-place prompts: a small edit box that a control opens over itself to take a typed value or
// text, and that reports the result to the control with a registered message. A prompt reports
// once; the receiver deletes it with Destroy, also from inside the report (the deletion then
// waits until the report has returned, so that the focus leaving a dying prompt reports nothing).

#include <QLineEdit>

#include <string>
#include <string_view>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/model/prompt_rules.h"

namespace tarn::ui {

using platform::ui::CWnd;
using platform::ui::LPARAM;
using platform::ui::WPARAM;

class CPromptEdit : public QLineEdit {
public:
    // Deletes the prompt now, or after the report that is running returns.
    void Destroy();
    bool Reported() const { return reported_; }

protected:
    CPromptEdit(const platform::ui::Rect& rect, CWnd* receiver, std::u16string_view text,
                bool flag);
    ~CPromptEdit() override = default;

    void Report(UINT message, WPARAM wParam, LPARAM lParam);
    // Enter, Escape, Tab and Shift+Tab; true when handled.
    virtual bool OnKey(int key, Qt::KeyboardModifiers modifiers) = 0;
    virtual void OnFocusLost() = 0;

    bool event(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CWnd* receiver_;
    bool flag_;  // kept as given; nothing reads it
    bool reported_ = false;
    bool inReport_ = false;
    bool destroyAfterReport_ = false;
};

// Reports WM_VALUEPROMPT_DONE: wParam 1 with the typed number for Enter and focus loss, 0 for
// Escape and for a text that holds no leading finite number; lParam the 32-bit float's bits.
class CValuePrompt final : public CPromptEdit {
public:
    CValuePrompt(const platform::ui::Rect& rect, CWnd* receiver, double value, int decimals,
                 bool flag);
    static UINT DoneMessage();

private:
    bool OnKey(int key, Qt::KeyboardModifiers modifiers) override;
    void OnFocusLost() override;
    void ReportValue(bool accepted);
};

// Reports WM_STRINGPROMPT_DONE (1 Enter and focus loss, 0 Escape), ..._DONE_AND_NEXT (Tab) and
// ..._DONE_AND_PREV (Shift+Tab), lParam 0; the receiver reads GetText.
class CStringPrompt final : public CPromptEdit {
public:
    CStringPrompt(const platform::ui::Rect& rect, CWnd* receiver, std::u16string_view text,
                  bool flag);
    std::u16string GetText() const;

    static UINT DoneMessage();
    static UINT DoneAndNextMessage();
    static UINT DoneAndPrevMessage();

private:
    bool OnKey(int key, Qt::KeyboardModifiers modifiers) override;
    void OnFocusLost() override;
};

}  // namespace tarn::ui
