#pragma once
// Core addresses: how addresses cross between Tarn and Vorak.
//
// Every block that Vorak shares (the allocator memory it maps, the buffers it hands out) lies
// wholly below 4 GiB, so the low 32 bits of a pointer into it are its core address. Addresses
// coming from the host are turned back into pointers only here, and only when the whole range
// asked for lies inside one registered block: anything else is refused, never dereferenced.
//
// Looking up never locks or allocates, so real-time threads may convert; blocks are added and
// removed by the controller thread while nothing that could still use them runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/core/types.h"
#include "platform/ipc/shared_memory.h"

namespace vorak {

using CoreAddress = DWORD;

class CCoreAddressSpace {
public:
    static constexpr std::size_t kMaxBlocks = 64;

    // False when the block does not lie wholly below 4 GiB, is empty, or no slot is free.
    bool AddBlock(const void* base, std::size_t size);
    // Forgets the block that starts at `base`.
    void RemoveBlock(const void* base);

    // The pointer for [address, address + length) when it lies inside one block and is
    // aligned to `alignment`; null otherwise. Address 0 is never valid.
    void* ToPointer(CoreAddress address, std::size_t length, std::size_t alignment = 1) const;
    template <class T>
    T* ToObject(CoreAddress address) const {
        return static_cast<T*>(ToPointer(address, sizeof(T), alignof(T)));
    }
    // The core address of a pointer into a block; nothing outside them.
    std::optional<CoreAddress> ToCore(const void* pointer) const;

private:
    struct Slot {
        // Size in the high half, start in the low half; 0 when free.
        std::atomic<std::uint64_t> block{0};
    };
    Slot slots_[kMaxBlocks];
};

// The process's space, which every conversion goes through.
CCoreAddressSpace& CoreAddressSpace();

// Memory that Vorak hands out by core address: zeroed, placed below 4 GiB and registered with
// the process's space for its lifetime.
class CCoreBlock {
public:
    // Nothing when the memory cannot be had low or no slot is free.
    static std::unique_ptr<CCoreBlock> Allocate(std::size_t size);
    ~CCoreBlock();
    CCoreBlock(const CCoreBlock&) = delete;
    CCoreBlock& operator=(const CCoreBlock&) = delete;

    void* Data() const { return memory_->Data(); }
    std::size_t Size() const { return size_; }
    CoreAddress Address() const;

private:
    CCoreBlock(std::unique_ptr<platform::SharedMemory> memory, std::size_t size)
        : memory_(std::move(memory)), size_(size) {}
    std::unique_ptr<platform::SharedMemory> memory_;
    std::size_t size_;
};

}  // namespace vorak
