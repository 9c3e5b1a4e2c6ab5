#pragma once
// The kit's colour blending, from which every derived colour of its controls is computed.

#include "platform/core/types.h"

namespace tarn::ui {

inline constexpr COLORREF kBlack = 0;
// The colour a bitmap's transparent pixels are drawn in.
inline constexpr COLORREF kBlueKey = 0xFF0000;

// The colour at position step of a gradient of steps positions from `from` (0) to `to`
// (steps - 1), per 8-bit channel with integer division toward zero; the high byte is 0. A
// steps below 2 counts as 2.
COLORREF InterpolateColor(COLORREF from, COLORREF to, int step, int steps);

}  // namespace tarn::ui
