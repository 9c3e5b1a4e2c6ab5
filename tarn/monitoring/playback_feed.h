#pragma once
// What the studio's sync interrupt hands the playback statistics window: per playback track
// the samples buffered and requested ahead of and behind the play position, per record track
// the samples waiting to be fetched. One bounded single-producer ring per track: the interrupt
// writes without a lock and without allocating, the window's reader drains. Clearing is a
// generation step, so the interrupt never waits for the reader either; what was written before
// a step is dropped at the drain.
//
// Threads: one writer at a time (the interrupt, whose calls are serialised), one reader at a
// time (the open window's reader thread). Clear from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/core/types.h"

namespace tarn::monitoring {

// One period of a playing track, in samples.
struct PlaybackStatSample {
    ULONG forward = 0;
    ULONG forwardPending = 0;  // forward + requested and not yet delivered
    ULONG backward = 0;
    ULONG backwardPending = 0;  // backward + requested and not yet delivered
};

// A bounded ring of one writer and one reader; a write to a full ring is dropped and counted.
template <class T, size_t N>
class CStatRing {
    static_assert((N & (N - 1)) == 0, "a power of two");

public:
    bool Push(uint32_t generation, const T& value) {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= N) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[head & (N - 1)] = Slot{generation, value};
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Hands `take` every entry of `generation` oldest first, drops older ones and stops at a
    // newer one (written after a clear that this drain has not seen yet).
    template <class Take>
    void Drain(uint32_t generation, Take&& take) {
        uint32_t tail = tail_.load(std::memory_order_relaxed);
        const uint32_t head = head_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            const Slot& slot = slots_[tail & (N - 1)];
            if (static_cast<int32_t>(slot.generation - generation) > 0) break;
            if (slot.generation == generation) take(slot.value);
        }
        tail_.store(tail, std::memory_order_release);
    }

    ULONG Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        uint32_t generation;
        T value;
    };
    std::array<Slot, N> slots_{};
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
    std::atomic<ULONG> dropped_{0};
};

class CPlaybackStatisticsFeed {
public:
    // The studio's playback and record track tables.
    static constexpr ULONG kPlaybackTracks = 408;
    static constexpr ULONG kRecordTracks = 384;
    // Periods a track keeps between two drains.
    static constexpr size_t kRingSize = 256;

    // The writer's side; an index beyond the tables is ignored (false).
    bool AddPlaybackSample(ULONG track, const PlaybackStatSample& sample) {
        if (track >= kPlaybackTracks) return false;
        return playback_[track].Push(generation_.load(std::memory_order_acquire), sample);
    }
    bool AddRecordSample(ULONG track, ULONG available) {
        if (track >= kRecordTracks) return false;
        return record_[track].Push(generation_.load(std::memory_order_acquire), available);
    }
    // Everything written so far goes at the next drain.
    void ClearData() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    // Whether a window reads the feed: the writer leaves it alone otherwise. The first reader
    // starts from a cleared feed.
    void AttachReader() {
        if (readers_.fetch_add(1, std::memory_order_acq_rel) == 0) ClearData();
    }
    void DetachReader() { readers_.fetch_sub(1, std::memory_order_acq_rel); }
    bool HasReader() const { return readers_.load(std::memory_order_acquire) > 0; }

    // The reader's side: `cleared()` first when the data was cleared since the last drain,
    // then `playback(track, sample)` and `record(track, available)` oldest first per track.
    template <class Cleared, class Playback, class Record>
    void Drain(Cleared&& cleared, Playback&& playback, Record&& record) {
        const uint32_t generation = generation_.load(std::memory_order_acquire);
        if (generation != drained_) {
            drained_ = generation;
            cleared();
        }
        for (ULONG t = 0; t < kPlaybackTracks; ++t)
            playback_[t].Drain(generation, [&](const PlaybackStatSample& s) { playback(t, s); });
        for (ULONG t = 0; t < kRecordTracks; ++t)
            record_[t].Drain(generation, [&](ULONG available) { record(t, available); });
    }

    // Writes dropped on full rings since the feed was made.
    ULONG Dropped() const {
        ULONG dropped = 0;
        for (const auto& ring : playback_) dropped += ring.Dropped();
        for (const auto& ring : record_) dropped += ring.Dropped();
        return dropped;
    }

private:
    std::atomic<uint32_t> generation_{0};
    std::atomic<int> readers_{0};
    uint32_t drained_ = 0;  // the reader's
    std::array<CStatRing<PlaybackStatSample, kRingSize>, kPlaybackTracks> playback_;
    std::array<CStatRing<ULONG, kRingSize>, kRecordTracks> record_;
};

using PlaybackFeedPtr = std::shared_ptr<CPlaybackStatisticsFeed>;

}  // namespace tarn::monitoring
