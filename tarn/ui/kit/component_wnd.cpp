#include "tarn/ui/kit/component_wnd.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/ui/keys.h"
#include "tarn/ui/kit/model/knob.h"

namespace tarn::ui {

using namespace platform::ui;

namespace {

constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kMagenta = 0xFF00FF;
constexpr COLORREF kPointerFill = 0xA1A1A1;
constexpr COLORREF kPointerLight = 0xE3E3E3;
constexpr COLORREF kPointerDark = 0x303030;

Rect ToRect(const KitRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

const QImage* ImageOf(const CBitmap* bitmap) {
    const auto* image = dynamic_cast<const CImageBitmap*>(bitmap);
    return image != nullptr ? &image->Image() : nullptr;
}

// The face of a device context that was given no font.
const QFont& DefaultFont() {
    static const QFont font = MakeFont(u"MS Sans Serif", -11);
    return font;
}

QFont FontOf(const CTarnUIEffectAdvComponentBase& control) {
    const auto* font = dynamic_cast<const CQtFont*>(control.GetFont());
    return font != nullptr ? font->Font() : DefaultFont();
}

// The steps of the paint cycle; each control kind overrides those it draws its own way.
class CComponentPainter {
public:
    virtual ~CComponentPainter() = default;

    void Draw(CTarnUIEffectAdvComponentBase& control, QPainter& target) const {
        if (control.IsDrawingSuspended()) return;
        control.SetPainting(true);
        if (control.GetDoubleBuffered()) {
            QImage buffer(control.GetWidth(), control.GetHeight(), QImage::Format_RGB32);
            {
                QPainter painter(&buffer);
                CQRDC dc(painter);
                Sequence(control, dc);
            }
            target.drawImage(QPoint(0, 0), buffer);
        } else {
            CQRDC dc(target);
            Sequence(control, dc);
        }
        control.SetPainting(false);
    }

protected:
    void Sequence(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        DrawBackground(c, dc);
        DrawContent(c, dc);
        if (c.GetLinkMarker()) DrawLinkMarker(c, dc);
        if (c.GetDrawCaption()) DrawCaption(c, dc);
        if (c.IsLinkPopupOpen()) DrawPopupHighlight(c, dc);
        if (c.GetFrameStyle() != 0) DrawFrame(c, dc);
        if (c.GetFocusable() && c.GetHasFocus()) DrawFocus(c, dc);
        if (c.GetHighlight()) DrawHighlight(c, dc);
    }

    virtual void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        const int w = c.GetWidth();
        const int h = c.GetHeight();
        dc.FillSolid(c.GetColor(), {0, 0, w, h});
        const QImage* image = ImageOf(c.GetBitmap());
        if (image == nullptr) return;
        if (c.GetTileBitmap()) {
            dc.TileBitmap(*image, 0, 0, w, h);
        } else {
            const int d = std::max(0, (w - image->width()) / 2);
            dc.DrawBitmap(*image, d, d);
        }
    }
    virtual void DrawContent(CTarnUIEffectAdvComponentBase&, CQRDC&) const {}
    virtual void DrawLinkMarker(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        if (c.IsContainer() || c.GetLinkGroup() == 0 || c.GetLinkMode() == 0) return;
        const int h = c.GetHeight();
        dc.FillSolid(kYellow, {1, h - 6, 2, h - 1});
        dc.FillSolid(kYellow, {1, h - 2, 6, h - 1});
    }
    virtual void DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        DrawText(c, dc, c.GetText());
    }
    static void DrawText(const CTarnUIEffectAdvComponentBase& c, CQRDC& dc,
                         const std::u16string& text) {
        if (text.empty()) return;
        dc.DrawTextInRect(text, FontOf(c), c.GetTextColor(), c.GetBkMode(), c.GetTextFormat(),
                          ToRect(c.GetCaptionRect()));
    }
    virtual void DrawPopupHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        dc.HatchRect({0, 0, c.GetWidth(), c.GetHeight()}, kWhite);
    }
    virtual void DrawFrame(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        dc.Draw3DFrame(c.GetFrameStyle(), c.GetLightColor(), c.GetDarkColor(), 0, 0, c.GetWidth(),
                       c.GetHeight());
    }
    virtual void DrawFocus(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        Rect r{0, 0, c.GetWidth(), c.GetHeight()};
        if (c.GetFrameStyle() == 1) r = {2, 2, r.right - 1, r.bottom - 1};
        if (c.GetFrameStyle() == 2) r = {1, 1, r.right - 2, r.bottom - 2};
        dc.DrawFrameRect(c.GetLightColor(), r, false);
    }
    virtual void DrawHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const {
        dc.DrawFrameRect(kYellow, {0, 0, c.GetWidth(), c.GetHeight()}, false);
    }
};

class CValuePainter : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        CComponentPainter::DrawBackground(c, dc);
        auto& value = static_cast<CTarnUIAdvCustomPos&>(c);
        if (value.GetShowRange() && value.GetRangeLow() != value.GetRangeHigh())
            DrawRange(value, dc);
        if (value.ScaleShown()) DrawScale(value, dc);
    }
    void DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        DrawText(c, dc, static_cast<CTarnUIAdvCustomPos&>(c).CaptionText());
    }
    virtual void DrawScale(CTarnUIAdvCustomPos&, CQRDC&) const {}
    virtual void DrawRange(CTarnUIAdvCustomPos&, CQRDC&) const {}
};

class CKnobPainter final : public CValuePainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        CValuePainter::DrawBackground(c, dc);
        auto& knob = static_cast<CTarnUIAdvKnob&>(c);
        const KnobPointer pointer = knob.Pointer();
        if (!pointer.point) return;
        const auto [x, y] = *pointer.point;
        if (const QImage* image = ImageOf(knob.GetPointerBitmap())) {
            const int frameWidth = image->width() / 3;
            dc.DrawTransparentBitmapFrame(*image, x - frameWidth / 2, y - image->height() / 2,
                                          kMagenta, pointer.frame, 3);
            return;
        }
        dc.FillSolid(kPointerFill, {x - 3, y - 3, x + 3, y + 3});
        if (knob.GetEnabled())
            dc.Draw3DFrame(4, kPointerLight, kPointerDark, x - 3, y - 3, x + 3, y + 3);
    }
    void DrawScale(CTarnUIAdvCustomPos& c, CQRDC& dc) const override {
        const KnobScale scale = static_cast<CTarnUIAdvKnob&>(c).Scale();
        for (const KitPoint& p : scale.dots)
            dc.FillSolid(c.GetTrackColor(), {p.x, p.y, p.x + 1, p.y + 1});
        if (!scale.defaultMark) return;
        const auto [x, y] = *scale.defaultMark;
        const COLORREF mark = InterpolateColor(c.GetTrackColor(), kWhite, 30, 100);
        dc.FillSolid(mark, {x - 1, y, x + 2, y + 1});
        dc.FillSolid(mark, {x, y - 1, x + 1, y + 2});
    }
};

const CComponentPainter& PainterFor(const CTarnUIEffectAdvComponentBase& control) {
    static const CComponentPainter base;
    static const CValuePainter value;
    static const CKnobPainter knob;
    if (dynamic_cast<const CTarnUIAdvKnob*>(&control) != nullptr) return knob;
    if (dynamic_cast<const CTarnUIAdvCustomPos*>(&control) != nullptr) return value;
    return base;
}

IComponentWindow* MakeComponentWindow(CTarnUIEffectAdvComponentBase& control, CMsgTarget* parent) {
    auto* parentWidget = dynamic_cast<QWidget*>(parent);
    if (parentWidget == nullptr) {
        if (auto* above = dynamic_cast<CTarnUIEffectAdvComponentBase*>(parent))
            parentWidget = dynamic_cast<QWidget*>(above->GetWindow());
    }
    if (parentWidget == nullptr) return nullptr;
    return new CComponentWnd(control, parentWidget);
}

// Counts the handlers running, so that a control deleted from inside one of them (an owner
// that deletes a control on its notification) leaves its window to the event loop.
class DepthScope {
public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};

UINT ButtonMessage(Qt::MouseButton button, bool down) {
    switch (button) {
        case Qt::LeftButton:
            return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case Qt::RightButton:
            return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        case Qt::MiddleButton:
            return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        default:
            return 0;
    }
}

LPARAM PointOf(const QMouseEvent& event) {
    const QPoint p = event.position().toPoint();
    return MakePointLParam(p.x(), p.y());
}

}  // namespace

void InstallKitWindows() {
    InstallEventLoopPoster();
    SetComponentWindowFactory(&MakeComponentWindow);
}

CComponentWnd::CComponentWnd(CTarnUIEffectAdvComponentBase& control, QWidget* parent)
    : CWnd(parent), control_(&control) {
    setObjectName(ToQString(control.GetComponentName()));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control.GetLeft(), control.GetTop(), control.GetWidth(), control.GetHeight());
    show();
}

CComponentWnd::~CComponentWnd() {
    if (control_ != nullptr) control_->OnWindowDestroyed();
}

void CComponentWnd::Detach() {
    control_ = nullptr;
    if (prompt_ != nullptr) prompt_->Destroy();
    if (depth_ > 0) {
        hide();
        deleteLater();
    } else {
        delete this;
    }
}

LRESULT CComponentWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (control_ == nullptr) return 0;
    const DepthScope scope(depth_);
    return control_->WindowProc(message, wParam, lParam);
}

void CComponentWnd::Place(int left, int top, int width, int height, bool repaint) {
    (void)repaint;  // Qt repaints what a resize uncovers either way
    setGeometry(left, top, width, height);
}

void CComponentWnd::OpenValuePrompt(const KitRect& rect, float value, int decimals) {
    if (prompt_ != nullptr) return;
    prompt_ = new CValuePrompt(ToRect(rect), this, value, decimals, false);
}

void CComponentWnd::CloseValuePrompt() {
    if (prompt_ == nullptr) return;
    prompt_->Destroy();
    prompt_ = nullptr;
}

bool CComponentWnd::event(QEvent* event) {
    // Keys the value controls take before the window's shortcuts; the keypad's are not theirs.
    if (event->type() == QEvent::ShortcutOverride && control_ != nullptr) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto* value = dynamic_cast<const CTarnUIAdvCustomPos*>(control_);
        const KeyStroke stroke = KeyFromQt(key->key(), key->modifiers());
        if (value != nullptr && control_->GetKeyboardEnabled() &&
            value->PreTranslateMessage(WM_KEYDOWN, stroke.virtualKey,
                                       MakeKeyLParam(stroke.scanCode, 1, false))) {
            event->accept();
            return true;
        }
    }
    return CWnd::event(event);
}

void CComponentWnd::paintEvent(QPaintEvent*) {
    if (control_ == nullptr) return;
    QPainter painter(this);
    PaintComponent(*control_, painter);
}

void CComponentWnd::resizeEvent(QResizeEvent*) {
    WindowProc(WM_SIZE, 0, MakePointLParam(width(), height()));
}

void CComponentWnd::mousePressEvent(QMouseEvent* event) {
    const UINT message = ButtonMessage(event->button(), true);
    if (message == 0) return;
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::mouseReleaseEvent(QMouseEvent* event) {
    const UINT message = ButtonMessage(event->button(), false);
    if (message == 0) return;
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

// The second press of a double click is the double click alone, as the system sends it.
void CComponentWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    const UINT message =
        event->button() == Qt::LeftButton ? WM_LBUTTONDBLCLK : ButtonMessage(event->button(), true);
    if (message == 0) return;
    WindowProc(message, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::mouseMoveEvent(QMouseEvent* event) {
    WindowProc(WM_MOUSEMOVE, MouseKeyFlags(event->buttons(), event->modifiers()), PointOf(*event));
}

void CComponentWnd::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    WindowProc(WM_MOUSEWHEEL,
               MakeWheelWParam(MouseKeyFlags(event->buttons(), event->modifiers()), delta),
               MakePointLParam(p.x(), p.y()));
    // The default processing passes the wheel on to the parent window.
    event->ignore();
}

void CComponentWnd::keyPressEvent(QKeyEvent* event) {
    if (control_ == nullptr || !control_->GetKeyboardEnabled()) {
        event->ignore();
        return;
    }
    const KeyStroke stroke = KeyFromQt(event->key(), event->modifiers());
    WindowProc(WM_KEYDOWN, stroke.virtualKey, MakeKeyLParam(stroke.scanCode, 1, false));
}

void CComponentWnd::keyReleaseEvent(QKeyEvent* event) {
    // The system repeats key downs alone while a key is held.
    if (event->isAutoRepeat()) return;
    if (control_ == nullptr || !control_->GetKeyboardEnabled()) {
        event->ignore();
        return;
    }
    const KeyStroke stroke = KeyFromQt(event->key(), event->modifiers());
    WindowProc(WM_KEYUP, stroke.virtualKey, MakeKeyLParam(stroke.scanCode, 1, true));
}

void CComponentWnd::focusInEvent(QFocusEvent*) {
    WindowProc(WM_SETFOCUS, 0, 0);
}
void CComponentWnd::focusOutEvent(QFocusEvent*) {
    WindowProc(WM_KILLFOCUS, 0, 0);
}

void PaintComponent(CTarnUIEffectAdvComponentBase& control, QPainter& painter) {
    PainterFor(control).Draw(control, painter);
}

}  // namespace tarn::ui
