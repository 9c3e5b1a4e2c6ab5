#pragma once
// The library's side of the UI module: the pages' view factory, and stand-ins that the library
// registers in its seams (the windows' view factory and the message-box sink of the event log)
// when it loads. The first request makes the module's class through the component
// runtime; a class that is not registered is looked up once and then answered without a view.
// Without the module no view is made and a box is answered as without a desktop.

#include "platform/core/hresult.h"
#include "platform/eventlog/message_box.h"
#include "tarn/com/server/ui_views.h"

namespace tarn::com {

// The module's object, made on the first call; null without the module.
ITarnUIViews* UiViews();
// S_OK when a view can be made now; E_NOT_VALID_STATE (logged) without the module, without an
// application object or off its thread.
HRESULT CanMakeViews();

// Makes no view where CanMakeViews refuses.
IPageViewFactory& PageViewSeam();
monitoring::IWindowViewFactory& WindowViewSeam();
platform::MessageBoxSink MessageBoxSeam();
// Forwards to the module's prompts where views can be made at the time of asking; dismisses
// the prompt otherwise. Installed as the library's platform::ui::Prompts() at load.
platform::ui::IPrompts& PromptsSeam();

// Releases the module's object (the library's unload); the next request looks it up again.
void ReleaseUiViews();

namespace ui_seam_testing {
// Replaces the runtime's creation of the module's class (null: the runtime again).
using ViewsMaker = HRESULT (*)(ITarnUIViews** out);
void SetViewsMaker(ViewsMaker maker);
}  // namespace ui_seam_testing

}  // namespace tarn::com
