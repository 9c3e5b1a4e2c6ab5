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
              "(1 inserted): 64 frames of silence inserted before programme frame 1000, the "
              "programme resuming 64 frames late at file frame 1100");
    // A whole file is whole whatever was lost.
    EXPECT_EQ(Describe(Compare(Received(programme, kStereo), programme, kStereo), {{0, 64}}, 0),
              "bit-exact, all 4000 programme frames");
}

}  // namespace
}  // namespace transfer_check_test
}  // namespace demo
