#pragma once
// The engine-memory allocator every back-end hands to the builders of engine records: card
// memory for the DSP cards, the shared heap for the real-time core, a low arena on the native
// host. Builders only ever hold handles, which are engine-side addresses, and reach the memory
// through Map.

#include <cstddef>
#include <cstdint>

namespace kivo {

class CHostBaseMemoryAllocator {
public:
    virtual ~CHostBaseMemoryAllocator() = default;
    // The handle of `size` bytes; 0 when they cannot be had (never a cut address).
    virtual std::uint32_t Alloc(std::uint32_t size) = 0;
    // 0 is ignored.
    virtual void Free(std::uint32_t handle) = 0;
    // This process's address of the `bytes` bytes at `handle`; null unless they all lie in one
    // block that is allocated now.
    virtual void* Map(std::uint32_t handle, std::size_t bytes) = 0;
    // What this process adds to an engine-side address to reach the memory, in 32-bit sums.
    virtual std::uint32_t GetOffset() = 0;
    // The same at pointer width: a block's address here less its handle. Exact also where the
    // 32-bit sum wraps (the engine's block above this process's); false while the mapping is not
    // known, and then no engine address may be reached by adding an offset.
    virtual bool GetHostOffset(std::intptr_t* offset) {
        (void)offset;
        return false;
    }
    // Large blocks (delay lines).
    virtual std::uint32_t AllocLarge(std::uint32_t size) = 0;
    virtual void FreeLarge(std::uint32_t handle) = 0;

protected:
    CHostBaseMemoryAllocator() = default;
    CHostBaseMemoryAllocator(const CHostBaseMemoryAllocator&) = default;
    CHostBaseMemoryAllocator& operator=(const CHostBaseMemoryAllocator&) = default;
};

}  // namespace kivo
