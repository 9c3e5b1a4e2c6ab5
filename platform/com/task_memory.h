#pragma once
// The task allocator: memory that one side allocates and the other frees (texts and records
// handed to the host, reasons returned by the host's sinks). One allocator serves the whole
// process, in the shared runtime, whichever library calls it.
//
// Every live block is known to the allocator, so a block freed twice, or a pointer it never
// handed out, is reported (on standard error and in the counters) and left alone: a wrong free
// never reaches the heap.

#include <cstdint>
#include <string_view>

#include "platform/com/runtime.h"

// Null when the memory cannot be had. A size of 0 gives a distinct block of its own.
TARN_COM_RUNTIME_API void* CoTaskMemAlloc(SIZE_T cb);
// Null pv allocates; a size of 0 frees pv and answers null. On failure (no memory, or pv not a
// live block) answers null and leaves pv as it was.
TARN_COM_RUNTIME_API void* CoTaskMemRealloc(void* pv, SIZE_T cb);
// Null is ignored.
TARN_COM_RUNTIME_API void CoTaskMemFree(void* pv);

namespace platform::com {
// A zero-terminated task-memory copy of `text` for the caller to free; null without memory.
inline WCHAR* TaskString(std::u16string_view text) {
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return nullptr;
    for (std::size_t i = 0; i < text.size(); ++i) copy[i] = text[i];
    copy[text.size()] = 0;
    return copy;
}
}  // namespace platform::com

namespace platform::com {

struct TaskMemoryStats {
    std::uint64_t liveBlocks = 0;
    std::uint64_t liveBytes = 0;
    std::uint64_t allocations = 0;  // blocks handed out since the process started
    std::uint64_t frees = 0;        // blocks given back
    std::uint64_t badFrees = 0;     // frees and reallocations of pointers that were not live
};

// The counters now; a test compares two readings to find leaks and wrong frees.
TARN_COM_RUNTIME_CXX TaskMemoryStats GetTaskMemoryStats();

}  // namespace platform::com
