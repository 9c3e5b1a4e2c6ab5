/*
 * Maps the classic scheme's colour indices to fixed RGB values, so the result does not follow the
 * desktop's theme.
 */
#include "platform/ui/styles.h"

namespace platform::ui {

COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_ACTIVECAPTION:
            return RGB(10, 36, 106);
        case COLOR_INACTIVECAPTION:
        case COLOR_BTNSHADOW:
            return RGB(128, 128, 128);
        case COLOR_CAPTIONTEXT:
        case COLOR_BTNHIGHLIGHT:
            return RGB(255, 255, 255);
        case COLOR_BTNFACE:
            return RGB(212, 208, 200);
        case COLOR_3DDKSHADOW:
            return RGB(64, 64, 64);
        case COLOR_GRADIENTACTIVECAPTION:
            return RGB(166, 202, 240);
        default:
            // COLOR_BTNTEXT has no case of its own and gets its black here.
            return 0;
    }
}

}  // namespace platform::ui
