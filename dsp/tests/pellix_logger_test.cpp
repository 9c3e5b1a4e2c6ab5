// The logger's interval grid, its hand-over to the host and what it reports, driven by meter
// results written straight into a meter block.

#include <gtest/gtest.h>

#include "dsp/tests/pellix_fixture.h"

namespace dsp {
namespace {

using test::PellixMeter;

constexpr std::uint32_t kPeriod = 16;
// Ten periods of 16 make 160 samples, so ten steps cover one interval. It is signed so that
// -kInterval stays negative in the checks below.
constexpr std::int32_t kInterval = 10 * kPeriod;

// Each test gets its own meter block and a logger in the same fake memory, with a clock that moves
// one period per step. No meter routine runs here, so a value a test writes stays in the block for
// later steps until the test overwrites it.
class LoggerTest : public testing::Test {
protected:
    void SetUp() override {
        address_ = meter_.memory().New<PellixLogger>();
        logger_ = meter_.memory().At<PellixLogger>(address_);
        logger_->enable = 1;
        logger_->intervalLength = kInterval;
    }

    void EnableGroup(std::uint32_t group) {
        logger_->groupEnables[group] = 1;
        // The change counter is bumped along with the flag, the way the fixture's enable functions
        // publish a meter's parameters.
        ++logger_->groupChanges[group];
    }

    // One period at `time`; the default carries on from the last one.
    std::int32_t Step(std::int64_t time = -1) {
        // Any negative time means "carry on", so a test that wants a negative position has to move
        // the logger's origin instead.
        if (time >= 0) time_ = static_cast<std::uint64_t>(time);
        const std::int32_t r = PellixLoggerStep(meter_.space(), logger_, &meter_.block(), kPeriod, time_);
        // The clock advances even when the step is refused.
        time_ += kPeriod;
        return r;
    }
    void Steps(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(Step(), kPellixOk);
    }
    // Equal counters tell the logger that the host has taken the last interval; until then the
    // next one is not published.
    void Acknowledge() { logger_->acknowledged = logger_->intervalCounter; }

    float* QuasiPeaks() { return meter_.Array<float>(meter_.block().qpPeriodMaximum, 2); }
    std::uint32_t* QuasiPeakPositions() { return meter_.Array<std::uint32_t>(meter_.block().qpPeriodPosition, 2); }

    PellixMeter meter_{48000, kPeriod, 2};
    std::uint32_t address_ = 0;
    PellixLogger* logger_ = nullptr;
    std::uint64_t time_ = 0;
};

TEST_F(LoggerTest, RefusesWhatItCannotLog) {
    EXPECT_EQ(PellixLoggerStep(meter_.space(), nullptr, &meter_.block(), kPeriod, 0), kPellixFailed);
    EXPECT_EQ(PellixLoggerStep(meter_.space(), logger_, &meter_.block(), 0, 0), kPellixFailed);
    // The last length is 15 samples, one short of a single period.
    for (const std::int32_t length : {0, -kInterval, static_cast<std::int32_t>(kPeriod) - 1}) {
        logger_->intervalLength = length;
        EXPECT_EQ(Step(0), kPellixFailed) << length;
        EXPECT_EQ(logger_->intervalCounter, 0u);
    }
    // The length is still the refused 15 here, so kPellixOk shows that a disabled logger returns
    // before the length matters.
    logger_->enable = 0;
    EXPECT_EQ(Step(0), kPellixOk);
}

// Aligned to the grid, the tenth period of each interval closes it; the first interval after a
// (re)start only starts the logger.
TEST_F(LoggerTest, PublishesOnTheTenthPeriodOnceAcknowledged) {
    Steps(10);
    EXPECT_EQ(logger_->intervalCounter, 0u);
    EXPECT_EQ(logger_->started, 1u);
    Steps(9);
    EXPECT_EQ(logger_->intervalCounter, 0u);
    Steps(1);
    EXPECT_EQ(logger_->intervalCounter, 1u);
    EXPECT_EQ(logger_->newInterval, 1u);
    EXPECT_EQ(logger_->publishedStart, kInterval);
    // Not acknowledged: the next interval is dropped.
    Steps(10);
    EXPECT_EQ(logger_->intervalCounter, 1u);
    Acknowledge();
    Steps(10);
    EXPECT_EQ(logger_->intervalCounter, 2u);
    // Intervals start at 0, 160, 320 and 480: the first only starts the logger, the third was
    // dropped, so the second publication starts at 480.
    EXPECT_EQ(logger_->publishedStart, 3 * kInterval);
}

TEST_F(LoggerTest, AJumpRestartsTheGridAndDropsThePartialInterval) {
    Steps(20);
    ASSERT_EQ(logger_->intervalCounter, 1u);
    Acknowledge();
    // Jump into the middle of an interval: it is not published, the next whole one is.
    ASSERT_EQ(Step(100 * kPeriod + 5 * kPeriod), kPellixOk);
    EXPECT_EQ(logger_->started, 0u);
    // The jump lands on sample 1680, and rounding down to the 160-sample grid gives 1600.
    EXPECT_EQ(logger_->intervalStart, 100 * kPeriod);
    // With the jump's own period these make periods 105 to 109, which reach the grid line at 1760
    // and close the partial interval.
    Steps(4);
    EXPECT_EQ(logger_->intervalCounter, 1u);
    Steps(10);
    EXPECT_EQ(logger_->intervalCounter, 2u);
    EXPECT_EQ(logger_->publishedStart, 110 * kPeriod);
}

TEST_F(LoggerTest, NegativePositionsFallOnTheGrid) {
    logger_->origin = 1000 * kPeriod;
    // Time 15840 less the origin of 16000 gives position -160, itself a grid line.
    ASSERT_EQ(Step(1000 * kPeriod - 10 * kPeriod), kPellixOk);
    EXPECT_EQ(logger_->position, -kInterval);
    EXPECT_EQ(logger_->intervalStart, -kInterval);
}

TEST_F(LoggerTest, QuasiPeakInTheLastPeriodIsPublishedAtTheEndAndCarried) {
    EnableGroup(10);
    Steps(10);  // started
    QuasiPeaks()[0] = 0.25f;
    QuasiPeakPositions()[0] = 3;
    Steps(1);
    QuasiPeaks()[0] = 0.125f;
    Steps(8);
    QuasiPeaks()[0] = 0.5f;
    QuasiPeakPositions()[0] = kPeriod - 1;
    Steps(1);  // the interval's last period
    ASSERT_EQ(logger_->intervalCounter, 1u);
    EXPECT_FLOAT_EQ(logger_->published[10].a, 0.5f);
    // Positions count from the interval's start: nine whole periods of 16 plus 15 make 159.
    EXPECT_EQ(logger_->published[10].position, static_cast<std::uint32_t>(kInterval - 1));
    // Carried into the next interval at its start.
    EXPECT_FLOAT_EQ(logger_->live[10].a, 0.5f);
    EXPECT_EQ(logger_->live[10].position, 0u);
    EXPECT_EQ(logger_->resetFlags[10], 0u);
    // An earlier maximum of the interval is published where it happened.
    Acknowledge();
    // This must exceed the carried 0.5, or the carried value would remain the interval's maximum.
    QuasiPeaks()[0] = 0.75f;
    QuasiPeakPositions()[0] = 7;
    Steps(1);
    QuasiPeaks()[0] = 0.0f;
    Steps(9);
    ASSERT_EQ(logger_->intervalCounter, 2u);
    EXPECT_FLOAT_EQ(logger_->published[10].a, 0.75f);
    EXPECT_EQ(logger_->published[10].position, 7u);
}

TEST_F(LoggerTest, WindowsLogTheirMinimumAndMaximum) {
    EnableGroup(13);
    EnableGroup(16);
    auto& b = meter_.block();
    float* sums = meter_.Floats(b.momentarySums);
    Steps(10);
    for (int i = 0; i < 10; ++i) {
        sums[0] = 1.0f + i;
        // The entry after the two channels runs down from 10 to 1 while channel 0 runs up, so
        // minimum and maximum are met at opposite ends.
        sums[2] = 10.0f - i;
        Steps(1);
    }
    ASSERT_EQ(logger_->intervalCounter, 1u);
    EXPECT_FLOAT_EQ(logger_->published[28].a, 1.0f);
    EXPECT_FLOAT_EQ(logger_->published[28].b, 10.0f);
    EXPECT_FLOAT_EQ(logger_->published[34].a, 1.0f);
    EXPECT_FLOAT_EQ(logger_->published[34].b, 10.0f);
    // A change of the window's length restarts its quantities.
    Acknowledge();
    sums[0] = 50.0f;
    Steps(1);
    b.momentaryPeriods += 1;
    // Had the quantities not restarted, the 50 logged one period earlier would still be the
    // maximum.
    sums[0] = 20.0f;
    Steps(9);
    EXPECT_FLOAT_EQ(logger_->published[28].a, 20.0f);
    EXPECT_FLOAT_EQ(logger_->published[28].b, 20.0f);
}

TEST_F(LoggerTest, StereoLoggerReportsOnlyWhatAStereoStemHas) {
    for (std::uint32_t g = 0; g < kPellixLoggerGroups; ++g) EnableGroup(g);
    auto& b = meter_.block();
    // The table holds addresses of rows, so reaching a coefficient takes a second lookup.
    const std::uint32_t* rows = meter_.Array<std::uint32_t>(b.correlationTable, 1);
    meter_.Array<float>(rows[0], 1)[0] = 2.0f;  // clamped to 1
    for (std::uint32_t id = 0; id < kPellixLoggerIds; ++id) {
        // The marker shows which ids the logger writes: one it leaves alone still reads -123 after
        // the interval is published.
        logger_->published[id].a = -123.0f;
        logger_->live[id].a = -123.0f;
    }
    // Ten steps start the logger and ten fill the interval it publishes; no acknowledgement is
    // needed before the first one.
    Steps(20);
    ASSERT_EQ(logger_->intervalCounter, 1u);
    EXPECT_FLOAT_EQ(logger_->published[0].b, 1.0f);
    const std::uint32_t absent[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 18, 19, 20, 21,
                                    24, 25, 26, 27, 30, 31, 32, 33, 37, 38, 39, 40, 44, 45, 46, 47};
    for (const std::uint32_t id : absent) {
        EXPECT_EQ(logger_->published[id].a, -123.0f) << "id " << id;
        EXPECT_EQ(logger_->live[id].a, -123.0f) << "id " << id;
    }
    // An id outside the absent list has lost its marker, so the checks above do not pass merely
    // because nothing was written.
    EXPECT_NE(logger_->published[22].a, -123.0f);
}

}  // namespace
}  // namespace dsp
