#include "vncommon/time/time_value.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "platform/core/format.h"

using ULL = ULONGLONG;

static_assert(TimeCodeTypeTable[TCT_PAL_25].ticksPerDay == 195'084'288'000'000);
static_assert(TimeCodeTypeTable[TCT_NTSC_2997_DROP].ticksPerDay == 195'084'092'915'712);
static_assert(TimeCodeTypeTable[TCT_NTSC_2997_DROP].ticksPerTenMinutes == 1'354'750'645'248);
static_assert(TimeCodeTypeTable[TCT_SMPTE_30_DROP].ticksPerMinute == 135'324'672'000);
static_assert(TimeCodeTypeTable[TCT_HFR_11988].ticksPerUnit == 18'834'816);
static_assert(TimeCodeTypeTable[TCT_SAMPLES_22050].ticksPerUnit == 102'400);

namespace {

constexpr LONGLONG Wrap(ULL v) { return static_cast<LONGLONG>(v); }
constexpr ULL Magnitude(LONGLONG t) { return t < 0 ? 0 - static_cast<ULL>(t) : static_cast<ULL>(t); }
constexpr LONGLONG WithSign(ULL magnitude, bool negative) {
    return Wrap(negative ? 0 - magnitude : magnitude);
}

bool CountsDropFrames(TimeCodeType type) {
    return type == TCT_NTSC_2997_DROP || type == TCT_SMPTE_30_DROP;
}

// Every field of a magnitude, computed the one way both the getters and Format use.
struct Fields {
    ULL hours;
    ULL minutes;
    ULL seconds;
    ULL frames;
    ULL hundredths;
    ULL milliseconds;
};

ULL HoursOf(ULL a, const TimeCodeTypeInfo& r) { return (a / static_cast<ULL>(r.ticksPerHour)) % 24; }

// Minute and position within the minute of a drop-frame count: the first minute of each ten
// holds M + 2U ticks, the nine others M and begin two units late.
void DropMinute(ULL a, const TimeCodeTypeInfo& r, ULL& minutes, ULL& position) {
    const ULL T = static_cast<ULL>(r.ticksPerTenMinutes);
    const ULL M = static_cast<ULL>(r.ticksPerMinute);
    const ULL U2 = 2 * static_cast<ULL>(r.ticksPerUnit);
    const ULL q = a / T;
    const ULL rem = a % T;
    if (rem < M + U2) {
        minutes = (q % 6) * 10;
        position = rem;
    } else {
        minutes = (q % 6) * 10 + (rem - U2) / M;
        position = (rem - M - U2) % M + U2;
    }
}

ULL MinutesOf(ULL a, const TimeCodeTypeInfo& r, bool drop) {
    if (!drop) return (a / static_cast<ULL>(r.ticksPerMinute)) % 60;
    ULL m = 0, p = 0;
    DropMinute(a, r, m, p);
    return m;
}

ULL SecondsOf(ULL a, const TimeCodeTypeInfo& r, bool drop) {
    const ULL S = static_cast<ULL>(r.ticksPerSecond);
    if (!drop) return (a / S) % 60;
    ULL m = 0, p = 0;
    DropMinute(a, r, m, p);
    return p / S;
}

ULL FramesOf(ULL a, const TimeCodeTypeInfo& r, bool drop) {
    const ULL U = static_cast<ULL>(r.ticksPerUnit);
    if (!drop) return (a / U) % static_cast<ULL>(r.unitsPerSecond);
    ULL m = 0, p = 0;
    DropMinute(a, r, m, p);
    return (p % static_cast<ULL>(r.ticksPerSecond)) / U;
}

ULL HundredthsOf(ULL a, const TimeCodeTypeInfo& r) {
    const ULL U = static_cast<ULL>(r.ticksPerUnit);
    return ((a % U) * 100) / U;
}

ULL MillisecondsOf(ULL a) { return (a / static_cast<ULL>(CTimeValue::kTicksPerMillisecond)) % 1000; }

Fields FieldsOf(ULL a, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    const bool drop = CountsDropFrames(type);
    Fields f{};
    f.hours = HoursOf(a, r);
    if (drop) {
        ULL p = 0;
        DropMinute(a, r, f.minutes, p);
        f.seconds = p / static_cast<ULL>(r.ticksPerSecond);
        f.frames = (p % static_cast<ULL>(r.ticksPerSecond)) / static_cast<ULL>(r.ticksPerUnit);
    } else {
        f.minutes = MinutesOf(a, r, false);
        f.seconds = SecondsOf(a, r, false);
        f.frames = FramesOf(a, r, false);
    }
    f.hundredths = HundredthsOf(a, r);
    f.milliseconds = MillisecondsOf(a);
    return f;
}

// Applies a step to the magnitude of value and restores its sign.
template <typename Step>
LONGLONG OnMagnitude(LONGLONG value, Step step) {
    const bool negative = value < 0;
    const ULL m = step(Magnitude(value));
    return WithSign(m, negative);
}

ULL AddSteps(ULL a, LONGLONG steps, LONGLONG span) {
    return a + static_cast<ULL>(steps) * static_cast<ULL>(span);
}

// Ticks of c hundredths of a unit, rounded up: a unit is not always a multiple of 100 ticks,
// and only the first tick at or after the instant reads back as c hundredths.
ULL SubUnitTicks(ULL hundredths, ULL unit) { return (hundredths * unit + 99) / 100; }

// Time of day of a raw count, as the member does it.
LONGLONG TimeOfDayTicks(LONGLONG t, TimeCodeType type) {
    const LONGLONG D = TimeCodeTypeRow(type).ticksPerDay;
    if (t >= 0) return t % D;
    return D - static_cast<LONGLONG>(Magnitude(t) % static_cast<ULL>(D));
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

void CTimeValue::SetUnits(bool negative, LONGLONG count, BYTE hundredths, TimeCodeType type) {
    const ULL U = static_cast<ULL>(TimeCodeTypeRow(type).ticksPerUnit);
    const ULL m = static_cast<ULL>(count) * U + SubUnitTicks(hundredths, U);
    m_ticks = Wrap(negative ? 0 - m : m);
}

bool CTimeValue::SetFromSamples(LONG count, LONG rate, LONG divisor) {
    if (rate <= 0 || divisor <= 0) return false;
    // ceil(|count| * divisor * ticks a second / rate): at most 2^94 before the division.
    const unsigned __int128 num = static_cast<unsigned __int128>(Magnitude(count)) *
                                  static_cast<ULL>(divisor) * static_cast<ULL>(kTicksPerSecond);
    const unsigned __int128 den = static_cast<ULL>(rate);
    const unsigned __int128 ticks = (num + den - 1) / den;
    if (ticks > static_cast<unsigned __int128>(LLONG_MAX)) return false;
    m_ticks = WithSign(static_cast<ULL>(ticks), count < 0);
    return true;
}

LONG CTimeValue::GetSampleCount(LONG rate, LONG divisor) const {
    if (rate <= 0 || divisor <= 0) return 0;
    const unsigned __int128 num = static_cast<unsigned __int128>(Magnitude(m_ticks)) * static_cast<ULL>(rate);
    const unsigned __int128 den = static_cast<unsigned __int128>(static_cast<ULL>(divisor)) *
                                  static_cast<ULL>(kTicksPerSecond);
    const unsigned __int128 q = num / den;
    if (m_ticks < 0) {
        return q > static_cast<unsigned __int128>(2147483648u) ? INT32_MIN
                                                               : static_cast<LONG>(-static_cast<LONGLONG>(q));
    }
    return q > static_cast<unsigned __int128>(INT32_MAX) ? INT32_MAX : static_cast<LONG>(q);
}

void CTimeValue::SetFields(bool negative, BYTE hours, BYTE minutes, BYTE seconds, LONG units,
                           BYTE hundredths, TimeCodeType type) {
    m_ticks = 0;
    SetHundredths(hundredths, type);
    SetFrames(units, type);
    SetSeconds(seconds, type);
    SetMinutes(minutes, type);
    SetHours(hours, type);
    if (negative) m_ticks = Wrap(0 - static_cast<ULL>(m_ticks));
}

// ---- field steps ------------------------------------------------------------------------------

void CTimeValue::SetHundredths(BYTE hundredths, TimeCodeType type) {
    const ULL U = static_cast<ULL>(TimeCodeTypeRow(type).ticksPerUnit);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) { return a - a % U + SubUnitTicks(hundredths, U); });
}

void CTimeValue::SetFrames(LONG frames, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    const bool drop = CountsDropFrames(type);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG current = static_cast<LONGLONG>(FramesOf(a, r, drop));
        return AddSteps(a, static_cast<LONGLONG>(frames) - current, r.ticksPerUnit);
    });
}

void CTimeValue::SetSeconds(BYTE seconds, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    const bool drop = CountsDropFrames(type);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG current = static_cast<LONGLONG>(SecondsOf(a, r, drop));
        return AddSteps(a, static_cast<LONGLONG>(seconds) - current, r.ticksPerSecond);
    });
}

void CTimeValue::SetMinutes(BYTE minutes, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    const bool drop = CountsDropFrames(type);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG m0 = static_cast<LONGLONG>(MinutesOf(a, r, drop));
        const LONGLONG m = minutes;
        if (!drop) return AddSteps(a, m - m0, r.ticksPerMinute);
        a = AddSteps(a, m / 10 - m0 / 10, r.ticksPerTenMinutes);
        return AddSteps(a, m % 10 - m0 % 10, r.ticksPerMinute);
    });
}

void CTimeValue::SetHours(BYTE hours, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG current = static_cast<LONGLONG>(HoursOf(a, r));
        return AddSteps(a, static_cast<LONGLONG>(hours) - current, r.ticksPerHour);
    });
}

void CTimeValue::SetDays(LONGLONG days, TimeCodeType type) {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG current = static_cast<LONGLONG>(a / static_cast<ULL>(r.ticksPerDay));
        return AddSteps(a, Wrap(static_cast<ULL>(days) - static_cast<ULL>(current)), r.ticksPerDay);
    });
}

void CTimeValue::SetMilliseconds(LONG milliseconds) {
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        const LONGLONG current = static_cast<LONGLONG>(MillisecondsOf(a));
        return AddSteps(a, static_cast<LONGLONG>(milliseconds) - current, kTicksPerMillisecond);
    });
}

// ---- units, rounding and fields ---------------------------------------------------------------

LONGLONG CTimeValue::GetUnits(TimeCodeType type) const {
    return m_ticks / TimeCodeTypeRow(type).ticksPerUnit;
}

LONGLONG CTimeValue::GetTotalMinutes(TimeCodeType type) const {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    if (!CountsDropFrames(type)) return m_ticks / r.ticksPerMinute;
    // A drop-frame minute is not a fixed span: count the labels, as the minutes field does.
    const ULL a = Magnitude(m_ticks);
    ULL minutes = 0, position = 0;
    DropMinute(a, r, minutes, position);
    const ULL total = (a / static_cast<ULL>(r.ticksPerTenMinutes)) * 10 + minutes % 10;
    return WithSign(total, m_ticks < 0);
}

CTimeValue& CTimeValue::RoundToUnit(TimeCodeType type) {
    const ULL U = static_cast<ULL>(TimeCodeTypeRow(type).ticksPerUnit);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) {
        a += U / 2;
        return a - a % U;
    });
    return *this;
}

CTimeValue CTimeValue::Rounded(TimeCodeType type) const {
    CTimeValue v(*this);
    return v.RoundToUnit(type);
}

CTimeValue& CTimeValue::TruncateToUnit(TimeCodeType type) {
    const ULL U = static_cast<ULL>(TimeCodeTypeRow(type).ticksPerUnit);
    m_ticks = OnMagnitude(m_ticks, [&](ULL a) { return a - a % U; });
    return *this;
}

CTimeValue CTimeValue::Truncated(TimeCodeType type) const {
    CTimeValue v(*this);
    return v.TruncateToUnit(type);
}

CTimeValue CTimeValue::TimeOfDay(TimeCodeType type) const {
    return CTimeValue(TimeOfDayTicks(m_ticks, type));
}

CTimeValue CTimeValue::NearestDay(const CTimeValue& reference, TimeCodeType type) const {
    const TimeCodeTypeInfo& r = TimeCodeTypeRow(type);
    const ULL D = static_cast<ULL>(r.ticksPerDay);
    const ULL h12 = 12 * static_cast<ULL>(r.ticksPerHour);
    const ULL v = static_cast<ULL>(m_ticks);
    const ULL ref = static_cast<ULL>(reference.m_ticks);
    if (m_ticks > Wrap(ref + h12)) {
        const ULL days = (v + h12 - ref) / D;
        return CTimeValue(Wrap(v - days * D));
    }
    if (m_ticks < Wrap(ref - h12)) {
        const ULL days = (ref + h12 - v) / D;
        return CTimeValue(Wrap(v + days * D));
    }
    return *this;
}

LONGLONG CTimeValue::GetDays(TimeCodeType type) const {
    const LONGLONG days = m_ticks / TimeCodeTypeRow(type).ticksPerDay;
    return m_ticks < 0 ? days - 1 : days;
}

BYTE CTimeValue::GetHours(TimeCodeType type) const {
    return static_cast<BYTE>(HoursOf(Magnitude(m_ticks), TimeCodeTypeRow(type)));
}

BYTE CTimeValue::GetMinutes(TimeCodeType type) const {
    return static_cast<BYTE>(MinutesOf(Magnitude(m_ticks), TimeCodeTypeRow(type), CountsDropFrames(type)));
}

BYTE CTimeValue::GetSeconds(TimeCodeType type) const {
    return static_cast<BYTE>(SecondsOf(Magnitude(m_ticks), TimeCodeTypeRow(type), CountsDropFrames(type)));
}

LONG CTimeValue::GetFrames(TimeCodeType type) const {
    return static_cast<LONG>(FramesOf(Magnitude(m_ticks), TimeCodeTypeRow(type), CountsDropFrames(type)));
}

BYTE CTimeValue::GetHundredths(TimeCodeType type) const {
    return static_cast<BYTE>(HundredthsOf(Magnitude(m_ticks), TimeCodeTypeRow(type)));
}

LONG CTimeValue::GetMilliseconds() const { return static_cast<LONG>(MillisecondsOf(Magnitude(m_ticks))); }

// ---- text -------------------------------------------------------------------------------------

std::u16string CTimeValue::Format(TimeCodeType type, TimeDisplayStyle style) const {
    char16_t buffer[64];
    const int n = FormatToBuffer(type, style, buffer, std::size(buffer));
    return n < 0 ? std::u16string() : std::u16string(buffer, static_cast<std::size_t>(n));
}

int CTimeValue::FormatToBuffer(TimeCodeType type, TimeDisplayStyle style, char16_t* buffer,
                               std::size_t size) const {
    using platform::swprintf_s;
    if (*this == Invalid) return swprintf_s(buffer, size, u"Invalid");
    if (style < TDS_HMS || style > TDS_MINUTES_FRAMES) return swprintf_s(buffer, size, u"Wrong Format");

    LONGLONG w = m_ticks;
    switch (style) {
        case TDS_HMS_FRAMES:
        case TDS_HMS_FRAMES_HUNDREDTHS:
        case TDS_DAYS_FRAMES:
        case TDS_DAYS_FRAMES_HUNDREDTHS:
        case TDS_MINUTES_FRAMES:
            w = Wrap(static_cast<ULL>(w) + kFrameDisplayBias);
            break;
        case TDS_SIGNED_FRAMES:
        case TDS_SIGNED_FRAMES_HUNDREDTHS:
            w = Wrap(w < 0 ? static_cast<ULL>(w) - kFrameDisplayBias : static_cast<ULL>(w) + kFrameDisplayBias);
            break;
        default:
            break;
    }

    const int c = IsDropFrameType(type) ? u';' : u':';
    const int sign = w < 0 ? u'-' : u'+';
    const bool wideSamples = type >= TCT_SAMPLES_384000 && type <= TCT_SAMPLES_128000;
    LONG days = 0;
    ULL a = 0;
    if (style <= TDS_HMS_MILLISECONDS || style == TDS_MINUTES_FRAMES) {
        a = static_cast<ULL>(TimeOfDayTicks(w, type));
    } else if (style <= TDS_SIGNED_MILLISECONDS) {
        a = Magnitude(w);
    } else {
        // The day number and the time within that day, so that "(-1) 23:00:00" reads as the
        // value one hour before day 0.
        const LONGLONG D = TimeCodeTypeRow(type).ticksPerDay;
        LONGLONG d = w / D;
        LONGLONG rest = w % D;
        if (rest < 0) {
            rest += D;
            --d;
        }
        days = static_cast<LONG>(d);
        a = static_cast<ULL>(rest);
    }
    const Fields f = FieldsOf(a, type);
    const int h = static_cast<int>(f.hours), m = static_cast<int>(f.minutes), s = static_cast<int>(f.seconds);
    const int fr = static_cast<int>(f.frames), hu = static_cast<int>(f.hundredths);
    const int ms = static_cast<int>(f.milliseconds);

    switch (style) {
        case TDS_HMS: return swprintf_s(buffer, size, u"%02hd:%02hd:%02hd", h, m, s);
        case TDS_HMS_FRAMES: return swprintf_s(buffer, size, u"%02hd:%02hd:%02hd%c%02d", h, m, s, c, fr);
        case TDS_HMS_SAMPLES:
            return swprintf_s(buffer, size,
                              wideSamples ? u"%02hd:%02hd:%02hd%c%06d" : u"%02hd:%02hd:%02hd%c%05d", h,
                              m, s, c, fr);
        case TDS_HMS_FRAMES_HUNDREDTHS:
            return swprintf_s(buffer, size, u"%02hd:%02hd:%02hd%c%02d.%02hd", h, m, s, c, fr, hu);
        case TDS_HMS_MILLISECONDS:
            return swprintf_s(buffer, size, u"%02hd:%02hd:%02hd%c%03d", h, m, s, c, ms);
        case TDS_SIGNED_HMS: return swprintf_s(buffer, size, u"%c%02hd:%02hd:%02hd", sign, h, m, s);
        case TDS_SIGNED_FRAMES:
            return swprintf_s(buffer, size, u"%c%02hd:%02hd:%02hd%c%02d", sign, h, m, s, c, fr);
        case TDS_SIGNED_SAMPLES:
            return swprintf_s(buffer, size,
                              wideSamples ? u"%c%02hd:%02hd:%02hd%c%06d" : u"%c%02hd:%02hd:%02hd%c%05d",
                              sign, h, m, s, c, fr);
        case TDS_SIGNED_FRAMES_HUNDREDTHS:
            return swprintf_s(buffer, size, u"%c%02hd:%02hd:%02hd%c%02d.%02hd", sign, h, m, s, c, fr, hu);
        case TDS_SIGNED_MILLISECONDS:
            return swprintf_s(buffer, size, u"%c%02hd:%02hd:%02hd%c%03d", sign, h, m, s, c, ms);
        case TDS_DAYS_HMS: return swprintf_s(buffer, size, u"(%ld) %02hd:%02hd:%02hd", days, h, m, s);
        case TDS_DAYS_FRAMES:
            return swprintf_s(buffer, size, u"(%ld) %02hd:%02hd:%02hd%c%02d", days, h, m, s, c, fr);
        case TDS_DAYS_SAMPLES:
            return swprintf_s(buffer, size,
                              wideSamples ? u"(%ld) %02hd:%02hd:%02hd%c%06d" : u"(%ld) %02hd:%02hd:%02hd%c%05d",
                              days, h, m, s, c, fr);
        case TDS_DAYS_FRAMES_HUNDREDTHS:
            return swprintf_s(buffer, size, u"(%ld) %02hd:%02hd:%02hd%c%02d.%02hd", days, h, m, s, c, fr, hu);
        case TDS_DAYS_MILLISECONDS:
            return swprintf_s(buffer, size, u"(%ld) %02hd:%02hd:%02hd%c%03d", days, h, m, s, c, ms);
        case TDS_MINUTES_FRAMES:
            // Minutes from the fields, not time / minute: a drop-frame minute is not one span.
            return swprintf_s(buffer, size, u"%02hd:%02hd%c%02d", h * 60 + m, s, c, fr);
    }
    return swprintf_s(buffer, size, u"Wrong Format");
}

// ---- parsing ----------------------------------------------------------------------------------

bool CTimeValue::Parse(const char16_t* text, TimeCodeType type) {
    if (text == nullptr) return false;
    return Parse(std::u16string_view(text), type);
}

bool CTimeValue::Parse(std::u16string_view text, TimeCodeType type) {
    constexpr std::size_t kMaxText = 32;
    constexpr int kMaxTokens = 5;
    if (text.size() > kMaxText) return false;

    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    auto isSeparator = [](char16_t ch) { return ch == u':' || ch == u'.' || ch == u';'; };

    ULL values[kMaxTokens] = {};
    int count = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        if (count == kMaxTokens) return false;
        ULL v = 0;
        for (; i < text.size() && !isSeparator(text[i]); ++i) {
            const char16_t ch = text[i];
            if (ch < u'0' || ch > u'9') return false;
            v = v * 10 + static_cast<ULL>(ch - u'0');
            if (v > 0xFFFFFFFFull) return false;
        }
        values[count++] = v;
    }
    if (count < 4) return false;

    const ULL hours = values[0], minutes = values[1], seconds = values[2], units = values[3];
    const ULL hundredths = values[4];
    if (hours > 23 || minutes > 59 || seconds > 59 || hundredths > 99) return false;
    if (!IsKnownTimeCodeType(type) || static_cast<double>(units) >= GetRealRate(type)) return false;

    SetFields(negative, static_cast<BYTE>(hours), static_cast<BYTE>(minutes), static_cast<BYTE>(seconds),
              static_cast<LONG>(units), static_cast<BYTE>(hundredths), type);
    return true;
}

// ---- bytes ------------------------------------------------------------------------------------

namespace {

struct LtcDigits {
    unsigned frameUnits, frameTens, secondUnits, secondTens, minuteUnits, minuteTens, hourUnits, hourTens;
};

LtcDigits ReadDigits(std::span<const BYTE, 8> b, unsigned frameTensMask) {
    return {b[0] & 0x0Fu, b[1] & frameTensMask, b[2] & 0x0Fu, b[3] & 0x07u,
            b[4] & 0x0Fu, b[5] & 0x07u,        b[6] & 0x0Fu, b[7] & 0x03u};
}

// The biphase-mark correction bit sits at bit 27 for the 24 and 30 frame families (525/60 and
// film) and at bit 59 for the 25 frame family (625/50).
bool ParityAtBit27(TimeCodeType type) {
    TimeCodeType base = type;
    CTimeValue::SplitHighFrameRate(base);
    return base == TCT_FILM_2398 || base == TCT_FILM_2398_DROP || base == TCT_FILM_24 ||
           (base >= TCT_NTSC_2997 && base <= TCT_SMPTE_30_DROP);
}

// Above 30 frames a second the word counts frame pairs (as SMPTE ST 12 does): the digits hold
// the pair and a flag marks its second frame, in bit 59 at 50 frames a second and in bit 27 at
// the other rates. Two bits of frame tens then reach frame 79.
bool CountsFramePairs(TimeCodeType type) { return type >= TCT_HFR_47952 && type <= TCT_HFR_120; }
std::size_t PairFlagByte(TimeCodeType type) { return type == TCT_HFR_50 ? 7 : 3; }
constexpr unsigned kMaxFrameDigits = 39;

unsigned LtcFrames(const LtcDigits& d, std::span<const BYTE, 8> b, TimeCodeType type) {
    const unsigned label = d.frameTens * 10 + d.frameUnits;
    if (!CountsFramePairs(type)) return label;
    return 2 * label + ((b[PairFlagByte(type)] & 0x08u) != 0 ? 1u : 0u);
}

}  // namespace

bool CTimeValue::FromLTCBytes(std::span<const BYTE, 8> bytes, TimeCodeType type) {
    const LtcDigits d = ReadDigits(bytes, 0x03);
    const unsigned frames = LtcFrames(d, bytes, type);
    const bool valid = d.frameUnits <= 9 && frames < static_cast<unsigned>(TimeCodeTypeRow(type).unitsPerSecond) &&
                       d.secondUnits <= 9 && d.secondTens <= 5 && d.minuteUnits <= 9 &&
                       d.minuteTens <= 5 && d.hourUnits <= 9 && d.hourTens * 10 + d.hourUnits <= 23;
    if (!valid) {
        *this = Invalid;
        return false;
    }
    FromLTCBytesUnchecked(bytes, type);
    return true;
}

void CTimeValue::FromLTCBytesUnchecked(std::span<const BYTE, 8> bytes, TimeCodeType type) {
    const LtcDigits d = ReadDigits(bytes, 0x03);
    SetFields(false, static_cast<BYTE>(d.hourTens * 10 + d.hourUnits),
              static_cast<BYTE>(d.minuteTens * 10 + d.minuteUnits),
              static_cast<BYTE>(d.secondTens * 10 + d.secondUnits),
              static_cast<LONG>(LtcFrames(d, bytes, type)), 0, type);
}

void CTimeValue::FromTimeCodeBytes(std::span<const BYTE, 8> bytes, TimeCodeType type) {
    const LtcDigits d = ReadDigits(bytes, 0x07);
    SetFields(false, static_cast<BYTE>(d.hourTens * 10 + d.hourUnits),
              static_cast<BYTE>(d.minuteTens * 10 + d.minuteUnits),
              static_cast<BYTE>(d.secondTens * 10 + d.secondUnits),
              static_cast<LONG>(d.frameTens * 10 + d.frameUnits), 0, type);
}

bool CTimeValue::ToTimeCodeBytes(std::span<BYTE, 20> bytes, TimeCodeType type) const {
    const CTimeValue tod = TimeOfDay(type);
    const unsigned f = static_cast<unsigned>(tod.GetFrames(type));
    const unsigned s = tod.GetSeconds(type);
    const unsigned m = tod.GetMinutes(type);
    const unsigned h = tod.GetHours(type);
    const bool dropFlag = CountsDropFrames(type);
    const bool pairs = CountsFramePairs(type);
    const unsigned label = pairs ? f / 2 : f;

    for (BYTE& b : bytes) b = 0;
    if (label > kMaxFrameDigits) return false;
    BYTE digits[8] = {
        static_cast<BYTE>(label % 10),
        static_cast<BYTE>((label / 10) | (dropFlag ? 0x04 : 0)),
        static_cast<BYTE>(s % 10),
        static_cast<BYTE>((s / 10) & 0x07),
        static_cast<BYTE>(m % 10),
        static_cast<BYTE>((m / 10) & 0x07),
        static_cast<BYTE>(h % 10),
        static_cast<BYTE>((h / 10) & 0x03),
    };
    if (pairs && f % 2 != 0) digits[PairFlagByte(type)] |= 0x08;
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = bytes[static_cast<std::size_t>(i) + 8] = digits[i];

    // With the 13 ones of the sync word, an odd count here makes the 80-bit word even.
    int ones = 0;
    for (int i = 0; i < 8; ++i) ones += std::popcount(static_cast<unsigned>(digits[i]));
    // Where the pair flag took the correction bit's place, there is none.
    const std::size_t correction = ParityAtBit27(type) ? 3 : 7;
    if (ones % 2 == 0 && !(pairs && correction == PairFlagByte(type))) bytes[correction] |= 0x08;

    auto bcd = [](unsigned v) { return static_cast<BYTE>(((v / 10 % 10) << 4) | (v % 10)); };
    bytes[16] = bcd(f);
    bytes[17] = bcd(s);
    bytes[18] = bcd(m);
    bytes[19] = bcd(h);
    return true;
}

// ---- helpers of the type table ----------------------------------------------------------------

double CTimeValue::GetRealRate(TimeCodeType type) {
    return IsKnownTimeCodeType(type) ? TimeCodeTypeTable[static_cast<std::size_t>(type)].realRate : 0.0;
}

float CTimeValue::GetRealRateFloat(TimeCodeType type) { return static_cast<float>(GetRealRate(type)); }

std::u16string CTimeValue::TimeCodeTypeName(TimeCodeType type) {
    static constexpr const char16_t* kNames[kTimeCodeTypeCount] = {
        u"FILM (23.98 fps)", u"FILM (23.98 fps Drop)", u"FILM (24 fps)", u"PAL  (25 fps)",
        u"NTSC (29.97 fps)", u"NTSC (29.97 fps Drop)", u"SMPTE (30 fps)", u"SMPTE (30 fps Drop)",
        u"CD (75 fps)",      u"384000 Hz",             u"352800 Hz",     u"256000 Hz",
        u"192000 Hz",        u"176400 Hz",             u"128000 Hz",     u"96000 Hz",
        u"88200 Hz",         u"64000 Hz",              u"48000 Hz",      u"44100 Hz",
        u"32000 Hz",         u"24000 Hz",              u"22050 Hz",      u"1 [ms]",
        u"47.952 fps",       u"48.000 fps",            u"50.000 fps",    u"59.940 fps",
        u"60.000 fps",       u"71.928 fps",            u"72.000 fps",    u"75.000 fps",
        u"89.910 fps",       u"90.000 fps",            u"95.904 fps",    u"96.000 fps",
        u"100.00 fps",       u"119.88 fps",            u"120.00 fps",
    };
    if (!IsKnownTimeCodeType(type)) return u"Wrong /*TC::*/TimeCode Type";
    return kNames[type];
}

CTimeValue CTimeValue::OneUnitOf(TimeCodeType type) { return CTimeValue(TimeCodeTypeRow(type).ticksPerUnit); }
CTimeValue CTimeValue::OneSecondOf(TimeCodeType type) { return CTimeValue(TimeCodeTypeRow(type).ticksPerSecond); }
CTimeValue CTimeValue::OneMinuteOf(TimeCodeType type) { return CTimeValue(TimeCodeTypeRow(type).ticksPerMinute); }
CTimeValue CTimeValue::OneHourOf(TimeCodeType type) { return CTimeValue(TimeCodeTypeRow(type).ticksPerHour); }
CTimeValue CTimeValue::OneDayOf(TimeCodeType type) { return CTimeValue(TimeCodeTypeRow(type).ticksPerDay); }

bool CTimeValue::IsDropFrameType(TimeCodeType type) {
    return type == TCT_FILM_2398_DROP || type == TCT_NTSC_2997_DROP || type == TCT_SMPTE_30_DROP;
}

TimeCodeKind CTimeValue::KindOfType(TimeCodeType type) {
    if (type == TCT_CD_75) return TCK_CD;
    if (type <= TCT_SMPTE_30_DROP) return TCK_TIMECODE;
    if (type <= TCT_SAMPLES_22050) return TCK_SAMPLES;
    if (type == TCT_MILLISECONDS) return TCK_MILLISECONDS;
    return TCK_HIGH_FRAME_RATE;
}

TimeCodeType CTimeValue::FirstTypeOfKind(LONG kind) {
    switch (kind) {
        case TCK_TIMECODE: return TCT_FILM_2398;
        case TCK_SAMPLES: return TCT_SAMPLES_384000;
        case TCK_MILLISECONDS: return TCT_MILLISECONDS;
        case TCK_CD: return TCT_CD_75;
        default: return TCT_NONE;
    }
}

TimeCodeType CTimeValue::LastTypeOfKind(LONG kind) {
    switch (kind) {
        case TCK_TIMECODE: return TCT_SMPTE_30_DROP;
        case TCK_SAMPLES: return TCT_SAMPLES_22050;
        case TCK_MILLISECONDS: return TCT_MILLISECONDS;
        case TCK_CD: return TCT_CD_75;
        default: return TCT_NONE;
    }
}

LONG CTimeValue::KindLookup(LONG kind) {
    switch (kind) {
        case 0: return 9;
        case 1: return 14;
        case 2: return 16;
        case 3: return 1;
        default: return 40;
    }
}

LONG CTimeValue::SubUnitDigits(LONG kind, bool withHundredths, TimeCodeType type) {
    switch (kind) {
        case TCK_TIMECODE: return withHundredths ? 4 : 2;
        case TCK_SAMPLES: return type >= TCT_SAMPLES_384000 && type <= TCT_SAMPLES_128000 ? 6 : 5;
        case TCK_MILLISECONDS: return 3;
        case TCK_CD: return 2;
        default: return 0;
    }
}

bool CTimeValue::IsNearRate(double rate, float nominal) {
    const double n = nominal;
    const double tolerance = static_cast<double>(0.0005f) * n;
    return n - tolerance <= rate && rate <= n + tolerance;
}

TimeCodeType CTimeValue::RealRateToTimeCodeType(float rate, bool drop) {
    if (rate < 999.0f) {
        struct Near {
            float nominal;
            TimeCodeType plain;
            TimeCodeType dropped;
        };
        static constexpr Near kNear[] = {
            {23.976024627685547f, TCT_FILM_2398, TCT_FILM_2398_DROP},
            {24.0f, TCT_FILM_24, TCT_FILM_24},
            {25.0f, TCT_PAL_25, TCT_PAL_25},
            {29.97003173828125f, TCT_NTSC_2997, TCT_NTSC_2997_DROP},
            {30.0f, TCT_SMPTE_30, TCT_SMPTE_30_DROP},
            {47.95205f, TCT_HFR_47952, TCT_HFR_47952},
            {48.0f, TCT_HFR_48, TCT_HFR_48},
            {50.0f, TCT_HFR_50, TCT_HFR_50},
            {59.940063f, TCT_HFR_5994, TCT_HFR_5994},
            {60.0f, TCT_HFR_60, TCT_HFR_60},
            {71.92807f, TCT_HFR_71928, TCT_HFR_71928},
            {72.0f, TCT_HFR_72, TCT_HFR_72},
            {75.0f, TCT_HFR_75, TCT_HFR_75},
            {89.910095f, TCT_HFR_8991, TCT_HFR_8991},
            {90.0f, TCT_HFR_90, TCT_HFR_90},
            {95.9041f, TCT_HFR_95904, TCT_HFR_95904},
            {96.0f, TCT_HFR_96, TCT_HFR_96},
            {100.0f, TCT_HFR_100, TCT_HFR_100},
            {119.88013f, TCT_HFR_11988, TCT_HFR_11988},
            {120.0f, TCT_HFR_120, TCT_HFR_120},
        };
        for (const Near& n : kNear) {
            if (IsNearRate(rate, n.nominal)) return drop ? n.dropped : n.plain;
        }
        return TCT_NONE;
    }
    struct Exact {
        float rate;
        TimeCodeType type;
    };
    static constexpr Exact kExact[] = {
        {384000.0f, TCT_SAMPLES_384000}, {352800.0f, TCT_SAMPLES_352800}, {256000.0f, TCT_SAMPLES_256000},
        {192000.0f, TCT_SAMPLES_192000}, {176400.0f, TCT_SAMPLES_176400}, {128000.0f, TCT_SAMPLES_128000},
        {96000.0f, TCT_SAMPLES_96000},   {88200.0f, TCT_SAMPLES_88200},   {64000.0f, TCT_SAMPLES_64000},
        {48000.0f, TCT_SAMPLES_48000},   {44100.0f, TCT_SAMPLES_44100},   {32000.0f, TCT_SAMPLES_32000},
        {24000.0f, TCT_SAMPLES_24000},   {22050.0f, TCT_SAMPLES_22050},   {1000.0f, TCT_MILLISECONDS},
    };
    for (const Exact& e : kExact) {
        if (rate == e.rate) return e.type;
    }
    return TCT_NONE;
}

LONG CTimeValue::SplitHighFrameRate(TimeCodeType& type) {
    if (type < TCT_HFR_47952 || type > TCT_HFR_120) return 1;
    static constexpr TimeCodeType kBase[5] = {TCT_FILM_2398, TCT_FILM_24, TCT_PAL_25, TCT_NTSC_2997,
                                              TCT_SMPTE_30};
    const int i = type - TCT_HFR_47952;
    type = kBase[i % 5];
    return 2 + i / 5;
}
