/*
 * Checks the functions that translate between sampling rates, time code types, frame rates, video
 * formats, signal codes, transport texts and decibels. A typical test holds a table of expected
 * values, runs it through a function and, where there is one, through its inverse, then feeds in
 * values outside the table to pin the fallback. Fallbacks differ by function: 0, an empty
 * optional, TCT_NONE, the text Unknown or a usable default such as 48 kHz or PAL, so a caller
 * cannot treat them alike. The tests share constant tables only and can run in any order.
 */
#include "vncommon/time/rate_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/wstring.h"

// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace rate_helpers_test {
namespace {

// Brings UTF-16 names to UTF-8, so that they compare with the plain char literals in the tables
// and print readably when a check fails.
std::string Narrow(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// Unknown inputs tried on every table.
const LONG kUnknown[] = {-1, 14, 20, 40, 999, 1000, 10000, 10001, INT_MIN, INT_MAX};

// One sampling rate under each of its codes. familyCode is the power of two in factor: factors 1,
// 2, 4 and 8 have codes 0, 1, 2 and 3.
struct RateRow {
    LONG index, hz, factor, familyCode;
    TimeCodeType type;
    const char* name;
};

// The index does not follow the rate: 0 to 10 fall from 192 kHz to 22.05 kHz, and 11 to 13 start
// again at 384 kHz. Comparing two indices therefore says nothing about which rate is higher.
const RateRow kRates[] = {
    {0, 192000, 4, 2, TCT_SAMPLES_192000, "192 kHz"},   {1, 176400, 4, 2, TCT_SAMPLES_176400, "176.4 kHz"},
    {2, 128000, 4, 2, TCT_SAMPLES_128000, "128 kHz"},   {3, 96000, 2, 1, TCT_SAMPLES_96000, "96 kHz"},
    {4, 88200, 2, 1, TCT_SAMPLES_88200, "88.2 kHz"},    {5, 64000, 2, 1, TCT_SAMPLES_64000, "64 kHz"},
    {6, 48000, 1, 0, TCT_SAMPLES_48000, "48 kHz"},      {7, 44100, 1, 0, TCT_SAMPLES_44100, "44.1 kHz"},
    {8, 32000, 1, 0, TCT_SAMPLES_32000, "32 kHz"},      {9, 24000, 1, 0, TCT_SAMPLES_24000, "24 kHz"},
    {10, 22050, 1, 0, TCT_SAMPLES_22050, "22.05 kHz"},  {11, 384000, 8, 3, TCT_SAMPLES_384000, "384 kHz"},
    {12, 352800, 8, 3, TCT_SAMPLES_352800, "352.8 kHz"}, {13, 256000, 8, 3, TCT_SAMPLES_256000, "256 kHz"},
};

TEST(RateHelpers, SamplingRateTable) {
    for (const RateRow& r : kRates) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(SamplingRateToHz(r.index), r.hz);
        EXPECT_EQ(GetSamplingRateHz(r.index), r.hz);
        EXPECT_EQ(HzToSamplingRate(r.hz), r.index);
        EXPECT_EQ(SamplingRateFactor(r.index), r.factor);
        EXPECT_EQ(SamplingRateFamilyCode(r.index), r.familyCode);
        EXPECT_EQ(RoutingFormatIndex(r.index, 0), r.familyCode);
        EXPECT_EQ(Narrow(SamplingRateName(r.index)), r.name);
        EXPECT_EQ(SamplingRateToTimeCodeType(r.index), r.type);
        EXPECT_EQ(TimeCodeTypeToSamplingRate(r.type), r.index);
        EXPECT_EQ(HzToTimeCodeType(r.hz), r.type);
        EXPECT_EQ(HzToTimeCodeType2(r.hz), r.type);
        EXPECT_EQ(TimeCodeTypeToHz(r.type), r.hz);
        // The rate's samples are whole ticks.
        EXPECT_EQ(CTimeValue::kTicksPerSecond % r.hz, 0);
    }
    // Family code 0 and routing index 0 are real answers, so an unknown index has to give an empty
    // optional there. Hz can use 0, since no row has that rate.
    for (const LONG u : kUnknown) {
        SCOPED_TRACE(u);
        EXPECT_EQ(SamplingRateToHz(u), 0);
        EXPECT_EQ(GetSamplingRateHz(u), 0);
        EXPECT_EQ(SamplingRateFactor(u), std::nullopt);
        EXPECT_EQ(SamplingRateFamilyCode(u), std::nullopt);
        EXPECT_EQ(RoutingFormatIndex(u, 0), std::nullopt);
        EXPECT_EQ(SamplingRateName(u), u"Unknown");
        EXPECT_EQ(SamplingRateToTimeCodeType(u), TCT_NONE);
    }
    // An unlisted rate turns into index 6, which is 48 kHz, so HzToSamplingRate cannot tell a
    // caller whether the rate was known; the TCT_NONE from HzToTimeCodeType can. Matching is
    // exact: 48001 is not taken for 48000.
    for (const LONG hz : {0, 12345, 48001, 44000, -48000, 1000}) {
        EXPECT_EQ(HzToSamplingRate(hz), 6) << hz;
        EXPECT_EQ(HzToTimeCodeType(hz), TCT_NONE) << hz;
        EXPECT_EQ(HzToTimeCodeType2(hz), TCT_NONE) << hz;
    }
    for (const LONG type : {0, 5, 8, 23, 24, 38, 40, -1}) {
        EXPECT_EQ(TimeCodeTypeToSamplingRate(type), 6) << type;
        EXPECT_EQ(TimeCodeTypeToHz(type), 0) << type;
    }
}

TEST(RateHelpers, RoutingFormatIndex) {
    struct Case {
        LONG rate, mode;
        std::optional<LONG> index;
    };
    // The rate counts in mode 0 only, where 3 (96 kHz) gives family 1 and the unknown 99 gives
    // nothing. Modes 1 to 4 answer 5 or 4 even for rate 99, and a mode outside 0 to 4 gives an
    // empty optional.
    const Case cases[] = {
        {3, 0, 1},  {11, 0, 3}, {7, 0, 0}, {0, 0, 2}, {13, 0, 3}, {99, 0, std::nullopt},
        {6, 1, 5},  {12, 1, 5}, {99, 1, 5},
        {6, 2, 4},  {6, 3, 4},  {6, 4, 4}, {99, 4, 4},
        {3, 5, std::nullopt},  {3, -1, std::nullopt}, {3, 10000, std::nullopt}, {3, 10001, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RoutingFormatIndex(c.rate, c.mode), c.index) << c.rate << " " << c.mode;
}

TEST(RateHelpers, MillisecondsAndSamples) {
    struct Case {
        float ms;
        LONG rate;
        LONG samples;
    };
    // Samples are ms times Hz over 1000: 20 ms at index 12 is 20 * 352.8 = 7056. NaN and infinity
    // need their own answer of 0, because converting them to an integer is undefined behaviour in
    // C++.
    const Case cases[] = {
        {1000.0f, 6, 48000}, {10.0f, 7, 441}, {1.0f, 7, 44}, {0.5f, 11, 192}, {20.0f, 12, 7056},
        {0.0f, 6, 0},        {-10.0f, 6, -480}, {10.0f, 99, 0}, {NAN, 6, 0}, {INFINITY, 6, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(MsToSamples(c.ms, c.rate), c.samples) << c.ms << " " << c.rate;
    // Every whole millisecond count up to a minute gives its whole sample count at 48000.
    for (int ms = 0; ms <= 60'000; ++ms) ASSERT_EQ(MsToSamples(static_cast<float>(ms), 6), ms * 48) << ms;

    EXPECT_FLOAT_EQ(SamplesToMs(48000, 6), 1000.0f);
    EXPECT_FLOAT_EQ(SamplesToMs(441, 7), 10.0f);
    // The count is unsigned. Its top value at 384 kHz is about 11,184,811 ms; read as signed it
    // would be -1 sample and a negative time.
    EXPECT_FLOAT_EQ(SamplesToMs(0xFFFFFFFFu, 11), static_cast<float>(4294967295.0 / 384000 * 1000));
    EXPECT_EQ(SamplesToMs(480, 14), 0.0f);
    EXPECT_EQ(SamplesToMs(480, -1), 0.0f);
}

TEST(RateHelpers, FrameRates) {
    struct Case {
        LONG frameRate;
        TimeCodeType type;
        float fps;
        const char* name;
    };
    // Indices 2 and 3, 4 and 5, and 6 and 7 differ in drop-frame counting alone and share fps and
    // name. The time code type keeps them apart, so it can be turned back into the index while fps
    // and name cannot.
    const Case cases[] = {
        {0, TCT_FILM_24, 24.0f, "24 Frm/s"},          {1, TCT_PAL_25, 25.0f, "25 Frm/s"},
        {2, TCT_NTSC_2997, 29.97f, "29.97 Frm/s"},    {3, TCT_NTSC_2997_DROP, 29.97f, "29.97 Frm/s"},
        {4, TCT_SMPTE_30, 30.0f, "30 Frm/s"},         {5, TCT_SMPTE_30_DROP, 30.0f, "30 Frm/s"},
        {6, TCT_FILM_2398, 23.98f, "23.98 Frm/s"},    {7, TCT_FILM_2398_DROP, 23.98f, "23.98 Frm/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameRateToTimeCodeType(c.frameRate), c.type) << c.frameRate;
        EXPECT_EQ(TimeCodeTypeToFrameRate(c.type), c.frameRate) << c.frameRate;
        EXPECT_EQ(FrameRateToFps(c.frameRate), c.fps) << c.frameRate;
        EXPECT_EQ(Narrow(FrameRateName(c.frameRate)), c.name) << c.frameRate;
        // The frame-rate type agrees with the time base about its rate.
        EXPECT_NEAR(CTimeValue::GetRealRate(c.type), c.fps, 1e-5) << c.frameRate;
    }
    for (const LONG u : {-1, 8, 9, 40, 1000, INT_MIN}) {
        EXPECT_EQ(FrameRateToTimeCodeType(u), TCT_NONE) << u;
        EXPECT_EQ(FrameRateToFps(u), 0.0f) << u;
        EXPECT_EQ(FrameRateName(u), u"Unknown") << u;
    }
    for (const LONG type : {8, 9, 23, 24, 38, 40, -1}) EXPECT_EQ(TimeCodeTypeToFrameRate(type), 1) << type;
}

TEST(RateHelpers, VideoFormats) {
    struct Case {
        LONG format;
        float fps;
        const char* name;
        LONG card;
    };
    // For 720p @50, @59.94 and @60 the fps is half of the number in the name. Card codes run in
    // blocks: formats 2 to 10 are shifted by +5, 11 to 14 by -8 and the rest by +1, so no single
    // offset converts them.
    const Case cases[] = {
        {0, 25.0f, "PAL", 1},            {1, 29.97f, "NTSC", 2},           {2, 25.0f, "720p @50", 7},
        {3, 29.97f, "720p @59.94", 8},   {4, 30.0f, "720p @60", 9},        {5, 23.98f, "1080sf @23.98", 10},
        {6, 24.0f, "1080sf @24", 11},    {7, 25.0f, "1080sf @25", 12},     {8, 29.97f, "1080sf @29.97", 13},
        {9, 30.0f, "1080sf @30", 14},    {10, 25.0f, "1250 @25", 15},      {11, 24.0f, "720p @24", 3},
        {12, 25.0f, "720p @25", 4},      {13, 29.97f, "720p @29.97", 5},   {14, 30.0f, "720p @30", 6},
        {15, 23.98f, "1080p @23.98", 16}, {16, 24.0f, "1080p @24", 17},    {17, 25.0f, "1080p @25", 18},
        {18, 29.97f, "1080p @29.97", 19}, {19, 30.0f, "1080p @30", 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoFormatToFps(c.format), c.fps) << c.format;
        EXPECT_EQ(Narrow(VideoFormatName(c.format)), c.name) << c.format;
        EXPECT_EQ(TMConvertVideoFormat(c.format), c.card) << c.format;
        EXPECT_EQ(TMConvertVideoFormatFromKernel(c.card), c.format) << c.format;
    }
    // Format 1000 and card code 0 belong together in both directions. Other unknown values land on
    // PAL instead: card code 1 one way, format 0 the other.
    EXPECT_EQ(TMConvertVideoFormat(1000), 0);
    EXPECT_EQ(TMConvertVideoFormatFromKernel(0), 1000);
    for (const LONG u : {-1, 20, 21, 999, 1001, INT_MAX}) {
        EXPECT_EQ(VideoFormatToFps(u), 0.0f) << u;
        EXPECT_EQ(VideoFormatName(u), u"Unknown format") << u;
        EXPECT_EQ(TMConvertVideoFormat(u), 1) << u;
    }
    EXPECT_EQ(VideoFormatToFps(1000), 0.0f);
    for (const LONG u : {-1, 21, 1000}) EXPECT_EQ(TMConvertVideoFormatFromKernel(u), 0) << u;
}

TEST(RateHelpers, CardAndKernelCodes) {
    // Frame rate 1 (PAL) is also what an unknown frame rate becomes.
    for (LONG v = -2; v <= 9; ++v) EXPECT_EQ(TMConvertFrameRate(v), v >= 0 && v <= 7 ? v : 1) << v;
    EXPECT_EQ(TMConvertReferenceSource(1), 1);
    for (const LONG v : {0, 2, -1, 5}) EXPECT_EQ(TMConvertReferenceSource(v), 0) << v;
    EXPECT_EQ(TMConvertMultiBoardRole(1), 1);
    EXPECT_EQ(TMConvertMultiBoardRole(2), 2);
    for (const LONG v : {0, 3, -1}) EXPECT_EQ(TMConvertMultiBoardRole(v), 0) << v;

    for (const LONG v : {0, 5, 13, -7, 99}) {
        EXPECT_EQ(TMConvertAudioInterface(v), v);
        EXPECT_EQ(TMConvertDCInputSelection(v), v);
        EXPECT_EQ(TMConvertDCOutputSelection(v), v);
        EXPECT_EQ(ConvertDCInputSelection(v), v);
        EXPECT_EQ(ConvertDCOutputSelection(v), v);
    }
    for (LONG v = -1; v <= 6; ++v) {
        const LONG expected = v >= 1 && v <= 4 ? v : 0;
        EXPECT_EQ(ConvertAudioMode(v), expected) << v;
        EXPECT_EQ(ConvertAudioModeFromKernel(v), expected) << v;
        EXPECT_EQ(ConvertAudioDataFormat(v), expected) << v;
        EXPECT_EQ(ConvertScrubQuality(v), v == 1 || v == 2 ? v : 0) << v;
    }
    EXPECT_EQ(ConvertAudioMode(10000), 0);
    EXPECT_EQ(ConvertAudioMode(10001), 0);

    // Status 1 must not pass through unchanged: taken as an HRESULT it would be S_FALSE, which
    // SUCCEEDED accepts. The same goes for 87, since an HRESULT reports failure through its top
    // bit.
    EXPECT_EQ(KernelStatusToHResult(0), S_OK);
    EXPECT_EQ(KernelStatusToHResult(1), E_NOTIMPL);
    for (const LONG v : {2, -1, 87}) EXPECT_EQ(KernelStatusToHResult(v), E_FAIL) << v;

    const std::pair<LONG, LONG> bytes[] = {{0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 4}, {-1, 4}};
    for (const auto& [type, n] : bytes) EXPECT_EQ(StreamDataTypeBytesPerSample(type), n) << type;
}

TEST(RateHelpers, InputSignalsAndSyncSources) {
    std::vector<DWORD> plain = {1, 2, 4, 8, 16, 32, 64, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    // The shift pushes the last bit, 0x80000000, out to 0, which ends the loop after 16 values.
    // With the 13 listed above that makes the 29 checked next, so a lost entry cannot go
    // unnoticed.
    for (DWORD bit = 0x10000; bit != 0; bit <<= 1) plain.push_back(bit);
    ASSERT_EQ(plain.size(), 29u);
    for (const DWORD v : plain) {
        EXPECT_EQ(TMConvertInputSignal(v), v) << v;
        EXPECT_EQ(ConvertInputSignal(v), v) << v;
    }
    // ConvertInputSignal also takes the numbers 17 to 24 and turns them into bits: 17 gives
    // 0x10000, 18 gives 0x20000. Each of these numbers has at least two bits set, so none can be
    // mistaken for a one-bit signal.
    for (DWORD sdif = 17; sdif <= 24; ++sdif) {
        EXPECT_EQ(ConvertInputSignal(sdif), 0x10000u << (sdif - 17)) << sdif;
        EXPECT_EQ(TMConvertInputSignal(sdif), 0u) << sdif;
    }
    EXPECT_EQ(ConvertInputSignal(24), 0x800000u);
    for (const DWORD v : {0u, 128u, 0x4000u, 0x8000u, 3u, 25u, 0x10001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(TMConvertInputSignal(v), 0u) << v;
        EXPECT_EQ(ConvertInputSignal(v), 0u) << v;
    }

    for (const DWORD v : {1u, 2u, 4u, 8u, 0x100u, 0x200u, 0x400u, 0x800u, 0x1000u, 0x2000u})
        EXPECT_EQ(TMConvertSyncSource(v), v) << v;
    for (const DWORD v : {0u, 16u, 32u, 3u, 0x4000u, 0x80000000u}) EXPECT_EQ(TMConvertSyncSource(v), 0u) << v;
}

TEST(RateHelpers, Texts) {
    struct Case {
        DWORD flags;
        const char* text;
    };
    // Words come in a fixed order, not in bit order: 0x4 puts PAUSE ahead of PLAY from 0x1. Each
    // word brings its own trailing space. STOP needs flags of exactly 0; bits without a word add
    // nothing.
    const Case cases[] = {
        {0, "STOP "},
        {0x121, "PLAY LOOP VARISPEED "},
        {0x1, "PLAY "},
        {0x4 | 0x1, "PAUSE PLAY "},
        {0x2 | 0x1000 | 0x80 | 0x40, "REVERSE SCAN RECORD JOG "},
        {0x4 | 0x1 | 0x100 | 0x40 | 0x20 | 0x80 | 0x2 | 0x1000,
         "PAUSE PLAY LOOP REVERSE VARISPEED SCAN RECORD JOG "},
        {0x8 | 0x10, ""},               // rewind and forward add nothing
        {0x80000000 | 0x1, "PLAY "},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(TransportStateName(c.flags)), c.text) << c.flags;

    const char* speakers[] = {"M", "L", "C", "R", "Ls", "Rs", "Lfe", "Lc", "Rc", "Cs"};
    for (LONG i = 0; i < 10; ++i) EXPECT_EQ(Narrow(SpeakerName(i)), speakers[i]);
    for (const LONG u : {-1, 10, 1000}) EXPECT_EQ(SpeakerName(u), u"") << u;
}

TEST(RateHelpers, Decibels) {
    struct Case {
        double linear, db;
    };
    const Case cases[] = {{1.0, 0.0}, {10.0, 20.0}, {0.1, -20.0}, {0.5, 20 * std::log10(0.5)}};
    for (const Case& c : cases) {
        EXPECT_NEAR(LinearToDb(c.linear), c.db, 1e-12);
        EXPECT_NEAR(DbToLinear(c.db), c.linear, 1e-12);
        EXPECT_NEAR(LinearToDbF(static_cast<float>(c.linear)), c.db, 1e-5);
        EXPECT_NEAR(DbToLinearF(static_cast<float>(c.db)), c.linear, 1e-6);
    }
    // -144.5 dB stands for silence. The third input would work out at about -144.494 dB, yet must
    // give the floor, so the cutoff lies slightly above it; 6e-8, at about -144.437 dB, is already
    // past the cutoff. Zero and negative input have no logarithm and need the floor too.
    for (const double silent : {0.0, -1.0, 5.960464478e-8}) {
        EXPECT_EQ(LinearToDb(silent), -144.5) << silent;
        EXPECT_EQ(LinearToDbF(static_cast<float>(silent)), -144.5f) << silent;
    }
    EXPECT_GT(LinearToDb(6e-8), -144.5);
    for (const double silent : {-144.5, -200.0, -HUGE_VAL}) {
        EXPECT_EQ(DbToLinear(silent), 0.0) << silent;
        EXPECT_EQ(DbToLinearF(static_cast<float>(silent)), 0.0f) << silent;
    }
    EXPECT_GT(DbToLinear(-144.4), 0.0);
    EXPECT_EQ(DbToLinear(0.0), 1.0);

    EXPECT_FLOAT_EQ(Log10F(1000.0f), 3.0f);
    EXPECT_FLOAT_EQ(PowF(2.0f, 10.0f), 1024.0f);
    EXPECT_FLOAT_EQ(TanF(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(TanF(0.7853981633974483f), 1.0f);
    EXPECT_EQ(AbsF(-2.5f), 2.5f);
    EXPECT_EQ(AbsF(2.5f), 2.5f);
}

TEST(RateHelpers, IODevicesRateTypes) {
    // The position in this list is the device type code, 44100 being 0. An unknown code falls back
    // to 48000, but the reverse has no default: 32000 and 256000 are known sampling rates without
    // a device code.
    const DWORD hz[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (DWORD type = 0; type < std::size(hz); ++type) {
        EXPECT_EQ(IODevicesRateTypeToHz(type), hz[type]) << type;
        EXPECT_EQ(HzToIODevicesRateType(hz[type]), type) << type;
    }
    for (DWORD unknown : {8u, 0xFFFFFFFFu}) EXPECT_EQ(IODevicesRateTypeToHz(unknown), 48000u);
    for (DWORD none : {0u, 32000u, 256000u}) EXPECT_FALSE(HzToIODevicesRateType(none)) << none;
}

TEST(RateHelpers, SingleBitOrZero) {
    struct Case {
        DWORD value;
        bool single;
    };
    const Case cases[] = {{0, true},           {1, true},          {0x40000000, true}, {0x80000000, true},
                          {0x80000001, true},  {3, false},         {0x40000001, false}, {0xFFFFFFFF, false},
                          {0x10000, true},     {0x10100, false}};
    for (const Case& c : cases) EXPECT_EQ(IsSingleBitOrZero(c.value), c.single) << c.value;
}

TEST(RateHelpers, PositionRatioKeepsPrecision) {
    EXPECT_DOUBLE_EQ(PositionRatio(7, 2), 3.5);
    EXPECT_DOUBLE_EQ(PositionRatio(-7, 2), -3.5);
    EXPECT_DOUBLE_EQ(PositionRatio(1, 3), 1.0 / 3.0);
    EXPECT_EQ(PositionRatio(5, 0), 0.0);
    // The quotient is 2 to the power 63, one more than LONGLONG can hold, so an integer division
    // would overflow here.
    EXPECT_EQ(PositionRatio(LLONG_MIN, -1), 9223372036854775808.0);
    const LONGLONG a = 450'000'000'000'000'001, b = 2'257'920'000;
    EXPECT_NEAR(PositionRatio(a, b), static_cast<double>(static_cast<long double>(a) / b), 1e-6);
}

}  // namespace
}  // namespace rate_helpers_test
