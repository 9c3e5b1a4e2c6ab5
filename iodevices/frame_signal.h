#pragma once
// What wakes the engine master for a period: a word of two bits, the node's frame and the
// manager's cancel, raised with an atomic change and a futex wake only when a waiter sleeps.
// Neither the node's timer nor the master takes a lock, as an event's set and wait would.
//
// Each bit is a level, as an auto-reset event is: raised twice before it is taken, it is taken
// once. A wait that may take either takes the frame first, the cancel staying for the next.

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/sync/futex_word.h"

namespace iodevices {

class CFrameSignal {
public:
    static constexpr std::uint32_t kFrame = 1;
    static constexpr std::uint32_t kCancel = 2;

    CFrameSignal() = default;
    CFrameSignal(const CFrameSignal&) = delete;
    CFrameSignal& operator=(const CFrameSignal&) = delete;

    // The node's frame.
    void Set() { Raise(kFrame); }
    bool IsSet() const { return (bits_.load(std::memory_order_acquire) & kFrame) != 0; }
    // Drops a frame not yet taken.
    void Reset() { bits_.fetch_and(~kFrame, std::memory_order_acq_rel); }
    void Cancel() { Raise(kCancel); }
    // Takes a cancel nobody waited for, to hand it to another signal.
    bool TakeCancel() { return (bits_.fetch_and(~kCancel, std::memory_order_acq_rel) & kCancel) != 0; }

    // Sleeps, without a time limit, until a bit of `wanted` is raised, then takes one and
    // returns it.
    std::uint32_t Wait(std::uint32_t wanted) {
        for (;;) {
            std::uint32_t bits = bits_.load(std::memory_order_seq_cst);
            while ((bits & wanted) != 0) {
                const std::uint32_t take = (bits & wanted & kFrame) != 0 ? kFrame : kCancel;
                if (bits_.compare_exchange_weak(bits, bits & ~take, std::memory_order_seq_cst)) {
                    return take;
                }
            }
            // Counted before the futex looks at the word: a raiser either changed the word
            // first, and the futex does not sleep, or sees us counted and wakes us.
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            platform::detail::FutexWait(bits_, bits, nullptr);
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        }
    }

private:
    void Raise(std::uint32_t bit) {
        const std::uint32_t before = bits_.fetch_or(bit, std::memory_order_seq_cst);
        if ((before & bit) == 0 && sleepers_.load(std::memory_order_seq_cst) != 0) {
            platform::detail::FutexWake(bits_, INT_MAX);
        }
    }

    std::atomic<std::uint32_t> bits_{0};
    std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace iodevices
