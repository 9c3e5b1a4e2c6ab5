/*
 * Builds a small panel that edits how one target control is linked: mode, group, factor and
 * inversion. Each change goes through Callback straight to the target, with nothing to confirm.
 * For a folder panel, mode and group mean the link of its switch and not the base's link. Around a
 * change of mode or group the old group is dimmed and the new one lit, so the user sees who
 * belongs to it. The model ends through Close, or loses its target through OnTargetDestroyed; a
 * null target then keeps late callbacks from acting.
 */
#include "tarn/ui/kit/model/link_popup.h"

#include <algorithm>

#include "platform/core/format.h"
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/colour.h"
#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/label.h"
#include "tarn/ui/kit/model/panel.h"
#include "tarn/ui/kit/model/selector.h"
#include "tarn/ui/kit/model/slider.h"

namespace tarn::ui {

namespace {

constexpr COLORREF kTitleColour = 0x404040;
constexpr COLORREF kTitleFirstColour = 0x626262;
constexpr COLORREF kPanelColour = 0x505050;
constexpr COLORREF kCellsColour = 0x626262;
constexpr UINT kLeftSingleLine = 36;     // vertically centred on one line
constexpr UINT kCentredLine = 37;        // centred both ways on one line
constexpr int kFaceFallbackHeight = 16;  // a button without its face still fits the panel
constexpr char16_t kFolderPanelName[] = u"CTarnUIAdvFolderPanel";
constexpr const char16_t* kModeTexts[kPopupModeCount] = {u"None", u"Exclusive", u"Group",
                                                         u"GroupExclusive"};

// Every control under the owner window that a family lists.
std::vector<CTarnUIEffectAdvComponentBase*> FamilyMembers(const CTarnUIEffectAdvComponentBase& c) {
    // Gathers the four lists into one vector of bare pointers, good only until a control is
    // deleted; use it at once and do not store it.
    CAdvComponentFamilies& families = c.Families();
    std::vector<CTarnUIEffectAdvComponentBase*> all;
    for (const CAdvComponentList* list :
         {&families.buttons, &families.values, &families.selectors, &families.folderPanels}) {
        const auto items = list->Items();
        all.insert(all.end(), items.begin(), items.end());
    }
    return all;
}

}  // namespace

// Chooses by the exact class name, so a control with a name of its own gets everything enabled.
// The four flags follow the mode buttons' order: a slider offers None and Group with factor and
// invert, a button all four modes without them.
LinkPopupEnables LinkPopupEnablesFor(std::u16string_view name) {
    if (name == u"CTarnUIAdvSelector") return {{true, false, true, false}, false, false};
    if (name == u"CTarnUIAdvSlider" || name == u"CTarnUIAdvKnob")
        return {{true, false, true, false}, true, true};
    if (name == kFolderPanelName || name == u"CTarnUIAdvButton")
        return {{true, true, true, true}, false, false};
    return {{true, true, true, true}, true, true};
}

std::u16string GroupCaption(int group) {
    return platform::FormatW(u"Group n\u00B0 %d", group);
}

// The folder pointer is set only for a control that both bears the folder panel's name and is one.
// It decides for the model's whole life with a target which link is edited.
CLinkPopupModel::CLinkPopupModel(CTarnUIEffectAdvComponentBase& target, CMsgTarget& host,
                                 const CFont* font, const CBitmap* indicatorFace)
    : target_(&target),
      folder_(target.GetComponentName() == kFolderPanelName
                  ? dynamic_cast<CTarnUIAdvFolderPanel*>(&target)
                  : nullptr),
      targetName_(target.GetComponentName()) {
    // Must come first: the two calls after it work on the controls made here.
    Build(host, font, indicatorFace);
    Enable();
    MarkTakenGroups();
}

CLinkPopupModel::~CLinkPopupModel() {
    DestroyControls();
}

CTarnUIAdvButton* CLinkPopupModel::ModeButton(int mode) const {
    // The range modes 4 and 5 have no button and give null, like a negative mode.
    if (mode < 0 || mode >= kPopupModeCount) return nullptr;
    return modes_[static_cast<std::size_t>(mode)];
}

int CLinkPopupModel::CurrentMode() const {
    return folder_ != nullptr ? folder_->GetSwitchLinkMode() : target_->GetLinkMode();
}

int CLinkPopupModel::CurrentGroup() const {
    return folder_ != nullptr ? folder_->GetSwitchLinkGroup() : target_->GetLinkGroup();
}

void CLinkPopupModel::Build(CMsgTarget& host, const CFont* font, const CBitmap* indicatorFace) {
    // An empty face is as good as none: the buttons take their height from it.
    if (indicatorFace != nullptr && (indicatorFace->Width() < 3 || indicatorFace->Height() < 1))
        indicatorFace = nullptr;
    const int mode = CurrentMode();
    const int group = CurrentGroup();

    title_ = new CTarnUIAdvLabel(kPopupTitleId, 4, 6, &host, kTitleFirstColour, nullptr, true);
    title_->SetSize(186, 20, false);
    title_->SetColor(kTitleColour, false);
    title_->SetFrameStyle(1, false);
    title_->SetFont(font, false);
    title_->SetText(u"Link Status", false);

    panel_ = new CTarnUIAdvPanel(kPopupPanelId, title_->GetLeft(), title_->GetBottom() + 2, 186,
                                 125, &host, kPanelColour, nullptr, true);
    panel_->SetFrameStyle(3, false);

    selector_ = new CTarnUIAdvSelector(kPopupSelectorId, 8, 8, 8, panel_, kPopupGroupCount,
                                       kCellsColour, nullptr, nullptr, true, 8);
    selector_->SetExclusive(true, true, false, false);
    selector_->SetKeepOne(true);
    // Groups count from 1 and cells from 0, so group 1 is cell 0; OnGroup adds the one back.
    selector_->SetSelected(group - 1, true, true, false, false);

    groupLabel_ =
        new CTarnUIAdvLabel(kPopupGroupLabelId, selector_->GetLeft(), selector_->GetBottom() + 2,
                            panel_, kPanelColour, nullptr, true);
    groupLabel_->SetSize(selector_->GetWidth(), 20, false);
    groupLabel_->SetFont(font, false);
    groupLabel_->SetFrameStyle(1, false);
    groupLabel_->SetText(GroupCaption(group), false);

    int top = selector_->GetTop() + 4;
    for (int i = 0; i < kPopupModeCount; ++i) {
        // The ids run on from the first one, which lets OnModeButton get the mode by subtraction.
        // Without a face the buttons are 16 high and start at 12, 32, 52 and 72, so the last ends
        // at 88 within the panel's 125.
        auto* button =
            new CTarnUIAdvButton(kPopupFirstModeId + i, selector_->GetRight() + 6, top, panel_, 2,
                                 1, 1, kPopupFirstModeId, kPanelColour, indicatorFace, true);
        button->SetSize(95, indicatorFace != nullptr ? button->GetHeight() : kFaceFallbackHeight,
                        false);
        button->SetFocusable(false, false);
        button->SetFont(font, false);
        button->SetTextFormat(kLeftSingleLine, false);
        button->SetText(kModeTexts[i], false);
        // Range modes (4 and 5) have no button: none is on for them.
        if (i == mode) button->SetCheck(true, true, false, false);
        modes_[static_cast<std::size_t>(i)] = button;
        top = button->GetBottom() + 4;
    }

    factor_ = new CTarnUIAdvSlider(kPopupFactorId, groupLabel_->GetLeft(),
                                   groupLabel_->GetBottom() + 4, panel_, 0.1f, 100.0f, 1.0f, 0.1f,
                                   kPanelColour, nullptr, nullptr, true);
    factor_->SetFont(font, false);
    factor_->SetTextFormat(kCentredLine, false);
    factor_->SetFocusable(false, false);
    factor_->SetFrameStyle(0, false);
    factor_->SetText(u"Factor : x %.1f", false);
    factor_->SetShowValue(true, false);

    invert_ = new CTarnUIAdvButton(kPopupInvertId, factor_->GetRight(), factor_->GetTop() + 13,
                                   panel_, 2, 1, 0, 0, kCellsColour, indicatorFace, true);
    invert_->SetWidth(50, false);
    // The copy takes the mode buttons' width too: the panel shows what fits of it.
    invert_->CopyAppearance(*modes_[0], false);
    invert_->SetText(u"Invert", false);

    // Inversion and factor are read from the target itself even for a folder panel, whose switch
    // link has neither; Enable greys both out there.
    invert_->SetCheck(target_->GetLinkInvert(), true, false, false);
    factor_->SetValue(target_->GetLinkFactor(), false, false, true, false);

    // The callbacks are connected last, so that filling in the starting state above cannot reach
    // Callback and write back to the target.
    selector_->SetCallback(&Callback, this, true);
    for (CTarnUIAdvButton* button : modes_) button->SetCallback(&Callback, this, true);
    factor_->SetCallback(&Callback, this, true);
    invert_->SetCallback(&Callback, this, true);
}

void CLinkPopupModel::Enable() {
    const LinkPopupEnables enables = LinkPopupEnablesFor(targetName_);
    for (int i = 0; i < kPopupModeCount; ++i)
        modes_[static_cast<std::size_t>(i)]->SetEnabled(enables.modes[static_cast<std::size_t>(i)],
                                                        false);
    factor_->SetEnabled(enables.factor, false);
    invert_->SetEnabled(enables.invert, false);
}

void CLinkPopupModel::MarkTakenGroups() {
    for (int group = 1; group <= kPopupGroupCount; ++group)
        selector_->SetMarked(group - 1, !target_->IsLinkGroupFree(group), false);
    selector_->SetSelectedColor(kPopupSelectedColour, false);
    // Derived from the selected colour just set, at 50 of 100 towards 0; swapping the two lines
    // would mix it from the earlier colour.
    selector_->SetMarkedColor(InterpolateColor(selector_->GetSelectedColor(), 0, 50, 100), false);
}

void CLinkPopupModel::DestroyControls() {
    // The panel deletes the controls it holds.
    delete std::exchange(panel_, nullptr);
    delete std::exchange(title_, nullptr);
    // These died with the panel, so the pointers are cleared too. A second run, as when the
    // destructor follows Close, then finds only nulls and deletes nothing.
    selector_ = nullptr;
    groupLabel_ = nullptr;
    modes_.fill(nullptr);
    factor_ = nullptr;
    invert_ = nullptr;
}

int CLinkPopupModel::Callback(void* context, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* popup = static_cast<CLinkPopupModel*>(context);
    // The target is null once the popup is closing or the target is gone; messages still arriving
    // then have nothing to edit.
    if (popup == nullptr || popup->target_ == nullptr) return 0;
    const auto id = static_cast<int>(wParam);
    if (message == kNotifyButtonSwitched) {
        if (id >= kPopupFirstModeId && id < kPopupFirstModeId + kPopupModeCount) {
            // Both switching on and switching off arrive here, and the flag tells them apart.
            popup->OnModeButton(id, lParam != 0);
        } else if (id == kPopupInvertId) {
            popup->target_->SetLinkInvert(lParam != 0);
        }
    } else if (message == kNotifySelectorCell && id == kPopupSelectorId) {
        popup->OnGroup();
    } else if (message == kNotifySliderValue && id == kPopupFactorId && popup->factor_ != nullptr) {
        popup->target_->SetLinkFactor(popup->factor_->GetValue());
    }
    return 0;
}

void CLinkPopupModel::OnModeButton(int id, bool on) {
    // Dims while the target still has its old mode, since the highlighting goes by the target's
    // link; after the change the old group could no longer be reached that way.
    DimGroup();
    // A button going off leaves the mode alone; the one going on sets it. The group is lit again
    // in both cases.
    if (on) {
        const int mode = id - kPopupFirstModeId;
        if (folder_ != nullptr) {
            folder_->SetSwitchLinkMode(mode);
        } else {
            target_->SetLinkMode(mode);
        }
    }
    LightGroup();
}

void CLinkPopupModel::OnGroup() {
    // As with the mode, the old group is dimmed before the number changes.
    DimGroup();
    const int group = selector_->GetCurrentCell() + 1;
    if (folder_ != nullptr) {
        folder_->SetSwitchLinkGroup(group);
    } else {
        target_->SetLinkGroup(group);
    }
    groupLabel_->SetText(GroupCaption(group), true);
    LightGroup();
}

void CLinkPopupModel::LightGroup() {
    // Remembers who was dark, to tell afterwards whom this call lit. If A is already highlighted
    // and B and C are dark, and the target lights B, only B enters the list. The life token lets
    // OnTargetDestroyed skip members deleted meanwhile.
    std::vector<CTarnUIEffectAdvComponentBase*> dark;
    for (CTarnUIEffectAdvComponentBase* member : FamilyMembers(*target_)) {
        if (member != target_ && !member->GetHighlight()) dark.push_back(member);
    }
    target_->HighlightLinkGroup(true);
    for (CTarnUIEffectAdvComponentBase* member : dark) {
        if (member->GetHighlight()) lit_.emplace_back(member, member->Life());
    }
}

void CLinkPopupModel::DimGroup() {
    target_->HighlightLinkGroup(false);
    lit_.clear();
}

void CLinkPopupModel::Close() {
    // Taken out first, so that callbacks during the teardown see no target; the local copy serves
    // the remaining steps.
    CTarnUIEffectAdvComponentBase* target = std::exchange(target_, nullptr);
    folder_ = nullptr;
    DestroyControls();
    // The target went first: there is no group left to dim and nobody to tell.
    if (target == nullptr) return;
    target->HighlightLinkGroup(false);
    lit_.clear();
    target->OnLinkPopupClosed();  // deletes the popup, this model with it
}

void CLinkPopupModel::OnTargetDestroyed() {
    target_ = nullptr;
    folder_ = nullptr;
    // The target can no longer dim its group, so the members recorded by LightGroup are dimmed one
    // by one. The popup's controls stay until Close or the destructor.
    for (const auto& [member, life] : lit_) {
        if (!life.expired()) member->SetHighlight(false, true);
    }
    lit_.clear();
}

}  // namespace tarn::ui
