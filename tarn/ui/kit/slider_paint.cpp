#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

const CComponentPainter* LinearValuePainter(const CTarnUIEffectAdvComponentBase&) {
    return nullptr;
}

}  // namespace tarn::ui
