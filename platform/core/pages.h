#pragma once
// Whole pages of memory straight from the system, the stand-in for reserving and committing
// virtual memory: zeroed, readable and writable, page-aligned, returned whole.

#include <cstddef>

namespace platform {

std::size_t PageSize();

// Nothing when the system refuses; `bytes` is rounded up to whole pages by the system.
void* AllocatePages(std::size_t bytes);
// Takes back what AllocatePages gave, with the size it was asked for.
void FreePages(void* base, std::size_t bytes);

}  // namespace platform
