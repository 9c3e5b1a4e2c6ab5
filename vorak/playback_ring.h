#pragma once
// The circular buffers through which Tarn hands kernel audio packets to the playback thread:
// a 20-byte header in the shared allocator memory and a slot array of packet core addresses.
// Tarn advances the write index after filling a slot; the engine advances the read index after
// taking one; one writer per index, so no lock. Empty when the two indexes are equal; an index
// wraps to 0 at the capacity, so one slot always stays empty.
//
// Everything here was written by the other process: the header is read once when the ring is
// bound, the engine keeps its own read index, and the write index is checked every time.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/core_address_space.h"
#include "vncommon/channel/packet_ring_layout.h"

namespace vorak {

using PacketRingHeader = ::channel::PacketRingHeader;

class CPacketRing {
public:
    // Why a ring could not be bound.
    enum class BindResult { Bound, NoHeader, BadCapacity, NoSlots, BadReadIndex };

    // Binds the ring whose header is at core address `address`: the header and the whole slot
    // array must lie in the address space, the capacity be at least 2 and the read index
    // inside it. An unbound ring drains nothing.
    BindResult Bind(const dsp::CoreAddressSpace& addresses, std::uint32_t address);
    bool IsBound() const { return header_ != nullptr; }
    std::uint32_t Capacity() const { return capacity_; }

    // Hands every waiting packet address to `take`, oldest first, advancing the read index past
    // each; at most one ring's worth per call, so a host that keeps writing cannot hold the
    // caller. Stops at a write index outside the ring (BadWriteIndex() then tells). Returns the
    // number of packets taken.
    template <class Take>
    std::uint32_t Drain(Take&& take);

    // True once a write index outside the ring was seen.
    bool BadWriteIndex() const { return badWriteIndex_; }

private:
    std::uint32_t LoadWriteIndex() const;
    std::uint32_t LoadSlot(std::uint32_t index) const;
    void StoreReadIndex(std::uint32_t index);

    PacketRingHeader* header_ = nullptr;
    std::uint32_t* slots_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t readIndex_ = 0;
    bool badWriteIndex_ = false;
};

template <class Take>
std::uint32_t CPacketRing::Drain(Take&& take) {
    if (!header_) return 0;
    std::uint32_t taken = 0;
    while (taken < capacity_) {
        const std::uint32_t write = LoadWriteIndex();
        if (write >= capacity_) {
            badWriteIndex_ = true;
            break;
        }
        if (write == readIndex_) break;
        take(LoadSlot(readIndex_));
        readIndex_ = readIndex_ + 1 == capacity_ ? 0 : readIndex_ + 1;
        StoreReadIndex(readIndex_);
        ++taken;
    }
    return taken;
}

}  // namespace vorak
