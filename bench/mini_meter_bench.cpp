// The mini meter's update, SetLevel then Draw into an image through the kit's device context,
// beside a plain QPainter filling the same body, lamp and 16 segments into an image of the same
// size: the limit of the drawing itself. A scaled meter with a caption shows what its texts
// add. Reports ns per update, the updates a second one core could draw, and the ratios.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "tarn/ui/kit/mini_meter.h"

namespace {

using namespace tarn::ui;

// A level moving as programme does: rises and falls across the segments and past the top.
float LevelAt(std::size_t update) {
    return -40.0f + static_cast<float>(update % 48);
}

void Meter(benchmark::State& state, bool scaled) {
    QImage target(64, 80, QImage::Format_RGB32);
    QPainter painter(&target);
    CQRDC dc(painter);
    CTarnUIMiniMeter meter(scaled, 2, 2, scaled ? 1 : 0, 0);
    if (scaled) meter.SetCaption(u"L");
    std::size_t update = 0;
    for (auto _ : state) {
        meter.SetLevel(LevelAt(update++));
        meter.Draw(dc);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void MiniMeter(benchmark::State& state) {
    Meter(state, false);
}

void ScaledMiniMeter(benchmark::State& state) {
    Meter(state, true);
}

// The same fills with nothing decided: a level's segments, straight into the target.
void PlainPainter(benchmark::State& state) {
    QImage target(64, 80, QImage::Format_RGB32);
    QPainter painter(&target);
    const QColor face = platform::ui::ToQColor(kMeterFace);
    const QColor frame = platform::ui::ToQColor(kMeterFrame);
    const QColor unlit = platform::ui::ToQColor(kMeterUnlit);
    const QColor lit = platform::ui::ToQColor(kMeterSegmentLit);
    const QColor red = platform::ui::ToQColor(kMeterLampLit);
    std::size_t update = 0;
    for (auto _ : state) {
        const float level = LevelAt(update++);
        painter.fillRect(2, 2, 9, 68, face);
        painter.fillRect(2, 2, 9, 58, frame);
        painter.fillRect(3, 3, 7, 56, unlit);
        painter.fillRect(4, 5, 5, 3, level > 0 ? red : unlit);
        for (int i = 0; i < kMeterSegments; ++i)
            painter.fillRect(4, 11 + 3 * i, 5, 2, level >= kMeterMarks[i] ? lit : unlit);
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
        const auto plain = nanoseconds_.find("PlainPainter");
        if (plain == nanoseconds_.end() || plain->second <= 0.0) return;
        std::printf("\n%-22s %10s %14s %8s\n", "", "ns/update", "updates/s", "ratio");
        for (const char* name : {"MiniMeter", "ScaledMiniMeter", "PlainPainter"}) {
            const auto found = nanoseconds_.find(name);
            if (found == nanoseconds_.end() || found->second <= 0.0) continue;
            std::printf("%-22s %10.0f %14.0f %8.2f\n", name, found->second, 1e9 / found->second,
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
    QGuiApplication app(qtArgc, argv);
    benchmark::RegisterBenchmark("MiniMeter", MiniMeter)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("ScaledMiniMeter", ScaledMiniMeter)->Unit(benchmark::kNanosecond);
    benchmark::RegisterBenchmark("PlainPainter", PlainPainter)->Unit(benchmark::kNanosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
