// One paint of a strip chart of 16 traces and 500 samples: the graph's display list (title,
// legend, axes, grid, traces, border) painted through the windows' drawing layer into an image,
// beside a plain QPainter drawing the same 16 polylines of the same points into an image of the
// same size: the limit of the drawing itself. Reports ns per paint, the paints a second one core
// could draw, and the ratio.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ui/gdi.h"
#include "tarn/ui/windows/model/graph.h"
#include "tarn/ui/windows/window_frame.h"

namespace {

using namespace tarn::ui::windows;

constexpr int kSamples = 500;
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
    for (auto _ : state) {
        DisplayList list;
        graph.Draw(list, kRect);
        PaintDisplayList(painter, list);
        benchmark::DoNotOptimize(target.constBits());
    }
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
    for (auto _ : state) {
        for (const auto& [points, colour] : lines) {
            painter.setPen(QPen(colour, 0));
            painter.drawPolyline(points);
        }
        benchmark::DoNotOptimize(target.constBits());
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            nanoseconds_[run.run_name.function_name] = seconds * 1e9;
        }
    }

    void PrintRatio() const {
        const auto plain = nanoseconds_.find("PlainPolylines");
        if (plain == nanoseconds_.end() || plain->second <= 0.0) return;
        std::printf("\n%-16s %10s %12s %8s\n", "", "ns/paint", "paints/s", "ratio");
        for (const char* name : {"GraphPaint", "PlainPolylines"}) {
            const auto found = nanoseconds_.find(name);
            if (found == nanoseconds_.end() || found->second <= 0.0) continue;
            std::printf("%-16s %10.0f %12.0f %8.2f\n", name, found->second, 1e9 / found->second,
                        found->second / plain->second);
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    // Fonts need the application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::RegisterBenchmark("GraphPaint", GraphPaint)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PlainPolylines", PlainPolylines)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
