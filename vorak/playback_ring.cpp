/*
 * Binds a packet ring shared with another process and supplies the atomic accesses that Drain
 * uses.
 */
#include "vorak/playback_ring.h"

#include <atomic>
#include <limits>

namespace vorak {

CPacketRing::BindResult CPacketRing::Bind(const dsp::CoreAddressSpace& addresses,
                                          std::uint32_t address) {
    // Unbinding first means that a failed return below leaves a ring that drains nothing, even if
    // another was bound before.
    header_ = nullptr;
    slots_ = nullptr;
    capacity_ = 0;
    readIndex_ = 0;
    badWriteIndex_ = false;
    auto* header = addresses.Resolve<PacketRingHeader>(address, 1);
    if (!header) return BindResult::NoHeader;
    const std::uint32_t capacity =
        std::atomic_ref<std::uint32_t>(header->capacity).load(std::memory_order_acquire);
    const std::uint32_t slots =
        std::atomic_ref<std::uint32_t>(header->slots).load(std::memory_order_acquire);
    const std::uint32_t read =
        std::atomic_ref<std::uint32_t>(header->readIndex).load(std::memory_order_acquire);
    // With a capacity of 1 both indexes could only be 0, so the ring would look empty for good.
    if (capacity < 2) return BindResult::BadCapacity;
    auto* slotArray = addresses.Resolve<std::uint32_t>(slots, capacity);
    if (!slotArray) return BindResult::NoSlots;
    if (read >= capacity) return BindResult::BadReadIndex;
    header_ = header;
    slots_ = slotArray;
    capacity_ = capacity;
    readIndex_ = read;
    return BindResult::Bound;
}

std::uint32_t CPacketRing::LoadWriteIndex() const {
    // Acquire: the host fills a slot before it moves the write index past it.
    return std::atomic_ref<std::uint32_t>(header_->writeIndex).load(std::memory_order_acquire);
}

// Relaxed is enough because Drain has just loaded the write index with acquire. The index is not
// checked here; Drain keeps it below capacity_.
std::uint32_t CPacketRing::LoadSlot(std::uint32_t index) const {
    return std::atomic_ref<std::uint32_t>(slots_[index]).load(std::memory_order_relaxed);
}

void CPacketRing::StoreReadIndex(std::uint32_t index) {
    // Release: the slot has been read before the host may write it again.
    std::atomic_ref<std::uint32_t>(header_->readIndex).store(index, std::memory_order_release);
}

}  // namespace vorak
