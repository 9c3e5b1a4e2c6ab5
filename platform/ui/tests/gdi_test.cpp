/*
 * Checks the GDI-style drawing helpers pixel by pixel on small in-memory images, and face mapping
 * and registered messages by their return values. The drawing tests fill a surface, paint on it
 * through a QPainter, end the painter and read the colours back. The fixture sets up the
 * application object before each test.
 */
#include "platform/ui/gdi.h"

#include <gtest/gtest.h>

#include <QFontInfo>

#include "platform/ui/test_application.h"
#include "platform/ui/window.h"

namespace {

using namespace platform::ui;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

QImage Surface(int w, int h, COLORREF fill = kWhite) {
    // Opaque, with eight bits per channel, so a COLORREF reads back exactly as it was filled in.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(ToQColor(fill));
    return image;
}

COLORREF At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

class GdiTest : public ::testing::Test {
protected:
    void SetUp() override { TestApplication(); }
};

TEST_F(GdiTest, LinesStopOnePixelShort) {
    struct Case {
        int width;
        int x1, y1, x2, y2;
        QPoint lastDrawn, end;
    };
    // A line from x = 1 to x = 8 colours 1 to 7 and leaves 8 white. The second case runs upwards,
    // from y = 9 to y = 2, so there the last coloured pixel is y = 3.
    const Case cases[] = {
        {1, 1, 1, 8, 1, {7, 1}, {8, 1}},
        {1, 2, 9, 2, 2, {2, 3}, {2, 2}},
        {1, 1, 1, 6, 6, {5, 5}, {6, 6}},
        {2, 1, 5, 8, 5, {7, 5}, {8, 5}},
    };
    for (const Case& c : cases) {
        QImage image = Surface(12, 12);
        QPainter painter(&image);
        DrawLine(painter, {kRed, c.width, PenStyle::Solid}, c.x1, c.y1, c.x2, c.y2);
        painter.end();
        EXPECT_EQ(At(image, c.x1, c.y1), kRed) << c.x1 << "," << c.y1;
        EXPECT_EQ(At(image, c.lastDrawn.x(), c.lastDrawn.y()), kRed) << "width " << c.width;
        EXPECT_EQ(At(image, c.end.x(), c.end.y()), kWhite) << "width " << c.width;
    }
}

TEST_F(GdiTest, RasterOperationsCombineSourceAndDestination) {
    QImage source = Surface(1, 1, RGB(0x0F, 0xF0, 0x55));
    struct Case {
        DWORD rop;
        COLORREF expected;
    };
    const COLORREF destination = RGB(0x3C, 0x3C, 0xFF);
    // Each channel is combined on its own. For red, 0x0F and 0x3C give 0x3F by OR, 0x0C by AND and
    // 0x33 by XOR.
    const Case cases[] = {
        {SRCCOPY, RGB(0x0F, 0xF0, 0x55)},
        {SRCPAINT, RGB(0x3F, 0xFC, 0xFF)},
        {SRCAND, RGB(0x0C, 0x30, 0x55)},
        {SRCINVERT, RGB(0x33, 0xCC, 0xAA)},
    };
    for (const Case& c : cases) {
        QImage image = Surface(2, 1, destination);
        QPainter painter(&image);
        EXPECT_TRUE(BitBlt(painter, 0, 0, 1, 1, source, 0, 0, c.rop));
        painter.end();
        EXPECT_EQ(At(image, 0, 0), c.expected) << std::hex << c.rop;
        // The copy is one pixel wide, so its neighbour must keep the old colour.
        EXPECT_EQ(At(image, 1, 0), destination);
    }
    QImage image = Surface(1, 1);
    QPainter painter(&image);
    EXPECT_FALSE(BitBlt(painter, 0, 0, 1, 1, source, 0, 0, 0x00330008)) << "unknown rop";
    EXPECT_FALSE(BitBlt(painter, 0, 0, 1, 1, QImage(), 0, 0, SRCCOPY)) << "empty source";
}

TEST_F(GdiTest, CheckerPhaseBelongsToTheSurface) {
    // (3, 0) and (2, 5) shift by an odd sum. The corner (1, 1) is red unshifted, but at (4, 1) it
    // must be white; a pattern tied to the rectangle would keep it red.
    for (const QPoint offset : {QPoint(0, 0), QPoint(3, 0), QPoint(2, 5)}) {
        QImage image = Surface(10, 10);
        QPainter painter(&image);
        painter.translate(offset);
        FillChecker(painter, QRect(1, 1, 5, 4), kRed);
        painter.end();
        const QRect device = QRect(1, 1, 5, 4).translated(offset);
        for (int y = device.top(); y <= device.bottom(); ++y)
            for (int x = device.left(); x <= device.right(); ++x)
                EXPECT_EQ(At(image, x, y), (x + y) % 2 == 0 ? kRed : kWhite) << x << "," << y;
        // Without an offset this is (0, 2), an even sum, so a fill that spilled over would show
        // red.
        EXPECT_EQ(At(image, device.left() - 1, device.top() + 1), kWhite) << "outside";
    }
}

TEST_F(GdiTest, SystemFacesMapToLiberationSans) {
    EXPECT_EQ(MapFace(u"MS Sans Serif"), "Liberation Sans");
    EXPECT_EQ(MapFace(u"Tahoma"), "Liberation Sans");
    EXPECT_EQ(MapFace(u"Courier New"), "Courier New");
    const QFont font = MakeFont(u"Tahoma", -11);
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
    // A negative height is a size in pixels, so -11 gives 11.
    EXPECT_EQ(font.pixelSize(), 11);
}

TEST_F(GdiTest, RegisteredMessagesAreOnePerName) {
    const UINT done = RegisterWindowMessage(u"WM_TEST_DONE");
    EXPECT_GE(done, 0xC000u);
    // Names are matched without regard to case, and an empty name gets 0 instead of a number from
    // 0xC000 up.
    EXPECT_EQ(RegisterWindowMessage(u"wm_test_done"), done);
    EXPECT_NE(RegisterWindowMessage(u"WM_TEST_OTHER"), done);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

}  // namespace
