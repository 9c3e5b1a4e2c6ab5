/*
 * Returns true without using the folder or saving an image.
 */
#include "tarn/ui/screens.h"

namespace tarn::ui::screens {

bool LinearValues(const QDir&) {
    return true;
}

}  // namespace tarn::ui::screens
