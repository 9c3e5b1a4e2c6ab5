#pragma once
// The wave format record both sound layers open their streams with: 18 bytes, packed as the
// system stores it.

#include <cstdint>

#include "platform/core/types.h"

namespace platform::sound {

inline constexpr WORD kWaveFormatPcm = 1;

#pragma pack(push, 1)
struct WaveFormat {
    WORD formatTag = 0;
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    DWORD avgBytesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;
    WORD extraSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

// 16-bit PCM of `channels` at `rate`.
inline WaveFormat Pcm16(WORD channels, DWORD rate) {
    WaveFormat format;
    format.formatTag = kWaveFormatPcm;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = 16;
    format.blockAlign = static_cast<WORD>(channels * 2);
    format.avgBytesPerSec = rate * format.blockAlign;
    return format;
}

// What the stand-ins can play: PCM, 8 or 16 bits, 1 to 8 channels, a whole block.
inline bool IsPlayablePcm(const WaveFormat& format) {
    return format.formatTag == kWaveFormatPcm &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.channels >= 1 &&
           format.channels <= 8 && format.samplesPerSec >= 1000 &&
           format.blockAlign == format.channels * format.bitsPerSample / 8;
}

}  // namespace platform::sound
