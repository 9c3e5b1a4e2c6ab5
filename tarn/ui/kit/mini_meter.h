#pragma once
// The mini meter as its owner draws it into its own painting.

#include <memory>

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
    void Paint(QPainter& painter) const;

    std::shared_ptr<const Fonts> fonts_;
    QImage image_;
};

}  // namespace tarn::ui
