// The timecode input trackers, fed with frame runs that libltc encodes (25 and 29.97 drop frames
// a second, forward and reverse) and stamps computed from the sampling rate; then the same
// trackers behind a board's timecode interrupt.
#include <ltc.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/com/timecode/timecode_tracker.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

using Bytes = std::array<BYTE, 8>;

// At this rate a 25 frame lasts exactly 1920 samples and a 29.97 frame 1601.6, which is why the
// second rate needs rounding.
constexpr LONGLONG kRate = 48000;
// Bits inside the mask are compared with the expected frame, bits outside it with the input,
// because a tracker may rewrite the digits but has to leave the rest of each byte alone.
constexpr BYTE kDigitMask[8] = {0x0F, 0x03, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x03};
// Together with kBottom, places stamp bases at the ends of the signed range, where adding or
// subtracting stamps can overflow.
constexpr LONGLONG kTop = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kBottom = std::numeric_limits<LONGLONG>::min();

struct FrameRateCase {
    const char* name;
    double fps;
    LTC_TV_STANDARD standard;
    TimeCodeType type;
    // samples of `frames` frames at kRate, toward zero
    LONGLONG (*samples)(LONGLONG frames);
};

const FrameRateCase kPal{"25", 25.0, LTC_TV_625_50, TCT_PAL_25,
                         [](LONGLONG n) { return n * kRate / 25; }};
// Multiplies before dividing, so the rounding error does not build up from frame to frame: 1 frame
// gives 1601 samples, 2 give 3203 and 5 give exactly 8008.
const FrameRateCase kNtscDrop{"29.97 drop", 29.97, LTC_TV_525_60, TCT_NTSC_2997_DROP,
                              [](LONGLONG n) { return n * kRate * 1001 / 30000; }};

Bytes BytesOf(const LTCFrame& frame) {
    Bytes b{};
    // Takes the first 8 of the 10 bytes of an LTC frame; the two left out are the sync word, which
    // carries no time or user bits.
    std::memcpy(b.data(), &frame, b.size());
    return b;
}

// A reel of LTC frames that libltc moves forward and back, with user bits set so that a test
// sees every bit outside the digits survive.
class Reel {
public:
    // Keeps a reference to the rate, so the rate has to outlive the reel; kPal and kNtscDrop do,
    // being at namespace scope.
    Reel(const FrameRateCase& rate, int h, int m, int s, int f) : rate_(rate) {
        encoder_ = ltc_encoder_create(static_cast<double>(kRate), rate.fps, rate.standard, 0);
        SMPTETimecode tc{};
        tc.hours = static_cast<unsigned char>(h);
        tc.mins = static_cast<unsigned char>(m);
        tc.secs = static_cast<unsigned char>(s);
        tc.frame = static_cast<unsigned char>(f);
        ltc_encoder_set_timecode(encoder_, &tc);
        ltc_encoder_set_user_bits(encoder_, 0xA5C3'F00Ful);
    }
    ~Reel() { ltc_encoder_free(encoder_); }
    // A copy would share the encoder pointer and free it a second time.
    Reel(const Reel&) = delete;
    Reel& operator=(const Reel&) = delete;

    // The sign picks the loop that runs: 3 increments three times, -3 decrements three times and 0
    // leaves the reel where it is. Stepping label by label lets libltc skip the dropped ones.
    void Move(LONG frames) {
        for (LONG i = 0; i < frames; ++i) ltc_encoder_inc_timecode(encoder_);
        for (LONG i = 0; i > frames; --i) ltc_encoder_dec_timecode(encoder_);
    }
    LTCFrame Frame() const {
        LTCFrame f{};
        ltc_encoder_get_frame(encoder_, &f);
        return f;
    }
    // The bytes of `frame` moved by `frames`, as libltc counts.
    Bytes Shifted(const LTCFrame& frame, LONG frames) const {
        // Works on a second encoder so that the reel itself stays put and the method can be const.
        LTCEncoder* other =
            ltc_encoder_create(static_cast<double>(kRate), rate_.fps, rate_.standard, 0);
        LTCFrame copy = frame;
        // Loading the whole frame, not just its time, carries the user bits over to the result.
        ltc_encoder_set_frame(other, &copy);
        for (LONG i = 0; i < frames; ++i) ltc_encoder_inc_timecode(other);
        for (LONG i = 0; i > frames; --i) ltc_encoder_dec_timecode(other);
        LTCFrame moved{};
        ltc_encoder_get_frame(other, &moved);
        ltc_encoder_free(other);
        return BytesOf(moved);
    }

private:
    const FrameRateCase& rate_;
    LTCEncoder* encoder_ = nullptr;
};

// One interrupt's input relative to the one before: the read counter's change, the frames the
// reel moves, whether the stamp moves on by one frame's samples, an offset of this stamp alone
// from that pace, and an unreadable digit.
struct Step {
    // 0 repeats the previous counter, and a negative value steps it back, as the cases 99 and 100
    // below do. The scenario table fills these fields by position, so their order matters.
    LONG counter = 1;
    LONG frames = 1;
    int repeat = 1;
    // Does not carry over into later stamps, because those are computed from the number of paced
    // steps and not from the previous stamp.
    LONGLONG offPace = 0;
    bool paced = true;
    bool badDigit = false;
};

constexpr Step Forward(int repeat = 1) {
    return {1, 1, repeat};
}
// Only the frames run backwards. The counter and the stamp still go up, as the board's clock does
// while a tape is played in reverse.
constexpr Step Reverse(int repeat = 1) {
    return {1, -1, repeat};
}

enum class Start { None, Forward, Reverse };

// What the tracker handed on for the last step.
struct Handed {
    // Keeps the values before and after the call side by side, because the tracker overwrites its
    // arguments.
    CTimeValue result;
    Bytes in{}, out{};
    LONGLONG stampIn = 0, stampOut = 0;
    ULONG countIn = 0, countOut = 0;
};

class Driver {
public:
    // The reel normally starts at 10:00:59:20, so that a run of eleven frames crosses a minute. At
    // 29.97 drop the ninth step reaches 10:00:59:29, the tenth 10:01:00:02 and the eleventh
    // 10:01:00:03, which covers the dropped labels. fromMidnight starts it at 00:00:00:00 instead,
    // next to the zero state of a fresh tracker.
    Driver(const FrameRateCase& rate, bool vitc, LONG variant, LONG valueE, LONGLONG stampBase,
           bool fromMidnight = false)
        : rate_(rate),
          reel_(rate, fromMidnight ? 0 : 10, 0, fromMidnight ? 0 : 59, fromMidnight ? 0 : 20),
          vitc_(vitc),
          variant_(variant),
          valueE_(valueE),
          base_(stampBase) {}

    // Eleven regular steps are the fewest that establish a direction, so a scenario that starts
    // with Forward or Reverse begins with that direction already set.
    void Prelude(Start start) {
        if (start == Start::None) return;
        Apply({1, 0, 1});  // the first frame: irregular against zero
        Apply(start == Start::Forward ? Forward(11) : Reverse(11));
    }

    // Hands back the last repetition alone; the earlier ones show only through the tracker's
    // state.
    Handed Apply(const Step& step) {
        Handed h;
        for (int i = 0; i < step.repeat; ++i) h = Once(step);
        return h;
    }

    // Counts from the last accepted frame, not from the reel's position. The two differ after a
    // held step, where the reel may have moved on while the tracker still repeats the older frame.
    Bytes Expected(LONG shift) const { return reel_.Shifted(accepted_, shift); }
    LONGLONG AcceptedStamp() const { return acceptedStamp_; }
    ULONG AcceptedCount() const { return acceptedCount_; }
    const TimeCodeTrackingState& State() const { return vitc_ ? tracker_.Vitc() : tracker_.Ltc(); }

private:
    Handed Once(const Step& step) {
        // The cast makes a negative change wrap in unsigned arithmetic: 1001 with -99 gives 902.
        counter_ += static_cast<ULONG>(step.counter);
        reel_.Move(step.frames);
        if (step.paced) ++elapsed_;
        Handed h;
        h.in = BytesOf(reel_.Frame());
        // Turns the lowest digit into 15, which no decimal digit can be, whatever it was before.
        if (step.badDigit) h.in[0] |= 0x0F;
        // The board's stamp may wrap: computed without signed overflow.
        h.stampIn = static_cast<LONGLONG>(static_cast<ULONGLONG>(base_) +
                                          static_cast<ULONGLONG>(rate_.samples(elapsed_)) +
                                          static_cast<ULONGLONG>(step.offPace));
        h.countIn = counter_;
        // The tracker works in place, so it gets copies and the inputs stay available for
        // comparison.
        h.out = h.in;
        h.stampOut = h.stampIn;
        h.countOut = h.countIn;
        // Has to be read before the call, which moves the tracker's last count on.
        const ULONG lastCount = State().m_nLastCount;
        const std::span<BYTE, 8> bytes(h.out);
        h.result =
            vitc_ ? tracker_.TrackVITC(rate_.type, TCT_SAMPLES_48000, h.stampOut, h.countOut, bytes)
                  : tracker_.TrackLTC(rate_.type, TCT_SAMPLES_48000, h.stampOut, h.countOut, bytes,
                                      variant_, valueE_);
        // Two signs of a held frame: the counter equals the last one, or the tracker replaced it
        // with the older count. The second catches a small step back, where 902 comes in and 1001
        // goes out.
        if (h.countIn == lastCount || h.countOut != h.countIn) return h;  // held
        // The count is taken over even when the digits are invalid, while the frame and stamp
        // below are not. A later repeat of that counter is therefore compared with the last good
        // frame.
        acceptedCount_ = h.countIn;
        if (h.result != CTimeValue::Invalid) {
            accepted_ = reel_.Frame();
            acceptedStamp_ = h.stampIn;
        }
        return h;
    }

    const FrameRateCase& rate_;
    Reel reel_;
    bool vitc_;
    LONG variant_, valueE_;
    LONGLONG base_;
    CBoardTimeCodeTracker tracker_;
    // Starts well away from the 0 of a fresh tracker, so the first frame is not mistaken for a
    // repeat.
    ULONG counter_ = 1000;
    // Counts paced steps, not frames: reverse and repeated frames advance it too.
    LONGLONG elapsed_ = 0;
    LTCFrame accepted_{};
    LONGLONG acceptedStamp_ = 0;
    ULONG acceptedCount_ = 0;
};

// For a held frame the digits come from the older frame but the other bits still from the current
// input, so both have to be passed in.
void ExpectDigits(const Bytes& out, const Bytes& expected, const Bytes& in) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i] & kDigitMask[i], expected[i] & kDigitMask[i]) << "digits of byte " << i;
        EXPECT_EQ(out[i] & ~kDigitMask[i], in[i] & ~kDigitMask[i]) << "other bits of byte " << i;
    }
}

enum class Outcome { New, Held, Invalid };

// The table fills this by position, which means a new field belongs at the end. Fields left out
// keep their defaults: LTC, variant 1, value E 0, 25 frames a second.
struct Scenario {
    const char* name;
    Start start;
    std::vector<Step> steps;
    bool vitc = false;
    LONG variant = 1;
    LONG valueE = 0;
    // for the last step
    Outcome outcome = Outcome::New;
    LONG shown = 0;  // frames from the last frame taken as new
    BYTE forward = 0;
    BYTE reverse = 0;
    const FrameRateCase* rate = &kPal;
    LONGLONG stampBase = 1'000'000;
    // step counts after it, when they matter
    int forwardSteps = -1;
    int reverseSteps = -1;
    bool fromMidnight = false;
};

TEST(TimeCodeTrackerTest, Scenarios) {
    // The pace cases rest on 1920 samples a frame: 2070 since the last stamp still counts as the
    // sixth step, 2071 sets the count to 0. With the base at kTop - 5'000 the third stamp, 5760
    // further on, wraps; the nine steps left after it are too few for a direction. With kTop -
    // 30'000 the twelve stamps add 23040 and stay in range. In the last case the distance between
    // the two stamps is larger than a LONGLONG can hold.
    const std::vector<Scenario> table = {
        {"the same counter holds the first frame and its stamp",
         Start::None,
         {{1, 0}, {0, 5, 1, 777}},
         false,
         1,
         0,
         Outcome::Held,
         0,
         0,
         0},
        {"a counter 99 below holds", Start::None, {{1, 0}, {-99, 1}}, false, 1, 0, Outcome::Held},
        {"a counter 100 below is new", Start::None, {{1, 0}, {-100, 1}}, false, 1, 0, Outcome::New},
        {"an invalid digit only advances the counter",
         Start::Forward,
         {{1, 1, 1, 0, true, true}},
         false,
         1,
         0,
         Outcome::Invalid,
         0,
         1,
         0},
        {"after an invalid digit the same counter holds the last good frame",
         Start::Forward,
         {{1, 1, 1, 0, true, true}, {0, 0}},
         false,
         1,
         0,
         Outcome::Held,
         2,
         1,
         0},
        {"ten forward steps: as decoded",
         Start::None,
         {{1, 0}, Forward(10)},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0},
        {"the eleventh forward step: LTC two frames later",
         Start::None,
         {{1, 0}, Forward(11)},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0},
        {"the eleventh forward step: VITC one frame later",
         Start::None,
         {{1, 0}, Forward(11)},
         true,
         1,
         0,
         Outcome::New,
         1,
         1,
         0},
        {"29.97 drop: the eleventh forward step across a dropped label",
         Start::None,
         {{1, 0}, Forward(11)},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0,
         &kNtscDrop},
        {"29.97 drop reverse, E 0, variant 1",
         Start::Reverse,
         {Reverse()},
         false,
         1,
         0,
         Outcome::New,
         -2,
         0,
         1,
         &kNtscDrop},
        {"a pace 150 samples off is on time",
         Start::None,
         {{1, 0}, Forward(5), {1, 1, 1, 150}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         1'000'000,
         6,
         0},
        {"a pace 151 samples off is irregular",
         Start::None,
         {{1, 0}, Forward(5), {1, 1, 1, 151}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         1'000'000,
         0,
         0},
        {"a pace 151 samples early resets the reverse count",
         Start::None,
         {{1, 0}, Reverse(5), {1, -1, 1, -151}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         1'000'000,
         0,
         0},
        {"ten repeats after forward play keep the direction",
         Start::Forward,
         {{1, 0, 10}},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0},
        {"the eleventh repeat clears it",
         Start::Forward,
         {{1, 0, 11}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0},
        {"later repeats stay unchanged",
         Start::Forward,
         {{1, 0, 14}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0},
        {"a held frame in forward play repeats what was handed on",
         Start::Forward,
         {Forward(), {0, 1}},
         false,
         1,
         0,
         Outcome::Held,
         2,
         1,
         0,
         &kPal,
         1'000'000,
         1,
         0},
        {"LTC: reverse established clears forward",
         Start::Forward,
         {Reverse(11)},
         false,
         1,
         0,
         Outcome::New,
         -2,
         0,
         1},
        {"VITC: reverse established keeps forward",
         Start::Forward,
         {Reverse(11)},
         true,
         1,
         0,
         Outcome::New,
         1,
         1,
         1},
        {"the first frame one frame from zero at the pace is a step",
         Start::None,
         {{1, 1}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         0,
         1,
         0,
         true},
        {"a first frame elsewhere is irregular",
         Start::None,
         {{1, 0}},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         0,
         0,
         0},
        {"stamps at the top of the range run forward",
         Start::None,
         {{1, 0}, Forward(11)},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0,
         &kPal,
         kTop - 30'000},
        {"a stamp wrapping from the top to the bottom is irregular",
         Start::None,
         {{1, 0}, Forward(11)},
         false,
         1,
         0,
         Outcome::New,
         0,
         0,
         0,
         &kPal,
         kTop - 5'000,
         -1,
         0},
        {"stamps at the bottom of the range",
         Start::None,
         {{1, 0}, Forward(11)},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0,
         &kPal,
         kBottom},
        {"a stamp far from the last one",
         Start::Forward,
         {{1, 1, 1, kTop}},
         false,
         1,
         0,
         Outcome::New,
         2,
         1,
         0,
         &kPal,
         kBottom,
         0,
         0},
    };
    for (const Scenario& c : table) {
        SCOPED_TRACE(c.name);
        // A new driver for each row, so no counter, direction or frame leaks into the next one.
        Driver driver(*c.rate, c.vitc, c.variant, c.valueE, c.stampBase, c.fromMidnight);
        driver.Prelude(c.start);
        Handed h;
        LONGLONG stampBefore = 0;
        ULONG countBefore = 0;
        for (const Step& step : c.steps) {
            // Taken before each step, so after the loop both hold what was accepted before the
            // last one. The held and invalid rows end in a step that runs once, which makes this
            // the value just before the call under test.
            stampBefore = driver.AcceptedStamp();
            countBefore = driver.AcceptedCount();
            h = driver.Apply(step);
        }
        switch (c.outcome) {
            // An unreadable frame is passed through untouched. The tracker takes over its counter
            // but keeps the stamp of the last good frame.
            case Outcome::Invalid:
                EXPECT_EQ(h.result, CTimeValue::Invalid);
                EXPECT_EQ(h.out, h.in);
                EXPECT_EQ(h.stampOut, h.stampIn);
                EXPECT_EQ(h.countOut, h.countIn);
                EXPECT_EQ(driver.State().m_nLastCount, h.countIn);
                EXPECT_EQ(driver.State().m_nLastStamp, stampBefore);
                break;
            // Stamp and count have to be the accepted ones, not those just delivered, and the
            // digits repeat the shift that was in force.
            case Outcome::Held:
                EXPECT_EQ(h.stampOut, stampBefore);
                EXPECT_EQ(h.countOut, countBefore);
                ExpectDigits(h.out, driver.Expected(c.shown), h.in);
                break;
            case Outcome::New:
                EXPECT_EQ(h.stampOut, h.stampIn);
                EXPECT_EQ(h.countOut, h.countIn);
                ExpectDigits(h.out, driver.Expected(c.shown), h.in);
                break;
        }
        // Checked whatever the outcome, because held and invalid frames must leave an established
        // direction standing.
        EXPECT_EQ(driver.State().m_bForward, c.forward);
        EXPECT_EQ(driver.State().m_bReverse, c.reverse);
        // A negative expectation means the row does not care about the count.
        if (c.forwardSteps >= 0) {
            EXPECT_EQ(driver.State().m_nForwardSteps, static_cast<ULONG>(c.forwardSteps));
        }
        if (c.reverseSteps >= 0) {
            EXPECT_EQ(driver.State().m_nReverseSteps, static_cast<ULONG>(c.reverseSteps));
        }
    }
}

// The shift of the LTC reader while a direction holds, by reader and value E.
TEST(TimeCodeTrackerTest, NetShiftByVariantDirectionAndValueE) {
    // Shifts in frames. reverseE0 is for a value E of 0 and reverseE1 for a nonzero one.
    struct Row {
        LONG variant, forward, reverseE0, reverseE1;
    };
    // Variants 0 and 5 lie outside the four readers: they expect no forward shift and the same
    // reverse shifts as variant 3.
    for (const Row& r : {Row{1, 2, -2, -3}, Row{2, 1, -2, -3}, Row{3, 1, 1, 0}, Row{4, 1, -3, -4},
                         Row{0, 0, 1, 0}, Row{5, 0, 1, 0}}) {
        for (const FrameRateCase* rate : {&kPal, &kNtscDrop}) {
            SCOPED_TRACE("variant " + std::to_string(r.variant) + " at " + rate->name);
            const auto shown = [&](Start start, LONG e) {
                Driver driver(*rate, false, r.variant, e, 0);
                driver.Prelude(start);
                const Handed h = driver.Apply(start == Start::Forward ? Forward() : Reverse());
                // Finds the shift by trying each one from -5 to 5 until the digits match, so a
                // failure prints the shift that was really applied.
                for (LONG shift = -5; shift <= 5; ++shift) {
                    const Bytes expected = driver.Expected(shift);
                    bool same = true;
                    for (int i = 0; i < 8; ++i)
                        same = same && (h.out[i] & kDigitMask[i]) == (expected[i] & kDigitMask[i]);
                    if (same) return shift;
                }
                // Lies outside the tried range and so cannot equal an expected shift; it shows
                // that no shift matched.
                return LONG{99};
            };
            EXPECT_EQ(shown(Start::Forward, 0), r.forward);
            // Forward play has to ignore value E, hence the same expectation for 0 and 7.
            EXPECT_EQ(shown(Start::Forward, 7), r.forward);
            EXPECT_EQ(shown(Start::Reverse, 0), r.reverseE0);
            // Uses -1 to show that being nonzero is what counts, not the sign or the size.
            EXPECT_EQ(shown(Start::Reverse, -1), r.reverseE1);
        }
    }
}

// A shift across midnight hands on a time of day.
TEST(TimeCodeTrackerTest, AShiftAcrossMidnightStaysATimeOfDay) {
    CBoardTimeCodeTracker tracker;
    // Thirteen moves from frame 11 end on 23:59:59:24. The first frame is irregular against the
    // empty tracker and the twelve after it are regular, enough to establish forward play.
    Reel reel(kPal, 23, 59, 59, 11);
    ULONG count = 1;
    LONGLONG elapsed = 0;
    Bytes out{};
    CTimeValue result;
    for (int i = 0; i < 13; ++i) {
        reel.Move(1);
        out = BytesOf(reel.Frame());
        // stamp and c are fresh copies because the tracker takes them by reference; elapsed and
        // count must not be changed by it.
        LONGLONG stamp = kPal.samples(++elapsed);
        ULONG c = ++count;
        result = tracker.TrackLTC(TCT_PAL_25, TCT_SAMPLES_48000, stamp, c, std::span<BYTE, 8>(out),
                                  1, 0);
    }
    // 23:59:59:24 decoded, handed on two frames later.
    const Bytes in = BytesOf(reel.Frame());
    // Two frames after 23:59:59:24 is 00:00:00:01, so the result has to be the ticks of exactly
    // one frame and not a value beyond 24 hours.
    EXPECT_EQ(result, CTimeValue(CTimeValue::UnitOf[TCT_PAL_25].GetTicks()));
    ExpectDigits(out, reel.Shifted(reel.Frame(), 2), in);
}

// ---- behind the boards' timecode interrupts ----

class Recorder final : public ITarnSyncClient {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        // The comma expression clears the output before the error is returned, as COM asks of a
        // failed QueryInterface.
        if (iid != IID_IUnknown && iid != IID_ITarnSyncClient) return *out = nullptr, E_NOINTERFACE;
        *out = static_cast<ITarnSyncClient*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    // Never deletes: the recorder is a member of the fixture, which owns it, and the count starts
    // at 1 for that owner.
    ULONG Release() override { return --refs_; }
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG) override {
        Seen s{lri, vli, {}, {}};
        // Copies the bytes, not the pointers, so that a record stays usable after the callback has
        // returned.
        std::memcpy(s.ltc.data(), ltc, 8);
        std::memcpy(s.vitc.data(), vitc, 8);
        seen.push_back(s);
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }

    struct Seen {
        LONGLONG lri, vli;
        Bytes ltc, vitc;
    };
    std::vector<Seen> seen;

private:
    ULONG refs_ = 1;
};

class TrackedInterruptTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MakeObject<CManager>(manager_), S_OK); }
    void TearDown() override {
        // The manager outlives client_, which is declared after it and destroyed first, so the
        // client has to be revoked here. The test on manager_ covers a SetUp that failed.
        if (manager_) TimeCode().RevokeClient(&client_);
    }
    // Boards that run at 25 frames a second and 48 kHz; the main handler answers value E.
    void Boards(ULONG count, LONG platform, LONG platformFlags, const HRESULT* eAnswer,
                LONG valueE = 0, LONG monitored = 0) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (ULONG i = 0; i < count; ++i) handlers.push_back(MakeHandler(platform, 0));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        // Sets platform and sampling rate straight in the manager's state, since these tests
        // attach fake handlers and never start a platform.
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(platformFlags);
        State().m_nSamplingRate = TarnSR_48000;
        for (ULONG i = 0; i < count; ++i) {
            auto* f = FactoryOf(State().BoardHandler(i));
            f->answers["GetFrameRate"] = S_OK;
            f->answers["IsBoardRevisionMonitored"] = S_OK;
            // With a null eAnswer the call gets no configured answer.
            if (eAnswer != nullptr) f->answers["GetTimeCodeValueE"] = *eAnswer;
            // Captures by value because the handler is called later, from the interrupts, when
            // Boards has returned. The answers are written through the output pointers found in
            // call.args.
            f->onCall = [valueE, monitored](const kernel::testing::Call& call) {
                if (call.args.empty() && call.name != "GetFrameRate") return;
                if (call.name == "GetFrameRate")
                    *reinterpret_cast<tagTarnFrameRate*>(call.args[0]) = TarnFR_PAL;
                else if (call.name == "GetTimeCodeValueE")
                    *reinterpret_cast<LONG*>(call.args[0]) = valueE;
                else if (call.name == "IsBoardRevisionMonitored")
                    *reinterpret_cast<LONG*>(call.args[1]) = monitored;
            };
        }
        ASSERT_EQ(TimeCode().RegisterClient(&client_), S_OK);
    }
    // One sync interrupt of a board with both readers on the same frame.
    HRESULT Interrupt(ULONG board, ULONG counter, const Bytes& frame, LONGLONG stamp) {
        ULONGLONG word = 0;
        std::memcpy(&word, frame.data(), 8);
        // Splits a stamp into 32-bit halves by way of the unsigned type, so that the shift works
        // on the plain bit pattern.
        const auto lo = [](LONGLONG v) { return static_cast<ULONG>(static_cast<ULONGLONG>(v)); };
        const auto hi = [](LONGLONG v) {
            return static_cast<ULONG>(static_cast<ULONGLONG>(v) >> 32);
        };
        // Both readers get the same frame and counter, but the VITC stamp is 7 samples later. That
        // lets a test see whether the two stamps were mixed up: 123 for LTC comes with 130 for
        // VITC.
        return CManagerTimeCode::OnBoardTimeCodeInterrupt(
            TimeCode().BoardContext(board), 1, lo(stamp), hi(stamp), lo(stamp), hi(stamp),
            lo(stamp + 7), hi(stamp + 7), counter, &word, counter, &word, counter);
    }
    // Runs `steps` frames from the reel on board 0 (first frame included) and returns the
    // shift the last one reached the client with.
    LONG Run(Reel& reel, LONG direction, int steps) {
        Bytes in{};
        for (int i = 0; i < steps; ++i) {
            // The very first interrupt shows the reel where it starts; after that each one moves
            // it first. A second Run therefore goes on from the first without repeating a frame.
            if (counter_ > 0) reel.Move(direction);
            in = BytesOf(reel.Frame());
            ++counter_;
            EXPECT_EQ(Interrupt(0, counter_, in, kPal.samples(++elapsed_)), S_OK);
        }
        // Reads what reached the client and not the tracker's state, so the whole path from the
        // interrupt is covered.
        const Bytes out = client_.seen.back().ltc;
        for (LONG shift = -5; shift <= 5; ++shift) {
            const Bytes expected = reel.Shifted(reel.Frame(), shift);
            bool same = true;
            for (int i = 0; i < 8; ++i)
                same = same && (out[i] & kDigitMask[i]) == (expected[i] & kDigitMask[i]);
            if (same) return shift;
        }
        return 99;
    }

    CManagerState& State() { return manager_->State(); }
    CManagerTimeCode& TimeCode() { return manager_->TimeCode(); }

    // Declared before the manager, as factories_ is, so that both are destroyed after it.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
    Recorder client_;
    ULONG counter_ = 0;
    LONGLONG elapsed_ = 0;
};

TEST_F(TrackedInterruptTest, TheClientsReadTheTrackedFramesAndStamps) {
    Boards(2, kernel::kPlatformNativeHost, TarnPT_HOST, nullptr);
    Reel reel(kPal, 1, 0, 0, 0);
    // Eleven interrupts are one first frame and ten steps, one short of a direction; the single
    // interrupt after them is the eleventh step and brings the shift.
    EXPECT_EQ(Run(reel, 1, 11), 0);
    EXPECT_EQ(Run(reel, 1, 1), 1) << "the host's reader: one frame later";
    const Recorder::Seen last = client_.seen.back();
    // The digits are moved by a frame, but the stamps reach the client as the board delivered
    // them.
    EXPECT_EQ(last.lri, kPal.samples(elapsed_));
    EXPECT_EQ(last.vli, kPal.samples(elapsed_) + 7);
    EXPECT_EQ(last.vitc, last.ltc) << "VITC: one frame later as well";
    EXPECT_EQ(TimeCode().Tracker(0).Ltc().m_bForward, 1);

    // The reader delivers nothing new: the same frame and stamps again, whatever the bytes.
    reel.Move(3);
    // The counter is unchanged while frame and stamp are new, so the client must see the previous
    // values and not 123.
    ASSERT_EQ(Interrupt(0, counter_, BytesOf(reel.Frame()), 123), S_OK);
    const Recorder::Seen held = client_.seen.back();
    EXPECT_EQ(held.lri, last.lri);
    EXPECT_EQ(held.vli, last.vli);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(held.ltc[i] & kDigitMask[i], last.ltc[i] & kDigitMask[i]);

    // Another board keeps a tracker of its own.
    EXPECT_EQ(TimeCode().Tracker(1).Ltc().m_nLastCount, 0u);
    // The counter 5 is far from board 0's, so a shared tracker would show in the two last counts.
    ASSERT_EQ(Interrupt(1, 5, BytesOf(reel.Frame()), 99), S_OK);
    EXPECT_EQ(TimeCode().Tracker(1).Ltc().m_nLastCount, 5u);
    EXPECT_EQ(TimeCode().Tracker(0).Ltc().m_nLastCount, counter_);
}

TEST_F(TrackedInterruptTest, TheReaderVariantFollowsThePlatform) {
    const HRESULT ok = S_OK;
    struct Row {
        const char* name;
        // The forward shift alone cannot tell variants 2, 3 and 4 apart, as each gives 1, so the
        // variant is checked on its own as well.
        LONG platform, flags, monitored, variant, forwardShift;
    };
    for (const Row& r :
         {Row{"host", kernel::kPlatformNativeHost, TarnPT_HOST, 0, 3, 1},
          Row{"DSP cards", kernel::kPlatformDspCards, TarnPT_ONDREL, 0, 1, 2},
          Row{"DSP cards, monitored revision", kernel::kPlatformDspCards, TarnPT_ONDREL, 1, 2, 1},
          Row{"RAVENNA", kernel::kPlatformNativeHost,
              TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA, 0, 4, 1},
          Row{"Tessel", kernel::kPlatformNativeHost, TarnPT_RTXNATIVE, 0, 3, 1}}) {
        SCOPED_TRACE(r.name);
        // Each row needs a manager without earlier handlers, so the fixture is taken down and set
        // up again by hand. The client is revoked before the old manager is let go, and counter_
        // back at 0 makes Run start on an unmoved frame.
        TearDown();
        manager_ = nullptr;
        SetUp();
        client_.seen.clear();
        counter_ = 0;
        elapsed_ = 0;
        Boards(1, r.platform, r.flags, &ok, 0, r.monitored);
        EXPECT_EQ(TimeCode().TimeCodeReaderVariant(), r.variant);
        Reel reel(kPal, 2, 0, 0, 0);
        // Twelve interrupts give the eleven regular steps that establish forward play.
        EXPECT_EQ(Run(reel, 1, 12), r.forwardShift);
    }
}

// Reverse play reads the main handler's value E; a failed read counts as 0.
TEST_F(TrackedInterruptTest, ReversePlayReadsValueE) {
    // The host platform uses variant 3, whose reverse shift is 1 for a value E of 0 and 0
    // otherwise. The failing row also carries a 3, so a manager that used the value despite the
    // error would show 0 where 1 is expected.
    for (const auto& [answer, valueE, shift] :
         {std::tuple{S_OK, LONG{0}, LONG{1}}, std::tuple{S_OK, LONG{3}, LONG{0}},
          std::tuple{E_FAIL, LONG{3}, LONG{1}}}) {
        SCOPED_TRACE(valueE);
        TearDown();
        manager_ = nullptr;
        SetUp();
        client_.seen.clear();
        counter_ = 0;
        elapsed_ = 0;
        Boards(1, kernel::kPlatformNativeHost, TarnPT_HOST, &answer, valueE);
        Reel reel(kPal, 3, 0, 0, 0);
        EXPECT_EQ(Run(reel, -1, 12), shift);
    }
}

}  // namespace
}  // namespace tarn::com
