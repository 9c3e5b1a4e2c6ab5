// A host with two simulated DSP boards, an offscreen QApplication, the manager in its own image
// and the windows' views: it opens "I/O Status" and the input check through the manager and
// looks at them as a user would. Each card answers its own signal presence, its ADAT interface
// and the deviation and jitter of its input clock; the windows' readers are stepped by the host.
// Usage: tarn_ui_io_status_cards_host <manager libraries> <driver files>.
// Exit code 0 when every check held; each failed check is printed.

#include <QApplication>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/object.h"
#include "platform/ui/gdi.h"
#include "platform/ui/test_application.h"
#include "tarn/com/manager.h"
#include "tarn/com/state/monitoring_interfaces.h"
#include "tarn/com/tests/dspcard_machine.h"
#include "tarn/com/tests/host_steps.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/ui/windows/model/input_check.h"
#include "tarn/ui/windows/model/io_status.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/window_frame.h"
#include "tarn/ui/windows/window_images.h"

namespace {

namespace fs = std::filesystem;
using namespace tarn::monitoring;
using namespace tarn::ui::windows;
using platform::devices::dspcard::DspMailboxPeer;
using platform::devices::dspcard::MailboxAnswer;
using platform::devices::dspcard::MailboxRequest;
using tarn::com::CManager;
using tessel_machine::Check;

constexpr std::uint32_t kMemoryPhysical = 0x77000000;
constexpr std::uint32_t kMemorySize = 0x100000;
constexpr std::uint32_t kSerials[2] = {4811, 4812};
// What each card reports: its present signals (word clock and Optical A on the first, Optical
// B on the second), and its input clock's deviation and jitter.
constexpr std::uint32_t kPresent[2] = {2 | 4, 8};
constexpr LONG kDeviation = 150;
constexpr float kJitter = 37.5f;
constexpr int kAdat = 1;

// The library's factory, keeping what it made.
class Windows final : public IMonitoringWindowFactory {
public:
    IMonitoringWindow* CreateMonitoringWindow(WindowKind kind, WindowSourcePtr source, void* parent,
                                              CWindowSlot* slot) override {
        IMonitoringWindow* window =
            LibraryWindowFactory().CreateMonitoringWindow(kind, std::move(source), parent, slot);
        made[kind] = window;
        return window;
    }
    std::map<WindowKind, IMonitoringWindow*> made;
};

// Each window's reader is stepped by the host, one reading a step.
std::vector<std::unique_ptr<CSteppedPace>>& Paces() {
    static std::vector<std::unique_ptr<CSteppedPace>> paces;
    return paces;
}

std::unique_ptr<IReaderPace> NextPace() {
    Paces().push_back(std::make_unique<CSteppedPace>());
    return std::make_unique<tarn::ui::windows::testing::CPaceRef>(*Paces().back());
}

void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

CWindowFrame* FrameTitled(const char* title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CWindowFrame*>(w);
            frame != nullptr && frame->HasWindow() && frame->windowTitle() == title)
            return frame;
    return nullptr;
}

// One reading, then the client area painted and grabbed.
QImage StepAndGrab(CWindowFrame& frame) {
    Check(Paces().back()->Step(), "the window's reader takes a reading");
    Settle();
    frame.ClientArea()->repaint();
    return frame.ClientArea()->grab().toImage();
}

COLORREF At(const QImage& image, LONG x, LONG y) {
    return platform::ui::FromQColor(image.pixelColor(x, y));
}

// The face of a lamp: its centre pixel.
COLORREF Face(UINT lamp) {
    return At(WindowBitmap(static_cast<int>(lamp))->Image(), 5, 6);
}

ULONG References(IUnknown& object) {
    object.AddRef();
    return object.Release();
}

// Each card: its I/O block, its serial and input clock by parameter, its status block with the
// present signals, and the ADAT interface.
void Answer(DspMailboxPeer& peer, std::uint32_t board) {
    const std::uint32_t ioBlock = peer.Place("\0\0\0\0\0\0\0\0", 8);
    peer.SetAnswer(50, MailboxAnswer{ioBlock, 0, 0});
    const std::uint32_t status[3] = {kPresent[board], 0, 0};
    peer.SetAnswer(103, MailboxAnswer{peer.Place(status, sizeof status), 0, 0});
    peer.SetResponder(92, [board](const MailboxRequest& r) {
        std::uint32_t jitter = 0;
        std::memcpy(&jitter, &kJitter, sizeof jitter);
        if (r.words[0] == 48) return MailboxAnswer{static_cast<std::uint32_t>(kDeviation), 0, 0};
        if (r.words[0] == 49) return MailboxAnswer{jitter, 0, 0};
        return MailboxAnswer{kSerials[board], 0, 0};
    });
    peer.SetResponder(104, [](const MailboxRequest& r) {
        return MailboxAnswer{r.words[2] == kAdat ? 1u : 0u, 0, 0};
    });
}

// The lamps of "Optical A" and "Optical B" on each board's block follow its card's presence.
void CheckOpticalLamps(const QImage& image, const IOStatusLayout& layout) {
    Check(layout.blocks.size() == 2, "one block per board");
    for (std::size_t p = 0; p < layout.blocks.size() && p < 2; ++p) {
        int seen = 0;
        for (const IOStatusRow& row : layout.blocks[p].rows) {
            const LONG signal = row.text == u"Optical A" ? 4 : row.text == u"Optical B" ? 8 : 0;
            if (signal == 0 || row.present.empty()) continue;
            ++seen;
            const bool present = (kPresent[p] & static_cast<std::uint32_t>(signal)) != 0;
            const POINT at = row.present[0].at;
            Check(
                At(image, at.x + 5, at.y + 6) == Face(present ? kLampPresentLit : kLampPresentDark),
                present ? "a signal the card reports lights its lamp"
                        : "a signal the card does not report leaves its lamp dark");
        }
        Check(seen == 2, "each board's ADAT interface gives its two optical rows");
    }
}

void ShowStatus(CManager& manager, Windows& windows) {
    platform::RegistryKey config =
        dspcard_files::CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
    platform::RegistryKey home =
        dspcard_files::CreateKey(platform::RegistryKey::CurrentUser(), u"Software\\Host");
    platform::RegistryKey ondrel = dspcard_files::CreateKey(config, u"Ondrel");
    ondrel.SetDword(u"BoardCount", 2);
    for (DWORD n = 0; n < 2; ++n) {
        platform::RegistryKey b = dspcard_files::CreateKey(
            ondrel, n == 0 ? std::u16string_view(u"Board0") : std::u16string_view(u"Board1"));
        b.SetDword(u"TriMediaNumber", n);
        b.SetDword(u"SerialNumber", kSerials[n]);
        b.SetDword(u"DaughterCardType", 1);
        b.SetDword(u"ProcessingMode", n + 1);
    }
    HRESULT hr =
        manager.InitPlatforms(TarnMT_STANDARD, TarnPT_ONDREL, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the DSP-card platform starts on both boards", hr);
    if (FAILED(hr)) return;

    platform::com::ComPtr<ITarnIOStatus> status;
    hr = manager.QueryInterface(IID_ITarnIOStatus, status.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && status, "the manager offers the I/O status", hr);
    if (!status) return;
    Check(status->ShowIOStatusWindow(1, nullptr) == S_OK, "the I/O status opens");
    auto* window = dynamic_cast<CTarnIOStatWnd*>(windows.made[WindowKind::IOStatus]);
    CWindowFrame* frame = FrameTitled("I/O Status");
    Check(window != nullptr && frame != nullptr, "the I/O status is on the screen");
    if (window == nullptr || frame == nullptr) return;
    Paces().back()->AwaitReader();
    QImage image = StepAndGrab(*frame);
    CheckOpticalLamps(image, window->Layout());

    const ULONG before = References(manager);
    for (int paint = 0; paint < 100; ++paint) image = StepAndGrab(*frame);
    Check(References(manager) == before, "a hundred readings and paints hold no reference");
    CheckOpticalLamps(image, window->Layout());

    // The close box asks the manager, which ends the window and empties its slot.
    frame->close();
    Settle();
    LONG shown = 1;
    Check(status->IsIOStatusWindowShown(&shown) == S_OK && shown == 0 &&
              FrameTitled("I/O Status") == nullptr,
          "the close box ends the I/O status through the manager");

    platform::com::ComPtr<ITarnInputCheck> check;
    hr = manager.QueryInterface(IID_ITarnInputCheck, check.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && check && check->ShowInputCheckWindow(1, nullptr) == S_OK,
          "the input check opens", hr);
    auto* input = dynamic_cast<CTarnInputCheckWnd*>(windows.made[WindowKind::InputCheck]);
    frame = FrameTitled("Tarn Input Check");
    Check(input != nullptr && frame != nullptr, "the input check is on the screen");
    if (input == nullptr || frame == nullptr) return;
    Paces().back()->AwaitReader();
    image = StepAndGrab(*frame);
    const InputCheckReading reading = input->Reading();
    Check(reading.deviation == kDeviation && reading.jitter == kJitter,
          "the input check reads the first card's deviation and jitter");
    // +150 ppm: the bar from 120 to 165 of the deviation panel at (70, 40).
    Check(At(image, 70 + 145, 48) == RGB(255, 31, 0), "the deviation bar shows the card's answer");
    Check(check->ShowInputCheckWindow(0, nullptr) == S_OK, "the input check closes");
    Settle();
}

}  // namespace

int main(int argc, char** argv) {
    tessel_machine::HostName() = "tarn_ui_io_status_cards_host";
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarn_ui_io_status_cards_host <libraries> <drivers>\n");
        return 2;
    }
    const fs::path root =
        fs::temp_directory_path() / ("tarn-io-status-cards-" + std::to_string(::getpid()));
    if (!dspcard_files::InstallFiles(root, argv[1], argv[2])) {
        std::fprintf(stderr,
                     "tarn_ui_io_status_cards_host: the machine's files cannot be installed\n");
        fs::remove_all(root);
        return 2;
    }
    platform::ui::TestApplication();
    Windows windows;
    IMonitoringWindowFactory* previousWindows = SetMonitoringWindowFactory(&windows);
    IWindowViewFactory* previousViews = SetWindowViewFactory(&WindowFrameFactory());
    history_testing::SetPaceMaker(&NextPace);
    const auto cardMaker = tarn::kernel::RegisterOndrelFactory();
    {
        dspcard_files::TwoBoards made =
            dspcard_files::InstallTwoBoards(kMemoryPhysical, kMemorySize);
        Check(made.machine != nullptr && made.peers.size() == 2,
              "the machine's boards are installed, a card program answering on each");
        auto& machine = made.machine;
        auto& peers = made.peers;
        for (std::uint32_t i = 0; i < peers.size(); ++i) Answer(*peers[i], i);
        if (peers.size() == 2) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                platform::com::ComPtr<platform::com::Object<CManager>> manager;
                const HRESULT hr = platform::com::MakeObject<CManager>(manager);
                Check(hr == S_OK && manager, "the manager is made", hr);
                if (manager) ShowStatus(*manager, windows);
                // Ended here, the back-ends do not wait out the programs' exit time.
                for (std::uint32_t dsp = 0; dsp < 2; ++dsp) machine->EndProgram(dsp);
                manager.Reset();
                Settle();
            }
            CoUninitialize();
        }
        peers.clear();
    }
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformDspCards, cardMaker);
    history_testing::SetPaceMaker(nullptr);
    SetWindowViewFactory(previousViews);
    SetMonitoringWindowFactory(previousWindows);
    fs::remove_all(root);
    return tessel_machine::Failures() == 0 ? 0 : 1;
}
