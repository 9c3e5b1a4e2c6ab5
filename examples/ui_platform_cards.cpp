// The tessel and dspcards platforms of the example UI host: the real-time core with simulated
// DSP boards.

#include "examples/ui_platforms.h"

namespace ui_host {

std::unique_ptr<Platform> MakeTesselPlatform(const Paths&) {
    return nullptr;
}

std::unique_ptr<Platform> MakeDspCardsPlatform(const Paths&) {
    return nullptr;
}

}  // namespace ui_host
