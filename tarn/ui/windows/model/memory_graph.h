#pragma once
// What the graphs of the two memory windows plot: the height of each sample, in pixels above
// the graph's bottom, of each filled area, newest sample first.

#include <array>
#include <vector>

#include "platform/core/types.h"
#include "tarn/monitoring/memory_sources.h"

namespace tarn::ui::windows {

struct MemoryLayer {
    COLORREF fill = 0;
    std::vector<double> heights;
};

// Pixels of `bytes` in a graph `height` high whose top is `fullScale`, truncated and never
// above the top; at the bottom when there is no scale.
double ScaledHeight(ULONGLONG bytes, ULONGLONG fullScale, LONG height);

// The four stacked areas in drawing order: all four counts, the first three, the audio data
// (used and free), the audio data used.
inline constexpr COLORREF kMemoryManagerFills[4] = {RGB(255, 196, 136), RGB(255, 128, 0),
                                                    RGB(252, 254, 207), RGB(255, 255, 128)};
// Sums wide, so that four counts near the top of their range do not wrap to a low one.
ULONGLONG MemoryLayerSum(const monitoring::MemoryManagerSample& sample, int counts);

template <class Samples>
std::array<MemoryLayer, 4> MemoryManagerLayers(const Samples& newestFirst, ULONG capacity,
                                               const RECT& graph) {
    std::array<MemoryLayer, 4> layers;
    for (int layer = 0; layer < 4; ++layer) {
        layers[layer].fill = kMemoryManagerFills[layer];
        for (const monitoring::MemoryManagerSample& s : newestFirst)
            layers[layer].heights.push_back(
                ScaledHeight(MemoryLayerSum(s, 4 - layer), capacity, graph.bottom - graph.top));
    }
    return layers;
}

// Bytes in use against the back-end's total; the core's area is yellow, any other white.
template <class Samples>
MemoryLayer MemoryUsageLayer(const Samples& newestFirst, ULONG total, bool core,
                             const RECT& graph) {
    MemoryLayer layer{core ? RGB(255, 255, 128) : RGB(255, 255, 255), {}};
    for (ULONG used : newestFirst)
        layer.heights.push_back(ScaledHeight(used, total, graph.bottom - graph.top));
    return layer;
}

}  // namespace tarn::ui::windows
