#pragma once
// The label: a text field, plain or drawn as a rounded black plate.

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

class CTarnUIAdvLabel : public CTarnUIEffectAdvComponentBase {
public:
    CTarnUIAdvLabel(int id, int left, int top, CMsgTarget* parent, COLORREF colour,
                    const CBitmap* bitmap, bool enabled);
    ~CTarnUIAdvLabel() override;

    int GetLabelStyle() const { return labelStyle_; }
    // 0 plain, 1 rounded; any other style draws only the caption.
    void SetLabelStyle(int style, bool redraw);

private:
    int labelStyle_ = 0;
};

}  // namespace tarn::ui
