#include "examples/native_road.h"

#include <cstdio>

namespace demo {

int RunNativeRoad(const Options&, const Samples&, Summary&) {
    std::fprintf(stderr, "example_road_host: this build has no native road\n");
    return 2;
}

}  // namespace demo
