/*
 * Paints a timecode as centred text on a bezelled face. The setters pass a new time or type to
 * m_display and ask for a repaint only when it reports a change. Painting goes from paintEvent
 * through Draw to Compose, which rebuilds m_buffer in full before it is copied out. The face and
 * font are shared: the first display creates them and the last one frees them, counted without a
 * lock, so displays must stay on the GUI thread.
 */
#include "tarn/ui/pages/timecode_display.h"

#include <QPaintEvent>
#include <QPainter>

#include <memory>

#include "platform/ui/frame.h"
#include "platform/ui/gdi.h"
#include "tarn/ui/kit/model/colour.h"

namespace tarn::ui::pages {
namespace {

using platform::ui::ToQColor;


// The face: a dark bezel around a black glass, rounded by key-coloured corners.
QImage DrawFace() {
    // The three bezel fills step inwards towards the corners, leaving three key-coloured pixels in
    // each: at the top left (0, 0), (1, 0) and (0, 1).
    QImage face(kTimeCodeDisplayWidth, kTimeCodeDisplayHeight, QImage::Format_RGB32);
    face.fill(ToQColor(kBlueKey));
    QPainter p(&face);
    const QRect all(0, 0, kTimeCodeDisplayWidth, kTimeCodeDisplayHeight);
    p.fillRect(all.adjusted(2, 0, -2, 0), ToQColor(0x00383838));
    p.fillRect(all.adjusted(1, 1, -1, -1), ToQColor(0x00383838));
    p.fillRect(all.adjusted(0, 2, 0, -2), ToQColor(0x00383838));
    p.fillRect(all.adjusted(2, 2, -2, -2), ToQColor(0x00101010));
    // A faint reflection across the glass's upper half.
    p.fillRect(QRect(3, 3, kTimeCodeDisplayWidth - 6, 6), ToQColor(0x00202020));
    return face;
}

struct Shared {
    QImage face = KeyTransparent(DrawFace(), kBlueKey);
    QFont font = platform::ui::MakeFont(u"Arial", -12, 700);
};

int g_users = 0;
std::unique_ptr<Shared> g_shared;

}  // namespace

// Works on a converted copy, so the caller's image is unchanged. Matching pixels become 0, which
// in a premultiplied format is fully transparent.
QImage KeyTransparent(const QImage& image, COLORREF key) {
    QImage keyed = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb keyPixel = ToQColor(key).rgb();
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] | 0xFF000000u) == keyPixel) line[x] = 0;
    }
    return keyed;
}

CDisplayTimeCode::CDisplayTimeCode(QPoint topLeft, QWidget* parent, int id, TimeCodeType type,
                                   TimeDisplayStyle style, COLORREF background)
    : QWidget(parent),
      m_id(id),
      m_display(type, style),
      m_background(background),
      m_buffer(kTimeCodeDisplayWidth, kTimeCodeDisplayHeight, QImage::Format_RGB32) {
    if (g_users++ == 0) g_shared = std::make_unique<Shared>();
    setGeometry(topLeft.x(), topLeft.y(), kTimeCodeDisplayWidth, kTimeCodeDisplayHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Each paint covers the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CDisplayTimeCode::~CDisplayTimeCode() {
    if (--g_users == 0) g_shared.reset();
}

// Zero also means that the shared face and font are gone.
int CDisplayTimeCode::SharedUsers() {
    return g_shared != nullptr ? g_users : 0;
}

void CDisplayTimeCode::SetTime(const CTimeValue& value) {
    if (m_display.SetTime(value)) update();
}

void CDisplayTimeCode::SetTimeCodeType(TimeCodeType type) {
    if (m_display.SetTimeCodeType(type)) update();
}

void CDisplayTimeCode::Compose() {
    QPainter p(&m_buffer);
    const QRect all(0, 0, kTimeCodeDisplayWidth, kTimeCodeDisplayHeight);
    // Zero selects the system's button colour, so black cannot be asked for. The colour shows only
    // through the face's transparent corners.
    const COLORREF face =
        m_background != 0 ? m_background : platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    p.fillRect(all, ToQColor(face));
    p.drawImage(0, 0, g_shared->face);
    if (hasFocus()) {
        p.setPen(ToQColor(kFocusFrameColour));
        // A one pixel pen draws a row and a column beyond the rectangle's size, hence the -1 to
        // stay inside the buffer.
        p.drawRect(all.adjusted(0, 0, -1, -1));
    }
    platform::ui::TextStyle style;
    style.font = g_shared->font;
    style.colour = kDisplayTextColour;
    style.backgroundMode = platform::ui::TRANSPARENT;
    platform::ui::DrawText(p, style, ShownText(), {0, 3, kTimeCodeDisplayWidth, 20},
                           platform::ui::DT_CENTER | platform::ui::DT_VCENTER |
                               platform::ui::DT_SINGLELINE | platform::ui::DT_NOPREFIX);
}

void CDisplayTimeCode::Draw(QPainter* target) {
    // Without a target, repaint() leads back here through paintEvent with a painter, so the
    // recursion ends after one round.
    if (target == nullptr) {
        repaint();
        return;
    }
    Compose();
    target->drawImage(0, 0, m_buffer);
}

void CDisplayTimeCode::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(&painter);
}

}  // namespace tarn::ui::pages
