// The process's meeting point of the manager libraries and the simulated machine.
#include <atomic>

#include "platform/devices/dspcard/trimedia_abi.h"

namespace {
// The release store and acquire load make a table's contents visible to whoever sees its pointer.
// The two pointers are independent, so one can be seen attached before the other.
std::atomic<const TriMediaEntryTable*> g_table{nullptr};
std::atomic<const TarnRegisterWindowTable*> g_registers{nullptr};
}

extern "C" {
__attribute__((visibility("default"))) const TriMediaEntryTable* TarnTriMediaMachine(void) {
    return g_table.load(std::memory_order_acquire);
}
// Only the pointer is kept, so the table must outlive its attachment; null detaches it.
__attribute__((visibility("default"))) void TarnTriMediaAttach(const TriMediaEntryTable* table) {
    g_table.store(table, std::memory_order_release);
}
__attribute__((visibility("default"))) const TarnRegisterWindowTable* TarnRegisterWindows(void) {
    return g_registers.load(std::memory_order_acquire);
}
__attribute__((visibility("default"))) void TarnRegisterWindowsAttach(
    const TarnRegisterWindowTable* table) {
    g_registers.store(table, std::memory_order_release);
}
}
