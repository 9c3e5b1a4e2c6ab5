/*
 * Hands out window bitmaps by id: the eight status lamps are painted here, and any other id goes
 * to the kit's lookup. A request tries the cache first, then draws the lamp and stores it. A null
 * image from the drawing step means that the id is not a lamp.
 */
#include "tarn/ui/windows/window_images.h"

#include <QPainter>

#include <map>
#include <memory>

#include "tarn/ui/kit/model/colour.h"
#include "tarn/ui/windows/model/io_status.h"

namespace tarn::ui::windows {

namespace {

using platform::ui::ToQColor;

constexpr int kSize = 10;

// A round lamp of 10 x 10 on the blue key: a dark rim, the face and, when lit, a glint.
QImage Lamp(COLORREF face, bool lit) {
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(ToQColor(kLampKey));
    QPainter painter(&image);
    // Smoothing would blend the rim with the key colour and leave edge pixels that no longer equal
    // the key.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(ToQColor(RGB(0x30, 0x30, 0x30)), 1));
    painter.setBrush(ToQColor(face));
    // The one-pixel pen adds to the ellipse's size, so 9 x 9 covers all 10 pixels each way.
    painter.drawEllipse(0, 0, kSize - 1, kSize - 1);
    if (lit) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ToQColor(InterpolateColor(face, RGB(255, 255, 255), 55, 100)));
        painter.drawRect(3, 2, 2, 2);
    }
    return image;
}

QImage Draw(int id) {
    switch (id) {
        case kLampPresentLit:
            return Lamp(RGB(0x30, 0xE0, 0x40), true);
        case kLampPresentDark:
            return Lamp(RGB(0x20, 0x50, 0x24), false);
        case kLampReferenceLit:
            return Lamp(RGB(0xF0, 0xB0, 0x20), true);
        case kLampReferenceDark:
            return Lamp(RGB(0x5A, 0x44, 0x14), false);
        // Lit means locked: green, brighter than a present lamp; red would read as an alarm.
        case kLampLockLit:
            return Lamp(RGB(0x20, 0xF8, 0x50), true);
        case kLampLockDark:
            return Lamp(RGB(0x18, 0x48, 0x20), false);
        case kLampTimeCodePresent:
            return Lamp(RGB(0x30, 0x90, 0xF0), true);
        case kLampTimeCodeAbsent:
            return Lamp(RGB(0x1C, 0x34, 0x58), false);
        default:
            return {};
    }
}

}  // namespace

const CImageBitmap* WindowBitmap(int id) {
    // Entries are never removed, so a returned pointer stays good while the map lives. The map has
    // no lock.
    static std::map<int, std::unique_ptr<CImageBitmap>> bitmaps;
    auto found = bitmaps.find(id);
    if (found != bitmaps.end()) return found->second.get();
    QImage image = Draw(id);
    if (image.isNull()) return KitBitmap(id);
    return (bitmaps[id] = std::make_unique<CImageBitmap>(std::move(image))).get();
}

}  // namespace tarn::ui::windows
