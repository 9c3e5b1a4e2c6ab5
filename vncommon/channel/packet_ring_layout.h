#pragma once
// The circular buffers through which the host hands kernel audio packets to the engine: a
// 20-byte header in the shared allocator memory and a slot array of packet core addresses.
// The host advances the write index after filling a slot; the engine advances the read index
// after taking one. Empty when the two are equal; an index wraps to 0 at the capacity, so one
// slot always stays empty.

#include <cstddef>
#include <cstdint>

namespace channel {

struct PacketRingHeader {
    std::uint32_t writeIndex;   // advanced by the host
    std::uint32_t readIndex;    // advanced by the engine
    std::uint32_t capacity;     // slots
    std::uint32_t hostSlots;    // the slot array in the host's address space (low 32 bits)
    std::uint32_t slots;        // the slot array's core address
};
static_assert(sizeof(PacketRingHeader) == 20);
static_assert(offsetof(PacketRingHeader, writeIndex) == 0);
static_assert(offsetof(PacketRingHeader, readIndex) == 4);
static_assert(offsetof(PacketRingHeader, capacity) == 8);
static_assert(offsetof(PacketRingHeader, hostSlots) == 12);
static_assert(offsetof(PacketRingHeader, slots) == 16);

inline constexpr std::uint32_t kPlaybackRingSlots = 13057;
inline constexpr std::uint32_t kRecordRingSlots = 769;

}  // namespace channel
