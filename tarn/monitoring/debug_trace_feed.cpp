/*
 * Writer's side of the debug graph's ring, with the trace descriptors.
 */
#include "tarn/monitoring/debug_trace_feed.h"

#include <algorithm>

namespace tarn::monitoring {

CDebugTraceFeed::CDebugTraceFeed(int traces) : traces_(std::clamp(traces, 0, kMaxTraces)) {}

void CDebugTraceFeed::SetTrace(int index, DebugTrace trace) {
    // Checked against kMaxTraces, not the trace count.
    if (index < 0 || index >= kMaxTraces) return;
    descriptors_[static_cast<size_t>(index)] = trace;
}

DebugTrace CDebugTraceFeed::Trace(int index) const {
    if (index < 0 || index >= kMaxTraces) return {};
    return descriptors_[static_cast<size_t>(index)];
}

void CDebugTraceFeed::AddData(int trace, float value) {
    if (trace < 0 || trace >= traces_) return;
    const size_t at = write_.load(std::memory_order_relaxed);
    // Both counters only grow, and their difference is the fill: 1030 written and 6 read is 1024,
    // full.
    if (at - read_.load(std::memory_order_acquire) >= kCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[at % kCapacity] = Entry{trace, value};
    // Published after the entry is stored, so the reader never sees an unwritten one.
    write_.store(at + 1, std::memory_order_release);
}

}  // namespace tarn::monitoring
