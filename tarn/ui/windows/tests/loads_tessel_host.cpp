// A host on the Tessel machine (tessel_machine.h) with an offscreen QApplication, the manager
// in its own image and the windows' views: it opens the board's sensor and DMA monitors, the
// core load window and the host-insert workers' load window as a user would, reads what they
// show, and ends the manager with the workers' window still open.
// Usage: tarn_ui_loads_tessel_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include <bit>
#include <map>
#include <variant>

#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/ui/gdi.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/ui/windows/model/board_windows.h"
#include "tarn/ui/windows/model/load_windows.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/tests/tessel_window_host.h"

namespace {

using namespace tessel_machine;
using tessel_window_host::FrameTitled;
using tessel_window_host::RunUntil;
using tessel_window_host::Windows;
using namespace tarn::monitoring;
using namespace tarn::ui::windows;
using platform::devices::dspcard::MailboxRequest;
using tarn::com::CManager;

std::vector<std::u16string> Texts(IWindowViewModel* window, LONG below = 0) {
    DisplayList list;
    window->Paint(list, SIZE{300, 256});
    std::vector<std::u16string> texts;
    for (const DisplayItem& item : list.items)
        if (const auto* text = std::get_if<DisplayText>(&item); text && text->rect.top > below)
            texts.push_back(text->text);
    return texts;
}

bool Has(const std::vector<std::u16string>& texts, const std::u16string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The board's program answers its parameters: serial, revision and the sensors.
void AnswerSensors(DspMailboxPeer& peer) {
    peer.SetResponder(92, [](const MailboxRequest& request) {
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        switch (request.words[0]) {
            case 68:
                return MailboxAnswer{kSerial, 0, 0};
            case 33:
                return MailboxAnswer{35, 0, 0};  // a revision whose sensors are read
            case 71:
                return MailboxAnswer{bits(41.5f), 0, 0};
            case 72:
                return MailboxAnswer{bits(1.198f), 0, 0};
            case 73:
                return MailboxAnswer{bits(0.312f), 0, 0};
            case 74:
                return MailboxAnswer{bits(2.503f), 0, 0};
            case 75:
                return MailboxAnswer{bits(3.297f), 0, 0};
            case 76:
                return MailboxAnswer{bits(5.012f), 0, 0};
            case 77:
                return MailboxAnswer{0, 1, 0};  // the -12 V rail does not answer
            default:
                return MailboxAnswer{0, 0, 0};
        }
    });
    peer.SetAnswer(308, MailboxAnswer{1, 0, 0});
}

template <class Interface>
platform::com::ComPtr<Interface> Ask(CManager& manager, REFIID iid, const char* what) {
    platform::com::ComPtr<Interface> p;
    const HRESULT hr = manager.QueryInterface(iid, p.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && p, what, hr);
    return p;
}

void ShowLoads(CManager& manager, Windows& windows, TriMediaMachine& machine,
               DspMailboxPeer& peer) {
    platform::RegistryKey config, home;
    WriteSettings(config, home);
    platform::RegistryKey settings =
        CreateKey(platform::RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Settings");
    settings.SetDword(u"HostInsertNumberOfThreads", 2);
    settings.SetDword(u"HostInsertThreadAffinityEnabled", 0);
    AnswerSensors(peer);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    if (FAILED(hr)) return;

    // The board's sensors, as its program answers them.
    auto sensors = Ask<ITarnBoardMonitoring>(manager, IID_ITarnBoardMonitoring,
                                             "the manager offers the board's sensors");
    if (!sensors) return;
    Check(sensors->ShowBoardMonitoringWindow(1, nullptr) == S_OK, "the sensor window opens");
    Check(FrameTitled("Board Monitoring (Board4711)") != nullptr, "it names the board");
    Check(RunUntil([&] {
              const auto texts = Texts(windows.Made<IWindowViewModel>(WindowKind::BoardMonitoring));
              return Has(texts, u"Board temperature: 41.5\u00B0C");
          }),
          "the board's temperature appears");
    const auto lines = Texts(windows.Made<IWindowViewModel>(WindowKind::BoardMonitoring));
    Check(Has(lines, u"FPGA current = 312.000mA") && Has(lines, u"Voltage 5V = 5.012V") &&
              Has(lines, u"Voltage -12V = N/A"),
          "each sensor shows what the board answers, N/A where it does not");
    sensors->ShowBoardMonitoringWindow(0, nullptr);

    // The board's DMA load.
    auto dma = Ask<ITarnDMALoad>(manager, IID_ITarnDMALoad, "the manager offers the DMA monitor");
    if (!dma) return;
    Check(dma->ShowDMALoadWindow(1, nullptr) == S_OK, "the DMA monitor opens");
    Check(FrameTitled("Tarn DMA Monitor (Board4711) Stand Alone") != nullptr,
          "it names the board and its mode");
    Check(RunUntil([&] {
              return Has(Texts(windows.Made<IWindowViewModel>(WindowKind::DMALoad), 40),
                         u"Instant Load 100.00%");
          }),
          "the DMA monitor charts the board's load");
    // The board's full load fills the graph to the top in the monitor's colour, once a few
    // samples stand side by side.
    CWindowFrame* frame = FrameTitled("Tarn DMA Monitor (Board4711) Stand Alone");
    Check(frame != nullptr && RunUntil([frame] {
              const QImage image = frame->ClientArea()->grab().toImage();
              const int x = image.width() - 14;
              return platform::ui::FromQColor(image.pixelColor(x, image.height() - 20)) ==
                         CTarnBoardLoadWnd::kFill &&
                     platform::ui::FromQColor(image.pixelColor(x, 42)) == CTarnBoardLoadWnd::kFill;
          }),
          "the DMA load is drawn in its colour up to the top");
    dma->ShowDMALoadWindow(0, nullptr);

    // The board's PCI channel, as its driver counts it: a quarter of its capacity, and
    // overloads that raise the alarm. The manager offers no PCI meter beside the engine; the
    // board's handler opens it.
    machine.Driver(0)->SetPciCounters(3, 5, 0);
    tarn::kernel::CKernelHandler* board = manager.State().BoardHandler(0);
    Check(board != nullptr && board->ShowCommunicationMeterWindow(1, nullptr) == S_OK,
          "the board's PCI meter opens");
    Check(FrameTitled("Tarn PCI Meter (Board4711) Stand Alone") != nullptr, "it names the board");
    Check(RunUntil([&] {
              const auto texts =
                  Texts(windows.Made<IWindowViewModel>(WindowKind::CommunicationMeter), 40);
              return Has(texts, u"Instant Load 25.00%") && Has(texts, u"PCI Overload");
          }),
          "the PCI meter charts the driver's load and raises its alarm");
    // A load the driver refuses is no full channel.
    machine.Driver(0)->FailIoControl(platform::devices::dspcard::driver_codes::kPciLoad, 31);
    Check(RunUntil([&] {
              return Has(Texts(windows.Made<IWindowViewModel>(WindowKind::CommunicationMeter), 40),
                         u"Instant Load 0.00%");
          }),
          "a load the driver refuses reads 0");
    machine.Driver(0)->FailIoControl(platform::devices::dspcard::driver_codes::kPciLoad, 0);
    if (board != nullptr) board->ShowCommunicationMeterWindow(0, nullptr);

    // The engine's cores and the host-insert workers, through the private opener.
    auto debug = Ask<ITarnDebugWindows>(manager, IID_ITarnDebugWindows,
                                        "the manager offers its debug windows");
    if (!debug) return;
    Check(debug->ShowCoreLoadWindow(-1, 1, nullptr) == S_OK, "the core load window opens");
    Check(FrameTitled("Tarn Core Load (Tessel)") != nullptr, "it is the engine's");
    auto* cores = windows.Made<CTarnProcessorLoadWnd>(WindowKind::CoreLoad);
    Check(cores != nullptr, "a processor load window was made");
    if (cores == nullptr) return;
    Check(RunUntil([&] {
              const auto texts = Texts(cores, 40);
              return cores->Columns() > 0 && texts.size() >= cores->Columns() &&
                     !Has(texts, u"Unknown");
          }),
          "every core of the engine shows its load");
    Check(debug->ShowCoreLoadWindow(-1, 0, nullptr) == S_OK, "the core load window closes");

    auto insert = Ask<ITarnHostInsertLoad>(manager, IID_ITarnHostInsertLoad,
                                           "the manager offers the host-insert load");
    LONG shown = 1;
    Check(insert && insert->IsHostInsertLoadWindowShown(&shown) == S_OK && shown == 0,
          "no workers' window at first");
    Check(debug->ShowHostInsertLoadWindow(1, nullptr) == S_OK, "the workers' window opens");
    Check(FrameTitled("VST Core(s) Load") != nullptr, "it is on the screen");
    auto* workers = windows.Made<CTarnProcessorLoadWnd>(WindowKind::HostInsertLoad);
    Check(workers != nullptr && RunUntil([&] { return workers->Columns() == 2; }),
          "one column for each of the two workers");
    Check(insert && insert->IsHostInsertLoadWindowShown(&shown) == S_OK && shown == 1,
          "the public query reports the workers' window");
    debug->IsHostInsertLoadWindowShown(&(shown = 0));
    Check(shown == 1, "and so does the private one");
    // Left open: the manager's end takes the pool down with it.
}

}  // namespace

int main(int argc, char** argv) {
    Windows windows;
    return tessel_window_host::Run(
        argc, argv, "tarn_ui_loads_tessel_host", windows,
        [&windows](CManager& manager, TriMediaMachine& machine, DspMailboxPeer& peer) {
            ShowLoads(manager, windows, machine, peer);
        },
        [] {
            Check(FrameTitled("VST Core(s) Load") == nullptr,
                  "the workers' window went with the pool");
        });
}
