// The playback statistics feed and window. One engine period's writes for all 408 playback
// tracks into the feed's rings, beside the same writes into a mutex-guarded std::deque per track
// trimmed to the history (what a locked list of samples costs the interrupt). And one paint of
// the window at a history of 500 through its frame, beside plain QPainter fills and polygons of
// the same points: what the display list, its texts and lines and the frame add. Reports ns and the
// ratios.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarn/ui/windows/model/playback_stat_window.h"
#include "tarn/ui/windows/window_frame.h"

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// Taken from the feed, so that the deque version writes exactly as many tracks a period and the
// two times compare like with like.
constexpr ULONG kTracks = CPlaybackStatisticsFeed::kPlaybackTracks;
// Bounds each deque in the locked version and is also the history size, and the number of periods
// fed, of the shown window.
constexpr int kHistory = 500;

// Gives the same values for the same period and track, so both writers store identical data. The
// first value stays within 8000 to 15999: period 1, track 2 gives 8000 + (37 + 22) % 8000 = 8059,
// and the second is then 10107.
PlaybackStatSample SampleAt(ULONG period, ULONG track) {
    const ULONG ahead = 8000 + (period * 37 + track * 11) % 8000;
    return {ahead, ahead + 2048, 4000, 6048};
}

void FeedWrites(benchmark::State& state) {
    auto feed = std::make_unique<CPlaybackStatisticsFeed>();
    ULONG period = 0;
    for (auto _ : state) {
        // One iteration is one period, so the reported time covers 408 writes, not one.
        for (ULONG t = 0; t < kTracks; ++t) feed->AddPlaybackSample(t, SampleAt(period, t));
        // The window's reader, every few periods, off the clock.
        if (++period % 64 == 0) {
            // Nothing else empties the rings here, so they are drained after periods 64, 128 and
            // so on. The empty callbacks throw the samples away.
            state.PauseTiming();
            feed->Drain([] {}, [](ULONG, const PlaybackStatSample&) {}, [](ULONG, ULONG) {});
            state.ResumeTiming();
        }
    }
}

void MutexDeques(benchmark::State& state) {
    std::mutex lock;
    auto lists = std::make_unique<std::array<std::deque<PlaybackStatSample>, kTracks>>();
    ULONG period = 0;
    for (auto _ : state) {
        for (ULONG t = 0; t < kTracks; ++t) {
            // The lock is taken for each sample, not once a period. No other thread wants it, so
            // the time holds the bare cost of locking without any waiting.
            std::lock_guard guard(lock);
            std::deque<PlaybackStatSample>& list = (*lists)[t];
            // The newest sample goes to the front and the oldest leaves at the back. The first 500
            // periods only grow the lists; from then on each push is paired with one pop.
            list.push_front(SampleAt(period, t));
            while (list.size() > kHistory) list.pop_back();
        }
        ++period;
    }
}

// Owns the feed it hands out, so the pointer from Feed() is good only as long as this object
// lives. It lists playback tracks 0, 1 and 2, of which the shown window's set-up feeds only 0 and
// 2.
class Studio final : public IPlaybackStatisticsSource {
public:
    CPlaybackStatisticsFeed* Feed() override { return &feed; }
    std::vector<ULONG> PlaybackTracks() override { return {0, 1, 2}; }
    std::vector<ULONG> RecordTracks() override { return {0}; }
    PlaybackStatScales Scales() override { return {12288, 10240, 2048, 8192}; }
    CPlaybackStatisticsFeed feed;
};

constexpr int kWidth = 420;
constexpr int kHeight = 420;

// A shown window with a full history of two playing tracks and a record track.
struct ShownWindow {
    // The frame factory has to be in place before the window opens, since that is where its view
    // comes from. If opening fails, frame stays null, which the benchmarks check before they use
    // it.
    ShownWindow() {
        previous = SetWindowViewFactory(&WindowFrameFactory());
        auto source = std::make_unique<Studio>();
        // Kept because the unique_ptr is moved into the window on the next line; the samples below
        // still have to reach the feed inside it.
        Studio* studio = source.get();
        window = new CTarnPlaybackStatWnd(std::move(source), nullptr);
        if (!window->Open(nullptr)) return;
        window->SetHistorySize(kHistory);
        window->SetDrawRecord(true);
        for (ULONG period = 0; period < kHistory; ++period) {
            for (ULONG t : {0u, 2u}) studio->feed.AddPlaybackSample(t, SampleAt(period, t));
            studio->feed.AddRecordSample(0, 4000 + period * 8);
            // Acquiring after every period moves the samples on as they come, so the feed's rings
            // never have to hold all 500 periods at once.
            window->AcquireNow();
        }
        window->Show();
        // The frame is looked up among the application's top-level widgets by its type.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<CWindowFrame*>(w)) frame = f;
        // A fixed size keeps the painted area the same from run to run. The events are then
        // processed so that showing and resizing are done before anything is measured.
        if (frame != nullptr) frame->resize(kWidth, kHeight);
        QApplication::processEvents();
    }
    // The old factory comes back last, after the window is destroyed and the pending events are
    // handled.
    ~ShownWindow() {
        window->Destroy();
        QApplication::processEvents();
        SetWindowViewFactory(previous);
    }
    IWindowViewFactory* previous = nullptr;
    CTarnPlaybackStatWnd* window = nullptr;
    CWindowFrame* frame = nullptr;
};

void WindowPaint(benchmark::State& state) {
    ShownWindow shown;
    if (shown.frame == nullptr) {
        state.SkipWithError("no view");
        return;
    }
    QWidget* client = shown.frame->ClientArea();
    QImage target(client->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        // Renders the client area straight into an image of its own size, so each iteration is one
        // full paint that does not wait for a paint event.
        client->render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

// The polygons and fills of the same paint, their points worked out once, drawn straight.
void PlainPolygons(benchmark::State& state) {
    ShownWindow shown;
    if (shown.frame == nullptr) {
        state.SkipWithError("no view");
        return;
    }
    QWidget* client = shown.frame->ClientArea();
    DisplayList list;
    // The window paints into the list once, at the client area's size and outside the timed loop,
    // so working out the points is not part of this benchmark's time.
    shown.window->Paint(list, SIZE{client->width(), client->height()});
    std::vector<std::pair<QPolygon, QColor>> polygons;
    std::vector<std::pair<QRect, QColor>> fills;
    // Only polygons and fills are taken over; other kinds of item are passed by, and their cost
    // shows up in the ratio to WindowPaint.
    for (const DisplayItem& item : list.items) {
        if (const auto* p = std::get_if<DisplayPolygon>(&item)) {
            QPolygon polygon;
            for (const POINT& point : p->points) polygon << QPoint(point.x, point.y);
            polygons.emplace_back(
                polygon, QColor(GetRValue(p->fill), GetGValue(p->fill), GetBValue(p->fill)));
        } else if (const auto* f = std::get_if<DisplayFill>(&item)) {
            // QRect wants a width and height, not the right and bottom edges: left 10 and right 30
            // give a width of 20.
            fills.emplace_back(
                QRect(f->rect.left, f->rect.top, f->rect.right - f->rect.left,
                      f->rect.bottom - f->rect.top),
                QColor(GetRValue(f->colour), GetGValue(f->colour), GetBValue(f->colour)));
        }
    }
    QImage target(client->size(), QImage::Format_RGB32);
    for (auto _ : state) {
        // Made and ended in each iteration, so the painter's set-up counts in the time of every
        // paint.
        QPainter painter(&target);
        for (const auto& [rect, colour] : fills) painter.fillRect(rect, colour);
        painter.setPen(Qt::black);
        for (const auto& [polygon, colour] : polygons) {
            painter.setBrush(colour);
            painter.drawPolygon(polygon);
        }
        benchmark::DoNotOptimize(target.constBits());
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A run skipped with an error has no usable time and must not enter a ratio.
            if (run.error_occurred || run.iterations == 0) continue;
            // With repetitions, the single runs are stored under the same name first and the
            // median, reported after them, replaces them. Other aggregates are ignored.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Times arrive in each run's own unit, and the window runs use microseconds while the
            // feed runs use nanoseconds. Dividing by the multiplier brings both to seconds: 250 us
            // / 1e6 = 0.00025 s, stored as 250000 ns.
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanoseconds_[run.run_name.function_name] = seconds * 1e9;
        }
    }

    // Prints nothing when either run is absent, for example filtered out on the command line. A
    // ratio below 1 means the first one is faster.
    void PrintRatio(const char* name, const char* reference) const {
        const auto a = nanoseconds_.find(name);
        const auto b = nanoseconds_.find(reference);
        if (a == nanoseconds_.end() || b == nanoseconds_.end() || b->second <= 0.0) return;
        std::printf("%-14s %12.0f ns  against %-14s %12.0f ns  ratio %6.2f\n", name, a->second,
                    reference, b->second, a->second / b->second);
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform when it is constructed. A
    // platform the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window keeps its settings; a registry of the run's own leaves the user's alone.
    namespace fs = std::filesystem;
    // The process id in the name keeps runs at the same time apart.
    const fs::path registry =
        fs::temp_directory_path() / ("playback-statistics-bench-" + std::to_string(::getpid()));
    fs::create_directories(registry);
    setenv("TARN_REGISTRY_DIR", registry.c_str(), 1);
    // Qt is shown only the program name, so the benchmark flags in argv are left for the benchmark
    // library. QApplication keeps a reference to this count, so it has to outlive app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The names given here are the keys that the ratio lines at the end look up, so they have to
    // match.
    benchmark::RegisterBenchmark("FeedWrites", FeedWrites)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("MutexDeques", MutexDeques)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("WindowPaint", WindowPaint)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PlainPolygons", PlainPolygons)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("FeedWrites", "MutexDeques");
    reporter.PrintRatio("WindowPaint", "PlainPolygons");
    benchmark::Shutdown();
    // With an error code, a failed removal does not throw and the run still ends normally.
    std::error_code ignored;
    fs::remove_all(registry, ignored);
    return 0;
}
