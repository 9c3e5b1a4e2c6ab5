/*
 * Edit boxes that open inside a receiver window and send it one message with the outcome. Keys
 * reach the derived prompt through event() and OnKey, a lost focus through OnFocusLost, and both
 * end in Report, which lets only the first outcome out. The receiver may call Destroy while it
 * handles that message, so deletion then waits until Report is done. A value prompt sends its
 * number along, whereas a string prompt sends only the outcome and leaves the text to GetText.
 */
#include "tarn/ui/kit/prompts.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>

#include "tarn/ui/kit/model/prompt_rules.h"

namespace tarn::ui {

using platform::ui::ToQString;

namespace {

// Qt usually delivers Shift+Tab as Key_Backtab, so it is listed beside Key_Tab.
bool IsPromptKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
           key == Qt::Key_Tab || key == Qt::Key_Backtab;
}

}  // namespace

CPromptEdit::CPromptEdit(const platform::ui::Rect& rect, CWnd* receiver,
                         std::u16string_view text, bool flag)
    : QLineEdit(receiver), receiver_(receiver), flag_(flag) {
    (void)flag_;
    setGeometry(rect.ToQRect());
    setFont(platform::ui::MakeFont(u"Arial", 12));
    setTextMargins(0, 0, 0, 0);
    setText(ToQString(text));
    // Together these calls leave the whole text selected with the cursor at its end, so the first
    // character typed replaces it.
    selectAll();
    home(true);
    end(true);
    // A child created after its parent is visible stays hidden until shown, and it has to be
    // visible to take the focus.
    show();
    setFocus(Qt::OtherFocusReason);
}

void CPromptEdit::Destroy() {
    reported_ = true;  // the focus leaving a prompt on its way out reports nothing
    // Report is still on the stack and will use this object once the receiver returns, so the
    // prompt is only hidden here and Report schedules the deletion.
    if (inReport_) {
        destroyAfterReport_ = true;
        hide();
        return;
    }
    hide();
    deleteLater();
}

void CPromptEdit::Report(UINT message, WPARAM wParam, LPARAM lParam) {
    if (reported_) return;
    // Set before sending, because the receiver may move the focus while it handles the message,
    // and the resulting OnFocusLost would report a second time.
    reported_ = true;
    inReport_ = true;
    const QPointer<CPromptEdit> alive(this);
    platform::ui::SendMessage(receiver_, message, wParam, lParam);
    // The receiver may have deleted the prompt outright, in which case no member can be touched
    // any more.
    if (alive.isNull()) return;
    inReport_ = false;
    // Still inside one of this widget's own event handlers: Qt deletes it once they returned.
    if (destroyAfterReport_) deleteLater();
}

bool CPromptEdit::event(QEvent* event) {
    // The prompt's keys are its own, before a dialog's default button or a window's shortcut
    // and before focus navigation takes Tab.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which the next
        // block handles, instead of triggering a shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (IsPromptKey(key->key())) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key OnKey declines goes on to QLineEdit. After OnKey returns true no member is used,
        // as the report may have ended the prompt.
        if (IsPromptKey(key->key()) && OnKey(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CPromptEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A context menu of the edit box takes the focus only for a moment.
    if (event->reason() == Qt::PopupFocusReason) return;
    OnFocusLost();
}

CValuePrompt::CValuePrompt(const platform::ui::Rect& rect, CWnd* receiver, double value,
                           int decimals, bool flag)
    : CPromptEdit(rect, receiver, FormatPromptValue(value, decimals), flag) {
    // Called for its effect: the first call registers the message, and later ones return the
    // stored number.
    DoneMessage();
}

UINT CValuePrompt::DoneMessage() {
    static const UINT message = platform::ui::RegisterWindowMessage(u"WM_VALUEPROMPT_DONE");
    return message;
}

void CValuePrompt::ReportValue(bool accepted) {
    const std::optional<float> value = ReadPromptValue(text().toStdU16String());
    // Text that cannot be read counts as not accepted: Enter on it sends 0 with 0.0, while Enter
    // on 2.5 sends 1 with 2.5. Escape sends 0 but still passes along a readable number.
    Report(DoneMessage(), accepted && value ? 1 : 0, FloatToLParam(value.value_or(0.0f)));
}

bool CValuePrompt::OnKey(int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        ReportValue(true);
        return true;
    }
    if (key == Qt::Key_Escape) {
        ReportValue(false);
        return true;
    }
    return false;  // Tab moves the focus on, which accepts
}

void CValuePrompt::OnFocusLost() {
    ReportValue(true);
}

CStringPrompt::CStringPrompt(const platform::ui::Rect& rect, CWnd* receiver,
                             std::u16string_view text, bool flag)
    : CPromptEdit(rect, receiver, text, flag) {
    DoneMessage();
    DoneAndNextMessage();
    DoneAndPrevMessage();
}

std::u16string CStringPrompt::GetText() const {
    return text().toStdU16String();
}

UINT CStringPrompt::DoneMessage() {
    static const UINT message = platform::ui::RegisterWindowMessage(u"WM_STRINGPROMPT_DONE");
    return message;
}

UINT CStringPrompt::DoneAndNextMessage() {
    static const UINT message =
        platform::ui::RegisterWindowMessage(u"WM_STRINGPROMPT_DONE_AND_NEXT");
    return message;
}

UINT CStringPrompt::DoneAndPrevMessage() {
    static const UINT message =
        platform::ui::RegisterWindowMessage(u"WM_STRINGPROMPT_DONE_AND_PREV");
    return message;
}

bool CStringPrompt::OnKey(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Report(DoneMessage(), 1, 0);
            return true;
        case Qt::Key_Escape:
            Report(DoneMessage(), 0, 0);
            return true;
        case Qt::Key_Backtab:
            Report(DoneAndPrevMessage(), 1, 0);
            return true;
        case Qt::Key_Tab:
            // Shift+Tab can also arrive as Key_Tab with the modifier set; both forms mean the
            // previous prompt.
            Report((modifiers & Qt::ShiftModifier) ? DoneAndPrevMessage() : DoneAndNextMessage(),
                   1, 0);
            return true;
        default:
            return false;
    }
}

// Leaving the box accepts the text just as Enter does. When a key has already reported, or Destroy
// was called, Report drops this one.
void CStringPrompt::OnFocusLost() {
    Report(DoneMessage(), 1, 0);
}

}  // namespace tarn::ui
