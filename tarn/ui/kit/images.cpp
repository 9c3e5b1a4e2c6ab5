/*
 * Draws the kit's small bitmaps in code and hands them out by id. KitBitmap keeps one CImageBitmap
 * per id in a static map; on the first request Draw picks the routine for that id, and later
 * requests get the same pointer. The map has no lock, which is why callers must stay on one
 * thread.
 */
#include "tarn/ui/kit/images.h"

#include <QPainter>

#include <map>
#include <memory>

namespace tarn::ui {

namespace {

using platform::ui::ToQColor;

constexpr int kFace = 14;

// A chain link of two rings on the blue key.
QImage CaptionIcon() {
    QImage image(11, 11, QImage::Format_RGB32);
    image.fill(ToQColor(kBlueKey));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // A COLORREF has red in its low byte, so 0x3CD2F0 is red 0xF0, green 0xD2, blue 0x3C.
    painter.setPen(QPen(ToQColor(0x3CD2F0), 2));
    painter.drawEllipse(1, 3, 4, 4);
    painter.setPen(QPen(ToQColor(0xC8F0FA), 2));
    painter.drawEllipse(5, 3, 4, 4);
    return image;
}

// A dark brushed texture whose 8 x 8 tile repeats without seams.
QImage FramePattern() {
    QImage image(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Both tests repeat after 8 steps in x and in y, which keeps the seams hidden. Pixel
            // (0, 0) gets 0x26, (1, 1) has 1 + 2 = 3 and gets 0x36, (1, 0) gets 0x2E.
            const int shade = (x + y) % 4 == 0 ? 0x26 : (x + 2 * y) % 8 == 3 ? 0x36 : 0x2E;
            image.setPixelColor(x, y, ToQColor(RGB(shade, shade, shade + 4)));
        }
    }
    return image;
}

// A round lamp in three frames: dim, lit with a glint, and grey for disabled.
QImage IndicatorFace(COLORREF lit) {
    QImage image(3 * kFace, kFace, QImage::Format_RGB32);
    image.fill(ToQColor(paint::kMagenta));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The dim face lies 65/99 of the way to black: a channel of 0x40 (64) becomes 64 - 42 = 22.
    // The disabled grey ignores lit.
    const COLORREF faces[3] = {InterpolateColor(lit, 0, 65, 100), lit, 0x808080};
    for (int frame = 0; frame < 3; ++frame) {
        const int x = frame * kFace;
        painter.setPen(QPen(ToQColor(0x202020), 1));
        painter.setBrush(ToQColor(faces[frame]));
        painter.drawEllipse(x + 3, 3, 8, 8);
        if (frame == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ToQColor(InterpolateColor(lit, paint::kWhite, 60, 100)));
            painter.drawRect(x + 5, 5, 2, 2);
        }
    }
    return image;
}

QImage Draw(int id) {
    switch (id) {
        case kBitmapCaptionIcon:
            return CaptionIcon();
        case kBitmapFramePattern:
            return FramePattern();
        case kBitmapIndicatorGreen:
            return IndicatorFace(RGB(0x40, 0xE0, 0x50));
        case kBitmapIndicatorAmber:
            return IndicatorFace(RGB(0xF0, 0xB0, 0x20));
        case kBitmapIndicatorRed:
            return IndicatorFace(RGB(0xF0, 0x40, 0x30));
        case kBitmapIndicatorBlue:
            return IndicatorFace(RGB(0x40, 0x90, 0xF0));
        default:
            return {};
    }
}

}  // namespace

const CImageBitmap* KitBitmap(int id) {
    static std::map<int, std::unique_ptr<CImageBitmap>> bitmaps;
    // Indexing adds an empty slot for a new id. An unknown id is filled too, with an empty image,
    // so the result is not null.
    std::unique_ptr<CImageBitmap>& bitmap = bitmaps[id];
    if (bitmap == nullptr) bitmap = std::make_unique<CImageBitmap>(Draw(id));
    return bitmap.get();
}

}  // namespace tarn::ui
