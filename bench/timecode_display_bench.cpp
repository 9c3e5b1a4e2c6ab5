// One timecode display's redraw as the timecode page drives it every 100 ms: the reader's value
// moves on by 100 ms, the display reformats it, composes its picture off screen (face, text)
// and copies it in one blit onto a 96 x 20 surface. Beside it, a plain QPainter formats the
// same value and draws the same text onto a 96 x 20 QImage. Run the plain drawing first (the
// default order): the display's run reports its time per redraw as a ratio to the plain one's.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <string>

#include "platform/ui/gdi.h"
#include "tarn/ui/pages/timecode_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarn::ui::pages::kTimeCodeDisplayHeight;
using tarn::ui::pages::kTimeCodeDisplayWidth;

const CTimeValue kStep(CTimeValue::kTicksPerMillisecond * 100);
double g_plainNanoseconds = 0.0;

double NanosecondsPer(Clock::duration elapsed, benchmark::IterationCount iterations) {
    return std::chrono::duration<double, std::nano>(elapsed).count() /
           static_cast<double>(iterations);
}

void PlainQPainter(benchmark::State& state) {
    QImage surface(kTimeCodeDisplayWidth, kTimeCodeDisplayHeight, QImage::Format_RGB32);
    const QFont font = platform::ui::MakeFont(u"Arial", -12, 700);
    const QRect textBox(0, 3, kTimeCodeDisplayWidth, kTimeCodeDisplayHeight - 3);
    CTimeValue value = CTimeValue::Hour;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        value += kStep;
        const std::u16string text = value.Format(TCT_PAL_25, TDS_HMS_FRAMES);
        QPainter painter(&surface);
        painter.fillRect(surface.rect(), Qt::black);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(textBox, Qt::AlignCenter, platform::ui::ToQString(text));
        benchmark::DoNotOptimize(surface.constBits());
    }
    g_plainNanoseconds = NanosecondsPer(Clock::now() - start, state.iterations());
}

void DisplayRedraw(benchmark::State& state) {
    QWidget parent;
    tarn::ui::pages::CDisplayTimeCode display(QPoint(0, 0), &parent, 1, TCT_PAL_25, TDS_HMS_FRAMES,
                                              0);
    QImage surface(kTimeCodeDisplayWidth, kTimeCodeDisplayHeight, QImage::Format_RGB32);
    CTimeValue value = CTimeValue::Hour;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        value += kStep;
        display.SetTime(value);
        QPainter painter(&surface);
        display.Draw(&painter);
        benchmark::DoNotOptimize(surface.constBits());
    }
    const double mine = NanosecondsPer(Clock::now() - start, state.iterations());
    state.counters["ns_per_redraw"] = mine;
    if (g_plainNanoseconds > 0.0) state.counters["ratio_to_plain"] = mine / g_plainNanoseconds;
}

BENCHMARK(PlainQPainter)->Unit(benchmark::kMicrosecond);
BENCHMARK(DisplayRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
