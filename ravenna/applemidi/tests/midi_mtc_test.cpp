// The codec: events from quarter frames and full frames, the rate of the received quarter
// frames, and the generator's sequencing of halves and full frames.
#include <gtest/gtest.h>

#include <vector>

#include "ravenna/applemidi/midi_mtc.h"
#include "ravenna/applemidi/tests/mtc_test_support.h"

namespace {

using mtc_test::Word;

class MtcTest : public mtc_test::PrintTest {
protected:
    void QuarterFrame(BYTE data, DWORD timeStamp, ULONGLONG unitsPerSecond = 1000000000) {
        const BYTE message[2] = {0xF1, data};
        codec_.ReceiveRTPMIDIPacket(1, message, 2, timeStamp, unitsPerSecond);
    }
    // Cycles of pieces 0-7 of 00:00:00:00 at 25 frames, one piece every `step` units.
    void Cycles(int count, DWORD step, ULONGLONG unitsPerSecond) {
        for (int c = 0; c < count; ++c) {
            for (BYTE p = 0; p < 8; ++p) {
                QuarterFrame(static_cast<BYTE>(p << 4 | (p == 7 ? 2 : 0)), now_ += step,
                             unitsPerSecond);
            }
        }
    }
    bool Generate(ULONGLONG word, DWORD elapsed = 1, DWORD step = 40000000) {
        return codec_.Generate(static_cast<DWORD>(word), static_cast<DWORD>(word >> 32),
                               stamp_ += step, elapsed);
    }

    mtc_test::RecordingSink sink_;
    mtc_test::RecordingTransport transport_;
    CMIDI_MTC codec_{&sink_, &transport_};
    DWORD now_ = 5000;
    DWORD stamp_ = 1000000000;  // far from the detector's start: no period on the first call
};

TEST_F(MtcTest, FullFrameGivesAnEventWithTheDropBit) {
    const BYTE sysex[] = {0x7F, 0x7F, 0x01, 0x01, 0x41, 0x00, 0x00, 0x00};
    codec_.ReceiveSysEx(2, sysex, sizeof sysex, 77, 0);
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].ltcWord, Word(1, 0, 0, 0, true));
    EXPECT_EQ(sink_.events[0].ltcWord & (1ull << 10), 1ull << 10);
    EXPECT_EQ(sink_.events[0].portType, 2);
    EXPECT_EQ(sink_.events[0].timeStamp, 77u);
    EXPECT_EQ(sink_.events[0].fromQuarterFrames, 0u);
}

TEST_F(MtcTest, MalformedOrOutOfRangeFullFramesAreRefused) {
    const BYTE good[] = {0x7F, 0x00, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04};
    codec_.ReceiveSysEx(0, good, sizeof good, 1, 0);
    ASSERT_EQ(sink_.events.size(), 1u);
    const std::vector<std::vector<BYTE>> refused = {
        {0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00, 25},    // frame 25 at 25 frames
        {0x7F, 0x7F, 0x01, 0x01, 0x60, 0x00, 0x00, 30},    // frame 30 at 30
        {0x7F, 0x7F, 0x01, 0x01, 0x20, 60, 0x00, 0x00},    // minute 60
        {0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 60, 0x00},    // second 60
        {0x7F, 0x7F, 0x01, 0x01, 0x38, 0x00, 0x00, 0x00},  // hour 24
        {0x7F, 0x7F, 0x01, 0x01, 0x40, 0x01, 0x00,
         0x00},  // 00:01:00:00 does not exist in drop frame
        {0x7F, 0x7F, 0x01, 0x01, 0x20, 0x7F, 0x7F, 0x7F},
        {0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00},        // short
        {0x7E, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00, 0x00},  // not real time
        {0x7F, 0x7F, 0x01, 0x02, 0x20, 0x00, 0x00, 0x00},  // user bits, not a full frame
    };
    for (const std::vector<BYTE>& m : refused) {
        codec_.ReceiveSysEx(0, m.data(), static_cast<DWORD>(m.size()), 2, 0);
    }
    codec_.ReceiveSysEx(0, nullptr, 8, 2, 0);
    EXPECT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(codec_.Decoder().ToLtcWord(), Word(1, 2, 3, 4));
}

TEST_F(MtcTest, OnlyQuarterFramesAreDecoded) {
    const BYTE noteOn[] = {0x90, 0x30, 0x40};
    codec_.ReceiveRTPMIDIPacket(0, noteOn, 3, 1, 0);
    const BYTE shortQf[] = {0xF1};
    codec_.ReceiveRTPMIDIPacket(0, shortQf, 1, 1, 0);
    for (BYTE p = 1; p < 4; ++p) QuarterFrame(static_cast<BYTE>(p << 4), 10 * p, 0);
    ASSERT_EQ(sink_.events.size(), 1u);  // at piece 3
    EXPECT_EQ(sink_.events[0].fromQuarterFrames, 1u);
    EXPECT_EQ(codec_.MeasuredFrameRate(), 0.0f);  // no estimate of the sender's clock
}

// Events of a 25-frame stream come 40 ms apart: measured directly in nanoseconds, and through
// the ring for other clocks, exact from the first interval.
TEST_F(MtcTest, MeasuresTheRateOfQuarterFrames) {
    Cycles(2, 10000000, 1000000000);
    EXPECT_FLOAT_EQ(codec_.MeasuredFrameRate(), 25.0f);

    CMIDI_MTC ring(&sink_, &transport_);
    const BYTE qf[] = {0xF1, 0x00};
    DWORD t = 1000000;
    for (BYTE p = 0; p < 4; ++p) {
        BYTE m[2] = {qf[0], static_cast<BYTE>(p << 4)};
        ring.ReceiveRTPMIDIPacket(0, m, 2, t += 10000, 1000000);
    }
    EXPECT_EQ(ring.MeasuredFrameRate(), 0.0f);  // first event: nothing to measure against
    for (BYTE p = 4; p < 8; ++p) {
        BYTE m[2] = {qf[0], static_cast<BYTE>(p << 4 | (p == 7 ? 2 : 0))};
        ring.ReceiveRTPMIDIPacket(0, m, 2, t += 10000, 1000000);
    }
    EXPECT_FLOAT_EQ(ring.MeasuredFrameRate(), 25.0f);
    EXPECT_EQ(CountPrinted("Wrong frame rate"), 0u);
}

TEST_F(MtcTest, ARateOf37IsRefused) {
    for (const ULONGLONG unitsPerSecond : {1000000000ull, 48000ull}) {
        SCOPED_TRACE(unitsPerSecond);
        CMIDI_MTC codec(&sink_, &transport_);
        DWORD t = 1000;
        auto cycles = [&](int n, double fps) {
            const DWORD step = static_cast<DWORD>(static_cast<double>(unitsPerSecond) / fps / 4);
            for (int c = 0; c < n; ++c) {
                for (BYTE p = 0; p < 8; ++p) {
                    const BYTE m[2] = {0xF1, static_cast<BYTE>(p << 4 | (p == 7 ? 2 : 0))};
                    codec.ReceiveRTPMIDIPacket(0, m, 2, t += step, unitsPerSecond);
                }
            }
        };
        cycles(2, 25.0);
        EXPECT_NEAR(codec.MeasuredFrameRate(), 25.0f, 0.1f);
        cycles(3, 37.0);
        EXPECT_NEAR(codec.MeasuredFrameRate(), 25.0f, 0.1f);
    }
}

TEST_F(MtcTest, GeneratorSendsNothingUntilTheRateIsKnownThenAlternatesHalves) {
    EXPECT_FALSE(Generate(Word(1, 0, 0, 0)));  // no period measured yet
    EXPECT_TRUE(Generate(Word(1, 0, 0, 1)));   // rate known, no previous word
    EXPECT_TRUE(transport_.sent.empty());
    EXPECT_EQ(codec_.RateDetector().DetectedFps(), 25);

    EXPECT_TRUE(Generate(Word(1, 0, 0, 2)));
    EXPECT_TRUE(Generate(Word(1, 0, 0, 3)));
    EXPECT_TRUE(Generate(Word(1, 0, 0, 4)));
    ASSERT_EQ(transport_.sent.size(), 3u);
    const std::vector<BYTE> firstHalf = {0xF1, 0x02, 0, 0xF1, 0x10, 0, 0xF1, 0x20, 0, 0xF1, 0x30};
    const std::vector<BYTE> secondHalf = {0xF1, 0x40, 0, 0xF1, 0x50, 0, 0xF1, 0x61, 0, 0xF1, 0x72};
    EXPECT_EQ(transport_.sent[0].bytes, firstHalf);
    EXPECT_FALSE(transport_.sent[0].longForm);
    EXPECT_EQ(transport_.sent[1].bytes, secondHalf);  // the same word's second half
    EXPECT_EQ(transport_.sent[2].bytes[1], 0x04);     // the next word's first half

    // A jump sends one full frame; the same word again sends nothing.
    EXPECT_TRUE(Generate(Word(2, 0, 0, 0)));
    ASSERT_EQ(transport_.sent.size(), 4u);
    EXPECT_EQ(transport_.sent[3].bytes,
              (std::vector<BYTE>{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x22, 0x00, 0x00, 0x00, 0xF7}));
    EXPECT_TRUE(transport_.sent[3].longForm);
    EXPECT_TRUE(Generate(Word(2, 0, 0, 0)));
    EXPECT_EQ(transport_.sent.size(), 4u);
}

TEST_F(MtcTest, GeneratorRunsBackwards) {
    for (unsigned f = 20; f >= 15; --f) Generate(Word(0, 0, 10, f));
    ASSERT_GE(transport_.sent.size(), 2u);
    EXPECT_EQ(transport_.sent[0].bytes, (std::vector<BYTE>{0xF1, 0x30, 0, 0xF1, 0x2A, 0, 0xF1, 0x11,
                                                           0, 0xF1, 0x02}));  // 00:00:10:18
    EXPECT_EQ(transport_.sent[1].bytes,
              (std::vector<BYTE>{0xF1, 0x72, 0, 0xF1, 0x60, 0, 0xF1, 0x50, 0, 0xF1, 0x40}));
}

// A clock that stands still gives equal stamps: no estimate, nothing sent, no fault.
TEST_F(MtcTest, EqualTimeStampsGiveNoEstimate) {
    for (unsigned f = 0; f < 20; ++f) {
        EXPECT_FALSE(Generate(Word(0, 0, 0, f), 1, 0));
    }
    EXPECT_EQ(codec_.RateDetector().RateEstimate(), 0.0f);
    EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(MtcTest, AnOutputWordThatIsNoTimeIsRefused) {
    Generate(Word(1, 0, 0, 0));
    Generate(Word(1, 0, 0, 1));
    EXPECT_FALSE(Generate(0xFFFFFFFFFFFFFFFFull));
    EXPECT_FALSE(Generate(Word(1, 0, 0, 0) | 0x7ull << 24));  // seconds tens 7
    EXPECT_TRUE(transport_.sent.empty());
    EXPECT_TRUE(Generate(Word(1, 0, 0, 2)));  // the sequence goes on from the last good word
    EXPECT_EQ(transport_.sent.size(), 1u);
}

TEST(RateDetector, SnapsAndReadsWraps) {
    CMTC_RateDetector d;
    struct Case {
        float in;
        bool ok;
        float out;
        BYTE pullDown;
    } const cases[] = {
        {23.7f, false, 23.7f, 0}, {23.9f, true, 23.976022f, 1}, {24.1f, true, 24.0f, 0},
        {24.5f, false, 24.5f, 0}, {25.1f, true, 25.0f, 0},      {29.9f, true, 29.970028f, 1},
        {30.05f, true, 30.0f, 0}, {30.2f, false, 30.2f, 0},
    };
    for (const Case& c : cases) {
        float r = c.in;
        EXPECT_EQ(d.SnapFrameRate(r), c.ok) << c.in;
        EXPECT_FLOAT_EQ(r, c.out) << c.in;
        if (c.ok) {
            EXPECT_EQ(d.PullDown(), c.pullDown) << c.in;
        }
    }
    BYTE fps = 0;
    EXPECT_TRUE(CMTC_RateDetector::RateFromWrap(29, 0, fps));
    EXPECT_EQ(fps, 30);
    EXPECT_TRUE(CMTC_RateDetector::RateFromWrap(23, 0, fps));
    EXPECT_EQ(fps, 24);
    EXPECT_FALSE(CMTC_RateDetector::RateFromWrap(28, 0, fps));
}

}  // namespace
