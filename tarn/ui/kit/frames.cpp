/*
 * Gives the kit's tool windows their look, their context menus and their drag and drop. The look
 * composes the caption off screen and fits a gradient bar between the text and the buttons. A
 * frame offers each message to its non-client handler first and then deals with creation,
 * destruction and clicks itself. Component windows leave keys, drags and drops to their frame, and
 * their menu lists the frame's items after their own. The bytes of an incoming drag sit in the
 * frame's held_: taken on enter, judged again on each move, given up on leave or drop.
 */
#include "tarn/ui/kit/frames.h"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>

#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/keys.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

// A view without a copy: it is valid only while the byte array lives unchanged.
std::span<const BYTE> Bytes(const QByteArray& data) {
    return {reinterpret_cast<const BYTE*>(data.constData()), static_cast<std::size_t>(data.size())};
}

// The high bit says that the key is down and the low bit is the toggle state, so 0x0001 is not
// held and 0x8001 is.
bool Held(SHORT state) {
    return (static_cast<USHORT>(state) & 0x8000) != 0;
}

// Shows a context menu centred at the screen point; its command is posted to target. An empty
// menu shows nothing. The menu runs its own loop, in which the target's owner may delete it.
void ShowContextMenu(const CMenu& menu, POINT screen, CMsgTarget* target) {
    if (menu.GetMenuItemCount() == 0) return;
    // The weak pointer is taken before the menu opens and tested after it closes, so no command is
    // posted to a target deleted meanwhile. A null target gives an empty pointer, which counts as
    // expired, so its command is dropped too. Command 0 means nothing was chosen.
    const auto life = target != nullptr ? target->Life() : std::weak_ptr<const void>();
    const MenuRequest request{target, screen, TPM_CENTERALIGN | TPM_RIGHTBUTTON};
    const UINT command = Prompts().TrackPopupMenu(menu, request);
    if (command != 0 && !life.expired()) PostMessage(target, WM_COMMAND, command, 0);
}

DWORD KeyState(const QDropEvent& event) {
    DWORD state = MouseKeyFlags(event.buttons(), event.modifiers());
    if (event.modifiers().testFlag(Qt::AltModifier)) state |= MK_ALT;
    return state;
}

// The event's point in the client coordinates of the window it was sent to.
POINT ClientPoint(QWidget* window, const QDropEvent& event) {
    QPoint p = event.position().toPoint();
    if (auto* wnd = dynamic_cast<CWnd*>(window)) {
        QWidget* client = wnd->ClientArea();
        if (client != window) p = client->mapFrom(window, p);
    }
    return POINT{p.x(), p.y()};
}

// Accepts the event with the first of copy, move and link that effect holds and the drag
// offers; refuses it when there is none.
void Answer(QDropEvent& event, DROPEFFECT effect) {
    const Qt::DropActions both = ActionsOfEffect(effect) & event.possibleActions();
    for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
        if (both.testFlag(action)) {
            event.setDropAction(action);
            event.accept();
            return;
        }
    }
    event.ignore();
}

}  // namespace

// The flags of a mouse message do not include Alt, so it is read from the key state. Shift with
// Alt passes; Shift, Ctrl and Alt together do not.
bool IsDragClick(WPARAM keyFlags) {
    const UINT flags = KeyFlags(keyFlags);
    return (flags & MK_SHIFT) != 0 && (flags & MK_CONTROL) == 0 && Held(GetKeyState(VK_MENU));
}

// ---- the drop target ----

CTarnUIDropTarget::~CTarnUIDropTarget() {
    // As a member of a frame or component, the target is destroyed before the widget base, so the
    // window is still there to be detached.
    Revoke();
}

bool CTarnUIDropTarget::Register(QWidget* window) {
    if (window == nullptr || window_ != nullptr) return false;
    window_ = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    return true;
}

void CTarnUIDropTarget::Revoke() {
    if (window_ == nullptr) return;
    window_->removeEventFilter(this);
    window_->setAcceptDrops(false);
    window_ = nullptr;
    last_ = DROPEFFECT_NONE;
}

DROPEFFECT CTarnUIDropTarget::OnDragEnter(QWidget* window, const QMimeData* data, DWORD keyState,
                                          POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDragEnter(data, keyState, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDragEnter(data, keyState, point);
    return DROPEFFECT_NONE;
}

DROPEFFECT CTarnUIDropTarget::OnDragOver(QWidget* window, const QMimeData* data, DWORD keyState,
                                         POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDragOver(data, keyState, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDragOver(data, keyState, point);
    return DROPEFFECT_NONE;
}

bool CTarnUIDropTarget::OnDrop(QWidget* window, const QMimeData* data, DROPEFFECT effect,
                               POINT point) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        return component->OnComponentDrop(data, effect, point);
    if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        return frame->OnFrameDrop(data, effect, point);
    return false;
}

void CTarnUIDropTarget::OnDragLeave(QWidget* window) {
    if (auto* component = dynamic_cast<CTarnUIComponentBase*>(window))
        component->OnComponentDragLeave();
    else if (auto* frame = dynamic_cast<CTarnUIFrameBase*>(window))
        frame->OnFrameDragLeave();
}

DROPEFFECT CTarnUIDropTarget::OnDragScroll(QWidget*, DWORD, POINT) {
    return DROPEFFECT_NONE;
}

bool CTarnUIDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return false;
    QWidget* window = window_;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto& drag = static_cast<QDropEvent&>(*event);
            const DWORD keys = KeyState(drag);
            const POINT point = ClientPoint(window, drag);
            last_ = event->type() == QEvent::DragEnter
                        ? OnDragEnter(window, drag.mimeData(), keys, point)
                        : OnDragOver(window, drag.mimeData(), keys, point);
            Answer(drag, last_);
            return true;
        }
        case QEvent::DragLeave:
            last_ = DROPEFFECT_NONE;
            OnDragLeave(window);
            return true;
        case QEvent::Drop: {
            auto& drop = static_cast<QDropEvent&>(*event);
            // The effect is the one the last enter or move answered, as the drag loop keeps it.
            const DROPEFFECT effect = last_;
            last_ = DROPEFFECT_NONE;
            if (OnDrop(window, drop.mimeData(), effect, ClientPoint(window, drop)))
                Answer(drop, effect);
            else
                drop.ignore();
            return true;
        }
        default:
            return false;
    }
}

// ---- the look ----

template <class Handler>
FontRequest CTarnUINcLook<Handler>::CreateCaptionTextFont() const {
    const char16_t* face = this->GetCaptionHeight() > 15 ? u"MS Sans Serif" : u"Tahoma";
    return FontRequest{face, PointsToHeight(8), 400};
}

template <class Handler>
void CTarnUINcLook<Handler>::DrawCaptionBitmap(QPainter& dc, const Rect& rect) {
    const COLORREF face = Get3DFaceColor();
    VNCommonUIDrawGradientRectEx(dc, rect, VNCommonUIDarker(face, 0.85),
                                 VNCommonUILighter(face, 1.15), 1);
}

template <class Handler>
int CTarnUINcLook<Handler>::CaptionTextLeft() const {
    return this->GetNcCaptionRect().left + (icon_ ? 21 : 3);
}

// The bar takes the room left between text and buttons. With the caption at x 3, no icon, text 60
// wide and buttons from 202, left is 3 + 3 + 60 + 5 = 71 and the width 202 - 3 - 71 = 128, cut to
// 126. A caption height of 16 gives 13, cut to 12 and centred in the caption.
template <class Handler>
Rect CTarnUINcLook<Handler>::GetCaptionBarRect() const {
    const Rect caption = this->GetNcCaptionRect();
    const std::u16string text = this->NcHandlerGetCaption();
    const int textWidth =
        text.empty() ? 0 : TextExtent(CreateCaptionTextFont().ToQFont(), text).width();
    const int left = CaptionTextLeft() + textWidth + 5;
    int width = this->GetNcButtonsRect().left - 3 - left;
    width -= width % 3;
    int height = this->GetCaptionHeight() - 3;
    height -= height % 3;
    // Rounding down can also leave 0, as from a width of 2.
    if (width <= 0 || height <= 0) return {};
    const int top = caption.top + (caption.Height() - height) / 2;
    return Rect{left, top, left + width, top + height};
}

template <class Handler>
void CTarnUINcLook<Handler>::DrawNcFrame(QPainter* dc) {
    CMiniFrameWnd* window = this->NcHandlerGetWindow();
    if (window == nullptr) return;
    if (dc == nullptr) {
        window->RedrawNonClient();
        return;
    }
    this->DrawNcBorder(*dc, window->width(), window->height());
    const Rect caption = this->GetNcCaptionRect();
    if (caption.Width() <= 0 || caption.Height() <= 0) return;
    // The caption is composed in an image and copied in one step, so its background, text and bar
    // do not appear one after another.
    QImage band(caption.Width(), caption.Height(), QImage::Format_RGB32);
    band.fill(ToQColor(Get3DFaceColor()));
    {
        // The inner scope ends this painter before the image is drawn to the window.
        QPainter memory(&band);
        this->DrawCaptionText(memory, Rect{0, 0, caption.Width(), caption.Height()},
                              CaptionTextLeft() - caption.left);
        Rect bar = GetCaptionBarRect();
        if (bar.Width() > 0) {
            // The image starts at the caption's corner, so window coordinates are shifted by it: a
            // bar at x 71 in a caption at 3 is drawn at 68.
            bar = Rect{bar.left - caption.left, bar.top - caption.top, bar.right - caption.left,
                       bar.bottom - caption.top};
            // Only the default gradient goes through the virtual DrawCaptionBitmap, so an override
            // there does not change bars with a colour set.
            if (captionColor_ == CLR_NONE)
                DrawCaptionBitmap(memory, bar);
            else
                VNCommonUIDrawGradientRectEx(memory, bar, VNCommonUIDarker(captionColor_, 0.85),
                                             VNCommonUILighter(captionColor_, 1.15), 1);
        }
    }
    dc->drawImage(caption.left, caption.top, band);
}

// The template's bodies are in this file, so these lines make them available to the linker;
// another handler base needs a line of its own.
template class CTarnUINcLook<CVNCommonUINcHandler>;
template class CTarnUINcLook<CVNCommonUIMiniFrameWnd>;

// ---- the frame ----

CTarnUIFrameBase::CTarnUIFrameBase() : CTarnUIFrameBase(16, 3, 0) {}

CTarnUIFrameBase::CTarnUIFrameBase(int captionHeight, int frameWidth, int options)
    : CTarnUINcHandler(captionHeight, frameWidth, options) {
    // Both bases are built by now, so the handler half can be given the window half of the same
    // object.
    NcHandlerAttach(this);
}

CTarnUIFrameBase::~CTarnUIFrameBase() = default;

LRESULT CTarnUIFrameBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    // A message the non-client handler takes ends here and reaches none of the cases below.
    if (NcHandleMessage(message, wParam, lParam, &result)) return result;
    switch (message) {
        case WM_CREATE:
            result = CMiniFrameWnd::WindowProc(message, wParam, lParam);
            if (result != -1) dropTarget_.Register(this);
            return result;
        case WM_DESTROY:
            // Drops stop before the base handles the destruction, and bytes held from an
            // unfinished drag go too.
            dropTarget_.Revoke();
            held_.reset();
            break;
        case WM_LBUTTONDOWN:
            if (IsDragClick(wParam)) StartDrag();
            return 0;
        case WM_RBUTTONDOWN: {
            // Focus moves before the menu opens. The menu's loop may delete the frame, so no
            // member is touched after TrackContextMenu.
            ClientArea()->setFocus(Qt::MouseFocusReason);
            TrackContextMenu(ClientToScreen(POINT{PointX(lParam), PointY(lParam)}));
            return 0;
        }
        case WM_NCRBUTTONDOWN:
            ClientArea()->setFocus(Qt::MouseFocusReason);
            // A non-client message already carries screen coordinates; the client one above has to
            // be converted.
            TrackContextMenu(POINT{PointX(lParam), PointY(lParam)});
            return 0;
        default:
            break;
    }
    return CMiniFrameWnd::WindowProc(message, wParam, lParam);
}

int CTarnUIFrameBase::FillContextMenu(CMenu&) {
    return 0;
}

void CTarnUIFrameBase::TrackContextMenu(POINT screen) {
    CMenu menu;
    FillContextMenu(menu);
    ShowContextMenu(menu, screen, this);
}

CTarnUIComponentBase* CTarnUIFrameBase::GetMenuComponent() const {
    return dynamic_cast<CTarnUIComponentBase*>(menuComponent_.data());
}

void CTarnUIFrameBase::SetMenuComponent(CTarnUIComponentBase* component) {
    menuComponent_ = component;
}

bool CTarnUIFrameBase::StartDrag() {
    const std::optional<QByteArray> data = GetDragData();
    // No value means no drag, but an empty byte array is still dragged.
    if (!data) return false;
    QMimeData mime;
    mime.setData(kTarnUIClipboardFormat, *data);
    // The kit's drag cursor is not among the project's images: the toolkit's cursors stand.
    const CTarnUIDropSource source;
    DragService().DoDragDrop(this, mime, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                             source);
    // True means that a drag was run, even if nothing took the drop.
    return true;
}

DROPEFFECT CTarnUIFrameBase::OnFrameDragEnter(const QMimeData* data, DWORD, POINT) {
    // held_ is shared by the frame and its components, so each enter starts it afresh.
    held_.reset();
    if (data == nullptr || !data->hasFormat(kTarnUIClipboardFormat)) return DROPEFFECT_NONE;
    held_ = data->data(kTarnUIClipboardFormat);
    const DROPEFFECT effect = CanAcceptDrop(Bytes(*held_));
    // A refusal here lasts until the next enter: without held bytes OnFrameDragOver answers none
    // and does not ask CanAcceptDrop. A refusal during a move keeps the bytes, so a later move may
    // still be accepted.
    if (effect == DROPEFFECT_NONE) held_.reset();
    return effect;
}

DROPEFFECT CTarnUIFrameBase::OnFrameDragOver(const QMimeData*, DWORD, POINT) {
    return held_ ? CanAcceptDrop(Bytes(*held_)) : DROPEFFECT_NONE;
}

void CTarnUIFrameBase::OnFrameDragLeave() {
    held_.reset();
}

bool CTarnUIFrameBase::OnFrameDrop(const QMimeData*, DROPEFFECT effect, POINT) {
    // No drag leave follows a drop: the held data goes either way.
    std::optional<QByteArray> data = std::move(held_);
    // Moving from an optional leaves it engaged, so it must be reset for HoldsDragData to turn
    // false.
    held_.reset();
    if (effect == DROPEFFECT_NONE || !data) return false;
    ApplyDrop(Bytes(*data), effect);
    return true;
}

std::optional<QByteArray> CTarnUIFrameBase::GetDragData() {
    return std::nullopt;
}

// The base frame refuses all data; a derived frame must override this and ApplyDrop to receive
// drops. The mask returned here on the last enter or move is what ApplyDrop gets.
DROPEFFECT CTarnUIFrameBase::CanAcceptDrop(std::span<const BYTE>) {
    return DROPEFFECT_NONE;
}

void CTarnUIFrameBase::ApplyDrop(std::span<const BYTE>, DROPEFFECT) {}

// ---- the component window ----

CTarnUIComponentBase::CTarnUIComponentBase(CTarnUIFrameBase* frame)
    : CClientWnd(frame != nullptr ? frame->ClientArea() : nullptr), frame_(frame) {
    // Hiding explicitly keeps Qt from showing this child together with its parent; Create shows
    // it.
    hide();
}

// Here frame_ stays null, so drags and drops are refused, and keys and menu commands go to the
// owner.
CTarnUIComponentBase::CTarnUIComponentBase(CWnd* owner)
    : CClientWnd(owner != nullptr ? owner->ClientArea() : nullptr), owner_(owner) {
    hide();
}

CTarnUIComponentBase::~CTarnUIComponentBase() = default;

bool CTarnUIComponentBase::Create(const RECT& rect) {
    if (created_) return false;
    // An inverted rectangle gets size 0 rather than a negative one: top 20 and bottom 5 give
    // height 0.
    setGeometry(rect.left, rect.top, std::max<LONG>(rect.right - rect.left, 0),
                std::max<LONG>(rect.bottom - rect.top, 0));
    // Set before WM_CREATE is handled, since ClientMessage drops messages while it is false. An
    // answer of -1 undoes it, and the window stays hidden.
    created_ = true;
    if (WindowProc(WM_CREATE, 0, 0) == -1) {
        created_ = false;
        return false;
    }
    show();
    return true;
}

bool CTarnUIComponentBase::DestroyWindow() {
    if (!created_) return false;
    // An owner window is permission enough; otherwise the frame's flag decides, and with neither
    // the answer is no.
    const bool allowed = owner_ != nullptr || (frame_ != nullptr && frame_->GetDestroyComponents());
    if (!allowed) return false;
    WindowProc(WM_DESTROY, 0, 0);
    // The widget object lives on. Since WM_DESTROY revoked the drop target in the base WindowProc,
    // Create can register it again.
    created_ = false;
    hide();
    return true;
}

LRESULT CTarnUIComponentBase::ClientMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before Create or after DestroyWindow are answered with 0 and do not
    // reach WindowProc.
    return created_ ? WindowProc(message, wParam, lParam) : 0;
}

LRESULT CTarnUIComponentBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            dropTarget_.Register(this);
            return 0;
        case WM_DESTROY:
            dropTarget_.Revoke();
            return 0;
        case WM_ERASEBKGND:
            if (QPainter* painter = PainterOf(wParam)) {
                const COLORREF face =
                    frame_ != nullptr ? frame_->Get3DFaceColor() : GetSysColor(COLOR_BTNFACE);
                painter->fillRect(rect(), ToQColor(face));
                return TRUE;
            }
            return FALSE;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            update();
            return 0;
        case WM_LBUTTONDOWN:
            if (IsDragClick(wParam)) StartDrag();
            return 0;
        case WM_RBUTTONDOWN:
            ContextMenu(lParam);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP: {
            CMsgTarget* to = frame_ != nullptr ? static_cast<CMsgTarget*>(frame_) : owner_;
            return SendMessage(to, message, wParam, lParam);
        }
        default:
            return 0;
    }
}

void CTarnUIComponentBase::Refresh() {
    // This only schedules the paint, so the changed flag is cleared before the window is drawn.
    update();
    ClearChanged();
}

int CTarnUIComponentBase::FillContextMenu(CMenu&) {
    return 0;
}

void CTarnUIComponentBase::ContextMenu(LPARAM clientPoint) {
    setFocus(Qt::MouseFocusReason);
    CMenu menu;
    FillContextMenu(menu);
    // Divides the component's items from the frame's; without component items the menu does not
    // start with a separator.
    if (menu.GetMenuItemCount() > 0) menu.AppendMenu(MF_SEPARATOR);
    const QPoint global = mapToGlobal(QPoint(PointX(clientPoint), PointY(clientPoint)));
    const POINT screen{global.x(), global.y()};
    if (frame_ == nullptr) {
        ShowContextMenu(menu, screen, owner_);
        return;
    }
    frame_->FillContextMenu(menu);
    // Recorded before the menu is shown: the command reaches the frame later as a posted
    // WM_COMMAND, and its handler can ask GetMenuComponent which component it concerns.
    frame_->SetMenuComponent(this);
    ShowContextMenu(menu, screen, frame_);
}

bool CTarnUIComponentBase::StartDrag() {
    return frame_ != nullptr && frame_->StartDrag();
}

DROPEFFECT CTarnUIComponentBase::OnComponentDragEnter(const QMimeData* data, DWORD keyState,
                                                      POINT point) {
    // The point stays in this component's client coordinates; a frame that uses it must allow for
    // that.
    return frame_ != nullptr ? frame_->OnFrameDragEnter(data, keyState, point) : DROPEFFECT_NONE;
}

DROPEFFECT CTarnUIComponentBase::OnComponentDragOver(const QMimeData* data, DWORD keyState,
                                                     POINT point) {
    return frame_ != nullptr ? frame_->OnFrameDragOver(data, keyState, point) : DROPEFFECT_NONE;
}

void CTarnUIComponentBase::OnComponentDragLeave() {
    if (frame_ != nullptr) frame_->OnFrameDragLeave();
}

bool CTarnUIComponentBase::OnComponentDrop(const QMimeData* data, DROPEFFECT effect, POINT point) {
    // The frame's answer goes back to the drop target, which accepts or refuses the drop by it.
    return frame_ != nullptr && frame_->OnFrameDrop(data, effect, point);
}

}  // namespace tarn::ui
