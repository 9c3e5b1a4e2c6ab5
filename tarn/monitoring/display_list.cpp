#include "tarn/monitoring/display_list.h"

#include <atomic>

namespace tarn::monitoring {

namespace {
std::atomic<TextWidthMeasure> g_measure{nullptr};
}  // namespace

LONG TextWidth(std::u16string_view text, const DisplayFont& font) {
    if (const TextWidthMeasure measure = g_measure.load(std::memory_order_acquire))
        return measure(text, font);
    // About half an em a character: enough to keep estimated legends apart.
    const int points = font.points > 0 ? font.points : 8;
    const LONG em = points * 96 / 72;
    return static_cast<LONG>(text.size()) * (em + 1) / 2;
}

TextWidthMeasure SetTextWidthMeasure(TextWidthMeasure measure) {
    return g_measure.exchange(measure, std::memory_order_acq_rel);
}

}  // namespace tarn::monitoring
