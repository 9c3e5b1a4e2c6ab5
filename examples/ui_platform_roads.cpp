// The native and road platforms of the example UI host.

#include "examples/ui_platforms.h"

namespace ui_host {

std::unique_ptr<Platform> MakeNativePlatform(const Paths&) {
    return nullptr;
}

std::unique_ptr<Platform> MakeRoadPlatform(const Paths&) {
    return nullptr;
}

}  // namespace ui_host
