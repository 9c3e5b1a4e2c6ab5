#include "platform/com/task_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// Every live block with its size. A free looks its pointer up before the heap sees it, so a
// second free of a block, or a pointer from elsewhere, is caught without reading the pointer's
// memory.
struct Ledger {
    std::mutex mutex;
    std::unordered_map<void*, std::size_t> live;
    platform::com::TaskMemoryStats stats;
};

// Never destroyed: libraries free task memory from their own static destructors.
Ledger& TheLedger() {
    static Ledger* ledger = new Ledger;
    return *ledger;
}

constexpr std::size_t kMaxBlock =
    static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

void ReportBadFree(const char* operation, const void* pv) {
    std::fprintf(stderr,
                 "%s: %p is not a live task-memory block (freed already, or never allocated "
                 "here); left alone\n",
                 operation, pv);
}

}  // namespace

void* CoTaskMemAlloc(SIZE_T cb) {
    if (cb > kMaxBlock) return nullptr;
    void* p = std::malloc(cb == 0 ? 1 : cb);
    if (p == nullptr) return nullptr;
    Ledger& l = TheLedger();
    try {
        std::lock_guard lock(l.mutex);
        l.live.emplace(p, cb);
        ++l.stats.liveBlocks;
        l.stats.liveBytes += cb;
        ++l.stats.allocations;
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
    if (pv == nullptr) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (cb > kMaxBlock) return nullptr;
    Ledger& l = TheLedger();
    {
        std::lock_guard lock(l.mutex);
        const auto it = l.live.find(pv);
        if (it != l.live.end()) {
            // The old block's node is reused for the new one, so nothing below can fail once
            // the heap has moved the block.
            auto node = l.live.extract(it);
            void* p = std::realloc(pv, cb);
            if (p != nullptr) {
                l.stats.liveBytes = l.stats.liveBytes - node.mapped() + cb;
                node.key() = p;
                node.mapped() = cb;
            }
            l.live.insert(std::move(node));
            return p;
        }
        ++l.stats.badFrees;
    }
    ReportBadFree("CoTaskMemRealloc", pv);
    return nullptr;
}

void CoTaskMemFree(void* pv) {
    if (pv == nullptr) return;
    Ledger& l = TheLedger();
    {
        std::lock_guard lock(l.mutex);
        const auto it = l.live.find(pv);
        if (it != l.live.end()) {
            --l.stats.liveBlocks;
            l.stats.liveBytes -= it->second;
            ++l.stats.frees;
            l.live.erase(it);
            std::free(pv);
            return;
        }
        ++l.stats.badFrees;
    }
    ReportBadFree("CoTaskMemFree", pv);
}

namespace platform::com {

TaskMemoryStats GetTaskMemoryStats() {
    Ledger& l = TheLedger();
    std::lock_guard lock(l.mutex);
    return l.stats;
}

}  // namespace platform::com
