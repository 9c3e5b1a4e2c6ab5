#pragma once
// The mini meter as its owner draws it into its own painting.

#include <QFont>
#include <QImage>

#include <memory>
#include <string>

#include "tarn/ui/kit/model/mini_meter.h"
#include "tarn/ui/kit/qrdc.h"

namespace tarn::ui {

class CTarnUIMiniMeter : public CMiniMeterModel {
public:
    CTarnUIMiniMeter(bool useFonts, int x, int y, int scaleSide, int option);
    ~CTarnUIMiniMeter() override;
    CTarnUIMiniMeter(const CTarnUIMiniMeter&) = delete;
    CTarnUIMiniMeter& operator=(const CTarnUIMiniMeter&) = delete;

    // Draws the meter at its position, through an image of its size.
    virtual void Draw(CQRDC& dc);

    // Meters that use fonts share them: made with the first, gone with the last.
    static int SharedFontUsers();

private:
    struct Fonts;
    static std::weak_ptr<const Fonts>& SharedFonts();
    // What changes only with the settings (face, body, scale and caption), drawn again when
    // they change; then the lamps over it at each update.
    void PaintBackground(QPainter& painter) const;
    void PaintLamps(QPainter& painter) const;

    std::shared_ptr<const Fonts> fonts_;
    QImage image_;
    QImage background_;
    bool drawnDisabled_ = false;
    std::u16string drawnCaption_;
    bool drawnHasCaption_ = false;
    QFont drawnFont_;
};

}  // namespace tarn::ui
