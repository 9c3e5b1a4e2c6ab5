#include "examples/transfer_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace demo {
namespace transfer_check_test {
namespace {

using Kind = Deviation::Kind;

constexpr long kLead = 10;     // the programme's own silence before its first sounding frame
constexpr long kFrames = 4000;  // sounding frames
constexpr long kLatency = 100;  // silence the file holds before the programme

// Every frame different, so that every run of frames is the programme's at one place only.
Samples Programme(unsigned channels) {
    Samples s(static_cast<std::size_t>(kLead + kFrames) * channels, 0);
    for (long n = 0; n < kFrames; ++n)
        for (unsigned c = 0; c < channels; ++c)
            s[(kLead + n) * channels + c] = static_cast<std::int32_t>((n + 1) * 3 + c * 1000003) *
                                            (c % 2 == 0 ? 1 : -1);
    return s;
}

// The file a faultless receiver writes: silence, then the programme's sounding frames.
Samples Received(const Samples& programme, unsigned channels) {
    Samples s(kLatency * channels, 0);
    s.insert(s.end(), programme.begin() + kLead * channels, programme.end());
    return s;
}

// Programme frame n's place in the file `Received` gives.
std::size_t At(long n, unsigned channels) { return static_cast<std::size_t>(kLatency + n) * channels; }

struct Case {
    const char* name;
    std::function<void(Samples& file, const Samples& programme, unsigned channels)> change;
    std::vector<Deviation> expected;  // kind, programme frame, file frame, length, from
    long exact;
};

Deviation D(Kind kind, long programmeFrame, long fileFrame, long length, long from = -1) {
    Deviation d{kind, programmeFrame, fileFrame, length};
    d.from = from;
    return d;
}

const unsigned kStereo = 2;

std::vector<Case> Cases() {
    const unsigned c = kStereo;
    return {
        {"whole", [](Samples&, const Samples&, unsigned) {}, {}, kFrames},
        {"a lost period's silence in place",
         [c](Samples& f, const Samples&, unsigned) {
             std::fill_n(f.begin() + At(1000, c), 64 * c, 0);
         },
         {D(Kind::Silence, 1000, kLatency + 1000, 64)},
         kFrames - 64},
        {"silence inserted, the programme resuming late",
         [c](Samples& f, const Samples&, unsigned) {
             f.insert(f.begin() + At(2000, c), 1024 * c, 0);
         },
         {D(Kind::Inserted, 2000, kLatency + 2000, 1024)},
         kFrames},
        {"a block repeated from earlier",
         [c](Samples& f, const Samples& p, unsigned) {
             const auto from = p.begin() + (kLead + 2500 - 2048) * c;
             f.insert(f.begin() + At(2500, c), from, from + 128 * c);
         },
         {D(Kind::Repeated, 2500, kLatency + 2500, 128, 452)},
         kFrames},
        {"a block from earlier in place of the programme's",
         [c](Samples& f, const Samples& p, unsigned) {
             std::copy_n(p.begin() + (kLead + 452) * c, 128 * c, f.begin() + At(2500, c));
         },
         {D(Kind::Changed, 2500, kLatency + 2500, 128, 452)},
         kFrames - 128},
        {"programme frames skipped",
         [c](Samples& f, const Samples&, unsigned) {
             f.erase(f.begin() + At(1500, c), f.begin() + At(1700, c));
         },
         {D(Kind::Skipped, 1500, kLatency + 1500, 200)},
         kFrames - 200},
        {"frames from later, then silence, the programme resuming in place",
         [c](Samples& f, const Samples& p, unsigned) {
             std::copy_n(p.begin() + (kLead + 3000 + 128) * c, 64 * c, f.begin() + At(1000, c));
             std::fill_n(f.begin() + At(1064, c), 256 * c, 0);
         },
         {D(Kind::Changed, 1000, kLatency + 1000, 64, 3128),
          D(Kind::Silence, 1064, kLatency + 1064, 256)},
         kFrames - 320},
        {"other sound in place",
         [c](Samples& f, const Samples&, unsigned) { f[At(700, c) + 1] ^= 1; },
         {D(Kind::Changed, 700, kLatency + 700, 1)},
         kFrames - 1},
        {"the file ends early",
         [c](Samples& f, const Samples&, unsigned) { f.resize(At(3500, c)); },
         {D(Kind::Cut, 3500, kLatency + 3500, 500)},
         3500},
        {"the programme's start lost to silence",
         [c](Samples& f, const Samples&, unsigned) { std::fill_n(f.begin() + At(0, c), 50 * c, 0); },
         {D(Kind::Silence, 0, kLatency, 50)},
         kFrames - 50},
        {"a programme played in a loop, a lost packet's silence in its first copy",
         [c](Samples& f, const Samples& p, unsigned) {
             for (int copy = 0; copy < 2; ++copy) f.insert(f.end(), p.begin(), p.end());
             std::fill_n(f.begin() + At(3000, c), 64 * c, 0);
         },
         {D(Kind::Silence, 3000, kLatency + 3000, 64)},
         kFrames - 64},
        {"silence inserted and as many frames skipped later",
         [c](Samples& f, const Samples&, unsigned) {
             f.erase(f.begin() + At(3000, c), f.begin() + At(3016, c));
             f.insert(f.begin() + At(1000, c), 16 * c, 0);
         },
         {D(Kind::Inserted, 1000, kLatency + 1000, 16), D(Kind::Skipped, 3000, kLatency + 3016, 16)},
         kFrames - 16},
    };
}

TEST(TransferCheck, NamesWhatEachFileHoldsInPlaceOfTheProgramme) {
    const Samples programme = Programme(kStereo);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Samples file = Received(programme, kStereo);
        c.change(file, programme, kStereo);
        const Transfer t = Compare(file, programme, kStereo);
        EXPECT_EQ(t.BitExact(), c.expected.empty());
        EXPECT_EQ(t.total, kFrames);
        EXPECT_EQ(t.exact, c.exact);
        EXPECT_EQ(t.offset, kLatency);
        ASSERT_EQ(t.deviations.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(Describe(t.deviations[i]));
            const Deviation& got = t.deviations[i];
            const Deviation& want = c.expected[i];
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.programmeFrame, want.programmeFrame);
            EXPECT_EQ(got.fileFrame, want.fileFrame);
            EXPECT_EQ(got.length, want.length);
            EXPECT_EQ(got.from, want.from);
        }
    }
}

TEST(TransferCheck, AWholeFileOfManyChannelsAndOneWithAChannelChanged) {
    constexpr unsigned kEight = 8;
    const Samples programme = Programme(kEight);
    Samples file = Received(programme, kEight);
    EXPECT_TRUE(Compare(file, programme, kEight).BitExact());
    // One channel of one frame: the frame is not the programme's.
    file[At(1234, kEight) + 5] = 0;
    const Transfer t = Compare(file, programme, kEight);
    ASSERT_EQ(t.deviations.size(), 1u);
    EXPECT_EQ(t.deviations[0].kind, Kind::Changed);
    EXPECT_EQ(t.deviations[0].programmeFrame, 1234);
    EXPECT_FALSE(t.BitExact());
}

TEST(TransferCheck, NothingToCompareIsNeverWhole) {
    const Samples programme = Programme(kStereo);
    const struct {
        const char* name;
        Samples file;
        const char* why;
    } cases[] = {
        {"silence only", Samples(2000, 0), "nothing but silence arrived"},
        {"empty", Samples{}, "nothing but silence arrived"},
        {"other sound", Samples(2000, 5), "the programme is nowhere in the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transfer t = Compare(c.file, programme, kStereo);
        EXPECT_FALSE(t.BitExact());
        EXPECT_EQ(t.why, c.why);
        EXPECT_EQ(Describe(t, {{-1, LONG_MAX}}, 0).rfind("NOT bit-exact", 0), 0u);
    }
    EXPECT_EQ(Compare(programme, Samples(100, 0), kStereo).why, "the programme is silent");
}

// Only silence in place that a loss of the file's own direction accounts for, where that loss
// put it, leaves a file "bit-exact apart from the losses reported".
// A frame of the programme's own silence inside a stretch of silence is the programme's, in
// place: counted unchanged, as a reader of the file frame by frame finds it.
TEST(TransferCheck, TheProgrammesOwnSilenceInsideAStretchIsInPlace) {
    Samples programme = Programme(kStereo);
    std::fill_n(programme.begin() + (kLead + 2000) * kStereo, kStereo, 0);
    Samples file = Received(programme, kStereo);
    std::fill_n(file.begin() + At(1990, kStereo), 20 * kStereo, 0);
    const Transfer t = Compare(file, programme, kStereo);
    ASSERT_EQ(t.deviations.size(), 2u) << t.why;
    EXPECT_EQ(t.deviations[0].programmeFrame, 1990);
    EXPECT_EQ(t.deviations[0].length, 10);
    EXPECT_EQ(t.deviations[1].programmeFrame, 2001);
    EXPECT_EQ(t.deviations[1].length, 9);
    EXPECT_EQ(t.exact, kFrames - 19);
}

// A programme long enough that a deviation can outlast any bounded search: a counting ramp, as
// the demo's is, each frame naming its own place.
Samples Ramp(long frames) {
    Samples s;
    s.reserve(static_cast<std::size_t>(frames) * 2);
    for (long n = 0; n < frames; ++n) s.insert(s.end(), {static_cast<std::int32_t>(n + 1),
                                                         -static_cast<std::int32_t>(n + 1)});
    return s;
}

// A recording of the programme played in a loop (the UI host's, recorded until its window
// closes): silence, then copy after copy, the last cut short.
TEST(TransferCheck, ALoopingRecordingIsJudgedCopyByCopy) {
    const Samples programme = Programme(kStereo);
    const long length = kLead + kFrames;  // a copy, its lead included
    const auto looping = [&](long copies, long tail) {
        Samples f(kLatency * kStereo, 0);
        for (long c = 0; c < copies; ++c) f.insert(f.end(), programme.begin(), programme.end());
        f.insert(f.end(), programme.begin(), programme.begin() + tail * kStereo);
        return f;
    };
    // Copy c's programme frame n in that file.
    const auto at = [&](long copy, long n) {
        return static_cast<std::size_t>(kLatency + copy * length + kLead + n) * kStereo;
    };
    const struct {
        const char* name;
        std::function<void(Samples&)> change;
        std::vector<Deviation> expected;  // `copy` named in `from`'s place below
        std::vector<long> copies;
    } cases[] = {
        {"every copy whole", [](Samples&) {}, {}, {}},
        {"silence in place in the third copy",
         [&](Samples& f) { std::fill_n(f.begin() + at(2, 2500), 448 * kStereo, 0); },
         {D(Kind::Silence, 2500, kLatency + 2 * length + kLead + 2500, 448)},
         {2}},
        {"silence in place just before a copy's end, the next copy after it",
         [&](Samples& f) { std::fill_n(f.begin() + at(1, kFrames - 384), 384 * kStereo, 0); },
         {D(Kind::Silence, kFrames - 384, kLatency + length + kLead + kFrames - 384, 384)},
         {1}},
        {"silence in place in the first and the last copy",
         [&](Samples& f) {
             std::fill_n(f.begin() + at(0, 100), 64 * kStereo, 0);
             std::fill_n(f.begin() + at(3, 10), 48 * kStereo, 0);
         },
         {D(Kind::Silence, 100, kLatency + kLead + 100, 64),
          D(Kind::Silence, 10, kLatency + 3 * length + kLead + 10, 48)},
         {0, 3}},
        {"frames changed in the second copy",
         [&](Samples& f) { f[at(1, 3333)] ^= 4; },
         {D(Kind::Changed, 3333, kLatency + length + kLead + 3333, 1)},
         {1}},
        {"a copy's frames skipped",
         [&](Samples& f) { f.erase(f.begin() + at(2, 1000), f.begin() + at(2, 1200)); },
         {D(Kind::Skipped, 1000, kLatency + 2 * length + kLead + 1000, 200)},
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples file = looping(3, 2000);
        c.change(file);
        const Transfer t = Compare(file, programme, kStereo, true);
        EXPECT_EQ(t.BitExact(), c.expected.empty());
        EXPECT_EQ(t.offset, kLatency + kLead);
        EXPECT_EQ(t.copies, 4);
        ASSERT_EQ(t.deviations.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(Describe(t.deviations[i]));
            const Deviation& got = t.deviations[i];
            EXPECT_EQ(got.kind, c.expected[i].kind);
            EXPECT_EQ(got.programmeFrame, c.expected[i].programmeFrame);
            EXPECT_EQ(got.fileFrame, c.expected[i].fileFrame);
            EXPECT_EQ(got.length, c.expected[i].length);
            EXPECT_EQ(got.copy, c.copies[i]);
        }
        EXPECT_EQ(t.exact + t.Frames(Kind::Silence) + t.Frames(Kind::Changed) +
                      t.Frames(Kind::Skipped) + t.Frames(Kind::Cut),
                  t.total);
    }
    // The stretch and its copy are named.
    Samples file = looping(3, 2000);
    std::fill_n(file.begin() + at(2, 2500), 448 * kStereo, 0);
    const Transfer t = Compare(file, programme, kStereo, true);
    EXPECT_EQ(t.total, 3 * length + 2000 - kLead);  // 14020
    EXPECT_EQ(Describe(t, {}, 0),
              "NOT bit-exact: 13572 of 14020 programme frames (4 copies of the programme, the "
              "last as far as the file goes) unchanged and in place; 1 deviations (1 silence in "
              "place (448 frames)): silence in place of programme frames 2500-2947 (448 frames) "
              "in copy 3 at file frame 10630");
}

// Deviations longer than any search would reach: the programme is found again by its frames'
// values, and what follows is unchanged and in place.
TEST(TransferCheck, TheProgrammeIsFoundAgainAfterADeviationOfAnyLength) {
    constexpr long kLong = 200000;
    const Samples programme = Ramp(kLong);
    const struct {
        const char* name;
        std::function<void(Samples&)> change;
        Deviation::Kind kind;
        long programmeFrame, length, exact;
    } cases[] = {
        {"120000 frames of silence in place at the start",
         [](Samples& f) { std::fill_n(f.begin(), 120000 * kStereo, 0); }, Kind::Silence, 0,
         120000, kLong - 120000},
        {"114544 frames of silence in place from frame 2448",
         [](Samples& f) { std::fill_n(f.begin() + 2448 * kStereo, 114544 * kStereo, 0); },
         Kind::Silence, 2448, 114544, kLong - 114544},
        {"150000 frames of silence inserted",
         [](Samples& f) { f.insert(f.begin() + 5000 * kStereo, 150000 * kStereo, 0); },
         Kind::Inserted, 5000, 150000, kLong},
        {"130000 frames skipped",
         [](Samples& f) { f.erase(f.begin() + 7000 * kStereo, f.begin() + 137000 * kStereo); },
         Kind::Skipped, 7000, 130000, kLong - 130000},
        {"100000 frames of other sound in place",
         [](Samples& f) { std::fill_n(f.begin() + 9000 * kStereo, 100000 * kStereo, 7); },
         Kind::Changed, 9000, 100000, kLong - 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples file = programme;
        c.change(file);
        const Transfer t = Compare(file, programme, kStereo);
        ASSERT_EQ(t.deviations.size(), 1u) << t.why;
        EXPECT_EQ(t.deviations[0].kind, c.kind);
        EXPECT_EQ(t.deviations[0].programmeFrame, c.programmeFrame);
        EXPECT_EQ(t.deviations[0].length, c.length);
        EXPECT_EQ(t.exact, c.exact);
        EXPECT_EQ(t.exact + t.Frames(Kind::Silence) + t.Frames(Kind::Changed) +
                      t.Frames(Kind::Skipped) + t.Frames(Kind::Cut),
                  t.total);
    }
}

TEST(TransferCheck, OnlyTheSilenceOfAReportedLossInPlaceIsExcused) {
    const Samples programme = Programme(kStereo);
    Samples holed = Received(programme, kStereo);
    std::fill_n(holed.begin() + At(1000, kStereo), 64 * kStereo, 0);
    const Transfer hole = Compare(holed, programme, kStereo);
    Samples closed = Received(programme, kStereo);
    closed.erase(closed.begin() + At(1000, kStereo), closed.begin() + At(1064, kStereo));
    const Transfer gap = Compare(closed, programme, kStereo);
    Samples inserted = Received(programme, kStereo);
    inserted.insert(inserted.begin() + At(1000, kStereo), 64 * kStereo, 0);
    const Transfer insertion = Compare(inserted, programme, kStereo);
    // Two stretches: 64 frames at 1000, 112 at 3000 (a lost span and the late packets after it).
    Samples twice = holed;
    std::fill_n(twice.begin() + At(3000, kStereo), 112 * kStereo, 0);
    const Transfer two = Compare(twice, programme, kStereo);
    const auto run = [](long length, std::vector<long> starts) {
        return LostSpan{-1, length, false, std::move(starts)};
    };
    // A stall of `length` frames the transport's report puts within [from, from + reach).
    const auto stall = [](long from, long length, long reach) {
        LostSpan span{from, length};
        span.reach = reach;
        return span;
    };
    // A lost span at 1990 and the late packets after it, split by a frame the programme has
    // silent at 2000: the run begun in the first stretch goes on in the second.
    Samples ownSilence = programme;
    std::fill_n(ownSilence.begin() + (kLead + 2000) * kStereo, kStereo, 0);
    Samples split = Received(ownSilence, kStereo);
    std::fill_n(split.begin() + At(1990, kStereo), 40 * kStereo, 0);
    const Transfer splitUp = Compare(split, ownSilence, kStereo);
    ASSERT_EQ(splitUp.deviations.size(), 2u);
    ASSERT_EQ(splitUp.deviations[1].silentBefore, 1);
    // A gap on the wire whose end falls on that frame: the receiver's file goes on from it.
    Samples upToSilence = Received(ownSilence, kStereo);
    upToSilence.erase(upToSilence.begin() + At(1936, kStereo),
                      upToSilence.begin() + At(2000, kStereo));
    const Transfer gapToSilence = Compare(upToSilence, ownSilence, kStereo);
    ASSERT_EQ(gapToSilence.deviations.size(), 1u) << Describe(gapToSilence, {}, 0);
    EXPECT_EQ(gapToSilence.deviations[0].kind, Kind::Skipped);
    EXPECT_EQ(gapToSilence.deviations[0].programmeFrame, 1936);
    EXPECT_EQ(gapToSilence.deviations[0].length, 64);
    EXPECT_EQ(gapToSilence.exact, kFrames - 64);
    // A run of late packets whose first came late in part: 16 frames silent, its last 32
    // written, then the run's next packets silent; and the same with 64 frames written between.
    const auto partly = [&](long written) {
        Samples f = Received(programme, kStereo);
        std::fill_n(f.begin() + At(3000, kStereo), 16 * kStereo, 0);
        std::fill_n(f.begin() + At(3016 + written, kStereo), 64 * kStereo, 0);
        return Compare(f, programme, kStereo);
    };
    const Transfer partlyLate = partly(32), apart = partly(64);
    ASSERT_EQ(partlyLate.deviations.size(), 2u);

    const struct {
        const char* name;
        const Transfer& transfer;
        std::vector<LostSpan> lost;
        long slack;
        bool excused;
    } cases[] = {
        {"a loss there", hole, {{1000, 64}}, 0, true},
        {"a loss near enough", hole, {{990, 64}}, 16, true},
        {"a loss elsewhere", hole, {{3000, 64}}, 16, false},
        {"a shorter loss", hole, {{1000, 32}}, 0, false},
        {"no loss", hole, {}, 1000, false},
        {"a loss whose place is not known, long enough", hole, {{-1, 64}}, 0, true},
        {"a loss whose place is not known, too short", hole, {{-1, 48}}, 0, false},
        {"silence inserted, though a loss lies there", insertion, {{1000, 64}}, 64, false},
        {"silence inserted, whatever the losses", insertion, {{-1, LONG_MAX}}, 0, false},
        {"a gap closed up where a loss of the wire lay", gap, {{1000, 64, true}}, 16, true},
        {"a gap closed up, the loss not of the wire", gap, {{1000, 64}}, 16, false},
        {"a gap closed up, longer than the loss", gap, {{1000, 32, true}}, 16, false},
        {"a gap closed up, the loss elsewhere", gap, {{3000, 64, true}}, 16, false},
        {"a gap closed up up to a frame the programme has silent", gapToSilence,
         {{1936, 64, true}}, 0, true},
        {"a loss shorter than its stretch, the slack no longer", hole, {{1000, 48}}, 64, false},
        {"a run of late packets begun there", hole, {run(64, {1000})}, 0, true},
        {"a run begun elsewhere", hole, {run(64, {2000})}, 16, false},
        {"a run too short", hole, {run(48, {1000})}, 0, false},
        {"a placed loss over one of two stretches", two, {{1000, 64}}, 16, false},
        {"a placed loss each", two, {{1000, 64}, {3000, 112}}, 0, true},
        {"a count of no place taken by one stretch, not again by the next", two, {{-1, 112}}, 0,
         false},
        {"a count of no place long enough for both", two, {{-1, 176}}, 0, true},
        {"a lost span, then the late packets its hold left after it",
         two, {{1000, 64}, {3000, 64}, run(48, {3064})}, 0, true},
        {"a run begun in the lost span covers its frames there too, not only those after it",
         two, {{1000, 64}, {3000, 64}, run(48, {3040})}, 0, false},
        {"... and is long enough when it holds them all",
         two, {{1000, 64}, {3000, 64}, run(72, {3040})}, 0, true},
        {"a run begun before the programme's own silence split its stretch",
         splitUp, {{1990, 20}, run(48, {1995})}, 0, true},
        {"... but not one begun before a frame of sound between two stretches",
         two, {{1000, 64}, {3000, 64}, run(2500, {1010})}, 0, false},
        {"a run that goes on after the written end of a packet late in part", partlyLate,
         {LostSpan{-1, 144, false, {3000}, 48}}, 0, true},
        {"... not where the run may leave no frames written", partlyLate,
         {LostSpan{-1, 144, false, {3000}, 0}}, 0, false},
        {"... nor after more frames written than a packet holds", apart,
         {LostSpan{-1, 192, false, {3000}, 48}}, 0, false},
        {"a stall placed near it, its frames enough", hole, {stall(900, 64, 300)}, 0, true},
        {"a stall placed near it, its frames too few", hole, {stall(900, 48, 300)}, 0, false},
        {"a stall placed where it is not", hole, {stall(2000, 64, 300)}, 0, false},
        {"a stall after the programme's end", hole, {stall(kFrames + 100, 64, 300)}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnlyLosses(c.transfer, c.lost, c.slack), c.excused);
        const std::string said = Describe(c.transfer, c.lost, c.slack);
        EXPECT_EQ(said.rfind(c.excused ? "bit-exact apart from the losses reported"
                                       : "NOT bit-exact",
                             0),
                  0u)
            << said;
    }
    EXPECT_EQ(Describe(insertion, {}, 0),
              "NOT bit-exact: 4000 of 4000 programme frames unchanged and in place; 1 deviations "
              "(1 inserted (64 frames)): 64 frames of silence inserted before programme frame 1000, the "
              "programme resuming 64 frames late at file frame 1100");
    // A whole file is whole whatever was lost.
    EXPECT_EQ(Describe(Compare(Received(programme, kStereo), programme, kStereo), {{0, 64}}, 0),
              "bit-exact, all 4000 programme frames");
}

// A playback drop while the engine lost periods at the start of a turn of its double buffer
// (256 frames here): the lost periods leave a gap the receivers close up, the rest of that turn
// and the next the silence the engine played, each turn placed where its clock puts it.
TEST(TransferCheck, ALostSpanWithinTurnsPlayedAsSilenceIsTheirsInPlace) {
    const Samples programme = Programme(kStereo);
    const Samples whole = Received(programme, kStereo);
    Samples file(whole.begin(), whole.begin() + static_cast<long>(At(1000, kStereo)));
    file.insert(file.end(), (1512 - 1064) * kStereo, 0);
    file.insert(file.end(), whole.begin() + static_cast<long>(At(1512, kStereo)), whole.end());
    const Transfer t = Compare(file, programme, kStereo);
    const LostSpan gap{1000, 64, true};
    const struct {
        const char* name;
        std::vector<LostSpan> lost;
        bool excused;
    } cases[] = {
        {"the gap and both turns", {gap, {1000, 256}, {1256, 256}}, true},
        {"the gap and the first turn only", {gap, {1000, 256}}, false},
        {"both turns, no gap", {{1000, 256}, {1256, 256}}, false},
        {"the gap before the silence", {{900, 64, true}, {1000, 256}, {1256, 256}}, false},
        {"the gap elsewhere after it", {{1600, 64, true}, {1000, 256}, {1256, 256}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnlyLosses(t, c.lost, 0), c.excused) << Describe(t, c.lost, 0);
    }
}

// The line a failed step gives for a transfer that is not bit-exact: what it holds, in short,
// and whether the losses reported account for it.
TEST(TransferCheck, AShortfallSaysWhatTheFileHoldsInShort) {
    const Samples programme = Programme(kStereo);
    Samples holed = Received(programme, kStereo);
    std::fill_n(holed.begin() + At(1000, kStereo), 64 * kStereo, 0);
    const Transfer hole = Compare(holed, programme, kStereo);
    Samples twice = holed;
    std::fill_n(twice.begin() + At(3000, kStereo), 112 * kStereo, 0);
    const Transfer two = Compare(twice, programme, kStereo);
    Samples inserted = holed;
    inserted.insert(inserted.begin() + At(2000, kStereo), 48 * kStereo, 0);
    const Transfer insertion = Compare(inserted, programme, kStereo);
    const struct {
        const char* name;
        Transfer transfer;
        std::vector<LostSpan> lost;
        const char* said;
    } cases[] = {
        {"bit-exact", Compare(Received(programme, kStereo), programme, kStereo), {}, ""},
        {"a stretch a loss left", hole, {{1000, 64}},
         "not bit-exact: 64 frames of silence, a reported loss"},
        {"two stretches losses left", two, {{1000, 64}, {3000, 112}},
         "not bit-exact: 176 frames of silence in 2 stretches, each a reported loss"},
        {"a stretch no loss left", hole, {},
         "not bit-exact: 64 frames of silence, no reported loss"},
        {"silence inserted beside a loss's", insertion, {{1000, 64}},
         "not bit-exact: 64 frames of silence, 48 frames inserted in 2 stretches, not each a "
         "reported loss"},
        {"nothing compared", Compare(Samples(400, 0), programme, kStereo), {},
         "not bit-exact: nothing but silence arrived"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortfall(c.transfer, c.lost, 0), c.said) << c.name;
}

// Late packets against the lost spans: a run begun in a span lies there up to its end, and what
// goes on after it is the silence that runs on from the span's.
TEST(TransferCheck, LatePacketsArePlacedWithinTheLostSpansOrAfterThem) {
    const Samples programme = Programme(kStereo);
    // A lost span of 960 frames at 1000, the record silent 96 frames past it (two packets of
    // 48); another of 480 at 2500, silent to its end only.
    Samples file = Received(programme, kStereo);
    std::fill_n(file.begin() + At(1000, kStereo), (960 + 96) * kStereo, 0);
    std::fill_n(file.begin() + At(2500, kStereo), 480 * kStereo, 0);
    const Transfer t = Compare(file, programme, kStereo);
    const std::vector<LostSpan> spans = {{1000, 960}, {2500, 480}};
    const struct {
        const char* name;
        std::vector<long> starts;
        long late;
        bool placed;
        long within, after, elsewhere;
    } cases[] = {
        // From 1480 to the span's end: 10 packets within, 2 after.
        {"a run begun in the span", {1480}, 12, true, 10, 2, 0},
        // Counted more than the places hold: the rest lies elsewhere.
        {"more late packets than the places hold", {1480}, 20, true, 10, 2, 8},
        {"a run in each span", {1480, 2980 - 96}, 14, true, 12, 2, 0},
        {"a run begun in no span", {3500}, 5, false, 0, 0, 0},
        {"no run placed", {}, 5, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LatePlaces p = PlaceLate(t, spans, c.starts, c.late, 48);
        EXPECT_EQ(p.placed, c.placed);
        EXPECT_EQ(p.within, c.within);
        EXPECT_EQ(p.after, c.after);
        EXPECT_EQ(p.elsewhere, c.elsewhere);
    }
}

// What a receiver's own socket dropped, of no place: gaps it closed up, up to its frames, never
// silence.
TEST(TransferCheck, AReceiversSocketDropsExcuseOnlyGapsClosedUp) {
    const Samples programme = Programme(kStereo);
    Samples gap = Received(programme, kStereo);
    gap.erase(gap.begin() + At(1000, kStereo), gap.begin() + At(1096, kStereo));
    gap.erase(gap.begin() + At(2000, kStereo), gap.begin() + At(2048, kStereo));
    Samples hole = Received(programme, kStereo);
    std::fill_n(hole.begin() + At(1000, kStereo), 96 * kStereo, 0);
    const Transfer closed = Compare(gap, programme, kStereo);
    const Transfer silent = Compare(hole, programme, kStereo);
    ASSERT_EQ(closed.Frames(Kind::Skipped), 144);
    const struct {
        const char* name;
        const Transfer& transfer;
        long frames;
        bool excused;
    } cases[] = {
        {"two gaps, as many frames dropped", closed, 144, true},
        {"two gaps, more dropped", closed, 480, true},
        {"two gaps, fewer dropped", closed, 96, false},
        {"silence in place", silent, 480, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnlyLosses(c.transfer, {{-1, c.frames, true}}, 0), c.excused) << c.name;
}

// A record's pairs and tracks lose apart: a frame silent on some channels only, the rest of it
// in place, is each such channel's silence, judged by that channel's own counts: the frame's,
// its track's stalls and its pair's breaks.
TEST(TransferCheck, ARecordSilentOnSomeChannelsIsJudgedChannelByChannel) {
    constexpr unsigned kFour = 4;
    const Samples programme = Programme(kFour);
    Samples file = Received(programme, kFour);
    // Pair 2 (channels 3-4) broke at 1000 for 512 frames; channel 1 alone stalled 64 frames at
    // 3000.
    for (long n = 1000; n < 1512; ++n) file[At(n, kFour) + 2] = file[At(n, kFour) + 3] = 0;
    for (long n = 3000; n < 3064; ++n) file[At(n, kFour)] = 0;
    const Transfer t = Compare(file, programme, kFour);
    ASSERT_EQ(t.deviations.size(), 2u);
    EXPECT_EQ(t.deviations[0].kind, Kind::Changed);
    ByChannel b;
    b.channels = CompareChannels(file, programme, kFour);
    ASSERT_EQ(b.channels.size(), kFour);
    EXPECT_TRUE(b.channels[1].BitExact());
    ASSERT_EQ(b.channels[2].deviations.size(), 1u);
    EXPECT_TRUE(b.channels[2].deviations[0].InPlaceSilence());
    EXPECT_EQ(b.channels[2].deviations[0].programmeFrame, 1000);
    EXPECT_EQ(b.channels[2].deviations[0].length, 512);
    const std::vector<RecordBreak> pair2 = {{1, 1000, 512}};
    const struct {
        const char* name;
        std::vector<long> stalls;  // track samples, by channel
        std::vector<RecordBreak> breaks;
        bool counted;
        const char* shortfall;
    } cases[] = {
        {"the tracks' stalls, placed where the pair broke", {64, 0, 512, 512}, pair2, true,
         "not bit-exact: 1088 frames of 3 channels not in place, 1088 of them silence, each a "
         "reported loss of its channel"},
        {"a stall of one track of the broken pair only", {64, 0, 512, 0}, pair2, false,
         "not bit-exact: 1088 frames of 3 channels not in place, 1088 of them silence, not each "
         "a reported loss of its channel"},
        {"the stall counted on another channel", {0, 64, 512, 512}, pair2, false, nullptr},
        {"stalls enough, but where no break shows them", {64, 0, 512, 512}, {}, true, nullptr},
        {"no count", {}, pair2, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b.lost.clear();
        for (unsigned ch = 0; ch < kFour; ++ch) {
            std::vector<RecordBreak> own;
            for (const RecordBreak& k : c.breaks)
                if (k.pair == ch / 2) own.push_back(k);
            b.lost.push_back(ChannelLosses({}, ch < c.stalls.size() ? c.stalls[ch] : 0, own, 0));
        }
        EXPECT_EQ(OnlyLosses(b, 0), c.counted);
        // The frame alone never is: its channels are not all silent.
        EXPECT_FALSE(OnlyLosses(t, {{-1, 1000000}}, 0));
        const std::string said = Describe(t, {}, 0, &b);
        EXPECT_EQ(said.rfind(c.counted ? "bit-exact apart from the losses reported, channel by "
                                         "channel: 3424 of 4000"
                                       : "NOT bit-exact",
                             0),
                  0u)
            << said;
        if (c.shortfall != nullptr) {
            EXPECT_EQ(Shortfall(t, {}, 0, &b), c.shortfall);
        }
    }
    // A stall placed at its pair's break excuses silence there only: the same silence elsewhere
    // is no count's.
    Samples moved = Received(programme, kFour);
    for (long n = 2000; n < 2512; ++n) moved[At(n, kFour) + 2] = moved[At(n, kFour) + 3] = 0;
    ByChannel m{CompareChannels(moved, programme, kFour), {}};
    for (unsigned ch = 0; ch < kFour; ++ch)
        m.lost.push_back(
            ChannelLosses({}, ch >= 2 ? 512 : 0, ch >= 2 ? pair2 : std::vector<RecordBreak>{}, 0));
    EXPECT_FALSE(OnlyLosses(m, 0));
}

// Every break of every pair, placed by its delivery's position: the lost spans' where it lies
// near one (a loss takes the engine's halves whole), then the drops' halves (every pair's),
// then the pair's tracks' stalls (both channels' silence), and what no count holds.
TEST(TransferCheck, ARecordsBreaksArePlacedAgainstTheLostSpansAndTheTracksStalls) {
    const std::vector<RecordBreak> breaks = {
        {0, 1000, 3072}, {3, 1000, 3072}, {3, 9000, 2048}, {1, 12000, -512}};
    constexpr long kNear = 2048;
    const struct {
        const char* name;
        std::vector<LostSpan> placed;
        long halves;
        std::vector<long> stalls;  // by channel
        BreakPlaces expected;  // breaks, frames, at lost spans, of halves, of stalls, none, back
    } cases[] = {
        {"no count", {}, 0, {}, {4, 8192, 0, 0, 0, 8192, 512}},
        {"a lost span within the first two", {{2500, 960}}, 0, {},
         {4, 8192, 6144, 0, 0, 2048, 512}},
        {"a lost span far from every break", {{16000, 960}}, 0, {}, {4, 8192, 0, 0, 0, 8192, 512}},
        // Pair 4 is channels 7-8: the smaller of their stalls is the pair's.
        {"the stalls of pair 4's tracks", {}, 0, {0, 0, 0, 0, 0, 0, 6144, 4096},
         {4, 8192, 0, 0, 4096, 4096, 512}},
        {"one track of pair 1 stalled only", {}, 0, {3072}, {4, 8192, 0, 0, 0, 8192, 512}},
        {"a drop's half, every pair's, then the stalls", {{2500, 960}}, 1024,
         {0, 0, 0, 0, 0, 0, 1024, 1024}, {4, 8192, 6144, 1024, 1024, 0, 512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BreakPlaces p = PlaceBreaks(breaks, c.placed, kNear, c.halves, c.stalls);
        EXPECT_EQ(p.breaks, c.expected.breaks);
        EXPECT_EQ(p.frames, c.expected.frames);
        EXPECT_EQ(p.inLostSpans, c.expected.inLostSpans);
        EXPECT_EQ(p.ofHalves, c.expected.ofHalves);
        EXPECT_EQ(p.ofStalls, c.expected.ofStalls);
        EXPECT_EQ(p.none, c.expected.none);
        EXPECT_EQ(p.backwards, c.expected.backwards);
    }
    EXPECT_EQ(Describe(breaks, PlaceBreaks(breaks, {{2500, 960}}, kNear, 0, {})),
              "4 breaks of 3 pairs, 8192 frames: 6144 at the lost spans, 0 the drops' halves, 0 "
              "the tracks' stalls, 2048 of no count, 512 frames delivered again; pair 1 at "
              "programme frame 1000 (3072 frames), pair 4 at programme frame 1000 (3072 frames), "
              "pair 4 at programme frame 9000 (2048 frames), pair 2 at programme frame 12000 "
              "(-512 frames)");
    // A channel's stall is placed where its pair broke away from the lost spans; the rest may
    // lie anywhere.
    const std::vector<LostSpan> own =
        ChannelLosses({{2500, 960}}, 4000, {breaks[1], breaks[2]}, kNear);
    ASSERT_EQ(own.size(), 3u);
    EXPECT_EQ(own[1].from, 9000);
    EXPECT_EQ(own[1].length, 2048);
    EXPECT_EQ(own[2].from, -1);
    EXPECT_EQ(own[2].length, 4000 - 2048);
}

}  // namespace
}  // namespace transfer_check_test
}  // namespace demo
