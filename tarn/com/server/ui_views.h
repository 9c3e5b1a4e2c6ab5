#pragma once
// What the UI module (libtarn_ui.so) hands the library: the views of its pages and windows and
// its message boxes, menus and dialogs. The library sees only these Qt-free interfaces; it makes
// the module's class through the component runtime the first time it needs a view or a box
// (ui_seam.h).

#include "platform/com/unknown.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/prompts.h"
#include "tarn/com/server/page_views.h"
#include "tarn/monitoring/window_view.h"

// {97B0AEED-CEF9-4AF2-BFE4-B56094FE2A21}
inline constexpr CLSID CLSID_TarnUIViews{
    0x97B0AEED, 0xCEF9, 0x4AF2, {0xBF, 0xE4, 0xB5, 0x60, 0x94, 0xFE, 0x2A, 0x21}};
// {393E38D7-6D6C-44BC-B370-CF2D13461B3C}
inline constexpr IID IID_ITarnUIViews{
    0x393E38D7, 0x6D6C, 0x44BC, {0xB3, 0x70, 0xCF, 0x2D, 0x13, 0x46, 0x1B, 0x3C}};

class ITarnUIViews : public IUnknown {
public:
    // The module's factories, alive as long as the module object. They make no view (null,
    // logged) without an application object or off its thread.
    virtual IPageViewFactory* PageViews() = 0;
    virtual tarn::monitoring::IWindowViewFactory* WindowViews() = 0;
    // S_OK when a view can be made on the calling thread, E_NOT_VALID_STATE when not.
    virtual HRESULT CanMakeViews() = 0;
    // S_OK with the button chosen; E_NOT_VALID_STATE (logged) when no box can be shown here.
    virtual HRESULT ShowMessageBox(const platform::MessageBoxRequest& request, int* answer) = 0;
    // The module's menus and dialogs, alive as long as the module object; to be asked on the
    // thread views are made on only (CanMakeViews).
    virtual platform::ui::IPrompts* Prompts() = 0;

protected:
    ~ITarnUIViews() = default;
};
TARN_DECLARE_IID(ITarnUIViews, IID_ITarnUIViews);
