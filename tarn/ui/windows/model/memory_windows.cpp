/*
 * Samples two memory sources and paints their histories as filled areas with a status line. In
 * both windows Acquire reads the source first and takes the list lock just to store the result,
 * while DrawGraphs holds that lock as it goes through the samples. The playback window's capacity
 * and the usage window's owner are fetched once, at construction; the usage window's total is
 * fetched by its first Acquire that has a source.
 */
#include "tarn/ui/windows/model/memory_windows.h"

#include <algorithm>

#include "tarn/ui/windows/model/memory_graph.h"
#include "tarn/ui/windows/model/memory_texts.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);

// The status strip under the graphs.
RECT StatusStrip(SIZE client) {
    return RECT{10, client.cy - 13, client.cx - 10, client.cy};
}

}  // namespace

// source_ is declared ahead of capacity_, so it already holds the moved pointer when Capacity is
// asked. Without a source the capacity is 0, which ScaledHeight turns into heights of 0.
CTarnMemoryManagerWnd::CTarnMemoryManagerWnd(
    std::unique_ptr<monitoring::IMemoryManagerSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)),
      source_(std::move(source)),
      capacity_(source_ ? source_->Capacity() : 0) {
    AddList(samples_);
}

std::u16string CTarnMemoryManagerWnd::Title() const {
    return kMemoryManagerTitle;
}

std::vector<std::u16string> CTarnMemoryManagerWnd::KeyLevels() const {
    return MemoryManagerKeyLevels();
}

void CTarnMemoryManagerWnd::Acquire() {
    if (!source_) return;
    const std::optional<monitoring::MemoryManagerSample> sample = source_->Read();
    // An empty result adds nothing, so the history keeps its last sample instead of dropping to
    // zero.
    if (!sample) return;
    std::lock_guard lock(ListLock());
    samples_.Add(*sample);
}

void CTarnMemoryManagerWnd::FitStatus(SIZE client) {
    if (fitted_) return;
    // Set whether or not the window is then widened, and ahead of the resize, so that a later
    // paint leaves the size alone.
    fitted_ = true;
    // The widest amount of each of the three forms, in every field at once.
    LONG text = 0;
    for (ULONG bytes : {1024ul, 1048576ul, 0xFFFFFFFFul})
        text =
            std::max(text, monitoring::TextWidth(MemoryManagerStatus({bytes, bytes, bytes, bytes}),
                                                 monitoring::DisplayFont{}));
    // The strip keeps 10 pixels either side.
    LONG width = text + 20;
    monitoring::IWindowViewFactory* views = monitoring::WindowViewFactory();
    const SIZE screen = views != nullptr ? views->ScreenSize() : SIZE{0, 0};
    // Without a known screen size the width is not capped; on a screen 1024 wide it stops at 1008.
    if (screen.cx > 0) width = std::min<LONG>(width, screen.cx - 16);
    if (!PlacementStored() && width > client.cx)
        if (monitoring::IWindowView* view = View()) view->ResizeClient(SIZE{width, client.cy});
}

void CTarnMemoryManagerWnd::DrawGraphs(monitoring::DisplayList& out, const RECT& graph,
                                       SIZE client) {
    // Done before the list lock is taken, so that measuring text and resizing do not hold up
    // Acquire.
    FitStatus(client);
    out.Fill(graph, kBlack);
    std::lock_guard lock(ListLock());
    // The tallest area goes first and the later, lower ones cover its foot, which leaves one
    // visible band per count. Counts of 10, 20, 30 and 40 give areas for 100, 60, 30 and 10.
    for (const MemoryLayer& layer : MemoryManagerLayers(samples_, capacity_, graph))
        out.Polygon(GraphPolygon(graph, layer.heights), kBlack, layer.fill);
    DrawGridAndFrame(out, graph);
    if (!samples_.Empty()) out.Text(StatusStrip(client), MemoryManagerStatus(samples_[0]), kBlack);
}

CTarnMemoryUsageWnd::CTarnMemoryUsageWnd(std::unique_ptr<monitoring::IMemoryUsageSource> source,
                                         monitoring::CWindowSlot* slot,
                                         std::unique_ptr<IReaderPace> pace)
    : CTarnHistoryWnd(slot, std::move(pace)),
      source_(std::move(source)),
      owner_(source_ ? source_->Owner() : monitoring::MemoryOwner{}) {
    AddList(samples_);
}

std::u16string CTarnMemoryUsageWnd::Title() const {
    return MemoryUsageTitle(owner_);
}

std::vector<std::u16string> CTarnMemoryUsageWnd::KeyLevels() const {
    return MemoryUsageKeyLevels(owner_);
}

void CTarnMemoryUsageWnd::Acquire() {
    if (!source_) return;
    std::optional<ULONG> total;
    // exchange returns the old value, so one call alone asks for the total, even if two overlap.
    if (!totalAsked_.exchange(true)) total = source_->Total();
    const ULONG used = source_->Used();
    std::lock_guard lock(ListLock());
    if (total) total_ = total;
    samples_.Add(used);
}

void CTarnMemoryUsageWnd::DrawGraphs(monitoring::DisplayList& out, const RECT& graph, SIZE client) {
    std::lock_guard lock(ListLock());
    // An unknown total counts as 0, which keeps the area at the bottom while the status text still
    // shows the bytes in use.
    const MemoryLayer layer = MemoryUsageLayer(samples_, total_.value_or(0), owner_.core, graph);
    DrawGraph(out, graph, layer.heights, layer.fill);
    const RECT strip = StatusStrip(client);
    out.Text(strip,
             samples_.Empty() ? std::u16string(kMemoryUsageUnknown) : MemoryUsageText(samples_[0]),
             kBlack);
    if (total_) out.Text(strip, MemoryTotalText(*total_), kBlack, monitoring::TextAlign::Right);
}

}  // namespace tarn::ui::windows
