/*
 * Draws processor load as one graph per column, from samples a reader thread collects and the UI
 * thread paints. Acquire first asks the source for its count, makes one list per processor or
 * worker and publishes the count with SetColumns; later calls add one sample to each list. Paint
 * draws the captions and hands over to DrawGraphs, which divides the width into columns and calls
 * the derived window's DrawColumn for each, then DrawStrip once. The list lock guards the column
 * count and the samples between the two threads, and a count of zero keeps painting away from
 * lists still being made.
 */
#include "tarn/ui/windows/model/load_windows.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/core/format.h"
#include "platform/ui/styles.h"
#include "tarn/ui/windows/model/board_windows.h"

namespace tarn::ui::windows {

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = 0x0000FF;
// The processor windows' margin around and between their columns.
constexpr LONG kMargin = 4;

// Relies on the declared order None, Overload, Drop: a mark added to the enum must be placed by
// severity.
LoadMark Worse(LoadMark a, LoadMark b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// `normal` is the caller's own colour, so an unmarked graph keeps the fill of its window.
COLORREF MarkFill(LoadMark mark, COLORREF normal) {
    switch (mark) {
        case LoadMark::Drop:
            return CTarnProcessorLoadWnd::kDropFill;
        case LoadMark::Overload:
            return CTarnProcessorLoadWnd::kOverloadFill;
        default:
            return normal;
    }
}

}  // namespace

// The exact test for 10.0 has to come first, since 10.0 also exceeds 1.0 and would otherwise count
// as a plain overload. A load of exactly 1.0 carries no mark.
LoadMark MarkOf(float load) {
    if (load == 10.0f) return LoadMark::Drop;
    if (load > 1.0f) return LoadMark::Overload;
    return LoadMark::None;
}

// The latency mark is an offset of 20 on the real-time value. A reading of 20.5 becomes 0.5 with
// the mark set, and 30.0 becomes 10.0, which MarkOf then takes as a drop. The offset must
// therefore come off before the load is judged or drawn; the background value passes unchanged.
CoreLoadSample DecodeCoreLoad(const monitoring::CoreLoadReading& reading) {
    CoreLoadSample sample{reading.realTime, reading.background, false};
    if (sample.realTime >= 20.0f) {
        sample.realTime -= 20.0f;
        sample.pciLatency = true;
    }
    return sample;
}

std::u16string CoreLoadTitle(const monitoring::MemoryOwner& owner) {
    if (owner.core) return u"Tarn Core Load (Tessel)";
    return BoardWindowTitle(u"Tarn DSP Load (Board%d)", owner);
}

// ---- the shape both windows share ----

size_t CTarnProcessorLoadWnd::Columns() const {
    // The reader thread writes the count under this same lock.
    std::lock_guard lock(ListLock());
    return columns_;
}

std::vector<monitoring::WindowSlider> CTarnProcessorLoadWnd::Sliders() {
    const RECT placement = Placement();
    // Each slider gets half of the window's width less 18 pixels: at a width of 270, `a` is 126,
    // so the sliders span 4 to 130 and 135 to 261. Paint repeats this formula for the captions,
    // and the two must change together.
    const LONG a = (placement.right - placement.left - 18) / 2;
    return {
        monitoring::WindowSlider{kRefreshSlider, RECT{4, 15, 4 + a, 35}, kMinRate, kMaxRate,
                                 RefreshRate()},
        monitoring::WindowSlider{kHistorySlider, RECT{a + 9, 15, a + 9 + a, 35}, kMinHistorySize,
                                 kMaxHistorySize, HistorySize()},
    };
}

void CTarnProcessorLoadWnd::Paint(monitoring::DisplayList& out, SIZE client) {
    const COLORREF face = platform::ui::GetSysColor(platform::ui::COLOR_BTNFACE);
    const RECT placement = Placement();
    const LONG a = (placement.right - placement.left - 18) / 2;
    out.Fill(RECT{0, 0, client.cx, kGraphTop}, face);
    out.Text(RECT{4, 2, 104, 20}, u"Refresh Rate", kBlack);
    out.Text(RECT{a + 9, 2, a + 114, 20}, u"History Size", kBlack);
    out.Fill(RECT{0, kGraphTop, client.cx, client.cy}, face);
    // The graph rectangle is left empty because DrawGraphs works out one per column from the
    // client size.
    DrawGraphs(out, RECT{}, client);
    // Once the columns are known, a window at its default size widens so that every column's
    // text shows whole; a size of the user's stays.
    const size_t columns = Columns();
    // The fit is tried once, at the first paint that knows its columns, whether or not it resizes,
    // so later resizing by the user isn't undone. With two columns and a widest text of 120 pixels
    // the width is 2 * (120 + 4) + 4 = 252. The window is only ever widened here, and a missing
    // view factory just means no limit by the screen.
    if (!fitted_ && columns > 0) {
        fitted_ = true;
        const LONG n = static_cast<LONG>(columns);
        const LONG column =
            std::max(monitoring::TextWidth(WidestText(), monitoring::DisplayFont{}),
                     monitoring::TextWidth(u"Core Overload + Drop", monitoring::DisplayFont{}));
        LONG width = n * (column + kMargin) + kMargin;
        monitoring::IWindowViewFactory* views = monitoring::WindowViewFactory();
        const SIZE screen = views != nullptr ? views->ScreenSize() : SIZE{0, 0};
        if (screen.cx > 0) width = std::min<LONG>(width, screen.cx - 16);
        if (!PlacementStored() && width > client.cx)
            if (monitoring::IWindowView* view = View()) view->ResizeClient(SIZE{width, client.cy});
    }
}

// Holds the list lock for the whole drawing, so DrawColumn and DrawStrip may read the lists
// without taking it. A client width of 270 with two columns gives c = (270 - 8 - 4) / 2 = 129,
// with columns at 4 to 133 and 137 to 266.
void CTarnProcessorLoadWnd::DrawGraphs(monitoring::DisplayList& out, const RECT&, SIZE client) {
    std::lock_guard lock(ListLock());
    const auto n = static_cast<LONG>(columns_);
    const LONG g = client.cy - 56;
    const LONG c = n > 0 ? (client.cx - kMargin * n - kMargin) / n : 0;
    // Too small a window draws no column rather than inverted ones.
    if (n == 0 || c <= 0 || g <= 0) {
        // DrawStrip still runs without columns, so work it does per paint goes on; the empty
        // rectangle tells it there is nowhere to write.
        DrawStrip(out, client, RECT{});
        return;
    }
    RECT strip{};
    for (LONG i = 0; i < n; ++i) {
        const LONG x = kMargin + i * (c + kMargin);
        const RECT graph{x, kGraphTop, x + c, kGraphTop + g};
        strip = RECT{x, g + 43, x + c, client.cy};
        if (const auto text = DrawColumn(out, static_cast<size_t>(i), graph, client))
            out.Text(strip, *text, kBlack);
    }
    DrawStrip(out, client, strip);
}

// Rounding up makes the steps of a full history reach at least across the graph: 129 pixels with
// 100 samples give 227 / 99 = 2. The lower limit of one interval avoids a division by zero when
// the history holds a single sample.
LONG CTarnProcessorLoadWnd::Step(LONG width) const {
    const LONG intervals = std::max(HistorySize() - 1, 1);
    return (width + intervals - 1) / intervals;
}

void CTarnProcessorLoadWnd::DrawColumnFrame(monitoring::DisplayList& out, const RECT& graph) {
    DrawGridAndFrame(out, graph, kGridColour,
                     platform::ui::GetSysColor(platform::ui::COLOR_BTNHIGHLIGHT));
}

// A true result makes DrawColumn return nothing, which keeps DrawGraphs from writing the
// percentages over the overload text.
bool CTarnProcessorLoadWnd::DrawMarkText(monitoring::DisplayList& out, LoadMark mark,
                                         const RECT& graph, SIZE client) {
    if (mark == LoadMark::None) return false;
    out.Text(RECT{graph.left, graph.bottom + 3, graph.right, client.cy},
             mark == LoadMark::Drop ? u"Core Overload + Drop" : u"Core Overload", kBlack);
    return true;
}

// ---- the core load window ----

CTarnCoreLoadWnd::CTarnCoreLoadWnd(std::unique_ptr<monitoring::ICoreLoadSource> source,
                                   monitoring::CWindowSlot* slot, std::unique_ptr<IReaderPace> pace)
    : CTarnProcessorLoadWnd(slot, std::move(pace)),
      source_(std::move(source)),
      owner_(source_ ? source_->Owner() : monitoring::MemoryOwner{}) {}

std::u16string CTarnCoreLoadWnd::Title() const {
    return CoreLoadTitle(owner_);
}

std::vector<std::u16string> CTarnCoreLoadWnd::KeyLevels() const {
    return {u"TarnProfiling", u"CoreLoad", BoardKeyLevel(owner_)};
}

// Runs in two phases: the first call only sets up the lists and adds no sample, so columns read
// "Unknown" until the second.
void CTarnCoreLoadWnd::Acquire() {
    if (!source_) return;
    if (!started_.exchange(true)) {
        // The count sizes the lists once; a first reading of each starts its measurement.
        const ULONG count = std::min(source_->ProcessorCount(), monitoring::kMaxLoadColumns);
        // These readings are discarded. The lists then go into a deque, whose growth at the end
        // leaves references to earlier elements valid, as AddList is handed each one.
        for (ULONG i = 0; i < count; ++i) source_->Read(i);
        // Nothing paints the lists before the count below is published.
        for (ULONG i = 0; i < count; ++i) AddList(lists_.emplace_back());
        std::lock_guard lock(ListLock());
        SetColumns(count);
        return;
    }
    // The source is read before the lock is taken, so a slow reading doesn't hold up painting. All
    // columns then get their sample under one lock, and a paint sees them from the same round.
    std::vector<CoreLoadSample> samples;
    samples.reserve(lists_.size());
    for (ULONG i = 0; i < lists_.size(); ++i) {
        samples.push_back(DecodeCoreLoad(source_->Read(i)));
        if (samples.back().pciLatency) pciLatency_.store(true);
    }
    std::lock_guard lock(ListLock());
    for (size_t i = 0; i < samples.size(); ++i) lists_[i].Add(samples[i]);
}

std::optional<std::u16string> CTarnCoreLoadWnd::DrawColumn(monitoring::DisplayList& out,
                                                           size_t column, const RECT& graph,
                                                           SIZE client) {
    const CSampleList<CoreLoadSample>& list = lists_[column];
    const LONG h = graph.bottom - graph.top;
    const LONG step = Step(graph.right - graph.left);
    out.Fill(graph, kBlack);
    std::vector<double> total, realTime;
    // The mark is the worst over the whole list, so one overload colours the entire real-time area
    // until that sample leaves the history. Only real time counts: 0.7 with a background of 0.5
    // exceeds 1.0 in total but stays unmarked.
    LoadMark mark = LoadMark::None;
    for (const CoreLoadSample& s : list) {
        total.push_back(FractionHeight(double(s.realTime) + double(s.background), h));
        realTime.push_back(FractionHeight(s.realTime, h));
        mark = Worse(mark, MarkOf(s.realTime));
    }
    // The total goes first and the real-time area over it, leaving the background's share visible
    // as the gap between the two outlines.
    out.Polygon(StepPolygon(graph, total, double(step)), kTotalOutline, kBlack);
    const COLORREF colour = owner_.core ? kCoreRealTime : kCardRealTime;
    out.Polygon(StepPolygon(graph, realTime, double(step)), colour, MarkFill(mark, colour));
    DrawColumnFrame(out, graph);
    if (DrawMarkText(out, mark, graph, client)) return std::nullopt;
    if (list.Empty()) return u"Unknown";
    // Index 0 is the newest sample, which is why the empty list is ruled out first. Loads are
    // fractions: 0.125 and 0.25 show as 12.50% and 25.00%.
    return platform::FormatW(u"RT = %3.2f%%  Bg = %3.2f%%", list[0].realTime * 100.0,
                             list[0].background * 100.0);
}

void CTarnCoreLoadWnd::DrawStrip(monitoring::DisplayList& out, SIZE, const RECT& lastStrip) {
    // Flashes at the repaint rate: every paint turns it.
    blink_ = !blink_;
    // The message shares the last column's strip with that column's own text, hence the right
    // alignment.
    if (!pciLatency_.load() || lastStrip.right <= lastStrip.left) return;
    out.Text(lastStrip, u"PCI latency Err.", blink_ ? kRed : kBlack, monitoring::TextAlign::Right);
}

// ---- the host-insert load window ----

CTarnHostInsertLoadWnd::CTarnHostInsertLoadWnd(
    std::unique_ptr<monitoring::IHostInsertLoadSource> source, monitoring::CWindowSlot* slot,
    std::unique_ptr<IReaderPace> pace)
    : CTarnProcessorLoadWnd(slot, std::move(pace)), source_(std::move(source)) {}

std::vector<std::u16string> CTarnHostInsertLoadWnd::KeyLevels() const {
    return {u"TarnProfiling", u"HostInsertLoad"};
}

// Follows the same two phases as the core load window: the first call discards a peak per worker
// and publishes the count, later ones read outside the lock and add under it.
void CTarnHostInsertLoadWnd::Acquire() {
    if (!source_) return;
    if (!started_.exchange(true)) {
        // The pool's own count, not the engine's: a worker past the core limit has its column.
        const ULONG count = source_->WorkerCount();
        for (ULONG i = 0; i < count; ++i) source_->ReadPeak(i);
        for (ULONG i = 0; i < count; ++i) AddList(lists_.emplace_back());
        std::lock_guard lock(ListLock());
        SetColumns(count);
        return;
    }
    std::vector<float> peaks;
    peaks.reserve(lists_.size());
    for (ULONG i = 0; i < lists_.size(); ++i) peaks.push_back(source_->ReadPeak(i));
    std::lock_guard lock(ListLock());
    for (size_t i = 0; i < peaks.size(); ++i) lists_[i].Add(peaks[i]);
}

std::optional<std::u16string> CTarnHostInsertLoadWnd::DrawColumn(monitoring::DisplayList& out,
                                                                 size_t column, const RECT& graph,
                                                                 SIZE client) {
    const CSampleList<float>& list = lists_[column];
    const LONG h = graph.bottom - graph.top;
    out.Fill(graph, kBlack);
    std::vector<double> peaks;
    LoadMark mark = LoadMark::None;
    for (float peak : list) {
        peaks.push_back(FractionHeight(peak, h));
        mark = Worse(mark, MarkOf(peak));
    }
    // A single area is drawn, as a worker reports just a peak with no background share; the worst
    // mark in the history again sets its fill.
    out.Polygon(StepPolygon(graph, peaks, double(Step(graph.right - graph.left))), kBlack,
                MarkFill(mark, kPeakFill));
    DrawColumnFrame(out, graph);
    if (DrawMarkText(out, mark, graph, client)) return std::nullopt;
    if (list.Empty()) return u"Unknown";
    return platform::FormatW(u"RT = %3.2f%%", list[0] * 100.0);
}

}  // namespace tarn::ui::windows
