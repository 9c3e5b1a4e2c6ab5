/*
 * Expands a single X-macro list three times to build a COM interface and to check it while
 * compiling. The first expansion declares the pure virtual methods, the second fills a table of
 * argument sizes from pointers to those methods, and the third copies the positions into an array
 * that a static_assert walks. Virtual methods take their slots in order of declaration, so the
 * order of the rows is a binary contract: a row moved or inserted in the middle shifts every slot
 * after it. Each expansion defines its own macro just before use and undefines it right after.
 */
#pragma once
// The Pellix metering module's face, ITarnPellixMetering: 98 methods after IUnknown's three,
// in interface order. The list below is the one source of the declaration, of the kernel
// handler's forwarders (one per method, by its position in the interface, 3 to 100) and of
// the studio dispatch that reaches them.

#include <cstddef>
#include <type_traits>

#include "platform/com/unknown.h"
#include "platform/core/guid.h"
#include "platform/core/types.h"

// {9A3D8657-FF6A-4C09-8CCC-D001F8B6CF36}
inline constexpr IID IID_ITarnPellixMetering{
    0x9A3D8657, 0xFF6A, 0x4C09, {0x8C, 0xCC, 0xD0, 0x01, 0xF8, 0xB6, 0xCF, 0x36}};

// X(position, two-digit tag, Name, (parameters), (arguments))
// clang-format off
#define TARN_PELLIX_METERING_METHODS(X) \
    X(3, 03, SetSamplingRate, (LONG rate), (rate)) \
    X(4, 04, GetSamplingRate, (FLOAT* rate), (rate)) \
    X(5, 05, GetClassID, (GUID* classId), (classId)) \
    X(6, 06, SetStereoLayout, (ULONG count, const LONG* buses, LONG tag1, LONG tag2), (count, buses, tag1, tag2)) \
    X(7, 07, GetStereoLayout, (ULONG* count, LONG* buses), (count, buses)) \
    X(8, 08, GetStereoLayoutTags, (LONG* tag1, LONG* tag2), (tag1, tag2)) \
    X(9, 09, SetSurroundLayout, (ULONG count, const LONG* buses, LONG tag1, LONG tag2), (count, buses, tag1, tag2)) \
    X(10, 10, GetSurroundLayout, (ULONG* count, LONG* buses), (count, buses)) \
    X(11, 11, GetSurroundLayoutTags, (LONG* tag1, LONG* tag2), (tag1, tag2)) \
    X(12, 12, SetStereoSource, (LONG downmix), (downmix)) \
    X(13, 13, GetStereoSource, (LONG* downmix), (downmix)) \
    X(14, 14, SetDownmixGains, (ULONG count, const FLOAT* left, const FLOAT* right), (count, left, right)) \
    X(15, 15, SetDownmixGain, (LONG side, LONG channel, FLOAT gain), (side, channel, gain)) \
    X(16, 16, GetDownmixGains, (ULONG* count, FLOAT* left, FLOAT* right), (count, left, right)) \
    X(17, 17, GetDownmixGain, (LONG side, LONG channel, FLOAT* gain), (side, channel, gain)) \
    X(18, 18, EnableStereoScope, (LONG enable), (enable)) \
    X(19, 19, EnableSurroundPairs, (LONG enable), (enable)) \
    X(20, 20, EnableStereoCorrelation, (LONG enable), (enable)) \
    X(21, 21, EnableSurroundCorrelation, (LONG enable), (enable)) \
    X(22, 22, EnableTruePeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(23, 23, EnableTruePeakMaximum, (LONG stereo, LONG surround), (stereo, surround)) \
    X(24, 24, EnablePeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(25, 25, EnableRms, (LONG stereo, LONG surround), (stereo, surround)) \
    X(26, 26, EnableMomentary, (LONG stereo, LONG surround), (stereo, surround)) \
    X(27, 27, EnableShortTerm, (LONG stereo, LONG surround), (stereo, surround)) \
    X(28, 28, EnableUserWindow, (LONG stereo, LONG surround), (stereo, surround)) \
    X(29, 29, EnableIntegrated, (LONG stereo, LONG surround), (stereo, surround)) \
    X(30, 30, EnableLoudnessRange, (LONG stereo, LONG surround), (stereo, surround)) \
    X(31, 31, EnableMaxMomentary, (LONG stereo, LONG surround), (stereo, surround)) \
    X(32, 32, EnableMaxShortTerm, (LONG stereo, LONG surround), (stereo, surround)) \
    X(33, 33, SetStereoLogCorrelation, (LONG enable), (enable)) \
    X(34, 34, SetSurroundLogPair, (LONG enable, LONG channelA, LONG channelB), (enable, channelA, channelB)) \
    X(35, 35, SetLogTruePeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(36, 36, SetLogPeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(37, 37, SetLogRms, (LONG stereo, LONG surround), (stereo, surround)) \
    X(38, 38, SetLogMomentary, (LONG stereo, LONG surround), (stereo, surround)) \
    X(39, 39, SetLogShortTerm, (LONG stereo, LONG surround), (stereo, surround)) \
    X(40, 40, SetLogUserWindow, (LONG stereo, LONG surround), (stereo, surround)) \
    X(41, 41, SetLogMomentaryTotal, (LONG stereo, LONG surround), (stereo, surround)) \
    X(42, 42, SetLogShortTermTotal, (LONG stereo, LONG surround), (stereo, surround)) \
    X(43, 43, SetLogUserWindowTotal, (LONG stereo, LONG surround), (stereo, surround)) \
    X(44, 44, SetPaused, (LONG stereo, LONG surround), (stereo, surround)) \
    X(45, 45, GetPaused, (LONG* stereo, LONG* surround), (stereo, surround)) \
    X(46, 46, SetTruePeakDecayTime, (FLOAT seconds), (seconds)) \
    X(47, 47, SetTruePeakHoldTime, (FLOAT seconds), (seconds)) \
    X(48, 48, ResetTruePeakHold, (LONG stereo, LONG surround), (stereo, surround)) \
    X(49, 49, SetPeakBallistics, (FLOAT attack, FLOAT release, FLOAT smoothing), (attack, release, smoothing)) \
    X(50, 50, SetPeakHoldTime, (FLOAT seconds), (seconds)) \
    X(51, 51, ResetPeakHold, (LONG stereo, LONG surround), (stereo, surround)) \
    X(52, 52, SetRmsDecayTime, (FLOAT seconds), (seconds)) \
    X(53, 53, SetRmsWindow, (FLOAT seconds), (seconds)) \
    X(54, 54, SetRmsHoldTime, (FLOAT seconds), (seconds)) \
    X(55, 55, ResetRmsHold, (LONG stereo, LONG surround), (stereo, surround)) \
    X(56, 56, SetUserWindowLength, (FLOAT seconds), (seconds)) \
    X(57, 57, SetLoudnessHoldTime, (FLOAT seconds), (seconds)) \
    X(58, 58, ResetLoudnessHold, (LONG stereo, LONG surround), (stereo, surround)) \
    X(59, 59, SetRelativeGate, (FLOAT gate), (gate)) \
    X(60, 60, SetRelativeGateZero, (), ()) \
    X(61, 61, ClearRelativeGate, (), ()) \
    X(62, 62, ResetIntegration, (LONG stereo, LONG surround), (stereo, surround)) \
    X(63, 63, UpdateRms, (LONG stereo, LONG surround), (stereo, surround)) \
    X(64, 64, UpdatePeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(65, 65, UpdateTruePeak, (LONG stereo, LONG surround), (stereo, surround)) \
    X(66, 66, UpdateLoudness, (LONG stereo, LONG surround), (stereo, surround)) \
    X(67, 67, UpdateLoudnessHistograms, (LONG stereo, LONG surround), (stereo, surround)) \
    X(68, 68, UpdateStereoCorrelation, (FLOAT slewLimit), (slewLimit)) \
    X(69, 69, UpdateSurroundCorrelation, (FLOAT slewLimit), (slewLimit)) \
    X(70, 70, UpdateStereoScope, (), ()) \
    X(71, 71, UpdateSurroundPairs, (), ()) \
    X(72, 72, UpdateStereoLog, (), ()) \
    X(73, 73, UpdateSurroundLog, (), ()) \
    X(74, 74, GetPeakValues, (ULONG count, FLOAT** current, FLOAT** held, FLOAT* seconds), (count, current, held, seconds)) \
    X(75, 75, GetRmsValues, (ULONG count, FLOAT** current, FLOAT** held, FLOAT* seconds), (count, current, held, seconds)) \
    X(76, 76, GetTruePeakValues, (ULONG count, FLOAT** current, FLOAT** held, FLOAT* seconds), (count, current, held, seconds)) \
    X(77, 77, GetUserWindowValues, (ULONG count, FLOAT** values, FLOAT** maxima, FLOAT* seconds), (count, values, maxima, seconds)) \
    X(78, 78, GetMomentaryValues, (ULONG count, FLOAT** values, FLOAT** maxima, FLOAT* seconds), (count, values, maxima, seconds)) \
    X(79, 79, GetShortTermValues, (ULONG count, FLOAT** values, FLOAT** maxima, FLOAT* seconds), (count, values, maxima, seconds)) \
    X(80, 80, GetIntegratedLoudness, (FLOAT* stereo, FLOAT* surround, LONG* stereoGated, LONG* surroundGated, FLOAT* stereoSeconds, FLOAT* surroundSeconds), (stereo, surround, stereoGated, surroundGated, stereoSeconds, surroundSeconds)) \
    X(81, 81, GetLoudnessRange, (FLOAT* stereo, FLOAT* surround, FLOAT* stereoHigh, FLOAT* surroundHigh, FLOAT* stereoLow, FLOAT* surroundLow), (stereo, surround, stereoHigh, surroundHigh, stereoLow, surroundLow)) \
    X(82, 82, GetMomentaryHistogram, (ULONG bins, FLOAT** stereo, FLOAT* stereoMax, FLOAT** surround, FLOAT* surroundMax), (bins, stereo, stereoMax, surround, surroundMax)) \
    X(83, 83, GetShortTermHistogram, (ULONG bins, FLOAT** stereo, FLOAT* stereoMax, FLOAT** surround, FLOAT* surroundMax), (bins, stereo, stereoMax, surround, surroundMax)) \
    X(84, 84, GetStereoScope, (const FLOAT** left, const FLOAT** right, ULONG* count, FLOAT* peak), (left, right, count, peak)) \
    X(85, 85, GetStereoCorrelation, (FLOAT* correlation), (correlation)) \
    X(86, 86, GetSurroundCorrelation, (FLOAT* correlation, ULONG row, ULONG column), (correlation, row, column)) \
    X(87, 87, GetSurroundPairs, (const FLOAT** correlations, const FLOAT** peaks, FLOAT* peak), (correlations, peaks, peak)) \
    X(88, 88, GetStereoTruePeakMaximum, (FLOAT* level), (level)) \
    X(89, 89, GetSurroundTruePeakMaximum, (FLOAT* level), (level)) \
    X(90, 90, GetStereoMaxMomentary, (FLOAT* loudness), (loudness)) \
    X(91, 91, GetSurroundMaxMomentary, (FLOAT* loudness), (loudness)) \
    X(92, 92, GetStereoMaxShortTerm, (FLOAT* loudness), (loudness)) \
    X(93, 93, GetSurroundMaxShortTerm, (FLOAT* loudness), (loudness)) \
    X(94, 94, SetAdviseSink, (IUnknown* sink), (sink)) \
    X(95, 95, ClearAdviseSink, (), ()) \
    X(96, 96, GetStereoLogRecord, (IUnknown* records, LONGLONG* time), (records, time)) \
    X(97, 97, GetSurroundLogRecord, (IUnknown* records, LONGLONG* time), (records, time)) \
    X(98, 98, GetLogInterval, (ULONG* samples), (samples)) \
    X(99, 99, StartLogging, (LONGLONG position), (position)) \
    X(100, 100, StopLogging, (), ())
// clang-format on

class ITarnPellixMetering : public IUnknown {
public:
// Gives a row its slot purely by where it stands in the list; `position` is not used here, which
// is why the static_assert at the end has to compare the two. `params` carries its own
// parentheses, so it follows the name directly and an empty list still reads as (). `tag` can only
// be pasted or stringized by an expansion: as a number, 08 would be an invalid octal literal.
#define TARN_PELLIX_DECLARE(position, tag, name, params, args) virtual HRESULT name params = 0;
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_DECLARE)
#undef TARN_PELLIX_DECLARE

protected:
    // Non-virtual, so that it adds no entries to the vtable after the last method, and protected,
    // so that code holding only an interface pointer cannot delete through it. Lifetime goes
    // through IUnknown's Release instead.
    ~ITarnPellixMetering() = default;
};

TARN_DECLARE_IID(ITarnPellixMetering, IID_ITarnPellixMetering);

namespace kivo {

// The 32-bit words a method's arguments take on the wire of the original interface: a 64-bit
// value two, any pointer one.
template <typename T>
constexpr ULONG PellixArgumentWords() {
    // The pointer case comes first because sizeof would give 8 on a 64-bit build, hence two words,
    // where the wire has one. Other types round up to whole words: a LONG or FLOAT gives (4 + 3) /
    // 4 = 1, a LONGLONG (8 + 3) / 4 = 2.
    if constexpr (std::is_pointer_v<T>) return 1;
    else return static_cast<ULONG>((sizeof(T) + 3) / 4);
}
// Deduces the parameter types from the member pointer alone, so no object is needed and the count
// follows the declaration when a row changes. The deduction needs a method name to be unique in
// the interface; an overload would make &ITarnPellixMetering::name ambiguous.
template <typename... P>
constexpr ULONG PellixMethodWords(HRESULT (ITarnPellixMetering::*)(P...)) {
    // The leading 0u makes the fold valid for a method with no parameters, such as StopLogging,
    // which comes to 0. SetStereoLayout gives 1 + 1 + 1 + 1 = 4 with its pointer counted as one;
    // StartLogging gives 2 for its single LONGLONG.
    return (0u + ... + PellixArgumentWords<P>());
}

// Positions 0 to 2 belong to QueryInterface, AddRef and Release, which the list leaves out.
inline constexpr ULONG kPellixFirstPosition = 3;
// Has to move together with the last row of the list. It sizes the arrays below, and a row
// numbered beyond it would write outside them, which a constant expression may not do, so the
// build stops.
inline constexpr ULONG kPellixLastPosition = 100;

// Each position's words, read off the declaration; index = position.
inline constexpr auto kPellixDeclaredWords = [] {
    // Both arrays start zeroed and are indexed by position without an offset, so entries 0 to 2
    // stay 0 and a lookup needs no subtraction.
    struct Table {
        ULONG words[kPellixLastPosition + 1]{};
        // Counts how many rows claimed a position. This tells a method without arguments, with
        // words 0 and seen 1, from a position no row uses, where both are 0.
        ULONG seen[kPellixLastPosition + 1]{};
    } t;
// Two statements a row, run inside the constant-evaluated lambda. If two rows shared a position,
// the later one would overwrite `words`, while `seen` would reach 2 and show it.
#define TARN_PELLIX_WORDS(position, tag, name, params, args)                      \
    t.words[position] = PellixMethodWords(&ITarnPellixMetering::name); \
    ++t.seen[position];
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_WORDS)
#undef TARN_PELLIX_WORDS
    return t;
}();

}  // namespace kivo

// A position list in the interface's own order, each position once.
static_assert([] {
    // Walks the list as it is written: the first row must carry 3, the next 4, and so on up to
    // 100. The row count is compared first, 100 - 3 + 1 = 98, so a missing last row is caught
    // although all the rows before it still match.
    ULONG expected = kivo::kPellixFirstPosition;
    ULONG order[kivo::kPellixLastPosition + 1]{};
    ULONG n = 0;
// Stores positions by order of appearance, not by value, and this is what reveals a swap. With
// rows 7 and 8 exchanged, order[4] would be 8 where 7 is expected, while the word table, which is
// indexed by position, would look the same as before.
#define TARN_PELLIX_ORDER(position, tag, name, params, args) order[n++] = position;
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_ORDER)
#undef TARN_PELLIX_ORDER
    if (n != kivo::kPellixLastPosition - kivo::kPellixFirstPosition + 1) return false;
    // Equality with a counter that rises by one proves order, absence of gaps and absence of
    // duplicates in one pass, since a repeated or skipped number fails at the first row where it
    // shows.
    for (ULONG i = 0; i < n; ++i)
        if (order[i] != expected++) return false;
    return true;
}());
