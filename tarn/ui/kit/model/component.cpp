/*
 * Keeps the shared state of the kit's controls, ties them to parents and families, and turns
 * window messages into hooks and notifications. Construction sets the defaults, enters a container
 * parent's child list, picks the family lists of the owner window and asks the installed factory
 * for a window. Messages then enter through WindowProc, which runs a virtual hook and may report
 * to the owner through Notify. Changes of look are stored first and painted through Redraw, which
 * does nothing without a visible window. The window factory must be installed before the controls
 * that need a window are built, since only the constructor calls it.
 */
#include "tarn/ui/kit/model/component.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tarn/ui/kit/model/colour.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);

// The returned reference is the one storage place for the factory: the setter writes through it
// and the constructor reads through it. It stays null until a factory is installed, and controls
// built before then keep working without a window.
ComponentWindowFactory& WindowFactory() {
    static ComponentWindowFactory factory = nullptr;
    return factory;
}

LinkPopupFactory& PopupFactory() {
    static LinkPopupFactory factory = nullptr;
    return factory;
}

// The families of each owner window, kept while a control under it lives. An owner's record
// holds its life, so that a new window at a dead one's address starts with families of its own.
struct OwnerRecord {
    std::weak_ptr<const void> ownerLife;
    // Weak, so that the map never keeps the lists alive. Each control holds them through its
    // families_, and the last one to go frees them.
    std::weak_ptr<CAdvComponentFamilies> families;
};

// The first control under an owner makes the lists and later ones get the same object. A null
// owner gets a fresh set on each call, so controls without an owner window never meet in a family.
// The static map has no lock, so controls must not be built on two threads at once.
std::shared_ptr<CAdvComponentFamilies> FamiliesOf(const CMsgTarget* owner) {
    if (owner == nullptr) return std::make_shared<CAdvComponentFamilies>();
    static std::map<const CMsgTarget*, OwnerRecord> owners;
    // Drops the records whose controls have all gone, so the map does not grow with every window
    // ever opened. erase returns the next valid iterator, which is why the loop header does not
    // advance.
    for (auto it = owners.begin(); it != owners.end();) {
        it = it->second.families.expired() ? owners.erase(it) : std::next(it);
    }
    OwnerRecord& record = owners[owner];
    auto families = record.families.lock();
    const auto life = owner->Life().lock();
    // An address alone does not identify an owner. If a window died while one of its controls
    // still holds the lists, and a new window reuses the address, the stored life locks to null
    // and differs from the new one, so new lists are made.
    if (families == nullptr || record.ownerLife.lock() != life) {
        families = std::make_shared<CAdvComponentFamilies>();
        record = {life, families};
    }
    return families;
}

}  // namespace

void SetComponentWindowFactory(ComponentWindowFactory factory) {
    WindowFactory() = factory;
}
ComponentWindowFactory GetComponentWindowFactory() {
    return WindowFactory();
}
void SetLinkPopupFactory(LinkPopupFactory factory) {
    PopupFactory() = factory;
}

void CAdvComponentList::Remove(const CTarnUIEffectAdvComponentBase* control) {
    // Takes out every entry equal to control and keeps the order of the rest. A control that is
    // not listed leaves the list unchanged.
    items_.erase(std::remove(items_.begin(), items_.end(), control), items_.end());
}

bool CAdvComponentList::Contains(const CTarnUIEffectAdvComponentBase* control) const {
    return std::find(items_.begin(), items_.end(), control) != items_.end();
}

CTarnUIEffectAdvComponentBase::CTarnUIEffectAdvComponentBase(int id, int left, int top,
                                                             CMsgTarget* parent, COLORREF colour,
                                                             const CBitmap* bitmap, bool enabled,
                                                             std::u16string_view componentName,
                                                             bool container)
    : left_(left),
      top_(top),
      enabled_(enabled),
      parent_(parent),
      parentLife_(parent != nullptr ? parent->Life() : std::weak_ptr<const void>()),
      id_(id),
      callbackContext_(parent),
      colour_(colour),
      bitmap_(bitmap),
      componentName_(componentName),
      container_(container) {
    // Runs the base version even when a derived class overrides InitProperties, because the
    // derived part does not exist yet. It comes before the factory call so that the window finds
    // the size and defaults already set.
    InitProperties();
    families_ = FamiliesOf(GetOwnerWindow());
    if (parent_ != nullptr && WindowFactory() != nullptr) {
        // The factory receives a control whose derived part is not yet built and whose derived
        // colours are still 0, so it can rely on base state such as place and size only. A null
        // result is accepted and leaves the control without a window.
        window_ = WindowFactory()(*this, parent_);
        if (window_ != nullptr) window_->Enable(enabled_);
    }
    UpdateColors();
}

CTarnUIEffectAdvComponentBase::~CTarnUIEffectAdvComponentBase() {
    // The popup ends first, while the family it lit is still whole.
    if (linkPopup_ != nullptr) {
        linkPopup_->OnTargetDestroyed();
        linkPopup_.reset();
    }
    if (children_ != nullptr) {
        // A container deletes its children, so they must come from new and have no other owner.
        // The flag tells each child's destructor to leave this list alone, as the whole list is
        // dropped after the loop.
        for (CTarnUIEffectAdvComponentBase* child : children_->Items()) {
            child->beingDestroyed_ = true;
            delete child;
        }
        children_.reset();
    }
    // A control deleted on its own must leave its container's list, or the container would later
    // delete it a second time. GetParent gives null for a parent already gone, so that case is
    // skipped.
    if (!beingDestroyed_) {
        auto* parent = dynamic_cast<CTarnUIEffectAdvComponentBase*>(GetParent());
        if (parent != nullptr && parent != this && parent->children_ != nullptr)
            parent->children_->Remove(this);
    }
    // This works even after the owner window has gone, because families_ shares ownership of the
    // lists.
    if (family_ != ComponentFamily::None) Family(family_).Remove(this);
    // The member is cleared before Detach runs, so anything that reaches this control during the
    // call already finds it without a window.
    if (window_ != nullptr) std::exchange(window_, nullptr)->Detach();
}

// Resets the settings but leaves the place, the colours, the enabled state and an open popup as
// they are. It may run again on a live control: the child list is made only once and the parent's
// list is checked before adding.
void CTarnUIEffectAdvComponentBase::InitProperties() {
    attachedPanel_ = nullptr;
    notifyMode_ = 0;
    linkMode_ = 0;
    callback_ = nullptr;
    callbackContext_ = parent_;
    linkGroup_ = 1;
    linkInvert_ = false;
    linkFactor_ = 1.0f;
    linkRangeLow_ = linkRangeHigh_ = 1;
    suspension_ = 0;
    frameStyle_ = 1;
    // Without a bitmap the control starts at 100 by 26.
    width_ = bitmap_ != nullptr ? bitmap_->Width() : 100;
    height_ = bitmap_ != nullptr ? bitmap_->Height() : 26;
    bkMode_ = 1;
    textFormat_ = 0;
    autoColours_ = true;
    doubleBuffered_ = focusable_ = hasFocus_ = keyboardEnabled_ = false;
    drawCaption_ = true;
    painting_ = mouseNotify_ = linked_ = tileBitmap_ = linkable_ = linkMarker_ = false;
    highlight_ = false;
    text_.clear();
    font_ = nullptr;
    if (container_ && children_ == nullptr) children_ = std::make_unique<CAdvComponentList>();
    auto* parent = dynamic_cast<CTarnUIEffectAdvComponentBase*>(parent_);
    // A second entry for the same control would make the parent delete it twice, hence the
    // Contains test. A parent that is a control but not a container has no child list and does not
    // own this one.
    if (parent != nullptr && parent != this && parent->container_ &&
        !parent->children_->Contains(this))
        parent->children_->AddTail(this);
}

// Climbs past parents that are themselves controls. For a button in a panel on a page, the panel
// is skipped and the page is returned. The walk reads parent_ directly, so the controls above must
// still be alive. It gives null when there is no parent or when the chain leads back to this
// control.
CMsgTarget* CTarnUIEffectAdvComponentBase::GetOwnerWindow() const {
    CMsgTarget* above = parent_;
    while (auto* control = dynamic_cast<CTarnUIEffectAdvComponentBase*>(above)) {
        if (control == this) return nullptr;
        above = control->parent_;
    }
    return above;
}

CAdvComponentList& CTarnUIEffectAdvComponentBase::Family(ComponentFamily family) const {
    switch (family) {
        case ComponentFamily::Buttons:
            return families_->buttons;
        case ComponentFamily::Values:
            return families_->values;
        case ComponentFamily::Selectors:
            return families_->selectors;
        case ComponentFamily::FolderPanels:
        // None ends up at the folder panels' list, so callers must rule it out first, as
        // JoinFamily and the destructor do.
        case ComponentFamily::None:
            break;
    }
    return families_->folderPanels;
}

void CTarnUIEffectAdvComponentBase::JoinFamily(ComponentFamily family) {
    // The first family joined is final: a second call changes nothing, which keeps the control in
    // one list, the one its destructor clears.
    if (family_ != ComponentFamily::None || family == ComponentFamily::None) return;
    family_ = family;
    Family(family).AddTail(this);
}

void CTarnUIEffectAdvComponentBase::OnSizeChanged(int width, int height) {
    // A zero size stands for the window's own, which is the size just placed: a window is never
    // smaller than empty.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
}

void CTarnUIEffectAdvComponentBase::OnSizeMessage(UINT sizeType, int width, int height) {
    (void)sizeType;
    OnSizeChanged(width, height);
}

void CTarnUIEffectAdvComponentBase::UpdateLinkState() {
    // Both parts are needed: mode 2 with group 1 is linked, while mode 2 with group 0 or mode 0
    // with group 1 is not. The setters of mode and group call this after each change.
    linked_ = linkMode_ != 0 && linkGroup_ != 0;
}

// Mode 0 sends to the parent, 1 posts, 2 calls the callback, 3 calls and then sends, 4 calls and
// then posts. The result is 0 once the message has gone to the parent, 1 for an unknown mode, 2
// without a living parent and 3 without a callback. Mode 2 returns the callback's own result
// instead, so its numbers may overlap with these.
int CTarnUIEffectAdvComponentBase::Notify(UINT message, WPARAM wParam, LPARAM lParam) {
    CMsgTarget* parent = GetParent();
    switch (notifyMode_) {
        case 0:
            if (parent == nullptr) return 2;
            SendMessage(parent, message, wParam, lParam);
            return 0;
        case 1:
            if (parent == nullptr) return 2;
            PostMessage(parent, message, wParam, lParam);
            return 0;
        case 2:
            if (callback_ == nullptr) return 3;
            return callback_(callbackContext_, message, wParam, lParam);
        case 3:
        case 4:
            if (callback_ == nullptr) return 3;
            callback_(callbackContext_, message, wParam, lParam);
            // The callback has already run here, so a result of 2 in modes 3 and 4 means that only
            // the parent was not told.
            if (parent == nullptr) return 2;
            if (notifyMode_ == 3) {
                SendMessage(parent, message, wParam, lParam);
            } else {
                PostMessage(parent, message, wParam, lParam);
            }
            return 0;
        default:
            return 1;
    }
}

void CTarnUIEffectAdvComponentBase::MouseNotify(UINT message) {
    if (mouseNotify_ && enabled_) Notify(message, static_cast<WPARAM>(id_), 1);
}

void CTarnUIEffectAdvComponentBase::TakeFocusOnClick() {
    if (focusable_ && !hasFocus_ && window_ != nullptr) window_->TakeFocus();
}

// Button messages go through in a fixed order: focus, link highlight, hook, notification. Every
// path returns 0, including messages not listed here, so a derived class that wants another one,
// such as WM_MOUSELEAVE, has to override this and pass the rest on.
LRESULT CTarnUIEffectAdvComponentBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // An owner may delete the control from inside a hook's notification: then nothing follows.
    const auto life = Life();
    const auto notifyIfAlive = [&](UINT notification) {
        // The life is tested before MouseNotify reads any member, since the hook just run may have
        // deleted the control.
        if (!life.expired()) MouseNotify(notification);
    };
    const UINT flags = KeyFlags(wParam);
    const int x = PointX(lParam);
    const int y = PointY(lParam);
    switch (message) {
        case WM_SIZE:
            // The mask keeps the low 16 bits, so that a size is read as unsigned: a value that
            // came out as -25536 becomes 40000 again.
            OnSizeMessage(static_cast<UINT>(wParam), x & 0xFFFF, y & 0xFFFF);
            return 0;
        case WM_LBUTTONDOWN:
            TakeFocusOnClick();
            if (linkable_) HighlightLinkGroup(true);
            DoLButtonDown(flags, x, y);
            notifyIfAlive(kNotifyLButtonDown);
            return 0;
        case WM_RBUTTONDOWN:
            TakeFocusOnClick();
            if (linkable_) HighlightLinkGroup(true);
            DoRButtonDown(flags, x, y);
            notifyIfAlive(kNotifyRButtonDown);
            return 0;
        case WM_MBUTTONDOWN:
            TakeFocusOnClick();
            DoMButtonDown(flags, x, y);
            notifyIfAlive(kNotifyMButtonDown);
            return 0;
        case WM_LBUTTONUP:
            if (linkable_) HighlightLinkGroup(false);
            DoLButtonUp(flags, x, y);
            notifyIfAlive(kNotifyLButtonUp);
            return 0;
        case WM_RBUTTONUP:
            if (linkable_) HighlightLinkGroup(false);
            DoRButtonUp(flags, x, y);
            notifyIfAlive(kNotifyRButtonUp);
            return 0;
        case WM_MBUTTONUP:
            DoMButtonUp(flags, x, y);
            notifyIfAlive(kNotifyMButtonUp);
            return 0;
        case WM_MOUSEMOVE:
            DoMouseMove(flags, x, y);
            return 0;
        case WM_MOUSEWHEEL:
            DoMouseWheel(flags, WheelDelta(wParam), x, y);
            return 0;
        case WM_LBUTTONDBLCLK:
            DoLButtonDblClk(flags, x, y);
            notifyIfAlive(kNotifyLButtonDblClk);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            hasFocus_ = message == WM_SETFOCUS;
            Redraw(true);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
            // Without keyboardEnabled_ the keys are dropped before the hooks, even while the
            // control has the focus.
            if (!keyboardEnabled_) return 0;
            {
                const auto key = static_cast<UINT>(wParam);
                const auto repeat = static_cast<UINT>(lParam & 0xFFFF);
                // The low half of lParam is the repeat count and the high half the key flags:
                // 0x001E0001 gives a repeat of 1 and flags of 0x1E. The mask after the shift
                // removes any sign bits when the top bit is set.
                const auto keyFlags = static_cast<UINT>((lParam >> 16) & 0xFFFF);
                if (message == WM_KEYDOWN) {
                    DoKeyDown(key, repeat, keyFlags);
                } else {
                    DoKeyUp(key, repeat, keyFlags);
                }
            }
            return 0;
        default:
            return 0;
    }
}

void CTarnUIEffectAdvComponentBase::DoRButtonDown(UINT flags, int x, int y) {
    (void)x;
    (void)y;
    // Only one popup can be open per control, and a right click while the left button is held
    // opens none. An override that does not call this version gives up the popup.
    if (linkPopup_ != nullptr || !linkable_ || (flags & MK_LBUTTON) != 0) return;
    if (PopupFactory() == nullptr) return;
    // The control takes ownership of what the factory returns. Null is fine and simply means that
    // no popup is open.
    linkPopup_.reset(PopupFactory()(*this));
    Redraw(true);
}

void CTarnUIEffectAdvComponentBase::OnLinkPopupClosed() {
    // This deletes the popup, so a popup that makes this call must not touch its own members
    // afterwards. It goes before the redraw so that painting already sees IsLinkPopupOpen as
    // false.
    linkPopup_.reset();
    Redraw(true);
    // Goes straight to Notify, so the owner hears of it even when mouse notifications are off or
    // the control is disabled. It is the last step because the owner may delete the control in
    // answer.
    Notify(kNotifyLinkPopupClosed, 1, 0);
}

// Derives the four other colours from colour_ and overwrites whatever they held. The second light
// colour equals the first for frame style 0. Otherwise it is mixed on its own, with 39 for style 3
// and 47 for the other styles.
void CTarnUIEffectAdvComponentBase::UpdateColors() {
    light_ = InterpolateColor(colour_, kWhite, 31, 100);
    dark_ = InterpolateColor(colour_, kBlack, 70, 100);
    textColour_ = InterpolateColor(colour_, kWhite, 70, 100);
    if (frameStyle_ == 0) {
        light2_ = light_;
    } else {
        light2_ = InterpolateColor(colour_, kWhite, frameStyle_ == 3 ? 39 : 47, 100);
    }
}

void CTarnUIEffectAdvComponentBase::SetLeft(int x) {
    if (x == left_) return;
    left_ = x;
    if (window_ != nullptr) window_->Place(left_, top_, width_, height_, true);
}

void CTarnUIEffectAdvComponentBase::SetTop(int y) {
    if (y == top_) return;
    top_ = y;
    if (window_ != nullptr) window_->Place(left_, top_, width_, height_, true);
}

// A control without a window keeps its place and size all the same, so that an owner without a
// display lays its controls out alike.
void CTarnUIEffectAdvComponentBase::SetWidth(int width, bool redraw) {
    if (width == width_) return;
    ResizeTo(width, height_, redraw);
}

void CTarnUIEffectAdvComponentBase::SetHeight(int height, bool redraw) {
    if (height == height_) return;
    ResizeTo(width_, height, redraw);
}

void CTarnUIEffectAdvComponentBase::SetPosition(int x, int y) {
    if (x == left_ && y == top_) return;
    left_ = x;
    top_ = y;
    if (window_ != nullptr) window_->Place(left_, top_, width_, height_, true);
}

void CTarnUIEffectAdvComponentBase::SetSize(int width, int height, bool redraw) {
    if (width == width_ && height == height_) return;
    ResizeTo(width, height, redraw);
}

void CTarnUIEffectAdvComponentBase::ResizeTo(int width, int height, bool redraw) {
    if (window_ != nullptr) window_->Place(left_, top_, width, height, redraw);
    // Needed after Place as well, because without a window no WM_SIZE would bring the size here.
    // With a window both may happen, so an override of OnSizeChanged must cope with the same size
    // twice. Negative values are stored as 0.
    OnSizeChanged(width, height);
}

void CTarnUIEffectAdvComponentBase::SetColor(COLORREF colour, bool redraw) {
    if (colour == colour_) return;
    colour_ = colour;
    // With automatic colours off, only the base colour changes and the four set by hand stay.
    if (autoColours_) UpdateColors();
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetLightColor(COLORREF colour, bool redraw) {
    // While automatic colours are on, a colour set by hand is ignored, since the next UpdateColors
    // would replace it. The other three single colour setters follow the same rule, so
    // SetAutoColors(false) has to come first.
    if (autoColours_ || colour == light_) return;
    light_ = colour;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetDarkColor(COLORREF colour, bool redraw) {
    if (autoColours_ || colour == dark_) return;
    dark_ = colour;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetLightColor2(COLORREF colour, bool redraw) {
    if (autoColours_ || colour == light2_) return;
    light2_ = colour;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetTextColor(COLORREF colour, bool redraw) {
    if (autoColours_ || colour == textColour_) return;
    textColour_ = colour;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetAutoColors(bool on, bool redraw) {
    if (on == autoColours_) return;
    autoColours_ = on;
    // Switching on replaces colours set by hand, and switching off leaves the derived ones as the
    // starting point for the single setters.
    UpdateColors();
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetFrameStyle(int style, bool redraw) {
    if (style == frameStyle_) return;
    frameStyle_ = style;
    UpdateColors();
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetFocusable(bool on, bool redraw) {
    if (on == focusable_) return;
    focusable_ = on;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetHighlight(bool on, bool redraw) {
    if (on == highlight_) return;
    highlight_ = on;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetTileBitmap(bool on, bool redraw) {
    if (on == tileBitmap_) return;
    tileBitmap_ = on;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetLinkMarker(bool on, bool redraw) {
    if (on == linkMarker_) return;
    linkMarker_ = on;
    Redraw(redraw);
}

// Returns 1 when the text changed and 0 when it was already the same, in which case nothing is
// repainted.
int CTarnUIEffectAdvComponentBase::SetText(std::u16string_view text, bool redraw) {
    if (text == text_) return 0;
    text_ = text;
    Redraw(redraw);
    return 1;
}

void CTarnUIEffectAdvComponentBase::SetBkMode(int mode, bool redraw) {
    if (mode == bkMode_) return;
    bkMode_ = mode;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetTextFormat(UINT flags, bool redraw) {
    if (flags == textFormat_) return;
    textFormat_ = flags;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetBitmap(const CBitmap* bitmap, bool resize, bool redraw) {
    // Null is refused, so a bitmap once set can be replaced but not taken away here. Only the
    // pointer is kept, and the bitmap must live as long as the control uses it.
    if (bitmap == nullptr || bitmap == bitmap_) return;
    bitmap_ = bitmap;
    if (resize) {
        SetSize(bitmap->Width(), bitmap->Height(), true);
    } else {
        Redraw(redraw);
    }
}

void CTarnUIEffectAdvComponentBase::SetFont(const CFont* font, bool redraw) {
    if (font == nullptr || font == font_) return;
    font_ = font;
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetLinkMode(int mode) {
    if (mode == linkMode_) return;
    linkMode_ = mode;
    UpdateLinkState();
}

void CTarnUIEffectAdvComponentBase::SetLinkFactor(float factor) {
    // Written as a negated comparison so that NaN is refused too, since it fails every ordering
    // test.
    if (!(factor > 0.0f)) return;
    linkFactor_ = factor;
}

void CTarnUIEffectAdvComponentBase::SetLinkGroup(int group) {
    if (group == linkGroup_) return;
    linkGroup_ = group;
    UpdateLinkState();
}

void CTarnUIEffectAdvComponentBase::SetCallback(ComponentCallback function, void* context,
                                                bool useCallback) {
    if (function == nullptr || function == callback_) return;
    callback_ = function;
    // Without a context of its own the callback gets the parent pointer.
    callbackContext_ = context != nullptr ? context : parent_;
    // With useCallback false the function is only stored, and it is called once the notify mode is
    // 2, 3 or 4.
    if (useCallback) notifyMode_ = 2;
}

void CTarnUIEffectAdvComponentBase::ClearCallback() {
    // Mode 2 has nowhere to deliver without a function, so the control goes back to sending to its
    // parent.
    if (notifyMode_ == 2) notifyMode_ = 0;
    callback_ = nullptr;
}

void CTarnUIEffectAdvComponentBase::Redraw(bool now) {
    // A hidden or windowless control keeps its new state and skips the painting. The test also
    // guards the use of window_ below.
    if (!IsPainted()) return;
    if (now) {
        window_->PaintNow();
    } else {
        window_->Invalidate();
    }
}

void CTarnUIEffectAdvComponentBase::CopyAppearance(const CTarnUIEffectAdvComponentBase& other,
                                                   bool redraw) {
    SetAutoColors(other.autoColours_, false);
    SetColor(other.colour_, false);
    SetLightColor(other.light_, false);
    SetDarkColor(other.dark_, false);
    SetLightColor2(other.light2_, false);
    SetTextColor(other.textColour_, false);
    SetFrameStyle(other.frameStyle_, false);
    SetBkMode(other.bkMode_, false);
    SetTextFormat(other.textFormat_, false);
    SetDoubleBuffered(other.doubleBuffered_);
    SetBitmap(other.bitmap_, redraw, true);
    SetFont(other.font_, false);
    SetSize(other.width_, other.height_, true);
    SetFocusable(other.focusable_, false);
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::SetEnabled(bool enabled, bool redraw) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (window_ != nullptr) window_->Enable(enabled);
    Redraw(redraw);
}

void CTarnUIEffectAdvComponentBase::Show(bool show) {
    // Nothing is remembered here: without a living parent and a window the request is lost.
    if (GetParent() != nullptr && window_ != nullptr) window_->Show(show);
}

void CTarnUIEffectAdvComponentBase::CaptureMouse() {
    if (window_ != nullptr) window_->CaptureMouse();
}

void CTarnUIEffectAdvComponentBase::ReleaseMouse() {
    if (window_ != nullptr) window_->ReleaseMouse();
}

void CTarnUIEffectAdvComponentBase::TrackMouseLeave() {
    if (window_ != nullptr) window_->TrackMouseLeave();
}

int CTarnUIEffectAdvComponentBase::TextWidth(std::u16string_view text) const {
    // Text measures 0 without a window, so a layout that depends on it must allow for that.
    return window_ != nullptr ? window_->TextWidth(text) : 0;
}

}  // namespace tarn::ui
