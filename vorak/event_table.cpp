/*
 * Hands out numeric handles for named events kept in a fixed array, packing a slot number and that
 * slot's generation into each. Closing and finding share one lookup that checks both parts. No
 * lock is taken, so callers must serialise.
 */
#include "vorak/event_table.h"

#include "platform/rtx/objects.h"

namespace vorak {

namespace {

constexpr DWORD kIndexBits = 8;
constexpr DWORD kIndexMask = (1u << kIndexBits) - 1;
static_assert(CRtxEventTable::kCapacity < kIndexMask);

}  // namespace

DWORD CRtxEventTable::Create(const char16_t* name) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        if (entry.event) continue;
        entry.event = platform::rtx::RtCreateEventW(FALSE, FALSE, name);
        if (!entry.event) return 0;
        // A fresh generation each time, so a closed handle never names its slot's next event.
        entry.generation = (entry.generation + 1) & (0xFFFFFFFFu >> kIndexBits);
        if (entry.generation == 0) entry.generation = 1;
        // The first event in entry 0 gets 1 << 8 | 1 = 0x101. Slots count from 1, so no handle
        // equals the 0 that reports failure.
        return (entry.generation << kIndexBits) | static_cast<DWORD>(i + 1);
    }
    return 0;
}

const CRtxEventTable::Entry* CRtxEventTable::Lookup(DWORD handle) const {
    const DWORD slot = handle & kIndexMask;
    if (slot == 0 || slot > entries_.size()) return nullptr;
    const Entry& entry = entries_[slot - 1];
    if (!entry.event || entry.generation != handle >> kIndexBits) return nullptr;
    return &entry;
}

bool CRtxEventTable::Close(DWORD handle) {
    const Entry* found = Lookup(handle);
    if (found == nullptr) return false;
    // Lookup has proved the slot is 1 to 64, so this index stays in range.
    Entry& entry = entries_[(handle & kIndexMask) - 1];
    return platform::rtx::RtCloseHandle(entry.event);
}

// The table keeps ownership: drop the pointer before closing its handle.
platform::NamedEvent* CRtxEventTable::Find(DWORD handle) const {
    const Entry* found = Lookup(handle);
    return found != nullptr ? found->event.get() : nullptr;
}

}  // namespace vorak
