// The input check window without a display: its figures, bars and scale as tables, and the
// window reading the card on its reader.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "platform/registry/registry.h"
#include "tarn/ui/windows/model/input_check.h"
#include "tarn/ui/windows/model/tests/status_fixture.h"

namespace tarn::ui::windows::input_check_test {
namespace {

using testing::CPaceRef;

// The fills of a display list inside a panel's bar band (window coordinates).
std::vector<monitoring::DisplayFill> BarFills(const monitoring::DisplayList& list, LONG top) {
    std::vector<monitoring::DisplayFill> fills;
    for (const monitoring::DisplayItem& item : list.items)
        if (const auto* fill = std::get_if<monitoring::DisplayFill>(&item))
            if (fill->rect.top == top && fill->rect.bottom - fill->rect.top < 20)
                fills.push_back(*fill);
    return fills;
}

// The scale's figures are told from other text by place alone: top at 25, left at 58 or more.
// Callers take front and back as the lowest and highest figure, so the list has to hold them from
// left to right.
std::vector<std::u16string> Labels(const monitoring::DisplayList& list) {
    std::vector<std::u16string> labels;
    for (const monitoring::DisplayItem& item : list.items)
        if (const auto* text = std::get_if<monitoring::DisplayText>(&item))
            if (text->rect.top == 25 && text->rect.left >= 58) labels.push_back(text->text);
    return labels;
}

bool HasText(const monitoring::DisplayList& list, std::u16string_view wanted) {
    for (const monitoring::DisplayItem& item : list.items)
        if (const auto* text = std::get_if<monitoring::DisplayText>(&item))
            if (text->text == wanted) return true;
    return false;
}

// The bar starts in the middle of a 240 pixel panel, and 400 ppm times the scale fills one half:
// 150 ppm at scale 1 ends at 120 + 150 * 120 / 400 = 165, while -2500 ppm is cut off at 0. 400 ppm
// still fits scale 1; 401 needs 5.
TEST(InputCheck, DeviationTable) {
    struct Case {
        LONG deviation;
        int scaleAfter;
        LONG barEnd;  // at scale 1
        std::u16string text;
    };
    const Case cases[] = {
        {150, 1, 165, u"48.00720kHz     +150ppm"},     {-2500, 25, 0, u"47.88000kHz    -2500ppm"},
        {45000, 250, 240, u"50.16000kHz   +45000ppm"}, {0, 1, 120, u"48.00000kHz       +0ppm"},
        {400, 1, 240, u"48.01920kHz     +400ppm"},     {401, 5, 240, u"48.01925kHz     +401ppm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InputCheckScale(c.deviation), c.scaleAfter) << c.deviation;
        EXPECT_EQ(DeviationBarEnd(c.deviation, 1), c.barEnd) << c.deviation;
        EXPECT_EQ(DeviationText(c.deviation, 48000), c.text);
    }
    // The colour goes by the bar's end in pixels, not by ppm: 165 is the end of +150 ppm above. 12
    // pixels from the middle give half red on full green, 45 give full red with little green.
    EXPECT_EQ(DeviationBarColour(165), RGB(255, 31, 0));
    EXPECT_EQ(DeviationBarColour(132), RGB(127, 255, 0));
    EXPECT_EQ(DeviationBarColour(0), RGB(255, 0, 0));
}

// 71582789 times 30 is 2147483670, just past the 2147483647 a 32 bit LONG can hold, and the lowest
// LONG has no positive counterpart. A bar end worked out in LONG could wrap on such values and
// leave the panel.
TEST(InputCheck, ExtremeDeviationsStayInside) {
    for (LONG d : {std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::min(),
                   LONG{71582789}, LONG{-71582789}}) {
        for (int scale : {1, 5, 250}) {
            const LONG x = DeviationBarEnd(d, scale);
            EXPECT_GE(x, 0) << d;
            EXPECT_LE(x, 240) << d;
        }
        EXPECT_EQ(InputCheckScale(d), 250);
    }
    EXPECT_EQ(DeviationBarEnd(std::numeric_limits<LONG>::max(), 250), 240);
}

TEST(InputCheck, Labels) {
    EXPECT_EQ(InputCheckLabel(1, 0), u"-400");
    EXPECT_EQ(InputCheckLabel(1, 8), u"400");
    EXPECT_EQ(InputCheckLabel(25, 0), u"-10000");
    EXPECT_EQ(InputCheckLabel(100, 8), u"40000");
    // A figure is (k - 4) * 100 * scale. At scale 250 a step is 25000, and just the even steps get
    // a figure, shortened to thousands: k = 2 is -50000, written -50k.
    const std::u16string wide[] = {u"-100k", u"", u"-50k", u"", u"0k", u"", u"50k", u"", u"100k"};
    for (int k = 0; k <= 8; ++k) EXPECT_EQ(InputCheckLabel(250, k), wide[k]);
}

TEST(InputCheck, JitterBar) {
    struct Case {
        float jitter;
        LONG width;
    };
    // One pixel is one nanosecond, cut to whole pixels and capped at 240. Infinity gives 0 and not
    // the cap, so values that are not finite have to be sorted out before the cap is applied.
    const Case cases[] = {{300.0f, 240},      {12.7f, 12},
                          {0.0f, 0},          {-5.0f, 0},
                          {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 0}};
    for (const Case& c : cases) EXPECT_EQ(JitterBarWidth(c.jitter), c.width) << c.jitter;
    monitoring::DisplayList list;
    DrawInputCheck(list, monitoring::InputCheckReading{0, 300.0f, 48000}, 1);
    const std::vector<monitoring::DisplayFill> bars = BarFills(list, 91);
    ASSERT_EQ(bars.size(), 1u);
    // The bar starts one pixel right of the panel's origin at 70, but its end is still counted
    // from 70.
    EXPECT_EQ(bars[0].rect.left, 71);
    EXPECT_EQ(bars[0].rect.right, 70 + 240);  // the panel's edge, not beyond
    EXPECT_EQ(bars[0].colour, RGB(255, 255, 128));
    EXPECT_TRUE(HasText(list, u"300.0 ns"));
}

TEST(InputCheck, DrawsTheBarAndLabelsOfTheScaleInForce) {
    monitoring::DisplayList list;
    EXPECT_EQ(DrawInputCheck(list, monitoring::InputCheckReading{150, 0, 48000}, 1), 1);
    std::vector<monitoring::DisplayFill> bars = BarFills(list, 40);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].rect.left, 70 + 120);
    EXPECT_EQ(bars[0].rect.right, 70 + 165);
    EXPECT_EQ(bars[0].colour, RGB(255, 31, 0));
    EXPECT_EQ(Labels(list).front(), u"-400");
    EXPECT_TRUE(HasText(list, u"48.00720kHz     +150ppm"));
}

class CTestCard final : public monitoring::IInputCheckSource {
public:
    // Keeps a reference, so the test's reading has to outlive the window that owns this source.
    explicit CTestCard(monitoring::InputCheckReading& reading) : reading_(reading) {}
    monitoring::InputCheckReading Read() override {
        ++reads;
        return reading_;
    }
    int reads = 0;

private:
    monitoring::InputCheckReading& reading_;
};

class InputCheckWindow : public testing::StatusWindowTest {};

TEST_F(InputCheckWindow, NewScaleShowsOnTheNextPaint) {
    monitoring::InputCheckReading card{-2500, 1.5f, 48000};
    auto* window = new CTarnInputCheckWnd(std::make_unique<CTestCard>(card), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    EXPECT_EQ(views_.record.args.title, u"Tarn Input Check");
    EXPECT_FALSE(views_.record.args.placed);  // nothing saved: its default place
    pace_.AwaitReader();
    EXPECT_EQ(pace_.LastPeriod(), std::chrono::milliseconds(500));
    // The card is read by the reader and not by Paint, so without this step the first paint would
    // have no -2500 ppm to show.
    ASSERT_TRUE(pace_.Step());
    monitoring::DisplayList first;
    window->Paint(first, CTarnInputCheckWnd::kClient);
    EXPECT_EQ(Labels(first).front(), u"-400");
    EXPECT_EQ(BarFills(first, 40)[0].rect.left, 70);  // the old scale, clamped
    // The first paint drew at scale 1 and then took over the scale its reading asks for, so the
    // second paint is the first to show -4 * 100 * 25 at its left end.
    EXPECT_EQ(window->Scale(), 25);
    monitoring::DisplayList next;
    window->Paint(next, CTarnInputCheckWnd::kClient);
    EXPECT_EQ(Labels(next).front(), u"-10000");
    EXPECT_EQ(Labels(next).back(), u"10000");
    window->Destroy();
}

TEST_F(InputCheckWindow, SettingsReadAndWritten) {
    {
        auto key =
            platform::RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\TarnInputCheck");
        ASSERT_TRUE(key);
        // RefreshRate sets both the repaint period and the reader's. AcquisitionRate is 7 to show
        // that it has no say in the period and is still 7 after the settings are written.
        key.value.SetDword(u"InputCheckWnd RefreshRate", 250);
        key.value.SetDword(u"InputCheckWnd AcquisitionRate", 7);
        key.value.SetDword(u"InputCheckWnd Left", 40);
        key.value.SetDword(u"InputCheckWnd Top", 30);
    }
    monitoring::InputCheckReading card;
    auto* window = new CTarnInputCheckWnd(std::make_unique<CTestCard>(card), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    EXPECT_EQ(views_.record.repaintPeriod, 250);
    const RECT placement = views_.record.args.placement;
    EXPECT_EQ(placement.left, 40);
    EXPECT_TRUE(views_.record.args.placed);
    EXPECT_EQ(placement.right, 380);
    EXPECT_EQ(placement.bottom, 180);
    pace_.AwaitReader();
    EXPECT_EQ(pace_.LastPeriod(), std::chrono::milliseconds(250));
    window->Destroy();
    auto key =
        platform::RegistryKey::CurrentUser().Open(u"Software\\Corvane\\Tarn\\TarnInputCheck");
    ASSERT_TRUE(key);
    EXPECT_EQ(key.value.QueryDword(u"InputCheckWnd AcquisitionRate").value, 7u);
    EXPECT_EQ(key.value.QueryDword(u"InputCheckWnd RefreshRate").value, 250u);
    // This test never sets Alpha, so the window has to be the one that writes it.
    EXPECT_TRUE(key.value.QueryDword(u"Alpha"));
}

TEST_F(InputCheckWindow, StoredCornerAtTheRangesEndKeepsTheWindowsSize) {
    {
        auto key =
            platform::RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\TarnInputCheck");
        ASSERT_TRUE(key);
        // Adding 340 to this left edge would overflow a 32 bit LONG. The corner is moved back
        // instead: right is 2147483647 and left becomes 2147483307. Top gives way likewise, as
        // 2147483632 + 150 is past the end too.
        key.value.SetDword(u"InputCheckWnd Left", 0x7FFFFFFF);
        key.value.SetDword(u"InputCheckWnd Top", 0x7FFFFFF0);
    }
    monitoring::InputCheckReading card;
    auto* window = new CTarnInputCheckWnd(std::make_unique<CTestCard>(card), nullptr,
                                          std::make_unique<CPaceRef>(pace_));
    ASSERT_TRUE(window->Open(nullptr));
    const RECT placement = views_.record.args.placement;
    EXPECT_EQ(placement.right, std::numeric_limits<LONG>::max());
    EXPECT_EQ(placement.right - placement.left, 340);
    EXPECT_EQ(placement.bottom - placement.top, 150);
    window->Destroy();
}

}  // namespace
}  // namespace tarn::ui::windows::input_check_test
