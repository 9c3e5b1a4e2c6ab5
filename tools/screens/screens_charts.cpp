/*
 * Feeds two strip-chart windows with invented figures and saves a picture of each. Engine and
 * Network stand in for the running engine and the network node, and each takes its moving figures
 * from Wave, driven by one counter of its own. Shot opens a window, takes a hundred samples
 * through AcquireNow, shows it and grabs the visible frame. Charts installs the frame factory
 * before either window is made, because Shot finds its window by looking for a CWindowFrame, and
 * puts the previous factory back afterwards.
 */
#include <QApplication>

#include <atomic>
#include <cmath>

#include "tarn/ui/windows/model/engine_monitoring.h"
#include "tarn/ui/windows/model/io_devices_monitoring.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// A wave between low and high that moves on with every reading.
double Wave(std::atomic<int>& step, double low, double high, double phase) {
    // The counter moves before it is used and is shared by all readings of a source, so the order
    // of calls decides each figure. The sine is scaled to 0..1, which keeps the result between low
    // and high: step 1 with 0.2, 0.6 and phase 0 gives about 0.44. A full wave takes about 30
    // calls.
    const int n = ++step;
    return low + (high - low) * (0.5 + 0.5 * std::sin(n * 0.21 + phase));
}

// Two real-time cores, two plug-in workers, two DSP cards and running timecode interrupts;
// the first core overloads now and then.
class Engine final : public IEngineMonitoringSource {
public:
    std::optional<ULONG> TesselCoreCount() override { return 2; }
    std::optional<CoreLoadReading> TesselCoreLoad(ULONG core) override {
        const auto load = static_cast<float>(Wave(step_, 0.2, 0.6, core * 1.7));
        // Wave has already moved the counter, so the overload comes when core 0's own reading
        // lands on a multiple of 37. The wave's value is then dropped.
        if (core == 0 && step_ % 37 == 0) return CoreLoadReading{10.0f, 0.05f};
        return CoreLoadReading{load, 0.05f};
    }
    std::optional<ULONG> HostInsertWorkerCount() override { return 2; }
    std::optional<float> HostInsertPeakLoad(ULONG worker) override {
        return static_cast<float>(Wave(step_, 0.1, 0.45, worker * 2.3));
    }
    std::vector<LONG> DspCardNumbers() override { return {4711, 4712}; }
    std::optional<CoreLoadReading> DspCardLoad(ULONG card) override {
        return CoreLoadReading{static_cast<float>(Wave(step_, 0.3, 0.7, card)), 0.0f};
    }
    std::optional<float> DspCardDMALoad(ULONG card) override {
        return static_cast<float>(Wave(step_, 0.05, 0.25, card * 0.9));
    }
    std::optional<IntervalRange> ReadInterval(IntervalTimer timer) override {
        const double base = timer == IntervalTimer::TimeCode   ? 40000
                            : timer == IntervalTimer::MidFrame ? 39800
                                                               : 21000;
        // One reading serves both ends, so the range stays centred on base. The spread must stay
        // below the smallest base, or the unsigned lower end would wrap; at worst it is 21000 -
        // 1800 = 19200.
        const double spread = Wave(step_, 100, 1800, static_cast<int>(timer));
        return IntervalRange{static_cast<ULONG>(base - spread), static_cast<ULONG>(base + spread)};
    }

private:
    std::atomic<int> step_{0};
};

// A network node at 64 frames and 48 kHz with a settled PTP clock.
class Network final : public IIODevicesMonitoringSource {
public:
    bool Monitoring() override { return true; }
    std::optional<WordRange> SinksJitter() override {
        // The two waves have ranges that do not meet, so the lower figure stays below the upper
        // one whatever their phases. The other ranges of this source follow the same rule.
        return WordRange{static_cast<ULONG>(Wave(step_, 50, 300, 0)),
                         static_cast<ULONG>(Wave(step_, 700, 1500, 1))};
    }
    std::optional<WordRange> LastSourceProcessedTime() override {
        return WordRange{static_cast<ULONG>(Wave(step_, 150, 300, 2)),
                         static_cast<ULONG>(Wave(step_, 400, 700, 3))};
    }
    std::optional<ULONG> SinksAheadTime() override {
        return static_cast<ULONG>(Wave(step_, 800, 1100, 4));
    }
    std::optional<WordRange> TICPeriod() override {
        return WordRange{static_cast<ULONG>(Wave(step_, 1250, 1320, 5)),
                         static_cast<ULONG>(Wave(step_, 1345, 1420, 6))};
    }
    std::optional<PTPRecord> PTPStats() override {
        PTPRecord record;
        record.ratio = static_cast<float>(Wave(step_, 0.999, 1.001, 7));
        // The last word carries a signed figure. It goes through LONG first, because converting a
        // negative double straight to an unsigned type is undefined.
        record.words = {static_cast<ULONG>(Wave(step_, 200000, 300000, 8)),
                        0,
                        static_cast<ULONG>(Wave(step_, 600000, 900000, 9)),
                        static_cast<ULONG>(Wave(step_, 1100000, 1200000, 10)),
                        0,
                        static_cast<ULONG>(Wave(step_, 1400000, 1600000, 11)),
                        0,
                        0,
                        static_cast<ULONG>(static_cast<LONG>(Wave(step_, -400, 400, 12)))};
        return record;
    }
    // Two sinks; the first lost a packet now and then.
    std::optional<std::vector<SinkLosses>> SinksLosses() override {
        // The other readings call Wave 13 times when each is taken once: 2 + 2 + 1 + 2 + 6. After
        // 100 such rounds n is 100 and the first sink shows 10, 6 and 4 losses. A Wave call added
        // to this class changes that divisor.
        const ULONG n = static_cast<ULONG>(step_.load()) / 13;  // about one a sample
        return std::vector<SinkLosses>{{1, n / 10, n / 16, n / 25, 0}, {2, 0, 0, 0, n / 40}};
    }
    std::optional<ULONG> FrameSize() override { return 64; }
    std::optional<ULONG> SamplingRateType() override { return 1; }

private:
    std::atomic<int> step_{0};
};

// At the window's own size, as a user first sees it.
bool Shot(const QDir& folder, const char* name, CVNGraphContainerWnd* window) {
    // The window is created by the caller and ended here with Destroy, not with delete.
    if (!window->Open(nullptr) || !window->SetUp()) return false;
    for (int i = 0; i < 100; ++i) window->AcquireNow();
    window->Show();
    // The window takes the size that fits its graphs through a queued resize.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    bool ok = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CWindowFrame*>(w); frame != nullptr && frame->isVisible()) {
            frame->repaint();
            QApplication::processEvents();
            // A frame left visible by an earlier shot would be saved under this name too, so each
            // window is destroyed before the next one opens. With no visible frame the result
            // stays false.
            ok = Save(folder, name, frame->GrabWindow(), 1);
        }
    window->Destroy();
    QApplication::processEvents();
    return ok;
}

}  // namespace

// Both strip-chart windows with a hundred samples of every graph.
bool Charts(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    bool ok = Shot(folder, "window-tarn-monitoring",
                   new CTarnMonitoringWnd(std::make_unique<Engine>(), nullptr));
    // The second window is drawn even if the first one failed, since &= does not short-circuit.
    ok &= Shot(folder, "window-tessel-ravenna-monitoring",
               new CIODevicesMonitoringWnd(std::make_unique<Network>(), nullptr));
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
