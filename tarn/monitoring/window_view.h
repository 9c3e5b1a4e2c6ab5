#pragma once
// A monitoring window's view, as the window (a Qt-free object of the library) and the UI module
// that draws it see each other. The window asks the registered view factory for its view when
// it is made, where views can be made; the view paints the window's display list, places its
// sliders and forwards what the user does to the window as commands. Window handles are the
// module's widgets; the library only passes them on.
//
// The view lives on the thread of the host's QApplication and calls the window there only. The
// window calls the view there too, except Destroy, which it may call from any thread. The view
// keeps a reference to the window until it is deleted; a window that has been destroyed
// answers its view's calls without doing anything.

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/prompts.h"
#include "tarn/monitoring/display_list.h"

namespace platform::ui {
class CDialogControls;
}

namespace tarn::monitoring {

using HWND = void*;

// A horizontal slider of the window: its control id, place (client coordinates) and range.
struct WindowSlider {
    int id = 0;
    RECT rect{0, 0, 0, 0};
    int minimum = 0;
    int maximum = 0;
    int position = 0;
};

// A check box of the window: its control id, place (client coordinates), text and state.
struct WindowCheckBox {
    int id = 0;
    RECT rect{0, 0, 0, 0};
    std::u16string text;
    bool checked = false;
};

// A window that is a dialog of controls rather than a painted area (window_dialog.h).
class IWindowDialog;

// The window as its view sees it.
class IWindowViewModel {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;

    // What the client area shows at this size.
    virtual void Paint(DisplayList& out, SIZE client) = 0;
    // The top of what the timed repaint renews; what lies above it (the sliders' band) is
    // painted only with the whole window.
    virtual LONG RepaintTop() = 0;
    // The sliders with their places for the window's current size.
    virtual std::vector<WindowSlider> Sliders() = 0;
    // The user moved slider `id` to `position`.
    virtual void OnSlider(int id, int position) = 0;
    // The window rectangle (screen coordinates) after a move or resize.
    virtual void OnPlacement(const RECT& window) = 0;
    // The context menu at a right click; its command comes back through OnCommand.
    virtual platform::ui::CMenu ContextMenu() = 0;
    virtual void OnCommand(UINT id) = 0;
    virtual void OnRightDoubleClick() = 0;
    virtual void OnLeftDoubleClick() = 0;
    virtual void OnMiddleDoubleClick() {}
    // The same with the point of the click in client coordinates.
    virtual void OnLeftDoubleClickAt(POINT client) {
        (void)client;
        OnLeftDoubleClick();
    }
    // The user closed the window with its close box.
    virtual void OnCloseBox() = 0;
    // The view is being deleted; the window receives no call from it afterwards.
    virtual void OnViewDestroyed() = 0;
    // The check boxes with their places for the window's current size, placed with the sliders.
    virtual std::vector<WindowCheckBox> CheckBoxes() { return {}; }
    // The user ticked or cleared check box `id`.
    virtual void OnCheckBox(int id, bool checked) {
        (void)id;
        (void)checked;
    }
    // The dialog a dialog window shows in place of its painted area; null for the others.
    virtual IWindowDialog* Dialog() { return nullptr; }

    // A dialog's controls, built from its template, living as long as the window; null for a
    // window without controls.
    virtual platform::ui::CDialogControls* Controls() { return nullptr; }
    // The user changed control `id`; its new state is in Controls() already.
    virtual void OnControl(int id, UINT notification) {
        (void)id;
        (void)notification;
    }
    // Where control `id` goes at this client size; false leaves it at its template's place.
    virtual bool ControlPlace(int id, SIZE client, RECT& place) {
        (void)id;
        (void)client;
        (void)place;
        return false;
    }
    // The left button went down at a client point.
    virtual void OnLeftButtonDown(POINT point) { (void)point; }
    // The timed repaint is due; the window may bring its controls up to date first.
    virtual void OnRepaintTick() {}
    // The lowest client area, at this width, in which all the window shows can still be read;
    // a window placed among others may open that much shorter, never lower. 0: it opens at its
    // height.
    virtual LONG ReadableClientHeight(LONG clientWidth) {
        (void)clientWidth;
        return 0;
    }
    // For a window that sizes itself to what it shows: the client height that fits it at this
    // width, and the narrowest width it can be read at (where what it shows takes more lines).
    // 0: it keeps its size.
    virtual LONG FittingClientHeight(LONG clientWidth) {
        (void)clientWidth;
        return 0;
    }
    virtual LONG ReadableClientWidth() { return 0; }

protected:
    ~IWindowViewModel() = default;
};

class IWindowView {
public:
    // True on the thread the view lives on; the other calls but Destroy are made there only.
    virtual bool IsOnViewThread() = 0;
    virtual HWND Window() = 0;
    // Whether the view can be made translucent; fixed for its life.
    virtual bool SupportsOpacity() = 0;
    // Layered at `percent` opacity, or opaque.
    virtual void SetOpacity(bool layered, int percent) = 0;
    virtual void Show() = 0;
    // Asks for a paint: the whole client area, or from RepaintTop down.
    virtual void Invalidate(bool full) = 0;
    // The period of the timed repaint; 0 stops it.
    virtual void SetRepaintPeriod(int milliseconds) = 0;
    // Places the sliders and check boxes again and shows their states (after the window
    // changed them).
    virtual void UpdateSliders() = 0;
    // Sizes the window so that its client area is `client`, keeping its top left; later, on
    // the view's thread.
    virtual void ResizeClient(SIZE client) { (void)client; }
    // Any thread: deletes the view at once on its thread, or queues the deletion to it. The
    // window receives no call afterwards.
    virtual void Destroy() = 0;

protected:
    ~IWindowView() = default;
};

struct WindowViewArgs {
    HWND parent = nullptr;
    std::u16string title;
    // The window rectangle in screen coordinates; one outside every screen opens on the
    // primary one.
    RECT placement{0, 0, 300, 300};
    // The frame's WS_* style bits and WS_EX_* extended style bits.
    DWORD style = 0;
    DWORD exStyle = 0;
    // The period of the timed repaint; 0 for none.
    int repaintPeriod = 0;
    // False where the placement is only the window's default, no place the user left: the view
    // opens it, at its size, where it covers no other window's title and no menu.
    bool placed = true;
};

class IWindowViewFactory {
public:
    // A hidden view that keeps a reference to `model`; null (logged) when none can be made
    // here: no UI module, no QApplication, or not on its thread.
    virtual IWindowView* CreateWindowView(IWindowViewModel* model, const WindowViewArgs& args) = 0;
    // The primary screen's size in pixels; zero where it is not known.
    virtual SIZE ScreenSize() { return SIZE{0, 0}; }

protected:
    ~IWindowViewFactory() = default;
};

// Registers the factory the windows ask for their views (null removes it); returns the
// previous one. The library registers its seam to the UI module at load.
IWindowViewFactory* SetWindowViewFactory(IWindowViewFactory* factory);
IWindowViewFactory* WindowViewFactory();

// Where a window rectangle opens: unchanged when it meets one of `screens`, else moved to the
// top left of `primary` and kept to its size.
RECT PlaceOnScreens(const RECT& placement, const std::vector<RECT>& screens, const RECT& primary);

}  // namespace tarn::monitoring
