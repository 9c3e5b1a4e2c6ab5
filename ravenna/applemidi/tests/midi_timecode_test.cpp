// The timecode value: quarter-frame decoding with its two-sighting rule, refusal of digits that
// are no time of day, frame steps with drop-frame labels, and the rate enumeration.
#include <gtest/gtest.h>

#include <array>

#include "ravenna/applemidi/midi_timecode.h"
#include "ravenna/applemidi/tests/mtc_test_support.h"

namespace {

using mtc_test::Word;

// Plain numbers with no range check, so the tables below can also hold times such as second 75 or
// hour 27.
struct Time {
    unsigned h, m, s, f;
};

// The eight quarter-frame data bytes of a time (rate bits 1: 25 frames).
std::array<BYTE, 8> Pieces(Time t, unsigned rateBits = 1) {
    // The high nibble is the piece number, the low nibble four bits of a field, low half first.
    // 01:02:03:04 gives 04 10 23 30 42 50 61 72, the last being 0x70 with rate bits 1 shifted left
    // once. Hours must stay below 32, or their upper bits would run into the rate bits.
    return {static_cast<BYTE>(0x00 | (t.f & 15)),
            static_cast<BYTE>(0x10 | (t.f >> 4)),
            static_cast<BYTE>(0x20 | (t.s & 15)),
            static_cast<BYTE>(0x30 | (t.s >> 4)),
            static_cast<BYTE>(0x40 | (t.m & 15)),
            static_cast<BYTE>(0x50 | (t.m >> 4)),
            static_cast<BYTE>(0x60 | (t.h & 15)),
            static_cast<BYTE>(0x70 | (t.h >> 4) | (rateBits << 1))};
}

ULONGLONG Running(const CMIDI_TimeCode& v) {
    return v.ToLtcWord();
}

using TimeCodeTest = mtc_test::PrintTest;

// One decoder runs through all three cycles, as adoption depends on what the cycle before carried.
// A cycle of eight pieces spans two frames, so the encoded frame goes 4, 6, 8, while the running
// time moves one frame at each half: 6 at piece 3, 7 at piece 7.
TEST_F(TimeCodeTest, ForwardQuarterFramesAreAdoptedOnTheSecondCycle) {
    CMIDI_TimeCode tc;
    struct Step {
        Time encoded;
        // Pieces 0-3 carry only frames and seconds. That is why the second cycle shows 00:00:03:06
        // at piece 3 and gets its hours and minutes only at piece 7.
        ULONGLONG atPiece3, atPiece7;
    } const cycles[] = {
        {{1, 2, 3, 4}, Word(0, 0, 0, 0), Word(0, 0, 0, 1)},  // mismatches printed, digits kept
        {{1, 2, 3, 6}, Word(0, 0, 3, 6), Word(1, 2, 3, 7)},  // seen twice: taken over
        {{1, 2, 3, 8}, Word(1, 2, 3, 8), Word(1, 2, 3, 9)},
    };
    for (const Step& c : cycles) {
        const std::array<BYTE, 8> p = Pieces(c.encoded);
        for (BYTE i = 0; i < 8; ++i) {
            const bool done = tc.DecodeQuarterFrame(p[i]);
            EXPECT_EQ(done, i == 3 || i == 7) << int(i);
            if (i == 3) {
                EXPECT_EQ(Running(tc), c.atPiece3);
            }
            if (i == 7) {
                EXPECT_EQ(Running(tc), c.atPiece7);
            }
        }
    }
    EXPECT_EQ(tc.m_ui32Direction, CMIDI_TimeCode::kDirectionForward);
    EXPECT_EQ(tc.m_ui8Fps, 25);
    ASSERT_FALSE(mtc_test::Printed().empty());
    const std::string& first = mtc_test::Printed()[0];
    // Only the start and the end of the message are compared, which leaves the source line number
    // between them free to change.
    EXPECT_EQ(first.rfind("In midi_timecode.cpp, line ", 0), 0u) << first;
    EXPECT_TRUE(first.ends_with(": MTC QF Expected Frame 0, Decoded Frame 4\n")) << first;
    EXPECT_EQ(CountPrinted("MTC QF Expected"), 8u);  // four fields, each in two cycles
}

// The full frame sets 01:02:03:10 beforehand, so the reversed cycle for frame 8 continues a known
// time: its two halves step to 9 and then 8, and no mismatch is printed.
TEST_F(TimeCodeTest, PiecesSevenToZeroDecodeInReverse) {
    CMIDI_TimeCode tc;
    tc.FromFullFrame(0x20 | 1, 2, 3, 10);
    const std::array<BYTE, 8> p = Pieces({1, 2, 3, 8});
    std::vector<ULONGLONG> events;
    for (int i = 7; i >= 0; --i) {
        if (tc.DecodeQuarterFrame(p[static_cast<std::size_t>(i)])) events.push_back(Running(tc));
        // Holds from the very first piece, because a fresh decoder treats 7 as the step down from
        // 0.
        EXPECT_EQ(tc.m_ui32Direction, CMIDI_TimeCode::kDirectionReverse);
    }
    EXPECT_EQ(events, (std::vector<ULONGLONG>{Word(1, 2, 3, 9), Word(1, 2, 3, 8)}));
    EXPECT_EQ(CountPrinted("MTC QF"), 0u);
}

TEST_F(TimeCodeTest, ASkippedPieceGivesNoEvent) {
    CMIDI_TimeCode tc;
    EXPECT_FALSE(tc.DecodeQuarterFrame(0x70));  // 7 after 0: reverse
    EXPECT_FALSE(tc.DecodeQuarterFrame(0x00));  // 0 after 7: forward
    EXPECT_FALSE(tc.DecodeQuarterFrame(0x20));  // 2 after 0
    // Piece numbers count round modulo 8, and a step of two fits neither way, so the direction is
    // lost as well as the event.
    EXPECT_EQ(tc.m_ui32Direction, CMIDI_TimeCode::kDirectionNone);
}

// Assembled digits that are no time of day never reach the running time, however often they
// come, so nothing spills into the neighbouring bits of the LTC word.
TEST_F(TimeCodeTest, AssembledDigitsOutOfRangeAreRefused) {
    // Each time has a single bad field that still fits its pieces: second 75 is 0x4B and travels
    // as 0x2B and 0x34. Frame 26 is bad only because the rate is 25.
    const Time bad[] = {{1, 2, 75, 4}, {1, 2, 3, 26}, {1, 64, 3, 4}, {27, 2, 3, 4}};
    for (const Time& t : bad) {
        CMIDI_TimeCode tc;
        tc.FromFullFrame(0x20 | 1, 2, 3, 4);
        // Four identical cycles are more than the two sightings that adoption takes, so a refusal
        // here cannot be mere waiting for a repeat.
        for (int cycle = 0; cycle < 4; ++cycle) {
            for (const BYTE d : Pieces(t)) tc.DecodeQuarterFrame(d);
        }
        EXPECT_TRUE(IsValidLtcWord(tc.ToLtcWord(), 25)) << std::hex << tc.ToLtcWord();
        EXPECT_TRUE(tc.IsTimeOfDay());
    }
}

TEST(TimeCodeSteps, PreviousAndNextFrameFollowTheLabels) {
    // Drop frame skips labels 00 and 01 of each minute except every tenth. One frame back from
    // 00:01:00:02 is therefore 00:00:59:29, while 00:10:00:00 exists and is reached from
    // 00:09:59:29.
    struct Case {
        Time from;
        BYTE fps, drop;
        bool forward;
        Time to;
    } const cases[] = {
        {{0, 1, 0, 2}, 30, 1, false, {0, 0, 59, 29}},
        {{0, 1, 5, 2}, 30, 1, false, {0, 1, 5, 1}},
        {{0, 10, 0, 0}, 30, 1, false, {0, 9, 59, 29}},
        {{0, 0, 0, 0}, 25, 0, false, {23, 59, 59, 24}},
        {{1, 0, 0, 0}, 24, 0, false, {0, 59, 59, 23}},
        {{0, 0, 59, 29}, 30, 1, true, {0, 1, 0, 2}},
        {{0, 9, 59, 29}, 30, 1, true, {0, 10, 0, 0}},
        {{0, 0, 59, 29}, 30, 0, true, {0, 1, 0, 0}},
        {{23, 59, 59, 24}, 25, 0, true, {0, 0, 0, 0}},
        {{1, 2, 3, 4}, 0, 0, true, {1, 2, 3, 4}},  // rate not known: no step
    };
    for (const Case& c : cases) {
        CMIDI_TimeCode v;
        // The 64-bit word goes in as its low and high halves.
        v.FromLtcWord(static_cast<DWORD>(Word(c.from.h, c.from.m, c.from.s, c.from.f)),
                      static_cast<DWORD>(Word(c.from.h, c.from.m, c.from.s, c.from.f) >> 32),
                      c.fps);
        if (c.forward)
            v.NextFrame(c.fps, c.drop);
        else
            v.PreviousFrame(c.fps, c.drop);
        // The expected word has no drop flag even where drop is 1: that argument steers the step
        // and does not mark the time.
        EXPECT_EQ(v.ToLtcWord(), Word(c.to.h, c.to.m, c.to.s, c.to.f))
            << c.from.h << ":" << c.from.m << ":" << c.from.s << ":" << c.from.f << " fps "
            << int(c.fps);
    }
}

TEST(TimeCodeBytes, FullFrameQuarterFramesAndLtcWordAgree) {
    CMIDI_TimeCode v;
    // The first byte holds the rate code above five bits of hours: 0x41 is code 2, 30 with drop,
    // and hour 1.
    v.FromFullFrame(0x40 | 1, 0, 0, 0);  // 01:00:00:00 at 30 with drop
    EXPECT_EQ(v.ToLtcWord(), Word(1, 0, 0, 0, true));
    EXPECT_EQ(v.m_ui8Fps, 30);
    BYTE out[4] = {};
    v.ToFullFrame(out);
    EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{0x41, 0, 0, 0}));

    v.FromLtcWord(static_cast<DWORD>(Word(23, 59, 58, 24)),
                  static_cast<DWORD>(Word(23, 59, 58, 24) >> 32), 25);
    std::vector<BYTE> pieces;
    // Frame 24 is 0x18 and splits into 08 and 11; hour 23 is 0x17 and, with rate bits 1, gives 67
    // and 73. Index 8 is past the last piece and yields 0.
    for (BYTE p = 0; p < 9; ++p) pieces.push_back(v.QuarterFrameData(p));
    EXPECT_EQ(pieces, (std::vector<BYTE>{0x08, 0x11, 0x2A, 0x33, 0x4B, 0x53, 0x67, 0x73, 0}));

    // An incomplete time writes nothing, so the caller's buffer keeps what it held.
    v.m_bComplete = 0;
    BYTE untouched[4] = {9, 9, 9, 9};
    v.ToFullFrame(untouched);
    EXPECT_EQ(untouched[0], 9);
}

// The accepted range starts at 23.0 and ends just below 33.0. Outside it the result is 3, the same
// as for 25 frames, so only the printed line tells the two apart.
TEST_F(TimeCodeTest, RateEnumeration) {
    struct Case {
        float rate;
        DWORD value;
        bool outOfRange;
    } const cases[] = {
        {22.9f, 3, true},  {23.0f, 1, false},  {23.976f, 1, false}, {24.0f, 2, false},
        {25.0f, 3, false}, {29.97f, 4, false}, {30.0f, 5, false},   {32.9f, 5, false},
        {33.0f, 3, true},  {50.0f, 3, true},
    };
    for (const Case& c : cases) {
        // Emptied for each rate, so that the count below belongs to this call alone.
        mtc_test::Printed().clear();
        EXPECT_EQ(RealFrameRateToFrameRateEnum(c.rate), c.value) << c.rate;
        EXPECT_EQ(CountPrinted("RealFrameRateToFrameRateEnum: "), c.outOfRange ? 1u : 0u) << c.rate;
    }
    mtc_test::Printed().clear();
    RealFrameRateToFrameRateEnum(50.0f);
    EXPECT_NE(
        mtc_test::Printed().at(0).find("RealFrameRateToFrameRateEnum: 50.000000 is out of range\n"),
        std::string::npos);
}

// The second argument is the frame rate. With 0 the rate is not known and frame 29 passes, while
// at 25 the last valid frame is 24.
TEST(LtcWordCheck, RefusesWhatIsNoTimeOfDay) {
    EXPECT_TRUE(IsValidLtcWord(Word(23, 59, 59, 29), 0));
    EXPECT_TRUE(IsValidLtcWord(Word(0, 10, 0, 0, true), 30));
    EXPECT_FALSE(IsValidLtcWord(Word(0, 1, 0, 0, true), 30));  // a label drop counting skips
    EXPECT_FALSE(IsValidLtcWord(Word(24, 0, 0, 0), 0));
    EXPECT_FALSE(IsValidLtcWord(Word(0, 0, 0, 25), 25));
    // Digits are packed four bits apart, so a units digit of 10 has to be refused by itself,
    // before it could pass for frame 10.
    EXPECT_FALSE(IsValidLtcWord(0xA, 0));                            // frame units above 9
    EXPECT_FALSE(IsValidLtcWord(Word(0, 0, 0, 0) | 6ull << 24, 0));  // seconds tens 6
}

}  // namespace
