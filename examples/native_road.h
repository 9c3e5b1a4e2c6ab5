// The example host's road on the native platform.
#pragma once

#include "examples/demo_host.h"

namespace demo {

// Plays `programme` and records it back on the native platform; the exit code, with the
// summary's lines added to `summary`.
int RunNativeRoad(const Options& options, const Samples& programme, Summary& summary);

}  // namespace demo
