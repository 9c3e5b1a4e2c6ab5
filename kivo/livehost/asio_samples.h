#pragma once
// Samples between the engine's 32-bit words and an audio driver's channel buffers. PCM engine
// words are floats; a DSD engine word holds 8, 16 or 32 one-bit samples, its low byte first in
// time. On the driver side DSD bytes always stand in time order; a least-significant-bit-first
// type holds each byte with its first sample in bit 0, so those bytes are bit-reversed in both
// directions. Plain routines for the driver's thread: nothing is allocated.

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace kivo {

// Bytes per device sample of a driver sample type in an engine audio mode; 0 for a type the
// module does not know (and for the DSD types outside the DSD modes).
ULONG AsioDeviceSampleBytes(std::int32_t type, LONG audioMode);

// The fill of a channel with nothing to say: 0x55 in the DSD modes, else 0.
std::uint8_t AsioSilenceByte(LONG audioMode);

// `count` engine words to `count` device samples. Types that are not converted write zeros
// (PCM types of other byte orders and widths) or leave the device buffer as it is (8-bit DSD
// samples, unknown types).
void AsioEngineToDevice(std::int32_t type, LONG audioMode, const std::uint32_t* engine,
                        void* device, std::size_t count);

// `count` device samples to `count` engine words; types that are not converted give the
// silence fill.
void AsioDeviceToEngine(std::int32_t type, LONG audioMode, const void* device,
                        std::uint32_t* engine, std::size_t count);

}  // namespace kivo
