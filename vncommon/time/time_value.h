#pragma once
// Tick time: one signed 64-bit count, fine enough that every sample of every supported rate and
// every frame of every supported frame rate (the 1000/1001 rates included) is a whole number of
// ticks, so positions convert between rates without rounding error.

#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"

// The time formats of tick time. Values outside 0..38 are representable (40 means none).
enum TimeCodeType : LONG {
    TCT_FILM_2398 = 0,
    TCT_FILM_2398_DROP = 1,
    TCT_FILM_24 = 2,
    TCT_PAL_25 = 3,
    TCT_NTSC_2997 = 4,
    TCT_NTSC_2997_DROP = 5,
    TCT_SMPTE_30 = 6,
    TCT_SMPTE_30_DROP = 7,
    TCT_CD_75 = 8,
    TCT_SAMPLES_384000 = 9,
    TCT_SAMPLES_352800 = 10,
    TCT_SAMPLES_256000 = 11,
    TCT_SAMPLES_192000 = 12,
    TCT_SAMPLES_176400 = 13,
    TCT_SAMPLES_128000 = 14,
    TCT_SAMPLES_96000 = 15,
    TCT_SAMPLES_88200 = 16,
    TCT_SAMPLES_64000 = 17,
    TCT_SAMPLES_48000 = 18,
    TCT_SAMPLES_44100 = 19,
    TCT_SAMPLES_32000 = 20,
    TCT_SAMPLES_24000 = 21,
    TCT_SAMPLES_22050 = 22,
    TCT_MILLISECONDS = 23,
    TCT_HFR_47952 = 24,
    TCT_HFR_48 = 25,
    TCT_HFR_50 = 26,
    TCT_HFR_5994 = 27,
    TCT_HFR_60 = 28,
    TCT_HFR_71928 = 29,
    TCT_HFR_72 = 30,
    TCT_HFR_75 = 31,
    TCT_HFR_8991 = 32,
    TCT_HFR_90 = 33,
    TCT_HFR_95904 = 34,
    TCT_HFR_96 = 35,
    TCT_HFR_100 = 36,
    TCT_HFR_11988 = 37,
    TCT_HFR_120 = 38,
    TCT_NONE = 40,
};
inline constexpr int kTimeCodeTypeCount = 39;

enum TimeCodeKind : LONG {
    TCK_TIMECODE = 0,
    TCK_SAMPLES = 1,
    TCK_MILLISECONDS = 2,
    TCK_CD = 3,
    TCK_HIGH_FRAME_RATE = 5,
    TCK_NONE = 40,
};

// Text layouts of CTimeValue::Format. "Time of day" layouts wrap at 24 hours, "signed" ones show
// the magnitude with its sign, "days" ones prefix the day number.
enum TimeDisplayStyle : LONG {
    TDS_HMS = 0,                        // 01:02:03
    TDS_HMS_FRAMES = 1,                 // 01:02:03:04
    TDS_HMS_SAMPLES = 2,                // 01:02:03:12345
    TDS_HMS_FRAMES_HUNDREDTHS = 3,      // 01:02:03:04.50
    TDS_HMS_MILLISECONDS = 4,           // 01:02:03:456
    TDS_SIGNED_HMS = 5,                 // +01:02:03
    TDS_SIGNED_FRAMES = 6,
    TDS_SIGNED_SAMPLES = 7,
    TDS_SIGNED_FRAMES_HUNDREDTHS = 8,
    TDS_SIGNED_MILLISECONDS = 9,
    TDS_DAYS_HMS = 10,                  // (0) 01:02:03
    TDS_DAYS_FRAMES = 11,
    TDS_DAYS_SAMPLES = 12,
    TDS_DAYS_FRAMES_HUNDREDTHS = 13,
    TDS_DAYS_MILLISECONDS = 14,
    TDS_MINUTES_FRAMES = 15,            // 62:03:04 (minutes of the day)
};

// One row per TimeCodeType: tick counts of its spans, nominal units a second and the real rate.
struct TimeCodeTypeInfo {
    LONGLONG ticksPerDay;
    LONGLONG ticksPerHour;
    LONGLONG ticksPerTenMinutes;
    LONGLONG ticksPerMinute;
    LONGLONG ticksPerSecond;
    LONGLONG ticksPerUnit;
    LONG unitsPerSecond;  // nominal: 30 for 29.97
    double realRate;
};

namespace vncommon::time_detail {

inline constexpr LONGLONG kTicksPerSecond = 2'257'920'000;
inline constexpr LONGLONG kTicksPerSecond1001 = 2'260'177'920;  // a second of a 1000/1001 rate

struct TypeDef {
    LONG unitsPerSecond;
    LONGLONG ticksPerSecond;
    bool dropCounting;
    double realRate;
};

constexpr TimeCodeTypeInfo MakeRow(const TypeDef& d) {
    const LONGLONG unit = d.ticksPerSecond / d.unitsPerSecond;
    if (d.dropCounting) {
        // Two frame labels are skipped at each minute except every tenth.
        return {2'589'408 * unit, 107'892 * unit, 17'982 * unit, 1'798 * unit, d.ticksPerSecond,
                unit, d.unitsPerSecond, d.realRate};
    }
    return {86'400 * d.ticksPerSecond, 3'600 * d.ticksPerSecond, 600 * d.ticksPerSecond,
            60 * d.ticksPerSecond, d.ticksPerSecond, unit, d.unitsPerSecond, d.realRate};
}

inline constexpr TypeDef kTypeDefs[kTimeCodeTypeCount] = {
    {24, kTicksPerSecond1001, false, 23.98},
    // 23.98 "drop" skips no labels (nothing drifts at 24 frames to correct); it counts like
    // 23.98 and only prints the drop separator, so its fields nest like every other type.
    {24, kTicksPerSecond1001, false, 23.98},
    {24, kTicksPerSecond, false, 24},
    {25, kTicksPerSecond, false, 25},
    {30, kTicksPerSecond1001, false, 29.97},
    {30, kTicksPerSecond1001, true, 29.97},
    {30, kTicksPerSecond, false, 30},
    {30, kTicksPerSecond, true, 30},
    {75, kTicksPerSecond, false, 75},
    {384000, kTicksPerSecond, false, 384000},
    {352800, kTicksPerSecond, false, 352800},
    {256000, kTicksPerSecond, false, 256000},
    {192000, kTicksPerSecond, false, 192000},
    {176400, kTicksPerSecond, false, 176400},
    {128000, kTicksPerSecond, false, 128000},
    {96000, kTicksPerSecond, false, 96000},
    {88200, kTicksPerSecond, false, 88200},
    {64000, kTicksPerSecond, false, 64000},
    {48000, kTicksPerSecond, false, 48000},
    {44100, kTicksPerSecond, false, 44100},
    {32000, kTicksPerSecond, false, 32000},
    {24000, kTicksPerSecond, false, 24000},
    {22050, kTicksPerSecond, false, 22050},
    {1000, kTicksPerSecond, false, 1000},
    {48, kTicksPerSecond1001, false, 47.952},
    {48, kTicksPerSecond, false, 48},
    {50, kTicksPerSecond, false, 50},
    {60, kTicksPerSecond1001, false, 59.94},
    {60, kTicksPerSecond, false, 60},
    {72, kTicksPerSecond1001, false, 71.928},
    {72, kTicksPerSecond, false, 72},
    {75, kTicksPerSecond, false, 75},
    {90, kTicksPerSecond1001, false, 89.91},
    {90, kTicksPerSecond, false, 90},
    {96, kTicksPerSecond1001, false, 95.904},
    {96, kTicksPerSecond, false, 96},
    {100, kTicksPerSecond, false, 100},
    {120, kTicksPerSecond1001, false, 119.88},
    {120, kTicksPerSecond, false, 120},
};

constexpr std::array<TimeCodeTypeInfo, kTimeCodeTypeCount> MakeTable() {
    std::array<TimeCodeTypeInfo, kTimeCodeTypeCount> t{};
    for (int i = 0; i < kTimeCodeTypeCount; ++i) t[static_cast<std::size_t>(i)] = MakeRow(kTypeDefs[i]);
    return t;
}

}  // namespace vncommon::time_detail

inline constexpr std::array<TimeCodeTypeInfo, kTimeCodeTypeCount> TimeCodeTypeTable =
    vncommon::time_detail::MakeTable();

constexpr bool IsKnownTimeCodeType(LONG type) { return type >= 0 && type < kTimeCodeTypeCount; }

// The row of a type; a type outside 0..38 reads the milliseconds row, so that a stray type
// (an unknown frame rate mapped to 40, say) never reads outside the table or divides by zero.
constexpr const TimeCodeTypeInfo& TimeCodeTypeRow(LONG type) {
    return TimeCodeTypeTable[static_cast<std::size_t>(IsKnownTimeCodeType(type) ? type : TCT_MILLISECONDS)];
}

class CTimeValue {
public:
    static constexpr LONGLONG kTicksPerSecond = vncommon::time_detail::kTicksPerSecond;
    static constexpr LONGLONG kTicksPerMillisecond = 2'257'920;
    // Frame layouts are printed 1/32000 s late so that a position a hair before a frame edge
    // (a sample-rounded position) shows the frame it belongs to.
    static constexpr LONGLONG kFrameDisplayBias = 70'560;

    static const CTimeValue Zero;
    static const CTimeValue Second;
    static const CTimeValue Minute;
    static const CTimeValue Hour;
    static const CTimeValue Day;
    static const CTimeValue Min;
    static const CTimeValue Max;
    static const CTimeValue Invalid;  // one above Max: no valid time
    static const std::array<CTimeValue, kTimeCodeTypeCount> UnitOf;

    constexpr CTimeValue() = default;
    constexpr CTimeValue(LONGLONG ticks) : m_ticks(ticks) {}  // NOLINT: a count is a time
    constexpr CTimeValue& operator=(LONGLONG ticks) {
        m_ticks = ticks;
        return *this;
    }

    // ---- construction and arithmetic ------------------------------------------------------
    constexpr void SetZero() { m_ticks = 0; }
    constexpr void Assign(const CTimeValue& other) { m_ticks = other.m_ticks; }
    constexpr void SetTicks(DWORD low, LONG high) {
        m_ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low);
    }
    constexpr LONGLONG GetTicks() const { return m_ticks; }
    constexpr DWORD GetLowPart() const { return static_cast<DWORD>(static_cast<ULONGLONG>(m_ticks)); }
    constexpr LONG GetHighPart() const {
        return static_cast<LONG>(static_cast<DWORD>(static_cast<ULONGLONG>(m_ticks) >> 32));
    }

    // count units (+ hundredths of a unit) of the type, negated when negative is set.
    void SetUnits(bool negative, LONGLONG count, BYTE hundredths, TimeCodeType type);

    // count samples at rate/divisor Hz. Exact integer arithmetic: the result is the first tick
    // at or after the sample's instant, so GetSampleCount with the same rate gives count back.
    // False, value unchanged, for a rate or divisor <= 0 or a result beyond 64 bits.
    bool SetFromSamples(LONG count, LONG rate, LONG divisor);
    // Samples at rate/divisor Hz, toward zero, saturated to 32 bits; 0 for a rate or divisor <= 0.
    LONG GetSampleCount(LONG rate, LONG divisor) const;

    // Builds the value from its fields; see the field steps below.
    void SetFields(bool negative, BYTE hours, BYTE minutes, BYTE seconds, LONG units,
                   BYTE hundredths, TimeCodeType type);

    // Reads "[+|-]hh:mm:ss:uu[.cc]" (any run of ':', '.', ';' separates). False, value
    // unchanged, for anything that is not such a time with fields in range.
    bool Parse(std::u16string_view text, TimeCodeType type);
    bool Parse(const char16_t* text, TimeCodeType type);

    // The 8 data bytes of an LTC frame (digits in the low bits; frame pairs above 30 frames a
    // second, as ToTimeCodeBytes writes them). FromLTCBytes refuses a word whose digits are not
    // a time of day at the type's rate and then becomes Invalid.
    bool FromLTCBytes(std::span<const BYTE, 8> bytes, TimeCodeType type);
    void FromLTCBytesUnchecked(std::span<const BYTE, 8> bytes, TimeCodeType type);
    // As the unchecked reader, frame tens from three bits.
    void FromTimeCodeBytes(std::span<const BYTE, 8> bytes, TimeCodeType type);

    // Two's-complement arithmetic without overflow test: Min and Max bound the values in use.
    constexpr CTimeValue& operator+=(const CTimeValue& o) {
        m_ticks = Wrap(static_cast<ULONGLONG>(m_ticks) + static_cast<ULONGLONG>(o.m_ticks));
        return *this;
    }
    constexpr CTimeValue& operator-=(const CTimeValue& o) {
        m_ticks = Wrap(static_cast<ULONGLONG>(m_ticks) - static_cast<ULONGLONG>(o.m_ticks));
        return *this;
    }
    friend constexpr CTimeValue operator+(CTimeValue a, const CTimeValue& b) { return a += b; }
    friend constexpr CTimeValue operator-(CTimeValue a, const CTimeValue& b) { return a -= b; }
    // Remainder toward zero; a zero divisor leaves the value as it is.
    constexpr CTimeValue operator%(const CTimeValue& d) const {
        if (d.m_ticks == 0) return *this;
        if (d.m_ticks == -1) return CTimeValue(0);
        return CTimeValue(m_ticks % d.m_ticks);
    }
    static constexpr CTimeValue PositiveModulo(const CTimeValue& a, const CTimeValue& b) {
        if (b.m_ticks == 0) return a;
        return (CTimeValue((a % b).m_ticks) + b) % b;
    }
    friend constexpr bool operator==(const CTimeValue&, const CTimeValue&) = default;
    friend constexpr auto operator<=>(const CTimeValue&, const CTimeValue&) = default;

    // The archive receives two 32-bit words, low word first.
    template <typename Archive>
    void Store(Archive& ar) const {
        ar << GetLowPart() << static_cast<DWORD>(GetHighPart());
    }
    template <typename Archive>
    void Load(Archive& ar) {
        DWORD low = 0, high = 0;
        ar >> low >> high;
        SetTicks(low, static_cast<LONG>(high));
    }

    // ---- units, rounding and fields --------------------------------------------------------
    LONGLONG GetUnits(TimeCodeType type) const;         // toward zero
    LONGLONG GetTotalMinutes(TimeCodeType type) const;  // minute labels passed, toward zero

    CTimeValue& RoundToUnit(TimeCodeType type);  // halves away from zero
    CTimeValue Rounded(TimeCodeType type) const;
    CTimeValue& TruncateToUnit(TimeCodeType type);  // toward zero
    CTimeValue Truncated(TimeCodeType type) const;

    // Within [0, day] for a negative value (minus one tick gives a day less one tick, minus
    // exactly one day gives a full day) so that GetDays * day + TimeOfDay is the value.
    CTimeValue TimeOfDay(TimeCodeType type) const;
    // The value moved by whole days to within half a day of reference.
    CTimeValue NearestDay(const CTimeValue& reference, TimeCodeType type) const;
    LONGLONG GetDays(TimeCodeType type) const;  // toward zero, less one when negative

    // Fields of the magnitude.
    BYTE GetHours(TimeCodeType type) const;
    BYTE GetMinutes(TimeCodeType type) const;
    BYTE GetSeconds(TimeCodeType type) const;
    LONG GetFrames(TimeCodeType type) const;  // units within the second
    BYTE GetHundredths(TimeCodeType type) const;
    LONG GetMilliseconds() const;

    constexpr BYTE IsNegative() const { return m_ticks < 0 ? 0x80 : 0; }
    // flag: 0x80 negative, 0 positive.
    constexpr void SetSign(BYTE flag) {
        if ((flag != 0) != (m_ticks < 0)) m_ticks = Wrap(0 - static_cast<ULONGLONG>(m_ticks));
    }

    // Field steps: each replaces one field of the magnitude and keeps the sign.
    void SetHundredths(BYTE hundredths, TimeCodeType type);
    void SetFrames(LONG frames, TimeCodeType type);
    void SetSeconds(BYTE seconds, TimeCodeType type);
    void SetMinutes(BYTE minutes, TimeCodeType type);
    void SetHours(BYTE hours, TimeCodeType type);
    void SetDays(LONGLONG days, TimeCodeType type);
    void SetMilliseconds(LONG milliseconds);

    // ---- text and bytes --------------------------------------------------------------------
    std::u16string Format(TimeCodeType type, TimeDisplayStyle style) const;
    // Same text into the caller's buffer of size units; the swprintf_s result (-1 when it does
    // not fit). Allocates nothing.
    int FormatToBuffer(TimeCodeType type, TimeDisplayStyle style, char16_t* buffer,
                       std::size_t size) const;

    // The 20-byte timecode record of the time of day: LTC data bytes 0..7 (digits, drop flag,
    // biphase-mark correction bit), the digits again in 8..15 and packed BCD in 16..19. Above
    // 30 frames a second the digits count frame pairs, a flag marking the second frame (bit 59
    // at 50 frames a second, bit 27 otherwise, with no correction bit where the flag sits).
    // False, and all zeros, where the frame does not fit two digits of frame tens.
    bool ToTimeCodeBytes(std::span<BYTE, 20> bytes, TimeCodeType type) const;

    // ---- helpers of the type table ---------------------------------------------------------
    static double GetRealRate(TimeCodeType type);  // 0 for an unknown type
    static float GetRealRateFloat(TimeCodeType type);
    static std::u16string TimeCodeTypeName(TimeCodeType type);
    static CTimeValue OneUnitOf(TimeCodeType type);
    static CTimeValue OneSecondOf(TimeCodeType type);
    static CTimeValue OneMinuteOf(TimeCodeType type);
    static CTimeValue OneHourOf(TimeCodeType type);
    static CTimeValue OneDayOf(TimeCodeType type);
    static bool IsDropFrameType(TimeCodeType type);
    static TimeCodeKind KindOfType(TimeCodeType type);
    static TimeCodeType FirstTypeOfKind(LONG kind);
    static TimeCodeType LastTypeOfKind(LONG kind);
    static LONG KindLookup(LONG kind);
    static LONG SubUnitDigits(LONG kind, bool withHundredths, TimeCodeType type);
    static bool IsNearRate(double rate, float nominal);
    static TimeCodeType RealRateToTimeCodeType(float rate, bool drop);
    // Replaces a high-frame-rate type by its base type; returns the multiplier (1 otherwise).
    static LONG SplitHighFrameRate(TimeCodeType& type);

private:
    static constexpr LONGLONG Wrap(ULONGLONG v) { return static_cast<LONGLONG>(v); }

    LONGLONG m_ticks = 0;
};

static_assert(sizeof(CTimeValue) == 8 && alignof(CTimeValue) == 8);
static_assert(std::endian::native == std::endian::little, "the low half comes first in memory");

inline constexpr CTimeValue CTimeValue::Zero{0};
inline constexpr CTimeValue CTimeValue::Second{TimeCodeTypeTable[TCT_PAL_25].ticksPerSecond};
inline constexpr CTimeValue CTimeValue::Minute{TimeCodeTypeTable[TCT_PAL_25].ticksPerMinute};
inline constexpr CTimeValue CTimeValue::Hour{TimeCodeTypeTable[TCT_PAL_25].ticksPerHour};
inline constexpr CTimeValue CTimeValue::Day{TimeCodeTypeTable[TCT_PAL_25].ticksPerDay};
inline constexpr CTimeValue CTimeValue::Min{-450'000'000'000'000'000};
inline constexpr CTimeValue CTimeValue::Max{450'000'000'000'000'000};
inline constexpr CTimeValue CTimeValue::Invalid{450'000'000'000'000'001};

namespace vncommon::time_detail {
constexpr std::array<CTimeValue, kTimeCodeTypeCount> MakeUnits() {
    std::array<CTimeValue, kTimeCodeTypeCount> u{};
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = CTimeValue(TimeCodeTypeTable[i].ticksPerUnit);
    return u;
}
}  // namespace vncommon::time_detail

inline constexpr std::array<CTimeValue, kTimeCodeTypeCount> CTimeValue::UnitOf =
    vncommon::time_detail::MakeUnits();
