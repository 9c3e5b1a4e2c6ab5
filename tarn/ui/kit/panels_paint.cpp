/*
 * Supplies the painters for the panel kinds and tells PainterFor which of them fits a control. A
 * plain panel differs from the base only in showing no focus. A folder panel draws a header strip
 * with an expander and a switch as its background, and its link marker, popup hatch and highlight
 * refer to the switch instead of the whole control. A multi panel is painted by the unchanged base
 * steps.
 */
#include "tarn/ui/kit/model/folder_panel.h"
#include "tarn/ui/kit/model/multi_panel.h"
#include "tarn/ui/kit/model/panel.h"
#include "tarn/ui/kit/painter.h"

namespace tarn::ui {

using namespace paint;

namespace {

// COLORREF holds its bytes as 0x00BBGGRR, so the high byte here is blue, not red.
constexpr COLORREF kSwitchOn = 0xFF0000;  // blue
constexpr COLORREF kSwitchOff = 0x000000;

// Panels hold controls that take the focus; a panel shows none of its own.
class CPanelPainter final : public CComponentPainter {
protected:
    void DrawFocus(CTarnUIEffectAdvComponentBase&, CQRDC&) const override {}
};

class CFolderPanelPainter final : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        auto& folder = static_cast<CTarnUIAdvFolderPanel&>(c);
        const Rect header{0, 0, folder.GetWidth(), kFolderHeaderHeight};
        // Unlike the base background, the bitmap replaces the colour fill here and is always
        // tiled, over the header strip only.
        if (const QImage* image = ImageOf(folder.GetBitmap())) {
            dc.TileBitmap(*image, header.left, header.top, header.right, header.bottom);
        } else {
            dc.FillSolid(folder.GetColor(), header);
        }
        // Filled before the expander is drawn, so the grip colour shows through the transparent
        // parts of an expander bitmap.
        dc.FillSolid(kGripFill, ToRect(kFolderExpanderBox));
        DrawExpander(folder, dc);
        DrawSwitch(folder, dc);
    }
    void DrawFocus(CTarnUIEffectAdvComponentBase&, CQRDC&) const override {}
    void DrawLinkMarker(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        // The switch's own link state decides here, in place of the base's test of container,
        // group and mode.
        if (!static_cast<CTarnUIAdvFolderPanel&>(c).IsSwitchLinked()) return;
        dc.FillSolid(kYellow, {20, 15, 21, 20});
        dc.FillSolid(kYellow, {20, 19, 25, 20});
    }
    void DrawPopupHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        dc.HatchRect(ToRect(static_cast<CTarnUIAdvFolderPanel&>(c).GetSwitchArea()), kWhite);
    }
    void DrawHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override {
        dc.DrawFrameRect(kYellow, ToRect(static_cast<CTarnUIAdvFolderPanel&>(c).GetSwitchArea()),
                         false);
    }

private:
    // Bitmap frames sit centred in their 20-pixel box.
    static void DrawExpander(const CTarnUIAdvFolderPanel& folder, CQRDC& dc) {
        const bool collapsed = folder.IsCollapsed();
        if (const QImage* image = ImageOf(folder.GetExpanderBitmap())) {
            // Two frames side by side, expanded then collapsed. A strip 24 wide has frames of 12,
            // which start 4 pixels into the 20-pixel box.
            const int frameWidth = image->width() / 2;
            dc.DrawTransparentBitmapFrame(*image, (kFolderHeaderHeight - frameWidth) / 2,
                                          (kFolderHeaderHeight - image->height()) / 2, kMagenta,
                                          collapsed ? 1 : 0, 2);
            return;
        }
        const COLORREF dark = folder.GetDarkColor();
        // The horizontal stroke alone reads as a minus; a collapsed folder adds the vertical one,
        // which makes it a plus.
        dc.DrawLine(dark, 2, 5, 11, 14, 11);
        if (collapsed) dc.DrawLine(dark, 2, 10, 6, 10, 14);
    }
    static void DrawSwitch(const CTarnUIAdvFolderPanel& folder, CQRDC& dc) {
        if (const QImage* image = ImageOf(folder.GetSwitchBitmap())) {
            const int frameWidth = image->width() / 3;
            // Disabled wins over the switch state: a switch that is on but disabled shows frame 2,
            // not 1.
            const int frame = !folder.GetEnabled() ? 2 : folder.GetSwitch() ? 1 : 0;
            dc.DrawTransparentBitmapFrame(*image, kFolderSwitchBox.left + (20 - frameWidth) / 2,
                                          (kFolderHeaderHeight - image->height()) / 2, kMagenta,
                                          frame, 3);
            return;
        }
        // The plain 12 by 12 square tells on from off only; the disabled look exists just in the
        // bitmap.
        dc.FillSolid(folder.GetSwitch() ? kSwitchOn : kSwitchOff, {24, 4, 36, 16});
    }
};

}  // namespace

const CComponentPainter* PanelFamilyPainter(const CTarnUIEffectAdvComponentBase& control) {
    static const CPanelPainter panel;
    static const CFolderPanelPainter folder;
    static const CComponentPainter multi;
    // The first match wins, so a kind derived from another listed here has to be tested before its
    // base. Null lets PainterFor go on to the next family.
    if (dynamic_cast<const CTarnUIAdvFolderPanel*>(&control) != nullptr) return &folder;
    if (dynamic_cast<const CTarnUIAdvPanel*>(&control) != nullptr) return &panel;
    if (dynamic_cast<const CTarnUIAdvMultiPanel*>(&control) != nullptr) return &multi;
    return nullptr;
}

}  // namespace tarn::ui
