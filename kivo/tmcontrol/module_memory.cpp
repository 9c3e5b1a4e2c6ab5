#include "kivo/tmcontrol/module_memory.h"

#include <cstdint>

namespace kivo {

HRESULT ModuleMappingOffset(CHostBaseMemoryAllocator* allocator, LONG_PTR* pnOffset) {
    if (pnOffset == nullptr) return E_INVALIDARG;
    if (allocator == nullptr) return E_FAIL;
    // Pointer-sized: callers add it to engine addresses in pointer arithmetic, where the 32-bit
    // offset of an engine heap above the host's would land past 4 GiB.
    std::intptr_t offset = 0;
    if (!allocator->GetHostOffset(&offset)) return E_FAIL;
    *pnOffset = static_cast<LONG_PTR>(offset);
    return S_OK;
}

HRESULT ModuleAllocMemory(CHostBaseMemoryAllocator* allocator, ULONG uSize, void** ppMemory) {
    if (ppMemory == nullptr || uSize == 0) return E_INVALIDARG;
    *ppMemory = nullptr;
    if (allocator == nullptr) return E_FAIL;
    const std::uint32_t handle = allocator->Alloc(uSize);
    if (handle == 0) return E_OUTOFMEMORY;
    void* memory = allocator->Map(handle, uSize);
    if (memory == nullptr) {
        allocator->Free(handle);
        return E_OUTOFMEMORY;
    }
    *ppMemory = memory;
    return S_OK;
}

HRESULT ModuleFreeMemory(CHostBaseMemoryAllocator* allocator, void* pMemory) {
    if (pMemory == nullptr) return S_OK;
    if (allocator == nullptr) return E_FAIL;
    std::intptr_t offset = 0;
    if (!allocator->GetHostOffset(&offset)) return E_FAIL;
    // Back from this process's address to the handle; only a block the allocator knows goes.
    const std::intptr_t handle = reinterpret_cast<std::intptr_t>(pMemory) - offset;
    if (handle <= 0 || handle > static_cast<std::intptr_t>(UINT32_MAX)) return E_INVALIDARG;
    const auto h = static_cast<std::uint32_t>(handle);
    if (allocator->Map(h, 1) != pMemory) return E_INVALIDARG;
    allocator->Free(h);
    return S_OK;
}

}  // namespace kivo
