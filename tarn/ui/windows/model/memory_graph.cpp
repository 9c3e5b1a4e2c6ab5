#include "tarn/ui/windows/model/memory_graph.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui::windows {

LONG ScaledHeight(ULONGLONG bytes, ULONGLONG fullScale, LONG height) {
    if (height <= 0 || fullScale == 0) return 0;
    const double pixels = std::trunc(double(bytes) * (double(height) / double(fullScale)));
    return pixels >= height ? height : static_cast<LONG>(pixels);
}

std::vector<POINT> AreaOutline(std::span<const LONG> heights, int historySize, const RECT& area) {
    const LONG left = area.left;
    const LONG right = std::max(area.right, left);
    const LONG bottom = std::max(area.bottom, area.top);
    const double step = double(right - left) / double(std::max(historySize - 1, 1));
    std::vector<POINT> points;
    points.reserve(heights.size() + 2);
    points.push_back({right, bottom});
    double x = right;
    for (LONG h : heights) {
        points.push_back({static_cast<LONG>(x), bottom - h});
        x = std::max(x - step, double(left));
    }
    points.push_back({points.back().x, bottom});
    return points;
}

std::array<MemoryArea, 4> MemoryManagerAreas(std::span<const MemoryManagerSample> newestFirst,
                                             int historySize, ULONG capacity, const RECT& area) {
    static constexpr COLORREF kFills[4] = {RGB(255, 196, 136), RGB(255, 128, 0),
                                           RGB(252, 254, 207), RGB(255, 255, 128)};
    const LONG height = std::max<LONG>(area.bottom - area.top, 0);
    std::array<MemoryArea, 4> areas;
    std::vector<LONG> heights(newestFirst.size());
    for (int layer = 0; layer < 4; ++layer) {
        const int counts = 4 - layer;
        for (size_t i = 0; i < newestFirst.size(); ++i) {
            const MemoryManagerSample& s = newestFirst[i];
            const ULONG values[4] = {s.audioUsed, s.audioFree, s.gainUsed, s.gainFree};
            // Summed wide: four counts near the top of their range must not wrap to a low one.
            ULONGLONG total = 0;
            for (int c = 0; c < counts; ++c) total += values[c];
            heights[i] = ScaledHeight(total, capacity, height);
        }
        areas[layer] = {kFills[layer], AreaOutline(heights, historySize, area)};
    }
    return areas;
}

MemoryArea MemoryUsageArea(std::span<const ULONG> newestFirst, int historySize, ULONG total,
                           bool core, const RECT& area) {
    const LONG height = std::max<LONG>(area.bottom - area.top, 0);
    std::vector<LONG> heights;
    heights.reserve(newestFirst.size());
    for (ULONG used : newestFirst) heights.push_back(ScaledHeight(used, total, height));
    return {core ? RGB(255, 255, 128) : RGB(255, 255, 255),
            AreaOutline(heights, historySize, area)};
}

}  // namespace tarn::ui::windows
