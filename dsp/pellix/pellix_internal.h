#pragma once
// Helpers shared by the Pellix sources; not part of their interface.

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "dsp/kernel/core_address_space.h"
#include "dsp/pellix/pellix.h"

namespace dsp::pellix {

// The host publishes a parameter group by writing its words and then moving a counter, so a
// counter is read with acquire ordering before the words it publishes.
inline std::uint32_t Acquire(std::uint32_t& word) {
    return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_acquire);
}
inline void Release(std::uint32_t& word, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_release);
}

// A word the host may rewrite at any time, read once.
template <class T>
T Snapshot(const T& word) {
    if constexpr (sizeof(T) == 4 && std::is_trivially_copyable_v<T>) {
        return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
    } else {
        return *static_cast<const volatile T*>(&word);
    }
}

// A parameter group is taken only between publications: `now` is the counter when it moved
// away from `copy` and the host is not rewriting the group.
inline bool GroupMoved(std::uint32_t& counter, std::uint32_t copy, std::uint32_t& now) {
    now = Acquire(counter);
    return now != copy && (now & kPellixChangePublishing) == 0;
}
// After reading a group's words: true when no publication began meanwhile, so the words read
// belong to one setting.
inline bool GroupSettled(std::uint32_t& counter, std::uint32_t seen) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::atomic_ref<std::uint32_t>(counter).load(std::memory_order_relaxed) == seen;
}

inline bool ChannelCountOk(std::uint32_t n) { return n >= 1 && n <= kPellixMaxChannels; }

// The `count` entries of type T at `address`, or null.
template <class T>
T* Array(const CoreAddressSpace& space, std::uint32_t address, std::size_t count) {
    return space.Resolve<T>(address, count);
}

// Entry `index` of a table of core addresses, resolved as `count` entries of T; null when the
// table or the entry can't be.
template <class T>
T* TableEntry(const CoreAddressSpace& space, std::uint32_t table, std::uint32_t index,
              std::size_t count) {
    const std::uint32_t* entries = space.Resolve<std::uint32_t>(table, std::size_t{index} + 1);
    return entries == nullptr ? nullptr : space.Resolve<T>(Snapshot(entries[index]), count);
}

// True when the inputs of channels 0..n-1 are all present.
inline bool InputsPresent(const PellixInputs& inputs, std::uint32_t n) {
    for (std::uint32_t ch = 0; ch < n; ++ch) {
        if (inputs[ch] == nullptr) return false;
    }
    return true;
}

// The loudness meter's own running sums, in double precision, laid out behind the n + 1 floats
// of the momentary sums the host reads (the set-up allocates them together). Each running sum
// is replaced, once a window's length of periods has gone by, by a sum of additions alone
// started afresh a window ago: whatever rounding a loud passage left behind is gone a window
// after it, however long the programme runs.
struct LoudnessTotals {
    struct Window {
        double running[kPellixMaxChannels];
        double fresh[kPellixMaxChannels];
        std::uint32_t freshPeriods;
        std::uint32_t unused;
    };
    struct Block {
        double running;
        double fresh;
        std::uint32_t freshPeriods;
        std::uint32_t unused;
    };
    Window windows[3];   // momentary, short-term, third
    Block blocks[2];     // the momentary and short-term blocks the integration gates on
    double gated[2];     // the momentary and short-term gated energies
};

// The totals follow the n + 1 sums on the next 8-byte boundary of the address space: an engine
// heap may hand the block out on 4 bytes only, so the room for that pad is part of the block.
inline std::uint32_t LoudnessTotalsOffset(std::uint32_t sums, std::uint32_t n) {
    const std::uint32_t end = 4 * (n + 1);
    return end + (8 - (sums + end) % 8) % 8;
}
inline std::size_t MomentarySumsBytes(std::uint32_t n) {
    return 4 * (n + 1) + 4 + sizeof(LoudnessTotals);
}

inline float Clamp(float x, float lo, float hi) { return x < lo ? lo : x > hi ? hi : x; }

}  // namespace dsp::pellix
