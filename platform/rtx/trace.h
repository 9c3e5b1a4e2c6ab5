#pragma once
// Trace events: (id, value) marks that real-time code leaves around its work, kept in a ring
// for tests and tools to read. Recording never locks, blocks or allocates; the process's ring
// is made when the program starts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/types.h"

namespace platform::rtx {

namespace detail {
template <class T>
class RecordRing;
}

struct TraceRecord {
    LONGLONG time;  // the performance counter, 100 ns units
    ULONG id;
    DWORD thread;
    ULONG_PTR value;
};

namespace detail {
// The marks a thread's time scope holds back, one per thread.
inline constexpr std::size_t kTraceBatch = 32;
struct TraceBatch {
    TraceRecord records[kTraceBatch];
    std::size_t count = 0;
    DWORD thread = 0;
};
// Into the process's ring, in order; the batch is empty after.
void FlushTraceBatch(TraceBatch& batch) noexcept;
}  // namespace detail

class TraceRing {
public:
    // Holds the last `capacity` records (rounded up to a power of two).
    explicit TraceRing(std::size_t capacity);
    ~TraceRing();

    void Record(ULONG id, ULONG_PTR value) noexcept;
    // `count` records made by this thread, in order, with one step of the ring's counter.
    void Record(const TraceRecord* records, std::size_t count) noexcept;
    // Oldest first.
    std::vector<TraceRecord> Snapshot() const;
    // Every record made, including those the ring has since dropped.
    std::uint64_t Recorded() const;
    std::size_t Capacity() const;
    // Not while others record.
    void Clear();

private:
    std::unique_ptr<detail::RecordRing<TraceRecord>> ring_;
};

inline constexpr std::size_t kProcessTraceCapacity = 16384;

// The ring RtTraceEvent records into.
TraceRing& ProcessTrace();

// Always true.
bool RtTraceEvent(ULONG id, ULONG_PTR value);

// While one lives on a thread, that thread's trace records carry the one time its outermost
// scope read when it began (nested scopes share it): a packet's or a period's marks cost one
// clock read in all. Time() is that reading, for other uses of the same moment. The marks
// RtTraceEvent makes inside it wait on the thread and reach the process's ring together, in
// their order, when the outermost scope ends (or a batch is full): one step of the ring's
// shared counter for all of them.
class TraceTimeScope {
public:
    TraceTimeScope() noexcept;
    ~TraceTimeScope();
    TraceTimeScope(const TraceTimeScope&) = delete;
    TraceTimeScope& operator=(const TraceTimeScope&) = delete;

    // The performance counter, 100 ns units.
    LONGLONG Time() const noexcept { return time_; }

    // The same mark as RtTraceEvent(id, value) made inside this scope, without looking the
    // thread's batch up again: for paths that leave several marks a packet.
    void Mark(ULONG id, ULONG_PTR value) const noexcept {
        if (batch_->count == detail::kTraceBatch) detail::FlushTraceBatch(*batch_);
        batch_->records[batch_->count++] = TraceRecord{time_, id, batch_->thread, value};
    }

private:
    LONGLONG time_;
    detail::TraceBatch* batch_;
    bool outermost_;
};

}  // namespace platform::rtx
