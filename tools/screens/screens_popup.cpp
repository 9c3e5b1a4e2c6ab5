#include <QApplication>

#include "platform/ui/window.h"
#include "tarn/ui/kit/component_wnd.h"
#include "tarn/ui/kit/link_popup.h"
#include "tarn/ui/kit/model/button.h"
#include "tarn/ui/kit/model/slider.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

// The popup a right click on target opens, as its window shows it.
bool Popup(const QDir& folder, const char* name, CTarnUIEffectAdvComponentBase& target) {
    target.SetLinkable(true);
    target.WindowProc(platform::ui::WM_RBUTTONDOWN, platform::ui::MK_RBUTTON,
                      platform::ui::MakePointLParam(2, 2));
    target.WindowProc(platform::ui::WM_RBUTTONUP, 0, platform::ui::MakePointLParam(2, 2));
    QApplication::processEvents();
    CTarnUIAdvCtlPopup* popup = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* open = dynamic_cast<CTarnUIAdvCtlPopup*>(top);
        if (open != nullptr && open->HasWindow() && open->Model().Target() == &target) popup = open;
    }
    return popup != nullptr && Save(folder, name, popup->GrabWindow(), 3);
}

}  // namespace

// The link popups of a slider and of a button on a page where other buttons took groups 2, 5
// and 9, and the page with the button hatched while its popup is open.
bool LinkPopup(const QDir& folder) {
    InstallKitWindows();
    InstallLinkPopups();
    platform::ui::CWnd page;
    page.resize(240, 110);
    Darken(page, 0x303030);
    page.show();
    constexpr COLORREF kFace = 0x505050;

    CTarnUIAdvSlider slider(1, 10, 10, &page, 0, 10, 4, 0.5f, kFace, nullptr, nullptr, true);
    slider.SetLinkMode(2);
    slider.SetLinkGroup(3);
    slider.SetLinkFactor(2.5f);
    slider.SetLinkInvert(true);
    CTarnUIAdvButton play(2, 10, 44, &page, 1, 1, 2, 5, kFace, nullptr, true);
    play.SetText(u"Play", false);
    CTarnUIAdvButton stop(3, 90, 44, &page, 1, 1, 1, 2, kFace, nullptr, true);
    stop.SetText(u"Stop", false);
    CTarnUIAdvButton loop(4, 10, 76, &page, 1, 1, 0, 9, kFace, nullptr, true);
    loop.SetText(u"Loop", false);

    bool ok = Popup(folder, "link-popup-slider", slider);
    ok &= Popup(folder, "link-popup-button", play);
    ok &= Widget(folder, "link-popup-target", page);
    SetLinkPopupFactory(nullptr);
    return ok;
}

}  // namespace tarn::ui::screens
