#pragma once
// What the link popup decides, without a display: the kit controls it builds under its window,
// which of them a kind of target may use, and how each change reaches the target at once. The
// popup's window is the owner window of its controls, so its mode buttons (a set of their own)
// never meet another popup's or a page's buttons.

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

class CTarnUIAdvButton;
class CTarnUIAdvFolderPanel;
class CTarnUIAdvLabel;
class CTarnUIAdvPanel;
class CTarnUIAdvSelector;
class CTarnUIAdvSlider;

// Ids of the popup's controls.
inline constexpr int kPopupTitleId = 1;
inline constexpr int kPopupPanelId = 301;
inline constexpr int kPopupSelectorId = 311;
inline constexpr int kPopupGroupLabelId = 312;
inline constexpr int kPopupFirstModeId = 313;  // None, Exclusive, Group, GroupExclusive
inline constexpr int kPopupInvertId = 320;
inline constexpr int kPopupFactorId = 321;
inline constexpr int kPopupModeCount = 4;
inline constexpr int kPopupGroupCount = 48;

inline constexpr COLORREF kPopupSelectedColour = 0x0DC9FF;

// Which controls a kind of target may use.
struct LinkPopupEnables {
    std::array<bool, kPopupModeCount> modes{};
    bool factor = false;
    bool invert = false;
    bool operator==(const LinkPopupEnables&) const = default;
};
LinkPopupEnables LinkPopupEnablesFor(std::u16string_view componentName);

// The caption "Group n° %d" of a group.
std::u16string GroupCaption(int group);

class CLinkPopupModel {
public:
    // Builds the controls under host from the target's link settings. A null font or face
    // leaves those controls with the kit's defaults: a missing image draws nothing.
    CLinkPopupModel(CTarnUIEffectAdvComponentBase& target, CMsgTarget& host, const CFont* font,
                    const CBitmap* indicatorFace);
    ~CLinkPopupModel();
    CLinkPopupModel(const CLinkPopupModel&) = delete;
    CLinkPopupModel& operator=(const CLinkPopupModel&) = delete;

    // Null once the popup closed or the target went.
    CTarnUIEffectAdvComponentBase* Target() const { return target_; }
    // The target's component name, kept for the caption.
    const std::u16string& TargetName() const { return targetName_; }

    CTarnUIAdvLabel* Title() const { return title_; }
    CTarnUIAdvPanel* Panel() const { return panel_; }
    CTarnUIAdvSelector* Selector() const { return selector_; }
    CTarnUIAdvLabel* GroupLabel() const { return groupLabel_; }
    CTarnUIAdvButton* ModeButton(int mode) const;
    CTarnUIAdvSlider* Factor() const { return factor_; }
    CTarnUIAdvButton* Invert() const { return invert_; }

    // The popup's callback: 1726, 1325 and 1525 from its controls; anything else is ignored.
    static int Callback(void* context, UINT message, WPARAM wParam, LPARAM lParam);

    // Ends the popup: controls gone, the group's highlight cleared, then the target told, which
    // deletes the popup holding this model. Nothing of this object may be touched afterwards.
    void Close();
    // The target is being destroyed: the highlight this popup lit is cleared on the others and
    // the target is never called again.
    void OnTargetDestroyed();

private:
    void Build(CMsgTarget& host, const CFont* font, const CBitmap* indicatorFace);
    void Enable();
    void MarkTakenGroups();
    void DestroyControls();
    int CurrentMode() const;
    int CurrentGroup() const;
    void OnModeButton(int id, bool on);
    void OnGroup();
    // The target's group highlight, and the controls it lit, to clear them should it die.
    void LightGroup();
    void DimGroup();

    CTarnUIEffectAdvComponentBase* target_;
    CTarnUIAdvFolderPanel* folder_;  // the target, when it is a folder panel
    std::u16string targetName_;
    CTarnUIAdvLabel* title_ = nullptr;
    CTarnUIAdvPanel* panel_ = nullptr;  // owns every control below
    CTarnUIAdvSelector* selector_ = nullptr;
    CTarnUIAdvLabel* groupLabel_ = nullptr;
    std::array<CTarnUIAdvButton*, kPopupModeCount> modes_{};
    CTarnUIAdvSlider* factor_ = nullptr;
    CTarnUIAdvButton* invert_ = nullptr;
    std::vector<std::pair<CTarnUIEffectAdvComponentBase*, std::weak_ptr<const void>>> lit_;
};

}  // namespace tarn::ui
