#pragma once
// The folder panel: a header bar with an expander box, an on/off switch and a caption above a
// body panel that collapses into the header. Folder panels under one owner window can be
// linked so that opening one closes or opens others (the base's link mode and group), and their
// switches can be linked like switch buttons (a link of their own, which the link popup edits).

#include "tarn/ui/kit/model/component.h"
#include "tarn/ui/kit/model/panel.h"

namespace tarn::ui {

// Notifications of the folder panel; wParam is the control id.
inline constexpr UINT kNotifyFolderOpened = 1625;  // lParam 0
inline constexpr UINT kNotifyFolderClosed = 1626;  // lParam 0
inline constexpr UINT kNotifyFolderSwitch = 1627;  // lParam the switch state

// The header's height, which is the height of a collapsed folder panel.
inline constexpr int kFolderHeaderHeight = 20;
inline constexpr int kFolderMinWidth = 40;
inline constexpr KitRect kFolderExpanderBox{0, 0, 20, 20};
inline constexpr KitRect kFolderSwitchBox{20, 0, 40, 20};

class CTarnUIAdvFolderPanel : public CTarnUIEffectAdvComponentBase {
public:
    // The expander bitmap is a strip of two frames (open, collapsed), the switch bitmap one of
    // three (off, on, disabled); neither is owned.
    CTarnUIAdvFolderPanel(int id, int left, int top, int width, int height, CMsgTarget* parent,
                          COLORREF colour, COLORREF bodyColour, const CBitmap* bitmap,
                          const CBitmap* expanderBitmap, const CBitmap* switchBitmap,
                          const CBitmap* bodyBitmap, bool enabled);
    ~CTarnUIAdvFolderPanel() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual void PropagateSwitch(bool suppress);
    virtual void SetSwitchLinkModeIndex(int index) { SetSwitchLinkMode(index); }
    virtual void SetSwitchLinkMode(int mode);
    virtual void SetSwitchLinkGroup(int group);

    int GetSwitchLinkMode() const { return switchLinkMode_; }
    int GetSwitchLinkGroup() const { return switchLinkGroup_; }
    bool IsSwitchLinked() const { return switchLinkMode_ != 0 && switchLinkGroup_ != 0; }
    bool IsCollapsed() const { return collapsed_; }
    void Collapse(bool notify, bool suppress);
    void Expand(bool notify, bool suppress);
    bool GetSwitch() const { return switch_; }
    void SetSwitch(bool state, bool redraw, bool force, bool notify, bool suppress);
    int GetExpandedHeight() const { return expandedHeight_; }
    // At least the header's height, so that the body never gets a negative one.
    void SetExpandedHeight(int height);

    // The panel below the header, where the owner puts the folder's controls.
    CTarnUIAdvPanel* GetBody() const { return body_; }
    const CBitmap* GetExpanderBitmap() const { return expanderBitmap_; }
    const CBitmap* GetSwitchBitmap() const { return switchBitmap_; }
    // The switch box extended to the right by the caption text's width: clicks there switch.
    KitRect GetSwitchArea() const;

    void PropagateToLinkGroup(bool suppress) override;
    void HighlightLinkGroup(bool on) override;
    bool IsLinkGroupFree(int group) const override;
    KitRect GetCaptionRect() const override;
    void SetMouseNotify(bool on) override;
    void SetCallback(ComponentCallback function, void* context, bool useCallback) override;
    void DoLButtonDown(UINT flags, int x, int y) override;
    void DoLButtonUp(UINT flags, int x, int y) override;

private:
    // The other folder panels under the same owner window.
    std::vector<CTarnUIAdvFolderPanel*> Others() const;
    // Every folder panel under the owner window, this one included.
    std::vector<CTarnUIAdvFolderPanel*> All() const;
    void OnRButtonDown(UINT flags, int x, int y);
    // The expanded height on the panel and below the header on the body.
    void Open();
    // Opens or closes this panel without asking; true when it is still alive afterwards.
    bool Toggle();

    bool captured_ = false;
    bool collapsed_ = false;
    bool switch_ = false;
    int expandedHeight_;
    int switchLinkGroup_ = 1;
    int switchLinkMode_ = 0;
    const CBitmap* expanderBitmap_;
    const CBitmap* switchBitmap_;
    CTarnUIAdvPanel* body_ = nullptr;  // a child: the base deletes it with the panel
};

}  // namespace tarn::ui
