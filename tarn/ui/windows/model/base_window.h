#pragma once
// The base of the monitoring windows without a toolkit: the window object that owns its view,
// gives up its slot when the user closes it, and keeps the window's transparency (layered or
// opaque, and the opacity in percent) with its context menu, its commands and its registry
// values "Transparency" and "Alpha".
//
// Lifetime: the factory makes a window, then Open asks for its view; a window without a view
// is destroyed at once. Destroy ends the window from any thread: it stops what the derived
// window runs (OnDestroying), writes its settings and has the view deleted on its own thread.
// The object itself lives on while the view holds it, answering nothing.

#include <atomic>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"
#include "platform/ui/prompts.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/monitoring/window_view.h"

namespace tarn::ui::windows {

// The kernel handler's board modes 1 to 6 by name; empty for any other.
std::u16string BoardModeName(LONG mode);

// Whether a rectangle read from the registry can be a window's: it has an area and its sides'
// lengths fit.
bool IsWindowRect(const RECT& rect);

class CTarnBaseWnd : public monitoring::IMonitoringWindow, public monitoring::IWindowViewModel {
public:
    // The transparency commands of the context menu.
    static constexpr UINT kCommandOpaque = 1;
    static constexpr UINT kCommandTransparency30 = 2;
    static constexpr UINT kCommandTransparency50 = 3;

    CTarnBaseWnd(monitoring::CWindowSlot* slot);
    CTarnBaseWnd(const CTarnBaseWnd&) = delete;
    CTarnBaseWnd& operator=(const CTarnBaseWnd&) = delete;

    // Reads the settings, asks the registered view factory for the window's view and makes it
    // current (UpdateBaseWnd); on failure (logged by the factory) the window is destroyed and
    // false comes back. Call once, right after construction, on the thread views are made on.
    bool Open(void* parent);

    bool SetUp() override { return true; }
    void Show() override;
    void Destroy() override;

    void AddRef() override;
    void Release() override;

    platform::ui::CMenu ContextMenu() override;
    void OnCommand(UINT id) override;
    void OnRightDoubleClick() override;
    void OnLeftDoubleClick() override {}
    void OnCloseBox() override;
    void OnViewDestroyed() override;
    void OnPlacement(const RECT& window) override;
    std::vector<monitoring::WindowSlider> Sliders() override { return {}; }
    void OnSlider(int, int) override {}
    LONG RepaintTop() override { return 0; }

    bool Transparent() const;
    int Opacity() const;
    // Whether the view can be translucent; known once it is made.
    bool LayeredSupported() const { return layeredSupported_; }
    RECT Placement() const;
    // True once Destroy has begun: nothing is read, drawn or written afterwards.
    bool Destroyed() const { return destroyed_.load(std::memory_order_acquire); }

    // "Transparency" (0 or 1) and "Alpha" (percent) of the window's key; a missing value leaves
    // its member unchanged.
    void ReadTransparency(const platform::RegistryKey& key);
    void WriteTransparency(const platform::RegistryKey& key) const;

protected:
    virtual ~CTarnBaseWnd();

    // Reads the window's settings, before its view is made.
    virtual void ReadSettings() {}
    // What the view is made with.
    virtual std::u16string Title() const = 0;
    virtual DWORD Style() const;
    // WS_EX_* bits; none unless the window asks.
    virtual DWORD ExStyle() const { return 0; }
    virtual int RepaintPeriod() const { return 0; }
    // Items of the window's own, put before the transparency items.
    virtual void AddContextMenuItems(platform::ui::CMenu& menu) { (void)menu; }
    // After the view is made, on its thread.
    virtual void OnViewMade() {}
    // At the start of Destroy, on the caller's thread: stops what the window runs; it reads
    // nothing afterwards.
    virtual void OnDestroying() {}
    // At Destroy, after OnDestroying.
    virtual void WriteSettings() {}

    void SetPlacement(const RECT& placement);
    // A placement read from the window's settings: the window opens there, not merely somewhere
    // clear of the others.
    void SetSavedPlacement(const RECT& placement);
    // Whether Open was given a parent window; the styles may follow it.
    bool HasParent() const { return hasParent_; }
    // The view, or null before it is made and once the window is destroyed; on the view's
    // thread only.
    monitoring::IWindowView* View() const;

    // Applies the layered style and the opacity to the view (the platform's UpdateBaseWnd).
    void UpdateBaseWnd();
    void SetLayered(bool layered);
    // Stores the opacity and applies it, only where the view can be translucent.
    void ApplyAlpha(int percent);

private:
    std::atomic<int> references_{1};
    std::atomic<bool> destroyed_{false};
    monitoring::CWindowSlot* slot_;
    // The view's calls and the owner's Destroy meet on these.
    mutable std::mutex mutex_;
    monitoring::IWindowView* view_ = nullptr;
    bool layeredSupported_ = false;
    bool hasParent_ = false;
    int transparent_ = 0;
    int opacity_ = 70;
    RECT placement_{0, 0, 300, 300};
    bool placementSaved_ = false;
};

}  // namespace tarn::ui::windows
