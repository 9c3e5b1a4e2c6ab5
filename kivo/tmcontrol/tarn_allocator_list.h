#pragma once
// A module's ITarnMemoryAllocator as the builders of engine records see it: blocks are handed
// out as host pointers, and their core address is the pointer less the allocator's mapping
// offset. The adapter keeps no reference; its owner holds one for as long as it is used.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/ordered_list.h"
#include "kivo/tmcontrol/memory_allocator_interface.h"

namespace kivo {

class CTarnAllocatorList final : public dsp::ListAllocator {
public:
    CTarnAllocatorList() = default;
    CTarnAllocatorList(ITarnMemoryAllocator* allocator, std::intptr_t offset)
        : allocator_(allocator), offset_(offset) {}

    ITarnMemoryAllocator* Allocator() const { return allocator_; }
    std::intptr_t Offset() const { return offset_; }

    // 0 when there is no allocator, the allocation fails or the block has no 32-bit address
    // (it is given back at once then).
    std::uint32_t Allocate(std::uint32_t size) override;
    void Free(std::uint32_t handle) override;
    // Handle plus offset; the allocator can't vouch for the range, so callers only map handles
    // they were given.
    void* Map(std::uint32_t handle, std::size_t bytes) override;
    // `count` objects of T at `handle`, or null.
    template <class T>
    T* MapObjects(std::uint32_t handle, std::size_t count = 1) {
        return static_cast<T*>(Map(handle, count * sizeof(T)));
    }

private:
    ITarnMemoryAllocator* allocator_ = nullptr;
    std::intptr_t offset_ = 0;
};

}  // namespace kivo
