#pragma once
// The custom controls of the DUAL card's page and the real-time core page in their views: the
// DUAL card's remote panel, whose kit controls the page builds under the window made here with
// this module's kit, and the real-time core page's trackbars, drawn from and reporting to the
// page's controls.

#include <QSlider>

#include "tarn/com/server/page_views.h"
#include "tarn/ui/kit/painter.h"
#include "tarn/ui/pages/model/custom_windows.h"

namespace tarn::ui::pages {

// Registers the makers of both pages' custom controls for every view made from now on.
void InstallCardAndCorePageControls();

// Hands a page that builds controls of its own the window its view made for custom item `id`,
// with this module's windows and faces to build them with; nothing for another page.
void OfferCustomWindow(IPageViewModel* model, int id, platform::ui::CMsgTarget* window);

// The remote panel's pictures by resource id (dc_dual_page.h), drawn for this project when
// first asked for; null for another id.
const CImageBitmap* DualPanelBitmap(int id);

// A trackbar of a page: its range and position are the text of its control (TrackbarText); a
// move of the user's is written there and reported as kTrackbarScrolled.
class CPageTrackbar final : public QSlider {
public:
    CPageTrackbar(IPageViewModel* model, int id, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Takes the page's state without telling anyone.
    void Follow();

    IPageViewModel* m_model;
    int m_id;
};

}  // namespace tarn::ui::pages
