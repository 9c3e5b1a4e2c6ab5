/*
 * Turns a real-time priority into a SCHED_FIFO level, applies it to a thread and remembers the
 * request and its outcome. Setting validates, applies and then records; the getters read only the
 * record, not the scheduler. One mutex guards the table of records, and scheduling is applied
 * before it is taken.
 */
#include "platform/rtx/priority.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/hresult.h"
#include "platform/sync/thread_context.h"

namespace platform::rtx {
namespace {

struct Record {
    // Weak, so that a record does not keep the context of an ended thread alive.
    std::weak_ptr<platform::detail::ThreadContext> thread;
    int priority = 0;
    bool applied = true;
};

// Keyed by the thread's context, which lives as long as anything refers to the thread.
struct Records {
    std::mutex mutex;
    std::unordered_map<const platform::detail::ThreadContext*, Record> byThread;
};

Records& TheRecords() {
    static Records* records = new Records;  // never destroyed: threads may outlive statics
    return *records;
}

}  // namespace

std::optional<SchedulingParams> MapPriority(int priority) {
    if (priority < kMinPriority || priority > kMaxPriority) return std::nullopt;
    const int span = kHighestFifoPriority - kLowestFifoPriority;
    // Multiplied before dividing, or integer division would give 0 for every priority below 127.
    // The span is 82, so 0 gives 17, 64 gives 17 + 5248 / 127 = 58, and 127 gives 99.
    return SchedulingParams{SchedulingParams::Policy::Fifo,
                            kLowestFifoPriority + priority * span / kMaxPriority};
}

bool SetRealTimePriority(const ThreadRef& thread, int priority) {
    const auto params = MapPriority(priority);
    if (!params) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const SchedulingOutcome outcome = ApplyScheduling(thread, *params);
    // A failure leaves any earlier record in place, so the getters keep describing the last
    // request that was accepted.
    if (outcome == SchedulingOutcome::Failed) return false;
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    // Records of ended threads are dropped only here, which keeps the table from growing with
    // every thread ever set.
    std::erase_if(records.byThread, [](const auto& entry) { return entry.second.thread.expired(); });
    records.byThread[thread.Context().get()] =
        Record{thread.Context(), priority, outcome == SchedulingOutcome::Applied};
    return true;
}

int GetRealTimePriority(const ThreadRef& thread) {
    if (!thread) return 0;
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    const auto it = records.byThread.find(thread.Context().get());
    return it == records.byThread.end() ? 0 : it->second.priority;
}

bool IsRealTimePriorityApplied(const ThreadRef& thread) {
    if (!thread) return false;
    Records& records = TheRecords();
    std::lock_guard lock(records.mutex);
    const auto it = records.byThread.find(thread.Context().get());
    // A thread without a record counts as applied, as no request of its own fell short.
    return it == records.byThread.end() || it->second.applied;
}

}  // namespace platform::rtx
