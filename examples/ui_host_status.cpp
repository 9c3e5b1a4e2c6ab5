#include "examples/ui_host_status.h"

namespace ui_host {

std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks) {
    demo::DirectionCounts record;
    if (sinks) {
        record.late = sinks->late;
        record.missing = sinks->missing;
        record.outOfOrder = sinks->outOfOrder;
        record.duplicated = sinks->duplicated;
    }
    // The lost-period flag counts polls of the engine's status that found it, not periods.
    std::string line = "record: ";
    if (lostPeriods > 0) {
        line += "lost-period flag at " + std::to_string(lostPeriods) + " polls";
        if (record.Total() > 0) line += ", " + demo::Describe(record);
    } else {
        line += demo::Describe(record);
    }
    if (sinks && sinks->reports == 0) line += " (sinks' packets not reported)";
    return line;
}

}  // namespace ui_host
