/*
 * Stacks graphs of equal height in one window and keeps their history size and sampling period in
 * step with the window's settings. The reader calls Acquire, which samples each graph; Paint draws
 * them into the rectangles from GraphRect and remembers the client size, so that a double click is
 * matched against what was last drawn. The size methods work GraphRect's sum backwards, so their
 * constants must agree. Graphs copies the pointers out, so that graphsLock_ is not held while a
 * graph samples or draws.
 */
#include "tarn/ui/windows/model/graph_container.h"

#include <algorithm>

#include "platform/ui/styles.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr LONG kHeader = CTarnHistoryWnd::kGraphTop;

}  // namespace

CVNGraphContainerWnd::CVNGraphContainerWnd(std::u16string title, monitoring::CWindowSlot* slot,
                                           std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)), title_(std::move(title)) {}

CVNGraphContainerWnd::~CVNGraphContainerWnd() = default;

void CVNGraphContainerWnd::AddGraph(std::unique_ptr<CVNGraphWnd> graph) {
    if (!graph) return;
    // The settings go in before the graph joins the list, so the reader does not meet it with its
    // default sizes.
    graph->SetHistorySize(HistorySize());
    graph->SetAcquisitionPeriod(static_cast<ULONG>(AcquisitionRate()));
    std::lock_guard lock(graphsLock_);
    graphs_.push_back(std::move(graph));
}

size_t CVNGraphContainerWnd::GraphCount() const {
    std::lock_guard lock(graphsLock_);
    return graphs_.size();
}

CVNGraphWnd* CVNGraphContainerWnd::Graph(size_t index) const {
    std::lock_guard lock(graphsLock_);
    // The container keeps ownership; the pointer is good for as long as the container holds its
    // graphs.
    return index < graphs_.size() ? graphs_[index].get() : nullptr;
}

std::vector<CVNGraphWnd*> CVNGraphContainerWnd::Graphs() const {
    std::lock_guard lock(graphsLock_);
    std::vector<CVNGraphWnd*> graphs;
    for (const auto& graph : graphs_) graphs.push_back(graph.get());
    return graphs;
}

SIZE CVNGraphContainerWnd::FittingClient(SIZE screen) const {
    // The frame's default window of 300 x 300 less its borders.
    LONG width = 292;
    const std::vector<CVNGraphWnd*> graphs = Graphs();
    // Graphs run from x 4 to 10 pixels before the right edge, legends 30 pixels into them.
    for (CVNGraphWnd* graph : graphs) width = std::max(width, graph->LegendWidth() + 44);
    // Room for the frame's borders and caption.
    if (screen.cx > 0) width = std::min(width, std::max<LONG>(screen.cx - 16, 292));
    // FittingHeight gives 0 without graphs, so the default window's client height is used instead.
    if (graphs.empty()) return SIZE{width, 271};
    // Taken after the width is capped, since a narrower graph may need more legend lines and so
    // more height.
    LONG height = FittingHeight(width);
    // The floor of 271 wins over a small screen: a height of 300 still gives 271, not 260. A
    // screen size of zero sets no limit.
    if (screen.cy > 0) height = std::min(height, std::max<LONG>(screen.cy - 40, 271));
    return SIZE{width, height};
}

LONG CVNGraphContainerWnd::FittingClientHeight(LONG clientWidth) {
    return FittingHeight(clientWidth);
}

LONG CVNGraphContainerWnd::FittingHeight(LONG clientWidth) const {
    const std::vector<CVNGraphWnd*> graphs = Graphs();
    if (graphs.empty()) return 0;
    LONG h = 0;
    for (CVNGraphWnd* graph : graphs)
        h = std::max(h, graph->HeightFor(clientWidth - 14, kDefaultPlotHeight));
    // The neediest graph sets the height for all. Two graphs of 150 need 2 * 160 + 46 = 366, which
    // GraphRect splits back into 150 each.
    return static_cast<LONG>(graphs.size()) * (h + 10) + 46;
}

LONG CVNGraphContainerWnd::ReadableClientWidth() {
    const std::vector<CVNGraphWnd*> graphs = Graphs();
    if (graphs.empty()) return 0;
    LONG width = 292;
    // Counts the widest single entry, not the whole legend as FittingClient does, because a legend
    // may wrap between entries but not inside one.
    for (CVNGraphWnd* graph : graphs) width = std::max(width, graph->WidestLegendEntry() + 44);
    return width;
}

LONG CVNGraphContainerWnd::ReadableClientHeight(LONG clientWidth) {
    const std::vector<CVNGraphWnd*> graphs = Graphs();
    if (graphs.empty()) return 0;
    // The layout gives every graph the same height.
    LONG h = 0;
    for (CVNGraphWnd* graph : graphs)
        h = std::max(h, graph->HeightFor(clientWidth - 14, kReadablePlotHeight));
    const LONG n = static_cast<LONG>(graphs.size());
    return n * (h + 10) + 46;
}

HRESULT CVNGraphContainerWnd::Initialize() {
    // Passes the settings on again, as they may have changed since the graphs were added.
    ApplyToGraphs();
    // A stored placement is left as it is; the fitted size is for a window that has none.
    if (!PlacementStored()) {
        monitoring::IWindowViewFactory* views = monitoring::WindowViewFactory();
        const SIZE screen = views != nullptr ? views->ScreenSize() : SIZE{0, 0};
        if (monitoring::IWindowView* view = View()) view->ResizeClient(FittingClient(screen));
    }
    return S_OK;
}

void CVNGraphContainerWnd::ApplyToGraphs() {
    for (CVNGraphWnd* graph : Graphs()) {
        graph->SetHistorySize(HistorySize());
        graph->SetAcquisitionPeriod(static_cast<ULONG>(AcquisitionRate()));
    }
}

void CVNGraphContainerWnd::Acquire() {
    // Graphs are only added, and only freed once the reader has stopped.
    for (CVNGraphWnd* graph : Graphs()) graph->Acquire();
}

RECT CVNGraphContainerWnd::GraphRect(size_t index, SIZE client) const {
    const LONG n = static_cast<LONG>(GraphCount());
    if (n == 0 || index >= static_cast<size_t>(n)) return RECT{0, 0, 0, 0};
    // What is left after a 10 pixel gap per graph and 46 pixels outside them is shared equally,
    // rounded down. Three graphs in a height of 400 get 324 / 3 = 108 each.
    const LONG h = (client.cy - 10 * n - 46) / n;
    if (h <= 0) return RECT{0, 0, 0, 0};
    const LONG top = kHeader + static_cast<LONG>(index) * (h + 10);
    // The bottom is held 16 pixels off the client's edge, which may make the last graph shorter
    // than the others.
    return RECT{4, top, client.cx - 10, std::min(top + h, client.cy - 16)};
}

std::vector<monitoring::WindowSlider> CVNGraphContainerWnd::Sliders() {
    const RECT placement = Placement();
    // Paint places the captions with the same formula, so the two must match. A placement 300 wide
    // gives 138: sliders from 4 to 142 and from 147 to 285.
    const LONG w = (placement.right - placement.left - 24) / 2;
    return {
        monitoring::WindowSlider{kRefreshSlider, RECT{4, 15, 4 + w, 35}, kMinRate, kMaxRate,
                                 RefreshRate()},
        monitoring::WindowSlider{kHistorySlider, RECT{w + 9, 15, w + 9 + w, 35}, kMinHistorySize,
                                 kMaxHistorySize, HistorySize()},
    };
}

void CVNGraphContainerWnd::OnSlider(int id, int position) {
    // Either slider sets all three from both positions: the acquisition follows the refresh.
    if (id == kHistorySlider) SetHistorySize(position);
    if (id == kRefreshSlider) SetRefreshRate(position);
    // Must follow SetRefreshRate, whose result it reads back; the graphs are updated last so that
    // they receive both new settings.
    SetAcquisitionRate(RefreshRate());
    ApplyToGraphs();
}

void CVNGraphContainerWnd::OnLeftDoubleClickAt(POINT point) {
    const size_t count = GraphCount();
    for (size_t i = 0; i < count; ++i) {
        const RECT r = GraphRect(i, client_);
        // Right and bottom edges are exclusive, so a click in the gap between two graphs clears
        // nothing, and an empty rectangle holds no point.
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
            Graph(i)->ClearOverloads();
            return;
        }
    }
}

void CVNGraphContainerWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    if (Destroyed()) return;
    client_ = client;
    const COLORREF face = platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    const RECT placement = Placement();
    const LONG w = (placement.right - placement.left - 24) / 2;
    out.Fill(RECT{0, 0, client.cx, kHeader}, face);
    out.Text(RECT{4, 2, 104, 20}, u"Refresh Rate", kBlack);
    out.Text(RECT{w + 9, 2, w + 114, 20}, u"History Size", kBlack);
    out.Fill(RECT{0, kHeader, client.cx, client.cy}, face);
    const std::vector<CVNGraphWnd*> graphs = Graphs();
    for (size_t i = 0; i < graphs.size(); ++i) {
        const RECT r = GraphRect(i, client);
        // Graphs share one height, so when one has no room the rest have none either.
        if (r.right <= r.left) break;
        graphs[i]->Draw(out, r);
    }
}

}  // namespace tarn::ui::windows
