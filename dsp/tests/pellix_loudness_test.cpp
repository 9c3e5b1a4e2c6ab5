// The loudness meter on the test signals of EBU Tech 3341 and 3342 (synthesised: stationary and
// stepped 1 kHz tones at 48 kHz), side by side with libebur128 on the same buffers, and the
// true peak of tones whose samples miss their peaks.
//
// Shortened where the signals' shape allows it: the stationary signals last 10 s instead of
// 20 s, the stretches of the 3341 signal stepping between -26 and -20 dBFS half their length,
// and the stretches of the two-level 3342 signals 10 s instead of 20 s. The signals with three
// levels keep their lengths: their loudness range depends on how many short-term blocks fall on
// each level.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "dsp/tests/pellix_fixture.h"

namespace dsp {
namespace {

using test::PellixMeter;
using test::Signal;
using test::SteppedTone;
using test::Stretch;

constexpr std::uint32_t kRate = 48000;
constexpr double kOff = -999.0;

struct Ebur128Deleter {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// libebur128 with our stem order: stereo L R; surround L C R Ls Rs LFE.
Ebur128 MakeReference(std::uint32_t channels, int mode, std::uint32_t rate = kRate) {
    Ebur128 st(ebur128_init(channels, rate, mode));
    EXPECT_NE(st, nullptr);
    if (st && channels == 6) {
        const int map[] = {EBUR128_LEFT, EBUR128_CENTER, EBUR128_RIGHT, EBUR128_LEFT_SURROUND,
                           EBUR128_RIGHT_SURROUND, EBUR128_UNUSED};
        for (unsigned ch = 0; ch < 6; ++ch) EXPECT_EQ(ebur128_set_channel(st.get(), ch, map[ch]), EBUR128_SUCCESS);
    }
    return st;
}

void AddFrames(ebur128_state* st, const Signal& signal, std::size_t at, std::size_t count) {
    std::vector<float> frames(count * signal.size());
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t ch = 0; ch < signal.size(); ++ch) frames[k * signal.size() + ch] = signal[ch][at + k];
    }
    ASSERT_EQ(ebur128_add_frames_float(st, frames.data(), count), EBUR128_SUCCESS);
}

struct LoudnessCase {
    const char* name;
    std::uint32_t channels;
    std::vector<Stretch> stretches;
    double integrated;  // expected; NaN: not given
    double range;       // expected; NaN: not given
};

void PrintTo(const LoudnessCase& c, std::ostream* os) { *os << c.name; }

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::array<double, 6> Stereo(double db) { return {db, db, kOff, kOff, kOff, kOff}; }
std::array<double, 6> Five(double db) { return {db, db, db, db, db, -20.0}; }

class TechSignals : public testing::TestWithParam<LoudnessCase> {};

// 960 samples a period: 0.4 s and 3 s are whole numbers of periods, so both meters see the
// same windows at every period boundary.
TEST_P(TechSignals, MatchesLibebur128AndTheNominalValues) {
    const LoudnessCase& c = GetParam();
    constexpr std::uint32_t kPeriod = 960;
    const Signal signal = SteppedTone(c.stretches, c.channels, kRate);
    PellixMeter meter(kRate, kPeriod, c.channels);
    meter.EnableLoudness();
    Ebur128 reference = MakeReference(c.channels, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(reference, nullptr);

    const std::uint32_t total = c.channels;
    int compared = 0;
    meter.Feed(signal, {LoudnessMeter}, [&](std::size_t fed) {
        AddFrames(reference.get(), signal, fed - kPeriod, kPeriod);
        if (fed < 3 * kRate) return;
        double momentary = 0.0, shortTerm = 0.0;
        ASSERT_EQ(ebur128_loudness_momentary(reference.get(), &momentary), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_shortterm(reference.get(), &shortTerm), EBUR128_SUCCESS);
        // Below -70 LUFS the meter reads its floor.
        if (momentary > -69.0) {
            ASSERT_NEAR(meter.Momentary(total), momentary, 0.1) << "at sample " << fed;
            ++compared;
        } else if (momentary < -71.0) {
            ASSERT_EQ(meter.Momentary(total), kLoudnessFloor) << "at sample " << fed;
        }
        if (shortTerm > -69.0) {
            ASSERT_NEAR(meter.ShortTerm(total), shortTerm, 0.1) << "at sample " << fed;
        }
    });
    EXPECT_GT(compared, 0);

    double integrated = 0.0, range = 0.0;
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_range(reference.get(), &range), EBUR128_SUCCESS);
    const IntegratedLoudness ours = meter.Integrated();
    const LoudnessRange ourRange = meter.Range();
    EXPECT_NEAR(ours.loudness, integrated, 0.1);
    EXPECT_NEAR(ourRange.range, range, 1.0);
    if (!std::isnan(c.integrated)) {
        EXPECT_NEAR(ours.loudness, c.integrated, 0.1);
    }
    if (!std::isnan(c.range)) {
        EXPECT_NEAR(ourRange.range, c.range, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ebu, TechSignals,
    testing::Values(
        // EBU Tech 3341 style
        LoudnessCase{"Stationary23", 2, {{10.0, Stereo(-23.0)}}, -23.0, kNone},
        LoudnessCase{"Stationary33", 2, {{10.0, Stereo(-33.0)}}, -33.0, kNone},
        LoudnessCase{"RelativeGate", 2,
                     {{10.0, Stereo(-36.0)}, {60.0, Stereo(-23.0)}, {10.0, Stereo(-36.0)}}, -23.0, kNone},
        LoudnessCase{"AbsoluteGate", 2,
                     {{10.0, Stereo(-72.0)}, {10.0, Stereo(-36.0)}, {60.0, Stereo(-23.0)},
                      {10.0, Stereo(-36.0)}, {10.0, Stereo(-72.0)}},
                     -23.0, kNone},
        LoudnessCase{"Stepped", 2, {{10.0, Stereo(-26.0)}, {10.05, Stereo(-20.0)}, {10.0, Stereo(-26.0)}},
                     -23.0, kNone},
        // L and R at -28, C at -24, Ls and Rs at -30 dBFS, the LFE loud but not counted.
        LoudnessCase{"Surround", 6, {{10.0, {-28.0, -24.0, -28.0, -30.0, -30.0, -10.0}}}, -23.0, kNone},
        // EBU Tech 3342 style
        LoudnessCase{"Range10", 2, {{10.0, Stereo(-20.0)}, {10.0, Stereo(-30.0)}}, kNone, 10.0},
        LoudnessCase{"Range5", 2, {{10.0, Stereo(-20.0)}, {10.0, Stereo(-15.0)}}, kNone, 5.0},
        LoudnessCase{"Range20", 2, {{10.0, Stereo(-40.0)}, {10.0, Stereo(-20.0)}}, kNone, 20.0},
        LoudnessCase{"Range15", 2,
                     {{20.0, Stereo(-50.0)}, {20.0, Stereo(-35.0)}, {20.0, Stereo(-20.0)},
                      {20.0, Stereo(-35.0)}, {20.0, Stereo(-50.0)}},
                     kNone, 15.0},
        LoudnessCase{"Range20Surround", 6, {{10.0, Five(-40.0)}, {10.0, Five(-20.0)}}, kNone, 20.0}),
    [](const testing::TestParamInfo<LoudnessCase>& info) { return std::string(info.param.name); });

// A period that does not divide the windows (1024 samples: 0.384 s and 2.987 s) still reads a
// stationary tone right.
TEST(LoudnessMeter, PeriodsThatDoNotDivideTheWindows) {
    constexpr std::uint32_t kPeriod = 1024;
    const Signal signal = SteppedTone({{8.0, Stereo(-23.0)}}, 2, kRate);
    PellixMeter meter(kRate, kPeriod, 2);
    meter.EnableLoudness();
    meter.Feed(signal, {LoudnessMeter});
    EXPECT_NEAR(meter.Momentary(2), -23.0, 0.1);
    EXPECT_NEAR(meter.ShortTerm(2), -23.0, 0.1);
    EXPECT_NEAR(meter.Integrated().loudness, -23.0, 0.1);
    // Each channel alone is 3 dB below the pair.
    EXPECT_NEAR(meter.Momentary(0), -26.0, 0.1);
}

// An engine heap that hands out blocks on 4 bytes: the meter's 8-byte totals still find their place.
TEST(LoudnessMeter, BlocksOnFourBytesMeterAsOnEight) {
    for (const bool fourBytes : {false, true}) {
        SCOPED_TRACE(fourBytes);
        auto memory = std::make_unique<test::FakeCoreMemory>(std::size_t{24} << 20);
        memory->fourByteBlocks = fourBytes;
        const std::uint32_t address = memory->New<PellixMeterBlock>();
        ASSERT_TRUE(SetUpPellixMeter(*memory, address, kRate, 64, 2));
        PellixMeterBlock& b = *memory->At<PellixMeterBlock>(address);
        EXPECT_EQ(b.momentarySums % 8, fourBytes ? 4u : 0u);
        PellixMeter meter(std::move(memory), address, kRate, 64, 2);
        meter.EnableLoudness();
        meter.Feed(SteppedTone({{2.0, Stereo(-23.0)}}, 2, kRate), {LoudnessMeter});
        EXPECT_NEAR(meter.Momentary(2), -23.0, 0.1);
        EXPECT_NEAR(meter.Integrated().loudness, -23.0, 0.1);
    }
}

// ---- long programmes ------------------------------------------------------------------------

// Stereo pink noise (white noise through a sum of first-order low-passes), made period by period.
class PinkNoise {
public:
    explicit PinkNoise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float Next(std::size_t ch) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        const double white = static_cast<double>(state_ >> 11) * 0x1.0p-53 - 0.5;
        double* b = poles_[ch];
        b[0] = 0.99886 * b[0] + white * 0.0555179;
        b[1] = 0.99332 * b[1] + white * 0.0750759;
        b[2] = 0.96900 * b[2] + white * 0.1538520;
        b[3] = 0.86650 * b[3] + white * 0.3104856;
        b[4] = 0.55000 * b[4] + white * 0.5329522;
        b[5] = -0.7616 * b[5] - white * 0.0168980;
        const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
        b[6] = white * 0.115926;
        return static_cast<float>(pink);
    }

private:
    std::uint64_t state_;
    double poles_[2][7] = {};
};

struct AfterLoudCase {
    const char* name;
    std::uint64_t seed;
    double loudSeconds;
    double loudGainDb;   // on the noise, which reads about -0.4 LUFS as made
    double quietGainDb;
};

void PrintTo(const AfterLoudCase& c, std::ostream* os) { *os << c.name; }

class LoudnessAfterLoudPassage : public testing::TestWithParam<AfterLoudCase> {};

// A long loud passage and then a quiet one, fed as fast as the meter goes: once the windows hold
// only the quiet part, they read what libebur128 reads, with nothing of the loud part left over.
TEST_P(LoudnessAfterLoudPassage, QuietPartReadsLikeLibebur128) {
    const AfterLoudCase& c = GetParam();
    constexpr std::uint32_t kPeriod = 960;
    constexpr double kQuietSeconds = 12.0;
    PellixMeter meter(kRate, kPeriod, 2);
    meter.EnableLoudness();
    Ebur128 reference = MakeReference(2, EBUR128_MODE_M | EBUR128_MODE_S);
    ASSERT_NE(reference, nullptr);

    PinkNoise noise(c.seed);
    const std::size_t loudPeriods = static_cast<std::size_t>(c.loudSeconds * kRate / kPeriod);
    const std::size_t quietPeriods = static_cast<std::size_t>(kQuietSeconds * kRate / kPeriod);
    const std::size_t momentaryPeriods = kRate * 2 / 5 / kPeriod;
    const std::size_t shortTermPeriods = kRate * 3 / kPeriod;
    Signal period(2, std::vector<float>(kPeriod));
    std::vector<float> frames(2 * kPeriod);
    double worstMomentary = 0.0, worstShortTerm = 0.0;
    for (std::size_t p = 0; p < loudPeriods + quietPeriods; ++p) {
        const bool quiet = p >= loudPeriods;
        const float gain = test::FromDb(quiet ? c.quietGainDb : c.loudGainDb);
        for (std::size_t k = 0; k < kPeriod; ++k) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                period[ch][k] = frames[2 * k + ch] = gain * noise.Next(ch);
            }
        }
        PellixInputs inputs{period[0].data(), period[1].data()};
        ASSERT_EQ(LoudnessMeter(meter.space(), meter.block(), inputs, kPeriod), kPellixOk);
        ASSERT_EQ(ebur128_add_frames_float(reference.get(), frames.data(), kPeriod), EBUR128_SUCCESS);
        if (!quiet) continue;
        const std::size_t intoQuiet = p + 1 - loudPeriods;
        double momentary = 0.0, shortTerm = 0.0;
        ASSERT_EQ(ebur128_loudness_momentary(reference.get(), &momentary), EBUR128_SUCCESS);
        ASSERT_EQ(ebur128_loudness_shortterm(reference.get(), &shortTerm), EBUR128_SUCCESS);
        if (intoQuiet >= momentaryPeriods) {
            worstMomentary = std::max(worstMomentary, std::fabs(meter.Momentary(2) - momentary));
        }
        if (intoQuiet >= shortTermPeriods) {
            worstShortTerm = std::max(worstShortTerm, std::fabs(meter.ShortTerm(2) - shortTerm));
        }
    }
    EXPECT_LT(worstMomentary, 0.01);
    EXPECT_LT(worstShortTerm, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Programmes, LoudnessAfterLoudPassage,
    testing::Values(AfterLoudCase{"TenMinutesAtMinus10ThenMinus60", 1, 600.0, -9.6, -59.6},
                    AfterLoudCase{"TenMinutesAtMinus10ThenMinus60OtherSeed", 7, 600.0, -9.6, -59.6},
                    AfterLoudCase{"FiveMinutesAtMinus23ThenMinus60", 3, 300.0, -22.6, -59.6}),
    [](const testing::TestParamInfo<AfterLoudCase>& info) { return std::string(info.param.name); });

// ---- true peak ------------------------------------------------------------------------------

struct PeakCase {
    const char* name;
    double frequency;
    double phase;  // radians
    double truePeakDb;
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class TruePeakSignals : public testing::TestWithParam<PeakCase> {};

// Tones whose samples fall short of their peaks, as in EBU Tech 3341; the tolerance is +0.2 /
// -0.4 dB.
TEST_P(TruePeakSignals, ReadTheTonesPeak) {
    const PeakCase& c = GetParam();
    constexpr std::uint32_t kPeriod = 512;
    const double amplitude = test::FromDb(c.truePeakDb);
    // A 10 ms fade-in keeps the onset's ringing out of the reading.
    std::vector<float> tone = test::Sine(1.0, kRate, c.frequency, amplitude, c.phase);
    for (std::size_t k = 0; k < 480; ++k) tone[k] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * k / 480));
    const Signal signal{tone, tone};
    double samplePeak = 0.0;
    for (float x : tone) samplePeak = std::max(samplePeak, double{std::fabs(x)});

    PellixMeter meter(kRate, kPeriod, 2);
    meter.EnableTruePeak();
    Ebur128 reference = MakeReference(2, EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(reference, nullptr);
    AddFrames(reference.get(), signal, 0, tone.size());
    meter.Feed(signal, {TruePeakMeter});

    const double ours = test::ToDb(meter.block().tpOverallMaximum);
    double theirs = 0.0;
    ASSERT_EQ(ebur128_true_peak(reference.get(), 0, &theirs), EBUR128_SUCCESS);
    theirs = test::ToDb(theirs);
    EXPECT_LE(ours, c.truePeakDb + 0.2);
    EXPECT_GE(ours, c.truePeakDb - 0.4);
    EXPECT_LE(theirs, c.truePeakDb + 0.2);
    EXPECT_GE(theirs, c.truePeakDb - 0.4);
    // The samples alone would have read low: the oversampling is what finds the peak.
    EXPECT_GT(ours, test::ToDb(samplePeak) + 0.2) << "sample peak " << test::ToDb(samplePeak);
    const float* perChannel = meter.Array<float>(meter.block().tpMaximum, 2);
    EXPECT_FLOAT_EQ(perChannel[0], meter.block().tpOverallMaximum);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, TruePeakSignals,
    testing::Values(PeakCase{"QuarterRate45Degrees", kRate / 4.0, M_PI / 4, -6.0},
                    PeakCase{"SixthRate0Degrees", kRate / 6.0, 0.0, -6.0},
                    PeakCase{"EighthRate22Degrees", kRate / 8.0, M_PI / 8, -6.0},
                    PeakCase{"QuarterRateNearFullScale", kRate / 4.0, M_PI / 4, 0.0}),
    [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

// High tones, where an interpolator whose phases are not flat reads over the peak. The tones that
// repeat on the 4x grid (instants 1/8, 3/8, 5/8 and 7/8 of a sample past each sample, as the
// filter's delay places them) start at a phase that puts their peaks on one of those instants;
// the others slide across the grid, so every reading should find the peak.
struct HighToneCase {
    const char* name;
    std::uint32_t rate;
    double frequency;
    double phase;      // radians
    double reference;  // how far libebur128 may be from us, dB; 0: not compared
};

void PrintTo(const HighToneCase& c, std::ostream* os) { *os << c.name; }

class TruePeakHighTones : public testing::TestWithParam<HighToneCase> {};

TEST_P(TruePeakHighTones, ReadNoHigherThanThePeak) {
    const HighToneCase& c = GetParam();
    constexpr double kPeakDb = -6.0;
    constexpr std::uint32_t kPeriod = 512;
    std::vector<float> tone = test::Sine(2.0, c.rate, c.frequency, test::FromDb(kPeakDb), c.phase);
    const std::size_t fade = c.rate / 50;
    for (std::size_t k = 0; k < fade; ++k) tone[k] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * k / fade));
    const Signal signal{tone, tone};

    PellixMeter meter(c.rate, kPeriod, 2);
    meter.EnableTruePeak();
    meter.Feed(signal, {TruePeakMeter});
    const double ours = test::ToDb(meter.block().tpOverallMaximum);
    EXPECT_NEAR(ours, kPeakDb, 0.03);
    if (c.reference > 0.0) {
        Ebur128 reference = MakeReference(2, EBUR128_MODE_TRUE_PEAK, c.rate);
        ASSERT_NE(reference, nullptr);
        AddFrames(reference.get(), signal, 0, tone.size());
        double theirs = 0.0;
        ASSERT_EQ(ebur128_true_peak(reference.get(), 0, &theirs), EBUR128_SUCCESS);
        EXPECT_NEAR(ours, test::ToDb(theirs), c.reference);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, TruePeakHighTones,
    testing::Values(HighToneCase{"At48k12kHzPeakAt3Eighths", 48000, 12000.0, 5 * M_PI / 16, 0.0},
                    HighToneCase{"At48k12kHzPeakAt1Eighth", 48000, 12000.0, 7 * M_PI / 16, 0.0},
                    HighToneCase{"At48k16kHzPeakAt3Eighths", 48000, 16000.0, M_PI / 4, 0.0},
                    HighToneCase{"At48k18kHzPeakAt3Eighths", 48000, 18000.0, 7 * M_PI / 32, 0.0},
                    HighToneCase{"At48k12kHzSliding", 48000, 12003.0, 0.0, 0.05},
                    HighToneCase{"At48k18kHzSliding", 48000, 17989.0, 0.3, 0.05},
                    HighToneCase{"At48k19kHz", 48000, 19000.0, 0.0, 0.05},
                    HighToneCase{"At48k20kHz", 48000, 20000.0, 0.7, 0.0},
                    HighToneCase{"At48k1kHz", 48000, 1000.0, 0.2, 0.05},
                    HighToneCase{"At44k18kHz", 44100, 18000.0, 0.4, 0.0},
                    HighToneCase{"At96k19kHz", 96000, 19000.0, 0.0, 0.05},
                    HighToneCase{"At96k40kHz", 96000, 40000.0, 0.5, 0.0}),
    [](const testing::TestParamInfo<HighToneCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dsp
