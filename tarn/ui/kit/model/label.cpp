/*
 * Sets up a text control with a caption centred on one line and no frame style, and keeps a style
 * number for its drawing.
 */
#include "tarn/ui/kit/model/label.h"

namespace tarn::ui {

namespace {

constexpr UINT kTextFormat = 37;  // centred on one line

}  // namespace

CTarnUIAdvLabel::CTarnUIAdvLabel(int id, int left, int top, CMsgTarget* parent, COLORREF colour,
                                 const CBitmap* bitmap, bool enabled)
    : CTarnUIEffectAdvComponentBase(id, left, top, parent, colour, bitmap, enabled,
                                    u"CTarnUIAdvLabel", false) {
    SetTextFormat(kTextFormat, false);
    SetFrameStyle(0, false);
}

CTarnUIAdvLabel::~CTarnUIAdvLabel() = default;

// Any number is stored as given; repeating the current style does not redraw.
void CTarnUIAdvLabel::SetLabelStyle(int style, bool redraw) {
    if (style == labelStyle_) return;
    labelStyle_ = style;
    Redraw(redraw);
}

}  // namespace tarn::ui
