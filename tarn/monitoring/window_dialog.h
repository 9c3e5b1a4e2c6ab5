#pragma once
// A window that shows a dialog of controls instead of a painted area. Its controls, built from
// its template, live in the window; its trackbars are the template's Custom items and reach the
// view as the window's sliders (ranges and positions from Sliders(), drags through OnSlider,
// UpdateSliders after the window moved them). The view reports what the user does here, on its
// thread.

#include "platform/ui/dialog_controls.h"

namespace tarn::monitoring {

class IWindowDialog {
public:
    virtual platform::ui::CDialogControls& DialogControls() = 0;
    // The user changed control `id`; its new state is in DialogControls() already.
    virtual void OnDialogCommand(int id, UINT notification) = 0;
    // The user let go of trackbar `id` at `position`: a drag ended, or a click or a key moved it.
    virtual void OnTrackbarReleased(int id, int position) = 0;
    // The Enter key.
    virtual void OnOk() = 0;

protected:
    ~IWindowDialog() = default;
};

}  // namespace tarn::monitoring
