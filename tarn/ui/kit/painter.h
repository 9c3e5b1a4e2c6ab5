#pragma once
// How a kit control is painted: the steps of the paint cycle, each overridden by the painter of
// the control kinds that draw it their own way. Painters hold no state; one serves every
// control of its kinds.

#include <QFont>
#include <QImage>
#include <QPainter>

#include "tarn/ui/kit/model/component.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

class CTarnUIAdvCustomPos;

// The bitmap and font kinds controls are given by their owners.
class CImageBitmap : public CBitmap {
public:
    explicit CImageBitmap(QImage image)
        : CBitmap(image.width(), image.height()), image_(std::move(image)) {}
    const QImage& Image() const { return image_; }

private:
    QImage image_;
};

class CQtFont : public CFont {
public:
    explicit CQtFont(QFont font) : font_(std::move(font)) {}
    const QFont& Font() const { return font_; }

private:
    QFont font_;
};

namespace paint {

inline constexpr COLORREF kYellow = 0x00FFFF;
inline constexpr COLORREF kWhite = RGB(255, 255, 255);
inline constexpr COLORREF kMagenta = 0xFF00FF;
// The grip of the value controls (knob pointer, slider thumb) and the folder panel's expander.
inline constexpr COLORREF kGripFill = 0xA1A1A1;
inline constexpr COLORREF kGripLight = 0xE3E3E3;
inline constexpr COLORREF kGripDark = 0x303030;

inline Rect ToRect(const KitRect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// The pixels of a bitmap the view layer made; null for any other.
const QImage* ImageOf(const CBitmap* bitmap);
// The control's face, or the one a device context starts with.
QFont FontOf(const CTarnUIEffectAdvComponentBase& control);

}  // namespace paint

class CComponentPainter {
public:
    virtual ~CComponentPainter() = default;

    void Draw(CTarnUIEffectAdvComponentBase& control, QPainter& target) const;

protected:
    void Sequence(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;

    virtual void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawContent(CTarnUIEffectAdvComponentBase&, CQRDC&) const {}
    virtual void DrawLinkMarker(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawPopupHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawFrame(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawFocus(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;
    virtual void DrawHighlight(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const;

    // The base background in a colour of this paint's own.
    static void FillBackground(const CTarnUIEffectAdvComponentBase& c, CQRDC& dc,
                               COLORREF colour);
    // The text in the control's caption rectangle, face, colour, mode and format.
    static void DrawText(const CTarnUIEffectAdvComponentBase& c, CQRDC& dc,
                         const std::u16string& text);
};

// The value controls: range bar and scale over the base background, the value as caption.
class CValuePainter : public CComponentPainter {
protected:
    void DrawBackground(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override;
    void DrawCaption(CTarnUIEffectAdvComponentBase& c, CQRDC& dc) const override;
    virtual void DrawScale(CTarnUIAdvCustomPos&, CQRDC&) const {}
    virtual void DrawRange(CTarnUIAdvCustomPos&, CQRDC&) const {}
};

// The painter of a control, by its kind.
const CComponentPainter& PainterFor(const CTarnUIEffectAdvComponentBase& control);

// Each kind's file answers for its own controls: its painter, or null when the control is not
// one of its kinds.
const CComponentPainter* ButtonFamilyPainter(const CTarnUIEffectAdvComponentBase& control);
const CComponentPainter* PanelFamilyPainter(const CTarnUIEffectAdvComponentBase& control);
const CComponentPainter* LinearValuePainter(const CTarnUIEffectAdvComponentBase& control);

}  // namespace tarn::ui
