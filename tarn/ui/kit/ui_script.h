#pragma once
// The UI module's switch for tests: message boxes answered by a function instead of a dialog,
// view requests passed to factories of the test's own, and menus and dialogs to prompts of its
// own. Qt-free; asked for with QueryInterface on the module's object. The module's own checks
// (an application object, its thread) still come first.

#include "platform/com/unknown.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/prompts.h"
#include "tarn/com/server/page_views.h"
#include "tarn/monitoring/window_view.h"

// {4C8C473E-768C-46D8-A572-AC896D0EF71A}
inline constexpr IID IID_ITarnUIScript{
    0x4C8C473E, 0x768C, 0x46D8, {0xA5, 0x72, 0xAC, 0x89, 0x6D, 0x0E, 0xF7, 0x1A}};

class ITarnUIScript : public IUnknown {
public:
    using BoxAnswer = int (*)(void* context, const platform::MessageBoxRequest& request);
    // Null answer: real dialogs again.
    virtual void ScriptMessageBoxes(BoxAnswer answer, void* context) = 0;
    // Null: the module's own views again.
    virtual void ScriptViews(IPageViewFactory* pages,
                             tarn::monitoring::IWindowViewFactory* windows) = 0;
    // Answers the library's prompts and the module's own; null: the real dialogs again.
    virtual void ScriptPrompts(platform::ui::IPrompts* prompts) = 0;

protected:
    ~ITarnUIScript() = default;
};
TARN_DECLARE_IID(ITarnUIScript, IID_ITarnUIScript);
