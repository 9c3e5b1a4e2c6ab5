#pragma once
// 32-bit words at byte offsets of a shared block, in the machine's order, for any alignment.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::devices::dspcard {

inline std::uint32_t Word(const std::byte* block, std::size_t offset) {
    std::uint32_t w;
    std::memcpy(&w, block + offset, 4);
    return w;
}

inline void PutWord(std::byte* block, std::size_t offset, std::uint32_t w) {
    std::memcpy(block + offset, &w, 4);
}

}  // namespace platform::devices::dspcard
