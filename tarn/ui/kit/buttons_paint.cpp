#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

const CComponentPainter* ButtonFamilyPainter(const CTarnUIEffectAdvComponentBase&) {
    return nullptr;
}

}  // namespace tarn::ui
