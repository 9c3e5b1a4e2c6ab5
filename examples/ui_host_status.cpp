#include "examples/ui_host_status.h"

namespace ui_host {

std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks) {
    std::string line =
        lostPeriods <= 0 ? "no lost periods" : "lost periods " + std::to_string(lostPeriods);
    if (!sinks) return line;
    if (sinks->reports == 0) return line + ", sinks' packets not reported";
    if (sinks->Total() == 0) return line + ", no lost packets";
    return line + ", packets " + demo::Describe(*sinks);
}

}  // namespace ui_host
