/*
 * Keeps a small level meter's state and derives from it which lamps are lit and where its parts
 * lie. SetLevel feeds both the shown level and the held peak; the lamp and segment queries only
 * compare these with the marks. Disabling turns the lamps off in those queries without altering
 * the stored levels.
 */
#include "tarn/ui/kit/model/mini_meter.h"

#include <cstdio>

namespace tarn::ui {

CMiniMeterModel::CMiniMeterModel(bool useFonts, int x, int y, int scaleSide, int option)
    : useFonts_(useFonts), x_(x), y_(y), scaleSide_(scaleSide), option_(option) {}

void CMiniMeterModel::SetLevel(float level) {
    // The hold counts calls, not time, so its length depends on how often levels arrive. A higher
    // level restarts it; once it runs out, the next level becomes the peak even if lower.
    if (hold_ > 0) {
        if (level > peak_) {
            peak_ = level;
            hold_ = kMeterHold;
        }
        --hold_;
    } else {
        peak_ = level;
        hold_ = kMeterHold;
    }
    level_ = level > level_ ? level : level_ - kMeterFall;
}

void CMiniMeterModel::SetCaption(std::u16string_view caption) {
    caption_ = caption;
    hasCaption_ = true;
}

void CMiniMeterModel::SetPosition(int x, int y) {
    x_ = x;
    y_ = y;
}

KitRect CMiniMeterModel::BodyRect() const {
    return {BarOffset(), 0, BarOffset() + 9, kMeterHeight - kMeterCaptionHeight};
}

KitRect CMiniMeterModel::LampRect() const {
    return {BarOffset() + 2, 3, BarOffset() + 7, 6};
}

KitRect CMiniMeterModel::SegmentRect(int index) const {
    return {BarOffset() + 2, 9 + 3 * index, BarOffset() + 7, 11 + 3 * index};
}

KitRect CMiniMeterModel::CaptionRect() const {
    return {0, kMeterHeight - kMeterCaptionHeight, GetWidth(), kMeterHeight};
}

KitRect CMiniMeterModel::ScaleBox(int index) const {
    if (scaleSide_ == 0) return {};
    const int centre = SegmentRect(index * 4).top + 1;
    const int left = scaleSide_ == 1 ? 2 : 11;
    return {left, centre - 7, left + 15, centre + 7};
}

std::u16string CMiniMeterModel::ScaleText(int index) {
    char text[16];
    // The space flag puts a blank where a minus would stand, so 0 becomes " 0" and lines up with
    // negative marks.
    std::snprintf(text, sizeof text, "% .0f", static_cast<double>(kMeterMarks[index * 4]));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool CMiniMeterModel::LampLit() const {
    return !disabled_ && level_ > kMeterOverload;
}

bool CMiniMeterModel::SegmentLit(int index) const {
    return !disabled_ && level_ >= kMeterMarks[index];
}

int CMiniMeterModel::LitSegments() const {
    int lit = 0;
    for (int i = 0; i < kMeterSegments; ++i) lit += SegmentLit(i) ? 1 : 0;
    return lit;
}

bool CMiniMeterModel::PeakLamp() const {
    return !disabled_ && peak_ > kMeterOverload;
}

int CMiniMeterModel::PeakSegment() const {
    // An overloaded peak belongs to the lamp, so no segment shows it as well.
    if (disabled_ || PeakLamp()) return -1;
    for (int i = 0; i < kMeterSegments; ++i) {
        if (peak_ >= kMeterMarks[i]) return i;
    }
    return -1;
}

}  // namespace tarn::ui
