#pragma once
// Immutable snapshots that real-time readers pick up without a lock or a system call. A writer
// builds the next snapshot off the period and makes it current with one exchange; a reader
// announces the snapshot it reads in a slot of its own before reading it, and clears the slot
// when done. A snapshot that is replaced is freed, oldest first, by whoever collects, once no
// slot still names it. T carries `std::uint64_t generation`, numbered from 1 by Publish.
//
// Each slot belongs to one reader at a time; writers publish one at a time.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace vncommon {

template <class T, std::size_t kSlotCount>
class CSnapshots {
public:
    static constexpr std::size_t kSlots = kSlotCount;
    using Slot = std::atomic<const T*>;

    // Readers never find none: an empty snapshot stands from the start.
    explicit CSnapshots(std::unique_ptr<T> first = std::make_unique<T>())
        : owned_(std::move(first)) {
        current_.store(owned_.get(), std::memory_order_release);
    }
    ~CSnapshots() { current_.store(nullptr, std::memory_order_relaxed); }
    CSnapshots(const CSnapshots&) = delete;
    CSnapshots& operator=(const CSnapshots&) = delete;

    // ---- readers ----------------------------------------------------------------------------
    // The current snapshot, announced in `slot`: it stays readable until Release(slot).
    const T* Acquire(std::size_t slot) {
        Slot& mine = slots_[slot];
        const T* snapshot = current_.load(std::memory_order_seq_cst);
        for (;;) {
            mine.store(snapshot, std::memory_order_seq_cst);
            // Announced before the look that confirms it: a collector that missed the slot has
            // already queued the snapshot, so this look finds its successor.
            const T* now = current_.load(std::memory_order_seq_cst);
            if (now == snapshot) return snapshot;
            snapshot = now;
        }
    }
    void Release(std::size_t slot) { slots_[slot].store(nullptr, std::memory_order_seq_cst); }
    // For readers that announce in a slot of their own choosing (Acquire's protocol).
    Slot& SlotAt(std::size_t slot) { return slots_[slot]; }

    // ---- writers (one at a time) ------------------------------------------------------------
    // Makes `next` current; `onReplaced` sees the replaced one before it is queued. Returns
    // the generation of the replaced one, for AwaitFreed.
    template <class OnReplaced>
    std::uint64_t Publish(std::unique_ptr<T> next, OnReplaced&& onReplaced) {
        std::lock_guard lock(lock_);
        next->generation = ++generation_;
        current_.exchange(next.get(), std::memory_order_seq_cst);
        std::unique_ptr<T> replaced = std::move(owned_);
        owned_ = std::move(next);
        onReplaced(*replaced);
        const std::uint64_t generation = replaced->generation;
        retired_.push_back(std::move(replaced));
        return generation;
    }
    std::uint64_t Publish(std::unique_ptr<T> next) {
        return Publish(std::move(next), [](T&) {});
    }
    std::uint64_t NextGeneration() const { return generation_ + 1; }
    // Returns once the snapshot of `generation` and every older one are freed. `kick` is
    // called while waiting, to have Collect run.
    template <class Kick>
    void AwaitFreed(std::uint64_t generation, Kick&& kick) {
        std::unique_lock lock(lock_);
        while (freedThrough_ < generation) {
            lock.unlock();
            kick();
            lock.lock();
            if (freedThrough_ >= generation) break;
            freed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    // ---- the collector ----------------------------------------------------------------------
    // Frees the queued snapshots, oldest first, up to the first one a slot still names; each
    // goes to `onFree` just before. Returns how many it freed.
    template <class OnFree>
    std::size_t Collect(OnFree&& onFree) {
        std::size_t count = 0;
        std::unique_lock lock(lock_);
        while (!retired_.empty()) {
            T* oldest = retired_.front().get();
            if (IsAnnounced(oldest)) break;
            onFree(*oldest);
            freedThrough_ = oldest->generation;
            retired_.pop_front();
            ++count;
        }
        lock.unlock();
        freed_.notify_all();
        return count;
    }
    std::size_t Collect() {
        return Collect([](T&) {});
    }
    std::size_t RetiredCount() {
        std::lock_guard lock(lock_);
        return retired_.size();
    }

private:
    bool IsAnnounced(const T* snapshot) const {
        for (const Slot& slot : slots_) {
            if (slot.load(std::memory_order_seq_cst) == snapshot) return true;
        }
        return false;
    }

    std::atomic<const T*> current_{nullptr};
    std::array<Slot, kSlots> slots_{};
    std::uint64_t generation_ = 0;  // of the current snapshot; writers

    std::mutex lock_;  // never taken by a reader
    std::condition_variable freed_;
    std::deque<std::unique_ptr<T>> retired_;
    std::uint64_t freedThrough_ = 0;
    std::unique_ptr<T> owned_;  // the current one
};

}  // namespace vncommon
