/*
 * Writes no picture and returns true for whatever folder is given.
 */
#include "tarn/ui/screens.h"

namespace tarn::ui::screens {

bool Buttons(const QDir&) {
    return true;
}

}  // namespace tarn::ui::screens
