#include <QApplication>

#include <atomic>

#include "kivo/tmcontrol/host_control_types.h"
#include "tarn/typelib/tarnlib_types.h"
#include "tarn/ui/windows/model/input_check.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// Two boards: the first with ADAT locked to its word clock and a detected PAL reference, the
// second an AES/EBU card with rate converters whose chosen input is not locked yet.
class TwoBoards final : public IIOStatusSource {
public:
    std::optional<IOStatusReading> Read() override {
        IOStatusReading r;
        r.platformType = TarnPT_ONDREL;
        r.syncSource = TarnSS_AUDIO;
        r.signalToLock = 2097152;
        r.locked = false;
        IOStatusBoard& first = r.boards.emplace_back();
        first.label = u"Board 1 - ADAT";
        first.master = true;
        first.selection = 1;
        first.inputs = 1 | 2 | 4;
        first.interfaces = (1u << 1) | (1u << 6);
        first.videoSupported = first.wordClockSupported = true;
        first.handler = true;
        first.timeCode = true;
        first.videoFormat = 0;
        IOStatusBoard& second = r.boards.emplace_back();
        second.label = u"Board 2 - AES/EBU";
        second.master = true;
        second.selection = 9;
        second.inputs = 65536 | 131072 | 2097152 | 4194304 | 16777216;
        second.interfaces = 1u << 7;
        second.aesCard = AesCard::AesEbu;
        second.cardVariant = 5;
        return r;
    }
    void Hide() override {}
};

// Two nodes whose clock follows the PTP master while the engine's period locks to it, with
// no timecode received.
class TwoNodes final : public IIODevicesStatusSource {
public:
    IODevicesReading Read() override {
        IODevicesReading r;
        r.nodes = {u"00:1D:C1:0A:0B:0C", u"00:1D:C1:0A:0B:0D"};
        r.lockKnown = true;
        r.clock = u"PTP";
        r.lockState = kPtpLockedTicNot;
        r.rateHz = 48000;
        r.timeCode = false;
        return r;
    }
};

// A card 150 ppm fast at 48 kHz with 37.5 ns of jitter.
class FastCard final : public IInputCheckSource {
public:
    InputCheckReading Read() override { return InputCheckReading{150, 37.5f, 48000}; }
};

// One reading, then the picture.
bool Shot(const QDir& folder, const char* name, CTarnHistoryWnd* window) {
    return WindowShot(folder, name, window, [window] { window->AcquireNow(); });
}

}  // namespace

// The two "I/O Status" panels and the input check window, with live figures.
bool IOStatus(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    auto* status = new CTarnIOStatWnd(std::make_unique<TwoBoards>(), nullptr);
    status->ToggleTimeCode();
    bool ok = Shot(folder, "window-io-status", status);
    auto* devices = new CIODeviceIOStatusWnd(std::make_unique<TwoNodes>(), nullptr);
    devices->ToggleTimeCode();
    ok &= Shot(folder, "window-io-devices-status", devices);
    ok &= Shot(folder, "window-input-check",
               new CTarnInputCheckWnd(std::make_unique<FastCard>(), nullptr));
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
