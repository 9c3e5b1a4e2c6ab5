#pragma once
// The mini meter's levels and geometry, without a display: a narrow level meter in decibels
// with a peak hold, 16 segments under an overload lamp, and an optional scale beside them. The
// view (CTarnUIMiniMeter) draws what this decides.

#include <array>
#include <string>

#include "tarn/ui/kit/model/component.h"

namespace tarn::ui {

inline constexpr int kMeterSegments = 16;
inline constexpr int kMeterHeight = 68;
inline constexpr int kMeterCaptionHeight = 10;
inline constexpr int kMeterScaleOffset = 19;
inline constexpr float kMeterFloor = -144.5f;
inline constexpr float kMeterFall = 0.5f;
inline constexpr int kMeterHold = 50;
inline constexpr float kMeterOverload = 0.0f;

inline constexpr COLORREF kMeterLampLit = 0x0000FF;
inline constexpr COLORREF kMeterSegmentLit = 0x71B4EE;
inline constexpr COLORREF kMeterUnlit = 0x393939;
inline constexpr COLORREF kMeterFace = 0x505050;
inline constexpr COLORREF kMeterFrame = 0x000000;
inline constexpr COLORREF kMeterFrameDisabled = 0x3C3C3C;
inline constexpr COLORREF kMeterScaleText = 0xFFFFFF;

// The segments' marks from the top, in dB.
inline constexpr std::array<float, kMeterSegments> kMeterMarks = {
    0, -1.5f, -3, -4.5f, -6, -7.5f, -9, -10.5f, -12, -15, -18, -21, -24, -30, -36, -90};

class CMiniMeterModel {
public:
    // scaleSide 0: no scale; 1: the scale at the left, the bar 19 pixels to the right; others:
    // the scale at the right. option is kept for the owner.
    CMiniMeterModel(bool useFonts, int x, int y, int scaleSide, int option);
    virtual ~CMiniMeterModel() = default;

    // One update: the peak hold counts down and the shown level falls by 0.5 dB unless the new
    // level is higher.
    void SetLevel(float level);
    float GetLevel() const { return level_; }
    float GetPeak() const { return peak_; }
    int GetHoldCount() const { return hold_; }

    void SetCaption(std::u16string_view caption);
    const std::u16string& GetCaption() const { return caption_; }
    bool HasCaption() const { return hasCaption_; }
    void SetDisabled(bool disabled) { disabled_ = disabled; }
    bool IsDisabled() const { return disabled_; }
    bool UsesFonts() const { return useFonts_; }
    int GetScaleSide() const { return scaleSide_; }
    int GetOption() const { return option_; }
    KitPoint GetPosition() const { return {x_, y_}; }
    void SetPosition(int x, int y);

    int GetWidth() const { return scaleSide_ == 0 ? 9 : 28; }
    int GetHeight() const { return kMeterHeight; }
    // In the meter's own coordinates.
    KitRect BodyRect() const;
    KitRect LampRect() const;
    KitRect SegmentRect(int index) const;
    KitRect CaptionRect() const;
    // The box of scale text i (for segment 4 i), empty without a scale.
    KitRect ScaleBox(int index) const;
    static std::u16string ScaleText(int index);
    static constexpr int kScaleTexts = kMeterSegments / 4;

    // What the meter shows now: the lamp and the segments lit by the level, and the peak.
    bool LampLit() const;
    bool SegmentLit(int index) const;
    int LitSegments() const;
    // Lit for the peak: the lamp above the threshold, else the first segment from the top whose
    // mark it reaches (-1: none).
    bool PeakLamp() const;
    int PeakSegment() const;

private:
    int BarOffset() const { return scaleSide_ == 1 ? kMeterScaleOffset : 0; }

    bool useFonts_;
    int x_;
    int y_;
    int scaleSide_;
    int option_;
    float level_ = kMeterFloor;
    float peak_ = kMeterFloor;
    int hold_ = kMeterHold;
    std::u16string caption_;
    bool hasCaption_ = false;
    bool disabled_ = false;
};

}  // namespace tarn::ui
