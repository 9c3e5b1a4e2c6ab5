/*
 * Converts between host pointers and 32-bit core addresses: Allocate subtracts the mapping offset
 * from the allocator's pointer, Map and Free add it back, and 0 stands for no block.
 */
#include "kivo/tmcontrol/tarn_allocator_list.h"

namespace kivo {

std::uint32_t CTarnAllocatorList::Allocate(std::uint32_t size) {
    if (allocator_ == nullptr || size == 0) return 0;
    void* p = nullptr;
    if (FAILED(allocator_->AllocMemory(size, &p)) || p == nullptr) return 0;
    const std::intptr_t address = reinterpret_cast<std::intptr_t>(p) - offset_;
    // 0 is the failure value, and the cast below would drop bits above 32.
    if (address <= 0 || address > static_cast<std::intptr_t>(UINT32_MAX)) {
        allocator_->FreeMemory(p);
        return 0;
    }
    return static_cast<std::uint32_t>(address);
}

void CTarnAllocatorList::Free(std::uint32_t handle) {
    if (handle == 0 || allocator_ == nullptr) return;
    allocator_->FreeMemory(Map(handle, 1));
}

void* CTarnAllocatorList::Map(std::uint32_t handle, std::size_t) {
    if (handle == 0 || allocator_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(handle) + offset_);
}

}  // namespace kivo
