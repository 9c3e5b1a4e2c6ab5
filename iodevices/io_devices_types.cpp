/*
 * Translates between the numeric codes for audio data formats, audio modes, sampling rates and
 * rate factors. The functions keep no state, and an unknown code yields a fixed fallback instead
 * of an error; the three format and mode converters also log it.
 */
#include "iodevices/io_devices_types.h"

#include <iterator>

#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"

namespace iodevices {

// Formats 1, 2 and 4 all fold to mode 0, so the way back is not exact: format 1 becomes mode 0,
// which ConvertAudioMode2EAudioDataFormat turns into 4.
DWORD ConvertEAudioDataFormat2KivoAudioMode(DWORD format) {
    switch (format) {
        case 1: case 2: case 4: return 0;
        case 8: return 1;
        case 16: return 2;
        case 17: return 3;
        case 18: return 4;
        default:
            VNAL_DebugPrintf("ConvertEAudioDataFormat2KivoAudioMode wrong nAudioDataFormat = 0x%x\n",
                             format);
            return 0;
    }
}

DWORD ConvertAudioMode2EAudioDataFormat(DWORD mode) {
    switch (mode) {
        case 0: return 4;
        case 1: return 8;
        case 2: return 16;
        case 3: return 17;
        case 4: return 18;
        default:
            VNAL_DebugPrintf("ConvertAudioMode2EAudioDataFormat wrong nAudioDataFormat = 0x%x\n",
                             mode);
            return 4;
    }
}

// Unlike the audio mode conversion, this one has no value for 17 and 18; they are logged and give
// 0.
DWORD ConvertEAudioDataFormat2KivoAudioDataFormat(DWORD format) {
    switch (format) {
        case 1: case 2: case 4: return 0;
        case 8: return 1;
        case 16: return 2;
        default:
            VNAL_DebugPrintf(
                "ConvertEAudioDataFormat2KivoAudioDataFormat wrong nAudioDataFormat = 0x%x\n",
                format);
            return 0;
    }
}

namespace {
// A rate's position is its bit number: 48000 is entry 9, so its mask is 0x200.
constexpr DWORD kRates[] = {384000, 352800, 256000, 192000, 176400, 128000,
                            96000,  88200,  64000,  48000,  44100,  32000};
}  // namespace

DWORD RateMaskToHz(DWORD mask) {
    for (DWORD bit = 0; bit < std::size(kRates); ++bit) {
        if (mask == (DWORD{1} << bit)) return kRates[bit];
    }
    return 0;
}

DWORD HzToRateMask(DWORD hz) {
    for (DWORD bit = 0; bit < std::size(kRates); ++bit) {
        if (hz == kRates[bit]) return DWORD{1} << bit;
    }
    // Bit 31 lies outside the table, so RateMaskToHz turns this value into 0.
    return 0x80000000;
}

DWORD RateMaskToFactor(DWORD mask) {
    return vncommon::RateFactorOfHz(RateMaskToHz(mask)).value_or(0);
}

DWORD FactorIndexToFactor(DWORD index) { return index < 4 ? DWORD{1} << index : 0; }

// Factor 1 and an unknown factor both give index 0.
DWORD FactorToFactorIndex(DWORD factor) {
    switch (factor) {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return 0;
    }
}

}  // namespace iodevices
