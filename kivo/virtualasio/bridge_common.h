#pragma once
// What the engine's block bridges share: host insert and the VirtualASIO server both hand a
// block of channels to another process through a header, two halves and a switch counter.
//
// The header is written by one process while the other reads it. A writer stores the data of a
// hand-over first and the counter that hands it over last, with release; a reader loads the
// counter with acquire before it reads the data, so a 64-bit time or a length is never seen
// older than the counter that announced it.

#include <atomic>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "platform/sync/futex_word.h"

namespace kivo {

template <class T>
inline T LoadShared(const T& word, std::memory_order order = std::memory_order_acquire) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}

template <class T>
inline void StoreShared(T& word, std::type_identity_t<T> value,
                        std::memory_order order = std::memory_order_release) {
    std::atomic_ref<T>(word).store(value, order);
}

// How a bridge's frames and its commands keep out of each other without a lock the frame
// would wait for. The master enters and leaves every frame (the count is odd in between); a
// command that changes the bridge holds a Change, which first asks the frames to leave the
// bridge out and then waits for the frame under way, if any, to end. Frames never wait.
class BridgeFrameGate {
public:
    // Master thread, at the start of a frame: whether the frame may work on the bridge.
    bool Enter() {
        frames_.fetch_add(1, std::memory_order_seq_cst);
        inFrame_ = changes_.load(std::memory_order_seq_cst) == 0;
        return inFrame_;
    }
    // Master thread, between Enter and Leave.
    bool InFrame() const { return inFrame_; }
    void Leave() {
        inFrame_ = false;
        frames_.fetch_add(1, std::memory_order_seq_cst);
        if (watchers_.load(std::memory_order_seq_cst) != 0) {
            platform::detail::FutexWake(frames_, INT_MAX);
        }
    }

    class Change {
    public:
        explicit Change(BridgeFrameGate& gate) : gate_(gate) {
            gate_.changes_.fetch_add(1, std::memory_order_seq_cst);
            const std::uint32_t seen = gate_.frames_.load(std::memory_order_seq_cst);
            if ((seen & 1) == 0) return;
            gate_.watchers_.fetch_add(1, std::memory_order_seq_cst);
            while (gate_.frames_.load(std::memory_order_seq_cst) == seen) {
                platform::detail::FutexWait(gate_.frames_, seen, nullptr);
            }
            gate_.watchers_.fetch_sub(1, std::memory_order_seq_cst);
        }
        ~Change() { gate_.changes_.fetch_sub(1, std::memory_order_seq_cst); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        BridgeFrameGate& gate_;
    };

private:
    std::atomic<std::uint32_t> frames_{0};
    std::atomic<std::uint32_t> watchers_{0};
    std::atomic<std::uint32_t> changes_{0};
    bool inFrame_ = false;
};

}  // namespace kivo
