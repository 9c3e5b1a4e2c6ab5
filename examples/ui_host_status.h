// What the UI host's status line says of the record's gaps: the lost periods and the node's
// sinks' lost packets, in the words of the run's summary.
#pragma once

#include <optional>
#include <string>

#include "examples/tic_lateness.h"

namespace ui_host {

// "record: none" or the figures ("record: lost-period flag at 1 polls, 4 late packets"); where
// the platform has sinks that have not reported yet, that is said.
std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks);

}  // namespace ui_host
