#pragma once
// A studio's allocator as the shared lists and the builders of engine records see it: the
// allocator and the offset it had when bound. It lives in the host process alone, so no routine
// address ever sits in memory the engine reads.

#include <cstddef>
#include <cstdint>

#include "dsp/kernel/ordered_list.h"
#include "kivo/tmcontrol/host_memory_allocator.h"

namespace kivo {

class CHostAllocatorBinding final : public dsp::ListAllocator {
public:
    // A null allocator unbinds: then nothing is allocated and nothing maps.
    void Bind(CHostBaseMemoryAllocator* allocator) {
        allocator_ = allocator;
        offset_ = allocator != nullptr ? allocator->GetOffset() : 0;
    }
    CHostBaseMemoryAllocator* Allocator() const { return allocator_; }
    std::uint32_t Offset() const { return offset_; }

    std::uint32_t Allocate(std::uint32_t size) override {
        return allocator_ != nullptr ? allocator_->Alloc(size) : 0;
    }
    void Free(std::uint32_t handle) override {
        if (handle != 0 && allocator_ != nullptr) allocator_->Free(handle);
    }
    void* Map(std::uint32_t handle, std::size_t bytes) override {
        return handle != 0 && allocator_ != nullptr ? allocator_->Map(handle, bytes) : nullptr;
    }
    // `count` objects of T at `handle`, or null.
    template <class T>
    T* MapObjects(std::uint32_t handle, std::size_t count = 1) {
        return static_cast<T*>(Map(handle, count * sizeof(T)));
    }

private:
    CHostBaseMemoryAllocator* allocator_ = nullptr;
    std::uint32_t offset_ = 0;
};

}  // namespace kivo
