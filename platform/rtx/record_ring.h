#pragma once
// Internal: a fixed ring of small records that any thread may append to without locking,
// blocking or allocating, and that a reader copies out whole. When full, each record replaces
// the oldest.
//
// Each slot carries the number of the record it holds, set after the record's words are
// written; a reader keeps a slot's record only if that number is the one it expects both
// before and after copying it, so a record being replaced is skipped rather than read torn.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace platform::rtx::detail {

template <class T>
class RecordRing {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

public:
    // The capacity is rounded up to a power of two, at least 2.
    explicit RecordRing(std::size_t capacity) {
        std::size_t size = 2;
        while (size < capacity) size *= 2;
        mask_ = size - 1;
        slots_ = std::make_unique<Slot[]>(size);
    }

    std::size_t Capacity() const { return mask_ + 1; }
    // Every record ever appended, including those since replaced.
    std::uint64_t Appended() const { return next_.load(std::memory_order_acquire); }

    void Append(const T& record) noexcept {
        Write(next_.fetch_add(1, std::memory_order_relaxed), record);
    }

    // `count` records in a row, numbered with one step of the counter.
    void Append(const T* records, std::size_t count) noexcept {
        if (count == 0) return;
        const std::uint64_t first = next_.fetch_add(count, std::memory_order_relaxed);
        for (std::size_t i = 0; i < count; ++i) Write(first + i, records[i]);
    }

    // The records still held, oldest first.
    std::vector<T> Snapshot() const {
        std::vector<T> out;
        const std::uint64_t end = next_.load(std::memory_order_acquire);
        const std::uint64_t begin = end > Capacity() ? end - Capacity() : 0;
        out.reserve(static_cast<std::size_t>(end - begin));
        for (std::uint64_t number = begin; number < end; ++number) {
            const Slot& slot = slots_[number & mask_];
            if (slot.stamp.load(std::memory_order_acquire) != number + 1) continue;
            std::uint64_t words[kWords];
            for (std::size_t i = 0; i < kWords; ++i) {
                words[i] = slot.words[i].load(std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.stamp.load(std::memory_order_relaxed) != number + 1) continue;
            T record;
            std::memcpy(&record, words, sizeof(T));
            out.push_back(record);
        }
        return out;
    }

    // Not while others append.
    void Clear() {
        for (std::size_t i = 0; i <= mask_; ++i) slots_[i].stamp.store(0);
        next_.store(0);
    }

private:
    void Write(std::uint64_t number, const T& record) noexcept {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &record, sizeof(T));
        Slot& slot = slots_[number & mask_];
        slot.stamp.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (std::size_t i = 0; i < kWords; ++i) {
            slot.words[i].store(words[i], std::memory_order_relaxed);
        }
        slot.stamp.store(number + 1, std::memory_order_release);
    }

    struct Slot {
        std::atomic<std::uint64_t> stamp{0};
        std::atomic<std::uint64_t> words[kWords] = {};
    };

    std::size_t mask_ = 1;
    std::unique_ptr<Slot[]> slots_;
    std::atomic<std::uint64_t> next_{0};
};

}  // namespace platform::rtx::detail
