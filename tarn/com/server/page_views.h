#pragma once
// A property page's view, as the page (a Qt-free object of the library) and the UI module that
// draws it see each other. The page asks the module's factory for its view when it is first
// activated, where views can be made; the view forwards what happens to it to the page's model
// and the page drives the view's window. Window handles are the module's widgets; the library
// only passes them on.
//
// The view lives on the thread of the host's QApplication: the page calls it there only, and
// the view calls the model there only. A view may be deleted by its parent window: it tells the
// model first, and the model stops calling it.

#include <string>

#include "platform/com/unknown.h"

using HWND = void*;

namespace platform::ui {
class CDialogControls;
}

// The page as its view sees it.
class IPageViewModel : public IUnknown {
public:
    // The dialog template the view builds.
    virtual UINT DialogTemplate() = 0;
    // The page's controls, built from its template; they live as long as the model. Null when
    // the page is gone.
    virtual platform::ui::CDialogControls* Controls() = 0;
    // The user changed control `id` (its new state already in Controls()); `notification` is
    // BN_CLICKED, CBN_SELCHANGE, EN_CHANGE ...
    virtual void OnCommand(int id, UINT notification) = 0;
    // After the view was shown (TRUE) or hidden (FALSE).
    virtual void OnViewShown(BOOL shown) = 0;
    // The view is being deleted; the model receives no call from it afterwards.
    virtual void OnViewDestroyed() = 0;
    // The page's timer `id` (IPageView::SetTimer) elapsed.
    virtual void OnTimer(UINT /*id*/) {}

protected:
    ~IPageViewModel() = default;
};
// {8A4F2E31-6C7D-4B09-A1E5-93D2F6B04C58}
inline constexpr IID IID_IPageViewModel{
    0x8A4F2E31, 0x6C7D, 0x4B09, {0xA1, 0xE5, 0x93, 0xD2, 0xF6, 0xB0, 0x4C, 0x58}};
TARN_DECLARE_IID(IPageViewModel, IID_IPageViewModel);

class IPageView {
public:
    // True on the thread the view lives on; the other calls are made there only.
    virtual bool IsOnViewThread() = 0;
    virtual HWND Window() = 0;
    virtual HWND Parent() = 0;
    virtual void SetParent(HWND parent) = 0;
    virtual void Move(const RECT& rect) = 0;
    // SW_HIDE hides, any other command shows.
    virtual void Show(UINT command) = 0;
    virtual SIZE ClientSize() = 0;
    virtual void SetTitle(const std::u16string& title) = 0;
    // Any thread: deletes the view at once on its thread, or queues the deletion to it. The
    // model receives no call afterwards.
    virtual void Destroy() = 0;
    // Ticks the model's OnTimer(id) every `elapse` ms, replacing a timer of the same id, until
    // killed or the view goes.
    virtual void SetTimer(UINT /*id*/, UINT /*elapse*/) {}
    virtual void KillTimer(UINT /*id*/) {}

protected:
    ~IPageView() = default;
};

struct PageViewArgs {
    // The page's window parent until it is activated in a frame.
    HWND parent = nullptr;
    std::u16string title;
    // The size of the page's dialog.
    SIZE size{0, 0};
};

class IPageViewFactory {
public:
    // A hidden view that keeps a reference to `model`; null when none can be made here.
    virtual IPageView* CreatePageView(IPageViewModel* model, const PageViewArgs& args) = 0;

protected:
    ~IPageViewFactory() = default;
};
