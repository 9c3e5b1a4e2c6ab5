#pragma once
// Blocks of samples between the engine's 32-bit float samples (full scale +-1.0), the integer
// formats of devices and files, big-endian packed channel blocks, and DSD words played
// backwards. Plain routines that trust their arguments: counts are samples per channel,
// nothing is allocated, and every routine is safe on the real-time threads.
//
// Float to integer clips to [-1, largest value below 1] and truncates toward zero; a NaN
// becomes 0 (never full negative scale, which would be a click).

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/sample_quantise.h"

namespace dsp {

// ---- float <-> integer, contiguous (integers little-endian) ---------------------------------

// Also writes each clipped value back into `src`.
void FloatToInt8(float* src, std::int8_t* dst, std::size_t count);
void FloatToInt16(const float* src, std::int16_t* dst, std::size_t count);
// Three bytes a sample.
void FloatToInt24(const float* src, std::uint8_t* dst, std::size_t count);
// Clipped to the largest float below 1.0, so 1.0 gives 2147483520.
void FloatToInt32(const float* src, std::int32_t* dst, std::size_t count);
// A 24-bit value in the low three bytes of each word (sign-extended).
void FloatToInt24In32(const float* src, std::int32_t* dst, std::size_t count);
void Int16ToFloat(const std::int16_t* src, float* dst, std::size_t count);
void Int24ToFloat(const std::uint8_t* src, float* dst, std::size_t count);
void Int32ToFloat(const std::int32_t* src, float* dst, std::size_t count);
// The top byte of each word is ignored.
void Int24In32ToFloat(const std::int32_t* src, float* dst, std::size_t count);

// The entry points callers go through.
struct SampleConverterTable {
    void (*floatToInt8)(float* src, std::int8_t* dst, std::size_t count);
    void (*floatToInt16)(const float* src, std::int16_t* dst, std::size_t count);
    void (*floatToInt24)(const float* src, std::uint8_t* dst, std::size_t count);
    void (*floatToInt32)(const float* src, std::int32_t* dst, std::size_t count);
    void (*int16ToFloat)(const std::int16_t* src, float* dst, std::size_t count);
    void (*int24ToFloat)(const std::uint8_t* src, float* dst, std::size_t count);
    void (*int32ToFloat)(const std::int32_t* src, float* dst, std::size_t count);
};
extern const SampleConverterTable kSampleConverters;

// ---- interleaving ---------------------------------------------------------------------------

// Channel i of the interleaved side is src[i + k * stride], k = 0..frames-1; the other side
// holds the channels one block after the other.
void DeinterleaveFloat(const float* src, float* dst, std::size_t frames, std::size_t channels,
                       std::size_t stride);
void InterleaveFloat(const float* src, float* dst, std::size_t frames, std::size_t channels,
                     std::size_t stride);

// ---- float (interleaved, with stride) <-> big-endian channel blocks -------------------------

void FloatToBigEndian16(const float* src, std::uint8_t* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride);
void BigEndian16ToFloat(const std::uint8_t* src, float* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride);
void FloatToBigEndian24(const float* src, std::uint8_t* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride);
void BigEndian24ToFloat(const std::uint8_t* src, float* dst, std::size_t frames,
                        std::size_t channels, std::size_t stride);

// ---- DSD played backwards -------------------------------------------------------------------

// Entry i is the byte i with its bit order reversed.
using BitReverseTable = std::array<std::uint8_t, 256>;

// The table is made at compile time, so no routine can read it before it is filled; building
// it again changes nothing. Kept as the call the controller's start makes.
const BitReverseTable& BuildBitReverseTable();

// Each DSD word sits in a 32-bit container (low bits used). `last` addresses the last
// container to take; the source is read downwards and `count` containers are written forwards.
// Played backwards the oldest bit must come last: the word's bytes in reverse order, each
// bit-reversed. Containers may live in float buffers.
// DSD64: the low byte; the other bytes of the output are 0.
void CopyReversedDSD8(const void* last, void* dst, std::size_t count);
// DSD128: the two low bytes swapped; the upper half of the output is 0.
void CopyReversedDSD16(const void* last, void* dst, std::size_t count);
// DSD256: the whole word bit-reversed.
void CopyReversedDSD32(const void* last, void* dst, std::size_t count);

}  // namespace dsp
