#pragma once
// The kit's bitmaps by resource id: small images drawn for this project when first asked for
// and kept for the process. An id without an image answers an empty one, which draws nothing.

#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

inline constexpr int kBitmapCaptionIcon = 536;  // blue (0xFF0000) is its transparent key
inline constexpr int kBitmapFramePattern = 529;
// Indicator faces: strips of three 14 x 14 frames (off, on, disabled) on magenta.
inline constexpr int kBitmapIndicatorGreen = 710;
inline constexpr int kBitmapIndicatorAmber = 711;
inline constexpr int kBitmapIndicatorRed = 712;
inline constexpr int kBitmapIndicatorBlue = 713;

// Never null; call on the UI thread.
const CImageBitmap* KitBitmap(int id);

}  // namespace tarn::ui
