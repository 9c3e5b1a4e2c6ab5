#pragma once
// The timecode page's own controls in its view: the three timecode displays, which draw the text
// the page gives each, and the burn-in preview, which draws the window where the page places it
// and hands the page the places the user drags it to. Both work through the page's controls.

#include <QImage>
#include <QWidget>

#include "platform/ui/dialog_controls.h"
#include "tarn/com/server/page_views.h"
#include "tarn/ui/pages/model/burn_in_preview.h"

namespace tarn::ui::pages {

// Registers the makers of the page's custom controls for every view made from now on.
void InstallTimeCodePageControls();

// The preview's pictures by bitmap id (burn_in_preview.h), drawn for this project when first
// asked for; blue (0xFF0000) is the windows' transparent key.
const QImage& TimeCodePageBitmap(int id);

class CBurnInPreview final : public QWidget {
public:
    CBurnInPreview(IPageViewModel* model, int id, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the page shows, or nothing when its controls are gone.
    std::optional<BurnInPreviewState> State() const;

    IPageViewModel* m_model;
    int m_id;
    CBurnInDrag m_drag;
    QImage m_buffer;
};

}  // namespace tarn::ui::pages
