/*
 * Serves equal-sized elements out of page-backed regions. Alloc reuses the most recently freed
 * slot, then carves the next slot of the current region, and takes a new region only when neither
 * is available. Free maps a pointer back to its region and slot and consults a per-slot bit before
 * accepting it. Each heap's state is guarded by its own lock, which the helpers ending in Locked
 * expect to be held already. Construction and destruction enter the heap in and remove it from a
 * process-wide registry, over which the free functions at the end sum, compact and dump.
 */
#include "vncommon/heaps/fixed_size_heap.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>

#include "platform/core/format.h"
#include "platform/core/hresult.h"
#include "platform/core/pages.h"
#include "platform/core/wstring.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// With AddressSanitizer on, memory that is not part of an element in use is poisoned, so a stray
// access is reported at the point where it happens.
#define TARN_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define TARN_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define TARN_POISON(address, size) ((void)(address), (void)(size))
#define TARN_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace {

constexpr std::size_t kRegionBytes = 64 * 1024;

// Element sizes this large cannot be served at all; keeps the size arithmetic below in range.
constexpr std::size_t kMaxElementSize = std::numeric_limits<std::size_t>::max() / 4;

std::size_t RoundUp(std::size_t value, std::size_t multiple) {
    // The addition wraps for values within multiple - 1 of the maximum, so callers bound the value
    // first. RoundUp(12, 8) is 19 / 8 * 8 = 16.
    return (value + multiple - 1) / multiple * multiple;
}

std::size_t RoundElementSize(std::size_t size) {
    // The clamp comes before the rounding because a size near the maximum would wrap: the largest
    // size_t plus 7 is 6, which would round down to an element size of 0.
    return size > kMaxElementSize ? kMaxElementSize : RoundUp(size, 8);
}

// Heaps are made and destroyed outside the real-time paths, so a plain mutex is enough here;
// walks take each heap's own lock inside this one, never the other way round.
struct HeapRegistry {
    std::mutex mutex;
    std::vector<CVNFixedSizeAllocHeap*> heaps;
};

HeapRegistry& Registry() {
    // Being initialised inside the first heap's constructor, the registry is complete before any
    // heap is, so it also outlives heaps with static storage duration.
    static HeapRegistry registry;
    return registry;
}

// A zero count divides as one, so a heap without entries of some kind, or with element size 0,
// yields a number instead of a division by zero.
ULONGLONG PerCount(ULONGLONG bytes, ULONGLONG count) { return bytes / (count == 0 ? 1 : count); }

}  // namespace

// One block of pages cut into equal slots. Slots below carved have been handed out at least once,
// those from carved up to slots never have, and busy equals the number of bits set in inUse.
struct CVNFixedSizeAllocHeap::Region {
    std::byte* base = nullptr;
    // Rounded up to whole pages, so it can exceed slots times the stride.
    std::size_t bytes = 0;
    std::size_t slots = 0;
    std::size_t carved = 0;
    std::size_t busy = 0;
    std::vector<std::uint64_t> inUse;  // one bit per slot

    bool IsInUse(std::size_t index) const { return (inUse[index / 64] >> (index % 64)) & 1u; }
    void SetInUse(std::size_t index, bool value) {
        // The one must be 64 bits wide, as the shift goes up to 63. Index 70 lands in word 1, bit
        // 6.
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        if (value) {
            inUse[index / 64] |= bit;
        } else {
            inUse[index / 64] &= ~bit;
        }
    }
};

// The stride is the distance between slots: the element size rounded up to 16, and at least 16 so
// that element size 0 never leads to a division by zero. A request for 24 bytes gives element size
// 24 and stride 32.
CVNFixedSizeAllocHeap::CVNFixedSizeAllocHeap(std::size_t elementSize, const char16_t* name)
    : elementSize_(RoundElementSize(elementSize)),
      stride_(std::max(kAlignment, RoundUp(elementSize_, kAlignment))) {
    if (name != nullptr) {
        platform::WcsCopyTruncate(name_, kNameLength,
                                  std::u16string_view(name, platform::WcsNLen(name, kNameLength)));
    }
    // Registration comes last, because another thread may visit the heap as soon as the registry's
    // mutex is released.
    HeapRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.heaps.push_back(this);
}

CVNFixedSizeAllocHeap::~CVNFixedSizeAllocHeap() {
    {
        // Leaving the registry first waits for any walk in progress and keeps later ones from
        // reaching a heap whose regions are being released.
        HeapRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.heaps, this);
    }
    std::lock_guard lock(lock_);
    while (!regions_.empty()) ReleaseRegionLocked(regions_.begin()->second.get());
    free_.clear();
}

CVNFixedSizeAllocHeap::Region* CVNFixedSizeAllocHeap::NewRegionLocked() {
    // A stride of 48 gives 65536 / 48 = 1365 slots; a stride above 32768 gives a single slot.
    const std::size_t slots = std::max<std::size_t>(1, kRegionBytes / stride_);
    const std::size_t page = platform::PageSize();
    // Bounds slots * stride_ so that neither the product nor the page rounding after it can wrap.
    if (stride_ > (std::numeric_limits<std::size_t>::max() - page) / slots) return nullptr;
    const std::size_t bytes = RoundUp(slots * stride_, page);

    auto region = std::make_unique<Region>();
    region->inUse.assign((slots + 63) / 64, 0);
    // Every slot may come back to the free list, so room for it is made now.
    std::size_t allSlots = slots;
    // Counts the slots of all existing regions plus the new one: a fourth region of 64 slots
    // reserves room for 256. Growing the list here, before pages are taken, keeps Free from having
    // to allocate.
    for (const auto& [base, other] : regions_) allSlots += other->slots;
    free_.reserve(allSlots);

    void* memory = platform::AllocatePages(bytes);
    if (memory == nullptr) return nullptr;
    TARN_POISON(memory, bytes);
    region->base = static_cast<std::byte*>(memory);
    region->bytes = bytes;
    region->slots = slots;
    Region* raw = region.get();
    regions_.emplace(reinterpret_cast<std::uintptr_t>(memory), std::move(region));
    return raw;
}

void CVNFixedSizeAllocHeap::ReleaseRegionLocked(Region* region) {
    // Drops each reference to the region before it is destroyed; a stale carving_ or free slot
    // would make a later Alloc write through a dangling pointer.
    if (carving_ == region) carving_ = nullptr;
    std::erase_if(free_, [region](const FreeSlot& slot) { return slot.region == region; });
    // Zero when called from Free or Compact; only the destructor releases regions with elements
    // still in use.
    live_ -= static_cast<LONG>(region->busy);
    // The address range may be handed to anyone next; it must not stay poisoned.
    TARN_UNPOISON(region->base, region->bytes);
    platform::FreePages(region->base, region->bytes);
    // Destroys the Region itself, so this must stay last and callers must not use the pointer
    // afterwards.
    regions_.erase(reinterpret_cast<std::uintptr_t>(region->base));
}

CVNFixedSizeAllocHeap::Region* CVNFixedSizeAllocHeap::FindRegionLocked(const void* element) const {
    const auto address = reinterpret_cast<std::uintptr_t>(element);
    // Finds the first region that starts above the address; the one before it, if there is one, is
    // the only region that can contain it. The end is measured in slots, so page padding behind
    // the last slot is not matched.
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return nullptr;
    --it;
    Region* region = it->second.get();
    return address < it->first + region->slots * stride_ ? region : nullptr;
}

void* CVNFixedSizeAllocHeap::Alloc(std::size_t size) {
    if (size > elementSize_) return nullptr;
    std::lock_guard lock(lock_);
    Region* region = nullptr;
    std::size_t index = 0;
    if (!free_.empty()) {
        region = free_.back().region;
        index = free_.back().index;
        free_.pop_back();
    } else {
        // A new region is taken only once the current one is fully carved, so at most one region
        // has uncarved slots at a time.
        if (carving_ == nullptr || carving_->carved == carving_->slots) {
            try {
                carving_ = NewRegionLocked();
            } catch (const std::bad_alloc&) {
                carving_ = nullptr;
            }
            if (carving_ == nullptr) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            created_ = true;
        }
        region = carving_;
        index = region->carved++;
    }
    region->SetInUse(index, true);
    ++region->busy;
    ++live_;
    void* element = region->base + index * stride_;
    // Only the element is opened, not the whole stride: with element size 24 and stride 32 the
    // last 8 bytes stay poisoned and catch overruns.
    TARN_UNPOISON(element, elementSize_);
    return element;
}

bool CVNFixedSizeAllocHeap::Free(void* element) {
    if (element == nullptr) return true;
    std::lock_guard lock(lock_);
    Region* region = FindRegionLocked(element);
    const std::size_t offset =
        region ? static_cast<std::size_t>(static_cast<std::byte*>(element) - region->base) : 0;
    const std::size_t index = offset / stride_;
    // The order matters: the index means something only when a region was found, and the bitmap is
    // read only for carved slots. With stride 32, a pointer 16 bytes into a slot fails on the
    // remainder.
    if (region == nullptr || offset % stride_ != 0 || index >= region->carved ||
        !region->IsInUse(index)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    region->SetInUse(index, false);
    --region->busy;
    --live_;
    TARN_POISON(element, stride_);
    // A region of one large element goes straight back to the system rather than holding it.
    if (region->slots == 1) {
        ReleaseRegionLocked(region);
    } else {
        free_.push_back({region, index});
    }
    return true;
}

std::size_t CVNFixedSizeAllocHeap::Compact() {
    std::lock_guard lock(lock_);
    // Idle regions are collected first because releasing one erases it from regions_, which would
    // invalidate the loop's iterator.
    std::vector<Region*> idle;
    for (const auto& [base, region] : regions_) {
        if (region->busy == 0) idle.push_back(region.get());
    }
    std::size_t released = 0;
    for (Region* region : idle) {
        released += region->bytes;
        ReleaseRegionLocked(region);
    }
    return released;
}

HeapStatistics CVNFixedSizeAllocHeap::StatisticsLocked() const {
    HeapStatistics s;
    s.regions = static_cast<DWORD>(regions_.size());
    for (const auto& [base, region] : regions_) {
        s.busyEntries += static_cast<DWORD>(region->busy);
        // Includes page padding as well as uncarved slots. With stride 48 and a 65536-byte region,
        // 1365 carved slots cover 65520 bytes, so a full region still reports 16.
        const std::size_t tail = region->bytes - region->carved * stride_;
        if (tail != 0) {
            ++s.uncommittedRanges;
            s.uncommittedBytes += tail;
        }
    }
    s.freeEntries = static_cast<DWORD>(free_.size());
    s.busyBytes = static_cast<ULONGLONG>(s.busyEntries) * stride_;
    s.freeBytes = static_cast<ULONGLONG>(s.freeEntries) * stride_;
    return s;
}

HeapStatistics CVNFixedSizeAllocHeap::GetStatistics() const {
    std::lock_guard lock(lock_);
    return StatisticsLocked();
}

void CVNFixedSizeAllocHeap::GetStatistics(DWORD& regions, DWORD& busyEntries, DWORD& freeEntries,
                                          DWORD& uncommittedRanges, ULONGLONG& busyBytes,
                                          ULONGLONG& freeBytes, ULONGLONG& uncommittedBytes) const {
    // One snapshot feeds all seven outputs, so they agree with each other even while other threads
    // allocate.
    const HeapStatistics s = GetStatistics();
    regions = s.regions;
    busyEntries = s.busyEntries;
    freeEntries = s.freeEntries;
    uncommittedRanges = s.uncommittedRanges;
    busyBytes = s.busyBytes;
    freeBytes = s.freeBytes;
    uncommittedBytes = s.uncommittedBytes;
}

void CVNFixedSizeAllocHeap::GetRegionTotals(ULONGLONG& committed, ULONGLONG& uncommitted) const {
    committed = 0;
    uncommitted = 0;
    std::lock_guard lock(lock_);
    for (const auto& [base, region] : regions_) {
        committed += region->carved * stride_;
        uncommitted += region->bytes - region->carved * stride_;
    }
}

void CVNFixedSizeAllocHeap::DumpStatistics(const HeapTextWriter& writer) const {
    HeapStatistics s;
    {
        // The lock is dropped before the writer runs, so the writer may call back into this heap.
        // created_ stays set after Compact, so an emptied heap still writes its line.
        std::lock_guard lock(lock_);
        if (!created_) return;
        s = StatisticsLocked();
    }
    const ULONGLONG size = elementSize_;
    writer(platform::FormatW(u"%d\t%d\t%I64d\t%I64d\t%d\t%I64d\t%I64d\t%d\t%I64d\t%I64d\t",
                             s.regions, s.busyEntries, PerCount(s.busyBytes, size),
                             PerCount(s.busyBytes, s.busyEntries), s.freeEntries,
                             PerCount(s.freeBytes, size), PerCount(s.freeBytes, s.freeEntries),
                             s.uncommittedRanges, PerCount(s.uncommittedBytes, size),
                             PerCount(s.uncommittedBytes, s.uncommittedRanges)));
}

bool CVNFixedSizeAllocHeap::Walk() const {
    std::lock_guard lock(lock_);
    std::size_t busy = 0;
    std::size_t carved = 0;
    for (const auto& [base, region] : regions_) {
        // Recounts the bits independently of busy, so a drift between the two shows up.
        std::size_t marked = 0;
        for (std::size_t i = 0; i < region->carved; ++i) marked += region->IsInUse(i) ? 1 : 0;
        if (marked != region->busy || region->carved > region->slots) return false;
        busy += region->busy;
        carved += region->carved;
    }
    // A negative live_ becomes a huge unsigned value here and fails the comparison.
    if (busy != static_cast<std::size_t>(live_) || busy + free_.size() > carved) return false;
    for (const FreeSlot& slot : free_) {
        const auto it = regions_.find(reinterpret_cast<std::uintptr_t>(slot.region->base));
        if (it == regions_.end() || it->second.get() != slot.region) return false;
        if (slot.index >= slot.region->carved || slot.region->IsInUse(slot.index)) return false;
    }
    return true;
}

LONG CVNFixedSizeAllocHeap::LiveCount() const {
    std::lock_guard lock(lock_);
    return live_;
}

bool CVNFixedSizeAllocHeap::HasHeap() const {
    std::lock_guard lock(lock_);
    return created_;
}

// The registry's mutex is not recursive, so visit must not create or destroy a heap or call
// another function that locks the registry. Taking the visited heap's own lock is fine.
void ForEachHeap(const std::function<void(const CVNFixedSizeAllocHeap&)>& visit) {
    HeapRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const CVNFixedSizeAllocHeap* heap : registry.heaps) visit(*heap);
}

ULONGLONG GetAllHeapsBytesInUse() {
    ULONGLONG total = 0;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& heap) {
        // Counts element sizes without slot padding: two 40-byte elements add 80, although their
        // slots occupy 96.
        total += static_cast<ULONGLONG>(std::max<LONG>(heap.LiveCount(), 0)) * heap.ElementSize();
    });
    return total;
}

void GetAllHeapsRegionTotals(ULONGLONG& committed, ULONGLONG& uncommitted) {
    committed = 0;
    uncommitted = 0;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& heap) {
        // GetRegionTotals overwrites its outputs, so each heap's figures go through locals before
        // being added.
        ULONGLONG c = 0;
        ULONGLONG u = 0;
        heap.GetRegionTotals(c, u);
        committed += c;
        uncommitted += u;
    });
}

std::size_t CompactAllHeaps() {
    std::size_t released = 0;
    HeapRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Loops over the registry directly because ForEachHeap passes const heaps and Compact changes
    // them.
    for (CVNFixedSizeAllocHeap* heap : registry.heaps) released += heap->Compact();
    return released;
}

void DumpAllHeapsStatistics(const HeapTextWriter& writer) {
    HeapStatistics sum;
    ForEachHeap([&](const CVNFixedSizeAllocHeap& heap) {
        // Each heap is read under its own lock in turn, so with other threads active the sums do
        // not describe a single instant.
        const HeapStatistics s = heap.GetStatistics();
        sum.regions += s.regions;
        sum.busyEntries += s.busyEntries;
        sum.freeEntries += s.freeEntries;
        sum.uncommittedRanges += s.uncommittedRanges;
        sum.busyBytes += s.busyBytes;
        sum.freeBytes += s.freeBytes;
        sum.uncommittedBytes += s.uncommittedBytes;
    });
    writer(platform::FormatW(u"%d\t%d\t%I64d\t%d\t%I64d\t%d\t%I64d\t", sum.regions,
                             sum.busyEntries, sum.busyBytes, sum.freeEntries, sum.freeBytes,
                             sum.uncommittedRanges, sum.uncommittedBytes));
}
