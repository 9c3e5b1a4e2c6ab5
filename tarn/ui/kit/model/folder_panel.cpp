/*
 * Models a panel whose body folds away under a header strip, with a separate on/off switch in that
 * header. A click on the expander changes collapsed_ and a click on the switch area changes
 * switch_; each state has its own link mode and group, through which it spreads to other folder
 * panels. Panels changed that way are told to suppress further spreading, so a change does not
 * echo. State is stored before others hear of it, and as a notice may delete panels, the steps
 * after one check that this panel still lives.
 */
#include "tarn/ui/kit/model/folder_panel.h"

#include <algorithm>

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr UINT kLeftSingleLine = 36;  // vertically centred on one line

// Changes notify, and an owner may delete folder panels on a notice: a walk goes on only while
// the walker lives and touches only members still in the family. False once the walker is gone.
template <typename Change>
bool WalkFolderPanels(const CTarnUIAdvFolderPanel& walker,
                      const std::vector<CTarnUIAdvFolderPanel*>& panels, Change change) {
    const auto life = walker.Life();
    for (CTarnUIAdvFolderPanel* member : panels) {
        if (life.expired()) return false;
        if (walker.Family(ComponentFamily::FolderPanels).Contains(member)) change(*member);
    }
    // The last change may have deleted the walker after the test in the loop, so it is asked once
    // more.
    return !life.expired();
}

}  // namespace

// A height below the header's is raised to it, so the body's height, which is the difference,
// cannot fall below 0.
CTarnUIAdvFolderPanel::CTarnUIAdvFolderPanel(int id, int left, int top, int width, int height,
                                             CMsgTarget* parent, COLORREF colour,
                                             COLORREF bodyColour, const CBitmap* bitmap,
                                             const CBitmap* expanderBitmap,
                                             const CBitmap* switchBitmap, const CBitmap* bodyBitmap,
                                             bool enabled)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled,
                                    u"CTarnUIAdvFolderPanel", true),
      expandedHeight_(std::max(height, kFolderHeaderHeight)),
      expanderBitmap_(expanderBitmap),
      switchBitmap_(switchBitmap) {
    width = std::max(width, kFolderMinWidth);
    SetFrameStyle(bitmap == nullptr ? 3 : 0, false);
    SetTextFormat(kLeftSingleLine, false);
    SetFocusable(true, false);
    SetSize(width, expandedHeight_, true);
    JoinFamily(ComponentFamily::FolderPanels);
    // The body lies directly below the header, with this panel as its parent. It takes id + 1, so
    // whoever numbers the controls has to leave that id free.
    body_ = new CTarnUIAdvPanel(id + 1, 0, kFolderHeaderHeight, width,
                                expandedHeight_ - kFolderHeaderHeight, this, bodyColour, bodyBitmap,
                                enabled);
    body_->SetFrameStyle(1, false);
    body_->SetTileBitmap(true, false);
    body_->SetFocusable(true, false);
    body_->SetMouseNotify(true);
}

CTarnUIAdvFolderPanel::~CTarnUIAdvFolderPanel() = default;

std::vector<CTarnUIAdvFolderPanel*> CTarnUIAdvFolderPanel::All() const {
    std::vector<CTarnUIAdvFolderPanel*> all;
    for (CTarnUIEffectAdvComponentBase* member : Family(ComponentFamily::FolderPanels).Items()) {
        if (auto* panel = dynamic_cast<CTarnUIAdvFolderPanel*>(member)) all.push_back(panel);
    }
    return all;
}

std::vector<CTarnUIAdvFolderPanel*> CTarnUIAdvFolderPanel::Others() const {
    std::vector<CTarnUIAdvFolderPanel*> others = All();
    others.erase(std::remove(others.begin(), others.end(), this), others.end());
    return others;
}

// collapsed_ is set before the link call because PropagateToLinkGroup reads the direction from it,
// and partners change before the owner hears of this panel. notify governs this panel's notice
// alone. The body keeps its size; just the panel's height shrinks.
void CTarnUIAdvFolderPanel::Collapse(bool notify, bool suppress) {
    if (collapsed_) return;
    SetHeight(kFolderHeaderHeight, true);
    collapsed_ = true;
    const auto life = Life();
    PropagateToLinkGroup(suppress);
    if (notify && !life.expired()) Notify(kNotifyFolderClosed, static_cast<WPARAM>(GetId()), 0);
}

void CTarnUIAdvFolderPanel::Expand(bool notify, bool suppress) {
    if (!collapsed_) return;
    Open();
    collapsed_ = false;
    const auto life = Life();
    PropagateToLinkGroup(suppress);
    if (notify && !life.expired()) Notify(kNotifyFolderOpened, static_cast<WPARAM>(GetId()), 0);
}

void CTarnUIAdvFolderPanel::SetExpandedHeight(int height) {
    height = std::max(height, kFolderHeaderHeight);
    if (height == expandedHeight_) return;
    expandedHeight_ = height;
    if (!collapsed_) Open();
}

// The body takes the panel's width too (a body once sized to nothing kept its first one), and a
// height set while closed reaches it only now.
void CTarnUIAdvFolderPanel::Open() {
    SetHeight(expandedHeight_, true);
    body_->SetSize(GetWidth(), expandedHeight_ - kFolderHeaderHeight, true);
}

// An unchanged state returns without a notice unless forced, so linked panels that already agree
// stay silent. The notice carries the new state as 1 or 0.
void CTarnUIAdvFolderPanel::SetSwitch(bool state, bool redraw, bool force, bool notify,
                                      bool suppress) {
    if (state == switch_ && !force) return;
    switch_ = state;
    Redraw(redraw);
    const auto life = Life();
    PropagateSwitch(suppress);
    if (notify && !life.expired())
        Notify(kNotifyFolderSwitch, static_cast<WPARAM>(GetId()), state ? 1 : 0);
}

void CTarnUIAdvFolderPanel::SetSwitchLinkMode(int mode) {
    switchLinkMode_ = mode;
}

void CTarnUIAdvFolderPanel::SetSwitchLinkGroup(int group) {
    switchLinkGroup_ = group;
}

// The box grows by the width of the text, so a click on the text works the switch too.
KitRect CTarnUIAdvFolderPanel::GetSwitchArea() const {
    KitRect area = kFolderSwitchBox;
    area.right += TextWidth(GetText());
    return area;
}

KitRect CTarnUIAdvFolderPanel::GetCaptionRect() const {
    return {42, 0, GetWidth() - 3, kFolderHeaderHeight};
}

void CTarnUIAdvFolderPanel::SetMouseNotify(bool on) {
    CTarnUIEffectAdvComponentBase::SetMouseNotify(on);
    if (body_ != nullptr) body_->SetMouseNotify(on);
}

void CTarnUIAdvFolderPanel::SetCallback(ComponentCallback function, void* context,
                                        bool useCallback) {
    CTarnUIEffectAdvComponentBase::SetCallback(function, context, useCallback);
    if (body_ != nullptr) body_->SetCallback(function, context, useCallback);
}

void CTarnUIAdvFolderPanel::PropagateToLinkGroup(bool suppress) {
    if (!IsLinked() || suppress) return;
    // Group and direction are read before the walk, so a handler that changes this panel midway
    // does not alter them for the panels still to come.
    const int group = GetLinkGroup();
    const bool open = !collapsed_;
    WalkFolderPanels(*this, Others(), [&](CTarnUIAdvFolderPanel& other) {
        bool follow = false;
        bool closeWhenOpen = false;
        // Mode 1 closes the rest of the group when this panel opens and does nothing when it
        // closes. Mode 2 mirrors opening and closing among mode 2 members. Mode 3 mirrors within
        // the group and, on opening, closes the mode 3 panels of other groups: with A and B in
        // group 1 and C in group 2, opening A opens B and closes C, while closing A closes B and
        // leaves C.
        switch (GetLinkMode()) {
            case 1:
                closeWhenOpen = other.GetLinkGroup() == group && other.GetLinkMode() != 0;
                break;
            case 2:
                follow = other.GetLinkGroup() == group && other.GetLinkMode() == 2;
                break;
            case 3:
                if (other.GetLinkMode() != 3 || other.GetLinkGroup() == 0) break;
                follow = other.GetLinkGroup() == group;
                closeWhenOpen = !follow;
                break;
            default:
                break;
        }
        if (follow && open) {
            other.Expand(true, true);
        } else if (follow || (closeWhenOpen && open)) {
            other.Collapse(true, true);
        }
    });
}

void CTarnUIAdvFolderPanel::PropagateSwitch(bool suppress) {
    if (!IsSwitchLinked() || suppress) return;
    const int group = switchLinkGroup_;
    const bool on = switch_;
    WalkFolderPanels(*this, Others(), [&](CTarnUIAdvFolderPanel& other) {
        const int otherGroup = other.switchLinkGroup_;
        const int otherMode = other.switchLinkMode_;
        // The modes resemble those of PropagateToLinkGroup but use the switch's own mode and
        // group. Mode 1 turns the rest of the group off whichever way this switch went; mode 3
        // turns other groups off only when it went on.
        switch (switchLinkMode_) {
            case 1:
                if (otherGroup == group && otherMode != 0)
                    other.SetSwitch(false, false, false, true, true);
                break;
            case 2:
                if (otherGroup == group && otherMode == 2)
                    other.SetSwitch(on, false, false, true, true);
                break;
            case 3:
                if (otherMode != 3 || otherGroup == 0) break;
                if (otherGroup == group) {
                    other.SetSwitch(on, false, false, true, true);
                } else if (on) {
                    other.SetSwitch(false, false, false, true, true);
                }
                break;
            default:
                break;
        }
    });
}

// Follows the switch link, not the folding link. Two mode 3 panels match whatever their groups,
// because switching one on turns off those of the other groups. All() includes this panel, so it
// is highlighted too.
void CTarnUIAdvFolderPanel::HighlightLinkGroup(bool on) {
    if (!IsSwitchLinked()) return;
    for (CTarnUIAdvFolderPanel* member : All()) {
        if (!member->IsSwitchLinked()) continue;
        if (member->switchLinkGroup_ == switchLinkGroup_ ||
            (member->switchLinkMode_ == 3 && switchLinkMode_ == 3))
            member->SetHighlight(on, true);
    }
}

// Answers for switch groups, and this panel's own group counts as taken.
bool CTarnUIAdvFolderPanel::IsLinkGroupFree(int group) const {
    const std::vector<CTarnUIAdvFolderPanel*> all = All();
    return std::none_of(all.begin(), all.end(), [group](const CTarnUIAdvFolderPanel* member) {
        return member->switchLinkGroup_ == group;
    });
}

// The owner hears before the partners here, the reverse of Collapse and Expand. False means the
// panel was deleted during a notice, and the caller must return without touching it.
bool CTarnUIAdvFolderPanel::Toggle() {
    if (collapsed_) {
        Open();
    } else {
        SetHeight(kFolderHeaderHeight, true);
    }
    collapsed_ = !collapsed_;
    const auto life = Life();
    Notify(collapsed_ ? kNotifyFolderClosed : kNotifyFolderOpened, static_cast<WPARAM>(GetId()), 0);
    if (life.expired()) return false;
    PropagateToLinkGroup(false);
    return !life.expired();
}

void CTarnUIAdvFolderPanel::DoLButtonDown(UINT flags, int x, int y) {
    const auto life = Life();
    const bool shift = (flags & MK_SHIFT) != 0;
    const bool ctrl = (flags & MK_CONTROL) != 0;
    if (kFolderExpanderBox.Contains(x, y)) {
        // Shift folds all folder panels of the family, whatever their group, without a notice from
        // each. One notice goes out for this panel, then Toggle below opens it again along with
        // any followers its link mode brings.
        if (shift && !ctrl && IsLinked()) {
            if (!WalkFolderPanels(*this, All(), [](auto& member) { member.Collapse(false, true); }))
                return;
            Notify(kNotifyFolderClosed, static_cast<WPARAM>(GetId()), 0);
            if (life.expired()) return;
        }
        if (!ctrl || shift || !IsLinked()) {
            if (!Toggle()) return;
        } else {
            // Read once before the walk: this panel is in All() too, and its collapsed_ flips on
            // the way, which would send the remaining panels in the opposite direction.
            const bool expand = collapsed_;
            const bool alive =
                WalkFolderPanels(*this, All(), [expand](CTarnUIAdvFolderPanel& member) {
                    if (expand) {
                        member.Expand(true, true);
                    } else {
                        member.Collapse(true, true);
                    }
                });
            if (!alive) return;
        }
    } else if (GetSwitchArea().Contains(x, y)) {
        SetSwitch(!switch_, false, false, true, false);
        if (life.expired()) return;
    }
    // Reached only while the panel lives. captured_ lets the button release, or a right press,
    // know that there is a capture to give up.
    CaptureMouse();
    captured_ = true;
    if (GetLinkable() && GetSwitchArea().Contains(x, y)) HighlightLinkGroup(true);
}

void CTarnUIAdvFolderPanel::DoLButtonUp(UINT flags, int x, int y) {
    (void)flags;
    (void)x;
    (void)y;
    if (GetHighlight()) HighlightLinkGroup(false);
    if (captured_) {
        captured_ = false;
        ReleaseMouse();
    }
}

// Right presses bypass the base's handling, because OnRButtonDown decides whether the link popup
// may open.
LRESULT CTarnUIAdvFolderPanel::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_RBUTTONDOWN)
        return CTarnUIEffectAdvComponentBase::WindowProc(message, wParam, lParam);
    OnRButtonDown(KeyFlags(wParam), PointX(lParam), PointY(lParam));
    return 0;
}

// The link popup here edits the switch link, so it opens only over the switch.
void CTarnUIAdvFolderPanel::OnRButtonDown(UINT flags, int x, int y) {
    if (GetFocusable() && !GetHasFocus() && GetWindow() != nullptr) GetWindow()->TakeFocus();
    const auto life = Life();
    if (!IsLinkPopupOpen() && GetLinkable() && GetSwitchArea().Contains(x, y)) {
        HighlightLinkGroup(true);
        DoRButtonDown(flags, x, y);
    } else if (GetMouseNotify() && GetEnabled()) {
        Notify(kNotifyRButtonDown, static_cast<WPARAM>(GetId()), 1);
    }
    // Both branches may run owner code, so life is tested before captured_ is read. A right press
    // while the left button is held ends the capture here.
    if (life.expired() || !captured_) return;
    captured_ = false;
    ReleaseMouse();
}

}  // namespace tarn::ui
