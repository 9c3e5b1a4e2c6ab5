// The host's readings of a Pellix meter, with the engine's meters running on the meter block
// over the arena: loudness beside libebur128 on the same buffers (tones synthesised by sox),
// true peak, correlation, scope and surround pairs, RMS and peak with their holds, the
// histogram read-out, and what a read and a restart clear.

#include <ebur128.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_loudness.h"
#include "kivo/tmcontrol/pellix_utilities.h"
#include "kivo/tmcontrol/tests/pellix_test_memory.h"

// POSIX leaves this declaration to the program. The spawned sox gets the test's own environment
// through it.
extern char** environ;

namespace kivo {
namespace {

// ---- sox as the signal source -----------------------------------------------------------------

// `seconds` of a full-scale mono sine of `frequency` Hz starting at `phase` percent of a cycle,
// as sox synthesises it; empty (with a failure added) when sox can't.
std::vector<float> SoxSine(std::uint32_t rate, double seconds, double frequency,
                           double phase = 0.0) {
    // mkdtemp replaces the six trailing X characters in place, so the pattern has to be a writable
    // string that ends in them.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-pellix-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "no temporary folder for sox";
        return {};
    }
    const std::filesystem::path dir = pattern;
    // Removes the folder on each way out of the function, the failing ones included. The
    // error_code form is used because a destructor must not throw.
    struct Remove {
        std::filesystem::path dir;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } remove{dir};
    const std::string out = (dir / "tone.raw").string();
    // The rate goes with the null input: synthesised at another rate, sox would resample.
    std::vector<std::string> args = {"sox",
                                     "-D",
                                     "-V1",
                                     "-r",
                                     std::to_string(rate),
                                     "-c",
                                     "1",
                                     "-n",
                                     "-e",
                                     "floating-point",
                                     "-b",
                                     "32",
                                     "-L",
                                     "-t",
                                     "raw",
                                     out,
                                     "synth",
                                     std::to_string(seconds),
                                     "sine",
                                     std::to_string(frequency),
                                     "0",
                                     std::to_string(phase)};
    // The pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn has returned. The list ends in a null pointer, as the spawn call requires.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, and looks sox up on the PATH.
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "sox could not be started (scripts/install-deps installs it)";
        return {};
    }
    int status = 0;
    // A signal can interrupt the wait before sox has ended, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit code has a meaning only when the process ended by itself; ending by a signal counts
    // as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "sox failed with status " << status;
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    // The file holds bare little-endian 32-bit floats, as asked for in the arguments, and they are
    // copied without byte swapping, so the host has to be little-endian as well. Trailing bytes
    // that don't make a full sample are dropped by the division above.
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// One second of the 997 Hz tone: a whole number of cycles, so it repeats seamlessly.
const std::vector<float>& Tone997(std::uint32_t rate) {
    // Keeps one tone per rate for the whole run, so sox starts once per rate. Callers hold on to
    // the returned reference, which works because a std::map does not move its entries when others
    // are added. An empty result after a failure is kept too.
    static std::map<std::uint32_t, std::vector<float>> tones;
    auto it = tones.find(rate);
    if (it == tones.end()) it = tones.emplace(rate, SoxSine(rate, 1.0, 997.0)).first;
    return it->second;
}

using Signal = std::vector<std::vector<float>>;  // channels of samples

// A marker compared for exact equality, not a level to be converted.
constexpr double kOff = -999.0;

// The array has room for six channels; Tones reads just the first `channels` of them.
struct Stretch {
    double seconds;
    std::array<double, 6> dbfs;  // peak level per channel; kOff: silent
};

// Stretches of the 997 Hz tone, each channel at its level.
Signal Tones(const std::vector<Stretch>& stretches, std::uint32_t channels, std::uint32_t rate) {
    const std::vector<float>& tone = Tone997(rate);
    Signal signal(channels);
    // The loop below wraps its index at `rate`, so a shorter tone would be read past its end.
    if (tone.size() != rate) {
        ADD_FAILURE() << "sox gave " << tone.size() << " samples";
        return signal;
    }
    std::size_t at = 0;
    for (const Stretch& s : stretches) {
        const auto count = static_cast<std::size_t>(s.seconds * rate);
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            // Peak level to amplitude: -20 dBFS gives a factor of 0.1.
            const double gain = s.dbfs[ch] == kOff ? 0.0 : std::pow(10.0, s.dbfs[ch] / 20.0);
            for (std::size_t k = 0; k < count; ++k) {
                // The index runs on from the stretches before, so the sine keeps its phase where
                // the level changes and wraps cleanly after each second.
                signal[ch].push_back(static_cast<float>(gain * tone[(at + k) % rate]));
            }
        }
        at += count;
    }
    return signal;
}

// ---- libebur128 beside the meter --------------------------------------------------------------

struct Ebur128Deleter {
    // ebur128_destroy wants the address of the pointer, because it also nulls it. The by-value
    // parameter serves as that variable.
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

// Our stem order: stereo L R; surround L C R Ls Rs LFE (the LFE not measured).
Ebur128 Reference(std::uint32_t channels, std::uint32_t rate, int mode) {
    Ebur128 st(ebur128_init(channels, rate, mode));
    // A failed init only records a failure here, since a function returning a value can't use
    // ASSERT. The callers assert on the pointer before using it.
    EXPECT_NE(st, nullptr);
    if (st && channels == 6) {
        // The library's default order for six channels is L R C, unused, Ls Rs, so without this
        // map the centre and right would be swapped and the LFE would be measured as a surround.
        const int map[] = {EBUR128_LEFT,          EBUR128_CENTER,         EBUR128_RIGHT,
                           EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND, EBUR128_UNUSED};
        for (unsigned ch = 0; ch < 6; ++ch) ebur128_set_channel(st.get(), ch, map[ch]);
    }
    return st;
}

// Interleaves the channels, as the library takes frames. The caller must keep at + count within
// each channel's length.
void AddFrames(ebur128_state* st, const Signal& signal, std::size_t at, std::size_t count) {
    std::vector<float> frames(count * signal.size());
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t ch = 0; ch < signal.size(); ++ch) {
            frames[k * signal.size() + ch] = signal[ch][at + k];
        }
    }
    ASSERT_EQ(ebur128_add_frames_float(st, frames.data(), count), EBUR128_SUCCESS);
}

// ---- the meter and the engine's routines on its block -----------------------------------------

using Routine = std::int32_t (*)(const dsp::CoreAddressSpace&, dsp::PellixMeterBlock&,
                                 const dsp::PellixInputs&, std::uint32_t);

// The order of the engine's Pellix entry.
const std::vector<Routine> kStereoRoutines = {dsp::TruePeakMeter,   dsp::RmsMeter,
                                              dsp::QuasiPeakMeter,  dsp::LoudnessMeter,
                                              dsp::StereoPeakMeter, dsp::CorrelationMeter};
// Differs from the stereo list in the fifth entry, the peak meter that also feeds the scope or the
// surround pairs.
const std::vector<Routine> kSurroundRoutines = {dsp::TruePeakMeter,     dsp::RmsMeter,
                                                dsp::QuasiPeakMeter,    dsp::LoudnessMeter,
                                                dsp::SurroundPeakMeter, dsp::CorrelationMeter};

// What a host wanting BS.1770 sets: integration running, a -10 dB relative gate.
PellixMeterParams Bs1770() {
    // Starts from the initial parameters and changes what the loudness tests need; tests for other
    // meters add their own enables to the result.
    PellixMeterParams p = PellixMeterParams::Initial();
    p.Paused = 0;
    p.RelativeGate = -10.0f;
    p.MomentaryEnable = p.ShortTermEnable = 1;
    p.IntegratedEnable = p.LoudnessRangeEnable = 1;
    p.MaxMomentaryEnable = p.MaxShortTermEnable = 1;
    p.LoudnessHoldSamples = -1;
    return p;
}

// Pairs the host's utilities with a meter block in its own arena. Feed runs engine routines
// directly on that block, and the test then calls an Update method followed by Get methods, so
// engine and host take strict turns and the results don't depend on timing.
class Meter {
public:
    Meter(std::uint32_t rate, std::uint32_t block, std::uint32_t channels,
          const PellixMeterParams& params = Bs1770())
        : rate_(rate), block_(block), channels_(channels) {
        record_ = arena_.Record(sizeof(dsp::PellixMeterBlock));
        utilities_ = std::make_unique<CPellixUtilities>(&arena_, record_);
        // EXPECT rather than ASSERT, since a constructor can't contain the return that ASSERT
        // makes. Configure comes first, as the geometry has to exist before the parameters are
        // used.
        EXPECT_EQ(utilities_->Configure(rate, block, channels), S_OK);
        EXPECT_EQ(utilities_->SetParameters(&params), S_OK);
    }

    CPellixUtilities& operator*() { return *utilities_; }
    CPellixUtilities* operator->() { return utilities_.get(); }
    dsp::PellixMeterBlock& block() { return *utilities_->Block(); }

    // Runs `routines` over whole blocks of `signal` (a partial last block is dropped), calling
    // `each` after every block with the samples fed so far.
    void Feed(const Signal& signal, const std::vector<Routine>& routines,
              const std::function<void(std::size_t)>& each = {}) {
        ASSERT_EQ(signal.size(), channels_);
        const std::size_t length = signal[0].size();
        // Advances by whole blocks: 220500 samples in blocks of 4096 give 53 blocks, or 217088
        // samples. Tests that compare with a reference cut its input to the same length.
        for (std::size_t at = 0; at + block_ <= length; at += block_) {
            // Value-initialised, so the entries beyond the meter's channels are null.
            dsp::PellixInputs inputs{};
            for (std::uint32_t ch = 0; ch < channels_; ++ch) inputs[ch] = signal[ch].data() + at;
            // All routines see a block before the next one starts, as they would in the engine. A
            // failing routine ends just this function, so the calling test goes on.
            for (Routine r : routines) {
                ASSERT_EQ(r(arena_, block(), inputs, block_), dsp::kPellixOk) << "at " << at;
            }
            if (each) each(at + block_);
        }
    }
    void Feed(const Signal& signal) {
        Feed(signal, channels_ == 2 ? kStereoRoutines : kSurroundRoutines);
    }
    // `blocks` blocks of silence.
    void Silence(std::size_t blocks, const std::vector<Routine>& routines) {
        // Runs the silence through the same routines, so holds, decays and elapsed time go on as
        // they do with signal.
        Feed(Signal(channels_, std::vector<float>(blocks * block_, 0.0f)), routines);
    }

    std::uint32_t rate() const { return rate_; }
    std::uint32_t blockLength() const { return block_; }

private:
    // The utilities keep the arena's address, so the arena is declared first and outlives them.
    test::ArenaAllocator arena_;
    std::uint32_t record_ = 0;
    std::unique_ptr<CPellixUtilities> utilities_;
    std::uint32_t rate_, block_, channels_;
};

// Silences the four channels that a stereo signal doesn't use.
std::array<double, 6> Stereo(double db) {
    return {db, db, kOff, kOff, kOff, kOff};
}

// Seven entries: up to six channels and the total after them.
struct Window {
    std::array<float, 7> values{}, maxima{};
    float seconds = 0.0f;
};

// Asks for n + 1 values for a meter of n channels. The extra one, at index n, is the total; for
// stereo that is values[2].
Window Momentary(CPellixUtilities& m, std::uint32_t n) {
    Window w;
    EXPECT_EQ(m.GetMomentaryValues(n + 1, w.values.data(), w.maxima.data(), &w.seconds), S_OK);
    return w;
}
Window ShortTerm(CPellixUtilities& m, std::uint32_t n) {
    Window w;
    EXPECT_EQ(m.GetShortTermValues(n + 1, w.values.data(), w.maxima.data(), &w.seconds), S_OK);
    return w;
}

// ---- loudness beside libebur128 ---------------------------------------------------------------

struct Geometry {
    // A rate and a block length in samples. Windows are kept in blocks, so the pair decides how
    // closely they can match their nominal times.
    std::uint32_t rate;
    std::uint32_t block;
};

class SteadyTone : public testing::TestWithParam<Geometry> {};

// Stereo 997 Hz at -20 dBFS: -20 LUFS in total, -23 per channel, a range near 0.
TEST_P(SteadyTone, ReadsLikeLibebur128) {
    const auto [rate, block] = GetParam();
    // Five seconds, so that the short-term window of three seconds is full when it is read.
    const Signal signal = Tones({{5.0, Stereo(-20.0)}}, 2, rate);
    Meter meter(rate, block, 2);
    Ebur128 reference =
        Reference(2, rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(reference, nullptr);
    meter.Feed(signal, {dsp::LoudnessMeter});
    // Feed drops the partial last block, so the reference is given the same number of samples.
    const std::size_t fed = signal[0].size() / block * block;
    AddFrames(reference.get(), signal, 0, fed);

    double momentary = 0, shortTerm = 0, integrated = 0, range = 0;
    ASSERT_EQ(ebur128_loudness_momentary(reference.get(), &momentary), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_shortterm(reference.get(), &shortTerm), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_range(reference.get(), &range), EBUR128_SUCCESS);

    // The Get methods below return what the last update computed. Windows and maxima come from
    // UpdateLoudness, the integrated value and the range from UpdateLoudnessHistograms.
    ASSERT_EQ(meter->UpdateLoudness(), S_OK);
    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    const Window m = Momentary(*meter, 2);
    const Window s = ShortTerm(*meter, 2);
    EXPECT_NEAR(m.values[2], momentary, 0.1);
    EXPECT_NEAR(m.values[2], -20.0, 0.1);
    EXPECT_NEAR(s.values[2], shortTerm, 0.1);
    EXPECT_NEAR(s.values[2], -20.0, 0.1);
    for (int ch = 0; ch < 2; ++ch) {
        // A sine's mean square is 3.01 dB below its peak, so each channel at -20 dBFS reads about
        // -23. Two equal channels add 3.01 dB, which brings the total back to -20.
        EXPECT_NEAR(m.values[ch], -23.0, 0.1);
        EXPECT_NEAR(s.values[ch], -23.0, 0.1);
    }
    // The expected length works out to 0.4 s, and one block either way is allowed. At 44100 Hz
    // with blocks of 4096 that is 0.093 s, as 0.4 s is about 4.3 blocks.
    EXPECT_NEAR(m.seconds, double(block) * (rate * 0.4 / block) / rate, double(block) / rate);
    float lufs = 0, seconds = 0, ours = 0;
    std::uint32_t gate = 0;
    ASSERT_EQ(meter->GetIntegratedLoudness(&lufs, &gate, &seconds), S_OK);
    EXPECT_NEAR(lufs, integrated, 0.1);
    EXPECT_NEAR(lufs, -20.0, 0.1);
    EXPECT_GT(seconds, 0.0f);
    EXPECT_EQ(gate, 0u);  // the tone is above the gate
    // The last two outputs are optional here and may be null.
    ASSERT_EQ(meter->GetLoudnessRange(&ours, nullptr, nullptr), S_OK);
    // The range is read from histograms with bins of finite width, so it gets a wider tolerance
    // than the levels.
    EXPECT_NEAR(ours, range, 1.0);
    EXPECT_NEAR(ours, 0.0, 1.0);
    float maxMomentary = 0, maxShortTerm = 0;
    ASSERT_EQ(meter->GetMaxMomentary(&maxMomentary), S_OK);
    ASSERT_EQ(meter->GetMaxShortTerm(&maxShortTerm), S_OK);
    EXPECT_NEAR(maxMomentary, -20.0, 0.1);
    EXPECT_NEAR(maxShortTerm, -20.0, 0.1);
}

// Five rates by three block lengths. The names are made of digits and an underscore, since test
// names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RatesAndBlocks, SteadyTone,
    testing::Values(Geometry{44100, 64}, Geometry{44100, 1024}, Geometry{44100, 4096},
                    Geometry{48000, 64}, Geometry{48000, 1024}, Geometry{48000, 4096},
                    Geometry{96000, 64}, Geometry{96000, 1024}, Geometry{96000, 4096},
                    Geometry{192000, 64}, Geometry{192000, 1024}, Geometry{192000, 4096},
                    Geometry{384000, 64}, Geometry{384000, 1024}, Geometry{384000, 4096}),
    [](const testing::TestParamInfo<Geometry>& info) {
        return std::to_string(info.param.rate) + "_" + std::to_string(info.param.block);
    });

// The user window over 100 ms, read with and without its total.
TEST(PellixReadings, UserWindowReadsItsLengthAndLoudness) {
    PellixMeterParams p = Bs1770();
    p.UserWindowEnable = 1;
    // Ten blocks of 480 samples are 4800 samples, or 0.1 s at 48000 Hz.
    p.UserWindowBlocks = 10;
    Meter meter(48000, 480, 2, p);
    meter.Feed(Tones({{1.0, Stereo(-20.0)}}, 2, 48000), {dsp::LoudnessMeter});
    ASSERT_EQ(meter->UpdateLoudness(), S_OK);
    float values[3] = {}, maxima[3] = {}, seconds = 0.0f;
    // Three values are the two channels and the total; two leave the total out; four are more than
    // a stereo meter has.
    ASSERT_EQ(meter->GetUserWindowValues(3, values, maxima, &seconds), S_OK);
    EXPECT_FLOAT_EQ(seconds, 0.1f);
    EXPECT_NEAR(values[2], -20.0f, 0.1f);
    EXPECT_NEAR(maxima[2], -20.0f, 0.1f);
    EXPECT_NEAR(values[0], -23.0f, 0.1f);
    ASSERT_EQ(meter->GetUserWindowValues(2, values, maxima, nullptr), S_OK);
    EXPECT_EQ(meter->GetUserWindowValues(4, values, maxima, nullptr), E_INVALIDARG);
    // The maxima are required, whereas the seconds may be null, as the calls above show.
    EXPECT_EQ(meter->GetUserWindowValues(3, values, nullptr, nullptr), E_INVALIDARG);
}

// NaN compares unequal to everything, itself included, so the test asks isnan before it uses an
// expected value.
constexpr double kNone = std::nan("");

// One programme of stretches. The meter is compared with the reference in each case, and with the
// figures given here where they are not NaN.
struct LoudnessCase {
    const char* name;
    std::uint32_t rate;
    std::uint32_t block;
    std::uint32_t channels;
    std::vector<Stretch> stretches;
    double integrated;  // NaN: not given
    double range;       // NaN: not given
};

class Programmes : public testing::TestWithParam<LoudnessCase> {};

TEST_P(Programmes, IntegratedAndRangeLikeLibebur128) {
    const LoudnessCase& c = GetParam();
    const Signal signal = Tones(c.stretches, c.channels, c.rate);
    Meter meter(c.rate, c.block, c.channels);
    Ebur128 reference = Reference(c.channels, c.rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(reference, nullptr);
    meter.Feed(signal, {dsp::LoudnessMeter});
    // Cut to whole blocks, matching what the meter was fed.
    AddFrames(reference.get(), signal, 0, signal[0].size() / c.block * c.block);
    double integrated = 0, range = 0;
    ASSERT_EQ(ebur128_loudness_global(reference.get(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ(ebur128_loudness_range(reference.get(), &range), EBUR128_SUCCESS);

    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    float lufs = 0, lra = 0;
    ASSERT_EQ(meter->GetIntegratedLoudness(&lufs, nullptr, nullptr), S_OK);
    ASSERT_EQ(meter->GetLoudnessRange(&lra, nullptr, nullptr), S_OK);
    EXPECT_NEAR(lufs, integrated, 0.1);
    EXPECT_NEAR(lra, range, 1.0);
    if (!std::isnan(c.integrated)) {
        EXPECT_NEAR(lufs, c.integrated, 0.1);
    }
    // For the range the gate lies 20 LU under the mean of what passes the absolute gate. In
    // Range15 that mean is about -26.7, so the gate is near -46.7: the -50 parts drop out and -35
    // to -20 leaves 15. In Range20 the mean is about -23 and the gate about -43, so the -40 part
    // stays and the range is 20.
    if (!std::isnan(c.range)) {
        EXPECT_NEAR(lra, c.range, 1.0);
    }
}

// The gates decide the integrated figures. In RelativeGate the mean of 60 s at -23 and 20 s at -36
// is about -24.2, so the gate is at -34.2 and the -36 parts fall out, leaving -23. In AbsoluteGate
// the -72 parts lie under -70 and go first; the mean of the rest is about -24.7, and the gate at
// -34.7 then removes the -36 parts. With the -72 parts still in the first mean, the relative gate
// would sit lower.
INSTANTIATE_TEST_SUITE_P(
    Ebu, Programmes,
    testing::Values(
        LoudnessCase{"Stationary23", 48000, 1024, 2, {{6.0, Stereo(-23.0)}}, -23.0, kNone},
        LoudnessCase{"Stationary33", 96000, 64, 2, {{6.0, Stereo(-33.0)}}, -33.0, kNone},
        LoudnessCase{"RelativeGate",
                     44100,
                     4096,
                     2,
                     {{10.0, Stereo(-36.0)}, {60.0, Stereo(-23.0)}, {10.0, Stereo(-36.0)}},
                     -23.0,
                     kNone},
        LoudnessCase{"AbsoluteGate",
                     48000,
                     1024,
                     2,
                     {{5.0, Stereo(-72.0)},
                      {5.0, Stereo(-36.0)},
                      {20.0, Stereo(-23.0)},
                      {5.0, Stereo(-36.0)},
                      {5.0, Stereo(-72.0)}},
                     -23.0,
                     kNone},
        // L and R at -28, C at -24, Ls and Rs at -30 dBFS (weighted), the loud LFE left out.
        LoudnessCase{"Surround",
                     48000,
                     1024,
                     6,
                     {{6.0, {-28.0, -24.0, -28.0, -30.0, -30.0, -10.0}}},
                     -23.0,
                     kNone},
        LoudnessCase{
            "Range10", 48000, 1024, 2, {{10.0, Stereo(-20.0)}, {10.0, Stereo(-30.0)}}, kNone, 10.0},
        LoudnessCase{
            "Range5", 44100, 4096, 2, {{10.0, Stereo(-20.0)}, {10.0, Stereo(-15.0)}}, kNone, 5.0},
        LoudnessCase{
            "Range20", 96000, 1024, 2, {{10.0, Stereo(-40.0)}, {10.0, Stereo(-20.0)}}, kNone, 20.0},
        LoudnessCase{"Range15",
                     48000,
                     64,
                     2,
                     {{20.0, Stereo(-50.0)},
                      {20.0, Stereo(-35.0)},
                      {20.0, Stereo(-20.0)},
                      {20.0, Stereo(-35.0)},
                      {20.0, Stereo(-50.0)}},
                     kNone,
                     15.0}),
    [](const testing::TestParamInfo<LoudnessCase>& info) { return info.param.name; });

// ---- true peak --------------------------------------------------------------------------------

struct PeakCase {
    // The tone frequency is chosen close to a quarter of the rate, where the samples lie far apart
    // on the wave.
    std::uint32_t rate;
    double frequency;
};

class TruePeak : public testing::TestWithParam<PeakCase> {};

// 0 dBFS tones near fs / 4 whose samples miss their peaks by up to 3 dB.
TEST_P(TruePeak, ReadsLikeLibebur128) {
    const auto [rate, frequency] = GetParam();
    // A phase of 12.5 percent is 45 degrees. At exactly a quarter of the rate the samples then
    // fall at 45, 135, 225 and 315 degrees, all at 0.707 of the peak, so the largest sample is
    // 3.01 dB under the true peak and only interpolation can find it.
    const std::vector<float> tone = SoxSine(rate, 0.5, frequency, 12.5);
    ASSERT_FALSE(tone.empty());
    const Signal signal = {tone, tone};
    PellixMeterParams p = Bs1770();
    p.TruePeakEnable = 1;
    p.TruePeakMaximumEnable = 1;
    Meter meter(rate, 480, 2, p);
    Ebur128 reference = Reference(2, rate, EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(reference, nullptr);
    meter.Feed(signal, {dsp::TruePeakMeter});
    AddFrames(reference.get(), signal, 0, tone.size() / 480 * 480);
    double theirs = 0;
    ASSERT_EQ(ebur128_true_peak(reference.get(), 0, &theirs), EBUR128_SUCCESS);
    // The library gives a linear amplitude, while the meter's readings are in dB.
    const double theirsDb = 20.0 * std::log10(theirs);

    ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
    float values[2] = {}, holds[2] = {}, seconds = 0, maximum = 0;
    ASSERT_EQ(meter->GetTruePeakValues(2, values, holds, &seconds), S_OK);
    ASSERT_EQ(meter->GetTruePeakMaximum(&maximum), S_OK);
    // On a steady tone the current value, the hold and the maximum should agree, so all three get
    // the same bounds: at most 0.2 dB over the reference and 0.4 dB under it.
    for (const float ours : {values[0], holds[0], maximum}) {
        EXPECT_LE(ours, theirsDb + 0.2);
        EXPECT_GE(ours, theirsDb - 0.4);
    }
    EXPECT_NEAR(values[0], 0.0, 0.4);
    // Counts the samples in whole blocks: at 44100 Hz, 22050 samples make 45 blocks, which is
    // 21600 samples or about 0.49 s.
    EXPECT_FLOAT_EQ(seconds, float(tone.size() / 480 * 480) / rate);
}

INSTANTIATE_TEST_SUITE_P(NearAQuarterOfTheRate, TruePeak,
                         testing::Values(PeakCase{44100, 11025.0}, PeakCase{44100, 10000.0},
                                         PeakCase{48000, 12000.0}, PeakCase{48000, 11000.0}));

// ---- correlation, scope and pairs -------------------------------------------------------------

PellixMeterParams Levels() {
    // Correlation and scope are switched on; the loudness settings stay at their initial values.
    PellixMeterParams p = PellixMeterParams::Initial();
    p.CorrelationEnable = 1;
    p.ScopeEnable = 1;
    return p;
}

TEST(PellixReadings, StereoCorrelationOfIdenticalInvertedIndependentAndSilentChannels) {
    constexpr std::uint32_t kRate = 48000;
    const std::vector<float>& a = Tone997(kRate);
    // Another frequency, so its product with the 997 Hz tone averages out towards zero.
    const std::vector<float> b = SoxSine(kRate, 1.0, 1499.0);
    std::vector<float> inverted(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) inverted[k] = -a[k];
    struct Case {
        const char* name;
        Signal signal;
        float expected;
        float tolerance;
    };
    // The silent case has no tolerance: without power the reading must be exactly 0, not the
    // result of dividing zero by zero.
    const Case cases[] = {{"identical", {a, a}, 1.0f, 1e-4f},
                          {"inverted", {a, inverted}, -1.0f, 1e-4f},
                          {"independent", {a, b}, 0.0f, 0.1f},
                          {"silent", Signal(2, std::vector<float>(kRate, 0.0f)), 0.0f, 0.0f}};
    for (const Case& c : cases) {
        Meter meter(kRate, 480, 2, Levels());
        meter.Feed(c.signal);
        // A limit of 0 means no limit, since the reading reaches its full value in this one
        // update.
        ASSERT_EQ(meter->UpdateCorrelation(0.0f), S_OK);
        // Starts outside the range of a correlation, so a Get that wrote nothing would fail the
        // check.
        float value = 2.0f;
        ASSERT_EQ(meter->GetStereoCorrelation(&value), S_OK);
        EXPECT_NEAR(value, c.expected, c.tolerance) << c.name;
    }
}

TEST(PellixReadings, SlewLimitBoundsEachStep) {
    const std::vector<float>& a = Tone997(48000);
    Meter meter(48000, 480, 2, Levels());
    meter.Feed({a, a});
    float previous = 0.0f;
    // The true value is 1 and each update may move by 0.3 at most, so the readings go 0.3, 0.6,
    // 0.9, 1, 1. No new signal is fed between the updates; the limit applies per call.
    for (int step = 1; step <= 5; ++step) {
        ASSERT_EQ(meter->UpdateCorrelation(0.3f), S_OK);
        float value = 0.0f;
        ASSERT_EQ(meter->GetStereoCorrelation(&value), S_OK);
        EXPECT_NEAR(value, std::min(1.0f, 0.3f * step), 1e-5) << step;
        EXPECT_LE(value - previous, 0.3f + 1e-6f);
        previous = value;
    }
    EXPECT_EQ(meter->UpdateCorrelation(std::nanf("")), E_INVALIDARG);
}

TEST(PellixReadings, SurroundMatrixIsSymmetricWithOnesOnItsDiagonal) {
    const std::vector<float>& a = Tone997(48000);
    std::vector<float> inverted(a.size()), quiet(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        inverted[k] = -a[k];
        // Half the level of the first channel with the same shape. Correlation is normalised by
        // power, so this pair must still read 1.
        quiet[k] = 0.5f * a[k];
    }
    const std::vector<float> other = SoxSine(48000, 1.0, 1499.0);
    Meter meter(48000, 480, 6, Levels());
    // In stem order: the tone in L and Ls, its half in C, its inverse in R, and the other tone in
    // Rs and LFE or, by index, in channels 3 and 5. The expected pairs below go by index.
    meter.Feed({a, quiet, inverted, other, a, other});
    ASSERT_EQ(meter->UpdateCorrelation(0.0f), S_OK);
    for (std::uint32_t r = 0; r < 6; ++r) {
        float diagonal = 0.0f;
        ASSERT_EQ(meter->GetSurroundCorrelation(r, r, &diagonal), S_OK);
        // Compared exactly, unlike the other cells: a channel's correlation with itself carries no
        // rounding.
        EXPECT_EQ(diagonal, 1.0f) << r;
        for (std::uint32_t c = 0; c < 6; ++c) {
            float here = 0.0f, there = 0.0f;
            ASSERT_EQ(meter->GetSurroundCorrelation(r, c, &here), S_OK);
            ASSERT_EQ(meter->GetSurroundCorrelation(c, r, &there), S_OK);
            EXPECT_EQ(here, there) << r << " " << c;
        }
    }
    struct Pair {
        std::uint32_t row, column;
        float expected;
    };
    for (const Pair& p : {Pair{0, 1, 1.0f}, Pair{0, 2, -1.0f}, Pair{1, 2, -1.0f}, Pair{0, 4, 1.0f},
                          Pair{3, 5, 1.0f}, Pair{0, 3, 0.0f}}) {
        float value = 5.0f;
        ASSERT_EQ(meter->GetSurroundCorrelation(p.row, p.column, &value), S_OK);
        EXPECT_NEAR(value, p.expected, 0.1) << p.row << " " << p.column;
    }
    float value = 0.0f;
    // Valid indexes end at 5 for six channels, for rows and columns alike.
    EXPECT_EQ(meter->GetSurroundCorrelation(6, 0, &value), E_INVALIDARG);
    EXPECT_EQ(meter->GetSurroundCorrelation(0, 6, &value), E_INVALIDARG);
    EXPECT_EQ(meter->GetSurroundCorrelation(0, 1, nullptr), E_INVALIDARG);
}

TEST(PellixReadings, ScopeOfSilenceReportsPeakOneAndItsCapture) {
    Meter meter(48000, 480, 2, Levels());
    const std::uint32_t length = meter.block().stemWork.capture.length;
    ASSERT_EQ(length, 1583u);
    meter.Silence(2, {dsp::StereoPeakMeter});
    ASSERT_EQ(meter->UpdateStereoScope(), S_OK);
    const float* left = nullptr;
    const float* right = nullptr;
    std::uint32_t count = 0;
    float peak = 0.0f;
    ASSERT_EQ(meter->GetStereoScope(&left, &right, &count, &peak), S_OK);
    // Two blocks of 480 don't fill the capture, so the count is what arrived.
    EXPECT_EQ(count, 960u);
    // Silence reports a peak of 1 and not 0, so dividing by the peak is defined even then.
    EXPECT_EQ(peak, 1.0f);
    for (std::uint32_t k = 0; k < count; ++k) ASSERT_EQ(left[k] + right[k], 0.0f);

    // The read restarts the capture; a full capture stops at its length.
    const std::vector<float>& tone = Tone997(48000);
    // A whole second is far more than the capture holds. It fills during the fourth block, after 3
    // x 480 = 1440 samples and 143 more, and takes nothing after that.
    meter.Feed({tone, tone}, {dsp::StereoPeakMeter});
    ASSERT_EQ(meter->UpdateStereoScope(), S_OK);
    ASSERT_EQ(meter->GetStereoScope(&left, &right, &count, &peak), S_OK);
    EXPECT_EQ(count, length);
    EXPECT_NEAR(peak, 1.0f, 1e-6);
    // Sample 100 of the capture is sample 100 of the feed, so the capture began right after the
    // read and was not overwritten later.
    EXPECT_EQ(left[100], tone[100]);
    meter.Feed({std::vector<float>(480, 0.25f), std::vector<float>(480, 0.25f)},
               {dsp::StereoPeakMeter});
    ASSERT_EQ(meter->UpdateStereoScope(), S_OK);
    ASSERT_EQ(meter->GetStereoScope(&left, &right, &count, &peak), S_OK);
    EXPECT_EQ(count, 480u);
    // The peak covers the new capture alone, without a trace of the full-scale tone before it.
    EXPECT_EQ(peak, 0.25f);

    EXPECT_EQ(meter->GetStereoScope(&left, &right, &count, nullptr), E_INVALIDARG);
    // A stereo meter has no surround pairs, so this fails as a state error and not as a bad
    // argument.
    EXPECT_EQ(meter->UpdateSurroundPairs(), E_FAIL);
}

TEST(PellixReadings, SurroundPairsComeInDisplayOrder) {
    Meter meter(48000, 480, 6, Levels());
    // L, C, R, Ls, Rs, LFE at distinct levels.
    const float levels[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.9f};
    Signal signal(6);
    // Constant signals of 4800 samples make each channel's peak its own level, so the order of the
    // peaks identifies the channels.
    for (int ch = 0; ch < 6; ++ch) signal[ch].assign(4800, levels[ch]);
    meter.Feed(signal, {dsp::SurroundPeakMeter});
    ASSERT_EQ(meter->UpdateSurroundPairs(), S_OK);
    const float* correlations = nullptr;
    const float* peaks = nullptr;
    float overall = 0.0f;
    ASSERT_EQ(meter->GetSurroundPairs(&correlations, &peaks, &overall), S_OK);
    const float order[5] = {0.2f, 0.1f, 0.4f, 0.5f, 0.3f};  // C, L, Ls, Rs, R
    for (int i = 0; i < 5; ++i) EXPECT_EQ(peaks[i], order[i]) << i;
    EXPECT_EQ(overall, 0.5f);  // the LFE is not among the five
    // Constant channels correlate fully; each step moves by at most the seconds accumulated.
    for (int p = 0; p < 6; ++p) EXPECT_NEAR(correlations[p], 4800.0 / 48000, 1e-4) << p;

    // The overall peak falls back by 5 % a read.
    for (int ch = 0; ch < 6; ++ch) signal[ch].assign(480, 0.0f);
    meter.Feed(signal, {dsp::SurroundPeakMeter});
    ASSERT_EQ(meter->UpdateSurroundPairs(), S_OK);
    ASSERT_EQ(meter->GetSurroundPairs(&correlations, &peaks, &overall), S_OK);
    // The block was silent, so the result is the fallback alone: 0.5 x 0.95 = 0.475.
    EXPECT_FLOAT_EQ(overall, 0.5f * 0.95f);
    EXPECT_EQ(meter->UpdateStereoScope(), E_FAIL);
    EXPECT_EQ(meter->GetSurroundPairs(&correlations, nullptr, &overall), E_INVALIDARG);
}

// ---- RMS, peak and their holds ------------------------------------------------------------------

TEST(PellixReadings, RmsOfAFullScaleSineReadsZeroDbOnceItsWindowIsFull) {
    PellixMeterParams p = PellixMeterParams::Initial();
    p.RmsEnable = 1;  // 50 ms: five blocks of 480
    Meter meter(48000, 480, 2, p);
    const std::vector<float>& tone = Tone997(48000);
    // 1920 samples are four blocks, one short of the 2400 samples in the 50 ms window.
    const Signal start = {std::vector<float>(tone.begin(), tone.begin() + 1920),
                          std::vector<float>(tone.begin(), tone.begin() + 1920)};
    meter.Feed(start, {dsp::RmsMeter});
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    float values[2] = {}, holds[2] = {}, seconds = 0.0f;
    ASSERT_EQ(meter->GetRmsValues(2, values, holds, &seconds), S_OK);
    // Four fifths of the window's power is 10 log10(0.8), about -0.97 dB, which is under the limit
    // of -0.5.
    EXPECT_LT(values[0], -0.5f);  // four blocks of five
    meter.Feed({tone, tone}, {dsp::RmsMeter});
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    ASSERT_EQ(meter->GetRmsValues(2, values, holds, &seconds), S_OK);
    // A full-scale sine has a mean square of 0.5, or -3.01 dB, yet reads 0, so the RMS reading is
    // referred to a sine and not to a square wave.
    EXPECT_NEAR(values[0], 0.0f, 0.05f);
    EXPECT_NEAR(values[1], 0.0f, 0.05f);
    EXPECT_NEAR(holds[0], 0.0f, 0.05f);

    // Six values are more than a stereo meter has. The seconds, in contrast to the two arrays, may
    // be left out.
    EXPECT_EQ(meter->GetRmsValues(6, values, holds, &seconds), E_INVALIDARG);
    EXPECT_EQ(meter->GetRmsValues(2, nullptr, holds, &seconds), E_INVALIDARG);
    EXPECT_EQ(meter->GetRmsValues(2, values, holds, nullptr), S_OK);
}

TEST(PellixReadings, PeakWithTheInitialBallisticsReadsZero) {
    PellixMeterParams p = PellixMeterParams::Initial();
    p.PeakEnable = 1;
    Meter meter(48000, 480, 2, p);
    const std::vector<float>& tone = Tone997(48000);
    meter.Feed({tone, tone}, {dsp::QuasiPeakMeter});
    ASSERT_EQ(meter->UpdatePeak(), S_OK);
    // Set to 1 beforehand, so the zeros checked below must have been written by the read.
    float values[2] = {1, 1}, holds[2] = {1, 1}, seconds = 0.0f;
    ASSERT_EQ(meter->GetPeakValues(2, values, holds, &seconds), S_OK);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(holds[1], 0.0f);
    // Elapsed time is counted from the blocks run, even though the ballistics leave the level at
    // 0.
    EXPECT_FLOAT_EQ(seconds, 1.0f);
}

// A loud second, then silence: a hold until reset keeps the loud value until the reset; a hold
// time lets it follow the value down once the time has gone by.
TEST(PellixReadings, HoldsFollowTheirResetCountersAndHoldTimes) {
    // One set of hold samples serves all three meters. -1 holds until a reset, and a positive
    // number is a time in samples.
    struct Case {
        const char* name;
        std::int32_t holdSamples;
        bool reset;
        bool holdsLoud;
    };
    const std::vector<float>& tone = Tone997(48000);
    for (const Case& c :
         {Case{"until reset", -1, false, true}, Case{"reset", -1, true, false},
          Case{"hold time", 4800, false, false}, Case{"long hold time", 480000, false, true}}) {
        PellixMeterParams p = PellixMeterParams::Initial();
        p.RmsEnable = p.PeakEnable = p.TruePeakEnable = 1;
        p.RmsDecay = p.TruePeakDecay = 0.5f;
        // The peak meter needs an attack to follow the tone at all; with the initial ballistics it
        // stays at 0, as the test above shows.
        p.PeakAttack = 1.0f;
        p.PeakRelease = 0.999f;
        p.RmsHoldSamples = p.PeakHoldSamples = p.TruePeakHoldSamples = c.holdSamples;
        Meter meter(48000, 480, 2, p);
        const std::vector<Routine> routines = {dsp::TruePeakMeter, dsp::RmsMeter,
                                               dsp::QuasiPeakMeter};
        meter.Feed({tone, tone}, routines);
        // Fifty blocks are 24000 samples, or half a second. That is past the hold time of 4800
        // samples but far short of 480000, which separates the last two cases.
        meter.Silence(50, routines);
        if (c.reset) {
            ASSERT_EQ(meter->ResetRmsHold(), S_OK);
            ASSERT_EQ(meter->ResetPeakHold(), S_OK);
            ASSERT_EQ(meter->ResetTruePeakHold(), S_OK);
            // One more block after the resets lets the engine's routines act on them before the
            // host reads.
            meter.Silence(1, routines);
        }
        ASSERT_EQ(meter->UpdateRms(), S_OK);
        ASSERT_EQ(meter->UpdatePeak(), S_OK);
        ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
        float v[2], h[2];
        ASSERT_EQ(meter->GetRmsValues(2, v, h, nullptr), S_OK);
        // Comparing the condition with the flag checks both directions: the loud value must still
        // be held, or must be gone. RMS and true peak are in dB, hence -1; the peak below is
        // linear, hence 0.9.
        EXPECT_EQ(h[0] > -1.0f, c.holdsLoud) << c.name << " rms " << h[0];
        EXPECT_LT(v[0], -60.0f) << c.name;
        ASSERT_EQ(meter->GetPeakValues(2, v, h, nullptr), S_OK);
        EXPECT_EQ(h[0] > 0.9f, c.holdsLoud) << c.name << " peak " << h[0];
        ASSERT_EQ(meter->GetTruePeakValues(2, v, h, nullptr), S_OK);
        EXPECT_EQ(h[0] > -1.0f, c.holdsLoud) << c.name << " true peak " << h[0];
    }
}

// ---- histogram read-out and the gate ------------------------------------------------------------

// Output j as the overlap of each count's span (k - 1, k] with (lo, hi], summed.
std::vector<double> Integrals(const std::uint32_t* counts, std::uint32_t bins) {
    std::vector<double> out(bins, 0.0);
    for (std::uint32_t j = 1; j < bins; ++j) {
        // Output 0 has no span and stays 0. With 3 bins, output 1 covers (0, 682.67], so counts 1
        // to 682 are taken whole and two thirds of count 683. With 2048 bins each output is
        // exactly its own count.
        const double lo = (j - 1) * 2048.0 / bins, hi = j * 2048.0 / bins;
        for (std::uint32_t k = 0; k < 2048; ++k) {
            const double overlap = std::min(hi, double(k)) - std::max(lo, double(k) - 1.0);
            if (overlap > 0.0) out[j] += overlap * counts[k];
        }
    }
    return out;
}

TEST(PellixReadings, HistogramReadOutIsTheIntegralOfItsSteps) {
    Meter meter(48000, 1024, 2);
    std::uint32_t* counts = meter.block().momentaryHistogram;
    // Writes the engine's histogram directly, with counts that vary from bin to bin. Bin 0 gets
    // 100 more, so if it leaked into any output the difference would be plain.
    for (std::uint32_t k = 0; k < 2048; ++k) counts[k] = (k * 7919u) % 13u + (k == 0 ? 100u : 0u);
    // The read-outs work on what this update took from the block, so it has to follow the writes
    // above.
    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    for (const std::uint32_t bins : {1u, 2u, 3u, 7u, 100u, 1000u, 2047u, 2048u}) {
        // Filled with -1, a value no sum of counts can give, so an output left unwritten is
        // noticed.
        std::vector<float> out(bins, -1.0f);
        float largest = -1.0f;
        ASSERT_EQ(meter->GetMomentaryHistogram(bins, out.data(), &largest), S_OK);
        const std::vector<double> expected = Integrals(counts, bins);
        double top = 0.0;
        for (std::uint32_t j = 0; j < bins; ++j) {
            // The tolerance grows with the sum, because float rounding does: with few bins an
            // output adds up thousands of counts.
            ASSERT_NEAR(out[j], expected[j], 1e-3 * (1.0 + expected[j])) << bins << " " << j;
            top = std::max(top, expected[j]);
        }
        // Holds although bin 0 has the largest count, since the first output covers no span.
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(largest, top, 1e-3 * (1.0 + top)) << bins;
        if (bins == 2048) {
            for (std::uint32_t j = 1; j < bins; ++j) ASSERT_EQ(out[j], float(counts[j])) << j;
        }
    }
    // One entry larger than the histogram, so even the refused call for 2049 bins is given a
    // buffer of full size.
    float out[2049];
    EXPECT_EQ(meter->GetMomentaryHistogram(0, out, nullptr), E_INVALIDARG);
    EXPECT_EQ(meter->GetShortTermHistogram(2049, out, nullptr), E_INVALIDARG);
    EXPECT_EQ(meter->GetShortTermHistogram(16, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(meter->GetShortTermHistogram(16, out, nullptr), S_OK);

    test::ArenaAllocator arena;
    // The record exists in the arena but was not configured, so the failures below come from the
    // missing geometry and not from a missing mapping.
    CPellixUtilities unconfigured(&arena, arena.Record(sizeof(dsp::PellixMeterBlock)));
    EXPECT_EQ(unconfigured.GetMomentaryHistogram(16, out, nullptr), E_FAIL);
    EXPECT_EQ(unconfigured.UpdateLoudnessHistograms(), E_POINTER);
    EXPECT_EQ(unconfigured.UpdateRms(), E_FAIL);
    EXPECT_EQ(unconfigured.GetMaxMomentary(out), E_FAIL);
}

// A gate exactly on a bin's lower edge: the whole bin lies above it and counts.
TEST(PellixReadings, GateOnABinEdgeCountsTheEdgeBinWhole) {
    Meter meter(48000, 1024, 2);
    auto& b = meter.block();
    b.momentaryHistogram[0] = 5;  // blocks at -70 LUFS
    // Energy 1 over 10 blocks is a mean of 0.1. A relative gate of -144.5 dB below that lies far
    // under the histogram, so the gate comes to rest on its lower edge at -70, where bin 0 begins.
    b.momentaryGatedEnergy = 1.0f;
    b.momentaryGatedCount = 10;
    ASSERT_EQ(meter->SetRelativeGate(-144.5f), S_OK);
    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    float lufs = 0.0f, seconds = 0.0f;
    ASSERT_EQ(meter->GetIntegratedLoudness(&lufs, nullptr, &seconds), S_OK);
    // Gating blocks are 0.4 s long and start every 0.1 s, so n of them span (n + 3) x 0.1 s: five
    // give 0.8 s.
    EXPECT_NEAR(seconds, (5 + 3) * 0.1, 1e-5);
    EXPECT_NEAR(lufs, -70.0f, 1e-3);

    // The top: the mean clamps to +9 LUFS and a 0 dB gate lands on bin 2047's edge.
    b.momentaryHistogram[0] = 0;
    b.momentaryHistogram[2047] = 2;
    // A mean of 1e12 is far above the histogram's top, which forces the clamp.
    b.momentaryGatedEnergy = 1e12f;
    b.momentaryGatedCount = 1;
    ASSERT_EQ(meter->SetRelativeGate(0.0f), S_OK);
    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    ASSERT_EQ(meter->GetIntegratedLoudness(&lufs, nullptr, &seconds), S_OK);
    // Two blocks in the last bin span 0.5 s. If the edge bin were left out, nothing would be
    // counted at all.
    EXPECT_NEAR(seconds, (2 + 3) * 0.1, 1e-5);
    EXPECT_NEAR(lufs, dsp::BinToLoudness(2047.0f), 1e-3);
}

// ---- reads and restarts
// ---------------------------------------------------------------------------

TEST(PellixReadings, AReadRestartsWhatIsKeptSinceTheLastRead) {
    PellixMeterParams p = Bs1770();
    p.RmsEnable = p.PeakEnable = p.TruePeakEnable = 1;
    // A slow release, so the peak takes a while to fall once the tone has stopped.
    p.PeakRelease = 0.99f;
    Meter meter(48000, 480, 2, p);
    const std::vector<float>& tone = Tone997(48000);
    meter.Feed({tone, tone});
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    ASSERT_EQ(meter->UpdatePeak(), S_OK);
    ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
    ASSERT_EQ(meter->UpdateLoudness(), S_OK);
    // Taken into a local object, which keeps these values while the meter runs on; it has to be
    // fetched again after the next updates.
    PellixReadings r = meter->Readings();
    EXPECT_FLOAT_EQ(r.rmsSeconds, 1.0f);
    EXPECT_FLOAT_EQ(r.peakSeconds, 1.0f);
    EXPECT_FLOAT_EQ(r.truePeakSeconds, 1.0f);
    EXPECT_FLOAT_EQ(r.loudnessSeconds, 1.0f);
    EXPECT_GT(r.peak[0], 0.9f);

    meter.Silence(30, kStereoRoutines);
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    ASSERT_EQ(meter->UpdatePeak(), S_OK);
    ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
    ASSERT_EQ(meter->UpdateLoudness(), S_OK);
    r = meter->Readings();
    // Thirty blocks of 480 are 14400 samples, or 0.3 s. The earlier second is not included, so
    // each read restarts its own clock.
    EXPECT_FLOAT_EQ(r.rmsSeconds, 0.3f);
    EXPECT_FLOAT_EQ(r.peakSeconds, 0.3f);
    EXPECT_FLOAT_EQ(r.truePeakSeconds, 0.3f);
    EXPECT_FLOAT_EQ(r.loudnessSeconds, 0.3f);
    // The maxima since a read start again: the tone's tail has gone by the read after.
    meter.Silence(10, kStereoRoutines);
    ASSERT_EQ(meter->UpdatePeak(), S_OK);
    ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
    r = meter->Readings();
    // The peak is a linear amplitude and the true peak is in dB, so the two limits differ in form;
    // 1e-3 is -60 dB.
    EXPECT_LT(r.peak[0], 1e-3f);
    EXPECT_LT(r.truePeak[0], -60.0f);
    EXPECT_FLOAT_EQ(r.peakSeconds, 0.1f);
}

TEST(PellixReadings, ARestartClearsEveryHostReading) {
    PellixMeterParams p = Bs1770();
    p.RmsEnable = p.PeakEnable = p.TruePeakEnable = p.CorrelationEnable = p.ScopeEnable = 1;
    p.TruePeakMaximumEnable = 1;
    p.PeakRelease = 0.99f;
    Meter meter(48000, 480, 2, p);
    // Four seconds fill the loudness windows and put gating blocks into the histograms, so there
    // is something for the restart to clear.
    const Signal signal = Tones({{4.0, Stereo(-20.0)}}, 2, 48000);
    meter.Feed(signal);
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    ASSERT_EQ(meter->UpdatePeak(), S_OK);
    ASSERT_EQ(meter->UpdateTruePeak(), S_OK);
    ASSERT_EQ(meter->UpdateCorrelation(0.0f), S_OK);
    ASSERT_EQ(meter->UpdateStereoScope(), S_OK);
    ASSERT_EQ(meter->UpdateLoudness(), S_OK);
    ASSERT_EQ(meter->UpdateLoudnessHistograms(), S_OK);
    float largest = 0.0f, out[64];
    ASSERT_EQ(meter->GetMomentaryHistogram(64, out, &largest), S_OK);
    // These two checks make sure the readings differ from their blank values beforehand; otherwise
    // the comparisons after the restart would prove nothing.
    ASSERT_GT(largest, 0.0f);
    ASSERT_GT(meter->Readings().integrated, -30.0f);

    ASSERT_EQ(meter->Restart(), S_OK);
    const PellixReadings r = meter->Readings();
    // A default-constructed set of readings is the definition of blank that the restarted meter is
    // compared with.
    const PellixReadings fresh;
    EXPECT_EQ(r.rms, fresh.rms);
    EXPECT_EQ(r.peak, fresh.peak);
    EXPECT_EQ(r.truePeak, fresh.truePeak);
    EXPECT_EQ(r.correlation, fresh.correlation);
    EXPECT_EQ(r.scopeCount, 0u);
    EXPECT_EQ(r.windows[0].values, fresh.windows[0].values);
    // With nothing measured, the integrated loudness rests at the bottom of the histogram, -70,
    // and the gate flag is set, whereas a tone above the gate gives 0.
    EXPECT_EQ(r.integrated, -70.0f);
    EXPECT_EQ(r.gateFlag, 1u);
    EXPECT_EQ(r.loudnessSeconds, 0.0f);
    // Read without another UpdateLoudnessHistograms, so the restart itself must have cleared the
    // host's side and not just the engine's counts.
    ASSERT_EQ(meter->GetMomentaryHistogram(64, out, &largest), S_OK);
    EXPECT_EQ(largest, 0.0f);
    float maximum = 0.0f;
    ASSERT_EQ(meter->GetTruePeakMaximum(&maximum), S_OK);
    // The true-peak maximum falls back to the dB floor, while the loudness maximum below goes to
    // -70.
    EXPECT_EQ(maximum, PellixReadings::kDbFloor);
    ASSERT_EQ(meter->GetMaxMomentary(&maximum), S_OK);
    EXPECT_EQ(maximum, -70.0f);
    // The engine starts afresh too: the next read covers only what follows.
    meter.Silence(10, kStereoRoutines);
    ASSERT_EQ(meter->UpdateRms(), S_OK);
    // Ten blocks are 0.1 s. The four seconds run before the restart must not appear in it.
    EXPECT_FLOAT_EQ(meter->Readings().rmsSeconds, 0.1f);
}

}  // namespace
}  // namespace kivo
