/*
 * Checks a small level meter: how its level falls and its peak holds, which segments and lamp
 * light up, and where its parts are drawn. Time passes only through SetLevel, each call being one
 * update, so the tests count calls instead of waiting.
 */
#include "tarn/ui/kit/model/mini_meter.h"

#include <gtest/gtest.h>

namespace mini_meter_test {

using namespace tarn::ui;

TEST(MiniMeterModelTest, FallsHalfADecibelAnUpdateAndHoldsItsPeakFiftyUpdates) {
    CMiniMeterModel meter(false, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(meter.GetLevel(), -144.5f);
    EXPECT_FLOAT_EQ(meter.GetPeak(), -144.5f);
    meter.SetLevel(-20);
    EXPECT_FLOAT_EQ(meter.GetLevel(), -20);
    EXPECT_FLOAT_EQ(meter.GetPeak(), -20);
    // After 49 of these updates the level is at -44.5 while the peak still stands.
    for (int update = 1; update < 50; ++update) {
        meter.SetLevel(-60);
        ASSERT_FLOAT_EQ(meter.GetLevel(), -20 - 0.5f * update) << update;
        ASSERT_FLOAT_EQ(meter.GetPeak(), -20) << update;
    }
    // The 50th update ends the hold. The peak drops to the level just passed in, -60, not to the
    // slowly falling displayed level of -45.
    meter.SetLevel(-60);
    EXPECT_FLOAT_EQ(meter.GetPeak(), -60);
    EXPECT_EQ(meter.GetHoldCount(), 50);
}

TEST(MiniMeterModelTest, AHigherLevelRestartsTheHold) {
    CMiniMeterModel meter(false, 0, 0, 0, 0);
    meter.SetLevel(-20);
    for (int i = 0; i < 30; ++i) meter.SetLevel(-60);
    meter.SetLevel(-10);
    // Without a restart, the 30 updates already counted would end the hold on the 20th of these.
    for (int i = 0; i < 49; ++i) meter.SetLevel(-60);
    EXPECT_FLOAT_EQ(meter.GetPeak(), -10);
    meter.SetLevel(-60);
    EXPECT_FLOAT_EQ(meter.GetPeak(), -60);
}

TEST(MiniMeterModelTest, LightsTheSegmentsALevelReachesAndTheLampAboveZero) {
    struct Case {
        float level;
        int lit;
        bool lamp;
        int peakSegment;
    };
    const Case cases[] = {{0, 16, false, 0},
                          {-3, 14, false, 2},
                          {-20, 5, false, 11},
                          {-100, 0, false, -1},
                          {0.5f, 16, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Each row needs a new meter, because a used one would fall only half a decibel towards a
        // lower level.
        CMiniMeterModel meter(false, 0, 0, 0, 0);
        meter.SetLevel(c.level);
        EXPECT_EQ(meter.LitSegments(), c.lit);
        EXPECT_EQ(meter.LampLit(), c.lamp);
        EXPECT_EQ(meter.PeakLamp(), c.lamp);
        // Segment 0 is the top one, so the peak segment is 16 minus the lit count: 16 - 5 = 11. It
        // is -1 when nothing is lit or when the lamp shows the peak instead.
        EXPECT_EQ(meter.PeakSegment(), c.peakSegment);
        meter.SetDisabled(true);
        EXPECT_EQ(meter.LitSegments(), 0);
        EXPECT_FALSE(meter.LampLit() || meter.PeakLamp());
        EXPECT_EQ(meter.PeakSegment(), -1);
    }
}

// A scale adds 19 to the width; on the left it also shifts the bar by 19, from 2 to 21. Segments
// are 2 high and 3 apart: 9 + 15 * 3 = 54.
TEST(MiniMeterModelTest, ScaleSideSetsTheWidthAndMovesTheBar) {
    const CMiniMeterModel bare(false, 0, 0, 0, 0);
    const CMiniMeterModel left(false, 0, 0, 1, 0);
    const CMiniMeterModel right(false, 0, 0, 2, 7);
    EXPECT_EQ(bare.GetWidth(), 9);
    EXPECT_EQ(left.GetWidth(), 28);
    EXPECT_EQ(right.GetWidth(), 28);
    EXPECT_EQ(right.GetOption(), 7);
    EXPECT_EQ(bare.LampRect(), (KitRect{2, 3, 7, 6}));
    EXPECT_EQ(bare.SegmentRect(0), (KitRect{2, 9, 7, 11}));
    EXPECT_EQ(bare.SegmentRect(15), (KitRect{2, 54, 7, 56}));
    EXPECT_EQ(left.LampRect(), (KitRect{21, 3, 26, 6}));
    EXPECT_EQ(left.SegmentRect(1), (KitRect{21, 12, 26, 14}));
    EXPECT_EQ(right.SegmentRect(1), bare.SegmentRect(1));
    EXPECT_EQ(bare.ScaleBox(0), KitRect{});
    // Boxes of 15 x 14 centred on every fourth segment, 12 apart.
    EXPECT_EQ(left.ScaleBox(0), (KitRect{2, 3, 17, 17}));
    EXPECT_EQ(left.ScaleBox(1), (KitRect{2, 15, 17, 29}));
    EXPECT_EQ(right.ScaleBox(3).left, 11);
}

// The index matches ScaleBox, so text 3 belongs to segment 12.
TEST(MiniMeterModelTest, ScaleReadsEveryFourthMark) {
    EXPECT_EQ(CMiniMeterModel::ScaleText(0), u" 0");
    EXPECT_EQ(CMiniMeterModel::ScaleText(1), u"-6");
    EXPECT_EQ(CMiniMeterModel::ScaleText(2), u"-12");
    EXPECT_EQ(CMiniMeterModel::ScaleText(3), u"-24");
}

}  // namespace mini_meter_test
