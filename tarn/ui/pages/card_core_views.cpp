/*
 * Draws the DUAL panel's pictures in code and makes the custom controls of two page templates. The
 * makers are registered by template id. The DUAL maker creates a bare window and offers it to the
 * page together with a shared kit of fonts, bitmaps and a window factory. A trackbar takes its
 * state from the text of its page control before each paint and writes a move back to it. Fonts
 * and bitmaps are cached in static maps without a lock, so callers must stay on one thread.
 */
#include "tarn/ui/pages/card_core_views.h"

#include <QCoreApplication>
#include <QPainter>
#include <QRadialGradient>
#include <QSignalBlocker>

#include <map>
#include <memory>
#include <tuple>

#include "platform/com/com_ptr.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/pages/model/card_core_ids.h"
#include "tarn/ui/pages/model/custom_windows.h"
#include "tarn/ui/pages/page_controls.h"
#include "tarn/ui/pages/page_view.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQColor;

constexpr COLORREF kPanel = 0x626262;

// Three 15 x 14 lamps on the magenta key: dark red, lit red with a glint, grey.
QImage IndicatorStrip() {
    // Antialiasing stays off here, as blended edge pixels would no longer match the key colour.
    // Frame 1 starts at x = 15, so its lamp is drawn from x = 18.
    QImage image(45, 14, QImage::Format_RGB32);
    image.fill(ToQColor(paint::kMagenta));
    QPainter p(&image);
    const COLORREF faces[3] = {RGB(0x60, 0x18, 0x10), RGB(0xF0, 0x40, 0x30), 0x909090};
    for (int frame = 0; frame < 3; ++frame) {
        const int x = frame * 15;
        p.setPen(QPen(ToQColor(0x202020), 1));
        p.setBrush(ToQColor(faces[frame]));
        p.drawEllipse(x + 3, 2, 9, 9);
        if (frame == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(ToQColor(RGB(0xFF, 0xC0, 0xB0)));
            p.drawRect(x + 5, 4, 2, 2);
        }
    }
    return image;
}

// A dark knob cap with a lit rim, on the panel's grey.
QImage KnobFace() {
    QImage image(44, 44, QImage::Format_RGB32);
    image.fill(ToQColor(kPanel));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The gradient's centre lies up and left of the cap's own centre (22, 22), so the light seems
    // to fall from there.
    QRadialGradient cap(QPointF(18, 16), 24);
    cap.setColorAt(0, QColor(0x70, 0x70, 0x74));
    cap.setColorAt(1, QColor(0x24, 0x24, 0x26));
    p.setPen(QPen(QColor(0x9A, 0x9A, 0x9E), 1.5));
    p.setBrush(cap);
    p.drawEllipse(QRectF(8, 8, 28, 28));
    return image;
}

// Three 6 x 6 pointer dots on the magenta key: normal, at the default, disabled.
QImage PointerStrip() {
    QImage image(18, 6, QImage::Format_RGB32);
    image.fill(ToQColor(paint::kMagenta));
    QPainter p(&image);
    const COLORREF dots[3] = {RGB(0xF0, 0xF0, 0xF0), RGB(0x60, 0xD0, 0xF0), 0x808080};
    for (int frame = 0; frame < 3; ++frame) {
        p.setPen(Qt::NoPen);
        p.setBrush(ToQColor(dots[frame]));
        p.drawRect(frame * 6 + 1, 1, 4, 4);
    }
    return image;
}

// What the page builds its panel's controls with: this module's windows and faces.
class CKitLoan final : public ICustomWindowKit {
public:
    ComponentWindowFactory WindowFactory() override { return GetComponentWindowFactory(); }
    const CBitmap* Bitmap(int id) override { return DualPanelBitmap(id); }
    const CFont* Font(std::u16string_view face, int height, int weight) override {
        static std::map<std::tuple<std::u16string, int, int>, std::unique_ptr<CQtFont>> fonts;
        // The key holds the height as asked for: 15 (a cell) and -12 (an em) both give an em of 12
        // but keep separate entries. Entries are never removed, so a returned pointer stays valid.
        auto& font = fonts[{std::u16string(face), height, weight}];
        // A positive height is the face's cell, as the system's fonts take it. The stand-in
        // face runs wider than the hinted original at small sizes: four fifths of the cell
        // keep the panel's texts inside the places laid out for them.
        const int em = height > 0 ? height * 4 / 5 : -height;
        if (font == nullptr)
            font = std::make_unique<CQtFont>(platform::ui::MakeFont(face, -em, weight));
        return font.get();
    }
    // Page views live on the application's thread; without an application no window is left.
    void Post(std::function<void()> work) override {
        if (QCoreApplication::instance() == nullptr) {
            work();
            return;
        }
        // Queued even when called on the application's thread, so the work runs from the event
        // loop and not inside the caller.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                  Qt::QueuedConnection);
    }
};

QWidget* MakeDualControl(const platform::ui::DialogItem& item, QWidget* parent) {
    auto* view = dynamic_cast<CPageWidget*>(parent);
    if (view == nullptr || item.id != kDualPanelArea) return nullptr;
    auto* panel = new platform::ui::CWnd(parent);
    // Sized before it is offered, so the page can lay out its controls against the final size.
    panel->resize(item.rect.right - item.rect.left, item.rect.bottom - item.rect.top);
    OfferCustomWindow(view->Model(), item.id, panel);
    return panel;
}

QWidget* MakeTesselControl(const platform::ui::DialogItem& item, QWidget* parent) {
    auto* view = dynamic_cast<CPageWidget*>(parent);
    if (view == nullptr) return nullptr;
    return new CPageTrackbar(view->Model(), item.id, parent);
}

}  // namespace

void OfferCustomWindow(IPageViewModel* model, int id, platform::ui::CMsgTarget* window) {
    static CKitLoan kit;
    void* found = nullptr;
    if (model == nullptr || FAILED(model->QueryInterface(IID_IPageCustomWindows, &found))) return;
    platform::com::ComPtr<IPageCustomWindows> page;
    // QueryInterface has already added the reference; Attach takes it over and the ComPtr releases
    // it on return.
    page.Attach(static_cast<IPageCustomWindows*>(found));
    page->OnCustomWindow(id, window, kit);
}

void InstallCardAndCorePageControls() {
    SetCustomControlMaker(kDualTemplateId, &MakeDualControl);
    SetCustomControlMaker(kTesselTemplateId, &MakeTesselControl);
}

const CImageBitmap* DualPanelBitmap(int id) {
    static std::map<int, std::unique_ptr<CImageBitmap>> bitmaps;
    // Tested before the map is touched, so an unknown id leaves no empty entry behind.
    if (id != kDualButtonBitmap && id != kDualKnobBitmap && id != kDualPointerBitmap)
        return nullptr;
    std::unique_ptr<CImageBitmap>& bitmap = bitmaps[id];
    if (bitmap == nullptr)
        bitmap = std::make_unique<CImageBitmap>(id == kDualButtonBitmap ? IndicatorStrip()
                                                : id == kDualKnobBitmap ? KnobFace()
                                                                        : PointerStrip());
    return bitmap.get();
}

CPageTrackbar::CPageTrackbar(IPageViewModel* model, int id, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), m_model(model), m_id(id) {
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(1);
    Follow();
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        platform::ui::CDialogControls* controls = m_model->Controls();
        if (controls == nullptr) return;
        // The range comes from the page's text, not from the slider. Text that can't be parsed
        // yields a state already at position, so the next test returns and nothing is reported.
        TrackbarState state = ParseTrackbarText(controls->GetWindowText(m_id))
                                  .value_or(TrackbarState{minimum(), maximum(), position});
        if (state.position == position) return;
        state.position = position;
        // Written before the command goes out, so the page's handler already finds the new
        // position in the control.
        controls->UserText(m_id, TrackbarText(state));
        m_model->OnCommand(m_id, kTrackbarScrolled);
    });
}

void CPageTrackbar::Follow() {
    platform::ui::CDialogControls* controls = m_model->Controls();
    if (controls == nullptr) return;
    const auto state = ParseTrackbarText(controls->GetWindowText(m_id));
    if (!state) return;
    // setRange and setValue would otherwise emit valueChanged, and the page's own state would come
    // back to it as a user's move.
    const QSignalBlocker quiet(this);
    // The range goes first because setValue clamps to it: moving from 0..10 to 0..20 at 15 the
    // other way round would stop at 10.
    setRange(state->low, state->high);
    setValue(state->position);
}

void CPageTrackbar::paintEvent(QPaintEvent* event) {
    // Reading the state here means that a repaint is enough to show a change made by the page.
    Follow();
    QSlider::paintEvent(event);
}

}  // namespace tarn::ui::pages
