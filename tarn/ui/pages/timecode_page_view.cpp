/*
 * Makes the custom widgets of the timecode page and the pictures the preview draws. A maker
 * function registered for the page's template picks each widget by the item's id. The widgets ask
 * the model for their control's text anew at each use, so a page whose controls are gone is simply
 * shown without it. The preview sends a drag back the same way: it writes new text into its
 * control and then notifies the page. Pictures are drawn on first request and kept in one map that
 * all previews share.
 */
#include "tarn/ui/pages/timecode_page_view.h"

#include <QMouseEvent>
#include <QPainter>

#include <map>

#include "platform/ui/gdi.h"
#include "tarn/ui/kit/model/colour.h"
#include "tarn/ui/pages/model/timecode_page.h"
#include "tarn/ui/pages/page_controls.h"
#include "tarn/ui/pages/page_view.h"
#include "tarn/ui/pages/timecode_display.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQColor;

constexpr COLORREF kBlack = 0x00000000;
constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kGrey = 0x00808080;

// A display that shows the text the page gave its control.
class CPageTimeCodeDisplay final : public CDisplayTimeCode {
public:
    CPageTimeCodeDisplay(IPageViewModel* model, int id, QWidget* parent)
        : CDisplayTimeCode(QPoint(0, 0), parent, id, TCT_PAL_25, TDS_HMS_FRAMES, 0),
          m_model(model) {}

protected:
    // The base class takes a view and not a string, so m_text keeps the characters alive after the
    // return; the next call replaces them. It is mutable because this override is const.
    std::u16string_view ShownText() const override {
        const platform::ui::CDialogControls* controls = m_model->Controls();
        m_text = controls != nullptr ? controls->GetWindowText(Id()) : std::u16string();
        return m_text;
    }

private:
    IPageViewModel* m_model;
    mutable std::u16string m_text;
};

// A video frame: sky over a field, with the picture's safe area marked.
QImage DrawPreviewBackground() {
    QImage image(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 60);
    sky.setColorAt(0, QColor(58, 96, 150));
    sky.setColorAt(1, QColor(150, 184, 214));
    p.fillRect(0, 0, kPreviewWidth, 60, sky);
    QLinearGradient field(0, 60, 0, kPreviewHeight);
    field.setColorAt(0, QColor(96, 128, 72));
    field.setColorAt(1, QColor(52, 78, 40));
    p.fillRect(0, 60, kPreviewWidth, kPreviewHeight - 60, field);
    p.setPen(QColor(255, 255, 255, 70));
    // A one-pixel pen makes drawRect cover one pixel more than the width and height given, so
    // subtracting 21 and 17 leaves equal margins: 10 pixels left and right, 8 above and below.
    p.drawRect(10, 8, kPreviewWidth - 21, kPreviewHeight - 17);
    return image;
}

// A burn-in window: timecode characters on their box, or on the key where the video shows.
QImage DrawBurnInWindow(int colour, bool large) {
    const SIZE size = BurnInWindowSize(large);
    QImage image(size.cx, size.cy, QImage::Format_RGB32);
    // Colour 0 is white on black, 1 is black on white, 2 is white on the key, and any other value
    // is black on the key.
    const bool whiteText = colour == 0 || colour == 2;
    const COLORREF box = colour == 0 ? kBlack : colour == 1 ? kWhite : kBlueKey;
    image.fill(ToQColor(box));
    QPainter p(&image);
    QFont font = platform::ui::MakeFont(u"Liberation Mono", large ? -12 : -6, 700);
    // Smoothed edges would blend into the key and show as a blue fringe.
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(ToQColor(whiteText ? kWhite : kBlack));
    p.drawText(QRect(0, 0, size.cx, size.cy), Qt::AlignCenter, QStringLiteral("01:00:00:00"));
    // The key can be cleared only after the text is drawn, since the text needs the filled box
    // beneath it. Colours 0 and 1 contain no key pixels and stay opaque.
    return KeyTransparent(image, kBlueKey);
}

QWidget* MakeTimeCodeControl(const platform::ui::DialogItem& item, QWidget* parent) {
    auto* view = dynamic_cast<CPageWidget*>(parent);
    if (view == nullptr) return nullptr;
    // The range test relies on the display ids being consecutive; an id put between the two ends
    // would also get a text display.
    if (item.id >= kLtcDisplayId && item.id <= kExternalDisplayId)
        return new CPageTimeCodeDisplay(view->Model(), item.id, parent);
    if (item.id == kBurnInPreviewId) return new CBurnInPreview(view->Model(), item.id, parent);
    return nullptr;
}

}  // namespace

void InstallTimeCodePageControls() {
    SetCustomControlMaker(kTimeCodeTemplateId, &MakeTimeCodeControl);
}

// The returned reference stays valid while later pictures are added, because a std::map does not
// move its elements. An id that matches no picture is stored as a null image, which draws nothing.
const QImage& TimeCodePageBitmap(int id) {
    static std::map<int, QImage> bitmaps;
    const auto it = bitmaps.find(id);
    if (it != bitmaps.end()) return it->second;
    QImage image;
    if (id == kBitmapPreviewBackground) image = DrawPreviewBackground();
    // BurnInBitmap maps colour and size to an id; trying every pair finds the way back without a
    // second table.
    for (int colour = 0; colour < kBurnInColours; ++colour)
        for (const bool large : {false, true})
            if (BurnInBitmap(colour, large) == id) image = DrawBurnInWindow(colour, large);
    return bitmaps.emplace(id, std::move(image)).first->second;
}

CBurnInPreview::CBurnInPreview(IPageViewModel* model, int id, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_id(id),
      m_buffer(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32) {
    resize(kPreviewWidth, kPreviewHeight);
    // Qt then does not clear the widget before painting, which holds because paintEvent covers the
    // whole area from m_buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

std::optional<BurnInPreviewState> CBurnInPreview::State() const {
    const platform::ui::CDialogControls* controls = m_model->Controls();
    if (controls == nullptr) return std::nullopt;
    return ParsePreviewText(controls->GetWindowText(m_id));
}

void CBurnInPreview::paintEvent(QPaintEvent*) {
    {
        // This painter lives in a scope of its own so that it has finished with m_buffer before
        // the buffer is copied to the widget.
        QPainter p(&m_buffer);
        p.drawImage(0, 0, TimeCodePageBitmap(kBitmapPreviewBackground));
        const auto state = State();
        if (state && state->enabled)
            p.drawImage(state->x, state->y,
                        TimeCodePageBitmap(BurnInBitmap(state->colour, state->large)));
        // The last pixel is at size minus 1. The black lines stop one pixel short of the far
        // corners, which belong to the white lines.
        const int right = kPreviewWidth - 1;
        const int bottom = kPreviewHeight - 1;
        p.setPen(ToQColor(kBlack));
        p.drawLine(0, 0, right - 1, 0);
        p.drawLine(0, 0, 0, bottom - 1);
        p.setPen(ToQColor(kGrey));
        p.drawLine(1, 1, right - 2, 1);
        p.drawLine(1, 1, 1, bottom - 2);
        p.setPen(ToQColor(kWhite));
        p.drawLine(0, bottom, right, bottom);
        p.drawLine(right, 0, right, bottom);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_buffer);
}

void CBurnInPreview::mousePressEvent(QMouseEvent* event) {
    const auto state = State();
    if (event->button() != Qt::LeftButton || !state) return;
    const QPoint at = event->position().toPoint();
    m_drag.Press(*state, POINT{at.x(), at.y()});
}

void CBurnInPreview::mouseMoveEvent(QMouseEvent* event) {
    // Asked once: the page may go on another thread between two asks.
    platform::ui::CDialogControls* controls = m_model->Controls();
    if (!m_drag.Dragging() || controls == nullptr) return;
    auto state = ParsePreviewText(controls->GetWindowText(m_id));
    if (!state) return;
    const QPoint at = event->position().toPoint();
    const auto place = m_drag.Move(POINT{at.x(), at.y()});
    // Mouse moves that leave the window where it is end here, so the page is notified only of a
    // real change.
    if (!place || (place->x == state->x && place->y == state->y)) return;
    state->x = place->x;
    state->y = place->y;
    // The text goes in before the notification, so a handler that reads the control finds the new
    // place. Colour, size and the enabled flag are carried over from the parsed state.
    controls->UserText(m_id, PreviewText(*state));
    update();
    // Last: the page may do anything with its view from its handler.
    m_model->OnCommand(m_id, platform::ui::EN_CHANGE);
}

void CBurnInPreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_drag.Release();
}

}  // namespace tarn::ui::pages
