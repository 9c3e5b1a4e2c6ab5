// One Pellix meter on the host side, over an arena allocator: conversions and refusals of the
// setters, what each field publishes in the meter block (read at raw byte offsets), the
// configuration's storage and its failures, the reset requests, and a publication racing the
// engine's peak meter.

#include "kivo/tmcontrol/pellix_utilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/pellix/pellix.h"
#include "kivo/tmcontrol/tests/pellix_test_memory.h"

namespace kivo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The overloads keep table values typed: Bits(-1) takes the integer form and gives 0xFFFFFFFF,
// while Bits(-1.0f) would give 0xBF800000.
std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
std::uint32_t Bits(std::int32_t i) {
    return static_cast<std::uint32_t>(i);
}

// Change and reset counters of the meter block, by byte offset.
constexpr std::size_t kCounters[] = {8, 24, 44, 56, 84, 92, 108, 120, 128, 164, 172, 196, 200, 204};

// Each test gets a fresh arena with one zeroed meter block and a meter attached to it but not yet
// configured. Word reads by byte offset, so the checks pin the block's layout as well as its
// values. Counters before a call and Moved after it show which changes were announced.
class PellixMeter : public ::testing::Test {
protected:
    void SetUp() override {
        record = arena.Record(sizeof(dsp::PellixMeterBlock));
        ASSERT_NE(record, 0u);
        // Taken after the block's own allocation, so a return to baseline means the meter freed
        // its storage and left the block alone.
        baseline = arena.Live();
        meter = std::make_unique<CPellixUtilities>(&arena, record);
    }
    std::uint32_t Word(std::size_t offset) const {
        std::uint32_t w = 0;
        std::memcpy(&w, reinterpret_cast<const std::byte*>(meter->Block()) + offset, 4);
        return w;
    }
    void SetWord(std::size_t offset, std::uint32_t w) {
        std::memcpy(reinterpret_cast<std::byte*>(meter->Block()) + offset, &w, 4);
    }
    std::vector<std::uint32_t> Counters() const {
        std::vector<std::uint32_t> out;
        for (const std::size_t c : kCounters) out.push_back(Word(c));
        return out;
    }
    // Counter movements since `before`, by offset (zeros left out).
    std::vector<std::pair<std::size_t, std::uint32_t>> Moved(
        const std::vector<std::uint32_t>& before) const {
        std::vector<std::pair<std::size_t, std::uint32_t>> out;
        const std::vector<std::uint32_t> now = Counters();
        for (std::size_t i = 0; i < now.size(); ++i) {
            // Unsigned subtraction stays right across a wrap. Entries come out in kCounters order,
            // so expected lists must be written in that order.
            if (now[i] != before[i]) out.emplace_back(kCounters[i], now[i] - before[i]);
        }
        return out;
    }

    // Declared before meter and so destroyed after it: the meter still needs the allocator while
    // it frees its storage.
    test::ArenaAllocator arena;
    std::uint32_t record = 0;
    std::size_t baseline = 0;
    std::unique_ptr<CPellixUtilities> meter;
};

using Moves = std::vector<std::pair<std::size_t, std::uint32_t>>;

TEST(PellixConversions, HoldDecayGateAndRanges) {
    struct Hold {
        double seconds;
        std::uint32_t rate;
        HRESULT hr;
        std::int32_t samples;
    };
    // A hold is seconds times rate; -1 passes through as a special value and -0.5 is refused. 5000
    // s at 384 kHz is 1,920,000,000 samples and fits an int32, while 6000 s is 2,304,000,000,
    // above 2,147,483,647, and is refused.
    for (const Hold& h :
         {Hold{0.5, 48000, S_OK, 24000}, Hold{-1, 48000, S_OK, -1}, Hold{0, 48000, S_OK, 0},
          Hold{-0.5, 48000, E_INVALIDARG, 0}, Hold{6000, 384000, E_INVALIDARG, 0},
          Hold{5000, 384000, S_OK, 1920000000}, Hold{std::nan(""), 48000, E_INVALIDARG, 0},
          Hold{INFINITY, 48000, E_INVALIDARG, 0}}) {
        std::int32_t samples = 0;
        EXPECT_EQ(PellixHoldFromSeconds(h.seconds, h.rate, samples), h.hr) << h.seconds;
        if (h.hr == S_OK) {
            EXPECT_EQ(samples, h.samples) << h.seconds;
        }
    }

    float decay = 5;
    EXPECT_EQ(PellixDecayFromSeconds(0, 48000, 1024, 1, decay), S_OK);
    EXPECT_EQ(decay, 0.0f);
    EXPECT_EQ(PellixDecayFromSeconds(-1, 48000, 1024, 1, decay), E_INVALIDARG);
    EXPECT_EQ(PellixDecayFromSeconds(std::nan(""), 48000, 1024, 1, decay), E_INVALIDARG);

    struct Gate {
        float db, stored, factor;
    };
    // The level is clamped to the range -144.5 to 0 dB and turned into a power ratio: -10 dB gives
    // 10^(-10/10) = 0.1. The floor gives exactly 0, not a tiny ratio.
    for (const Gate& g : {Gate{9, 0, 1}, Gate{0, 0, 1}, Gate{-144.5f, -144.5f, 0},
                          Gate{-300, -144.5f, 0}, Gate{-10, -10, 0.1f}}) {
        float stored = 1, factor = 1;
        PellixRelativeGate(g.db, stored, factor);
        EXPECT_EQ(stored, g.stored) << g.db;
        EXPECT_FLOAT_EQ(factor, g.factor) << g.db;
    }
}

TEST_F(PellixMeter, TimeSettersConvertAtTheConfiguredRate) {
    ASSERT_EQ(meter->SetPeakHoldTime(0.5), E_FAIL);  // no rate yet
    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    EXPECT_EQ(meter->SetPeakHoldTime(0.5), S_OK);
    EXPECT_EQ(Word(88), 24000u);
    EXPECT_EQ(meter->SetRmsHoldTime(-1), S_OK);
    EXPECT_EQ(static_cast<std::int32_t>(Word(52)), -1);
    EXPECT_EQ(meter->SetTruePeakHoldTime(-0.5), E_INVALIDARG);
    EXPECT_EQ(meter->SetLoudnessHoldTime(0), S_OK);

    EXPECT_EQ(meter->SetTruePeakDecayTime(2), S_OK);
    // Two seconds are 96000 frames and a block is 1024, so the factor per block is
    // 10^(-1024/96000), about 0.976. Over 93.75 blocks that multiplies to 0.1.
    EXPECT_EQ(std::bit_cast<float>(Word(112)),
              static_cast<float>(std::pow(10.0, -1024.0 / (2 * 48000.0))));
    EXPECT_EQ(meter->SetRmsDecayTime(2), S_OK);
    // The exponent is doubled, giving about 0.952 per block and 0.01 over the same two seconds,
    // which is the same 20 dB fall for a power.
    EXPECT_EQ(std::bit_cast<float>(Word(48)),
              static_cast<float>(std::pow(10.0, -2 * 1024.0 / (2 * 48000.0))));
    EXPECT_EQ(meter->SetRmsDecayTime(0), S_OK);
    EXPECT_EQ(Word(48), 0u);

    // The engine measures at most a ring of 470 blocks less one.
    EXPECT_EQ(meter->SetUserWindowTime(1), S_OK);
    // 48000 / 1024 is 46.875 blocks a second, cut down to 46. Eleven seconds would be 515 blocks,
    // beyond the 469 allowed.
    EXPECT_EQ(Word(156), 46u);
    EXPECT_EQ(meter->SetUserWindowTime(11), E_INVALIDARG);
    EXPECT_EQ(meter->SetUserWindowBlocks(469), S_OK);
    EXPECT_EQ(meter->SetUserWindowBlocks(470), E_INVALIDARG);
    EXPECT_EQ(meter->SetUserWindowBlocks(-1), E_INVALIDARG);
    EXPECT_EQ(Word(156), 469u);

    EXPECT_EQ(meter->SetRmsWindow(0.04f), E_INVALIDARG);
    EXPECT_EQ(meter->SetRmsWindow(1.0f), S_OK);
    EXPECT_EQ(meter->SetRmsWindow(0.05f), S_OK);
    EXPECT_EQ(meter->SetPeakHoldSamples(-2), E_INVALIDARG);

    // 6000 s at 384 kHz would wrap to a negative count: refused, nothing moves.
    ASSERT_EQ(meter->Configure(384000, 1024, 2), S_OK);
    ASSERT_EQ(meter->SetPeakHoldTime(1), S_OK);
    const auto before = Counters();
    EXPECT_EQ(meter->SetPeakHoldTime(6000), E_INVALIDARG);
    EXPECT_EQ(Word(88), 384000u);
    EXPECT_TRUE(Moved(before).empty());
}

TEST_F(PellixMeter, NaNIsRefusedByEveryFloatSetter) {
    // Configured first, or the time setters would answer E_FAIL for lack of a rate and their NaN
    // check would go untested.
    ASSERT_EQ(meter->Configure(48000, 1024, 6), S_OK);
    const PellixMeterParams params = meter->Parameters();
    const auto before = Counters();
    using FloatSetter = HRESULT (CPellixUtilities::*)(float);
    for (const FloatSetter set :
         {&CPellixUtilities::SetPeakRelease, &CPellixUtilities::SetPeakAttack,
          &CPellixUtilities::SetPeakSmoothing, &CPellixUtilities::SetRmsDecay,
          &CPellixUtilities::SetRmsWindow, &CPellixUtilities::SetTruePeakDecay,
          &CPellixUtilities::SetRelativeGate}) {
        EXPECT_EQ((meter.get()->*set)(kNaN), E_INVALIDARG);
    }
    using TimeSetter = HRESULT (CPellixUtilities::*)(double);
    for (const TimeSetter set :
         {&CPellixUtilities::SetTruePeakDecayTime, &CPellixUtilities::SetRmsDecayTime,
          &CPellixUtilities::SetPeakHoldTime, &CPellixUtilities::SetRmsHoldTime,
          &CPellixUtilities::SetTruePeakHoldTime, &CPellixUtilities::SetLoudnessHoldTime,
          &CPellixUtilities::SetUserWindowTime}) {
        EXPECT_EQ((meter.get()->*set)(std::nan("")), E_INVALIDARG);
    }
    // The NaN sits between two valid values: refusing one must leave the other two unpublished and
    // unstored as well.
    EXPECT_EQ(meter->SetPeakBallistics(0.5f, kNaN, 0.5f), E_INVALIDARG);
    EXPECT_TRUE(Moved(before).empty());
    const PellixMeterParams after = meter->Parameters();
    EXPECT_EQ(std::memcmp(&params, &after, sizeof params), 0);
}

TEST_F(PellixMeter, AppliedParametersPublishTheGateAsAFactor) {
    // The initial 9 dB lies above the gate's range. Configure applies the parameters, which clamps
    // the stored gate to 0 dB and publishes factor 1.
    EXPECT_EQ(meter->Parameters().RelativeGate, 9.0f);
    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    EXPECT_EQ(meter->Parameters().RelativeGate, 0.0f);
    EXPECT_EQ(std::bit_cast<float>(Word(160)), 1.0f);
    EXPECT_EQ(Word(0), 1u);  // paused
    EXPECT_EQ(std::bit_cast<float>(Word(76)), 1.0f);
    EXPECT_EQ(std::bit_cast<float>(Word(40)), 0.05f);
    EXPECT_EQ(Word(156), 1u);
}

TEST_F(PellixMeter, EachFieldMovesItsMirrorAndCounterOnce) {
    ASSERT_EQ(meter->Configure(48000, 1024, 6), S_OK);
    struct Case {
        std::uint32_t field;
        std::uint32_t value;
        std::size_t mirror;
        std::uint32_t published;
        Moves moves;
    };
    const std::uint32_t one = 1;
    // Each row gives a field index, the raw value to set, the mirror's byte offset, the word
    // expected there and the counters that move. A value must differ from what Configure
    // published, or the first set would move nothing: the user window already holds 1, so its row
    // uses 5. Only the gate row publishes a converted word, 0.1 for -10 dB.
    const std::vector<Case> cases = {
        {0, one, 16, one, {{24, 1}}},
        {1, one, 20, one, {{24, 1}}},
        {2, one, 4, one, {{8, 1}}},
        {3, one, 60, one, {{84, 1}}},
        {4, one, 68, one, {{84, 1}}},
        {5, Bits(0.5f), 72, Bits(0.5f), {{84, 1}}},
        {6, Bits(0.5f), 76, Bits(0.5f), {{84, 1}}},
        {7, Bits(0.25f), 80, Bits(0.25f), {{84, 1}}},
        {8, Bits(-1), 88, Bits(-1), {{84, 1}}},
        {9, one, 28, one, {{44, 1}}},
        {10, one, 36, one, {{44, 1}}},
        {11, Bits(0.5f), 48, Bits(0.5f), {{44, 1}}},
        {12, Bits(0.5f), 40, Bits(0.5f), {{44, 1}}},
        {13, Bits(100), 52, Bits(100), {{44, 1}}},
        {14, one, 104, one, {{108, 1}}},
        {15, one, 96, one, {{108, 1}}},
        {16, Bits(0.5f), 112, Bits(0.5f), {{108, 1}}},
        {17, Bits(100), 116, Bits(100), {{108, 1}}},
        {18, one, 132, one, {{164, 1}}},
        {19, one, 136, one, {{164, 1}}},
        {20, one, 140, one, {{164, 1}}},
        {21, one, 144, one, {{164, 1}}},
        {22, one, 148, one, {{164, 1}}},
        {23, one, 152, one, {{164, 1}}},
        {24, Bits(-10.0f), 160, Bits(0.1f), {{164, 1}}},
        {25, Bits(5), 156, Bits(5), {{164, 1}}},
        {26, Bits(100), 168, Bits(100), {{164, 1}}},
        {27, one, 180, one, {{164, 1}}},
        {28, one, 184, one, {{164, 1}}},
        {29, one, 188, one, {{164, 1}}},
        {30, one, 192, one, {{164, 1}}},
        {31, one, 124, one, {{108, 1}}},
        {32, 0, 0, 0, {{108, 1}, {164, 1}}},
    };
    ASSERT_EQ(cases.size(), kPellixParamCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A planted 7 would survive if the setter left the paused word alone, so finding 1
        // afterwards proves that these fields rewrite it from the stored parameters.
        if (c.field >= 27 && c.field <= 31) SetWord(0, 7);  // Paused (1) is copied back
        auto before = Counters();
        ASSERT_EQ(meter->SetField(c.field, c.value), S_OK);
        EXPECT_EQ(Word(c.mirror), c.published);
        EXPECT_EQ(Moved(before), c.moves);
        if (c.field >= 27 && c.field <= 31) {
            EXPECT_EQ(Word(0), 1u);
        }
        before = Counters();
        ASSERT_EQ(meter->SetField(c.field, c.value), S_OK);
        EXPECT_TRUE(Moved(before).empty());
    }
    EXPECT_EQ(meter->SetField(33, 0), E_INVALIDARG);
}

TEST_F(PellixMeter, ApplyRepublishesNothingUnchangedAndRequestsFiveResets) {
    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    const auto before = Counters();
    ASSERT_EQ(meter->ApplyParameters(), S_OK);
    // These are the combined counters of the five reset requests: integration moves 108, 128, 164
    // three times, 196, 200 and 204, and the hold resets move 56, 92, 120 and 172. A field
    // published again would add to them, for example at 24 or 84.
    EXPECT_EQ(Moved(before), (Moves{{56, 1},
                                    {92, 1},
                                    {108, 1},
                                    {120, 1},
                                    {128, 1},
                                    {164, 3},
                                    {172, 1},
                                    {196, 1},
                                    {200, 1},
                                    {204, 1}}));

    // A record with one bad field: the rest is still applied, the first failure answered.
    PellixMeterParams p = PellixMeterParams::Initial();
    p.CorrelationEnable = 1;
    p.RmsWindow = 0.01f;
    p.TruePeakDecay = 2.0f;
    p.Paused = 0;
    EXPECT_EQ(meter->SetParameters(&p), E_INVALIDARG);
    EXPECT_EQ(Word(16), 1u);
    // Paused is the last field, after the refused window (12) and decay (16), so its arrival shows
    // that a failure does not hold back the rest.
    EXPECT_EQ(Word(0), 0u);
    EXPECT_EQ(std::bit_cast<float>(Word(40)), 0.05f);
    // Refused values are not kept: the stored record still has the earlier 0.05 and 0, so applying
    // it again succeeds below.
    EXPECT_EQ(meter->Parameters().RmsWindow, 0.05f);
    EXPECT_EQ(meter->Parameters().TruePeakDecay, 0.0f);
    EXPECT_EQ(meter->ApplyParameters(), S_OK);

    // Null restores the initial values and restarts: counters begin again from the start.
    EXPECT_EQ(meter->SetParameters(nullptr), S_OK);
    EXPECT_EQ(Word(16), 0u);
    EXPECT_EQ(Word(0), 1u);
    // Two applies above already raised this counter, so it can be 1 only if the counters were
    // cleared before the new reset request.
    EXPECT_EQ(Word(196), 1u);
}

TEST_F(PellixMeter, ConfigureLaysOutStorageOnceAndRefusesWhatItCannotMeter) {
    EXPECT_EQ(meter->Configure(0, 1024, 2), E_INVALIDARG);
    EXPECT_EQ(meter->Configure(48000, 0, 2), E_INVALIDARG);
    EXPECT_EQ(meter->Configure(48000, 1024, 0), E_INVALIDARG);
    struct Bad {
        std::uint32_t rate, block, channels;
    };
    // Unlike the zero arguments above, these values are well formed but cannot be metered, hence
    // E_FAIL. Each refusal must leave no storage behind and no rate to read.
    for (const Bad& b : {Bad{32000, 1024, 2}, Bad{22050, 1024, 2}, Bad{12345, 1024, 6},
                         Bad{48000, 1024, 1}, Bad{48000, 1024, 3}, Bad{48000, 1024, 4},
                         Bad{48000, 1024, 5}, Bad{48000, 1024, 8}, Bad{48000, 16384, 2}}) {
        EXPECT_EQ(meter->Configure(b.rate, b.block, b.channels), E_FAIL)
            << b.rate << " " << b.channels;
        EXPECT_EQ(arena.Live(), baseline);
        std::uint32_t rate = 0;
        EXPECT_EQ(meter->GetSamplingRate(&rate), E_FAIL);
    }

    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    const dsp::PellixMeterBlock* b = meter->Block();
    EXPECT_EQ(b->rmsRingLength, 46u);
    EXPECT_EQ(b->ringLength, 470u);
    EXPECT_EQ(b->stemWork.capture.length, 1583u);
    EXPECT_EQ(b->channelCount, 2u);
    EXPECT_EQ(b->sampleRate, 48000u);

    // The same values keep every accumulation; other values start again.
    meter->Block()->correlationCount = 77;
    // The 77 above marks an accumulation in progress. It must survive an identical Configure and
    // be cleared by one with 512-frame blocks, with the number of live allocations unchanged in
    // both cases.
    const std::size_t live = arena.Live();
    EXPECT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    EXPECT_EQ(meter->Block()->correlationCount, 77u);
    EXPECT_EQ(arena.Live(), live);
    EXPECT_EQ(meter->Configure(48000, 512, 2), S_OK);
    EXPECT_EQ(meter->Block()->correlationCount, 0u);
    EXPECT_EQ(arena.Live(), live);

    float rate = 0;
    std::uint32_t value = 0;
    std::int32_t paused = 0;
    EXPECT_EQ(meter->GetSamplingRate(&rate), S_OK);
    EXPECT_EQ(rate, 48000.0f);
    EXPECT_EQ(meter->GetBlockLength(&value), S_OK);
    EXPECT_EQ(value, 512u);
    EXPECT_EQ(meter->GetChannelCount(&value), S_OK);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(meter->GetPaused(&paused), S_OK);
    EXPECT_EQ(paused, 1);

    meter.reset();
    EXPECT_EQ(arena.Live(), baseline);
    EXPECT_EQ(arena.refs, 0);
    EXPECT_EQ(arena.badFrees, 0);
}

TEST_F(PellixMeter, AnAllocationFailingAtAnyStepLeavesNothing) {
    for (const std::uint32_t channels : {2u, 6u}) {
        unsigned step = 1;
        for (;; ++step) {
            // failAt is compared with a running total, so it is set relative to the count so far:
            // at 40 allocations, step 3 sets 43, and two succeed before the failure.
            arena.failAt = arena.allocations + step;
            const HRESULT hr = meter->Configure(48000, 1024, channels);
            // Success means Configure needed fewer than step allocations, so the armed failure was
            // not reached and each earlier point has been tried.
            if (hr == S_OK) break;
            ASSERT_EQ(hr, E_FAIL) << step;
            // In the second pass the meter starts out configured for two channels, so the first
            // failure must release that old storage too.
            ASSERT_EQ(arena.Live(), baseline) << step;
            ASSERT_LT(step, 500u);
        }
        EXPECT_GT(step, 30u) << channels;
        // Still armed from the last round; left set, it could fail a later allocation.
        arena.failAt = 0;
    }
    meter.reset();
    EXPECT_EQ(arena.Live(), baseline);
    EXPECT_EQ(arena.badFrees, 0);
}

TEST_F(PellixMeter, ResetRequestsMoveTheirCountersOnly) {
    using Reset = HRESULT (CPellixUtilities::*)();
    struct Case {
        Reset reset;
        Moves moves;
    };
    // Without a block, a reset is refused.
    CPellixUtilities unmapped(&arena, 0);
    // This meter was built on core address 0 and has no block, so the resets and the Configure
    // after them must all fail.
    for (const Reset r : {&CPellixUtilities::ResetIntegration, &CPellixUtilities::ResetTruePeakHold,
                          &CPellixUtilities::ResetPeakHold, &CPellixUtilities::ResetRmsHold,
                          &CPellixUtilities::ResetLoudnessHold}) {
        EXPECT_EQ((unmapped.*r)(), E_FAIL);
    }
    EXPECT_EQ(unmapped.Configure(48000, 1024, 2), E_FAIL);

    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    // One integration request moves counter 164 three times, which a check for mere change would
    // miss. Each hold reset moves a single counter of its own, so clearing one hold leaves the
    // others alone.
    for (const Case& c : {Case{&CPellixUtilities::ResetIntegration,
                               {{108, 1}, {128, 1}, {164, 3}, {196, 1}, {200, 1}, {204, 1}}},
                          Case{&CPellixUtilities::ResetTruePeakHold, {{120, 1}}},
                          Case{&CPellixUtilities::ResetPeakHold, {{92, 1}}},
                          Case{&CPellixUtilities::ResetRmsHold, {{56, 1}}},
                          Case{&CPellixUtilities::ResetLoudnessHold, {{172, 1}}}}) {
        const auto before = Counters();
        EXPECT_EQ((meter.get()->*c.reset)(), S_OK);
        EXPECT_EQ(Moved(before), c.moves);
    }
}

// The engine's peak meter takes the ballistics only as a whole set, however the host's
// publications interleave with its periods.
TEST_F(PellixMeter, BallisticsReachTheEngineWhole) {
    ASSERT_EQ(meter->Configure(48000, 1024, 2), S_OK);
    ASSERT_EQ(meter->SetPeakEnable(1), S_OK);
    struct Set {
        float attack, release, smoothing;
    };
    // The sets differ in all three values, so a mixture such as 0.5, 0.5, 0.75 matches neither.
    // kInitial is accepted as well, since periods run before the first publication.
    constexpr Set kSets[] = {{0.5f, 0.25f, 0.75f}, {0.125f, 0.5f, 0.375f}};
    constexpr Set kInitial{1.0f, 0.0f, 1.0f};
    dsp::PellixMeterBlock& block = *meter->Block();

    std::vector<float> left(16, 0.5f), right(16, -0.25f);
    dsp::PellixInputs inputs{};
    inputs[0] = left.data();
    inputs[1] = right.data();
    std::atomic<bool> started{false}, done{false};
    std::atomic<int> torn{0}, runs{0};
    // Runs engine periods with no lock against the publishing loop. The copies are checked on this
    // same thread right after each period, before another period can replace them.
    std::thread engine([&] {
        auto whole = [](const dsp::PellixMeterBlock& b, const Set& s) {
            return b.qpAttackCopy == s.attack && b.qpDecayCopy == s.release &&
                   b.qpSmoothingCopy == s.smoothing;
        };
        while (true) {
            // Read before the period, not after: once it is true, the period that follows starts
            // after the final publication and must take the last set. Read afterwards, it could
            // end the loop on a period that ran before that publication.
            const bool last = done.load(std::memory_order_acquire);
            if (dsp::QuasiPeakMeter(arena, block, inputs, 16) != dsp::kPellixOk) ++torn;
            if (!whole(block, kSets[0]) && !whole(block, kSets[1]) && !whole(block, kInitial)) {
                ++torn;
            }
            ++runs;
            // Set after a full period, so publishing begins only when the engine thread is known
            // to be running.
            started.store(true, std::memory_order_release);
            if (last) break;
        }
    });
    while (!started.load(std::memory_order_acquire)) std::this_thread::yield();
    for (int i = 0; i < 100000; ++i) {
        // Alternating makes each publication change all three values. The last index, 99999, is
        // odd, so kSets[1] is the final set.
        const Set& s = kSets[i % 2];
        ASSERT_EQ(meter->SetPeakBallistics(s.attack, s.release, s.smoothing), S_OK);
    }
    done.store(true, std::memory_order_release);
    // The join must come before the plain reads of the block's copies below, which would otherwise
    // race with the engine thread.
    engine.join();
    EXPECT_EQ(torn.load(), 0);
    // The first run precedes the publications and the last one follows them, so there are at least
    // two.
    EXPECT_GT(runs.load(), 1);
    // The last run came after the last publication: the engine holds the last set.
    EXPECT_EQ(block.qpAttackCopy, kSets[1].attack);
    EXPECT_EQ(block.qpDecayCopy, kSets[1].release);
    EXPECT_EQ(block.qpSmoothingCopy, kSets[1].smoothing);
}

}  // namespace
}  // namespace kivo
