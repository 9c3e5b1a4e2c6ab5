#pragma once
// Windows a page puts into custom items of its dialog (a kit panel): what the view's module lends
// the page to build kit controls there, and how the view tells the page, through the same link
// as IPageViewModel. On the view's thread.

#include <functional>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/ui/messages.h"
#include "tarn/ui/kit/model/component.h"

namespace tarn::ui::pages {

// The maker of the controls' windows and the faces the module draws, by the system's resource
// ids. The kit the module draws with is its own, so the page's controls get their windows here.
class ICustomWindowKit {
public:
    virtual ComponentWindowFactory WindowFactory() = 0;
    // Null for an id the module has no picture for.
    virtual const CBitmap* Bitmap(int resourceId) = 0;
    // height as the system's fonts take it: above 0 the cell, below 0 the characters.
    virtual const CFont* Font(std::u16string_view face, int height, int weight) = 0;
    // Runs `work` later on the thread of the windows made here.
    virtual void Post(std::function<void()> work) = 0;

protected:
    ~ICustomWindowKit() = default;
};

class IPageCustomWindows : public IUnknown {
public:
    // The view made the window of custom item `id`; the page builds its own controls under it.
    // The window may go before the page: its controls then live on without it.
    virtual void OnCustomWindow(int id, platform::ui::CMsgTarget* window,
                                ICustomWindowKit& kit) = 0;

protected:
    ~IPageCustomWindows() = default;
};
// {3E71C2A4-58D9-4F0B-9C62-1A8B7E4D2F93}
inline constexpr IID IID_IPageCustomWindows{
    0x3E71C2A4, 0x58D9, 0x4F0B, {0x9C, 0x62, 0x1A, 0x8B, 0x7E, 0x4D, 0x2F, 0x93}};

}  // namespace tarn::ui::pages

TARN_DECLARE_IID(tarn::ui::pages::IPageCustomWindows, tarn::ui::pages::IID_IPageCustomWindows);
