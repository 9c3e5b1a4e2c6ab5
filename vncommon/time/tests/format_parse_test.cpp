/*
 * Checks the text form of CTimeValue in both directions. One table drives Format and
 * FormatToBuffer through the layouts and time code types, and another gives Parse texts to accept
 * or refuse. The round-trip tests then join the two, formatting a value, parsing the text and
 * expecting the same ticks back. Shared helpers build the values either from clock fields or from
 * a plain count of units, so an expectation can be stated without going through the parser.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/core/wstring.h"
#include "vncommon/time/time_value.h"

namespace {

// A UTF-8 std::string can be streamed into a failure message, which a std::u16string cannot.
std::string Narrow(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// Hours, minutes, seconds and hundredths are narrowed to BYTE, so arguments must stay within 0 to
// 255 or they wrap silently. The units stay a LONG because sample numbers such as 383'999 need the
// room.
CTimeValue Fields(bool negative, int h, int m, int s, LONG units, int hundredths, TimeCodeType type) {
    CTimeValue v;
    v.SetFields(negative, static_cast<BYTE>(h), static_cast<BYTE>(m), static_cast<BYTE>(s), units,
                static_cast<BYTE>(hundredths), type);
    return v;
}

// SetUnits takes the sign and the magnitude separately, so -101 is passed as true and 101. The
// smallest LONGLONG has no positive counterpart and must not be passed.
CTimeValue Units(LONGLONG n, TimeCodeType type) {
    CTimeValue v;
    v.SetUnits(n < 0, n < 0 ? -n : n, 0, type);
    return v;
}

struct FormatCase {
    const char* what;
    CTimeValue value;
    TimeCodeType type;
    // Held as a plain number so that rows can carry -1 and 16, which must give "Wrong Format".
    LONG style;
    const char16_t* text;
};

// One day, 01:02:03, frame 4 and a half at 25, and its negative.
const CTimeValue kDayAndMore = CTimeValue::Day + Fields(false, 1, 2, 3, 4, 50, TCT_PAL_25);
// Counting back from midnight, 24:00:00:00 less 01:02:03:04.50 leaves 22:57:56:20.50, since 25 -
// 4.5 is 20.5 frames. The value lies between two and one days before zero, and the day number
// rounds down, so the day layouts show -2.
const CTimeValue kMinusDayAndMore = CTimeValue::Zero - kDayAndMore;

// Some rows need arithmetic to follow. Frame 4.5 at 25 a second is 180 ms. Style 15 folds hours
// into minutes but leaves whole days out, so one day and 01:02:03 gives 62 minutes, not 1502. The
// bias is exactly 70'560 ticks: one tick further from the edge still shows the earlier frame.
// Drop-frame counting skips labels 00 and 01 in nine minutes of every ten, so ten minutes hold
// 18'000 - 18 = 17'982 frames and frame 1'800 is labelled 00:01:00;02. Non-drop fractional rates
// count whole labels, so 86'400 frames at 23.98 read as one hour.
const FormatCase kFormatCases[] = {
    {"tc", kDayAndMore, TCT_PAL_25, 0, u"01:02:03"},
    {"tc", kDayAndMore, TCT_PAL_25, 1, u"01:02:03:04"},
    {"tc", kDayAndMore, TCT_PAL_25, 2, u"01:02:03:00004"},
    {"tc", kDayAndMore, TCT_PAL_25, 3, u"01:02:03:04.50"},
    {"tc", kDayAndMore, TCT_PAL_25, 4, u"01:02:03:180"},
    {"tc", kDayAndMore, TCT_PAL_25, 5, u"+01:02:03"},
    {"tc", kDayAndMore, TCT_PAL_25, 6, u"+01:02:03:04"},
    {"tc", kDayAndMore, TCT_PAL_25, 7, u"+01:02:03:00004"},
    {"tc", kDayAndMore, TCT_PAL_25, 8, u"+01:02:03:04.50"},
    {"tc", kDayAndMore, TCT_PAL_25, 9, u"+01:02:03:180"},
    {"tc", kDayAndMore, TCT_PAL_25, 10, u"(1) 01:02:03"},
    {"tc", kDayAndMore, TCT_PAL_25, 11, u"(1) 01:02:03:04"},
    {"tc", kDayAndMore, TCT_PAL_25, 12, u"(1) 01:02:03:00004"},
    {"tc", kDayAndMore, TCT_PAL_25, 13, u"(1) 01:02:03:04.50"},
    {"tc", kDayAndMore, TCT_PAL_25, 14, u"(1) 01:02:03:180"},
    {"tc", kDayAndMore, TCT_PAL_25, 15, u"62:03:04"},
    {"tc", kDayAndMore, TCT_PAL_25, 16, u"Wrong Format"},
    {"tc", kDayAndMore, TCT_PAL_25, -1, u"Wrong Format"},

    // Time-of-day layouts of a negative value count back from midnight; signed layouts show the
    // magnitude; day layouts show the day and the time within it.
    {"neg", kMinusDayAndMore, TCT_PAL_25, 0, u"22:57:56"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 1, u"22:57:56:20"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 3, u"22:57:56:20.50"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 4, u"22:57:56:820"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 5, u"-01:02:03"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 6, u"-01:02:03:04"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 8, u"-01:02:03:04.50"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 9, u"-01:02:03:180"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 10, u"(-2) 22:57:56"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 11, u"(-2) 22:57:56:20"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 13, u"(-2) 22:57:56:20.50"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 14, u"(-2) 22:57:56:820"},
    {"neg", kMinusDayAndMore, TCT_PAL_25, 15, u"1377:56:20"},
    {"neg", CTimeValue(-1), TCT_PAL_25, 0, u"23:59:59"},
    {"neg", CTimeValue(-1), TCT_PAL_25, 5, u"-00:00:00"},
    {"neg", CTimeValue(-1), TCT_PAL_25, 10, u"(-1) 23:59:59"},
    {"neg", CTimeValue::Zero - CTimeValue::Hour, TCT_PAL_25, 10, u"(-1) 23:00:00"},
    {"neg", CTimeValue::Zero - CTimeValue::Day, TCT_PAL_25, 10, u"(-1) 00:00:00"},
    {"neg", CTimeValue::Zero - CTimeValue::Day, TCT_PAL_25, 0, u"00:00:00"},
    {"neg", Units(-1, TCT_PAL_25), TCT_PAL_25, 6, u"-00:00:00:01"},

    // The display bias shows a position a hair before a frame edge as the next frame, and
    // pushes a signed value away from zero.
    {"bias", Units(5, TCT_PAL_25) - CTimeValue(70'560), TCT_PAL_25, 1, u"00:00:00:05"},
    {"bias", Units(5, TCT_PAL_25) - CTimeValue(70'561), TCT_PAL_25, 1, u"00:00:00:04"},
    {"bias", Units(-5, TCT_PAL_25) + CTimeValue(70'560), TCT_PAL_25, 6, u"-00:00:00:05"},
    {"bias", Units(5, TCT_PAL_25) - CTimeValue(70'560), TCT_PAL_25, 0, u"00:00:00"},
    {"bias", CTimeValue::Second - CTimeValue(1), TCT_PAL_25, 5, u"+00:00:00"},

    // Drop-frame counting and its separator.
    {"drop", Units(1'800, TCT_NTSC_2997_DROP), TCT_NTSC_2997_DROP, 1, u"00:01:00;02"},
    {"drop", Units(17'982, TCT_NTSC_2997_DROP), TCT_NTSC_2997_DROP, 1, u"00:10:00;00"},
    {"drop", Units(1'798, TCT_NTSC_2997_DROP), TCT_NTSC_2997_DROP, 1, u"00:00:59;28"},
    {"drop", Units(17'981, TCT_NTSC_2997_DROP), TCT_NTSC_2997_DROP, 15, u"09:59;29"},
    {"drop", Units(107'892 + 1'800, TCT_NTSC_2997_DROP), TCT_NTSC_2997_DROP, 15, u"61:00;02"},
    {"drop", Units(1'800, TCT_SMPTE_30_DROP), TCT_SMPTE_30_DROP, 3, u"00:01:00;02.00"},
    {"drop", Units(1'800, TCT_SMPTE_30_DROP), TCT_SMPTE_30_DROP, 8, u"+00:01:00;02.00"},
    {"drop", Units(24, TCT_FILM_2398_DROP), TCT_FILM_2398_DROP, 1, u"00:00:01;00"},
    {"drop", Units(1'800, TCT_NTSC_2997), TCT_NTSC_2997, 1, u"00:01:00:00"},
    {"drop", Units(86'400, TCT_FILM_2398), TCT_FILM_2398, 1, u"01:00:00:00"},

    // Samples: six digits up to 128 kHz formats, five below.
    {"smp", Fields(false, 1, 2, 3, 12'345, 0, TCT_SAMPLES_48000), TCT_SAMPLES_48000, 2, u"01:02:03:12345"},
    {"smp", Fields(false, 1, 2, 3, 5, 0, TCT_SAMPLES_48000), TCT_SAMPLES_48000, 2, u"01:02:03:00005"},
    {"smp", Fields(false, 1, 2, 3, 123'456, 0, TCT_SAMPLES_192000), TCT_SAMPLES_192000, 2, u"01:02:03:123456"},
    {"smp", Fields(false, 1, 2, 3, 1'234, 0, TCT_SAMPLES_128000), TCT_SAMPLES_128000, 2, u"01:02:03:001234"},
    {"smp", Fields(false, 1, 2, 3, 1'234, 0, TCT_SAMPLES_96000), TCT_SAMPLES_96000, 2, u"01:02:03:01234"},
    {"smp", Fields(true, 1, 2, 3, 44'099, 0, TCT_SAMPLES_44100), TCT_SAMPLES_44100, 7, u"-01:02:03:44099"},
    {"smp", Fields(false, 0, 0, 1, 383'999, 0, TCT_SAMPLES_384000), TCT_SAMPLES_384000, 12, u"(0) 00:00:01:383999"},
    {"smp", Fields(false, 0, 0, 1, 22'049, 0, TCT_SAMPLES_22050), TCT_SAMPLES_22050, 7, u"+00:00:01:22049"},

    // Milliseconds, CD frames and high frame rates.
    {"ms", Fields(false, 1, 2, 3, 456, 0, TCT_MILLISECONDS), TCT_MILLISECONDS, 4, u"01:02:03:456"},
    {"ms", Fields(false, 1, 2, 3, 7, 0, TCT_MILLISECONDS), TCT_MILLISECONDS, 9, u"+01:02:03:007"},
    {"ms", Fields(false, 1, 2, 3, 999, 0, TCT_MILLISECONDS), TCT_MILLISECONDS, 1, u"01:02:03:999"},
    {"cd", Units(74, TCT_CD_75), TCT_CD_75, 1, u"00:00:00:74"},
    {"cd", Units(75 * 61 + 3, TCT_CD_75), TCT_CD_75, 13, u"(0) 00:01:01:03.00"},
    {"hfr", Units(120 * 59 + 119, TCT_HFR_120), TCT_HFR_120, 1, u"00:00:59:119"},
    {"hfr", Units(3'600 * 60, TCT_HFR_5994), TCT_HFR_5994, 11, u"(0) 01:00:00:00"},
    {"hfr", Units(47, TCT_HFR_47952), TCT_HFR_47952, 6, u"+00:00:00:47"},
    {"hfr", Units(-101, TCT_HFR_100), TCT_HFR_100, 6, u"-00:00:01:01"},
};

TEST(TimeValueFormat, EveryStyleAgainstValuesOfEachKind) {
    for (const FormatCase& c : kFormatCases) {
        const auto style = static_cast<TimeDisplayStyle>(c.style);
        EXPECT_EQ(Narrow(c.value.Format(c.type, style)), Narrow(c.text))
            << c.what << " ticks " << c.value.GetTicks() << " type " << c.type << " style " << c.style;
        char16_t buffer[64];
        const int n = c.value.FormatToBuffer(c.type, style, buffer, 64);
        // The returned length leaves out the terminator, so it equals the size of the expected
        // text.
        EXPECT_EQ(n, static_cast<int>(std::u16string(c.text).size()));
        EXPECT_EQ(Narrow(buffer), Narrow(c.text)) << c.what << " style " << c.style;
    }
}

// The range includes -1 and 16, which give "Wrong Format" for a valid time. Here they must still
// give "Invalid", so the value has to be tested before the style.
TEST(TimeValueFormat, InvalidWhateverTheStyle) {
    for (LONG style = -1; style <= 16; ++style) {
        EXPECT_EQ(CTimeValue::Invalid.Format(TCT_PAL_25, static_cast<TimeDisplayStyle>(style)), u"Invalid");
        char16_t buffer[16];
        EXPECT_EQ(CTimeValue::Invalid.FormatToBuffer(TCT_SAMPLES_48000, static_cast<TimeDisplayStyle>(style), buffer, 16), 7);
        EXPECT_EQ(std::u16string(buffer), u"Invalid");
    }
}

// The size argument counts the terminator. "01:02:03:04" has 11 characters, so a size of 11 fails
// and 12 is the smallest that works.
TEST(TimeValueFormat, BufferTooSmallGivesEmptyTextAndMinusOne) {
    const CTimeValue v = Fields(false, 1, 2, 3, 4, 0, TCT_PAL_25);
    char16_t buffer[12];
    EXPECT_EQ(v.FormatToBuffer(TCT_PAL_25, TDS_HMS_FRAMES, buffer, 11), -1);
    // On failure the first character must be a terminator, so a caller that ignores the -1 still
    // reads an empty string instead of a partial time.
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(v.FormatToBuffer(TCT_PAL_25, TDS_HMS_FRAMES, buffer, 12), 11);
    EXPECT_EQ(std::u16string(buffer), u"01:02:03:04");
}

// Combines the ends of the tick range with types whose last field is widest (six sample digits,
// three frame digits) or whose labels need drop-frame arithmetic. The loop asks only for some
// text; the exact layout is pinned once, for Max, after it.
TEST(TimeValueFormat, ExtremeValuesStayInTheBuffer) {
    for (const LONGLONG t : {INT64_MIN, INT64_MAX, CTimeValue::Min.GetTicks(), CTimeValue::Max.GetTicks()}) {
        for (LONG style = 0; style <= 15; ++style) {
            for (const TimeCodeType type : {TCT_SAMPLES_384000, TCT_NTSC_2997_DROP, TCT_HFR_120}) {
                const std::u16string text = CTimeValue(t).Format(type, static_cast<TimeDisplayStyle>(style));
                EXPECT_FALSE(text.empty()) << t << " " << style;
            }
        }
    }
    EXPECT_EQ(CTimeValue::Max.Format(TCT_PAL_25, TDS_DAYS_HMS), u"(2306) 16:41:09");
}

// ---- parsing ----------------------------------------------------------------------------------

struct ParseCase {
    const char16_t* text;
    TimeCodeType type;
    bool ok;
    // Read only when ok is true. Refused rows leave it as {} because the test then expects the old
    // value to remain.
    CTimeValue expected;
};

// Accepted rows fix the leniency of the parser: dots, colons and semicolons are interchangeable,
// and a run of them counts as one. The digits after the frame are a number of hundredths, not a
// decimal fraction, so "4.5" means 5 hundredths. A skipped drop-frame label is still taken:
// 00:01:00;00 counts as 60 * 30 - 2 = 1'798, the frame that formats as 00:00:59;28. In the refused
// rows 4294967297 is 2^32 + 1, which would pass as 1 if the number wrapped at 32 bits.
const ParseCase kParseCases[] = {
    {u"01:02:03:04", TCT_PAL_25, true, Fields(false, 1, 2, 3, 4, 0, TCT_PAL_25)},
    {u"01.02.03.04", TCT_PAL_25, true, Fields(false, 1, 2, 3, 4, 0, TCT_PAL_25)},
    {u"01::02;;03.:04", TCT_PAL_25, true, Fields(false, 1, 2, 3, 4, 0, TCT_PAL_25)},
    {u"+01:02:03:04", TCT_PAL_25, true, Fields(false, 1, 2, 3, 4, 0, TCT_PAL_25)},
    {u"-01:00:00:00", TCT_PAL_25, true, CTimeValue::Zero - CTimeValue::Hour},
    {u"-00:00:00:00", TCT_PAL_25, true, CTimeValue::Zero},
    {u"1:2:3:4.5", TCT_PAL_25, true, Fields(false, 1, 2, 3, 4, 5, TCT_PAL_25)},
    {u"23:59:59:24.99", TCT_PAL_25, true, Fields(false, 23, 59, 59, 24, 99, TCT_PAL_25)},
    {u"00:00:00:24", TCT_PAL_25, true, Units(24, TCT_PAL_25)},
    {u"00:00:00:23", TCT_FILM_2398, true, Units(23, TCT_FILM_2398)},
    {u"00:00:00:29", TCT_NTSC_2997, true, Units(29, TCT_NTSC_2997)},
    {u"00:01:00;02", TCT_NTSC_2997_DROP, true, Units(1'800, TCT_NTSC_2997_DROP)},
    {u"00:01:00;00", TCT_NTSC_2997_DROP, true, Units(1'798, TCT_NTSC_2997_DROP)},
    {u"00:00:00:47999", TCT_SAMPLES_48000, true, Units(47'999, TCT_SAMPLES_48000)},
    {u"00:00:00:999", TCT_MILLISECONDS, true, Units(999, TCT_MILLISECONDS)},
    {u"00:00:00:119", TCT_HFR_11988, true, Units(119, TCT_HFR_11988)},
    {u"00:00:00:00000000000000000000012", TCT_PAL_25, true, Units(12, TCT_PAL_25)},  // 32 characters

    {u"24:00:00:00", TCT_PAL_25, false, {}},
    {u"00:60:00:00", TCT_PAL_25, false, {}},
    {u"00:00:60:00", TCT_PAL_25, false, {}},
    {u"00:00:00:25", TCT_PAL_25, false, {}},
    {u"00:00:00:24", TCT_FILM_2398, false, {}},
    {u"00:00:00:30", TCT_NTSC_2997, false, {}},
    {u"00:00:00:48000", TCT_SAMPLES_48000, false, {}},
    {u"00:00:00:1000", TCT_MILLISECONDS, false, {}},
    {u"00:00:00:00.100", TCT_PAL_25, false, {}},
    {u"01:02:03", TCT_PAL_25, false, {}},
    {u"256:00:00:00", TCT_PAL_25, false, {}},   // not hours 0
    {u"00:00:00:4294967297", TCT_SAMPLES_384000, false, {}},
    {u"00:00:00:00:00:00", TCT_PAL_25, false, {}},
    {u"aa:bb:cc:dd", TCT_PAL_25, false, {}},
    {u"01:02:03:04x", TCT_PAL_25, false, {}},
    {u" 01:02:03:04", TCT_PAL_25, false, {}},
    {u"+-01:02:03:04", TCT_PAL_25, false, {}},
    {u"", TCT_PAL_25, false, {}},
    {u"-", TCT_PAL_25, false, {}},
    {u"::::", TCT_PAL_25, false, {}},
    {u"00:00:00:000000000000000000000012", TCT_PAL_25, false, {}},  // 33 characters
    {u"00:00:00:00", TCT_NONE, false, {}},
};

TEST(TimeValueParse, Cases) {
    for (const ParseCase& c : kParseCases) {
        // 777 is a marker. A refused text must leave it untouched, so a parser that stores fields
        // before it has checked them all fails here.
        CTimeValue v(777);
        EXPECT_EQ(v.Parse(c.text, c.type), c.ok) << Narrow(c.text) << " type " << c.type;
        EXPECT_EQ(v, c.ok ? c.expected : CTimeValue(777)) << Narrow(c.text) << " type " << c.type;
    }
    CTimeValue v(5);
    // The cast gives the null a character pointer type. A null text must be refused like a
    // malformed one, again without changing the value.
    EXPECT_FALSE(v.Parse(static_cast<const char16_t*>(nullptr), TCT_PAL_25));
    EXPECT_EQ(v.GetTicks(), 5);
}

// A small deterministic generator so that failures reproduce.
struct Lcg {
    ULONGLONG state;
    ULONGLONG Next() {
        // The state wraps modulo 2^64, which unsigned arithmetic defines. In such a generator the
        // low bits repeat after short periods, so the shift drops 11 of them before callers take a
        // remainder.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 11;
    }
};

TEST(TimeValueParse, FormatThenParseGivesTheValueBack) {
    // One generator serves all types in turn, so the values a type receives depend on how many
    // draws the types before it made. Adding or reordering types changes the later ones.
    Lcg rng{12345};
    for (int t = 0; t < kTimeCodeTypeCount; ++t) {
        const auto type = static_cast<TimeCodeType>(t);
        const TimeCodeTypeInfo& row = TimeCodeTypeTable[static_cast<std::size_t>(t)];
        // Limits the draws to a single day, at 25 frames a second 86'400 * 25 = 2'160'000 units. A
        // larger value would lose its day in these layouts and could not come back equal.
        const LONGLONG unitsPerDay = row.ticksPerDay / row.ticksPerUnit;
        const TimeCodeKind kind = CTimeValue::KindOfType(type);
        // The layouts whose last field is this type's unit.
        TimeDisplayStyle plain = TDS_HMS_FRAMES, withHundredths = TDS_HMS_FRAMES_HUNDREDTHS;
        TimeDisplayStyle signedPlain = TDS_SIGNED_FRAMES;
        // The comma joins both assignments into one statement, so both depend on the if. Giving
        // withHundredths the plain layout also turns off the hundredths draw below, because sample
        // layouts have no place to show them.
        if (kind == TCK_SAMPLES) plain = withHundredths = TDS_HMS_SAMPLES, signedPlain = TDS_SIGNED_SAMPLES;
        if (kind == TCK_MILLISECONDS) plain = withHundredths = TDS_HMS_MILLISECONDS, signedPlain = TDS_SIGNED_MILLISECONDS;
        for (int i = 0; i < 400; ++i) {
            const LONGLONG units = static_cast<LONGLONG>(rng.Next() % static_cast<ULONGLONG>(unitsPerDay));
            // The layout doubles as the test for a frame-based type. Other types get 0, since a
            // fraction missing from the text could not be parsed back.
            const int hundredths = withHundredths == TDS_HMS_FRAMES_HUNDREDTHS ? static_cast<int>(rng.Next() % 100) : 0;
            CTimeValue v;
            v.SetUnits(false, units, static_cast<BYTE>(hundredths), type);

            // When the draw is 0 the shorter layout is used, so a text without hundredths must
            // read back as exactly zero hundredths.
            const std::u16string text = v.Format(type, hundredths ? withHundredths : plain);
            CTimeValue back;
            ASSERT_TRUE(back.Parse(text, type)) << Narrow(text) << " type " << t;
            ASSERT_EQ(back, v) << Narrow(text) << " type " << t;

            // The signed layouts used here show whole units only. The fraction is cut off before
            // negating; otherwise the text would stand for a different value and the comparison
            // would fail.
            const CTimeValue negative = CTimeValue::Zero - v.Truncated(type);
            const std::u16string signedText = negative.Format(type, signedPlain);
            ASSERT_TRUE(back.Parse(signedText, type)) << Narrow(signedText) << " type " << t;
            ASSERT_EQ(back, negative) << Narrow(signedText) << " type " << t;
        }
    }
}

// An hour holds 108'000 labels at 30 a second less two in each of 54 minutes, which leaves 107'892
// frames. Running through all of them covers the nine minutes in ten that skip labels as well as
// the ones that do not.
TEST(TimeValueParse, EveryDropFrameLabelOfAnHourRoundTrips) {
    for (const TimeCodeType type : {TCT_NTSC_2997_DROP, TCT_SMPTE_30_DROP}) {
        for (LONGLONG n = 0; n < 107'892; ++n) {
            const CTimeValue v = Units(n, type);
            const std::u16string text = v.Format(type, TDS_HMS_FRAMES);
            CTimeValue back;
            ASSERT_TRUE(back.Parse(text, type)) << Narrow(text);
            ASSERT_EQ(back, v) << Narrow(text);
        }
    }
}

}  // namespace
