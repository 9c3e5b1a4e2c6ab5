/*
 * Draws pictures of the load, meter and sensor windows from made-up sources, whose values are
 * fixed or computed from a count of reads, not from the clock. Loads installs the frame factory,
 * then gives each window a fresh source and hands it to WindowShot. That opens the window, runs
 * the caller's fill step to acquire readings, shows it, saves its frame and destroys it. History
 * is the fill step for windows that plot past readings.
 */
#include <QApplication>

#include <atomic>
#include <cmath>
#include <functional>

#include "tarn/ui/windows/model/board_windows.h"
#include "tarn/ui/windows/model/load_windows.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// A wave between low and high over 40 readings, shifted by phase.
float Wave(ULONG step, double phase, float low, float high) {
    // Moves the sine from -1..1 to 0..1, so the result stays between low and high. 0.157 is about
    // 2 pi / 40; with phase 0 and a range of 0.25 to 0.7, step 0 gives 0.475 and step 10 about
    // 0.7.
    const double s = 0.5 + 0.5 * std::sin(step * 0.157 + phase);
    return low + static_cast<float>(s) * (high - low);
}

// Four cores of the real-time engine; the third overloads now and then.
class Cores final : public ICoreLoadSource {
public:
    // The count must be at least 1, because Read divides by it.
    explicit Cores(MemoryOwner owner, ULONG count) : owner_(owner), count_(count) {}
    MemoryOwner Owner() override { return owner_; }
    ULONG ProcessorCount() override { return count_; }
    CoreLoadReading Read(ULONG i) override {
        // All cores advance one counter, so step / count_ is the round of readings: with four
        // cores, steps 4 to 7 are round 1.
        const ULONG step = ++step_;
        float realTime = Wave(step / count_, i, 0.25f, 0.7f);
        // Hits rounds 5, 42, 79 and so on. A source with one core has no index 2 and so no
        // overload.
        if (i == 2 && step / count_ % 37 == 5) realTime = 1.4f;
        // A board's latency mark, once.
        if (!owner_.core && step == 60) realTime += 20.0f;
        return {realTime, Wave(step / count_, i + 2.0, 0.05f, 0.2f)};
    }

private:
    const MemoryOwner owner_;
    const ULONG count_;
    std::atomic<ULONG> step_{0};
};

class Workers final : public IHostInsertLoadSource {
public:
    ULONG WorkerCount() override { return 3; }
    // The divisor has to match WorkerCount, or the curves run at the wrong pace.
    float ReadPeak(ULONG i) override { return Wave(++step_ / 3, i * 1.3, 0.1f, 0.6f); }

private:
    std::atomic<ULONG> step_{0};
};

class Board final : public IBoardSensorSource, public IPciMeterSource, public IDmaLoadSource {
public:
    MemoryOwner Owner() override { return {false, 20517, 0, 6}; }
    std::optional<float> Sensor(ULONG id) override {
        switch (id) {
            case 71:
                return 41.5f;
            case 72:
                return 1.198f;
            case 74:
                return 2.503f;
            case 75:
                return 3.297f;
            case 76:
                return 5.012f;
            case 77:
                return -11.94f;
            default:
                return std::nullopt;  // the FPGA current does not answer
        }
    }
    float Load() override { return Wave(++step_, 0, 0.15f, 0.55f); }
    // Follows the steps Load has taken: 0 through the 50th call of Load, 1 from the 51st.
    std::optional<ULONG> OverloadCount() override { return step_ > 50 ? 1u : 0u; }
    std::optional<ULONG> DropCount() override { return 0u; }

private:
    std::atomic<ULONG> step_{0};
};

bool History(const QDir& folder, const char* name, CTarnHistoryWnd* window, int width = 0) {
    return WindowShot(
        folder, name, window,
        [window] {
            for (int i = 0; i < 101; ++i) window->AcquireNow();
        },
        width);
}

}  // namespace

// The frame is found by its type, so the frame factory must be installed before the window opens.
// The window is destroyed here; callers must not use it afterwards.
bool WindowShot(const QDir& folder, const char* name, windows::CTarnBaseWnd* window,
                const std::function<void()>& fill, int width) {
    if (!window->Open(nullptr)) return false;
    fill();
    window->Show();
    // A window may size itself to its content through queued resizes.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    bool ok = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CWindowFrame*>(w); frame != nullptr && frame->isVisible()) {
            if (width > 0) frame->resize(width, frame->height());
            frame->repaint();
            QApplication::processEvents();
            // Every visible frame is saved under the same name and the last one wins, so no other
            // frame may be open.
            ok = Save(folder, name, frame->GrabWindow(), 2);
        }
    window->Destroy();
    QApplication::processEvents();
    return ok;
}

// The processor load windows and the DSP-card monitors, with a history each.
bool Loads(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    // Wide enough for each column's load text.
    bool ok = History(
        folder, "window-core-load",
        new CTarnCoreLoadWnd(std::make_unique<Cores>(MemoryOwner{true, 0, 0, 6}, 4), nullptr), 640);
    ok &= History(
        folder, "window-dsp-load",
        new CTarnCoreLoadWnd(std::make_unique<Cores>(MemoryOwner{false, 20517, 0, 6}, 1), nullptr));
    ok &= History(folder, "window-host-insert-load",
                  new CTarnHostInsertLoadWnd(std::make_unique<Workers>(), nullptr));
    ok &= History(folder, "window-pci-meter",
                  new CTarnCommunicationMeterWnd(std::make_unique<Board>(), nullptr));
    ok &= History(folder, "window-dma-monitor",
                  new CTarnDMALoadWnd(std::make_unique<Board>(), nullptr));
    // The sensor values are constants, so one reading is enough.
    auto* sensors = new CTarnBoardMonitoringWnd(std::make_unique<Board>(), nullptr);
    ok &= WindowShot(folder, "window-board-monitoring", sensors,
                     [sensors] { sensors->AcquireNow(); });
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
