/*
 * Sets up a plain container on the component base, adding a centred one-line text format and a
 * size.
 */
#include "tarn/ui/kit/model/panel.h"

namespace tarn::ui {

namespace {

constexpr UINT kCentredLine = 37;  // centred both ways on one line

}  // namespace

CTarnUIAdvPanel::CTarnUIAdvPanel(int id, int left, int top, int width, int height,
                                 CMsgTarget* parent, COLORREF colour, const CBitmap* bitmap,
                                 bool enabled)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled,
                                    u"CTarnUIAdvPanel", true) {
    SetTextFormat(kCentredLine, false);
    // The base constructor takes only a position, so the size has to follow here.
    SetSize(width, height, false);
}

CTarnUIAdvPanel::~CTarnUIAdvPanel() = default;

}  // namespace tarn::ui
