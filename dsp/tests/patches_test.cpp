/*
 * Runs the patch routines on small records built in engine memory and checks the samples, stamps,
 * flags and levels they leave behind. The fixture lays out four strips and four buses, split
 * between two cores, and its helpers build the records that tie sources to lines, buses and output
 * entries by 32-bit addresses. A test puts entry addresses into those tables, calls a routine with
 * a core index, a record address and positions, and reads the result back through the accessors.
 * Previous sources, current gains, held levels and the written flags of entries carry over from
 * one call to the next, so the order of calls within a test matters.
 */
#include "dsp/kernel/patches.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/kernel/dither.h"
#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/sample_blocks.h"
#include "platform/testing/allocation_counter.h"
#include "dsp/tests/stage_fixture.h"

namespace dsp {
namespace {

using Vec = std::vector<float>;

// A function-local static, so the free functions below can log without access to the fixture. It
// outlives a single test, which is why SetUp clears it.
std::vector<std::string>& Called() {
    static std::vector<std::string> called;
    return called;
}

// Takes the parameters of a stage routine so that it can be put in the instance's stage table. It
// ignores them and only logs its name, so the log gives both the number and the order of calls.
std::int32_t RecordDither(KernelEngineInstance*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t, std::uint32_t) {
    Called().push_back("dither");
    return 0;
}
std::int32_t RecordPellix(KernelEngineInstance*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t, std::uint32_t) {
    Called().push_back("pellix");
    return 0;
}

// Holds the addresses of the buffers behind the state's tables, so a test can look at a line or
// bus directly while the routines reach the same memory through the tables.
class Patches : public test::StageFixture {
protected:
    static constexpr std::uint32_t kStrips = 4;
    static constexpr std::uint32_t kBuses = 4;
    // The two rings differ in length, three periods against two, so a position wrapped with the
    // wrong length ends up in the wrong period and shows in the samples.
    static constexpr std::uint32_t kMainLength = 3 * kSamples;
    static constexpr std::uint32_t kPreMixLength = 2 * kSamples;

    void SetUp() override {
        // Must come first: the lines below already write through state_ and allocate buffers.
        StageFixture::SetUp();
        BuildDsdMeterTables();
        BuildDxdMeterFilters();
        // A fixed seed gives the meters the same random sequence on each run, so the levels
        // expected in the tests stay repeatable.
        SeedMeterRandom(7);
        Called().clear();
        state_->mainRingLength = kMainLength;
        state_->preMixRingLength = kPreMixLength;
        // First strip, strip count, first bus, bus count. Core 0 gets strips and buses 0 and 1,
        // core 1 gets 2 and 3. Tests rely on this split when they expect that a run on one core
        // leaves the other's strips alone.
        state_->coreSlices[0] = {0, 2, 0, 2};
        state_->coreSlices[1] = {2, 2, 2, 2};
        std::vector<std::uint32_t> lines, buses;
        std::vector<PreMixLine> pairs;
        for (std::uint32_t s = 0; s < kStrips; ++s) {
            lines.push_back(NewBuffer(kMainLength));
            // The stamp starts at 9, a value the tests compare against later: a pair still at 9
            // was left alone by the routine, and a patch that passes the line's stamp on must
            // deliver 9.
            pairs.push_back({NewBuffer(kPreMixLength), 9});
        }
        for (std::uint32_t b = 0; b < kBuses; ++b) buses.push_back(NewBuffer(kSamples));
        // Only the addresses are kept here. Changes a routine makes to the tables, such as a new
        // pre-mix stamp, do not reach these vectors.
        lines_ = lines;
        preMix_ = pairs;
        buses_ = buses;
        state_->stripDelayLines = NewTable(lines);
        state_->stripPreMixLines = NewTable(pairs);
        state_->busBuffers = NewTable(buses);
    }

    // ---- records
    InputPatchRecord* NewInputPatch() {
        // NewRecord stores the record's engine address in input_ and returns a pointer to it.
        // Tests edit through the pointer and pass the address to the routines.
        InputPatchRecord* r = NewRecord<InputPatchRecord>(input_);
        r->header.count = kStrips;
        r->header.table1 = NewTable(std::vector<std::uint32_t>(kStrips, 0));
        r->header.table2 = state_->stripDelayLines;
        // Zero means that no source played before, so the first source a test sets fades in unless
        // the test writes the same address here too.
        r->previousSources = NewTable(std::vector<std::uint32_t>(kStrips, 0));
        // Room for 64 sources a strip: source k of strip s is at s * 64 + k, so strip 1 begins at
        // word 64.
        r->sumSources = NewTable(std::vector<std::uint32_t>(kStrips * 64, 0));
        r->levels = NewBuffer(kStrips);
        r->preMixLines = state_->stripPreMixLines;
        state_->inputPatch = input_;
        return r;
    }
    // Returns a pointer for editing and hands the engine address back through the reference.
    // Targets start at 0, and word136 is left to the caller because its meaning depends on the
    // routine that reads the record.
    OutputPatchRecord* NewOutputPatch(std::uint32_t& address, std::uint32_t sources,
                                      std::uint32_t count) {
        OutputPatchRecord* r = NewRecord<OutputPatchRecord>(address);
        r->header.count = count;
        r->header.table1 = sources;
        r->header.table2 = NewTable(std::vector<std::uint32_t>(count, 0));
        r->levels = NewBuffer(count);
        return r;
    }
    OutputPatchGainRecord* NewOutputGain() {
        OutputPatchGainRecord* r = NewRecord<OutputPatchGainRecord>(gain_);
        r->header.count = kBuses;
        // Source and destination are the same bus buffers, so the master gain and the dither work
        // in place and the slots are filled from the changed samples.
        r->header.table1 = state_->busBuffers;
        r->header.table2 = state_->busBuffers;
        // Four slots a bus: slot k of bus b is at b * 4 + k, for example word 6 for slot 2 of bus
        // 1.
        r->outputSlots = NewTable(std::vector<std::uint32_t>(kBuses * 4, 0));
        r->masterTargets = NewBuffer(kBuses, 1.0f);
        // Limits are the largest gain change per sample. At 1.0 a change between 0 and 1 fits
        // easily into one period, so ramps are only held back in tests that lower the limit.
        r->masterLimits = NewBuffer(kBuses, 1.0f);
        r->masterGains = NewBuffer(kBuses, 1.0f);
        r->slotTargets = NewBuffer(kBuses, 1.0f);
        r->slotLimits = NewBuffer(kBuses, 1.0f);
        r->slotGains = NewBuffer(kBuses, 1.0f);
        // With the gain count equal to the bus count no bus is left over for the pass-through.
        r->gainBuses = kBuses;
        state_->outputPatchGain = gain_;
        return r;
    }

    std::uint32_t& Word(std::uint32_t table, std::uint32_t i) {
        // Asks for i + 1 elements so that the requested range includes the one returned. The
        // result is a reference into engine memory, so assigning to it changes the table itself.
        return mem_.At<std::uint32_t>(table, i + 1)[i];
    }
    float& Float(std::uint32_t table, std::uint32_t i) { return mem_.At<float>(table, i + 1)[i]; }
    float* Line(std::uint32_t s) { return Floats(lines_[s], kMainLength); }
    float* PreMix(std::uint32_t s) { return Floats(preMix_[s].line, kPreMixLength); }
    // Reads the pair from the table in engine memory, not from preMix_, because the routines
    // update the stamp there and the vector still holds the starting value.
    PreMixLine& Pair(std::uint32_t s) {
        return mem_.At<PreMixLine>(state_->stripPreMixLines, kStrips)[s];
    }
    float* Bus(std::uint32_t b) { return Floats(buses_[b]); }
    void FillBus(std::uint32_t b, float v) { std::fill(Bus(b), Bus(b) + kSamples, v); }
    void FillEntry(std::uint32_t entry, float v) {
        std::fill(EntrySamples(entry), EntrySamples(entry) + kSamples, v);
    }
    // Puts an entry back to the state before a period. Without this, a second run of the gain
    // patch finds the written flag set and adds to the old samples instead of replacing them.
    void Clear(std::uint32_t entry) { Entry(entry).writtenFlag = Entry(entry).readFlag = 0; }

    // Runs core 0 and then core 1 on the calling thread with the same record and positions, so the
    // outcome does not depend on timing.
    void RunBothCores(KernelRoutine routine, std::uint32_t record, std::uint32_t a0 = 0,
                      std::uint32_t a1 = 0) {
        routine(instance_, 0, record, a0, a1, 0);
        routine(instance_, 1, record, a0, a1, 0);
    }

    std::vector<std::uint32_t> lines_, buses_;
    std::vector<PreMixLine> preMix_;
    std::uint32_t input_ = 0, gain_ = 0;
};

// ---- input patch ----------------------------------------------------------------------------

TEST_F(Patches, InputCopiesCrossfadeOverOnePeriodWhenTheSourceChanges) {
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t a = NewEntry(1.0f), b = NewEntry(-1.0f);
    // Sample i of a fade weighs the new source by i / n and the old one by (n - i) / n. The last
    // sample has i = n - 1, so a fade ends one step short of its goal and the next period starts
    // on it.
    const float n = kSamples;
    struct Step {
        std::uint32_t source;
        float first, last;  // of the period written
    };
    // The steps depend on each other, since each one fades from the source the step before left in
    // previousSources. For the change from 1 to -1 with n = 4, the samples would be 1, 0.5, 0 and
    // -0.5, and the last is 1/4 - 3/4.
    const Step steps[] = {
        {a, 0.0f, (n - 1) / n},             // fades in
        {a, 1.0f, 1.0f},                    // same source: copied
        {b, 1.0f, 1.0f / n - (n - 1) / n},  // crossfades
        {0, -1.0f, -1.0f / n},              // fades out
        {0, 0.0f, 0.0f},                    // silence
    };
    // The positions start a period apart and wrap at different lengths. In periods the main ring
    // goes 0, 1, 2, 0, 1 and the pre-mix ring 1, 0, 1, 0, 1, so both are seen to wrap.
    std::uint32_t position = 0, preMixPosition = kSamples;
    for (const Step& p : steps) {
        Word(r->header.table1, 1) = p.source;
        InputPatchLevels(instance_, 0, input_, position, preMixPosition, 0);
        EXPECT_NEAR(Line(1)[position], p.first, 1e-6);
        EXPECT_NEAR(Line(1)[position + kSamples - 1], p.last, 1e-6);
        // The faded signal goes to both rings, so a direct output hears the same crossfade as the
        // mixer.
        EXPECT_EQ(Period(Line(1) + position), Period(PreMix(1) + preMixPosition));
        EXPECT_EQ(Pair(1).stamp, 0u);
        EXPECT_EQ(Word(r->previousSources, 1), p.source);
        position = (position + kSamples) % kMainLength;
        preMixPosition = (preMixPosition + kSamples) % kPreMixLength;
    }
    EXPECT_EQ(Entry(a).readFlag, 1u);
    EXPECT_EQ(Pair(2).stamp, 9u);  // core 1's strip: untouched
}

TEST_F(Patches, LevelsHoldTheirPeakUntilEachCoreSeesTheResetStamp) {
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t loud = NewEntry(0.5f), quiet = NewEntry(0.25f);
    // Even strips get the loud source and odd ones the quiet source, which gives both cores one
    // strip of each kind.
    for (std::uint32_t s = 0; s < kStrips; ++s) Word(r->header.table1, s) = s % 2 ? quiet : loud;
    Word(r->previousSources, 0) = loud;  // no fade: the level is the source's
    Word(r->previousSources, 2) = loud;
    RunBothCores(InputPatchLevels, input_);
    EXPECT_EQ(Float(r->levels, 0), 0.5f);
    EXPECT_EQ(Float(r->levels, 2), 0.5f);

    // Quieter periods do not lower a held level.
    FillEntry(loud, 0.1f);
    RunBothCores(InputPatchLevels, input_, kSamples, 0);
    EXPECT_EQ(Float(r->levels, 0), 0.5f);

    // The host read the levels: each core zeroes its own strips when it next runs.
    r->resetStamp = 1;
    InputPatchLevels(instance_, 0, input_, 0, 0, 0);
    // The reset comes before the period is measured, so the level is the peak of the current
    // period, 0.1, and not zero.
    EXPECT_NEAR(Float(r->levels, 0), 0.1f, 1e-7);
    EXPECT_EQ(Float(r->levels, 2), 0.5f);  // core 1 has not run yet
    EXPECT_EQ(r->coreStamps[0], 1u);
    EXPECT_EQ(r->coreStamps[1], 0u);
    InputPatchLevels(instance_, 1, input_, 0, 0, 0);
    EXPECT_NEAR(Float(r->levels, 2), 0.1f, 1e-7);
}

TEST_F(Patches, InputCopyWritesOnlyTheCoresStrips) {
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t a = NewEntry(0.75f);
    for (std::uint32_t s = 0; s < kStrips; ++s) Word(r->header.table1, s) = a;
    // Strip 1 belongs to core 0 but has no source, so its zeros can be told apart from the 3.0
    // that fills the untouched parts of the ring.
    Word(r->header.table1, 1) = 0;
    std::fill(Line(1), Line(1) + kMainLength, 3.0f);
    std::fill(Line(2), Line(2) + kMainLength, 3.0f);
    InputPatchCopy(instance_, 0, input_, kSamples, 0, 0);
    EXPECT_EQ(Line(0)[kSamples], 0.75f);
    EXPECT_EQ(Line(1)[kSamples], 0.0f);  // no source: zeros
    EXPECT_EQ(Line(1)[0], 3.0f);         // outside the period
    EXPECT_EQ(Line(2)[kSamples], 3.0f);  // core 1's
    // A position that leaves no room for a period in the ring is refused.
    InputPatchCopy(instance_, 0, input_, kMainLength - 1, 0, 0);
    EXPECT_EQ(Line(1)[kMainLength - 1], 3.0f);
}

TEST_F(Patches, SummingTakesPcmSourcesOnly) {
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t one = NewEntry(1.0f), two = NewEntry(2.0f),
                        dsd = NewEntry(100.0f, kAudioModeDsd64);
    // Sources are scattered over strip 0's 64 places, with gaps between them and one in the last
    // place, so a scan that stops at the first zero or short of the end gives the wrong sum.
    Word(r->sumSources, 0 * 64 + 3) = dsd;
    Word(r->sumSources, 0 * 64 + 5) = one;
    Word(r->sumSources, 0 * 64 + 9) = dsd;
    Word(r->sumSources, 0 * 64 + 63) = two;
    std::fill(Line(1), Line(1) + kMainLength, 3.0f);
    InputPatchSum(instance_, 0, input_, 0, 0, 0);
    // 1.0 + 2.0 = 3.0: the DSD entries would have added 100 each. They are skipped before being
    // read, so their read flag stays clear.
    EXPECT_EQ(Period(Line(0)), Vec(kSamples, 3.0f));
    EXPECT_EQ(Period(Line(1)), Vec(kSamples, 0.0f));  // no source at all
    EXPECT_EQ(Float(r->levels, 0), 3.0f);
    EXPECT_EQ(Entry(dsd).readFlag, 0u);
}

TEST_F(Patches, DxdInputKeepsDsdOnTheDirectOutputsAndDecimatesForTheMixer) {
    SetKernelAudioMode(instance_, kAudioModeDxd);
    InputPatchRecord* r = NewInputPatch();
    // The DXD routine meters as it copies, so it needs a meter state and a result place for each
    // strip, set up before the first period.
    r->dxdMeterStates = mem_.New<DxdMeterState>(kStrips);
    r->meterResults = mem_.New<MeterResult>(kStrips);
    for (std::uint32_t s = 0; s < kStrips; ++s) {
        InitDxdMeter(2, kSamples, mem_.At<DxdMeterState>(r->dxdMeterStates, kStrips) + s, nullptr);
    }
    const std::uint32_t device = NewEntry(std::bit_cast<float>(0x00000069u), kAudioModeDsd64);
    // The offset index and running index together lead from a device entry to its decimated
    // signal. With the offset at 0, a running index of 40 leads to pool record 40 / 8 = 5.
    Entry(device).offsetIndex = kOffsetDeviceDsdA;
    Entry(device).runningIndex = 8 * 5;  // pool record 5
    instance_->offsets[kOffsetDeviceDsdA] = 0;
    DecimationPoolRecord& pool = instance_->DecimationPool[5];
    std::fill(pool.buffer, pool.buffer + kSamples, 0.5f);
    pool.decimated = 1;
    Word(r->header.table1, 0) = device;
    Word(r->previousSources, 0) = device;

    // The meter carries state from period to period, so its level is read after 16 periods of the
    // same signal, when it has come close to its final value.
    for (int period = 0; period < 16; ++period) InputPatchLevelsDxd(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(PreMix(0)[0]), 0x69u);  // raw DSD
    EXPECT_EQ(Pair(0).stamp, kAudioModeDsd64);
    EXPECT_EQ(Line(0)[0], 0.5f);  // the decimated signal
    EXPECT_NEAR(Float(r->levels, 0), 0.5f * 1.0069f, 1e-3f);

    // Not decimated this period: the mixer gets silence.
    pool.decimated = 0;
    InputPatchLevelsDxd(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(Line(0)[0], 0.0f);
    // A strip without a source sends silence to its direct output, not an old lap of the ring.
    std::fill(PreMix(1), PreMix(1) + kPreMixLength, 7.0f);
    InputPatchLevelsDxd(instance_, 0, input_, 0, kSamples, 0);
    EXPECT_EQ(Period(PreMix(1) + kSamples), Vec(kSamples, 0.0f));
    EXPECT_EQ(Pair(1).stamp, kAudioModeDxd);
    EXPECT_EQ(Float(r->levels, 1), 0.0f);
}

TEST_F(Patches, DsdInputCopiesBitsAndMetersThem) {
    SetKernelAudioMode(instance_, kAudioModeDsd64);
    InputPatchRecord* r = NewInputPatch();
    r->dsdMeterStates = mem_.New<DsdMeterState>(kStrips);
    r->meterResults = mem_.New<MeterResult>(kStrips);
    for (std::uint32_t s = 0; s < kStrips; ++s) {
        InitDsdMeter(8, 128 * kBlocks, mem_.At<DsdMeterState>(r->dsdMeterStates, kStrips) + s,
                     nullptr);
    }
    std::uint32_t group1 = 0;
    // Group 1 shows the strips' delay lines, whose levels the input patch has already metered. The
    // DSD input patch therefore copies its levels into this record, found through
    // state_->preMixPatch1.
    OutputPatchRecord* g1 = NewOutputPatch(group1, state_->stripDelayLines, kStrips);
    state_->preMixPatch1 = group1;
    const std::uint32_t zeros =
        NewEntry(std::bit_cast<float>(0xABCD0000u), kAudioModeDsd64);  // all bits -1
    Word(r->header.table1, 0) = zeros;
    // Strip 1 has no source. Starting its level at 0.7 makes sure that the zero found later was
    // written by the routine.
    Float(r->levels, 1) = 0.7f;
    for (int period = 0; period < 16; ++period) InputPatchDsd(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Line(0)[0]), 0xABCD0000u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(PreMix(0)[5]), 0xABCD0000u);
    EXPECT_EQ(Pair(0).stamp, kAudioModeDsd64);
    EXPECT_NEAR(Float(r->levels, 0), 2.0f, 1e-4f);
    // No source: DSD silence and level 0, shown in pre-mix group 1 too.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Line(1)[3]), kDsdSilenceWord);
    EXPECT_EQ(Float(r->levels, 1), 0.0f);
    EXPECT_NEAR(Float(g1->levels, 0), 2.0f, 1e-4f);
    EXPECT_EQ(Float(g1->levels, 2), 0.0f);  // core 1's
}

// The host grows pre-mix group 1's count right after the engine checked its level table, which
// ends the memory: the levels copied are those the table was checked for.
TEST_F(Patches, DsdInputKeepsToTheGroupLevelCountItChecked) {
    SetKernelAudioMode(instance_, kAudioModeDsd64);
    NewInputPatch();
    std::uint32_t group1 = 0;
    // One channel at the time of the check, while core 0 has strips 0 and 1. If the count were
    // read again after growing to four, the level of strip 1 would be written just past the single
    // float at the end of memory.
    OutputPatchRecord* g1 = NewOutputPatch(group1, state_->stripDelayLines, 1);
    g1->levels = mem_.AllocAtEnd(sizeof(float));
    state_->preMixPatch1 = group1;
    test::RacingHost host(mem_);
    // The host runs the change when the engine looks up the level table's address, the moment
    // between checking the table and using it.
    host.When(g1->levels, [g1] { g1->header.count = kStrips; });
    instance_->environment.addresses = &host;
    InputPatchDsd(instance_, 0, input_, 0, 0, 0);
    // Points the instance back at the fixture's memory before the local host goes out of scope.
    instance_->environment.addresses = &mem_;
    // Without this the test would also pass if the table were not looked up at all and the count
    // had not changed in time.
    EXPECT_TRUE(host.Fired());
}

TEST_F(Patches, DxdVariantsStampAndSubstituteAsTheirModesSay) {
    SetKernelAudioMode(instance_, kAudioModeDxd);
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t pcm = NewEntry(0.25f, kAudioModeDxd);
    const std::uint32_t device = NewEntry(std::bit_cast<float>(0x69u), kAudioModeDsd128);
    Entry(device).offsetIndex = kOffsetDeviceDsdB;  // pool record 0, not decimated this period
    Word(r->header.table1, 0) = pcm;
    Word(r->previousSources, 0) = pcm;
    Word(r->header.table1, 1) = device;
    // The previous source equals the current one, so no crossfade mixes the raw DSD words as if
    // they were floats, and the bits can be compared exactly.
    Word(r->previousSources, 1) = device;

    // Routing mode takes sources as they are: the pre-mix stamp follows the source.
    InputPatchLevelsDxdRouting(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(Pair(0).stamp, kAudioModeDxd);
    EXPECT_EQ(Pair(1).stamp, kAudioModeDsd128);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Line(1)[0]), 0x69u);
    Word(r->header.table1, 0) = 0;
    InputPatchLevelsDxdRouting(instance_, 0, input_, kSamples, 0, 0);
    EXPECT_EQ(Pair(0).stamp, kAudioModeDxd);  // no source: 1

    // The summing variant substitutes: an undecimated DSD device source counts as absent.
    Word(r->sumSources, 1 * 64 + 0) = device;
    Word(r->sumSources, 1 * 64 + 1) = pcm;
    InputPatchSumDxd(instance_, 0, input_, 2 * kSamples, 0, 0);
    // Only the PCM source counts while the pool record is not decimated: 0.25. Once the flag is
    // set, the device brings in its decimated 0.5 and the sum is 0.75.
    EXPECT_EQ(Period(Line(1) + 2 * kSamples), Vec(kSamples, 0.25f));
    instance_->DecimationPool[0].decimated = 1;
    std::fill(instance_->DecimationPool[0].buffer, instance_->DecimationPool[0].buffer + kSamples,
              0.5f);
    InputPatchSumDxd(instance_, 0, input_, 2 * kSamples, 0, 0);
    EXPECT_EQ(Period(Line(1) + 2 * kSamples), Vec(kSamples, 0.75f));

    // The DSD copy without meters: silence is 0x55 bytes; levels stay as they were.
    SetKernelAudioMode(instance_, kAudioModeDsd64);
    Float(r->levels, 0) = 0.3f;
    InputPatchDsdCopy(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Line(0)[0]), kDsdSilenceWord);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(PreMix(0)[0]), kDsdSilenceWord);
    EXPECT_EQ(Float(r->levels, 0), 0.3f);

    // The DSD pre-mix group 1 reads each strip's line behind the position, as it is.
    std::uint32_t group1 = 0;
    OutputPatchRecord* g1 = NewOutputPatch(group1, state_->stripDelayLines, kStrips);
    // For the pre-mix patches word136 is the address of a table with a delay in samples for each
    // strip. Strip 1 is read one period late.
    g1->word136 = NewTable(std::vector<std::uint32_t>{0, kSamples, 0, 0});
    const std::uint32_t target = NewEntry();
    Word(g1->header.table2, 1) = target;
    // Each word holds its own index plus 0x100, so the first word copied tells where the read
    // began: one period before position 0, which wraps to kMainLength - kSamples.
    for (std::uint32_t i = 0; i < kMainLength; ++i) Line(1)[i] = std::bit_cast<float>(0x100u + i);
    PreMixPatch1Dsd(instance_, 0, group1, 0, kMainLength, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(target)[0]),
              0x100u + kMainLength - kSamples);
    EXPECT_EQ(Entry(target).stamp, kAudioModeDsd64);
}

// ---- pre-mix and post-mix -------------------------------------------------------------------

TEST_F(Patches, PreMixGroup0ReadsBehindItsPositionAcrossTheRingEnd) {
    std::uint32_t address = 0;
    OutputPatchRecord* r = NewOutputPatch(address, state_->stripPreMixLines, kStrips);
    r->word136 = NewTable(std::vector<std::uint32_t>{kSamples / 2, 0, 0, 0});
    const std::uint32_t target = NewEntry(5.0f);
    Word(r->header.table2, 0) = target;
    for (std::uint32_t i = 0; i < kPreMixLength; ++i) PreMix(0)[i] = static_cast<float>(i);
    Entry(target).writtenFlag = 1;  // a copy overwrites all the same
    // The fifth argument is the ring length used for wrapping, and the fourth is the position from
    // which the delay counts back.
    PreMixPatch0(instance_, 0, address, 0, kPreMixLength, 0);
    const float* out = EntrySamples(target);
    // Half a period before position 0: the last half of the ring, then its start.
    EXPECT_EQ(out[0], kPreMixLength - kSamples / 2);
    EXPECT_EQ(out[kSamples / 2 - 1], kPreMixLength - 1);
    EXPECT_EQ(out[kSamples / 2], 0.0f);
    EXPECT_EQ(Entry(target).stamp, 9u);  // the line's stamp
    // A delay longer than the ring reads nothing.
    Word(r->word136, 0) = kPreMixLength + 1;
    FillEntry(target, 5.0f);
    PreMixPatch0(instance_, 0, address, 0, kPreMixLength, 0);
    EXPECT_EQ(EntrySamples(target)[0], 5.0f);
}

TEST_F(Patches, GroupOnePatchesCopyAndHoldLevels) {
    std::uint32_t pre = 0, post = 0;
    OutputPatchRecord* p = NewOutputPatch(pre, state_->stripDelayLines, kStrips);
    OutputPatchRecord* q = NewOutputPatch(post, state_->busBuffers, kBuses);
    // In a post-mix record the same word is a plain channel count, not an address. Bus 3 lies in
    // core 1's slice but is at the count, so group 1 leaves it out.
    q->word136 = 3;  // channels of the post-mix patch
    const std::uint32_t t0 = NewEntry(), t3 = NewEntry(), t2 = NewEntry();
    Word(p->header.table2, 0) = t0;
    Word(q->header.table2, 2) = t2;
    Word(q->header.table2, 3) = t3;
    std::fill(Line(0) + kSamples, Line(0) + 2 * kSamples, -0.5f);
    for (std::uint32_t b = 0; b < kBuses; ++b) FillBus(b, 0.25f * (b + 1));

    PreMixPatch1(instance_, 0, pre, kSamples, 0, 0);
    EXPECT_EQ(Period(EntrySamples(t0)), Vec(kSamples, -0.5f));
    // The level is the peak magnitude, so a signal of -0.5 shows as 0.5.
    EXPECT_EQ(Float(p->levels, 0), 0.5f);
    PreMixPatch1Dxd(instance_, 0, pre, kSamples, 0, 0);
    EXPECT_EQ(Entry(t0).stamp, kAudioModeDxd);

    PostMixPatch1(instance_, 1, post, 0, 0, 0);
    EXPECT_EQ(Period(EntrySamples(t2)), Vec(kSamples, 0.75f));
    EXPECT_EQ(Float(q->levels, 2), 0.75f);
    EXPECT_EQ(Entry(t3).writtenFlag, 0u);  // at the channel count
    EXPECT_EQ(Float(q->levels, 3), 0.0f);

    FillBus(2, 0.1f);
    PostMixPatch1(instance_, 1, post, 0, 0, 0);
    EXPECT_EQ(Float(q->levels, 2), 0.75f);  // held
    // The stamp goes from 0 to 4 in one step: what asks for a reset is that it differs from the
    // core's copy, not that it grew by one.
    q->resetStamp = 4;
    PostMixPatch1(instance_, 1, post, 0, 0, 0);
    EXPECT_NEAR(Float(q->levels, 2), 0.1f, 1e-7);

    PostMixPatch0(instance_, 1, post, 0, 0, 0);
    EXPECT_EQ(EntrySamples(t3)[0], 1.0f);  // group 0 takes every bus of the slice
}

TEST_F(Patches, InputBusDirectRecordAndInsert) {
    // Input bus: sources into the bus buffers, zeros without.
    std::uint32_t busPatch = 0;
    PlainPatchRecord* ib = NewRecord<PlainPatchRecord>(busPatch);
    ib->header.count = kBuses;
    ib->header.table1 = NewTable(std::vector<std::uint32_t>{0, 0, NewEntry(0.3f), 0});
    ib->header.table2 = state_->busBuffers;
    // Bus 3 has no source. The 9.0 left in it must be cleared, otherwise the samples of an earlier
    // period would be mixed again.
    FillBus(3, 9.0f);
    InputPatchBus(instance_, 1, busPatch, 0, 0, 0);
    EXPECT_EQ(Bus(2)[0], 0.3f);
    EXPECT_EQ(Bus(3)[0], 0.0f);

    // Direct record: the source as it is, with its stamp; zeros with the instance stamp without.
    std::uint32_t direct = 0;
    PlainPatchRecord* dr = NewRecord<PlainPatchRecord>(direct);
    const std::uint32_t dsd = NewEntry(std::bit_cast<float>(0x55u), kAudioModeDsd128);
    // Both targets start at 4.0, so the zeros in rec1 must have been written. Recording silence
    // also sets its written flag, just as real data would.
    const std::uint32_t rec0 = NewEntry(4.0f), rec1 = NewEntry(4.0f);
    dr->header.count = kStrips;
    dr->header.table1 = NewTable(std::vector<std::uint32_t>{dsd, 0, 0, 0});
    dr->header.table2 = NewTable(std::vector<std::uint32_t>{rec0, rec1, 0, 0});
    SetKernelAudioMode(instance_, kAudioModePcm);
    DirectRecordPatch(instance_, 0, direct, 0, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(rec0)[7]), 0x55u);
    EXPECT_EQ(Entry(rec0).stamp, kAudioModeDsd128);
    EXPECT_EQ(EntrySamples(rec1)[0], 0.0f);
    EXPECT_EQ(Entry(rec1).writtenFlag, 1u);

    // Insert: inactive does nothing; active sends the line and brings the return back.
    std::uint32_t insert = 0;
    InsertPatchRecord* ins = NewRecord<InsertPatchRecord>(insert);
    const std::uint32_t send = NewEntry(), back = NewEntry(0.125f, 7);
    ins->header.count = kStrips;
    ins->header.table1 = state_->stripDelayLines;
    ins->header.table2 = state_->stripDelayLines;
    ins->sendTargets = NewTable(std::vector<std::uint32_t>{send, 0, 0, 0});
    ins->returnSources = NewTable(std::vector<std::uint32_t>{back, 0, 0, 0});
    std::fill(Line(0), Line(0) + kMainLength, 0.6f);
    InsertPatch(instance_, 0, insert, kSamples, 0, kInsertSideSend);
    EXPECT_EQ(Entry(send).writtenFlag, 0u);
    ins->mode = 1;
    InsertPatch(instance_, 0, insert, kSamples, 0, kInsertSideSend);
    // The send carries 0.6, the line as it was before the return replaced it with 0.125. Within
    // one call the send is therefore copied first, and only the period at the position changes.
    EXPECT_EQ(EntrySamples(send)[0], 0.6f);
    EXPECT_EQ(Line(0)[kSamples], 0.125f);
    EXPECT_EQ(Line(0)[0], 0.6f);
    EXPECT_EQ(Entry(back).readFlag, 1u);
    EXPECT_EQ(Entry(back).stamp, kAudioModePcm);
}

// ---- output patch gain ----------------------------------------------------------------------

TEST_F(Patches, OutputGainRampsMasterThenSlotGainsAndFillsTheSlots) {
    OutputPatchGainRecord* r = NewOutputGain();
    const std::uint32_t slot0 = NewEntry(), slot1 = NewEntry(), slot3 = NewEntry(2.0f);
    Word(r->outputSlots, 0) = slot0;
    Word(r->outputSlots, 1) = slot1;
    Word(r->outputSlots, 3) = slot3;
    Entry(slot3).writtenFlag = 1;       // already holds this period's data: added to
    Float(r->masterTargets, 0) = 0.5f;  // from 1.0, reachable within the period
    Float(r->slotTargets, 0) = 0.0f;
    // The distance from 1.0 to 0.0 is more than one period allows, so the slot gain moves by 0.25
    // and stops at 0.75, to go on from there in the next period.
    Float(r->slotLimits, 0) = 0.25f / kSamples;  // a quarter of the way a period
    FillBus(0, 1.0f);

    OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
    const float* bus = Bus(0);
    EXPECT_FLOAT_EQ(bus[0], 1.0f);
    // Sample i of the bus is 1 - 0.5 * i / kSamples. The target would come at i = kSamples, so the
    // stored gain is set to exactly 0.5 for the next period to start from.
    EXPECT_FLOAT_EQ(bus[kSamples - 1], 1.0f - 0.5f * (kSamples - 1) / kSamples);
    EXPECT_EQ(Float(r->masterGains, 0), 0.5f);  // reached exactly
    EXPECT_FLOAT_EQ(Float(r->slotGains, 0), 0.75f);
    // The slot gain applies only to slot 0 and on top of the master gain. Slot 1 below gets the
    // bus with the master gain alone.
    EXPECT_FLOAT_EQ(EntrySamples(slot0)[kSamples - 1],
                    bus[kSamples - 1] * (1.0f - 0.25f * (kSamples - 1) / kSamples));
    EXPECT_EQ(Period(EntrySamples(slot1)), Period(bus));
    // The entry held 2.0 and its written flag was set, so the bus is added. At sample 0 both ramps
    // are still at 1.0, which gives 2.0 + 1.0.
    EXPECT_FLOAT_EQ(EntrySamples(slot3)[0], 3.0f);
    EXPECT_EQ(Entry(slot0).writtenFlag, 1u);

    // Unity master with unity current: the bus is left as it is.
    FillBus(0, 1.0f);
    Float(r->masterTargets, 0) = 1.0f;
    Float(r->masterGains, 0) = 1.0f;
    // With the flag cleared, the second period replaces slot 0's samples. The slot gain goes on
    // from 0.75 by the same quarter to 0.5.
    Clear(slot0);
    OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
    EXPECT_EQ(Period(Bus(0)), Vec(kSamples, 1.0f));
    // Slot 0 added to when written: the slot gain keeps ramping.
    EXPECT_FLOAT_EQ(Float(r->slotGains, 0), 0.5f);
}

TEST_F(Patches, GainRampTableReachesTheTargetExactly) {
    OutputPatchGainRecord* r = NewOutputGain();
    Float(r->masterTargets, 1) = 1.0f;
    Float(r->masterGains, 1) = 0.0f;
    Float(r->masterLimits, 1) = 0.4f / kSamples;
    struct Row {
        float gainAfter;
        float largestStep;  // per sample
    };
    // 0.4 a period at most: 0.4, 0.8, then the rest (0.2, below the limit) lands on 1.0.
    const Row rows[] = {
        {0.4f, 0.4f / kSamples}, {0.8f, 0.4f / kSamples}, {1.0f, 0.2f / kSamples}, {1.0f, 0.0f}};
    // The rows are periods in sequence, since the gain reached in one is where the next starts: 0
    // to 0.4, to 0.8, to 1.0, and then a period without change.
    for (const Row& row : rows) {
        // A bus of ones turns into the gain curve itself, so differences between neighbouring
        // samples are the gain steps.
        FillBus(1, 1.0f);
        const float before = Float(r->masterGains, 1);
        OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
        EXPECT_NEAR(Float(r->masterGains, 1), row.gainAfter, 1e-6);
        // Starts with the step from the stored gain to the first sample, so that a jump at the
        // border between two periods counts too.
        float largest = Bus(1)[0] - before;
        for (std::uint32_t k = 1; k < kSamples; ++k)
            largest = std::max(largest, Bus(1)[k] - Bus(1)[k - 1]);
        EXPECT_LE(largest, row.largestStep * 1.0001f + 1e-7f);
        EXPECT_NEAR(largest, row.largestStep, 1e-6);
    }
    EXPECT_EQ(Float(r->masterGains, 1), 1.0f);
}

TEST_F(Patches, OutputGainSkipsAMissingDitherRecordAndMetersWhenPresent) {
    // Both stages are in the table from the start, so an empty log shows that the zero record
    // addresses in the state are what keeps them from being called.
    instance_->stages.Dither = RecordDither;
    instance_->stages.PellixProcess = RecordPellix;
    NewOutputGain();
    state_->dither = 0;
    state_->pellixMetering = 0;
    OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
    EXPECT_TRUE(Called().empty());
    // Any nonzero address will do, as the logging routines do not read the record.
    state_->dither = NewBuffer(90);
    state_->pellixMetering = NewBuffer(90);
    OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
    EXPECT_EQ(Called(), (std::vector<std::string>{"dither", "pellix"}));
}

TEST_F(Patches, OutputGainDithersTheBusesBeforeTheSlots) {
    instance_->stages.Dither = DitherProcess;
    OutputPatchGainRecord* r = NewOutputGain();
    std::uint32_t ditherAddress = 0;
    DitherRecord* d = NewRecord<DitherRecord>(ditherAddress);
    d->header.count = kBuses;
    d->busCount = kBuses;
    // The dither record works on the bus buffers in place, so its rounding is already in the
    // samples that go to the slots.
    d->header.table1 = d->header.table2 = state_->busBuffers;
    d->busSettings =
        NewTable(std::vector<DitherBusSettings>(kBuses, {kDitherModeErrorFeedback, 8, 1, {}}));
    d->noiseSettings = mem_.New<DitherNoiseSettings>(kBuses);
    d->feedbackStates = mem_.New<DitherFeedbackState>(kBuses);
    state_->dither = ditherAddress;
    const std::uint32_t slot = NewEntry();
    Word(r->outputSlots, 4 * 1 + 2) = slot;
    FillBus(1, 0.3f);
    OutputPatchGain(instance_, 0, gain_, 0, 0, 0);
    // Rounded to 8 bits before it left.
    EXPECT_EQ(EntrySamples(slot)[0], std::round(0.3f * 128) / 128);
}

TEST_F(Patches, PassThroughOnlyAboveTheGainBusesAndOnlyWhenSet) {
    OutputPatchGainRecord* r = NewOutputGain();
    // Core 1 has buses 2 and 3. With three gain buses, bus 2 still goes through the gain stage,
    // and bus 3 reaches its slot only when the pass-through is on.
    r->gainBuses = 3;
    const std::uint32_t s2 = NewEntry(), s3 = NewEntry();
    Word(r->outputSlots, 4 * 2) = s2;
    Word(r->outputSlots, 4 * 3) = s3;
    Float(r->slotTargets, 3) = 0.0f;  // a gain that the pass-through does not apply
    Float(r->slotGains, 3) = 0.0f;
    FillBus(3, 0.5f);
    FillBus(2, 0.25f);
    OutputPatchGain(instance_, 1, gain_, 0, 0, 0);
    EXPECT_EQ(Entry(s3).writtenFlag, 0u);
    EXPECT_EQ(EntrySamples(s2)[0], 0.25f);
    r->passThrough = 1;
    OutputPatchGain(instance_, 1, gain_, 0, 0, 0);
    EXPECT_EQ(Period(EntrySamples(s3)), Vec(kSamples, 0.5f));
}

TEST_F(Patches, OutputSlotsGiveSlotZeroTheUnscaledBus) {
    OutputPatchGainRecord* r = NewOutputGain();
    const std::uint32_t s0 = NewEntry(), s2 = NewEntry();
    Word(r->outputSlots, 0) = s0;
    // Target and current gain are both 0, so there is no ramp and a scaled bus is silent from its
    // first sample.
    Float(r->masterTargets, 0) = 0.0f;
    Float(r->masterGains, 0) = 0.0f;
    FillBus(0, 0.5f);
    OutputSlots(instance_, 0, gain_, 0, 0, 0);
    EXPECT_EQ(EntrySamples(s0)[0], 0.5f);
    EXPECT_EQ(Bus(0)[0], 0.5f);  // no other slot: not scaled
    Word(r->outputSlots, 2) = s2;
    Clear(s0);
    OutputSlots(instance_, 0, gain_, 0, 0, 0);
    EXPECT_EQ(EntrySamples(s0)[0], 0.5f);
    // Slot 0 is filled first, then the master gain is applied to the bus for the remaining slots.
    // Turning the order round would silence slot 0 as well.
    EXPECT_EQ(EntrySamples(s2)[0], 0.0f);
}

TEST_F(Patches, DsdOutputCopiesEverySlotAndMetersTheBus) {
    SetKernelAudioMode(instance_, kAudioModeDsd64);
    OutputPatchGainRecord* r = NewOutputGain();
    r->dsdMeterStates = mem_.New<DsdMeterState>(kBuses);
    r->dsdMeterResults = mem_.New<MeterResult>(kBuses);
    for (std::uint32_t b = 0; b < kBuses; ++b) {
        InitDsdMeter(8, 128 * kBlocks, mem_.At<DsdMeterState>(r->dsdMeterStates, kBuses) + b,
                     nullptr);
    }
    std::uint32_t post = 0;
    OutputPatchRecord* g1 = NewOutputPatch(post, state_->busBuffers, kBuses);
    const std::uint32_t a = NewEntry(), b = NewEntry(1.0f);
    Word(r->outputSlots, 4 * 2 + 0) = a;
    Word(r->outputSlots, 4 * 2 + 3) = b;
    Entry(b).writtenFlag = 1;
    std::fill(Bus(2), Bus(2) + kSamples, std::bit_cast<float>(0x000000FFu));  // all bits +1
    // The fourth argument is the address of the post-mix group 1 record here, not a ring position.
    // The routine shows the bus levels there too.
    for (int period = 0; period < 16; ++period) DsdOutputPatch(instance_, 1, gain_, post, 0, 0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(a)[0]), 0xFFu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(EntrySamples(b)[0]), 0xFFu);  // DSD is never added
    EXPECT_NEAR(Float(g1->levels, 2), 2.0f, 1e-4f);
    // Bus 0 belongs to core 0, which has not run, so its level keeps the starting value.
    EXPECT_EQ(Float(g1->levels, 0), 0.0f);
}

TEST_F(Patches, RoutinesRefuseUnusableRecords) {
    InputPatchRecord* r = NewInputPatch();
    const std::uint32_t a = NewEntry(0.5f);
    Word(r->header.table1, 0) = a;
    r->header.blocksPerPeriod = 0;
    // Reading a source sets its read flag, as the crossfade test shows, so a flag still at 0 is
    // the sign that a call was refused before it reached the strips.
    InputPatchLevels(instance_, 0, input_, 0, 0, 0);
    r->header.blocksPerPeriod = kMaxBlocksPerPeriod + 1;
    InputPatchLevels(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(Entry(a).readFlag, 0u);
    // The block count is made valid again before the state address is spoiled, so that each
    // refusal has a single cause.
    r->header.blocksPerPeriod = kBlocks;
    r->header.state = 0x7FFFFFF0;
    InputPatchLevels(instance_, 0, input_, 0, 0, 0);
    EXPECT_EQ(Entry(a).readFlag, 0u);
    r->header.state = stateAddress_;
    // Times the four bytes of a table word, this count is 2^32, which is 0 in 32 bits. A size
    // check done in 32-bit arithmetic would let it through.
    r->header.count = 0x40000000;  // tables that can't hold that many
    InputPatchLevels(instance_, 0, input_, 0, 0, 0);
    // A refused call returns 0 like a successful one, so callers cannot tell the two apart by the
    // result. The core index is one past the last valid one.
    EXPECT_EQ(InputPatchLevels(instance_, kMaxCores, input_, 0, 0, 0), 0);
    EXPECT_EQ(OutputPatchGain(instance_, 0, 0, 0, 0, 0), 0);
}

TEST_F(Patches, PeriodRoutinesDoNotAllocate) {
    InputPatchRecord* r = NewInputPatch();
    OutputPatchGainRecord* g = NewOutputGain();
    Word(r->header.table1, 0) = NewEntry(0.5f);
    Word(g->outputSlots, 0) = NewEntry();
    // Created only after the records and entries are built, so that the setup does not count. The
    // runs include both the first period, with its fade-in, and later ones without.
    platform::testing::CountAllocations count;
    for (int i = 0; i < 4; ++i) {
        RunBothCores(InputPatchLevels, input_);
        RunBothCores(OutputPatchGain, gain_);
    }
    EXPECT_EQ(count.Count(), 0u);
}

}  // namespace
}  // namespace dsp
