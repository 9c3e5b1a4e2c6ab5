/*
 * Turns byte counts into pixel heights and adds up a sample's leading counts, so that a stacked
 * area stands as high as the counts it includes.
 */
#include "tarn/ui/windows/model/memory_graph.h"

#include <cmath>

namespace tarn::ui::windows {

double ScaledHeight(ULONGLONG bytes, ULONGLONG fullScale, LONG height) {
    if (height <= 0 || fullScale == 0) return 0;
    const double pixels = std::trunc(double(bytes) * (double(height) / double(fullScale)));
    return pixels >= height ? height : pixels;
}

ULONGLONG MemoryLayerSum(const monitoring::MemoryManagerSample& s, int counts) {
    // The order gives `counts` its meaning: 1 is the audio used, 2 adds the audio free, 3 the gain
    // used.
    const ULONG values[4] = {s.audioUsed, s.audioFree, s.gainUsed, s.gainFree};
    ULONGLONG total = 0;
    for (int c = 0; c < counts && c < 4; ++c) total += values[c];
    return total;
}

}  // namespace tarn::ui::windows
