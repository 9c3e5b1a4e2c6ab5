#pragma once
// A module's ITarnMemoryAllocator face over its studio's engine-memory allocator: blocks the host
// sees at this process's addresses, each handed back only if the allocator knows it.

#include "kivo/tmcontrol/host_memory_allocator.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace kivo {

HRESULT ModuleMappingOffset(CHostBaseMemoryAllocator* allocator, LONG_PTR* pnOffset);
HRESULT ModuleAllocMemory(CHostBaseMemoryAllocator* allocator, ULONG uSize, void** ppMemory);
HRESULT ModuleFreeMemory(CHostBaseMemoryAllocator* allocator, void* pMemory);

}  // namespace kivo
