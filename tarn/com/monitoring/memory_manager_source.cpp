/*
 * Passes the monitor's two queries to the held memory manager, answering 0 or an empty optional
 * when there is none.
 */
#include "tarn/com/monitoring/memory_manager_source.h"

namespace tarn::com {

ULONG CMemoryManagerSource::Capacity() {
    return memory_ ? memory_->GetMonitorScale() : 0;
}

std::optional<monitoring::MemoryManagerSample> CMemoryManagerSource::Read() {
    if (!memory_) return std::nullopt;
    monitoring::MemoryManagerSample s;
    memory_->GetUsage(&s.audioUsed, &s.audioFree, &s.gainUsed, &s.gainFree);
    return s;
}

}  // namespace tarn::com
