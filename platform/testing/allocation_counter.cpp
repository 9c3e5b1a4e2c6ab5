/*
 * Replaces the global operator new and delete so that allocations can be counted on their way to
 * malloc. Each form of new goes through Allocate, which raises this thread's count while a
 * CountAllocations scope is open, and a program-wide atomic when the installed predicate says the
 * thread is real-time. The two counts are independent, so one allocation may raise both.
 */
#include "platform/testing/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Depth of open scopes on this thread, so closing an inner one leaves the outer still counting.
thread_local int counting = 0;
thread_local std::size_t allocations = 0;
std::atomic<bool (*)()> g_isRealTime{nullptr};
std::atomic<std::uint64_t> g_realTimeAllocations{0};

void* Allocate(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    if (counting > 0) ++allocations;
    // Acquire pairs with the release store in CountAllocationsOnThreadsWhere; while the pointer is
    // null the real-time count stays put.
    if (bool (*isRealTime)() = g_isRealTime.load(std::memory_order_acquire);
        isRealTime != nullptr && isRealTime()) {
        g_realTimeAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which the throwing forms would take for exhausted memory.
    if (size == 0) size = 1;
    // aligned_alloc gets a size rounded up to a multiple of the alignment: 100 bytes at 64 become
    // (100 + 63) / 64 * 64 = 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
    void* p = Allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace platform::testing {

// The thread's count is never reset; a scope reports the difference from its start, so Count must
// be called on the thread that opened it.
CountAllocations::CountAllocations() : start_(allocations) { ++counting; }
CountAllocations::~CountAllocations() { --counting; }
std::size_t CountAllocations::Count() const { return allocations - start_; }

void CountAllocationsOnThreadsWhere(bool (*isRealTime)()) {
    g_isRealTime.store(isRealTime, std::memory_order_release);
}

std::uint64_t AllocationsOnRealTimeThreads() {
    return g_realTimeAllocations.load(std::memory_order_relaxed);
}

}  // namespace platform::testing

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
// Memory from both malloc and aligned_alloc is released with free, so the forms below ignore size
// and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
