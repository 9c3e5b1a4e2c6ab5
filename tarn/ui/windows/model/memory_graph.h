#pragma once
// The graphs of the two memory windows: filled areas over the history, newest sample at the
// right edge, outlined in black.

#include <array>
#include <span>
#include <vector>

#include "platform/core/types.h"
#include "tarn/ui/windows/model/memory_sources.h"

namespace tarn::ui::windows {

struct MemoryArea {
    COLORREF fill = 0;
    std::vector<POINT> points;
};

// Pixels of `bytes` in a graph `height` high whose top is `fullScale`: never above the top,
// and at the bottom when there is no scale to speak of.
LONG ScaledHeight(ULONGLONG bytes, ULONGLONG fullScale, LONG height);

// The outline of an area graph in `area` through the given heights, newest first: from the
// bottom right corner along the samples, `historySize` of them filling the width, and back to
// the bottom under the last one.
std::vector<POINT> AreaOutline(std::span<const LONG> heights, int historySize, const RECT& area);

// The four stacked areas in drawing order: all four counts, the first three, the audio data
// (used and free), the audio data used.
std::array<MemoryArea, 4> MemoryManagerAreas(std::span<const MemoryManagerSample> newestFirst,
                                             int historySize, ULONG capacity, const RECT& area);

// Bytes in use against the back-end's total; the core's area is yellow, any other white.
MemoryArea MemoryUsageArea(std::span<const ULONG> newestFirst, int historySize, ULONG total,
                           bool core, const RECT& area);

}  // namespace tarn::ui::windows
