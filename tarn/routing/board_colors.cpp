/*
 * Scales each 8-bit channel of a colour on its own; 0xAAAAFF with divisor 2 gives 0x55557F.
 */
#include "tarn/routing/board_colors.h"

namespace tarn::routing {

COLORREF DarkenColor(COLORREF color, BYTE divisor) {
    if (divisor == 0) return color;
    COLORREF darker = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const COLORREF channel = (color >> shift) & 0xFF;
        darker |= (channel / divisor) << shift;
    }
    return darker;
}

}  // namespace tarn::routing
