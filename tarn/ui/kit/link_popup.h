#pragma once
// The link popup's window: a small mini frame at the cursor with the kit's dark tool caption,
// holding the popup's controls. It closes when it loses the focus; the target control owns it
// and deletes it when the closing reaches the target, or when the target itself goes first.

#include <QFont>

#include <memory>

#include "platform/ui/frame.h"
#include "tarn/ui/kit/model/link_popup.h"
#include "tarn/ui/kit/painter.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

// From now on a right click on a linkable control opens this popup. Call on the application's
// thread; later calls change nothing.
void InstallLinkPopups();

class CTarnUIAdvCtlPopup final : public platform::ui::CMiniFrameWnd, public ILinkPopup {
public:
    // Opens the popup of target at the cursor; the target holds it (its link popup factory).
    explicit CTarnUIAdvCtlPopup(CTarnUIEffectAdvComponentBase& target);
    ~CTarnUIAdvCtlPopup() override;

    const CLinkPopupModel& Model() const { return *model_; }
    CLinkPopupModel& Model() { return *model_; }
    const ToolCaptionLook& Look() const { return look_; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnTargetDestroyed() override;

protected:
    void PostNcDestroy() override;

private:
    void PaintNonClient(QPainter& painter);

    CQtFont font_;
    ToolCaptionLook look_;
    std::u16string caption_;
    std::unique_ptr<CLinkPopupModel> model_;
    bool active_ = true;
    bool ncPainting_ = false;
};

}  // namespace tarn::ui
