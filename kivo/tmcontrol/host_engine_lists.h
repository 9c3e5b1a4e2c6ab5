#pragma once
// The host engine's ways of letting go of a list: a heap list of its own, or a list it built in
// engine memory through a studio's allocator. Both hand every item to a callback first, so the
// items' owners can release them.

#include <cstdint>

#include "dsp/kernel/ordered_list.h"
#include "kivo/tmcontrol/host_allocator_binding.h"

namespace kivo {

// Every item to callback(item, user) when one is given, then the list itself. Null does nothing.
inline void FreeItemList(dsp::List* list, dsp::ListDestroyCallback callback, void* user) {
    if (list != nullptr) dsp::ListDestroy(list, callback, user);
}

// Every item to callback(item, &engine) when one is given, then the list's nodes, name and header
// through the engine's allocator. A 0 handle does nothing.
inline void FreeEngineList(std::uint32_t list, dsp::SharedListDestroyCallback callback,
                           std::uint32_t /*unused*/, CHostAllocatorBinding& engine) {
    if (list != 0) dsp::ListDestroy(list, callback, &engine, engine);
}

}  // namespace kivo
