/*
 * Checks the drawing helpers of CQRDC pixel by pixel on a small white image. Each test draws
 * through Paint, which wraps a fresh painter around the image and ends it, and then probes chosen
 * pixels with At. Most probes sit on the first or last pixel of a shape and just outside it,
 * because the helpers treat right and bottom edges as exclusive. The last test keeps one painter
 * for all calls and checks that none of them leaves its state changed.
 */
#include "tarn/ui/kit/qrdc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/test_application.h"

namespace {

using namespace tarn::ui;
using platform::ui::FromQColor;
using platform::ui::ToQColor;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kLight = RGB(0xE0, 0xE0, 0xE0);
constexpr COLORREF kDark = RGB(0x20, 0x30, 0x40);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kMagenta = 0xFF00FF;

class QrdcTest : public ::testing::Test {
protected:
    // Tests also call this in mid-course to get a clean white image, so it must stay repeatable.
    // The application object has to exist before fonts are used.
    void SetUp() override {
        platform::ui::TestApplication();
        image_ = QImage(40, 30, QImage::Format_RGB32);
        image_.fill(ToQColor(kWhite));
    }
    // Converts back to COLORREF, so results compare directly with the constants above.
    COLORREF At(int x, int y) const { return FromQColor(image_.pixelColor(x, y)); }
    // Draws with a fresh painter and ends it, so that the image can be probed.
    void Paint(const std::function<void(CQRDC&)>& draw) {
        QPainter painter(&image_);
        CQRDC dc(painter);
        draw(dc);
    }
    static QImage Solid(int w, int h, COLORREF colour) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(ToQColor(colour));
        return image;
    }

    QImage image_;
};

TEST_F(QrdcTest, Draw3DFrameCornersByStyle) {
    // Style 3 uses one mixed colour for both halves, so its frame looks flat.
    const COLORREF flat = InterpolateColor(kDark, kLight, 75, 100);
    struct Case {
        int style;
        COLORREF topLeft, bottomRight;
    };
    // Style 1 is dark over light and looks sunken; 2 and 4 are the reverse and look raised. Styles
    // 0 and 5 use the dark colour on both halves.
    const Case cases[] = {
        {0, kDark, kDark}, {1, kDark, kLight}, {2, kLight, kDark},
        {3, flat, flat},   {4, kLight, kDark}, {5, kDark, kDark},
    };
    for (const Case& c : cases) {
        SetUp();
        // The rectangle runs from (2, 3) to (12, 10) exclusive, so the last column drawn is 11 and
        // the last row is 9.
        Paint([&](CQRDC& dc) { dc.Draw3DFrame(c.style, kLight, kDark, 2, 3, 12, 10); });
        SCOPED_TRACE("style " + std::to_string(c.style));
        EXPECT_EQ(At(2, 3), c.topLeft);       // top left
        EXPECT_EQ(At(10, 3), c.topLeft);      // the top edge's last own pixel
        EXPECT_EQ(At(11, 3), c.bottomRight);  // top right belongs to the second half
        EXPECT_EQ(At(11, 9), c.bottomRight);  // bottom right
        EXPECT_EQ(At(2, 9), c.bottomRight);   // bottom left, overdrawn by the second half
        EXPECT_EQ(At(2, 4), c.topLeft);
        EXPECT_EQ(At(12, 3), kWhite);         // right and bottom are exclusive
        EXPECT_EQ(At(2, 10), kWhite);
        EXPECT_EQ(At(1, 9), kWhite);
        // Style 4 alone adds a second line just inside the right and bottom edges, in column 10
        // and row 8. Its colour is a mix of the dark colour and white.
        const COLORREF inner = c.style == 4 ? InterpolateColor(kDark, kWhite, 30, 100) : kWhite;
        EXPECT_EQ(At(10, 4), inner);          // the inner line's start
        EXPECT_EQ(At(10, 8), inner);          // its corner
        EXPECT_EQ(At(3, 8), inner);
        EXPECT_EQ(At(2, 8), c.topLeft);       // it stops short of the left edge
    }
}

TEST_F(QrdcTest, LineEndPixelAndCurrentPen) {
    Paint([](CQRDC& dc) {
        // The end point is left out: a line from x 1 to 9 colours x 1 to 8.
        dc.DrawLine(kRed, 1, 1, 1, 9, 1);
        dc.SelectPen({kBlue, 1});
        // Line takes the pen selected just before it. It runs upwards here, from y 5 to y 3, and
        // again leaves out its end at y 2.
        dc.Line(1, 5, 1, 2);
        // The second colour goes one pixel below the first, in row 11, and both lines stop before
        // x 30.
        dc.DrawDoubleLine(kRed, kBlue, 1, 20, 10, 30, 10, 0);
    });
    EXPECT_EQ(At(8, 1), kRed);
    EXPECT_EQ(At(9, 1), kWhite);
    EXPECT_EQ(At(1, 3), kBlue);
    EXPECT_EQ(At(1, 2), kWhite);
    EXPECT_EQ(At(20, 10), kRed);
    EXPECT_EQ(At(20, 11), kBlue);
    EXPECT_EQ(At(30, 11), kWhite);
}

TEST_F(QrdcTest, HatchPhaseFollowsTheSurface) {
    Paint([](CQRDC& dc) {
        dc.Painter().translate(1, 0);  // a child drawn at an odd offset keeps the phase
        dc.HatchRect({2, 2, 8, 6}, kRed);
    });
    // The shift by 1 moves the area to x 3 to 8, but the parity is taken from surface coordinates.
    // Pixel (3, 3) is red because 3 + 3 is even, although it is (2, 3) in the painter's own
    // coordinates. Neighbouring children therefore show one unbroken hatch.
    for (int y = 2; y < 6; ++y)
        for (int x = 3; x < 9; ++x)
            EXPECT_EQ(At(x, y), (x + y) % 2 == 0 ? kRed : kWhite) << x << "," << y;
}

TEST_F(QrdcTest, BitmapsStripsAndTiles) {
    // Three frames, each 4 wide, with red values 10, 20 and 30, so a probed colour tells which
    // frame was drawn.
    QImage strip(12, 2, QImage::Format_RGB32);
    for (int frame = 0; frame < 3; ++frame)
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 2; ++y)
                strip.setPixelColor(frame * 4 + x, y, ToQColor(RGB(10 * (frame + 1), 0, 0)));
    // Each flag starts as the opposite of what is expected, so a result that is never assigned
    // fails the test.
    bool drawn = false;
    bool refused = true;
    bool narrow = false;
    Paint([&](CQRDC& dc) {
        // Frame 2 of 3 is 12 / 3 = 4 wide and comes from x 8 to 11 of the strip, the part with red
        // 30.
        drawn = dc.DrawBitmapFrame(strip, 0, 0, 2, 3);
        refused = dc.DrawBitmapFrame(strip, 0, 5, 0, 0);
        // With 13 frames the integer division 12 / 13 gives a width of 0. That counts as success
        // with nothing to draw, unlike a count of 0, which is refused.
        narrow = dc.DrawBitmapFrame(strip, 0, 8, 0, 13);
    });
    EXPECT_TRUE(drawn);
    EXPECT_EQ(At(0, 0), RGB(30, 0, 0));
    EXPECT_EQ(At(3, 1), RGB(30, 0, 0));
    EXPECT_EQ(At(4, 0), kWhite) << "one frame wide";
    EXPECT_FALSE(refused) << "a count of 0";
    EXPECT_EQ(At(0, 5), kWhite);
    EXPECT_TRUE(narrow) << "frames of width 0 draw nothing and succeed";
    EXPECT_EQ(At(0, 8), kWhite);

    // 10 x 10 with 4 x 4: nine copies, the last reaching to 12 x 12.
    SetUp();
    QImage tile = Solid(4, 4, kBlue);
    // One red corner per tile lets the test count copies by counting red pixels.
    tile.setPixelColor(0, 0, ToQColor(kRed));
    // Copies start at 1, 5 and 9 on each axis, which makes 3 x 3. The last one covers 9 to 12 and
    // is not cut at 11, so a caller that needs a sharp edge has to clip.
    Paint([&](CQRDC& dc) { EXPECT_TRUE(dc.TileBitmap(tile, 1, 1, 11, 11)); });
    int copies = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) copies += At(x, y) == kRed;
    EXPECT_EQ(copies, 9);
    EXPECT_EQ(At(9, 9), kRed);
    EXPECT_EQ(At(12, 12), kBlue);
    EXPECT_EQ(At(13, 13), kWhite);

    // An empty bitmap draws nothing and does not loop.
    SetUp();
    Paint([](CQRDC& dc) {
        // An empty image has a width and height of 0, so stepping by its size would never move
        // forward.
        EXPECT_FALSE(dc.TileBitmap(QImage(), 0, 0, 10, 10));
        EXPECT_FALSE(dc.DrawBitmap(QImage(), 0, 0));
        EXPECT_FALSE(dc.DrawTransparentBitmap(QImage(), 0, 0, kMagenta));
        // An empty image is refused here, while frames of width 0 from a real strip succeed.
        EXPECT_FALSE(dc.DrawBitmapFrame(QImage(), 0, 0, 0, 1));
    });
    EXPECT_EQ(At(0, 0), kWhite);
}

TEST_F(QrdcTest, KeyBlitKeepsNearKeyColours) {
    QImage bitmap = Solid(3, 1, kMagenta);
    // Red is the low byte, so this is RGB(254, 0, 255), one step of red away from the key. The
    // comparison with the key must be exact.
    bitmap.setPixelColor(1, 0, ToQColor(0xFF00FE));
    bitmap.setPixelColor(2, 0, ToQColor(kBlue));
    // The red ground tells a skipped key pixel apart from one painted magenta or white.
    image_.fill(ToQColor(kRed));
    Paint([&](CQRDC& dc) { EXPECT_TRUE(dc.DrawTransparentBitmap(bitmap, 0, 0, kMagenta)); });
    EXPECT_EQ(At(0, 0), kRed) << "the key leaves the target";
    EXPECT_EQ(At(1, 0), 0xFF00FEu) << "a colour one step from the key is drawn";
    EXPECT_EQ(At(2, 0), kBlue);
}

TEST_F(QrdcTest, DarkenAndMerge) {
    image_.fill(ToQColor(RGB(0xFF, 0x80, 0x10)));
    const QImage source = Solid(2, 2, RGB(0x00, 0x01, 0x80));
    // Worked per channel: FF and 7F gives 7F, or 00 stays 7F; 80 and 7F gives 00, or 01 gives 01;
    // 10 stays 10, or 80 gives 90. The area covers pixels 1 and 2 on each axis, so (3, 3) lies
    // outside it.
    Paint([&](CQRDC& dc) { EXPECT_TRUE(dc.DarkenAndMerge(1, 1, 2, 2, source)); });
    EXPECT_EQ(At(1, 1), RGB(0x7F, 0x01, 0x90));  // (dest AND 7F) OR source
    EXPECT_EQ(At(0, 0), RGB(0xFF, 0x80, 0x10));
    EXPECT_EQ(At(3, 3), RGB(0xFF, 0x80, 0x10));
}

TEST_F(QrdcTest, CentredTextTooWideStartsAtTheLeftEdge) {
    const QFont font = platform::ui::MakeFont(u"MS Sans Serif", -11);
    // Scans column by column from the left over rows top up to but not including bottom. It gives
    // -1 when nothing was drawn, which fails the lower bounds below.
    const auto leftmostInk = [&](int top, int bottom) {
        for (int x = 0; x < image_.width(); ++x)
            for (int y = top; y < bottom; ++y)
                if (At(x, y) != kWhite) return x;
        return -1;
    };
    using namespace platform::ui;
    Paint([&](CQRDC& dc) {
        // Ten wide letters cannot fit into 10 pixels. Plain centring would start them left of x 5
        // and cut off the beginning of the text.
        dc.DrawTextInRect(u"WWWWWWWWWW", font, 0, TRANSPARENT, DT_CENTER | DT_SINGLELINE,
                          {5, 0, 15, 14});
        // The box runs from 5 to 35 and its middle is 20, so ink that begins beyond 15 shows
        // centring and not left alignment.
        dc.DrawTextInRect(u"I", font, 0, TRANSPARENT, DT_CENTER | DT_SINGLELINE,
                          {5, 15, 35, 29});
    });
    const int wide = leftmostInk(0, 14);
    EXPECT_GE(wide, 5);
    // One pixel of slack leaves room for the blank column a glyph may have at its left side.
    EXPECT_LE(wide, 6) << "cut on the right only";
    EXPECT_EQ(At(15, 5), kWhite) << "clipped to the rectangle";
    EXPECT_GT(leftmostInk(15, 29), 15) << "text that fits stays centred";
}

// The caller's brush fills the body; its three pens draw the body's outline (inner), the
// shadow one pixel lower right and the edge at the rectangle, in that order of visibility.
TEST_F(QrdcTest, RoundRect3DObjectsDrawsWithTheCallersBrushAndPens) {
    constexpr COLORREF kBody = RGB(0x10, 0x80, 0x10);
    constexpr COLORREF kInner = RGB(0xF0, 0xC0, 0x00);
    constexpr COLORREF kShadow = RGB(0x40, 0x40, 0x40);
    constexpr COLORREF kEdge = RGB(0x00, 0x60, 0xFF);
    Paint([](CQRDC& dc) {
        dc.DrawRoundRect3DObjects(QBrush(ToQColor(kBody)), {kInner, 1}, {kShadow, 1}, {kEdge, 1},
                                  {2, 2, 30, 20}, 6);
    });
    struct Probe {
        int x, y;
        COLORREF colour;
        const char* what;
    };
    // The rectangle ends at (30, 20) exclusive, so the shadow lies in column 29 and row 19. The
    // body's outline runs one pixel further in, from 3 to 28 across and 3 to 18 down. The
    // rectangle's own corners stay white because of the rounding.
    const Probe probes[] = {
        {15, 2, kEdge, "edge, top"},        {2, 10, kEdge, "edge, left"},
        {15, 19, kShadow, "shadow, bottom"}, {29, 10, kShadow, "shadow, right"},
        {15, 3, kInner, "inner, top"},      {3, 10, kInner, "inner, left"},
        {15, 18, kInner, "inner, bottom"},  {28, 10, kInner, "inner, right"},
        {15, 10, kBody, "body"},            {5, 6, kBody, "body near a corner"},
        {2, 2, kWhite, "outside the top-left corner"},
        {29, 19, kWhite, "outside the bottom-right corner"},
        {30, 10, kWhite, "right of the shadow"}, {15, 20, kWhite, "below the shadow"},
        {15, 1, kWhite, "above the edge"},   {1, 10, kWhite, "left of the edge"},
    };
    for (const Probe& p : probes) EXPECT_EQ(At(p.x, p.y), p.colour) << p.what;

    // The colour form is this form with a solid brush and one-pixel pens of its colours.
    const QImage objects = image_;
    SetUp();
    // The colour form takes the edge before the shadow, while the object form takes the inner pen,
    // the shadow and then the edge. Swapping them would still compile.
    Paint([](CQRDC& dc) { dc.DrawRoundRect3D(kBody, kEdge, kShadow, {2, 2, 30, 20}, 6); });
    const QImage colours = image_;
    SetUp();
    Paint([](CQRDC& dc) {
        dc.DrawRoundRect3DObjects(QBrush(ToQColor(kBody)), {kBody, 1}, {kShadow, 1}, {kEdge, 1},
                                  {2, 2, 30, 20}, 6);
    });
    EXPECT_EQ(colours, image_);
    // The first image used a separate inner colour, so it must differ. This shows that the inner
    // pen really has an effect.
    EXPECT_NE(objects, image_);

    // A hatched brush shows through the body; a wider edge pen reaches further in.
    SetUp();
    Paint([](CQRDC& dc) {
        dc.DrawRoundRect3DObjects(QBrush(ToQColor(kBody), Qt::Dense4Pattern), {kInner, 1},
                                  {kShadow, 1}, {kEdge, 3}, {2, 2, 30, 20}, 6);
    });
    int body = 0, other = 0;
    // Samples the middle of row 10, well away from outlines and corners, and sorts the pixels into
    // body colour and the rest.
    for (int x = 8; x < 22; ++x) (At(x, 10) == kBody ? body : other) += 1;
    EXPECT_GT(body, 0);
    EXPECT_GT(other, 0) << "a pattern brush is not a solid fill";
    // Three pixels centred on row 2 cover rows 1 to 3. Row 1 was still white with the one-pixel
    // edge above.
    EXPECT_EQ(At(15, 1), kEdge) << "a three-pixel edge is centred on the outline";
}

TEST_F(QrdcTest, PainterStateUnchangedAfterEachCall) {
    using namespace platform::ui;
    const QImage bitmap = Solid(4, 4, kBlue);
    const QFont font = MakeFont(u"Tahoma", -11);
    // Lambdas that need the bitmap or the font capture them by reference, so both are declared
    // before this list. A new drawing helper belongs in here as well.
    const std::vector<std::pair<const char*, std::function<void(CQRDC&)>>> calls = {
        {"Draw3DFrame", [](CQRDC& dc) { dc.Draw3DFrame(4, kLight, kDark, 1, 1, 20, 20); }},
        {"DrawLine", [](CQRDC& dc) { dc.DrawLine(kRed, 3, 0, 0, 30, 20); }},
        {"DrawDoubleLine", [](CQRDC& dc) { dc.DrawDoubleLine(kRed, kBlue, 2, 0, 5, 30, 5, 1); }},
        {"FillSolid", [](CQRDC& dc) { dc.FillSolid(kRed, {0, 0, 5, 5}); }},
        {"DrawRoundRect3D",
         [](CQRDC& dc) { dc.DrawRoundRect3D(kRed, kDark, kLight, {2, 2, 30, 20}, 6); }},
        {"DrawRoundRect3DObjects",
         [](CQRDC& dc) {
             dc.DrawRoundRect3DObjects(QBrush(Qt::red, Qt::CrossPattern), {kBlue, 2},
                                       {kLight, 1, platform::ui::PenStyle::Dot}, {kDark, 1},
                                       {2, 2, 30, 20}, 6);
         }},
        {"DrawFrameRect", [](CQRDC& dc) { dc.DrawFrameRect(kRed, {2, 2, 30, 20}, true); }},
        {"DrawBitmap", [&](CQRDC& dc) { dc.DrawBitmap(bitmap, 3, 3); }},
        {"TileBitmap", [&](CQRDC& dc) { dc.TileBitmap(bitmap, 0, 0, 9, 9); }},
        {"DrawTransparentBitmap",
         [&](CQRDC& dc) { dc.DrawTransparentBitmap(bitmap, 1, 1, kBlue); }},
        {"HatchRect", [](CQRDC& dc) { dc.HatchRect({0, 0, 9, 9}, kRed); }},
        {"DarkenAndMerge", [&](CQRDC& dc) { dc.DarkenAndMerge(0, 0, 4, 4, bitmap); }},
        {"DrawTextInRect", [&](CQRDC& dc) {
             dc.DrawTextInRect(u"Gain", font, kRed, OPAQUE, DT_CENTER, {0, 0, 30, 14}); }},
        {"DrawTextClipped", [&](CQRDC& dc) {
             dc.DrawTextClipped(1, 1, u"Gain", font, kRed, OPAQUE, {0, 0, 10, 10}); }},
    };
    // The painter gets unusual values throughout. A call that resets to Qt's defaults is then
    // caught just like one that leaves its own pen or brush behind.
    QPainter painter(&image_);
    painter.setPen(QPen(Qt::green, 2, Qt::DashLine));
    painter.setBrush(QBrush(Qt::yellow, Qt::Dense3Pattern));
    painter.setFont(QFont("Liberation Serif", 20));
    painter.setBackground(QBrush(Qt::cyan));
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.translate(2, 1);
    // One CQRDC serves all calls in turn. A change that is left behind shows up right after the
    // call that made it, and the name in the message points to it.
    CQRDC dc(painter);
    for (const auto& [name, call] : calls) {
        call(dc);
        EXPECT_EQ(painter.pen(), QPen(Qt::green, 2, Qt::DashLine)) << name;
        EXPECT_EQ(painter.brush(), QBrush(Qt::yellow, Qt::Dense3Pattern)) << name;
        EXPECT_EQ(painter.font(), QFont("Liberation Serif", 20)) << name;
        EXPECT_EQ(painter.background(), QBrush(Qt::cyan)) << name;
        EXPECT_EQ(painter.backgroundMode(), Qt::OpaqueMode) << name;
        // Composition mode, clipping and brush origin were left at their defaults above, so these
        // checks look for values a call set for itself and did not put back.
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver) << name;
        EXPECT_EQ(painter.transform(), QTransform::fromTranslate(2, 1)) << name;
        EXPECT_FALSE(painter.hasClipping()) << name;
        EXPECT_EQ(painter.brushOrigin(), QPoint(0, 0)) << name;
    }
}

}  // namespace
