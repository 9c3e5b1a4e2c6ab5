#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

const CComponentPainter* PanelFamilyPainter(const CTarnUIEffectAdvComponentBase&) {
    return nullptr;
}

}  // namespace tarn::ui
