#pragma once
// Core addresses: the 32-bit addresses that records shared between processes hold in place of
// pointers. Only the process that owns the blocks knows where they are mapped, so every use of a
// core address read from a shared record goes through one checked conversion.
//
// Every block that is shared by core address (Vorak's allocator memory and the buffers it hands
// out, the native engine's arena) lies wholly below 4 GiB, so the low 32 bits of a pointer into
// it are its core address. Addresses are turned back into pointers only through a space that
// knows those blocks, and only when the whole range asked for lies inside one of them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace platform {
class SharedMemory;
}

namespace dsp {

using CoreAddress = std::uint32_t;

class CoreAddressSpace {
public:
    // The native address of `bytes` bytes starting at core address `address`, or null when any of
    // them lies outside the registered blocks. Address 0 is never valid.
    virtual void* ResolveBytes(std::uint32_t address, std::size_t bytes) const = 0;

    // `count` objects of type T at `address`: null for a null or misaligned address, for
    // count 0, for a size that overflows and for a range outside the registered blocks.
    template <class T>
    T* Resolve(std::uint32_t address, std::size_t count) const {
        if (address == 0 || count == 0 || address % alignof(T) != 0 ||
            count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            return nullptr;
        }
        return static_cast<T*>(ResolveBytes(address, count * sizeof(T)));
    }

protected:
    ~CoreAddressSpace() = default;
};

// Core address `base` moved by `deltaBytes` (signed), or 0 when the result falls outside the
// 32-bit space or onto 0.
inline std::uint32_t OffsetCoreAddress(std::uint32_t base, std::int64_t deltaBytes) {
    const std::int64_t result = static_cast<std::int64_t>(base) + deltaBytes;
    if (result <= 0 || result > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        return 0;
    }
    return static_cast<std::uint32_t>(result);
}

// The blocks of one process that core addresses may name.
//
// Looking up never locks or allocates, so real-time threads may convert; blocks are added and
// removed by a command thread while nothing that could still use them runs.
class CCoreAddressSpace final : public CoreAddressSpace {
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

    void* ResolveBytes(std::uint32_t address, std::size_t bytes) const override {
        return ToPointer(address, bytes);
    }

private:
    struct Slot {
        // Size in the high half, start in the low half; 0 when free.
        std::atomic<std::uint64_t> block{0};
    };
    Slot slots_[kMaxBlocks];
};

// The process's space, which every conversion of the process goes through.
CCoreAddressSpace& ProcessCoreAddressSpace();

// Memory handed out by core address: zeroed, placed below 4 GiB and registered with the
// process's space for its lifetime.
class CCoreBlock {
public:
    // Nothing when the memory cannot be had low or no slot is free.
    static std::unique_ptr<CCoreBlock> Allocate(std::size_t size);
    ~CCoreBlock();
    CCoreBlock(const CCoreBlock&) = delete;
    CCoreBlock& operator=(const CCoreBlock&) = delete;

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    CoreAddress Address() const;

private:
    CCoreBlock(std::unique_ptr<platform::SharedMemory> memory, std::size_t size);
    std::unique_ptr<platform::SharedMemory> memory_;
    void* data_;
    std::size_t size_;
};

}  // namespace dsp
