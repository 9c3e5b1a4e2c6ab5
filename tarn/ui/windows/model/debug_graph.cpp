/*
 * Draws the feed's traces as coloured lines running from the newest value at the right edge to
 * older ones at the left. Acquire moves values from the feed into one list per trace, and
 * DrawGraphs turns them into pixels with DebugTraceOffset. The lists are shared between the two,
 * so both hold ListLock while they use them.
 */
#include "tarn/ui/windows/model/debug_graph.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui::windows {

namespace {
constexpr COLORREF kBlack = RGB(0, 0, 0);
}  // namespace

// A centred trace with full scale 2 in 200 pixels has 50 pixels per unit: 1 gives 50, and -5 is
// held at -100.
LONG DebugTraceOffset(const monitoring::DebugTrace& trace, float value, LONG height) {
    // The base line of a centred trace lies at half the height, rounded down: an odd height
    // leaves one pixel more below it than above.
    const LONG above = trace.centred ? height / 2 : height;
    const LONG below = trace.centred ? height - height / 2 : 0;
    const double scale = trace.centred ? height * 0.5 / trace.fullScale : height / trace.fullScale;
    const double pixels = static_cast<double>(value) * scale;
    // A NaN would pass through the clamp and make the cast to LONG undefined, so it is put on the
    // base line.
    if (!std::isfinite(pixels)) return std::isnan(pixels) ? 0 : (pixels > 0 ? above : -below);
    return static_cast<LONG>(
        std::clamp(std::trunc(pixels), static_cast<double>(-below), static_cast<double>(above)));
}

// Without a source feed_ is null, and only background and grid are drawn.
CTarnDebugGraphWnd::CTarnDebugGraphWnd(std::unique_ptr<monitoring::CDebugGraphSource> source,
                                       monitoring::CWindowSlot* slot,
                                       std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)), feed_(source ? source->Feed() : nullptr) {
    for (auto& list : lists_) AddList(list);
}

std::vector<float> CTarnDebugGraphWnd::Values(int trace) const {
    if (trace < 0 || trace >= monitoring::CDebugTraceFeed::kMaxTraces) return {};
    std::lock_guard lock(ListLock());
    const auto& list = lists_[static_cast<size_t>(trace)];
    return {list.begin(), list.end()};
}

void CTarnDebugGraphWnd::Acquire() {
    if (!feed_) return;
    std::lock_guard lock(ListLock());
    feed_->Drain([this](int trace, float value) {
        if (trace >= 0 && trace < monitoring::CDebugTraceFeed::kMaxTraces)
            lists_[static_cast<size_t>(trace)].Add(value);
    });
}

void CTarnDebugGraphWnd::DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE) {
    out.Fill(graph, kBlack);
    const LONG w = graph.right - graph.left;
    const LONG h = graph.bottom - graph.top;
    // Samples have one gap fewer than their count: 101 across 400 pixels lie 4 apart.
    const double step = static_cast<double>(w) / static_cast<unsigned>(HistorySize() - 1);
    const int traces = feed_ ? feed_->Traces() : 0;
    std::lock_guard lock(ListLock());
    for (int t = 0; t < traces; ++t) {
        const monitoring::DebugTrace trace = feed_->Trace(t);
        const LONG base = trace.centred ? graph.top + h / 2 : graph.bottom;
        const COLORREF colour = kTraceColours[t];
        // Begins on the base line at the right edge, so the first line is an upright to the newest
        // value; the one after the loop closes the outline at the oldest.
        POINT last{graph.right, base};
        double x = graph.right;
        for (float value : lists_[static_cast<size_t>(t)]) {
            const POINT next{static_cast<LONG>(x), base - DebugTraceOffset(trace, value, h)};
            out.Line(last, next, colour);
            last = next;
            x = std::max(x - step, static_cast<double>(graph.left));
        }
        out.Line(last, POINT{last.x, base}, colour);
    }
    DrawGridAndFrame(out, graph);
}

}  // namespace tarn::ui::windows
