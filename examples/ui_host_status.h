// What the UI host's status line says of the record's gaps: the lost periods and the node's
// sinks' lost packets, the counts the run's summary gives at its end.
#pragma once

#include <optional>
#include <string>

#include "examples/tic_lateness.h"

namespace ui_host {

// "no lost periods" or "lost periods N", then, where the platform has sinks, "no lost packets"
// or "packets " and what the sinks counted (demo::Describe's words).
std::string RecordGaps(int lostPeriods, const std::optional<demo::SinkLosses>& sinks);

}  // namespace ui_host
