#pragma once
// Private heaps of one element size each, for objects created and destroyed at a high rate
// (thread messages, record objects, list nodes): constant-time allocation, no fragmentation,
// no contention with the process heap.
//
// A heap takes its memory in regions of 64 KiB (one region per element when an element is
// larger) on its first allocation, carves slots from the newest region as they are needed and
// keeps freed slots for reuse. Every slot is aligned for any type (16 bytes). Every heap enters
// itself in one process-wide registry, locked, which gives totals, compaction and a statistics
// dump for diagnostics.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/sync/critical_section.h"

// What a heap holds, by kind of entry: regions it took from the system, slots in use, slots
// freed and kept for reuse, and the part of its regions not yet carved into slots. Byte counts
// include each slot's alignment padding.
struct HeapStatistics {
    DWORD regions = 0;
    DWORD busyEntries = 0;
    DWORD freeEntries = 0;
    DWORD uncommittedRanges = 0;
    ULONGLONG busyBytes = 0;
    ULONGLONG freeBytes = 0;
    ULONGLONG uncommittedBytes = 0;

    friend bool operator==(const HeapStatistics&, const HeapStatistics&) = default;
};

// Receives the lines of a statistics dump, one call per line.
using HeapTextWriter = std::function<void(std::u16string_view line)>;

class CVNFixedSizeAllocHeap {
public:
    static constexpr std::size_t kAlignment = 16;
    static constexpr std::size_t kNameLength = 256;

    // The element size is rounded up to a multiple of 8; at most 255 characters of the name are
    // kept. Null or empty names are allowed.
    explicit CVNFixedSizeAllocHeap(std::size_t elementSize, const char16_t* name = nullptr);
    // Releases all the heap's memory, elements still in use included.
    ~CVNFixedSizeAllocHeap();
    CVNFixedSizeAllocHeap(const CVNFixedSizeAllocHeap&) = delete;
    CVNFixedSizeAllocHeap& operator=(const CVNFixedSizeAllocHeap&) = delete;

    // One element, whatever size up to the element size is asked; null for a larger size or
    // when the system has no memory to give.
    void* Alloc(std::size_t size);
    // Null is ignored (true). A pointer that is not an element of this heap in use (foreign,
    // misaligned or already freed) is refused: false, ERROR_INVALID_PARAMETER, nothing changes.
    bool Free(void* element);

    // Returns regions that hold no element in use to the system; the bytes released (0 before
    // the first allocation).
    std::size_t Compact();

    // Bytes carved into slots, and bytes of the regions not yet carved.
    void GetRegionTotals(ULONGLONG& committed, ULONGLONG& uncommitted) const;
    HeapStatistics GetStatistics() const;
    void GetStatistics(HeapStatistics& statistics) const { statistics = GetStatistics(); }
    void GetStatistics(DWORD& regions, DWORD& busyEntries, DWORD& freeEntries,
                       DWORD& uncommittedRanges, ULONGLONG& busyBytes, ULONGLONG& freeBytes,
                       ULONGLONG& uncommittedBytes) const;
    // One line: regions, then for busy, free and uncommitted entries their count, bytes per
    // element size and bytes per entry. Nothing for a heap that was never used.
    void DumpStatistics(const HeapTextWriter& writer) const;
    // Checks the heap's bookkeeping under its lock: every kept free slot lies on a slot of one
    // of its regions and is not in use, and the counts agree. False when anything is off.
    bool Walk() const;

    std::size_t ElementSize() const { return elementSize_; }
    // Elements allocated and not yet freed.
    LONG LiveCount() const;
    const char16_t* Name() const { return name_; }
    // True once the first allocation has taken memory from the system.
    bool HasHeap() const;

private:
    struct Region;
    struct FreeSlot {
        Region* region;
        std::size_t index;
    };

    Region* NewRegionLocked();
    void ReleaseRegionLocked(Region* region);
    Region* FindRegionLocked(const void* element) const;
    HeapStatistics StatisticsLocked() const;

    const std::size_t elementSize_;
    const std::size_t stride_;
    mutable platform::CriticalSection lock_;
    // --- guarded by lock_ ---
    bool created_ = false;
    LONG live_ = 0;
    std::map<std::uintptr_t, std::unique_ptr<Region>> regions_;  // by base address
    Region* carving_ = nullptr;  // the region slots are carved from
    std::vector<FreeSlot> free_;  // capacity always covers every slot, so pushing never fails
    char16_t name_[kNameLength] = {};
};

// Over every heap alive in the process.
ULONGLONG GetAllHeapsBytesInUse();  // Σ live elements × element size
void GetAllHeapsRegionTotals(ULONGLONG& committed, ULONGLONG& uncommitted);
std::size_t CompactAllHeaps();  // the bytes released
// One line: regions, busy count, busy bytes, free count, free bytes, uncommitted count,
// uncommitted bytes, summed over every heap.
void DumpAllHeapsStatistics(const HeapTextWriter& writer);
// Each heap in turn, under the registry's lock (a heap cannot be destroyed meanwhile).
void ForEachHeap(const std::function<void(const CVNFixedSizeAllocHeap&)>& visit);
