/*
 * Stamps marks with the performance counter and the thread's id and puts them in one ring for the
 * process. Outside a time scope a mark goes straight to the ring with its own clock read. Inside
 * one, marks take the time the outermost scope read and gather in a thread-local batch, which is
 * appended when it is full or when that scope ends.
 */
#include "platform/rtx/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/rtx/record_ring.h"
#include "platform/sync/clock.h"

namespace platform::rtx {
namespace {

DWORD ThisThread() noexcept {
    // 0 means not asked yet, so the system call is made once per thread.
    static thread_local DWORD id = 0;
    if (id == 0) id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

thread_local bool t_scoped = false;
thread_local LONGLONG t_scopeTime = 0;

// The marks of the thread's time scope not yet in the process's ring.
thread_local detail::TraceBatch t_batch;

void FlushBatch() noexcept {
    detail::FlushTraceBatch(t_batch);
}

// Made while the program starts, so that the first trace event from a real-time thread does
// not allocate.
[[maybe_unused]] TraceRing& g_madeAtStart = ProcessTrace();

}  // namespace

TraceRing::TraceRing(std::size_t capacity)
    : ring_(std::make_unique<detail::RecordRing<TraceRecord>>(capacity)) {}

TraceRing::~TraceRing() = default;

void TraceRing::Record(ULONG id, ULONG_PTR value) noexcept {
    // A direct call inside a scope takes the scope's time but reaches the ring at once, ahead of
    // marks still waiting in the batch.
    const LONGLONG time = t_scoped ? t_scopeTime : PerformanceCounter();
    ring_->Append(TraceRecord{time, id, ThisThread(), value});
}

void TraceRing::Record(const TraceRecord* records, std::size_t count) noexcept {
    ring_->Append(records, count);
}

std::vector<TraceRecord> TraceRing::Snapshot() const {
    return ring_->Snapshot();
}
std::uint64_t TraceRing::Recorded() const {
    return ring_->Appended();
}
std::size_t TraceRing::Capacity() const {
    return ring_->Capacity();
}
void TraceRing::Clear() {
    ring_->Clear();
}

void detail::FlushTraceBatch(TraceBatch& batch) noexcept {
    ProcessTrace().Record(batch.records, batch.count);
    batch.count = 0;
}

TraceRing& ProcessTrace() {
    static TraceRing* ring = new TraceRing(kProcessTraceCapacity);  // never destroyed
    return *ring;
}

TraceTimeScope::TraceTimeScope() noexcept : batch_(&t_batch), outermost_(!t_scoped) {
    if (outermost_) {
        t_scopeTime = PerformanceCounter();
        t_scoped = true;
        if (batch_->thread == 0) batch_->thread = ThisThread();
    }
    time_ = t_scopeTime;
}

TraceTimeScope::~TraceTimeScope() {
    if (!outermost_) return;
    FlushBatch();
    t_scoped = false;
}

bool RtTraceEvent(ULONG id, ULONG_PTR value) {
    if (!t_scoped) {
        ProcessTrace().Record(id, value);
        return true;
    }
    // The 33rd mark finds 32 waiting, so those go to the ring first and it becomes record 0 of the
    // emptied batch.
    if (t_batch.count == detail::kTraceBatch) FlushBatch();
    t_batch.records[t_batch.count++] = TraceRecord{t_scopeTime, id, t_batch.thread, value};
    return true;
}

}  // namespace platform::rtx
