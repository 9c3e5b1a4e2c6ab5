#pragma once
// The plain panel: a container with a sunken frame that groups other controls of the kit. The
// folder and multi panels use it as their body and pages.

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

class CTarnUIAdvPanel : public CTarnUIEffectAdvComponentBase {
public:
    CTarnUIAdvPanel(int id, int left, int top, int width, int height, CMsgTarget* parent,
                    COLORREF colour, const CBitmap* bitmap, bool enabled);
    ~CTarnUIAdvPanel() override;
};

}  // namespace tarn::ui
