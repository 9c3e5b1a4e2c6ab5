#pragma once
// The kit's frames for tool windows that hold component windows: its dark non-client look
// (over the framework's mini frame or the common library's), the frame base with context menus
// and drag and drop, and the component window base that leaves menus, keys and drags to its
// frame.

#include <QByteArray>
#include <QPointer>

#include <optional>
#include <span>

#include "platform/ui/common_ui.h"
#include "platform/ui/frame.h"
#include "platform/ui/prompts.h"
#include "tarn/ui/kit/drag_drop.h"

namespace tarn::ui {

using platform::ui::LPARAM;
using platform::ui::LRESULT;
using platform::ui::WPARAM;

// A caption colour of CLR_NONE draws the caption bar with the default gradient.
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

// The kit's non-client look over a handler base: dark face, light caption text, caption font
// by the caption height, and a caption bar between the text and the buttons whose sides are
// multiples of 3.
template <class Handler>
class CTarnUINcLook : public Handler {
public:
    using Handler::Handler;

    COLORREF Get3DFaceColor() const override { return 0x505050; }
    COLORREF Get3DHilightColor() const override { return 0x707070; }
    COLORREF Get3DShadowColor() const override { return 0x202020; }
    COLORREF GetCaptionTextColor() const override { return 0xC0C0C0; }
    COLORREF GetButtonsImageColor() const override { return 0xA0A0A0; }
    COLORREF GetButtonsFrameColor() const override { return 0x202020; }
    // 8-point "MS Sans Serif" above a caption height of 15, else 8-point "Tahoma".
    platform::ui::FontRequest CreateCaptionTextFont() const override;
    void DrawCaptionBitmap(QPainter& dc, const platform::ui::Rect& rect) override;
    void DrawNcFrame(QPainter* dc) override;

    // CLR_NONE: the default gradient.
    void SetCaptionColor(COLORREF colour) { captionColor_ = colour; }
    COLORREF GetCaptionColor() const { return captionColor_; }
    // With an icon the caption text starts 21 pixels in instead of 3.
    void SetIcon(bool icon) { icon_ = icon; }
    bool HasIcon() const { return icon_; }

    // Where the caption text starts, in window coordinates.
    int CaptionTextLeft() const;
    // The caption bar in window coordinates; empty when there is no room for it.
    platform::ui::Rect GetCaptionBarRect() const;

private:
    COLORREF captionColor_ = CLR_NONE;
    bool icon_ = false;
};

class CTarnUINcHandler : public CTarnUINcLook<platform::ui::CVNCommonUINcHandler> {
public:
    CTarnUINcHandler(int captionHeight, int frameWidth, int options)
        : CTarnUINcLook(captionHeight, frameWidth, options) {}
};

// The common library's mini frame in the kit's look; its caption is the window's text.
class CTarnUIMiniFrameWnd : public CTarnUINcLook<platform::ui::CVNCommonUIMiniFrameWnd> {
public:
    CTarnUIMiniFrameWnd() = default;
    CTarnUIMiniFrameWnd(int captionHeight, int frameWidth, int options)
        : CTarnUINcLook(captionHeight, frameWidth, options) {}
};

// A mini frame in the kit's look that hosts component windows: context menus, Shift+Alt drags
// of its data and drops of the kit's format. Derived frames fill the menus and the data.
class CTarnUIFrameBase : public platform::ui::CMiniFrameWnd, public CTarnUINcHandler {
public:
    // Caption height 16, frame width 3.
    CTarnUIFrameBase();
    CTarnUIFrameBase(int captionHeight, int frameWidth, int options);
    ~CTarnUIFrameBase() override;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Appends the frame's items; answers how many it added.
    virtual int FillContextMenu(platform::ui::CMenu& menu);
    // Drags GetDragData out under the kit's format; false without data.
    virtual bool StartDrag();
    virtual DROPEFFECT OnFrameDragEnter(const QMimeData* data, DWORD keyState, POINT point);
    virtual DROPEFFECT OnFrameDragOver(const QMimeData* data, DWORD keyState, POINT point);
    virtual void OnFrameDragLeave();
    virtual bool OnFrameDrop(const QMimeData* data, DROPEFFECT effect, POINT point);
    // The bytes to drag; nothing: no drag.
    virtual std::optional<QByteArray> GetDragData();
    // The effect a drop of data would have; 0 refuses it.
    virtual DROPEFFECT CanAcceptDrop(std::span<const BYTE> data);
    virtual void ApplyDrop(std::span<const BYTE> data, DROPEFFECT effect);

    // Whether its component windows may be destroyed (true at first).
    bool GetDestroyComponents() const { return destroyComponents_; }
    void SetDestroyComponents(bool allow) { destroyComponents_ = allow; }
    // Drag data held between a drag's enter and its drop or leave.
    bool HoldsDragData() const { return held_.has_value(); }
    // The component whose context menu the frame last filled.
    CTarnUIComponentBase* GetMenuComponent() const;
    void SetMenuComponent(CTarnUIComponentBase* component);

    // Fills a menu from FillContextMenu and shows it at the screen point; its command goes to
    // the frame as WM_COMMAND.
    void TrackContextMenu(POINT screen);

private:
    CTarnUIDropTarget dropTarget_;
    std::optional<QByteArray> held_;
    QPointer<QWidget> menuComponent_;
    bool destroyComponents_ = true;
};

// A component window: a child of its frame's client area (or of an owner window) whose
// context menu, keys and drags go to its frame.
class CTarnUIComponentBase : public platform::ui::CClientWnd {
public:
    explicit CTarnUIComponentBase(CTarnUIFrameBase* frame);
    explicit CTarnUIComponentBase(platform::ui::CWnd* owner);
    ~CTarnUIComponentBase() override;

    // Places the window at rect (client coordinates of the parent), sends WM_CREATE and shows
    // it. False when it exists already or WM_CREATE answered -1.
    bool Create(const RECT& rect);
    // Only when the frame allows it or an owner window is given: WM_DESTROY, then hidden.
    virtual bool DestroyWindow();
    bool HasWindow() const { return created_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CTarnUIFrameBase* GetFrame() const { return frame_; }
    platform::ui::CWnd* GetOwnerWindow() const { return owner_; }

    virtual bool IsChanged() const { return changed_; }
    virtual void ClearChanged() { changed_ = false; }
    virtual void SetChanged() { changed_ = true; }
    // Repaints without erasing and clears the changed flag.
    virtual void Refresh();

    // Appends the component's items; answers how many it added.
    virtual int FillContextMenu(platform::ui::CMenu& menu);
    // The frame's operations of the same role; 0 (false) without a frame.
    virtual bool StartDrag();
    virtual DROPEFFECT OnComponentDragEnter(const QMimeData* data, DWORD keyState, POINT point);
    virtual DROPEFFECT OnComponentDragOver(const QMimeData* data, DWORD keyState, POINT point);
    virtual void OnComponentDragLeave();
    virtual bool OnComponentDrop(const QMimeData* data, DROPEFFECT effect, POINT point);

protected:
    LRESULT ClientMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ContextMenu(LPARAM clientPoint);

    CTarnUIFrameBase* frame_ = nullptr;
    platform::ui::CWnd* owner_ = nullptr;
    CTarnUIDropTarget dropTarget_;
    bool changed_ = false;
    bool created_ = false;
};

// Shift and Alt held, Ctrl not: a left click starts a drag.
bool IsDragClick(WPARAM keyFlags);

}  // namespace tarn::ui
