/*
 * Checks the PID servo by feeding it short input series and comparing output, residual and state
 * flags with values worked out by hand. MarkNewMeasurement makes the next Update a measured one;
 * an Update without it coasts on what earlier ones left behind. Most tests give weight to a single
 * term, so the expected output is a plain sum divided by the integrator size. The later tests
 * follow the steadiness check, which compares the input sums of successive blocks of ten updates
 * and switches the long window.
 */
#include "tarn/streaming/pid_servo.h"

#include <gtest/gtest.h>

namespace tarn::studio {
namespace {

// Sizes are held to 2..100: 1, 0 and -5 all become 2, and 500 becomes 100.
TEST(PidServo, IntegratorSizeIsClamped) {
    const struct {
        int asked;
        int kept;
    } cases[] = {{1, 2}, {0, 2}, {-5, 2}, {2, 2}, {50, 50}, {100, 100}, {500, 100}};
    for (const auto& c : cases) {
        CVNPID pid;
        pid.SetIntegratorSize(c.asked);
        EXPECT_EQ(pid.GetIntegratorSize(), c.kept) << c.asked;
    }
}

TEST(PidServo, WithoutMeasurementAndNoResidualTheInputPassesScaled) {
    CVNPID pid;
    pid.Configure(2.5f, 1, 1, 1, 4, false, true);
    for (float x : {0.0f, 1.0f, -3.0f, 1000.0f}) EXPECT_FLOAT_EQ(pid.Update(x), 2.5f * x);
}

TEST(PidServo, CoastingAfterAnUpdateWithoutResidualPassesThrough) {
    CVNPID pid;
    pid.Configure(3, 1, 0, 0, 4, false, false);  // u = e: the residual is 0
    pid.MarkNewMeasurement();
    EXPECT_FLOAT_EQ(pid.Update(2.0f), 6.0f);
    EXPECT_FLOAT_EQ(pid.Residual(), 0.0f);
    EXPECT_FLOAT_EQ(pid.Update(5.0f), 15.0f);
}

TEST(PidServo, IntegralDropsTheOldestEntryWhileCoasting) {
    CVNPID pid;
    const float g = 2.0f;
    pid.Configure(g, 0, 1, 0, 4, false, false);
    for (float m : {1.0f, 1.0f, 1.0f}) {
        pid.MarkNewMeasurement();
        pid.Update(m);
    }
    // The window now holds 1, 1, 1 and 2, so the output is 5 / 4 = 1.25 and the residual 2 - 1.25
    // = 0.75. It has to be non-zero: with none, the next update would pass its input through
    // instead of using the integral.
    pid.MarkNewMeasurement();
    EXPECT_FLOAT_EQ(pid.Update(2.0f), g * 1.25f);
    EXPECT_FLOAT_EQ(pid.Residual(), 0.75f);
    // (1 + 1 + 1 + 2 - 1) / 4
    EXPECT_FLOAT_EQ(pid.Update(0.0f), g * 1.0f);
    EXPECT_EQ(pid.CoastingCount(), 1);
}

// The mark is a flag, not a count, and one Update uses it up.
TEST(PidServo, MarkingTwiceCountsOnce) {
    CVNPID pid;
    pid.Configure(1, 0, 1, 0, 2, false, false);
    pid.MarkNewMeasurement();
    pid.MarkNewMeasurement();
    pid.Update(4.0f);  // one measurement: S = 4, u = 2
    EXPECT_FLOAT_EQ(pid.Residual(), 2.0f);
    // The next update coasts: a second measurement would have given 4.
    EXPECT_FLOAT_EQ(pid.Update(4.0f), 2.0f);
    EXPECT_EQ(pid.CoastingCount(), 1);
}

TEST(PidServo, ResizingEmptiesTheIntegral) {
    CVNPID pid;
    pid.Configure(1, 0, 1, 0, 4, false, false);
    for (int i = 0; i < 4; ++i) {
        pid.MarkNewMeasurement();
        pid.Update(8.0f);
    }
    pid.SetIntegratorSize(2);
    pid.MarkNewMeasurement();
    // Only the new error counts: 1 / 2 x 2, not the 32 summed before the resize.
    EXPECT_FLOAT_EQ(pid.Update(2.0f), 1.0f);
}

// The inputs 0..9 and then 9..0 both sum to 45. The first block has nothing to be compared with,
// so the earliest possible start is update 21.
TEST(PidServo, LongWindowStartsOnlyAfterASteadyBlock) {
    CVNPID pid;
    pid.Configure(1, 0, 1, 0, 8, true, false);
    // A first block of ten moving updates, then a block with the same input sum.
    for (int i = 0; i < 10; ++i) {
        pid.MarkNewMeasurement();
        pid.Update(static_cast<float>(i));
        EXPECT_FALSE(pid.IsLongWindowActive()) << i;
    }
    for (int i = 0; i < 10; ++i) {
        pid.MarkNewMeasurement();
        pid.Update(static_cast<float>(9 - i));
        EXPECT_FALSE(pid.IsLongWindowActive()) << "second block " << i;
    }
    // The check runs at the first update after the block: equal sums make it steady.
    pid.MarkNewMeasurement();
    pid.Update(1.0f);
    EXPECT_TRUE(pid.IsSteady());
    EXPECT_TRUE(pid.IsLongWindowActive());
}

TEST(PidServo, LongWindowStopsWhenTheInputMovesAgain) {
    CVNPID pid;
    pid.Configure(1, 0, 1, 0, 8, true, false);
    for (int i = 0; i < 21; ++i) {
        pid.MarkNewMeasurement();
        pid.Update(1.0f);
    }
    ASSERT_TRUE(pid.IsLongWindowActive());
    // Update 21 already opened the third block with a 1, so nine of these complete it at 1 + 9 x
    // 50 = 451 against 10 before. The tenth runs the check.
    for (int i = 0; i < 10; ++i) {
        pid.MarkNewMeasurement();
        pid.Update(50.0f);
    }
    EXPECT_FALSE(pid.IsSteady());
    EXPECT_FALSE(pid.IsLongWindowActive());
}

// The third block sums to 10.5 or 9.5 for the small steps and to 12 or 8 for the large ones,
// against 10 before. The first two blocks are equal, so the move before is zero and a small step
// passes in either direction.
TEST(PidServo, SmallMovesOppositeToTheLastKeepItSteady) {
    const struct {
        float step;  // added to every input of the third block
        bool steady;
    } cases[] = {{0.0f, true}, {0.05f, true}, {-0.05f, true}, {0.2f, false}, {-0.2f, false}};
    for (const auto& c : cases) {
        CVNPID pid;
        pid.Configure(1, 0, 1, 0, 8, true, false);
        for (int i = 0; i < 20; ++i) {
            pid.MarkNewMeasurement();
            pid.Update(1.0f);
        }
        for (int i = 0; i < 10; ++i) {
            pid.MarkNewMeasurement();
            pid.Update(1.0f + c.step);
        }
        // One more update is needed, because the third block is judged only when the next one
        // begins.
        pid.MarkNewMeasurement();
        pid.Update(1.0f);
        EXPECT_EQ(pid.IsSteady(), c.steady) << c.step;
    }
}

}  // namespace
}  // namespace tarn::studio
