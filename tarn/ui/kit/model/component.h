#pragma once
// The state and behaviour every owner-drawn control of the kit shares, without a display: a
// control is a message target that its window feeds with window messages and that the kit's
// views paint from. It tells its owner about events by send, post or callback, and finds the
// other members of its link group among the controls under the same owner window.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/ui/messages.h"

namespace tarn::ui {

using platform::ui::CMsgTarget;
using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::WPARAM;

class CTarnUIEffectAdvComponentBase;

// Notifications of the base; wParam is the control id, lParam 1.
inline constexpr UINT kNotifyLButtonDown = 1125;
inline constexpr UINT kNotifyLButtonUp = 1126;
inline constexpr UINT kNotifyRButtonDown = 1127;
inline constexpr UINT kNotifyRButtonUp = 1128;
inline constexpr UINT kNotifyMButtonDown = 1129;
inline constexpr UINT kNotifyMButtonUp = 1130;
inline constexpr UINT kNotifyLButtonDblClk = 1131;
// The control's link popup closed (wParam 1, lParam 0).
inline constexpr UINT kNotifyLinkPopupClosed = 1133;

// Rectangles with exclusive right and bottom.
struct KitRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const KitRect&) const = default;
};

struct KitPoint {
    int x = 0;
    int y = 0;
    bool operator==(const KitPoint&) const = default;
};

// A bitmap and a font as the models see them: sizes only. The views' own kinds hold the pixels
// and the face; neither is owned by a control.
class CBitmap {
public:
    CBitmap(int width, int height) : width_(width), height_(height) {}
    virtual ~CBitmap() = default;
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    int width_;
    int height_;
};

class CFont {
public:
    virtual ~CFont() = default;
};

// What a control's window does for it. The view layer makes one per control whose parent is a
// window; the control owns it and tells it when the control goes.
class IComponentWindow {
public:
    virtual ~IComponentWindow() = default;
    virtual bool IsVisible() const = 0;
    // Moves and sizes the window, z-order unchanged; repaints only with repaint.
    virtual void Place(int left, int top, int width, int height, bool repaint) = 0;
    virtual void Enable(bool enabled) = 0;
    virtual void Show(bool show) = 0;
    virtual void Invalidate() = 0;
    virtual void PaintNow() = 0;
    virtual void TakeFocus() = 0;
    // The in-place value prompt over rect; it reports to the control's window procedure.
    virtual void OpenValuePrompt(const KitRect& rect, float value, int decimals) = 0;
    virtual void CloseValuePrompt() = 0;
    // Mouse input keeps coming to the control until the release, wherever the mouse goes.
    virtual void CaptureMouse() = 0;
    virtual void ReleaseMouse() = 0;
    // One WM_MOUSELEAVE when the mouse next leaves the window.
    virtual void TrackMouseLeave() = 0;
    // The width of text in the control's font, as its window measures it.
    virtual int TextWidth(std::u16string_view text) const = 0;
    // The control is being destroyed: the window goes too and never calls it again.
    virtual void Detach() = 0;
};

// Makes the window of a control whose parent is given; null when the parent has no window.
using ComponentWindowFactory = IComponentWindow* (*)(CTarnUIEffectAdvComponentBase& control,
                                                     CMsgTarget* parent);
// Installed by the view layer; without one, controls have no window.
void SetComponentWindowFactory(ComponentWindowFactory factory);
ComponentWindowFactory GetComponentWindowFactory();

// The open link popup of a control, as the control holds it.
class ILinkPopup {
public:
    virtual ~ILinkPopup() = default;
    // The control is being destroyed and deletes the popup next: the popup must not call it.
    virtual void OnTargetDestroyed() {}
};
using LinkPopupFactory = ILinkPopup* (*)(CTarnUIEffectAdvComponentBase& control);
void SetLinkPopupFactory(LinkPopupFactory factory);

// A list of controls: a container's children (owned by the container) or a family (owning
// nothing).
class CAdvComponentList {
public:
    void AddTail(CTarnUIEffectAdvComponentBase* control) { items_.push_back(control); }
    void Remove(const CTarnUIEffectAdvComponentBase* control);
    bool Contains(const CTarnUIEffectAdvComponentBase* control) const;
    void RemoveAll() { items_.clear(); }
    std::size_t GetCount() const { return items_.size(); }
    bool IsEmpty() const { return items_.empty(); }
    // A copy to walk: a walk may change what it walks.
    std::vector<CTarnUIEffectAdvComponentBase*> Items() const { return items_; }

private:
    std::vector<CTarnUIEffectAdvComponentBase*> items_;
};

// The family lists of the controls under one owner window: linked controls find each other
// only here, so that two pages built alike never move each other's controls.
struct CAdvComponentFamilies {
    CAdvComponentList buttons;
    CAdvComponentList values;
    CAdvComponentList selectors;
    CAdvComponentList folderPanels;
    int liveButtons = 0;
};

enum class ComponentFamily { None, Buttons, Values, Selectors, FolderPanels };

using ComponentCallback = int (*)(void* context, UINT message, WPARAM wParam, LPARAM lParam);

class CTarnUIEffectAdvComponentBase : public CMsgTarget {
public:
    CTarnUIEffectAdvComponentBase(int id, int left, int top, CMsgTarget* parent, COLORREF colour,
                                  const CBitmap* bitmap, bool enabled,
                                  std::u16string_view componentName, bool container);
    ~CTarnUIEffectAdvComponentBase() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    virtual void InitProperties();
    virtual void OnSizeChanged(int width, int height);
    virtual void UpdateLinkState();
    virtual void PropagateToLinkGroup(bool suppress) { (void)suppress; }
    virtual void HighlightLinkGroup(bool on) { (void)on; }
    virtual bool IsLinkGroupFree(int group) const {
        (void)group;
        return true;
    }
    virtual int Notify(UINT message, WPARAM wParam, LPARAM lParam);
    virtual KitRect GetCaptionRect() const { return {3, 3, width_ - 3, height_ - 3}; }
    virtual KitPoint GetCenter() const { return {width_ / 2, height_ / 2}; }
    virtual void OnSizeMessage(UINT sizeType, int width, int height);
    // Mouse hooks take the key flags and the point, the wheel its delta before the point, key
    // hooks the virtual key, the repeat count and the key flags.
    virtual void DoLButtonDown(UINT, int, int) {}
    virtual void DoRButtonDown(UINT flags, int x, int y);
    virtual void DoMButtonDown(UINT, int, int) {}
    virtual void DoLButtonUp(UINT, int, int) {}
    virtual void DoRButtonUp(UINT, int, int) {}
    virtual void DoMButtonUp(UINT, int, int) {}
    virtual void DoMouseMove(UINT, int, int) {}
    virtual void DoMouseWheel(UINT, int, int, int) {}
    virtual void DoLButtonDblClk(UINT, int, int) {}
    virtual void DoKeyDown(UINT, UINT, UINT) {}
    virtual void DoKeyUp(UINT, UINT, UINT) {}
    virtual std::u16string GetComponentName() const { return componentName_; }
    virtual int SuspendDrawing() { return suspension_++; }
    virtual int ResumeDrawing() { return suspension_--; }
    virtual void UpdateColors();
    virtual void SetLeft(int x);
    virtual void SetTop(int y);
    virtual void SetWidth(int width, bool redraw);
    virtual int GetHeight() const { return height_; }
    virtual void SetHeight(int height, bool redraw);
    virtual void SetPosition(int x, int y);
    virtual void SetSize(int width, int height, bool redraw);
    virtual void SetColor(COLORREF colour, bool redraw);
    virtual void SetLightColor(COLORREF colour, bool redraw);
    virtual void SetDarkColor(COLORREF colour, bool redraw);
    virtual void SetLightColor2(COLORREF colour, bool redraw);
    virtual void SetTextColor(COLORREF colour, bool redraw);
    virtual void SetAutoColors(bool on, bool redraw);
    virtual void SetFrameStyle(int style, bool redraw);
    virtual void SetDoubleBuffered(bool on) { doubleBuffered_ = on; }
    virtual void SetFocusable(bool on, bool redraw);
    virtual void SetHighlight(bool on, bool redraw);
    virtual void SetKeyboardEnabled(bool on) { keyboardEnabled_ = on; }
    virtual void SetMouseNotify(bool on) { mouseNotify_ = on; }
    virtual void SetTileBitmap(bool on, bool redraw);
    virtual void SetLinkable(bool on) { linkable_ = on; }
    virtual void SetLinkMarker(bool on, bool redraw);
    virtual int SetText(std::u16string_view text, bool redraw);
    virtual void SetBkMode(int mode, bool redraw);
    virtual void SetTextFormat(UINT flags, bool redraw);
    virtual void SetBitmap(const CBitmap* bitmap, bool resize, bool redraw);
    virtual void SetFont(const CFont* font, bool redraw);
    virtual void SetNotifyMode(int mode) { notifyMode_ = mode; }
    virtual void SetLinkModeIndex(int index) { SetLinkMode(index); }
    virtual void SetLinkMode(int mode);
    virtual void SetLinkInvert(bool on) { linkInvert_ = on; }
    // A factor at or below 0 is refused: it would turn or stop the partners' moves.
    virtual void SetLinkFactor(float factor);
    virtual void SetLinkGroup(int group);
    virtual void SetLinkRange(int low, int high) {
        linkRangeLow_ = low;
        linkRangeHigh_ = high;
    }
    virtual void SetCallback(ComponentCallback function, void* context, bool useCallback);
    virtual void Redraw(bool now);
    virtual void CopyAppearance(const CTarnUIEffectAdvComponentBase& other, bool redraw);

    int GetId() const { return id_; }
    int GetLeft() const { return left_; }
    int GetTop() const { return top_; }
    int GetWidth() const { return width_; }
    int GetRight() const { return left_ + width_; }
    int GetBottom() const { return top_ + height_; }
    bool GetEnabled() const { return enabled_; }
    // Null once the parent is gone.
    CMsgTarget* GetParent() const { return parentLife_.expired() ? nullptr : parent_; }
    COLORREF GetColor() const { return colour_; }
    COLORREF GetLightColor() const { return light_; }
    COLORREF GetDarkColor() const { return dark_; }
    COLORREF GetLightColor2() const { return light2_; }
    COLORREF GetTextColor() const { return textColour_; }
    bool GetAutoColors() const { return autoColours_; }
    int GetFrameStyle() const { return frameStyle_; }
    bool GetDoubleBuffered() const { return doubleBuffered_; }
    bool GetFocusable() const { return focusable_; }
    bool GetHasFocus() const { return hasFocus_; }
    bool GetHighlight() const { return highlight_; }
    bool GetKeyboardEnabled() const { return keyboardEnabled_; }
    bool GetMouseNotify() const { return mouseNotify_; }
    bool GetTileBitmap() const { return tileBitmap_; }
    bool GetLinkable() const { return linkable_; }
    bool GetLinkMarker() const { return linkMarker_; }
    bool GetDrawCaption() const { return drawCaption_; }
    const std::u16string& GetText() const { return text_; }
    int GetBkMode() const { return bkMode_; }
    UINT GetTextFormat() const { return textFormat_; }
    const CBitmap* GetBitmap() const { return bitmap_; }
    const CFont* GetFont() const { return font_; }
    int GetNotifyMode() const { return notifyMode_; }
    int GetLinkMode() const { return linkMode_; }
    int GetLinkGroup() const { return linkGroup_; }
    bool IsLinked() const { return linked_; }
    bool GetLinkInvert() const { return linkInvert_; }
    float GetLinkFactor() const { return linkFactor_; }
    void GetLinkRange(int* low, int* high) const {
        *low = linkRangeLow_;
        *high = linkRangeHigh_;
    }
    CAdvComponentList* GetChildren() const { return children_.get(); }
    CTarnUIEffectAdvComponentBase* GetAttachedPanel() const { return attachedPanel_; }
    void SetAttachedPanel(CTarnUIEffectAdvComponentBase* panel) { attachedPanel_ = panel; }
    bool IsContainer() const { return container_; }
    bool IsDrawingSuspended() const { return suspension_ != 0; }
    bool IsPainting() const { return painting_; }
    void SetPainting(bool on) { painting_ = on; }
    bool IsLinkPopupOpen() const { return linkPopup_ != nullptr; }
    IComponentWindow* GetWindow() const { return window_; }

    void SetEnabled(bool enabled, bool redraw);
    void Show(bool show);
    void ClearCallback();

    // The link popup closed: forgets it, redraws and tells the owner.
    void OnLinkPopupClosed();
    // The window went first (its parent window was destroyed).
    void OnWindowDestroyed() { window_ = nullptr; }

    // The window this control's families belong to: the nearest non-control above it.
    CMsgTarget* GetOwnerWindow() const;
    // The members of a family under this control's owner window.
    CAdvComponentList& Family(ComponentFamily family) const;
    CAdvComponentFamilies& Families() const { return *families_; }

protected:
    bool IsPainted() const { return window_ != nullptr && window_->IsVisible(); }
    void SetDrawCaption(bool on) { drawCaption_ = on; }
    // Stores the size (through OnSizeChanged) and sizes the window when there is one.
    void ResizeTo(int width, int height, bool redraw);
    // What the window does for input; nothing without a window.
    void CaptureMouse();
    void ReleaseMouse();
    void TrackMouseLeave();
    int TextWidth(std::u16string_view text) const;
    // Appends the control to its family; its destructor removes it again.
    void JoinFamily(ComponentFamily family);

private:
    void MouseNotify(UINT message);
    void TakeFocusOnClick();

    int left_;
    int top_;
    bool enabled_;
    CMsgTarget* parent_;
    std::weak_ptr<const void> parentLife_;  // a parent gone first is never touched
    int id_;
    CTarnUIEffectAdvComponentBase* attachedPanel_ = nullptr;
    int notifyMode_ = 0;
    int linkMode_ = 0;
    ComponentCallback callback_ = nullptr;
    void* callbackContext_;
    int linkGroup_ = 1;
    bool linkInvert_ = false;
    float linkFactor_ = 1.0f;
    int linkRangeLow_ = 1;
    int linkRangeHigh_ = 1;
    int suspension_ = 0;
    COLORREF colour_;
    COLORREF light_ = 0;
    COLORREF dark_ = 0;
    COLORREF light2_ = 0;
    COLORREF textColour_ = 0;
    int frameStyle_ = 1;
    int width_ = 100;
    int height_ = 26;
    int bkMode_ = 1;
    UINT textFormat_ = 0;
    bool autoColours_ = true;
    bool doubleBuffered_ = false;
    bool focusable_ = false;
    bool hasFocus_ = false;
    bool keyboardEnabled_ = false;
    bool drawCaption_ = true;
    bool painting_ = false;
    bool mouseNotify_ = false;
    bool linked_ = false;
    bool tileBitmap_ = false;
    bool linkable_ = false;
    bool linkMarker_ = false;
    bool highlight_ = false;
    std::u16string text_;
    const CBitmap* bitmap_;
    const CFont* font_ = nullptr;
    std::unique_ptr<CAdvComponentList> children_;
    std::u16string componentName_;
    bool container_;
    bool beingDestroyed_ = false;
    std::unique_ptr<ILinkPopup> linkPopup_;
    std::shared_ptr<CAdvComponentFamilies> families_;
    ComponentFamily family_ = ComponentFamily::None;
    IComponentWindow* window_ = nullptr;
};

}  // namespace tarn::ui
