/*
 * Checks CTimeValue, a signed 64-bit count of ticks, and the TimeCodeTypeTable that gives a time
 * code type its unit, second, minute, hour and day in ticks. Values go in as ticks, samples, units
 * or label fields and are read back through a type, so a round trip exposes rounding that loses a
 * unit. The table tests pin the spans on which the field, day and rounding results depend.
 * Negative values get their own cases, because modulo, field reads and day counts each treat the
 * sign differently. kSecond and kRates are shared constants; the tests otherwise keep no common
 * state.
 */
#include "vncommon/time/time_value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Ticks in a real second. It divides evenly by the sampling rates in kRates and by 24, 25, 30 and
// 1000: 48000 Hz gives 47,040 ticks a sample and 44100 Hz gives 51,200.
constexpr LONGLONG kSecond = 2'257'920'000;

struct RowCase {
    TimeCodeType type;
    LONGLONG unit;
    LONGLONG second;
    LONGLONG minute;
    LONGLONG day;
    LONG unitsPerSecond;
};

TEST(TimeCodeTypeTable, SpansMatchTheTimeBase) {
    // The 29.97 rows count 30 frames to a labelled second, 30 * 75,339,264 = 2,260,177,920 ticks,
    // which is 1.001 times kSecond. The drop-frame row keeps that second but shortens the minute
    // to 1,798 frames, so a minute there is not 60 seconds.
    const RowCase cases[] = {
        {TCT_FILM_2398, 94'174'080, 2'260'177'920, 60 * 2'260'177'920LL, 86'400 * 2'260'177'920LL, 24},
        {TCT_FILM_24, 94'080'000, kSecond, 60 * kSecond, 86'400 * kSecond, 24},
        {TCT_PAL_25, 90'316'800, kSecond, 135'475'200'000, 195'084'288'000'000, 25},
        {TCT_NTSC_2997, 75'339'264, 2'260'177'920, 60 * 2'260'177'920LL, 86'400 * 2'260'177'920LL, 30},
        {TCT_NTSC_2997_DROP, 75'339'264, 2'260'177'920, 135'459'996'672, 195'084'092'915'712, 30},
        {TCT_SMPTE_30_DROP, 75'264'000, kSecond, 135'324'672'000, 194'889'203'712'000, 30},
        {TCT_CD_75, 30'105'600, kSecond, 60 * kSecond, 86'400 * kSecond, 75},
        {TCT_SAMPLES_384000, 5'880, kSecond, 60 * kSecond, 86'400 * kSecond, 384'000},
        {TCT_SAMPLES_44100, 51'200, kSecond, 60 * kSecond, 86'400 * kSecond, 44'100},
        {TCT_SAMPLES_22050, 102'400, kSecond, 60 * kSecond, 86'400 * kSecond, 22'050},
        {TCT_MILLISECONDS, 2'257'920, kSecond, 60 * kSecond, 86'400 * kSecond, 1'000},
        {TCT_HFR_47952, 47'087'040, 2'260'177'920, 60 * 2'260'177'920LL, 86'400 * 2'260'177'920LL, 48},
        {TCT_HFR_8991, 25'113'088, 2'260'177'920, 60 * 2'260'177'920LL, 86'400 * 2'260'177'920LL, 90},
        {TCT_HFR_11988, 18'834'816, 2'260'177'920, 60 * 2'260'177'920LL, 86'400 * 2'260'177'920LL, 120},
        {TCT_HFR_120, 18'816'000, kSecond, 60 * kSecond, 86'400 * kSecond, 120},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.type);
        const TimeCodeTypeInfo& r = TimeCodeTypeTable[c.type];
        EXPECT_EQ(r.ticksPerUnit, c.unit);
        EXPECT_EQ(r.ticksPerSecond, c.second);
        EXPECT_EQ(r.ticksPerMinute, c.minute);
        EXPECT_EQ(r.ticksPerDay, c.day);
        EXPECT_EQ(r.unitsPerSecond, c.unitsPerSecond);
        EXPECT_EQ(CTimeValue::UnitOf[c.type].GetTicks(), c.unit);
        EXPECT_EQ(CTimeValue::OneUnitOf(c.type).GetTicks(), c.unit);
        EXPECT_EQ(CTimeValue::OneDayOf(c.type).GetTicks(), c.day);
    }
    // The minute has no nesting check, because it does not nest in drop-frame types: ten minutes
    // at 29.97 drop hold 17,982 frames, not 10 * 1,798 = 17,980. From ten minutes up the spans do
    // nest.
    for (int t = 0; t < kTimeCodeTypeCount; ++t) {
        const TimeCodeTypeInfo& r = TimeCodeTypeTable[static_cast<std::size_t>(t)];
        EXPECT_EQ(r.ticksPerSecond, r.unitsPerSecond * r.ticksPerUnit) << t;
        EXPECT_EQ(r.ticksPerDay, 24 * r.ticksPerHour) << t;
        EXPECT_EQ(r.ticksPerHour, 6 * r.ticksPerTenMinutes) << t;
    }
}

TEST(TimeCodeTypeTable, TwentyThreeNinetyEightDropNestsLikeTwentyThreeNinetyEight) {
    // Although a drop type by name, it skips no labels: its minute and day equal the plain ones,
    // and 01:02:03:04 reads back as written.
    const TimeCodeTypeInfo& drop = TimeCodeTypeTable[TCT_FILM_2398_DROP];
    const TimeCodeTypeInfo& plain = TimeCodeTypeTable[TCT_FILM_2398];
    EXPECT_EQ(drop.ticksPerMinute, plain.ticksPerMinute);
    EXPECT_EQ(drop.ticksPerDay, plain.ticksPerDay);
    CTimeValue v;
    v.SetFields(false, 1, 2, 3, 4, 0, TCT_FILM_2398_DROP);
    EXPECT_EQ(v.GetHours(TCT_FILM_2398_DROP), 1);
    EXPECT_EQ(v.GetMinutes(TCT_FILM_2398_DROP), 2);
    EXPECT_EQ(v.GetSeconds(TCT_FILM_2398_DROP), 3);
    EXPECT_EQ(v.GetFrames(TCT_FILM_2398_DROP), 4);
}

TEST(TimeValueConstants, Values) {
    EXPECT_EQ(CTimeValue::Zero.GetTicks(), 0);
    EXPECT_EQ(CTimeValue::Second.GetTicks(), 2'257'920'000);
    EXPECT_EQ(CTimeValue::Minute.GetTicks(), 135'475'200'000);
    EXPECT_EQ(CTimeValue::Hour.GetTicks(), 8'128'512'000'000);
    EXPECT_EQ(CTimeValue::Day.GetTicks(), 195'084'288'000'000);
    EXPECT_EQ(CTimeValue::Min.GetTicks(), -450'000'000'000'000'000);
    EXPECT_EQ(CTimeValue::Max.GetTicks(), 450'000'000'000'000'000);
    // Invalid lies one tick above Max, so it sorts after the values in range. Max is about a
    // twentieth of LLONG_MAX, which leaves room to add several values before the 64-bit count
    // wraps.
    EXPECT_EQ(CTimeValue::Invalid.GetTicks(), CTimeValue::Max.GetTicks() + 1);
    EXPECT_EQ(CTimeValue().GetTicks(), 0);
    EXPECT_EQ(CTimeValue::Second.GetUnits(TCT_SAMPLES_48000), 48'000);
    EXPECT_EQ(CTimeValue::Second.GetUnits(TCT_SAMPLES_44100), 44'100);
}

TEST(TimeValue, HalvesAndMemoryLayout) {
    CTimeValue v;
    v.SetTicks(0x89ABCDEFu, 0x01234567);
    EXPECT_EQ(v.GetTicks(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(v.GetLowPart(), 0x89ABCDEFu);
    EXPECT_EQ(v.GetHighPart(), 0x01234567);
    v.SetTicks(0xFFFFFFFFu, -1);
    EXPECT_EQ(v.GetTicks(), -1);
    v = 0x0000000200000001LL;
    // Copies the first eight bytes of the object, so the tick count has to sit at its start with
    // the low word first, as on a little-endian machine. A field placed before it would break
    // this.
    DWORD words[2];
    std::memcpy(words, &v, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 2u);
}

// A stand-in for the archive: records the words in order.
struct WordArchive {
    std::vector<DWORD> words;
    std::size_t next = 0;
    WordArchive& operator<<(DWORD w) {
        words.push_back(w);
        return *this;
    }
    // at() throws when Load asks for more words than Store wrote, so a mismatch fails the test
    // instead of reading past the end.
    WordArchive& operator>>(DWORD& w) {
        w = words.at(next++);
        return *this;
    }
};

TEST(TimeValue, StoreAndLoadLowWordFirst) {
    WordArchive ar;
    const CTimeValue v(-3 * CTimeValue::Day.GetTicks() - 5);
    v.Store(ar);
    ASSERT_EQ(ar.words.size(), 2u);
    EXPECT_EQ(ar.words[0], v.GetLowPart());
    EXPECT_EQ(ar.words[1], static_cast<DWORD>(v.GetHighPart()));
    CTimeValue back;
    back.Load(ar);
    EXPECT_EQ(back, v);
}

TEST(TimeValue, Arithmetic) {
    CTimeValue a(100), b(30);
    EXPECT_EQ((a + b).GetTicks(), 130);
    EXPECT_EQ((a - b).GetTicks(), 70);
    a += b;
    EXPECT_EQ(a.GetTicks(), 130);
    a -= CTimeValue(200);
    EXPECT_EQ(a.GetTicks(), -70);
    EXPECT_EQ((CTimeValue(-70) % CTimeValue(30)).GetTicks(), -10);  // toward zero
    // PositiveModulo lifts a negative remainder by one divisor: -70 % 30 is -10, which becomes 20.
    // A positive remainder stays as it is.
    EXPECT_EQ(CTimeValue::PositiveModulo(CTimeValue(-70), CTimeValue(30)).GetTicks(), 20);
    EXPECT_EQ(CTimeValue::PositiveModulo(CTimeValue(70), CTimeValue(30)).GetTicks(), 10);
    // A zero divisor leaves the value unchanged, and LLONG_MIN % -1 gives 0. Both need handling
    // apart from the plain division, since each is undefined for C++ integers and traps on x86.
    EXPECT_EQ((CTimeValue(70) % CTimeValue(0)).GetTicks(), 70);
    EXPECT_EQ((CTimeValue(LLONG_MIN) % CTimeValue(-1)).GetTicks(), 0);
    EXPECT_TRUE(CTimeValue(5) >= CTimeValue(5));
    EXPECT_TRUE(CTimeValue(-5) < CTimeValue(5));
    EXPECT_TRUE(CTimeValue(5) != CTimeValue(6));
    // Two's-complement wrap, no trap.
    CTimeValue big(LLONG_MAX);
    big += CTimeValue(1);
    EXPECT_EQ(big.GetTicks(), LLONG_MIN);

    // SetSign sets the sign and does not flip it: a second 0x80 leaves -42 alone. It takes the
    // same 0x80 or 0 that IsNegative returns, so a sign can be saved and put back.
    CTimeValue s(42);
    EXPECT_EQ(s.IsNegative(), 0);
    s.SetSign(0x80);
    EXPECT_EQ(s.GetTicks(), -42);
    EXPECT_EQ(s.IsNegative(), 0x80);
    s.SetSign(0x80);
    EXPECT_EQ(s.GetTicks(), -42);
    s.SetSign(0);
    EXPECT_EQ(s.GetTicks(), 42);
}

TEST(TimeValue, SetUnits) {
    CTimeValue v;
    v.SetUnits(false, 48'000, 0, TCT_SAMPLES_48000);
    EXPECT_EQ(v, CTimeValue::Second);
    v.SetUnits(true, 3, 50, TCT_PAL_25);
    EXPECT_EQ(v.GetTicks(), -(3 * 90'316'800 + 45'158'400));
    // 33 hundredths of this frame are 31,077,446.4 ticks, stored as 31,077,447. Rounded down, the
    // value would lie just before the instant and read back as 32 hundredths.
    v.SetUnits(false, 1, 33, TCT_FILM_2398);
    EXPECT_EQ(v.GetTicks(), 94'174'080 + (94'174'080LL * 33 + 99) / 100);  // first tick of the instant
}

TEST(TimeValue, EveryHundredthReadsBackAtEveryType) {
    for (int t = 0; t < kTimeCodeTypeCount; ++t) {
        const auto type = static_cast<TimeCodeType>(t);
        for (int c = 0; c < 100; ++c) {
            for (const bool negative : {false, true}) {
                CTimeValue v;
                v.SetUnits(negative, 12, static_cast<BYTE>(c), type);
                ASSERT_EQ(v.GetHundredths(type), c) << t;
                ASSERT_EQ(v.Truncated(type).GetUnits(type), negative ? -12 : 12) << t;
                v.SetFields(negative, 1, 2, 3, 4, static_cast<BYTE>(c), type);
                ASSERT_EQ(v.GetHundredths(type), c) << t;
            }
        }
    }
}

// Every rate the system runs at, as (Hz, tick-time format).
const std::pair<LONG, TimeCodeType> kRates[] = {
    {384000, TCT_SAMPLES_384000}, {352800, TCT_SAMPLES_352800}, {256000, TCT_SAMPLES_256000},
    {192000, TCT_SAMPLES_192000}, {176400, TCT_SAMPLES_176400}, {128000, TCT_SAMPLES_128000},
    {96000, TCT_SAMPLES_96000},   {88200, TCT_SAMPLES_88200},   {64000, TCT_SAMPLES_64000},
    {48000, TCT_SAMPLES_48000},   {44100, TCT_SAMPLES_44100},   {32000, TCT_SAMPLES_32000},
    {24000, TCT_SAMPLES_24000},   {22050, TCT_SAMPLES_22050},
};

// Dense small counts, then a coarse sweep, then the ends by name, since the sweep need not hit
// INT32_MAX. The sweep counts in 64 bits because a 32-bit counter would overflow before the loop
// could end.
std::vector<LONG> SampleCounts() {
    std::vector<LONG> counts;
    for (LONG n = -2000; n <= 100'000; ++n) counts.push_back(n);
    // A stride prime to every rate across the whole 32-bit range.
    for (LONGLONG n = INT32_MIN; n <= INT32_MAX; n += 1'000'003) counts.push_back(static_cast<LONG>(n));
    counts.insert(counts.end(), {INT32_MIN, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX, 27});
    return counts;
}

TEST(TimeValueSamples, TicksAndBackIsIdentityAtEveryRate) {
    const std::vector<LONG> counts = SampleCounts();
    for (const auto& [hz, type] : kRates) {
        SCOPED_TRACE(hz);
        const LONGLONG perSample = kSecond / hz;
        for (const LONG n : counts) {
            CTimeValue v;
            ASSERT_TRUE(v.SetFromSamples(n, hz, 1));
            ASSERT_EQ(v.GetTicks(), n * perSample) << n;
            ASSERT_EQ(v.GetSampleCount(hz, 1), n) << n;
            ASSERT_EQ(v.GetUnits(type), n) << n;
            CTimeValue u;
            // SetUnits takes a magnitude and a separate sign. The count is widened before the
            // minus because -INT32_MIN does not fit in 32 bits.
            u.SetUnits(n < 0, n < 0 ? -static_cast<LONGLONG>(n) : n, 0, type);
            ASSERT_EQ(u, v) << n;
        }
    }
}

TEST(TimeValueSamples, TwentySevenSamplesAtFortyEightKilohertz) {
    CTimeValue v;
    ASSERT_TRUE(v.SetFromSamples(27, 48000, 1));
    EXPECT_EQ(v.GetTicks(), 27 * 47'040);
    EXPECT_EQ(v.GetSampleCount(48000, 1), 27);
}

TEST(TimeValueSamples, DivisorAndRatesThatAreNoWholeTickCount) {
    // 48000 * 1000 / 1001 Hz is a pulled-down rate; 44056 Hz has no whole tick count either.
    const std::pair<LONG, LONG> rates[] = {{48'000'000, 1001}, {44056, 1}, {96000, 2}, {7, 1}};
    // One sample at 48,000,000/1001 Hz lasts 47,087.04 ticks. It has to be stored as 47,088,
    // because 47,087 falls short of the sample and would read back as 0. INT32_MAX samples at 7 Hz
    // come to about 6.9e17 ticks, beyond CTimeValue::Max, and still have to be accepted.
    for (const auto& [rate, divisor] : rates) {
        for (LONG n : {0, 1, 2, 27, 999, 48'000, -1, -27, 1'000'001, INT32_MAX, INT32_MIN}) {
            CTimeValue v;
            ASSERT_TRUE(v.SetFromSamples(n, rate, divisor)) << rate << "/" << divisor << " " << n;
            EXPECT_EQ(v.GetSampleCount(rate, divisor), n) << rate << "/" << divisor << " " << n;
        }
    }
    CTimeValue half;
    ASSERT_TRUE(half.SetFromSamples(3, 96000, 2));
    EXPECT_EQ(half.GetTicks(), 3 * 47'040);
}

// A position taken at one pulled-down rate and read at another is the last sample at or before
// the instant, against exact rational arithmetic. A tick is 0.44 ns: where a sample of the
// reading rate falls within the same tick as the instant, no tick count can tell the two apart
// (the same tick must read back exactly at its own rate), and the read is one sample later.
TEST(TimeValueSamples, CrossRateReadsAreTheSampleAtOrBeforeTheInstant) {
    struct Pair {
        LONG fromRate, fromDivisor, toRate, toDivisor;
    };
    // The rates in a pair are close but not equal: 48,000,000/1001 is about 47,952.048 Hz against
    // 47952. Sample 1000 of the first is 999.999 samples of the second and has to read as 999.
    const Pair pairs[] = {
        {48'000'000, 1001, 47952, 1}, {47952, 1, 48'000'000, 1001}, {48'000'000, 1001, 48000, 1},
        {48000, 1, 48'000'000, 1001}, {44'100'000, 1001, 44056, 1},  {96'000'000, 1001, 96000, 1},
    };
    using U128 = unsigned __int128;
    constexpr U128 K = 2'257'920'000;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.fromRate << "/" << p.fromDivisor << " read at " << p.toRate << "/"
                                        << p.toDivisor);
        int sharedTicks = 0;
        for (LONG n = 0; n < 400'000; n += 1) {
            CTimeValue v;
            ASSERT_TRUE(v.SetFromSamples(n, p.fromRate, p.fromDivisor));
            const LONG read = v.GetSampleCount(p.toRate, p.toDivisor);
            // exact: floor(n fromDivisor toRate / (fromRate toDivisor))
            const U128 num = U128(static_cast<ULONGLONG>(n)) * static_cast<ULONGLONG>(p.fromDivisor) *
                             static_cast<ULONGLONG>(p.toRate);
            const U128 den = U128(static_cast<ULONGLONG>(p.fromRate)) * static_cast<ULONGLONG>(p.toDivisor);
            const LONG exact = static_cast<LONG>(num / den);
            if (read == exact) continue;
            // Only the next sample, and only when it lies within the instant's own tick.
            ASSERT_EQ(read, exact + 1) << n;
            // Asks whether sample number read starts at or before the stored tick, read *
            // toDivisor / toRate <= ticks / K, multiplied out so that no division rounds.
            const U128 next = U128(static_cast<ULONGLONG>(read)) * static_cast<ULONGLONG>(p.toDivisor) * K;
            ASSERT_LE(next, U128(static_cast<ULONGLONG>(v.GetTicks())) * static_cast<ULONGLONG>(p.toRate)) << n;
            ++sharedTicks;
        }
        // Caps the exception at under 40 of 400,000 reads per pair; without it a reader that is
        // often one sample late could still pass.
        EXPECT_LT(sharedTicks, 40) << "shared ticks should be rare";
    }
}

TEST(TimeValueSamples, BadRatesAreRefusedAndCountsSaturate) {
    CTimeValue v(123);
    EXPECT_FALSE(v.SetFromSamples(10, 0, 1));
    EXPECT_FALSE(v.SetFromSamples(10, 48000, 0));
    EXPECT_FALSE(v.SetFromSamples(10, -48000, 1));
    EXPECT_EQ(v.GetTicks(), 123);
    // 2^31 samples at 1 Hz with a large divisor do not fit in 64 bits of ticks.
    EXPECT_FALSE(v.SetFromSamples(INT32_MAX, 1, INT32_MAX));
    EXPECT_EQ(v.GetTicks(), 123);
    EXPECT_EQ(v.GetSampleCount(0, 1), 0);
    // Max is about 7.7e13 samples at 384 kHz, far beyond 32 bits, so the count stops at the end of
    // the range instead of wrapping to an unrelated number.
    EXPECT_EQ(CTimeValue::Max.GetSampleCount(384000, 1), INT32_MAX);
    EXPECT_EQ(CTimeValue::Min.GetSampleCount(384000, 1), INT32_MIN);
}

TEST(TimeValueRounding, UnitsRoundHalvesAwayAndTruncateTowardZero) {
    const LONGLONG U = 90'316'800;  // a frame at 25
    struct Case {
        LONGLONG ticks, rounded, truncated;
    };
    // Results mirror around zero: -(U / 2) rounds to -U just as U / 2 rounds to U, and one tick
    // beyond -3.5 U rounds to -4 U but truncates to -3 U. U is even, so U / 2 is an exact half.
    const Case cases[] = {
        {0, 0, 0},
        {U / 2 - 1, 0, 0},
        {U / 2, U, 0},
        {U - 1, U, 0},
        {3 * U + 7, 3 * U, 3 * U},
        {-(U / 2 - 1), 0, 0},
        {-(U / 2), -U, 0},
        {-(3 * U + U / 2 + 1), -4 * U, -3 * U},
    };
    for (const Case& c : cases) {
        CTimeValue v(c.ticks);
        EXPECT_EQ(v.Rounded(TCT_PAL_25).GetTicks(), c.rounded) << c.ticks;
        EXPECT_EQ(v.Truncated(TCT_PAL_25).GetTicks(), c.truncated) << c.ticks;
        EXPECT_EQ(v.GetTicks(), c.ticks);
        v.RoundToUnit(TCT_PAL_25);
        EXPECT_EQ(v.GetTicks(), c.rounded);
        CTimeValue w(c.ticks);
        w.TruncateToUnit(TCT_PAL_25);
        EXPECT_EQ(w.GetTicks(), c.truncated);
    }
}

TEST(TimeValueDays, TimeOfDayAndDays) {
    const LONGLONG D = CTimeValue::Day.GetTicks();
    struct Case {
        LONGLONG ticks, timeOfDay, days;
    };
    // Negative values count up from an earlier midnight: -1 is the last tick of day -1. A whole
    // negative day gives time of day D with the day one lower, so -D is day -2 plus D. Code using
    // TimeOfDay has to expect D itself as a result.
    const Case cases[] = {
        {0, 0, 0},       {1, 1, 0},          {D - 1, D - 1, 0},  {D, 0, 1},          {5 * D + 7, 7, 5},
        {-1, D - 1, -1}, {-D, D, -2},        {-D - 1, D - 1, -2}, {-3 * D + 5, 5, -3},
    };
    for (const Case& c : cases) {
        const CTimeValue v(c.ticks);
        EXPECT_EQ(v.TimeOfDay(TCT_PAL_25).GetTicks(), c.timeOfDay) << c.ticks;
        EXPECT_EQ(v.GetDays(TCT_PAL_25), c.days) << c.ticks;
        EXPECT_EQ(c.days * D + c.timeOfDay, c.ticks);
    }
    // A drop-frame day is 2,589,408 frames.
    CTimeValue dropDay;
    // The day must be the type's own. CTimeValue::Day is 195,084,288 ticks longer, about 2.6
    // frames, so with it this value would be 0 whole frames into day 1 instead of 3.
    dropDay.SetUnits(false, 2'589'408 + 3, 0, TCT_NTSC_2997_DROP);
    EXPECT_EQ(dropDay.GetDays(TCT_NTSC_2997_DROP), 1);
    EXPECT_EQ(dropDay.TimeOfDay(TCT_NTSC_2997_DROP).GetUnits(TCT_NTSC_2997_DROP), 3);
}

TEST(TimeValueDays, NearestDay) {
    const LONGLONG D = CTimeValue::Day.GetTicks(), H = CTimeValue::Hour.GetTicks();
    const CTimeValue ref(10 * D + 2 * H);
    struct Case {
        LONGLONG ticks, expected;
    };
    // NearestDay moves a value by whole days until it lies within half a day of ref; the time of
    // day stays. 13 D + 3 H is three days and an hour ahead and lands on 10 D + 3 H.
    const Case cases[] = {
        {10 * D + 2 * H, 10 * D + 2 * H},
        {10 * D + 14 * H, 10 * D + 14 * H},          // exactly half a day ahead stays
        {10 * D + 14 * H + 1, 9 * D + 14 * H + 1},   // beyond: one day back
        {13 * D + 3 * H, 10 * D + 3 * H},
        {9 * D + 14 * H, 9 * D + 14 * H},            // exactly half a day behind stays
        {9 * D + 14 * H - 1, 10 * D + 14 * H - 1},
        {2 * H, 10 * D + 2 * H},
        {-D, 10 * D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTimeValue(c.ticks).NearestDay(ref, TCT_PAL_25).GetTicks(), c.expected) << c.ticks;
    }
}

struct FieldCase {
    TimeCodeType type;
    LONGLONG units;
    int h, m, s, f;
};

TEST(TimeValueFields, FieldsOfUnitCounts) {
    // Drop-frame counting skips labels 00 and 01 at each minute that is not a multiple of ten, so
    // frame 1,799 is 00:00:59;29 and frame 1,800 is 00:01:00;02, while 17,982 is a plain
    // 00:10:00;00. For sample types the last field is the sample within the second, up to 47,999
    // at 48 kHz.
    const FieldCase cases[] = {
        {TCT_PAL_25, 25 * 3'723 + 4, 1, 2, 3, 4},
        {TCT_NTSC_2997, 30 * 60 + 2, 0, 1, 0, 2},
        {TCT_NTSC_2997_DROP, 1'800, 0, 1, 0, 2},
        {TCT_NTSC_2997_DROP, 1'799, 0, 0, 59, 29},
        {TCT_NTSC_2997_DROP, 1'798, 0, 0, 59, 28},
        {TCT_NTSC_2997_DROP, 3'598, 0, 2, 0, 2},
        {TCT_NTSC_2997_DROP, 17'981, 0, 9, 59, 29},
        {TCT_NTSC_2997_DROP, 17'982, 0, 10, 0, 0},
        {TCT_NTSC_2997_DROP, 107'892, 1, 0, 0, 0},
        {TCT_SMPTE_30_DROP, 1'800, 0, 1, 0, 2},
        {TCT_SAMPLES_48000, 48'000 * 61 + 12'345, 0, 1, 1, 12'345},
        {TCT_MILLISECONDS, 3'723'456, 1, 2, 3, 456},
        {TCT_HFR_120, 120 * 59 + 119, 0, 0, 59, 119},
        {TCT_CD_75, 75LL * 3600 * 25 + 1, 1, 0, 0, 1},  // hours wrap at 24
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.units);
        // Fields read the magnitude, so both signs give the same label; TimeOfDay, by contrast,
        // counts a negative value up from an earlier midnight.
        for (const bool negative : {false, true}) {
            CTimeValue v;
            v.SetUnits(negative, c.units, 0, c.type);
            EXPECT_EQ(v.GetHours(c.type), c.h);
            EXPECT_EQ(v.GetMinutes(c.type), c.m);
            EXPECT_EQ(v.GetSeconds(c.type), c.s);
            EXPECT_EQ(v.GetFrames(c.type), c.f);
        }
    }
}

TEST(TimeValueFields, HundredthsAndMilliseconds) {
    CTimeValue v;
    v.SetUnits(false, 7, 37, TCT_PAL_25);
    EXPECT_EQ(v.GetHundredths(TCT_PAL_25), 37);
    EXPECT_EQ(v.GetMilliseconds(), 294);  // 7.37 frames = 294.8 ms
    v.SetUnits(true, 7, 99, TCT_FILM_2398);
    EXPECT_EQ(v.GetHundredths(TCT_FILM_2398), 99);
}

TEST(TimeValueFields, SetFieldsDropFrameSkippedLabel) {
    CTimeValue v;
    v.SetFields(false, 0, 1, 0, 2, 0, TCT_NTSC_2997_DROP);
    EXPECT_EQ(v.GetUnits(TCT_NTSC_2997_DROP), 1'800);
    v.SetFields(false, 0, 1, 0, 0, 0, TCT_NTSC_2997_DROP);  // a label drop-frame counting skips
    // Label 00:01:00;00 is 1,800 by plain counting, less the two labels skipped at this minute:
    // 1,798. That frame carries the label 00:00:59;28, which is what reads back.
    EXPECT_EQ(v.GetUnits(TCT_NTSC_2997_DROP), 1'798);
    EXPECT_EQ(v.GetSeconds(TCT_NTSC_2997_DROP), 59);
    EXPECT_EQ(v.GetFrames(TCT_NTSC_2997_DROP), 28);
    v.SetFields(true, 23, 59, 59, 29, 0, TCT_NTSC_2997_DROP);
    EXPECT_EQ(v.GetUnits(TCT_NTSC_2997_DROP), -(2'589'408 - 1));
}

TEST(TimeValueFields, FieldStepsReplaceOneFieldAndKeepTheSign) {
    for (const bool negative : {false, true}) {
        CTimeValue v;
        v.SetFields(negative, 1, 2, 3, 4, 50, TCT_PAL_25);
        v.SetMinutes(40, TCT_PAL_25);
        v.SetFrames(24, TCT_PAL_25);
        v.SetHundredths(10, TCT_PAL_25);
        EXPECT_EQ(v.IsNegative(), negative ? 0x80 : 0);
        EXPECT_EQ(v.GetHours(TCT_PAL_25), 1);
        EXPECT_EQ(v.GetMinutes(TCT_PAL_25), 40);
        EXPECT_EQ(v.GetSeconds(TCT_PAL_25), 3);
        EXPECT_EQ(v.GetFrames(TCT_PAL_25), 24);
        EXPECT_EQ(v.GetHundredths(TCT_PAL_25), 10);
        v.SetDays(3, TCT_PAL_25);
        EXPECT_EQ(v.GetTicks(), (negative ? -1 : 1) * (3 * CTimeValue::Day.GetTicks() + CTimeValue::Hour.GetTicks() +
                                                       40 * CTimeValue::Minute.GetTicks() + 3 * kSecond +
                                                       24LL * 90'316'800 + 9'031'680));
    }
    CTimeValue ms;
    ms.SetUnits(false, 1'500, 0, TCT_MILLISECONDS);
    ms.SetMilliseconds(250);
    EXPECT_EQ(ms.GetUnits(TCT_MILLISECONDS), 1'250);
    CTimeValue dropMinutes;
    dropMinutes.SetFields(false, 0, 17, 30, 5, 0, TCT_NTSC_2997_DROP);
    // Going from minute 17 to 23 passes minute 20, which skips no labels. The step is 10,790
    // frames; six drop minutes of 1,798 would give 10,788 and miss by two, so adding a fixed
    // minute span does not work.
    dropMinutes.SetMinutes(23, TCT_NTSC_2997_DROP);
    EXPECT_EQ(dropMinutes.GetMinutes(TCT_NTSC_2997_DROP), 23);
    EXPECT_EQ(dropMinutes.GetSeconds(TCT_NTSC_2997_DROP), 30);
    EXPECT_EQ(dropMinutes.GetFrames(TCT_NTSC_2997_DROP), 5);
}

TEST(TimeValueFields, TotalMinutesFollowTheLabels) {
    struct Case {
        TimeCodeType type;
        LONGLONG units;
        LONGLONG minutes;
    };
    // Dividing by the drop-frame minute would fail: 1,799 / 1,798 is already 1 and 17,981 / 1,798
    // is 10, while the labels still say minute 0 and minute 9. The count also runs on past a day,
    // 1,440 + 1 in the last row.
    const Case cases[] = {
        {TCT_PAL_25, 25 * 60 * 61 - 1, 60},
        {TCT_PAL_25, 25 * 60 * 61, 61},
        {TCT_NTSC_2997_DROP, 1'799, 0},
        {TCT_NTSC_2997_DROP, 1'800, 1},
        {TCT_NTSC_2997_DROP, 17'981, 9},  // 00:09:59;29
        {TCT_NTSC_2997_DROP, 17'982, 10},
        {TCT_NTSC_2997_DROP, 2'589'408 + 1'800, 1'441},
    };
    for (const Case& c : cases) {
        CTimeValue v;
        v.SetUnits(false, c.units, 0, c.type);
        EXPECT_EQ(v.GetTotalMinutes(c.type), c.minutes) << c.type << " " << c.units;
        v.SetSign(0x80);
        EXPECT_EQ(v.GetTotalMinutes(c.type), -c.minutes) << c.type << " " << c.units;
    }
}

TEST(TimeValueTypes, UnknownTypesStayInsideTheTable) {
    const TimeCodeType unknown[] = {TCT_NONE, static_cast<TimeCodeType>(39), static_cast<TimeCodeType>(-1),
                                    static_cast<TimeCodeType>(1'000'000)};
    for (const TimeCodeType t : unknown) {
        // Types index TimeCodeTypeTable, so one outside it must be caught before the lookup. Units
        // and fields are then read in milliseconds, whereas the rates are 0 and Parse refuses.
        CTimeValue v(CTimeValue::Hour);
        EXPECT_EQ(v.GetUnits(t), 3'600'000) << t;  // read as milliseconds
        EXPECT_EQ(v.GetHours(t), 1);
        EXPECT_EQ(CTimeValue::GetRealRate(t), 0.0);
        EXPECT_EQ(CTimeValue::GetRealRateFloat(t), 0.0f);
        EXPECT_EQ(CTimeValue::TimeCodeTypeName(t), u"Wrong /*TC::*/TimeCode Type");
        EXPECT_FALSE(v.Parse(u"00:00:00:00", t));
    }
}

TEST(TimeValueTypes, TypeHelpers) {
    EXPECT_EQ(CTimeValue::TimeCodeTypeName(TCT_PAL_25), u"PAL  (25 fps)");
    EXPECT_EQ(CTimeValue::TimeCodeTypeName(TCT_NTSC_2997_DROP), u"NTSC (29.97 fps Drop)");
    EXPECT_EQ(CTimeValue::TimeCodeTypeName(TCT_MILLISECONDS), u"1 [ms]");
    EXPECT_EQ(CTimeValue::TimeCodeTypeName(TCT_HFR_100), u"100.00 fps");
    EXPECT_EQ(CTimeValue::TimeCodeTypeName(TCT_HFR_120), u"120.00 fps");
    // The nominal 29.97, not the 30 / 1.001 = 29.97003 that the tick spans give.
    EXPECT_DOUBLE_EQ(CTimeValue::GetRealRate(TCT_NTSC_2997), 29.97);
    EXPECT_FLOAT_EQ(CTimeValue::GetRealRateFloat(TCT_HFR_11988), 119.88f);
    EXPECT_EQ(CTimeValue::OneSecondOf(TCT_FILM_2398).GetTicks(), 2'260'177'920);
    EXPECT_EQ(CTimeValue::OneMinuteOf(TCT_NTSC_2997_DROP).GetTicks(), 135'459'996'672);
    EXPECT_EQ(CTimeValue::OneHourOf(TCT_SMPTE_30_DROP).GetTicks(), 8'120'383'488'000);

    for (int t = -1; t <= 41; ++t) {
        const auto type = static_cast<TimeCodeType>(t);
        const bool drop = t == 1 || t == 5 || t == 7;
        EXPECT_EQ(CTimeValue::IsDropFrameType(type), drop) << t;
        // The order of the tests matters: 8 is taken out first because it sits between the frame
        // rates and the sampling rates. -1 ends up in kind 0 and 39 to 41 in kind 5, so the kind
        // does not show whether a type exists.
        const LONG kind = t == 8 ? 3 : t <= 7 ? 0 : t <= 22 ? 1 : t == 23 ? 2 : 5;
        EXPECT_EQ(CTimeValue::KindOfType(type), kind) << t;
    }

    struct KindCase {
        LONG kind;
        LONG first, last, lookup;
    };
    const KindCase kinds[] = {{0, 0, 7, 9},     {1, 9, 22, 14},   {2, 23, 23, 16}, {3, 8, 8, 1},
                              {4, 40, 40, 40},  {5, 40, 40, 40},  {-1, 40, 40, 40}};
    for (const KindCase& k : kinds) {
        EXPECT_EQ(CTimeValue::FirstTypeOfKind(k.kind), k.first) << k.kind;
        EXPECT_EQ(CTimeValue::LastTypeOfKind(k.kind), k.last) << k.kind;
        EXPECT_EQ(CTimeValue::KindLookup(k.kind), k.lookup) << k.kind;
    }

    struct DigitsCase {
        LONG kind;
        bool hundredths;
        TimeCodeType type;
        LONG digits;
    };
    // Enough digits for the largest unit in a second: 383,999 needs six and 95,999 five.
    // Hundredths add two digits for kind 0 and nothing for the sample kind.
    const DigitsCase digits[] = {
        {0, true, TCT_PAL_25, 4},         {0, false, TCT_PAL_25, 2},        {1, false, TCT_SAMPLES_384000, 6},
        {1, false, TCT_SAMPLES_128000, 6}, {1, false, TCT_SAMPLES_96000, 5}, {1, true, TCT_SAMPLES_22050, 5},
        {2, false, TCT_MILLISECONDS, 3},  {3, false, TCT_CD_75, 2},         {5, false, TCT_HFR_120, 0},
        {40, true, TCT_NONE, 0},
    };
    for (const DigitsCase& d : digits) {
        EXPECT_EQ(CTimeValue::SubUnitDigits(d.kind, d.hundredths, d.type), d.digits) << d.kind << " " << d.type;
    }
}

TEST(TimeValueTypes, RealRateRecognition) {
    struct Case {
        float rate;
        bool drop;
        LONG type;
    };
    // Frame rates match with a tolerance, 29.98 counting as 29.97, but sampling rates have to be
    // exact: 48001 and 44100.5 are refused. The drop flag matters only where a drop type exists,
    // so 24 and 120 ignore it.
    const Case cases[] = {
        {23.976f, false, 0}, {23.976f, true, 1},  {24.0f, true, 2},      {25.0f, false, 3},
        {29.97f, true, 5},   {29.97f, false, 4},  {30.0f, true, 7},      {30.01f, false, 6},
        {29.98f, false, 4},  {47.952f, false, 24},  {48.0f, false, 25},
        {50.0f, false, 26},  {59.94f, false, 27}, {60.0f, false, 28},    {71.928f, false, 29},
        {72.0f, false, 30},  {75.0f, false, 31},  {89.91f, false, 32},   {90.0f, false, 33},
        {95.904f, false, 34}, {96.0f, false, 35}, {100.0f, false, 36},   {119.88f, false, 37},
        {120.0f, true, 38},  {26.0f, false, 40},  {0.0f, false, 40},     {-25.0f, false, 40},
        {998.0f, false, 40}, {1000.0f, false, 23}, {48000.0f, false, 18}, {48001.0f, false, 40},
        {384000.0f, false, 9}, {22050.0f, false, 22}, {44100.5f, false, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTimeValue::RealRateToTimeCodeType(c.rate, c.drop), c.type) << c.rate << " " << c.drop;
    }
    EXPECT_TRUE(CTimeValue::IsNearRate(25.0125, 25.0f));
    EXPECT_FALSE(CTimeValue::IsNearRate(25.013, 25.0f));
    EXPECT_TRUE(CTimeValue::IsNearRate(24.9875, 25.0f));
    EXPECT_FALSE(CTimeValue::IsNearRate(24.987, 25.0f));
}

TEST(TimeValueTypes, SplitHighFrameRate) {
    struct Case {
        LONG type, base, multiplier;
    };
    const Case cases[] = {
        {24, 0, 2}, {25, 2, 2}, {26, 3, 2}, {27, 4, 2}, {28, 6, 2}, {29, 0, 3}, {30, 2, 3},
        {31, 3, 3}, {32, 4, 3}, {33, 6, 3}, {34, 0, 4}, {35, 2, 4}, {36, 3, 4}, {37, 4, 4},
        {38, 6, 4}, {3, 3, 1},  {8, 8, 1},  {23, 23, 1}, {40, 40, 1}, {-1, -1, 1},
    };
    for (const Case& c : cases) {
        // A copy, because the call overwrites its argument with the base type: 37 becomes 4, and
        // the return value is 4 as well since 119.88 is 4 * 29.97.
        auto type = static_cast<TimeCodeType>(c.type);
        EXPECT_EQ(CTimeValue::SplitHighFrameRate(type), c.multiplier) << c.type;
        EXPECT_EQ(type, c.base) << c.type;
        // The base rate times the multiplier is the high rate.
        if (c.multiplier > 1) {
            // The multiplier guard also keeps -1 and 40 from being used as table indices. The
            // seconds are equal because a high rate splits the base frame: 30 units become 120 in
            // the same ticks.
            EXPECT_EQ(TimeCodeTypeTable[static_cast<std::size_t>(c.base)].ticksPerSecond,
                      TimeCodeTypeTable[static_cast<std::size_t>(c.type)].ticksPerSecond);
            EXPECT_EQ(TimeCodeTypeTable[static_cast<std::size_t>(c.base)].unitsPerSecond * c.multiplier,
                      TimeCodeTypeTable[static_cast<std::size_t>(c.type)].unitsPerSecond);
        }
    }
}

}  // namespace
