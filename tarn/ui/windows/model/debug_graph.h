#pragma once
// The debug graph: the traces of a CDebugTraceFeed drawn as coloured lines; the window's reader
// drains the feed into its lists.

#include <array>
#include <atomic>
#include <memory>

#include "platform/ui/styles.h"
#include "tarn/monitoring/debug_trace_feed.h"
#include "tarn/ui/windows/model/history_window.h"

namespace tarn::ui::windows {

// The height above the base line (pixels, up positive) of a value on a trace drawn in a graph
// `height` pixels high, kept inside the graph: a centred trace's full scale reaches the top
// edge and its negative the bottom edge; an uncentred one runs from the bottom to the top.
LONG DebugTraceOffset(const monitoring::DebugTrace& trace, float value, LONG height);

class CTarnDebugGraphWnd final : public CTarnHistoryWnd {
public:
    static constexpr COLORREF kTraceColours[monitoring::CDebugTraceFeed::kMaxTraces] = {
        RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};

    CTarnDebugGraphWnd(std::unique_ptr<monitoring::CDebugGraphSource> source,
                       monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace = nullptr);

    // The values of one trace, newest first (tests and pictures).
    std::vector<float> Values(int trace) const;

protected:
    ~CTarnDebugGraphWnd() override = default;
    std::u16string Title() const override { return u"Debug Graph"; }
    // Opened by the studio without a parent: it stays above the host.
    DWORD ExStyle() const override { return platform::ui::WS_EX_TOPMOST; }
    std::vector<std::u16string> KeyLevels() const override {
        return {u"TarnProfiling", u"DebugGraph"};
    }
    unsigned KeptSettings() const override { return kKeepHistorySize | kKeepPlacement; }
    void Acquire() override;
    void DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) override;

private:
    std::shared_ptr<monitoring::CDebugTraceFeed> feed_;
    std::array<CSampleList<float>, monitoring::CDebugTraceFeed::kMaxTraces> lists_;
};

}  // namespace tarn::ui::windows
