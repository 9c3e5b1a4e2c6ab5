#pragma once
// The debug graph's feed: up to three traces that another part of the library writes (the
// studio's LTC-lock servo) from its own thread without locking or allocating, and the graph's
// reader drains. The feeder never calls the window, so either may go first: the feed lives as
// long as the last of them.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "tarn/monitoring/monitoring_window.h"

namespace tarn::monitoring {

struct DebugTrace {
    bool centred = false;
    float fullScale = 1.0f;
};

// A bounded single-writer ring of (trace, value) pairs. One thread writes at a time (the
// feeder's own serialisation), one reader drains.
class CDebugTraceFeed {
public:
    static constexpr int kMaxTraces = 3;
    static constexpr size_t kCapacity = 1024;

    // Trace count 0 to 3 and their descriptors, fixed before the feed is shared.
    explicit CDebugTraceFeed(int traces);
    void SetTrace(int index, DebugTrace trace);
    int Traces() const { return traces_; }
    DebugTrace Trace(int index) const;

    // Any index outside the trace count is ignored; a full ring drops the value.
    void AddData(int trace, float value);
    // Hands every value written so far to `take(trace, value)`, oldest first.
    template <class Take>
    void Drain(Take&& take) {
        const size_t end = write_.load(std::memory_order_acquire);
        size_t at = read_.load(std::memory_order_relaxed);
        for (; at != end; ++at) {
            const Entry& e = ring_[at % kCapacity];
            take(e.trace, e.value);
        }
        read_.store(at, std::memory_order_release);
    }
    // Values dropped because the ring was full.
    size_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Entry {
        int trace;
        float value;
    };
    const int traces_;
    std::array<DebugTrace, kMaxTraces> descriptors_{};
    std::array<Entry, kCapacity> ring_{};
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
    std::atomic<size_t> dropped_{0};
};

// What the debug graph reads: the feed it shares with its feeder.
class CDebugGraphSource final : public IWindowSource {
public:
    explicit CDebugGraphSource(std::shared_ptr<CDebugTraceFeed> feed) : feed_(std::move(feed)) {}
    const std::shared_ptr<CDebugTraceFeed>& Feed() const { return feed_; }

private:
    std::shared_ptr<CDebugTraceFeed> feed_;
};

}  // namespace tarn::monitoring
