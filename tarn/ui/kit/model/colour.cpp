/*
 * Blends two colours by moving each 8-bit channel separately along a straight line.
 */
#include "tarn/ui/kit/model/colour.h"

namespace tarn::ui {

COLORREF InterpolateColor(COLORREF from, COLORREF to, int step, int steps) {
    // Keeps the divisor steps - 1 at 1 or more.
    if (steps < 2) steps = 2;
    COLORREF out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const long long a = (from >> shift) & 0xFF;
        const long long b = (to >> shift) & 0xFF;
        // From 0 to 255 at step 1 of 3: 0 + 255 * 1 / 2 = 127.
        const long long channel = a + (b - a) * step / (steps - 1);
        out |= static_cast<COLORREF>(channel & 0xFF) << shift;
    }
    return out;
}

}  // namespace tarn::ui
