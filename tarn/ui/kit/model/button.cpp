/*
 * Implements push and switch buttons and the rules that link switches to each other. Mouse
 * handlers change checked_, hover_ and captured_, and the drawing state is derived from these. For
 * a switch, a press goes through Toggle to SetCheck, which applies the link rules to the other
 * buttons of the family and then notifies; a push button notifies on release instead.
 * Notifications can delete buttons, so code that goes on after one first tests a Life token.
 */
#include "tarn/ui/kit/model/button.h"

#include "platform/core/format.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr UINT kTextFormat = 37;  // centred on one line
constexpr int kPlainWidth = 75;

bool IsMultiPanelTab(const CTarnUIEffectAdvComponentBase& button) {
    const auto* parent = dynamic_cast<const CTarnUIEffectAdvComponentBase*>(button.GetParent());
    return parent != nullptr && parent->GetComponentName() == kMultiPanelName;
}

}  // namespace

CTarnUIAdvButton::CTarnUIAdvButton(int id, int left, int top, CMsgTarget* parent, int kind,
                                   int switchMode, int linkMode, int linkGroup, COLORREF colour,
                                   const CBitmap* indicatorBitmap, bool enabled)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, nullptr, enabled,
                                    u"CTarnUIAdvButton", false),
      kind_(kind),
      switchMode_(switchMode),
      indicatorBitmap_(indicatorBitmap) {
    JoinFamily(ComponentFamily::Buttons);
    // The number is the count of living buttons, not a unique serial: after three are made and one
    // is deleted, the next is "Button 3" again.
    const int live = ++Families().liveButtons;
    SetText(platform::FormatW(u"Button %d", live), false);
    SetTextFormat(kTextFormat, false);
    SetFocusable(true, false);
    SetFrameStyle(0, false);
    SetLinkMode(linkMode);
    SetLinkGroup(linkGroup);
    // Only a switch in link mode 1 starts as a radio button, one that a click cannot switch off.
    // Later changes of the switch mode leave radio_ as it is.
    radio_ = switchMode_ == 1 && linkMode == 1;
    if (indicatorBitmap_ != nullptr) {
        // The strip holds three frames side by side, so a 42 x 14 strip gives a 14 x 14 button.
        ResizeTo(indicatorBitmap_->Width() / 3, indicatorBitmap_->Height(), false);
    } else {
        ResizeTo(kPlainWidth, GetHeight(), false);
    }
}

CTarnUIAdvButton::~CTarnUIAdvButton() {
    // The last button to go empties the family list.
    if (--Families().liveButtons == 0) Family(ComponentFamily::Buttons).RemoveAll();
}

LRESULT CTarnUIAdvButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSELEAVE) {
        OnMouseLeave();
        return 0;
    }
    return CTarnUIEffectAdvComponentBase::WindowProc(message, wParam, lParam);
}

void CTarnUIAdvButton::SetCheck(bool state, bool suppress, bool redraw, bool notify) {
    // Stopping on an unchanged state matters for linking: PropagateToLinkGroup calls this for
    // members its rule leaves alone, and they must not notify.
    if (switchMode_ != 1 || state == checked_) return;
    checked_ = state;
    Redraw(redraw);
    // A member's owner may delete buttons, this one too, on the member's notification.
    const auto life = Life();
    // The group is updated before this button's own notification, so its receiver finds the other
    // members already switched.
    PropagateToLinkGroup(suppress);
    if (notify && !life.expired())
        Notify(kNotifyButtonSwitched, static_cast<WPARAM>(GetId()), state ? 1 : 0);
}

void CTarnUIAdvButton::Toggle(bool suppress, bool redraw, bool notify) {
    SetCheck(!checked_, suppress, redraw, notify);
}

void CTarnUIAdvButton::SetIndicatorSide(int side, bool redraw) {
    if (side == indicatorSide_) return;
    indicatorSide_ = side;
    Redraw(redraw);
}

void CTarnUIAdvButton::SetKind(int kind, bool redraw) {
    if (kind == kind_) return;
    kind_ = kind;
    Redraw(redraw);
}

void CTarnUIAdvButton::SetSwitchMode(int mode, bool redraw) {
    if (mode == switchMode_) return;
    switchMode_ = mode;
    Redraw(redraw);
}

void CTarnUIAdvButton::SetRadio(bool on) {
    if (GetLinkMode() == 4) on = false;
    radio_ = on;
}

void CTarnUIAdvButton::SetIndicatorBitmap(const CBitmap* bitmap, bool resize, bool redraw) {
    // Null is ignored, so a strip can be replaced but not taken away.
    if (bitmap == nullptr || bitmap == indicatorBitmap_) return;
    indicatorBitmap_ = bitmap;
    if (resize) SetSize(bitmap->Width() / 3, bitmap->Height(), true);
    Redraw(redraw);
}

int CTarnUIAdvButton::IndicatorFrameWidth() const {
    return indicatorBitmap_ != nullptr ? indicatorBitmap_->Width() / 3 : 0;
}

int CTarnUIAdvButton::IndicatorFrame() const {
    if (!GetEnabled()) return 2;
    return HasPressedLook() ? 1 : 0;
}

// Works out for each other button of the family what this button's new state makes of it, by this
// button's link mode, and applies that through SetCheck. Modes 1 and 4 only switch others off;
// modes 2, 3 and 5 also carry the state over to their own group.
void CTarnUIAdvButton::PropagateToLinkGroup(bool suppress) {
    if (!IsLinked() || suppress) return;
    const int mode = GetLinkMode();
    const int group = GetLinkGroup();
    int low = 0;
    int high = 0;
    GetLinkRange(&low, &high);
    const bool checked = checked_;
    const auto inRange = [&](int g) { return g >= low && g <= high; };
    const auto life = Life();
    const CAdvComponentList& family = Family(ComponentFamily::Buttons);
    for (CTarnUIEffectAdvComponentBase* member : family.Items()) {
        // The notification sent for the previous member may have deleted this button; its link
        // settings must not be read after that.
        if (life.expired()) return;
        auto* other = dynamic_cast<CTarnUIAdvButton*>(member);
        if (other == nullptr || other == this || !family.Contains(other)) continue;
        const int otherMode = other->GetLinkMode();
        const int otherGroup = other->GetLinkGroup();
        // What the member becomes: its own state when this rule leaves it alone.
        bool state = other->checked_;
        switch (mode) {
            // Exclusive: switching on clears the group's other linked buttons, whatever their
            // non-zero mode. Switching off changes none.
            case 1:
                if (otherGroup == group && otherMode != 0 && checked) state = false;
                break;
            // Mirrored: members of the group in mode 2 take the same state, on or off.
            case 2:
                if (otherGroup == group && otherMode == 2) state = checked;
                break;
            // One group of many: the mode 3 members of the same group follow, and switching on
            // clears the mode 3 buttons of every other non-zero group.
            case 3:
                if (otherMode != 3 || otherGroup == 0) break;
                if (otherGroup == group) {
                    state = checked;
                } else if (checked) {
                    state = false;
                }
                break;
            // Switching on clears buttons by group number, whatever their mode, with both ends of
            // the range included: with 2 to 4, groups 2, 3 and 4 go off and 5 stays. The multi
            // panel's tabs are spared.
            case 4:
                if (otherGroup != 0 && checked && !IsMultiPanelTab(*other) && inRange(otherGroup))
                    state = false;
                break;
            // Combines following and clearing: mode 5 members of the same group take the state,
            // while the rest in range go off when this button goes on.
            case 5:
                if (otherGroup == 0) break;
                if (otherGroup == group && otherMode == 5) {
                    state = checked;
                } else if (checked && !IsMultiPanelTab(*other) && inRange(otherGroup)) {
                    state = false;
                }
                break;
            default:
                break;
        }
        // suppress is true so that the member does not apply its own rules in turn, which could
        // run back and forth between linked buttons. It still notifies its owner.
        other->SetCheck(state, true, false, true);
    }
}

void CTarnUIAdvButton::HighlightLinkGroup(bool on) {
    if (GetLinkMode() == 0 || GetLinkGroup() == 0) return;
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Buttons).Items()) {
        if (member->GetLinkMode() == 0 || member->GetLinkGroup() == 0) continue;
        // Mode 3 groups affect each other, so they are highlighted together even when their
        // numbers differ.
        if (member->GetLinkGroup() == GetLinkGroup() ||
            (member->GetLinkMode() == 3 && GetLinkMode() == 3))
            member->SetHighlight(on, true);
    }
}

bool CTarnUIAdvButton::IsLinkGroupFree(int group) const {
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::Buttons).Items()) {
        if (member->GetLinkGroup() == group) return false;
    }
    return true;
}

KitRect CTarnUIAdvButton::GetCaptionRect() const {
    const int w = GetWidth();
    const int h = GetHeight();
    // Only the indicator kind gives up room to a frame. At 80 x 20 with a 14 pixel frame, side 1
    // gives {17, 0, 77, 20} and side 0 gives {3, 0, 63, 20}.
    if (kind_ != 2) return {3, 3, w - 3, h - 3};
    const int frame = IndicatorFrameWidth();
    if (indicatorSide_ == 1) return {frame + 3, 0, w - 3, h};
    return {3, 0, w - frame - 3, h};
}

void CTarnUIAdvButton::DoLButtonDown(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    if (switchMode_ == 1) {
        // A radio button that is already on ignores the press, so a click cannot leave its group
        // with none on.
        if (!(radio_ && checked_)) {
            const auto life = Life();
            Toggle(false, true, true);
            // The switch notification may have deleted this button, so the capture below must not
            // touch it.
            if (life.expired()) return;
        }
    } else if (!checked_) {
        checked_ = true;
        Redraw(false);
    }
    // With the capture the button still gets the moves and the release once the cursor has left
    // it.
    CaptureMouse();
    captured_ = true;
}

void CTarnUIAdvButton::DoMouseMove(UINT flags, int x, int y) {
    (void)flags;
    if (captured_) {
        // While captured, hover_ follows the button's bounds: dragging out of a held push button
        // takes away its pressed look, dragging back restores it.
        const bool inside = KitRect{0, 0, GetWidth(), GetHeight()}.Contains(x, y);
        if (inside == hover_) return;
        hover_ = inside;
        Redraw(true);
        return;
    }
    if (hover_) return;
    hover_ = true;
    // Asked for once on entry; the WM_MOUSELEAVE that follows clears hover_, and the next move
    // asks again.
    TrackMouseLeave();
    Redraw(false);
}

void CTarnUIAdvButton::OnMouseLeave() {
    if (!hover_) return;
    hover_ = false;
    Redraw(false);
}

void CTarnUIAdvButton::DoLButtonUp(UINT flags, int x, int y) {
    (void)flags;
    if (switchMode_ != 1) {
        // A push counts only when it began here and ends inside. Releasing outside cancels it, yet
        // the code below still clears checked_.
        if (captured_ && KitRect{0, 0, GetWidth(), GetHeight()}.Contains(x, y)) {
            const auto life = Life();
            Notify(kNotifyButtonPushed, static_cast<WPARAM>(GetId()), 0);
            if (life.expired()) return;
        }
        if (checked_) {
            checked_ = false;
            Redraw(false);
        }
    } else if (GetLinkMode() == 4 && checked_) {
        // A momentary switch: on while held, off again without a word.
        checked_ = false;
        Redraw(false);
    }
    if (!captured_) return;
    // Cleared before the release, so anything the release sets off finds the drag already over.
    captured_ = false;
    ReleaseMouse();
}

// The second press of a quick pair arrives as a double click; treated as a plain press, it keeps
// rapid clicking from losing every other click.
void CTarnUIAdvButton::DoLButtonDblClk(UINT flags, int x, int y) {
    DoLButtonDown(flags, x, y);
}

}  // namespace tarn::ui
