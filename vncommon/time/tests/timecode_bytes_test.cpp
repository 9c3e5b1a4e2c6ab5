#include <gtest/gtest.h>

#include <array>

#include "vncommon/time/time_value.h"

namespace {

CTimeValue Fields(int h, int m, int s, LONG f, TimeCodeType type) {
    CTimeValue v;
    v.SetFields(false, static_cast<BYTE>(h), static_cast<BYTE>(m), static_cast<BYTE>(s), f, 0, type);
    return v;
}

std::array<BYTE, 20> Record(const CTimeValue& v, TimeCodeType type) {
    std::array<BYTE, 20> r;
    r.fill(0xEE);  // every byte is written
    v.ToTimeCodeBytes(r, type);
    return r;
}

TEST(TimeCodeBytes, RecordLayout) {
    const std::array<BYTE, 20> r = Record(Fields(10, 20, 30, 15, TCT_PAL_25), TCT_PAL_25);
    const std::array<BYTE, 20> expected = {5, 1, 0, 3, 0, 2, 0, 1,  // seven ones: parity stays clear
                                           5, 1, 0, 3, 0, 2, 0, 1,  //
                                           0x15, 0x30, 0x20, 0x10};
    EXPECT_EQ(r, expected);

    // The record holds the time of day.
    EXPECT_EQ(Record(CTimeValue::Day + Fields(10, 20, 30, 15, TCT_PAL_25), TCT_PAL_25), expected);
    const std::array<BYTE, 20> beforeMidnight = Record(CTimeValue(-1), TCT_PAL_25);
    EXPECT_EQ(beforeMidnight[16], 0x24);
    EXPECT_EQ(beforeMidnight[17], 0x59);
    EXPECT_EQ(beforeMidnight[18], 0x59);
    EXPECT_EQ(beforeMidnight[19], 0x23);
}

// Midnight has no one bits among the digits, so the correction bit is set; where it goes
// depends on the frame family. Above 30 frames a second the pair flag takes bit 27 (bit 59 at 50
// frames), and where that is the family's correction bit there is none.
TEST(TimeCodeBytes, BiphaseCorrectionBitPerFrameFamily) {
    struct Case {
        TimeCodeType type;
        int byte;  // 3 (bit 27), 7 (bit 59) or -1 (none)
        bool dropFlag;
    };
    const Case cases[] = {
        {TCT_FILM_2398, 3, false},     {TCT_FILM_2398_DROP, 3, false}, {TCT_FILM_24, 3, false},
        {TCT_PAL_25, 7, false},        {TCT_NTSC_2997, 3, false},      {TCT_NTSC_2997_DROP, 3, true},
        {TCT_SMPTE_30, 3, false},      {TCT_SMPTE_30_DROP, 3, true},   {TCT_HFR_48, -1, false},
        {TCT_HFR_50, -1, false},       {TCT_HFR_5994, -1, false},      {TCT_HFR_75, 7, false},
        {TCT_HFR_100, 7, false},       {TCT_HFR_120, -1, false},        {TCT_CD_75, 7, false},
        {TCT_SAMPLES_48000, 7, false}, {TCT_MILLISECONDS, 7, false},
    };
    for (const Case& c : cases) {
        const std::array<BYTE, 20> r = Record(CTimeValue::Zero, c.type);
        const BYTE flag = c.dropFlag ? 0x04 : 0x00;
        // The drop flag is a one bit too, so with it the count is odd and no correction is due.
        const int parityByte = c.dropFlag ? -1 : c.byte;
        EXPECT_EQ(r[1], flag) << c.type;
        EXPECT_EQ(r[9], flag) << c.type;
        EXPECT_EQ(r[3], parityByte == 3 ? 0x08 : 0x00) << c.type;
        EXPECT_EQ(r[7], parityByte == 7 ? 0x08 : 0x00) << c.type;
        EXPECT_EQ(r[11], 0) << c.type;
        EXPECT_EQ(r[15], 0) << c.type;
    }
}

struct LtcCase {
    const char* what;
    std::array<BYTE, 8> bytes;
    TimeCodeType type;
    bool valid;
};

TEST(TimeCodeBytes, FromLTCBytesRefusesWordsThatAreNoTimeOfDay) {
    const LtcCase cases[] = {
        {"23:59:59:24", {4, 2, 9, 5, 9, 5, 3, 2}, TCT_PAL_25, true},
        {"user bits, flags and parity ignored", {0xF4, 0xFE, 0xA9, 0x5D, 0x39, 0xF5, 0x73, 0xFA}, TCT_PAL_25, true},
        {"frame 25 at 25", {5, 2, 0, 0, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"frame 29 at 25", {9, 2, 0, 0, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"frame 29 at 30", {9, 2, 0, 0, 0, 0, 0, 0}, TCT_SMPTE_30, true},
        {"frame 30 at 30", {0, 3, 0, 0, 0, 0, 0, 0}, TCT_SMPTE_30, false},
        {"frame 24 at 24", {4, 2, 0, 0, 0, 0, 0, 0}, TCT_FILM_24, false},
        {"frame 23 at 23.98", {3, 2, 0, 0, 0, 0, 0, 0}, TCT_FILM_2398, true},
        {"frame units 10", {10, 0, 0, 0, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"seconds 60", {0, 0, 0, 6, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"seconds 69", {0, 0, 9, 6, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"seconds units 10", {0, 0, 10, 0, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"seconds tens 7", {0, 0, 0, 7, 0, 0, 0, 0}, TCT_PAL_25, false},
        {"minutes 60", {0, 0, 0, 0, 0, 6, 0, 0}, TCT_PAL_25, false},
        {"minutes 65", {0, 0, 0, 0, 5, 6, 0, 0}, TCT_PAL_25, false},
        {"minutes units 12", {0, 0, 0, 0, 12, 0, 0, 0}, TCT_PAL_25, false},
        {"hour 24", {0, 0, 0, 0, 0, 0, 4, 2}, TCT_PAL_25, false},
        {"hour 29", {0, 0, 0, 0, 0, 0, 9, 2}, TCT_PAL_25, false},
        {"hour 19", {0, 0, 0, 0, 0, 0, 9, 1}, TCT_PAL_25, true},
        {"hour tens 3", {0, 0, 0, 0, 0, 0, 0, 3}, TCT_PAL_25, false},
        {"hour units 10", {0, 0, 0, 0, 0, 0, 10, 0}, TCT_PAL_25, false},
    };
    for (const LtcCase& c : cases) {
        CTimeValue v(12345);
        EXPECT_EQ(v.FromLTCBytes(c.bytes, c.type), c.valid) << c.what;
        if (!c.valid) {
            EXPECT_EQ(v, CTimeValue::Invalid) << c.what;
            continue;
        }
        const auto& b = c.bytes;
        const CTimeValue expected = Fields((b[7] & 3) * 10 + (b[6] & 15), (b[5] & 7) * 10 + (b[4] & 15),
                                           (b[3] & 7) * 10 + (b[2] & 15), (b[1] & 3) * 10 + (b[0] & 15), c.type);
        EXPECT_EQ(v, expected) << c.what;
    }
}

TEST(TimeCodeBytes, UncheckedReaders) {
    const std::array<BYTE, 8> word = {0, 4 | 2, 5, 3, 4, 2, 1, 0};  // frame tens 6 in three bits
    CTimeValue ltc, vitc;
    ltc.FromLTCBytesUnchecked(word, TCT_HFR_100);
    vitc.FromTimeCodeBytes(word, TCT_HFR_100);
    EXPECT_EQ(ltc, Fields(1, 24, 35, 40, TCT_HFR_100));  // two bits of frame tens: pair 20
    EXPECT_EQ(vitc, Fields(1, 24, 35, 60, TCT_HFR_100));
    // Out-of-range digits still give a value, never Invalid.
    const std::array<BYTE, 8> wild = {15, 3, 15, 7, 15, 7, 15, 3};
    ltc.FromLTCBytesUnchecked(wild, TCT_PAL_25);
    EXPECT_NE(ltc, CTimeValue::Invalid);
}

// Above 30 frames a second: frame pairs, the second frame flagged; what two digits of pairs
// cannot hold is refused, never cut.
TEST(TimeCodeBytes, HighFrameRatesCountFramePairs) {
    struct Case {
        const char* what;
        TimeCodeType type;
        LONG frame;
        bool fits;
        BYTE frameUnits, frameTens;
        int flagByte;  // -1: not flagged
    };
    const Case cases[] = {
        {"46 at 50", TCT_HFR_50, 46, true, 3, 2, -1},
        {"47 at 50", TCT_HFR_50, 47, true, 3, 2, 7},
        {"40 at 48", TCT_HFR_48, 40, true, 0, 2, -1},
        {"47 at 48", TCT_HFR_48, 47, true, 3, 2, 3},
        {"59 at 59.94", TCT_HFR_5994, 59, true, 9, 2, 3},
        {"59 at 60", TCT_HFR_60, 59, true, 9, 2, 3},
        {"1 at 60", TCT_HFR_60, 1, true, 0, 0, 3},
        {"74 at 75", TCT_HFR_75, 74, true, 7, 3, -1},
        {"73 at 75", TCT_HFR_75, 73, true, 6, 3, 3},
        {"79 at 100", TCT_HFR_100, 79, true, 9, 3, 3},
        {"80 at 100", TCT_HFR_100, 80, false, 0, 0, -1},
        {"119 at 120", TCT_HFR_120, 119, false, 0, 0, -1},
        {"40 at CD 75", TCT_CD_75, 40, false, 0, 0, -1},
        {"39 at CD 75", TCT_CD_75, 39, true, 9, 3, -1},
    };
    for (const Case& c : cases) {
        const CTimeValue v = Fields(1, 2, 3, c.frame, c.type);
        std::array<BYTE, 20> r;
        r.fill(0xEE);
        ASSERT_EQ(v.ToTimeCodeBytes(r, c.type), c.fits) << c.what;
        if (!c.fits) {
            for (BYTE b : r) EXPECT_EQ(b, 0) << c.what;
            continue;
        }
        EXPECT_EQ(r[0], c.frameUnits) << c.what;
        EXPECT_EQ(r[1] & 0x03, c.frameTens) << c.what;
        if (c.flagByte >= 0) {
            EXPECT_NE(r[static_cast<std::size_t>(c.flagByte)] & 0x08, 0) << c.what;
        }
        std::array<BYTE, 8> word;
        std::copy_n(r.begin(), 8, word.begin());
        CTimeValue back;
        EXPECT_TRUE(back.FromLTCBytes(word, c.type)) << c.what;
        EXPECT_EQ(back, v) << c.what;
    }
}

TEST(TimeCodeBytes, FromLTCBytesRefusesPairsBeyondTheRate) {
    const LtcCase cases[] = {
        {"pair 23 flagged at 50: frame 47", {3, 2, 0, 0, 0, 0, 0, 8}, TCT_HFR_50, true},
        {"pair 24 at 50: frame 48", {4, 2, 0, 0, 0, 0, 0, 0}, TCT_HFR_50, true},
        {"pair 24 flagged at 50: frame 49", {4, 2, 0, 0, 0, 0, 0, 8}, TCT_HFR_50, true},
        {"pair 25 at 50: frame 50", {5, 2, 0, 0, 0, 0, 0, 0}, TCT_HFR_50, false},
        {"pair 23 flagged at 48: frame 47", {3, 2, 0, 8, 0, 0, 0, 0}, TCT_HFR_48, true},
        {"pair 24 at 48: frame 48", {4, 2, 0, 0, 0, 0, 0, 0}, TCT_HFR_48, false},
        {"pair 29 flagged at 60: frame 59", {9, 2, 0, 8, 0, 0, 0, 0}, TCT_HFR_60, true},
        {"pair 30 at 60: frame 60", {0, 3, 0, 0, 0, 0, 0, 0}, TCT_HFR_60, false},
        {"bit 59 is no flag at 60", {9, 2, 0, 0, 0, 0, 0, 8}, TCT_HFR_60, true},
    };
    for (const LtcCase& c : cases) {
        CTimeValue v(12345);
        EXPECT_EQ(v.FromLTCBytes(c.bytes, c.type), c.valid) << c.what;
        if (!c.valid) {
            EXPECT_EQ(v, CTimeValue::Invalid) << c.what;
        }
    }
    CTimeValue v;
    ASSERT_TRUE(v.FromLTCBytes(std::array<BYTE, 8>{3, 2, 0, 0, 0, 0, 0, 8}, TCT_HFR_50));
    EXPECT_EQ(v, Fields(0, 0, 0, 47, TCT_HFR_50));
    ASSERT_TRUE(v.FromLTCBytes(std::array<BYTE, 8>{9, 2, 0, 0, 0, 0, 0, 8}, TCT_HFR_60));
    EXPECT_EQ(v, Fields(0, 0, 0, 58, TCT_HFR_60));
}

}  // namespace
