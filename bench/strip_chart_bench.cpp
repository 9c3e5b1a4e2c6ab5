// One paint of a strip chart of 16 traces and 500 samples: the graph's display list (title,
// legend, axes, grid, traces, border) painted through the windows' drawing layer into an image,
// beside a plain QPainter drawing the same 16 polylines of the same points into an image of the
// same size: the limit of the drawing itself. Reports ns per paint and the ratio to the plain
// drawing (counter ratio_to_plain).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ui/gdi.h"
#include "tarn/ui/windows/model/graph.h"
#include "tarn/ui/windows/window_frame.h"

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 500;
// The plain drawing's time, measured first.
double g_plainNanoseconds = 0.0;

double NanosecondsPer(Clock::duration elapsed, benchmark::IterationCount iterations) {
    return iterations == 0 ? 0.0
                           : std::chrono::duration<double, std::nano>(elapsed).count() /
                                 static_cast<double>(iterations);
}
constexpr RECT kRect{0, 0, 1040, 320};

class CBenchGraph final : public CVNGraphWnd {
public:
    CBenchGraph() {
        SetHistorySize(kSamples);
        for (int t = 0; t < kMaxTraces; ++t) {
            CTraceInfo info;
            info.name = u"T";
            info.unit = u"%";
            AddTrace(info);
        }
        for (int n = 0; n < kSamples; ++n) {
            auto sample = std::make_unique<CTraceData>();
            for (int t = 0; t < kMaxTraces; ++t)
                sample->value[t] = static_cast<float>(50 + 45 * std::sin(n * 0.05 + t * 0.4));
            AddSample(std::move(sample));
        }
    }
    void Acquire() override {}
    std::u16string GetTitle() override { return u"Bench Load"; }
};

void GraphPaint(benchmark::State& state) {
    CBenchGraph graph;
    QImage target(kRect.right, kRect.bottom, QImage::Format_RGB32);
    QPainter painter(&target);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        DisplayList list;
        graph.Draw(list, kRect);
        PaintDisplayList(painter, list);
        benchmark::DoNotOptimize(target.constBits());
    }
    const double mine = NanosecondsPer(Clock::now() - start, state.iterations());
    state.counters["ns_per_paint"] = mine;
    if (g_plainNanoseconds > 0.0) state.counters["ratio_to_plain"] = mine / g_plainNanoseconds;
}

// The graph's own points, drawn with nothing decided.
void PlainPolylines(benchmark::State& state) {
    CBenchGraph graph;
    DisplayList list;
    graph.Draw(list, kRect);
    std::vector<std::pair<QPolygon, QColor>> lines;
    for (const DisplayItem& item : list.items)
        if (const auto* line = std::get_if<DisplayPolyline>(&item)) {
            QPolygon points;
            for (const POINT& p : line->points) points << QPoint(p.x, p.y);
            lines.emplace_back(points, platform::ui::ToQColor(line->colour));
        }
    QImage target(kRect.right, kRect.bottom, QImage::Format_RGB32);
    QPainter painter(&target);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (const auto& [points, colour] : lines) {
            painter.setPen(QPen(colour, 0));
            painter.drawPolyline(points);
        }
        benchmark::DoNotOptimize(target.constBits());
    }
    g_plainNanoseconds = NanosecondsPer(Clock::now() - start, state.iterations());
    state.counters["ns_per_paint"] = g_plainNanoseconds;
}

BENCHMARK(PlainPolylines)->Unit(benchmark::kMicrosecond);
BENCHMARK(GraphPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Fonts need the application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
