/*
 * Keeps one atomic count of the module's locks, which LockModule and UnlockModule change and
 * ModuleCanUnloadNow compares with zero.
 */
#include "platform/com/module.h"

#include <atomic>

namespace platform::com {
namespace {
std::atomic<LONG> g_locks{0};
}  // namespace

LONG LockModule() {
    return g_locks.fetch_add(1, std::memory_order_acq_rel) + 1;
}

LONG UnlockModule() {
    return g_locks.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

LONG ModuleLockCount() {
    return g_locks.load(std::memory_order_acquire);
}

HRESULT ModuleCanUnloadNow() {
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

}  // namespace platform::com
