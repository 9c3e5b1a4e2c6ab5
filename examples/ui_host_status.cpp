#include "examples/ui_host_status.h"

namespace ui_host {

std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks) {
    demo::DirectionCounts record;
    record.lostPeriods = lostPeriods > 0 ? static_cast<std::uint64_t>(lostPeriods) : 0;
    if (sinks) {
        record.late = sinks->late;
        record.missing = sinks->missing;
        record.outOfOrder = sinks->outOfOrder;
        record.duplicated = sinks->duplicated;
    }
    std::string line = "record: " + demo::Describe(record);
    if (sinks && sinks->reports == 0) line += " (sinks' packets not reported)";
    return line;
}

}  // namespace ui_host
