/*
 * Keeps two marks per thread and one program-wide count of lock entries, which grows only when the
 * entering thread is marked lock-free.
 */
#include "platform/sync/lock_free_thread.h"

#include <atomic>

namespace platform {
namespace {

thread_local bool t_lockFree = false;
thread_local bool t_realTime = false;
std::atomic<std::uint64_t> g_lockFreeEntries{0};

}  // namespace

void MarkLockFreeThread(bool on) { t_lockFree = on; }
bool IsLockFreeThread() { return t_lockFree; }
void MarkRealTimeThread(bool on) { t_realTime = on; }
// Derived rather than stored, so clearing the lock-free mark leaves a separately set real-time
// mark intact.
bool IsRealTimeThread() { return t_realTime || t_lockFree; }
void NoteLockEntered() {
    if (t_lockFree) g_lockFreeEntries.fetch_add(1, std::memory_order_relaxed);
}
std::uint64_t LocksEnteredOnLockFreeThreads() {
    return g_lockFreeEntries.load(std::memory_order_relaxed);
}

}  // namespace platform
