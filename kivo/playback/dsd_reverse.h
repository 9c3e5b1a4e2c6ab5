#pragma once
// Internal: DSD words played backwards. Each 32-bit container holds one DSD word of 8 (DSD64),
// 16 (DSD128) or 32 (DSD256) bits, oldest bit first; played backwards the bits of a word must
// come out in the opposite order, so each word is bit-reversed as well as taken downwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/kernel/kernel_records.h"

namespace kivo {

namespace detail {

constexpr std::array<std::uint8_t, 256> MakeBitReverseTable() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned b = i;
        b = ((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4);
        b = ((b & 0xCCu) >> 2) | ((b & 0x33u) << 2);
        b = ((b & 0xAAu) >> 1) | ((b & 0x55u) << 1);
        table[i] = static_cast<std::uint8_t>(b);
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> kBitReverse = MakeBitReverseTable();

// The low `bytes` bytes of a word in reverse order, each bit-reversed.
constexpr std::uint32_t ReverseDsdWord(std::uint32_t word, unsigned bytes) {
    std::uint32_t out = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        out = (out << 8) | kBitReverse[(word >> (8 * i)) & 0xFFu];
    }
    return out;
}

}  // namespace detail

// Writes `count` containers, taking the source downwards from `top` (the last container to
// take). A mode that is not DSD copies the words downwards unchanged.
inline void ReversedDsdCopy(std::uint32_t audioMode, const float* top, float* out, std::size_t count) {
    const unsigned bytes = audioMode == dsp::kAudioModeDsd64    ? 1
                           : audioMode == dsp::kAudioModeDsd128 ? 2
                           : audioMode == dsp::kAudioModeDsd256 ? 4
                                                                : 0;
    for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t word;
        std::memcpy(&word, top - j, sizeof word);
        if (bytes) word = detail::ReverseDsdWord(word, bytes);
        std::memcpy(out + j, &word, sizeof word);
    }
}

}  // namespace kivo
