/*
 * Shows the link popup of a control as a small window at the cursor. InstallLinkPopups registers
 * the factory; the constructor then creates the window, builds the model with its controls and
 * takes the focus. WindowProc paints the client area and the caption itself and destroys the
 * window when the focus goes. PostNcDestroy then queues the model's Close, so the object outlives
 * the message handler that ended its window.
 */
#include "tarn/ui/kit/link_popup.h"

#include <QApplication>
#include <QCursor>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include "platform/ui/gdi.h"
#include "tarn/ui/kit/images.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr COLORREF kClientColour = 0x404040;
constexpr int kWidth = 200;
constexpr int kHeight = 180;
constexpr DWORD kStyle = WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX;

ILinkPopup* OpenPopup(CTarnUIEffectAdvComponentBase& target) {
    return new CTarnUIAdvCtlPopup(target);
}

ToolCaptionLook PopupLook() {
    ToolCaptionLook look;
    look.captionHeight = GetSystemMetrics(SM_CYSMCAPTION);
    look.edgeX = GetSystemMetrics(SM_CXEDGE);
    look.edgeY = GetSystemMetrics(SM_CYEDGE);
    look.buttonWidth = GetSystemMetrics(SM_CXSMSIZE);
    look.pattern = KitBitmap(kBitmapFramePattern)->Image();
    look.icon = KitBitmap(kBitmapCaptionIcon)->Image();
    look.font = MakeFont(u"MS Sans Serif", -11);  // 8 points
    return look;
}

}  // namespace

void InstallLinkPopups() {
    SetLinkPopupFactory(&OpenPopup);
}

// The model receives a pointer to font_. Members are destroyed in reverse order of declaration, so
// font_, declared before model_, is still there while the model is torn down; keep that order.
CTarnUIAdvCtlPopup::CTarnUIAdvCtlPopup(CTarnUIEffectAdvComponentBase& target)
    // A cell 14 pixels high holds characters of 12.
    : font_(MakeFont(u"Arial", -12)), look_(PopupLook()), caption_(target.GetComponentName()) {
    const QPoint cursor = QCursor::pos();
    Create(u"AdvCtlPopup", kStyle,
           RECT{cursor.x(), cursor.y(), cursor.x() + kWidth, cursor.y() + kHeight},
           dynamic_cast<QWidget*>(target.GetWindow()));
    // A face that cannot be had is empty: the controls are built all the same.
    model_ =
        std::make_unique<CLinkPopupModel>(target, *this, &font_, KitBitmap(kBitmapIndicatorGreen));
    ShowWindow(SW_SHOW);
    activateWindow();
    // Losing the focus is what closes the popup, so it has to take the focus first.
    ClientArea()->setFocus(Qt::PopupFocusReason);
}

CTarnUIAdvCtlPopup::~CTarnUIAdvCtlPopup() = default;

void CTarnUIAdvCtlPopup::OnTargetDestroyed() {
    // model_ stays null until the constructor has created the window, so a call before that has
    // nothing to forward.
    if (model_ != nullptr) model_->OnTargetDestroyed();
}

// The frame's own deletion would leave the target holding it: the closing goes through the
// target instead, once the handler that destroyed the window has returned.
void CTarnUIAdvCtlPopup::PostNcDestroy() {
    // Becomes null if the popup is deleted before the queued call runs, which then does nothing.
    QPointer<CTarnUIAdvCtlPopup> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            if (self != nullptr && self->model_ != nullptr) self->model_->Close();
        },
        Qt::QueuedConnection);
}

LRESULT CTarnUIAdvCtlPopup::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            if (QPainter* painter = PainterOf(wParam))
                painter->fillRect(ClientArea()->rect(), ToQColor(kClientColour));
            return 0;
        case WM_ERASEBKGND:
            // TRUE reports the background as erased; WM_PAINT fills the whole client area anyway.
            return TRUE;
        case WM_NCPAINT:
            if (QPainter* painter = PainterOf(wParam)) PaintNonClient(*painter);
            return 0;
        case WM_NCACTIVATE:
            // A change of activation that arrives while the frame is being painted is ignored,
            // since redrawing here would start the painting again from inside itself.
            if (!ncPainting_) {
                active_ = wParam != FALSE;
                RedrawNonClient();
            }
            return TRUE;
        case WM_NCHITTEST: {
            // lParam carries screen coordinates, while the close box is measured from the window's
            // corner. The box comes from the same width and look_ that PaintNonClient draws with,
            // so both must change together.
            const QPoint p = mapFromGlobal(QPoint(PointX(lParam), PointY(lParam)));
            const Rect close = CQRDC::ToolCloseBox(width(), look_);
            if (close.ToQRect().contains(p)) return HTCLOSE;
            return CMiniFrameWnd::WindowProc(message, wParam, lParam);
        }
        case WM_KILLFOCUS:
            DestroyWindow();
            return 0;
        default:
            return CMiniFrameWnd::WindowProc(message, wParam, lParam);
    }
}

void CTarnUIAdvCtlPopup::PaintNonClient(QPainter& painter) {
    if (ncPainting_) return;
    ncPainting_ = true;
    CQRDC dc(painter);
    dc.DrawToolCaption(width(), height(), active_, caption_, look_);
    ncPainting_ = false;
}

}  // namespace tarn::ui
