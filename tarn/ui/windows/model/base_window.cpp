/*
 * Carries a monitoring window from the request for its view to the drop of its last reference, and
 * applies its transparency. Open reads the settings first, because the arguments for the view are
 * built from them, then stores the view and applies the opacity. The user's commands change the
 * members under mutex_ and call the view with the lock released, since the accessors take the same
 * non-recursive mutex. The close box and the loss of the view both go through the slot to Destroy,
 * whose work is done once.
 */
#include "tarn/ui/windows/model/base_window.h"

#include <log4cxx/logger.h>

#include <limits>
#include <utility>

#include "platform/ui/styles.h"

namespace tarn::ui::windows {

// Modes count from 1 and the table from 0, so mode 3 gives kNames[2], "MIXER"; 0 and 7 give an
// empty name instead of reading outside the table.
std::u16string BoardModeName(LONG mode) {
    static const char16_t* const kNames[] = {u"FX_IN",     u"FX_OUT",     u"MIXER",
                                             u"MIX_FX_IN", u"MIX_FX_OUT", u"Stand Alone"};
    if (mode < 1 || mode > 6) return {};
    return kNames[mode - 1];
}

CTarnBaseWnd::CTarnBaseWnd(monitoring::CWindowSlot* slot) : slot_(slot) {}

CTarnBaseWnd::~CTarnBaseWnd() = default;

DWORD CTarnBaseWnd::Style() const {
    return platform::ui::WS_CAPTION | platform::ui::WS_SYSMENU | platform::ui::WS_THICKFRAME;
}

bool CTarnBaseWnd::Open(void* parent) {
    hasParent_ = parent != nullptr;
    ReadSettings();
    monitoring::IWindowViewFactory* factory = monitoring::WindowViewFactory();
    monitoring::WindowViewArgs args;
    args.parent = parent;
    args.title = Title();
    args.placement = Placement();
    {
        std::lock_guard lock(mutex_);
        args.placed = placementSaved_;
    }
    args.style = Style();
    args.exStyle = ExStyle();
    args.repaintPeriod = RepaintPeriod();
    monitoring::IWindowView* view =
        factory != nullptr ? factory->CreateWindowView(this, args) : nullptr;
    if (view == nullptr) {
        // Never shown: nothing to stop, nothing to keep.
        destroyed_.store(true, std::memory_order_release);
        // Drops the reference the object was born with. With no other holder this deletes the
        // window, so neither Open nor its caller may touch it afterwards.
        Release();
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        view_ = view;
        layeredSupported_ = view->SupportsOpacity();
    }
    // Needs view_ and layeredSupported_ from the block above; any earlier, the transparency read
    // from the settings would not reach the view.
    UpdateBaseWnd();
    OnViewMade();
    return true;
}

void CTarnBaseWnd::Show() {
    monitoring::IWindowView* view = View();
    if (view == nullptr) return;
    if (!view->IsOnViewThread()) {
        // Never handed over and waited for: the window shows again when asked on its thread.
        static const log4cxx::LoggerPtr log = log4cxx::Logger::getLogger("Tarn.UI");
        LOG4CXX_WARN(log, "window shown from another thread than its view's: refused");
        return;
    }
    view->Show();
}

void CTarnBaseWnd::Destroy() {
    // The exchange lets just the first caller through, so the settings are written once and the
    // initial reference is dropped once, even if the end of the view calls back into here.
    if (destroyed_.exchange(true, std::memory_order_acq_rel)) return;
    // Both hooks are virtual and must run while the derived window is still whole; the base
    // destructor would be too late for them.
    OnDestroying();
    WriteSettings();
    monitoring::IWindowView* view = nullptr;
    {
        std::lock_guard lock(mutex_);
        view = std::exchange(view_, nullptr);
        // Off its thread the view may be deleted meanwhile (with its parent): its deletion waits
        // on this lock in OnViewDestroyed, so it is asked to go before the lock is let go. On
        // its thread it may go at once and call back, so it is asked below.
        if (view != nullptr && !view->IsOnViewThread()) {
            view->Destroy();
            view = nullptr;
        }
    }
    if (view != nullptr) view->Destroy();
    // Gives back the initial reference; whoever still holds one of its own, such as a running
    // reader thread, keeps the object alive.
    Release();
}

void CTarnBaseWnd::AddRef() {
    // Relaxed order is enough, because a caller must already hold a reference and the count cannot
    // be zero here.
    references_.fetch_add(1, std::memory_order_relaxed);
}

void CTarnBaseWnd::Release() {
    // The acquire and release order makes the other holders' last writes visible to the thread
    // that deletes the object.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

monitoring::IWindowView* CTarnBaseWnd::View() const {
    std::lock_guard lock(mutex_);
    return view_;
}

void CTarnBaseWnd::OnCloseBox() {
    // A window its holder alone may close stays; the holder's hide ends it.
    if (slot_ != nullptr && slot_->ReleaseFromWindow(this)) Destroy();
}

void CTarnBaseWnd::OnViewDestroyed() {
    {
        std::lock_guard lock(mutex_);
        // Cleared before the window is ended, so that Destroy finds no view and does not call one
        // that is already going.
        view_ = nullptr;
    }
    // Gone with its parent window: the same end as the close box.
    if (!Destroyed()) OnCloseBox();
}

void CTarnBaseWnd::OnPlacement(const RECT& window) {
    SetPlacement(window);
}

RECT CTarnBaseWnd::Placement() const {
    std::lock_guard lock(mutex_);
    return placement_;
}

void CTarnBaseWnd::SetPlacement(const RECT& placement) {
    std::lock_guard lock(mutex_);
    placement_ = placement;
}

void CTarnBaseWnd::SetSavedPlacement(const RECT& placement) {
    std::lock_guard lock(mutex_);
    placement_ = placement;
    // Nothing resets the flag, so later moves through SetPlacement leave a restored window marked
    // as placed.
    placementSaved_ = true;
}

bool CTarnBaseWnd::Transparent() const {
    std::lock_guard lock(mutex_);
    return transparent_ != 0;
}

int CTarnBaseWnd::Opacity() const {
    std::lock_guard lock(mutex_);
    return opacity_;
}

void CTarnBaseWnd::UpdateBaseWnd() {
    if (!layeredSupported_) return;
    SetLayered(Transparent());
    ApplyAlpha(Opacity());
}

void CTarnBaseWnd::SetLayered(bool layered) {
    if (monitoring::IWindowView* view = View()) view->SetOpacity(layered, Opacity());
}

void CTarnBaseWnd::ApplyAlpha(int percent) {
    // Fetched before the block below takes the lock: View locks the same mutex, which one thread
    // must not lock twice.
    monitoring::IWindowView* view = View();
    if (!layeredSupported_ || view == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        opacity_ = percent;
    }
    view->SetOpacity(Transparent(), percent);
}

platform::ui::CMenu CTarnBaseWnd::ContextMenu() {
    platform::ui::CMenu menu;
    AddContextMenuItems(menu);
    if (!layeredSupported_) return menu;
    const bool transparent = Transparent();
    const int opacity = Opacity();
    const auto checked = [](bool on) {
        return platform::ui::MF_STRING | (on ? platform::ui::MF_CHECKED : 0u);
    };
    menu.AppendMenu(checked(!transparent), kCommandOpaque, u"Opaque");
    // The entries name the transparency while the member holds the opacity, so 30% is checked at
    // 70. A translucent window with another opacity, such as 60 from the registry, has none of the
    // three checked.
    menu.AppendMenu(checked(transparent && opacity == 70), kCommandTransparency30,
                    u"Transparency 30%");
    menu.AppendMenu(checked(transparent && opacity == 50), kCommandTransparency50,
                    u"Transparency 50%");
    return menu;
}

void CTarnBaseWnd::OnCommand(UINT id) {
    if (!layeredSupported_) return;
    int opacity = 0;
    switch (id) {
        case kCommandOpaque:
            // Keeps the stored percent: a window set to 50 and then made opaque comes back at 50
            // on the next right double-click.
            opacity = Opacity();
            break;
        case kCommandTransparency30:
            opacity = 70;
            break;
        case kCommandTransparency50:
            opacity = 50;
            break;
        default:
            return;
    }
    const bool transparent = id != kCommandOpaque;
    {
        std::lock_guard lock(mutex_);
        transparent_ = transparent ? 1 : 0;
    }
    SetLayered(transparent);
    ApplyAlpha(opacity);
}

void CTarnBaseWnd::OnRightDoubleClick() {
    if (!layeredSupported_) return;
    bool transparent = false;
    {
        std::lock_guard lock(mutex_);
        transparent_ = transparent_ != 0 ? 0 : 1;
        transparent = transparent_ != 0;
    }
    SetLayered(transparent);
    ApplyAlpha(Opacity());
}

void CTarnBaseWnd::ReadTransparency(const platform::RegistryKey& key) {
    const auto transparent = key.QueryDword(u"Transparency");
    // The value is compared with 100 while still unsigned, so 0xFFFFFFFF becomes 100 and not -1.
    const auto alpha = key.QueryDword(u"Alpha");
    std::lock_guard lock(mutex_);
    if (transparent) transparent_ = transparent.value != 0 ? 1 : 0;
    // A percent beyond 100 would wrap the alpha byte.
    if (alpha) opacity_ = alpha.value > 100 ? 100 : static_cast<int>(alpha.value);
}

void CTarnBaseWnd::WriteTransparency(const platform::RegistryKey& key) const {
    int transparent = 0;
    int opacity = 0;
    {
        std::lock_guard lock(mutex_);
        transparent = transparent_;
        opacity = opacity_;
    }
    key.SetDword(u"Transparency", static_cast<DWORD>(transparent));
    key.SetDword(u"Alpha", static_cast<DWORD>(opacity));
}

bool IsWindowRect(const RECT& rect) {
    // Widened to 64 bits before subtracting, since the difference of two LONGs may not fit a LONG:
    // left -2147483648 with right 2147483647 gives 4294967295, which the test against kMaxSide
    // refuses. Empty and inverted rectangles fail the tests against 0.
    const LONGLONG width = LONGLONG{rect.right} - rect.left;
    const LONGLONG height = LONGLONG{rect.bottom} - rect.top;
    constexpr LONGLONG kMaxSide = std::numeric_limits<LONG>::max();
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

}  // namespace tarn::ui::windows
