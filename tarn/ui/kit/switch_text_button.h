#pragma once
// The switch text button as its owner draws it into its own painting.

#include "tarn/ui/kit/model/switch_text_button.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

class CTarnUISwitchTextButton : public CSwitchTextButtonModel {
public:
    using CSwitchTextButtonModel::CSwitchTextButtonModel;

    // Face, frame, text and indicator at the button's rectangle; nothing when it is too small
    // for its text.
    virtual void Draw(CQRDC& dc);
};

}  // namespace tarn::ui
