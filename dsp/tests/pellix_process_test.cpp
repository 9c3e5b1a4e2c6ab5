// The per-period Pellix entry on a studio's buses split over two cores, the fold-down, and the
// distribution rule that keeps each stem on one core.

#include <gtest/gtest.h>

#include <cstddef>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_setup.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/kernel_fixture.h"

namespace dsp {
namespace {

constexpr std::uint32_t kEngineRate = 48000;
constexpr std::uint32_t kBlocks = 4;
constexpr std::uint32_t kEnginePeriod = kBlocks * kBlockSamples;
constexpr std::uint32_t kBuses = 8;

// The tests compare the printer's whole captured output with these two texts, so a changed word or
// a lost final newline fails them.
const char kStereoSplit[] =
    "SMP error: Pellix relies that all stereo channels of one same stem/bus are processed in the "
    "same core.\n";
const char kSurroundSplit[] =
    "SMP error: Pellix relies that all surround channels of one same stem/bus are processed in "
    "the same core.\n";

// Builds an engine on two cores, cut at bus 4, with a stereo stem on buses 0 and 1 and a surround
// stem on buses 2 to 7. The surround stem straddles that cut, so a test that wants metering has to
// call KeepPellixStemsTogether first.
class PellixProcessTest : public testing::Test {
protected:
    void SetUp() override {
        environment_.addresses = &mem_;
        environment_.printer = &printer_;
        // Where the output patch gain finds it.
        stages_.PellixProcess = PellixProcess;
        environment_.stages = &stages_;
        instance_ = CreateKernelEngineInstance(environment_, 0b11);
        ASSERT_NE(instance_, nullptr);
        // Drops whatever the creation printed, so that a later Take returns just the messages of
        // the test's own calls.
        printer_.Take();

        stateAddress_ = mem_.New<KernelEngineState>();
        state_ = mem_.At<KernelEngineState>(stateAddress_);
        // The last two numbers are the first output bus and the number of buses: core 0 has buses
        // 0 to 3 and core 1 has 4 to 7.
        state_->coreSlices[0] = {0, 0, 0, 4};
        state_->coreSlices[1] = {0, 0, 4, 4};

        // The table holds 32-bit core memory addresses rather than pointers, so a test reaches a
        // bus buffer by passing its entry through mem_.At.
        const std::uint32_t table = mem_.New<std::uint32_t>(kBuses);
        for (std::uint32_t bus = 0; bus < kBuses; ++bus) {
            buses_[bus] = mem_.New<float>(kEnginePeriod);
            mem_.At<std::uint32_t>(table, kBuses)[bus] = buses_[bus];
            // Bus k carries a constant (k + 1) / 16.
            std::fill_n(mem_.At<float>(buses_[bus], kEnginePeriod), kEnginePeriod, (bus + 1) / 16.0f);
        }
        recordAddress_ = mem_.New<PellixRecord>();
        // KeepPellixStemsTogether is given just the state's address and gets from there to the
        // stem lists through this field.
        state_->pellixMetering = recordAddress_;
        record_ = mem_.At<PellixRecord>(recordAddress_);
        record_->header.size = sizeof(PellixRecord);
        record_->header.kind = 8;
        record_->header.specific[0] = kBuses;
        record_->header.specific[1] = table;
        record_->header.state = stateAddress_;
        record_->header.blocksPerPeriod = kBlocks;
        record_->foldDownLeft = mem_.New<float>(kEnginePeriod);
        record_->foldDownRight = mem_.New<float>(kEnginePeriod);
        // The meters lie inside the record, so their core memory addresses are the record's
        // address plus the field's offset. The last argument is the channel count, 2 for stereo
        // and 6 for surround.
        ASSERT_TRUE(SetUpPellixMeter(mem_, recordAddress_ + offsetof(PellixRecord, stereo), kEngineRate, kEnginePeriod, 2));
        ASSERT_TRUE(SetUpPellixMeter(mem_, recordAddress_ + offsetof(PellixRecord, surround), kEngineRate, kEnginePeriod, 6));
        // The setting is written first and its change counter raised after it, an order the tests
        // below keep for the settings they switch.
        for (PellixMeterBlock* b : {&record_->stereo, &record_->surround}) {
            b->peakEnable = 1;
            ++b->peakChange;
        }
        SetStems({0, 1}, {2, 3, 4, 5, 6, 7});
    }

    void TearDown() override { DestroyKernelEngineInstance(instance_); }

    void SetStems(std::array<std::uint32_t, 2> stereo, std::array<std::uint32_t, 6> surround) {
        std::copy(stereo.begin(), stereo.end(), record_->stereoBuses);
        std::copy(surround.begin(), surround.end(), record_->surroundBuses);
    }

    // Goes through the instance's stage table, as a caller in the engine would. A function pointer
    // carries no default arguments, so all six are spelled out here, while the direct calls
    // further down pass four.
    std::int32_t Process(std::uint32_t core) {
        return instance_->stages.PellixProcess(instance_, core, recordAddress_, 0, 0, 0);
    }

    test::FakeCoreMemory mem_{std::size_t{16} << 20};
    test::CapturePrinter printer_;
    // environment_ keeps pointers to mem_, printer_ and this table, which are declared before it
    // and so are destroyed after it.
    KernelStageRoutines stages_;
    KernelEnvironment environment_;
    KernelEngineInstance* instance_ = nullptr;
    std::uint32_t stateAddress_ = 0;
    KernelEngineState* state_ = nullptr;
    std::uint32_t buses_[kBuses] = {};
    std::uint32_t recordAddress_ = 0;
    PellixRecord* record_ = nullptr;
};

TEST_F(PellixProcessTest, SplitStereoStemIsRefusedAndNotMetered) {
    // Bus 3 is on core 0 and bus 4 on core 1. The surround entries equal the bus count, one past
    // the last bus, so that stem is absent and adds no message of its own.
    SetStems({3, 4}, {kBuses, kBuses, kBuses, kBuses, kBuses, kBuses});
    EXPECT_EQ(Process(0), kPellixSplitStem);
    EXPECT_EQ(printer_.Take(), kStereoSplit);
    // Bus 3 carries 4/16, so a peak of 0 shows that the refusal came before the core metered its
    // half of the stem.
    EXPECT_EQ(record_->stereo.stem.stereo.peak, 0.0f);
}

TEST_F(PellixProcessTest, SplitSurroundStemIsRefusedAndNotMetered) {
    EXPECT_EQ(Process(0), kPellixSplitStem);
    EXPECT_EQ(printer_.Take(), kSurroundSplit);
    // The stereo stem lies wholly on core 0, yet it is not metered either: one split stem refuses
    // the whole call.
    EXPECT_EQ(record_->stereo.stem.stereo.peak, 0.0f);
    EXPECT_EQ(record_->surround.stem.surround.largest, 0.0f);
}

// The distribution moves the cut at bus 4 down to bus 2 (two buses) rather than up to 8.
TEST_F(PellixProcessTest, DistributionKeepsEachStemOnOneCore) {
    ASSERT_TRUE(KeepPellixStemsTogether(mem_, stateAddress_));
    EXPECT_EQ(state_->coreSlices[0].firstOutput, 0u);
    EXPECT_EQ(state_->coreSlices[0].outputCount, 2u);
    EXPECT_EQ(state_->coreSlices[1].firstOutput, 2u);
    EXPECT_EQ(state_->coreSlices[1].outputCount, 6u);

    // After the move core 0 holds the stereo stem and core 1 the surround stem, so each call fills
    // one of the two meters.
    EXPECT_EQ(Process(0), kPellixOk);
    EXPECT_EQ(Process(1), kPellixOk);
    EXPECT_EQ(printer_.Take(), "");
    EXPECT_FLOAT_EQ(record_->stereo.stem.stereo.peak, 2 / 16.0f);
    EXPECT_FLOAT_EQ(record_->surround.stem.surround.peaks[0], 3 / 16.0f);
    // Bus 7, the sixth surround channel, carries 8/16 but does not count here; the largest is the
    // 7/16 of bus 6.
    EXPECT_FLOAT_EQ(record_->surround.stem.surround.largest, 7 / 16.0f);
}

// One layout of stems and three cores' slices before the distribution, with the slices expected
// after it. The name becomes part of the test's name, so it may hold letters, digits and
// underscores but no spaces.
struct CutCase {
    const char* name;
    std::array<std::uint32_t, 2> stereo;
    std::array<std::uint32_t, 6> surround;
    std::array<CoreSlice, 3> before;
    std::array<CoreSlice, 3> after;
};

// Lets a failing case print its name instead of a dump of its bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class StemCuts : public testing::TestWithParam<CutCase> {};

// The distribution needs no engine instance, just a state that points to a record with a bus count
// and the two stem lists.
TEST_P(StemCuts, MoveToTheNearerEdge) {
    const CutCase& c = GetParam();
    test::FakeCoreMemory mem;
    const std::uint32_t stateAddress = mem.New<KernelEngineState>();
    const std::uint32_t recordAddress = mem.New<PellixRecord>();
    auto* state = mem.At<KernelEngineState>(stateAddress);
    auto* record = mem.At<PellixRecord>(recordAddress);
    state->pellixMetering = recordAddress;
    record->header.specific[0] = 12;
    std::copy(c.stereo.begin(), c.stereo.end(), record->stereoBuses);
    std::copy(c.surround.begin(), c.surround.end(), record->surroundBuses);
    std::copy(c.before.begin(), c.before.end(), state->coreSlices);
    ASSERT_TRUE(KeepPellixStemsTogether(mem, stateAddress));
    for (int core = 0; core < 3; ++core) {
        EXPECT_EQ(state->coreSlices[core].firstOutput, c.after[core].firstOutput) << "core " << core;
        EXPECT_EQ(state->coreSlices[core].outputCount, c.after[core].outputCount) << "core " << core;
        // Moving a cut changes the output side of a slice; the inputs stay where they were.
        EXPECT_EQ(state->coreSlices[core].inputCount, c.before[core].inputCount) << "core " << core;
    }
}

// Lies beyond any bus count used here, so a stem made of it is absent and moves no cut.
constexpr std::uint32_t kNoBus = 0xFFFFFFFF;

// Stem 3, 4 has its edges at 3 and 5, equally far from the cut at 4, and the tie goes down to 3.
// Stem 3 to 8 holds two cuts: 4 moves to 3 and 8 moves to 9. The overlapping stems share bus 5 and
// count as one run 0 to 6, so the cut at 4 goes up to 7, three buses away, rather than down to 0,
// four away. In the last case no cut falls inside a stem and the idle third core stays empty.
INSTANTIATE_TEST_SUITE_P(
    Slices, StemCuts,
    testing::Values(
        CutCase{"StereoAcrossACut", {3, 4}, {kNoBus, kNoBus, kNoBus, kNoBus, kNoBus, kNoBus},
                {{{0, 2, 0, 4}, {2, 2, 4, 4}, {4, 2, 8, 4}}},
                {{{0, 2, 0, 3}, {2, 2, 3, 5}, {4, 2, 8, 4}}}},
        CutCase{"SurroundOverTwoCuts", {0, 1}, {3, 4, 5, 6, 7, 8},
                {{{0, 0, 0, 4}, {0, 0, 4, 4}, {0, 0, 8, 4}}},
                {{{0, 0, 0, 3}, {0, 0, 3, 6}, {0, 0, 9, 3}}}},
        CutCase{"OverlappingStemsStayTogether", {5, 6}, {0, 1, 2, 3, 4, 5},
                {{{0, 0, 0, 4}, {0, 0, 4, 4}, {0, 0, 8, 4}}},
                {{{0, 0, 0, 7}, {0, 0, 7, 1}, {0, 0, 8, 4}}}},
        CutCase{"StemsOnOneCoreStay", {0, 1}, {4, 5, 6, 7, 8, 9},
                {{{0, 0, 0, 4}, {0, 0, 4, 8}, {0, 0, 0, 0}}},
                {{{0, 0, 0, 4}, {0, 0, 4, 8}, {0, 0, 0, 0}}}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST_F(PellixProcessTest, FoldDownFeedsTheStereoMeter) {
    ASSERT_TRUE(KeepPellixStemsTogether(mem_, stateAddress_));
    record_->foldDownEnable = 1;
    // The gains follow the order of the surround list, here buses 2 to 7: left, centre, right,
    // left surround, right surround, and a sixth channel with no share.
    const float left[6] = {1.0f, 0.5f, 0.0f, 0.25f, 0.0f, 0.0f};
    const float right[6] = {0.0f, 0.5f, 1.0f, 0.0f, 0.25f, 0.0f};
    std::copy(left, left + 6, record_->pendingLeft);
    std::copy(right, right + 6, record_->pendingRight);
    ++record_->foldDownChange;
    // Core 1 owns the surround stem and so makes the fold-down. Until it has run, the stereo meter
    // has nothing to read.
    EXPECT_EQ(Process(0), kPellixOk);
    EXPECT_EQ(record_->stereo.stem.stereo.peak, 0.0f) << "with the fold-down the stereo buses are not metered";
    EXPECT_EQ(Process(1), kPellixOk);
    // L + 0.5 C + 0.25 Ls and R + 0.5 C + 0.25 Rs of buses 2 .. 7 carrying 3/16 .. 8/16.
    const float l = (3 + 0.5f * 4 + 0.25f * 6) / 16.0f;
    // The left sum is 6.5/16 and the right one 8.75/16, so the stereo peak below is the right
    // side's.
    const float r = (5 + 0.5f * 4 + 0.25f * 7) / 16.0f;
    // The last sample is looked at because it shows that the fold-down reached the end of the
    // period.
    EXPECT_FLOAT_EQ(mem_.At<float>(record_->foldDownLeft, kEnginePeriod)[kEnginePeriod - 1], l);
    EXPECT_FLOAT_EQ(record_->stereo.stem.stereo.peak, r);
    EXPECT_EQ(record_->foldDownApplied, record_->foldDownChange);
}

TEST_F(PellixProcessTest, AFailingMeterFailsThePeriodButTheOthersRun) {
    ASSERT_TRUE(KeepPellixStemsTogether(mem_, stateAddress_));
    record_->stereo.sampleRate = 0;  // the RMS meter can't work without it
    record_->stereo.rmsEnable = 1;
    ++record_->stereo.rmsChange;
    EXPECT_EQ(Process(0), kPellixFailed);
    // The peak meter shares the block with the failing RMS meter and still has to deliver its
    // value in the same call.
    EXPECT_FLOAT_EQ(record_->stereo.stem.stereo.peak, 2 / 16.0f);
}

TEST_F(PellixProcessTest, MissingBusBufferFailsThePeriod) {
    ASSERT_TRUE(KeepPellixStemsTogether(mem_, stateAddress_));
    // Entry 1 is bus 1, half of the stereo stem on core 0. Core 1 does not need that buffer, so
    // its call still succeeds.
    mem_.At<std::uint32_t>(record_->header.specific[1], kBuses)[1] = 0;
    EXPECT_EQ(Process(0), kPellixFailed);
    EXPECT_EQ(Process(1), kPellixOk);
}

// The stems are still split here, yet the result is kPellixFailed and not kPellixSplitStem: an
// unusable record is found before the stems are compared with the slices.
TEST_F(PellixProcessTest, UnusableRecordsAreRefused) {
    EXPECT_EQ(PellixProcess(nullptr, 0, recordAddress_, 0), kPellixFailed);
    EXPECT_EQ(PellixProcess(instance_, kMaxCores, recordAddress_, 0), kPellixFailed);
    EXPECT_EQ(PellixProcess(instance_, 0, 0, 0), kPellixFailed);
    record_->header.blocksPerPeriod = kMaxBlocksPerPeriod + 1;
    EXPECT_EQ(Process(0), kPellixFailed);
    // Restored so that the missing state is the one fault left for the last call.
    record_->header.blocksPerPeriod = kBlocks;
    record_->header.state = 0;
    EXPECT_EQ(Process(0), kPellixFailed);
}

// Everything on: the period path allocates nothing.
TEST_F(PellixProcessTest, PeriodAllocatesNothing) {
    ASSERT_TRUE(KeepPellixStemsTogether(mem_, stateAddress_));
    for (PellixMeterBlock* b : {&record_->stereo, &record_->surround}) {
        b->tpEnable = b->tpMaximumEnable = b->rmsEnable = b->qpEnable = b->correlationEnable = 1;
        b->rmsWindowSeconds = 0.1f;
        b->qpAttack = b->qpSmoothing = 1.0f;
        ++b->tpChange;
        ++b->rmsChange;
        ++b->qpChange;
        ++b->correlationChange;
        b->momentaryEnable = b->shortTermEnable = b->momentaryIntegrationEnable = 1;
        b->shortTermIntegrationEnable = 1;
        ++b->loudnessChange;
    }
    for (PellixLogger* log : {&record_->stereoLogger, &record_->surroundLogger}) {
        log->enable = 1;
        log->intervalLength = 7200;
        for (std::uint32_t g = 0; g < kPellixLoggerGroups; ++g) {
            log->groupEnables[g] = 1;
            ++log->groupChanges[g];
        }
    }
    // Counting starts after the distribution and the settings, so the figure covers the period
    // calls alone.
    platform::testing::CountAllocations count;
    for (int period = 0; period < 300; ++period) {
        // Both cores of one period see the same sample time, which moves on by one period's
        // samples per round.
        instance_->sampleTime = std::uint64_t{kEnginePeriod} * period;
        ASSERT_EQ(Process(0), kPellixOk);
        ASSERT_EQ(Process(1), kPellixOk);
    }
    EXPECT_EQ(count.Count(), 0u);
    // These two values show that the logger and the true peak meter really ran, so the zero count
    // does not come from idle meters.
    EXPECT_GT(record_->stereoLogger.intervalCounter, 0u);
    EXPECT_GT(record_->surround.tpOverallMaximum, 0.0f);
}

}  // namespace
}  // namespace dsp
