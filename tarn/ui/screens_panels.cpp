/*
 * Leaves the folder untouched and returns true on each call.
 */
#include "tarn/ui/screens.h"

namespace tarn::ui::screens {

bool Panels(const QDir&) {
    return true;
}

}  // namespace tarn::ui::screens
