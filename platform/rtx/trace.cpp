#include "platform/rtx/trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/rtx/record_ring.h"
#include "platform/sync/clock.h"

namespace platform::rtx {
namespace {

DWORD ThisThread() noexcept {
    static thread_local DWORD id = 0;
    if (id == 0) id = static_cast<DWORD>(syscall(SYS_gettid));
    return id;
}

// Made while the program starts, so that the first trace event from a real-time thread does
// not allocate.
[[maybe_unused]] TraceRing& g_madeAtStart = ProcessTrace();

}  // namespace

TraceRing::TraceRing(std::size_t capacity)
    : ring_(std::make_unique<detail::RecordRing<TraceRecord>>(capacity)) {}

TraceRing::~TraceRing() = default;

void TraceRing::Record(ULONG id, ULONG_PTR value) noexcept {
    ring_->Append(TraceRecord{PerformanceCounter(), id, ThisThread(), value});
}

std::vector<TraceRecord> TraceRing::Snapshot() const { return ring_->Snapshot(); }
std::uint64_t TraceRing::Recorded() const { return ring_->Appended(); }
std::size_t TraceRing::Capacity() const { return ring_->Capacity(); }
void TraceRing::Clear() { ring_->Clear(); }

TraceRing& ProcessTrace() {
    static TraceRing* ring = new TraceRing(kProcessTraceCapacity);  // never destroyed
    return *ring;
}

bool RtTraceEvent(ULONG id, ULONG_PTR value) {
    ProcessTrace().Record(id, value);
    return true;
}

}  // namespace platform::rtx
