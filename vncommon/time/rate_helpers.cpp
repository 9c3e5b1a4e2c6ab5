/*
 * Translates between the numeric codes that stand for sampling rates, time code types, frame
 * rates, video formats and card settings, and converts sample counts and levels. Most functions
 * are lookups in constant tables indexed by code, with a range check first, and keep no state. The
 * tables depend on one another's order, so a code added to one has to be added to its partners as
 * well. The answer to an unknown code differs: some functions return a default that looks like a
 * real value, others zero or nothing, so callers must know which they are using.
 */
#include "vncommon/time/rate_helpers.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "vncommon/time/audio_format.h"

namespace {

// The position is the rate code: 0 is 192000 Hz, 6 is 48000 Hz and 13 is 256000 Hz.
// SamplingRateName and the time code conversions rely on this order.
constexpr LONG kRateHz[] = {192000, 176400, 128000, 96000, 88200, 64000, 48000,
                            44100,  32000,  24000,  22050, 384000, 352800, 256000};
constexpr LONG kRateCount = static_cast<LONG>(std::size(kRateHz));
constexpr LONG kDefaultRate = 6;  // 48000

constexpr bool InRange(LONG v, LONG first, LONG last) { return v >= first && v <= last; }

}  // namespace

// ---- sampling rate ----------------------------------------------------------------------------

LONG SamplingRateToHz(LONG rate) { return InRange(rate, 0, kRateCount - 1) ? kRateHz[rate] : 0; }

LONG GetSamplingRateHz(LONG rate) { return SamplingRateToHz(rate); }

// An unknown frequency gives code 6, the same answer as 48000, so the result alone does not tell
// whether hz was recognised.
LONG HzToSamplingRate(LONG hz) {
    for (LONG i = 0; i < kRateCount; ++i) {
        if (kRateHz[i] == hz) return i;
    }
    return kDefaultRate;
}

// A code outside the table becomes 0 Hz, which has no factor, so it comes back as nothing. Code 1
// is 176400 Hz and gives 4.
std::optional<LONG> SamplingRateFactor(LONG rate) {
    const auto factor = vncommon::RateFactorOfHz(static_cast<std::uint32_t>(SamplingRateToHz(rate)));
    if (!factor) return std::nullopt;
    return static_cast<LONG>(*factor);
}

std::optional<LONG> SamplingRateFamilyCode(LONG rate) {
    const std::optional<LONG> factor = SamplingRateFactor(rate);
    if (!factor) return std::nullopt;
    // The factor is a power of two, so its trailing zero bits are its logarithm: 1, 2, 4 and 8
    // give 0, 1, 2 and 3.
    return std::countr_zero(static_cast<std::uint32_t>(*factor));
}

// PCM takes indices 0 to 3 from its rate family; the DSD modes share 4 and DXD is 5, both whatever
// the rate. A negative mode turns into a large unsigned number and is refused.
std::optional<LONG> RoutingFormatIndex(LONG rate, LONG audioMode) {
    const auto mode = vncommon::AudioModeOf(static_cast<std::uint32_t>(audioMode));
    if (!mode) return std::nullopt;
    if (*mode == vncommon::AudioMode::Pcm) return SamplingRateFamilyCode(rate);
    return vncommon::IsDsd(*mode) ? 4 : 5;
}

std::u16string SamplingRateName(LONG rate) {
    static constexpr const char16_t* kNames[] = {
        u"192 kHz", u"176.4 kHz", u"128 kHz", u"96 kHz",    u"88.2 kHz",  u"64 kHz",    u"48 kHz",
        u"44.1 kHz", u"32 kHz",   u"24 kHz",  u"22.05 kHz", u"384 kHz",  u"352.8 kHz", u"256 kHz",
    };
    return InRange(rate, 0, kRateCount - 1) ? kNames[rate] : u"Unknown";
}

LONG MsToSamples(float milliseconds, LONG rate) {
    // The single-precision 0.001 errs upward, so whole milliseconds give whole sample counts.
    const double samples = static_cast<double>(SamplingRateToHz(rate)) * static_cast<double>(milliseconds) *
                           static_cast<double>(0.001f);
    const double whole = std::trunc(samples);
    // Written as a negated comparison because NaN fails every comparison and so also ends up here.
    if (!(std::fabs(whole) < 9.2e18)) return 0;  // NaN, infinite or beyond 64 bits
    // Keeps the low 32 bits, so a count beyond them wraps: 4,294,967,301 samples come back as 5.
    // Negative times survive the casts, and -1 ms at 48 kHz gives -48.
    return static_cast<LONG>(static_cast<DWORD>(static_cast<ULONGLONG>(static_cast<LONGLONG>(whole))));
}

float SamplesToMs(DWORD samples, LONG rate) {
    const LONG hz = SamplingRateToHz(rate);
    // An unknown rate would divide by zero. With code 6, 480 samples give 480 / 48000 × 1000 = 10
    // ms.
    if (hz == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(samples) / hz * 1000.0);
}

// ---- tick-time formats ------------------------------------------------------------------------

TimeCodeType SamplingRateToTimeCodeType(LONG rate) {
    // The rate codes put 384, 352.8 and 256 kHz last, while their time code types form a separate
    // run, so each run needs its own offset. Code 12 becomes TCT_SAMPLES_384000 + 1, and
    // TimeCodeTypeToSamplingRate turns that back into 11 + 1 = 12.
    if (InRange(rate, 0, 10)) return static_cast<TimeCodeType>(TCT_SAMPLES_192000 + rate);
    if (InRange(rate, 11, 13)) return static_cast<TimeCodeType>(TCT_SAMPLES_384000 + (rate - 11));
    return TCT_NONE;
}

LONG TimeCodeTypeToSamplingRate(LONG type) {
    if (InRange(type, TCT_SAMPLES_384000, TCT_SAMPLES_256000)) return 11 + (type - TCT_SAMPLES_384000);
    if (InRange(type, TCT_SAMPLES_192000, TCT_SAMPLES_22050)) return type - TCT_SAMPLES_192000;
    // Types that do not count samples, such as the film and video ones, get the 48 kHz code.
    return kDefaultRate;
}

TimeCodeType HzToTimeCodeType(LONG hz) {
    // Searches only the types that count samples, so a frame-based type can never match. An
    // unknown frequency gives TCT_NONE here, not a default rate.
    for (LONG t = TCT_SAMPLES_384000; t <= TCT_SAMPLES_22050; ++t) {
        if (TimeCodeTypeTable[static_cast<std::size_t>(t)].unitsPerSecond == hz) return static_cast<TimeCodeType>(t);
    }
    return TCT_NONE;
}

TimeCodeType HzToTimeCodeType2(LONG hz) { return HzToTimeCodeType(hz); }

LONG TimeCodeTypeToHz(LONG type) {
    if (!InRange(type, TCT_SAMPLES_384000, TCT_SAMPLES_22050)) return 0;
    return TimeCodeTypeTable[static_cast<std::size_t>(type)].unitsPerSecond;
}

TimeCodeType FrameRateToTimeCodeType(LONG frameRate) {
    static constexpr TimeCodeType kTypes[] = {TCT_FILM_24,   TCT_PAL_25,        TCT_NTSC_2997,
                                              TCT_NTSC_2997_DROP, TCT_SMPTE_30, TCT_SMPTE_30_DROP,
                                              TCT_FILM_2398, TCT_FILM_2398_DROP};
    return InRange(frameRate, 0, 7) ? kTypes[frameRate] : TCT_NONE;
}

LONG TimeCodeTypeToFrameRate(LONG type) {
    // Indexed by the type itself, so the eight frame types must be numbered 0 to 7 from
    // TCT_FILM_2398. Entry 2 is 0, the frame rate that FrameRateToTimeCodeType maps to
    // TCT_FILM_24. Other types give 1, which is 25 frames.
    static constexpr LONG kFrameRates[] = {6, 7, 0, 1, 2, 3, 4, 5};
    return InRange(type, TCT_FILM_2398, TCT_SMPTE_30_DROP) ? kFrameRates[type] : 1;
}

// ---- frame rate and video format --------------------------------------------------------------

float FrameRateToFps(LONG frameRate) {
    // Nominal values, with 29.97 and 23.98 rounded to two places. Drop-frame and non-drop codes
    // share a speed, because dropping changes only the numbering of frames.
    static constexpr float kFps[] = {24.0f, 25.0f, 29.97f, 29.97f, 30.0f, 30.0f, 23.98f, 23.98f};
    return InRange(frameRate, 0, 7) ? kFps[frameRate] : 0.0f;
}

std::u16string FrameRateName(LONG frameRate) {
    static constexpr const char16_t* kNames[] = {u"24 Frm/s",    u"25 Frm/s", u"29.97 Frm/s",
                                                 u"29.97 Frm/s", u"30 Frm/s", u"30 Frm/s",
                                                 u"23.98 Frm/s", u"23.98 Frm/s"};
    return InRange(frameRate, 0, 7) ? kNames[frameRate] : u"Unknown";
}

float VideoFormatToFps(LONG videoFormat) {
    // Follows the order of the names in VideoFormatName. Formats 2, 3 and 4 are named for 50,
    // 59.94 and 60 but give half of that: 25, 29.97 and 30.
    static constexpr float kFps[] = {25.0f,  29.97f, 25.0f,  29.97f, 30.0f,  23.98f, 24.0f,
                                     25.0f,  29.97f, 30.0f,  25.0f,  24.0f,  25.0f,  29.97f,
                                     30.0f,  23.98f, 24.0f,  25.0f,  29.97f, 30.0f};
    return InRange(videoFormat, 0, 19) ? kFps[videoFormat] : 0.0f;
}

std::u16string VideoFormatName(LONG videoFormat) {
    static constexpr const char16_t* kNames[] = {
        u"PAL",           u"NTSC",          u"720p @50",      u"720p @59.94",   u"720p @60",
        u"1080sf @23.98", u"1080sf @24",    u"1080sf @25",    u"1080sf @29.97", u"1080sf @30",
        u"1250 @25",      u"720p @24",      u"720p @25",      u"720p @29.97",   u"720p @30",
        u"1080p @23.98",  u"1080p @24",     u"1080p @25",     u"1080p @29.97",  u"1080p @30",
    };
    return InRange(videoFormat, 0, 19) ? kNames[videoFormat] : u"Unknown format";
}

// ---- DSP-card codes ---------------------------------------------------------------------------

namespace {
constexpr LONG kUnknownVideoFormat = 1000;
// Card code of each video format 0..19.
constexpr LONG kCardVideoCode[] = {1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 16, 17, 18, 19, 20};

// Accepts exactly one set bit, and only bits 0 to 6, 8 to 13 and 16 to 31. So 0x40 passes, while
// 0, 0x80, 0x4000 and 0x8000 do not.
bool IsPlainSignalBit(DWORD v) {
    if (!std::has_single_bit(v)) return false;
    return v <= 0x2000u ? v != 0x80u : v >= 0x10000u;
}
}  // namespace

// Codes 0 and 2 to 7 pass unchanged; everything else becomes 1, the 25-frame code.
LONG TMConvertFrameRate(LONG frameRate) { return frameRate == 0 || InRange(frameRate, 2, 7) ? frameRate : 1; }

LONG TMConvertVideoFormat(LONG videoFormat) {
    // There are three outcomes: a known format gives its card code, 1000 gives 0, and any other
    // number gives 1, which is also the code of format 0.
    if (InRange(videoFormat, 0, 19)) return kCardVideoCode[videoFormat];
    if (videoFormat == kUnknownVideoFormat) return 0;
    return 1;
}

// Searches the same table backwards, so card code 7 gives format 2. Code 0 returns to 1000, while
// a code not in the table gives format 0.
LONG TMConvertVideoFormatFromKernel(LONG cardCode) {
    if (cardCode == 0) return kUnknownVideoFormat;
    for (LONG format = 0; format < 20; ++format) {
        if (kCardVideoCode[format] == cardCode) return format;
    }
    return 0;
}

LONG TMConvertReferenceSource(LONG source) { return source == 1 ? 1 : 0; }

LONG TMConvertMultiBoardRole(LONG role) { return role == 1 || role == 2 ? role : 0; }

DWORD TMConvertInputSignal(DWORD signal) { return IsPlainSignalBit(signal) ? signal : 0; }

// Narrower than the input signal test: bits 0x10, 0x20 and 0x40 and those from 0x10000 upward are
// refused here.
DWORD TMConvertSyncSource(DWORD source) {
    switch (source) {
        case 1: case 2: case 4: case 8:
        case 0x100: case 0x200: case 0x400: case 0x800: case 0x1000: case 0x2000:
            return source;
        default:
            return 0;
    }
}

LONG TMConvertAudioInterface(LONG audioInterface) { return audioInterface; }
LONG TMConvertDCInputSelection(LONG selection) { return selection; }
LONG TMConvertDCOutputSelection(LONG selection) { return selection; }

// ---- the I/O devices manager's rate type ---------------------------------------------------

namespace {
constexpr DWORD kIODevicesRateHz[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}  // namespace

DWORD IODevicesRateTypeToHz(DWORD rateType) {
    // A type past the table gives 48000, whereas the reverse lookup below reports an unlisted rate
    // such as 32000 as nothing.
    return rateType < std::size(kIODevicesRateHz) ? kIODevicesRateHz[rateType] : 48000;
}

std::optional<DWORD> HzToIODevicesRateType(DWORD hz) {
    for (DWORD type = 0; type < std::size(kIODevicesRateHz); ++type) {
        if (kIODevicesRateHz[type] == hz) return type;
    }
    return std::nullopt;
}

// ---- kernel codes -----------------------------------------------------------------------------

DWORD ConvertInputSignal(DWORD signal) {
    // The SDIF inputs are plain numbers 17..24 in the type library; the card sees them on the
    // bits of AES/EBU inputs 1..8.
    if (signal >= 17 && signal <= 24) return 0x10000u << (signal - 17);
    // No single-bit value lies between 17 and 24, so the plain numbers cannot be confused with bit
    // values. Input 17 gives 0x10000 and 24 gives 0x800000.
    return IsPlainSignalBit(signal) ? signal : 0;
}

LONG ConvertDCInputSelection(LONG selection) { return selection; }
LONG ConvertDCOutputSelection(LONG selection) { return selection; }
// Modes 1 to 4 pass through; any other number becomes 0, which is PCM.
LONG ConvertAudioMode(LONG mode) { return InRange(mode, 1, 4) ? mode : 0; }
LONG ConvertAudioModeFromKernel(LONG mode) { return InRange(mode, 1, 4) ? mode : 0; }
LONG ConvertAudioDataFormat(LONG format) { return InRange(format, 1, 4) ? format : 0; }
LONG ConvertScrubQuality(LONG quality) { return quality == 1 || quality == 2 ? quality : 0; }

HRESULT KernelStatusToHResult(LONG status) {
    if (status == 0) return S_OK;
    if (status == 1) return E_NOTIMPL;
    return E_FAIL;
}

LONG StreamDataTypeBytesPerSample(LONG dataType) {
    switch (dataType) {
        case 1: return 3;
        case 2: return 2;
        case 3: return 1;
        default: return 4;
    }
}

// ---- texts ------------------------------------------------------------------------------------

std::u16string TransportStateName(DWORD flags) {
    if (flags == 0) return u"STOP ";
    // The table's order sets the order of the words, not the value of the flags: 0x5 reads "PAUSE
    // PLAY ". Each word keeps its trailing space, and flags that are all outside the table give an
    // empty text.
    static constexpr struct {
        DWORD flag;
        const char16_t* word;
    } kWords[] = {{0x4, u"PAUSE "},      {0x1, u"PLAY "},  {0x100, u"LOOP "},  {0x40, u"REVERSE "},
                  {0x20, u"VARISPEED "}, {0x80, u"SCAN "}, {0x2, u"RECORD "}, {0x1000, u"JOG "}};
    std::u16string text;
    for (const auto& w : kWords) {
        if (flags & w.flag) text += w.word;
    }
    return text;
}

std::u16string SpeakerName(LONG position) {
    static constexpr const char16_t* kNames[] = {u"M",  u"L",   u"C",  u"R",  u"Ls",
                                                 u"Rs", u"Lfe", u"Lc", u"Rc", u"Cs"};
    return InRange(position, 0, 9) ? kNames[position] : u"";
}

// ---- numbers ----------------------------------------------------------------------------------

namespace {
// 2^-24 is about -144.49 dB, so this floor lies just below the quietest level that is still
// converted. Silence becomes -144.5 dB, and DbToLinear turns that back into exactly 0.
constexpr double kSilenceDb = -144.5;
constexpr double kSilenceLinear = 5.960464478e-8;  // 2^-24
}  // namespace

// The threshold also catches zero and negative input, for which the logarithm has no finite value.
// An input of 0.5 gives about -6.02 dB.
double LinearToDb(double linear) { return linear <= kSilenceLinear ? kSilenceDb : 20.0 * std::log10(linear); }

// Multiplying by 0.05 divides by 20, so -20 dB gives 10^-1 = 0.1.
double DbToLinear(double db) { return db <= kSilenceDb ? 0.0 : std::pow(10.0, db * 0.05); }

float LinearToDbF(float linear) {
    return linear <= static_cast<float>(kSilenceLinear) ? static_cast<float>(kSilenceDb)
                                                        : 20.0f * std::log10(linear);
}

float DbToLinearF(float db) {
    return db <= static_cast<float>(kSilenceDb) ? 0.0f : std::pow(10.0f, db * 0.05f);
}

float Log10F(float x) { return std::log10(x); }
float PowF(float x, float y) { return std::pow(x, y); }
float TanF(float x) { return std::tan(x); }
float AbsF(float x) { return std::fabs(x); }

// The top bit is masked off before counting, so 0x80000001 passes, while 3 does not.
bool IsSingleBitOrZero(DWORD value) { return std::popcount(value & 0x7FFFFFFFu) <= 1; }

double PositionRatio(LONGLONG a, LONGLONG b) {
    if (b == 0) return 0.0;
    if (b == -1) return -static_cast<double>(a);  // a / -1 may not fit in 64 bits
    // Adds the whole quotient and the remaining fraction separately, so a large dividend is not
    // rounded to a double before the division. 7 and 2 give 0.5 + 3 = 3.5; the remainder takes the
    // sign of a, so -7 and 2 give -0.5 - 3 = -3.5.
    return static_cast<double>(a % b) / static_cast<double>(b) + static_cast<double>(a / b);
}
