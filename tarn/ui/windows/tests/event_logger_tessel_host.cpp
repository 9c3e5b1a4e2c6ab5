// A host on the Tessel machine (tessel_machine.h) with an offscreen QApplication, the manager
// in its own image and the windows' views: with the engine's user event log switched on, it
// opens the manager's "Event Logger" window, logs while it sends the engine commands, and stops,
// which writes the trace file into the folder named by TARN_EVENT_TRACE_DIR.
// Usage: tarn_ui_event_logger_tessel_host <manager libraries> <driver files> <vorak> <nic driver>.
// Exit code 0 when every check held; each failed check is printed.

#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "platform/registry/registry.h"
#include "tarn/com/manager.h"
#include "tarn/com/monitoring/debug_windows.h"
#include "tarn/ui/windows/model/event_logger_window.h"
#include "tarn/ui/windows/tests/tessel_window_host.h"

namespace {

using namespace tessel_machine;
using tessel_window_host::RunUntil;
using tessel_window_host::Windows;
using namespace tarn::monitoring;
using namespace tarn::ui::windows;
using tarn::com::CManager;

void LogTheEngine(CManager& manager, Windows& windows) {
    const char* folder = std::getenv("TARN_EVENT_TRACE_DIR");
    Check(folder != nullptr, "a trace folder is named");
    if (folder == nullptr) return;
    auto debug = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Debug");
    Check(bool(debug) && debug.value.SetDword(u"DebugEnableRTXUserEventLog", 1) == 0,
          "the engine's user event log is switched on");

    platform::RegistryKey config, home;
    WriteSettings(config, home);
    const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_ONDREL);
    HRESULT hr = manager.InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config, &home, nullptr);
    Check(hr == S_OK, "the Tessel platform starts with the board", hr);
    if (FAILED(hr)) return;

    platform::com::ComPtr<ITarnDebugWindows> debugWindows;
    hr = manager.QueryInterface(IID_ITarnDebugWindows, debugWindows.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && debugWindows, "the manager offers its debug windows", hr);
    if (!debugWindows) return;
    Check(debugWindows->ShowEventLoggerWindow(1, nullptr) == S_OK, "the event logger opens");
    LONG shown = 0;
    Check(debugWindows->IsEventLoggerWindowShown(&shown) == S_OK && shown == 1,
          "the manager says it is open");
    auto* window = windows.Made<CVNEventLoggerWnd>(WindowKind::EventLogger);
    CWindowFrame* frame = tessel_window_host::FrameTitled("Event Logger");
    Check(window != nullptr && frame != nullptr, "the window is on the screen");
    if (window == nullptr || frame == nullptr) return;
    window->Controls()->SetWindowText(CVNEventLoggerWnd::kTraceEdit,
                                      (std::filesystem::path(folder) / "engine.tdi").u16string());
    auto* button = qobject_cast<QPushButton*>(frame->Control(CVNEventLoggerWnd::kStartStop));
    Check(button != nullptr, "the window has its Start button");
    if (button == nullptr) return;

    QTest::mouseClick(button, Qt::LeftButton);
    Check(RunUntil([&] { return button->text() == "Stop"; }), "logging");
    window->Drain();
    // Each of these is a command the engine handles, and records.
    for (int i = 0; i < 5; ++i) {
        ULONG samples = 0;
        manager.GetHostInsertBufferSize(&samples);
    }
    // Periods as the kernel reports them to the manager, which hands each to its clients.
    platform::com::ComPtr<ITarnSyncClient> periods;
    manager.QueryInterface(IID_ITarnSyncClient, periods.ReleaseAndGetVoidAddressOf());
    Check(periods != nullptr, "the manager takes the kernel's periods");
    BYTE ltc[8] = {}, vitc[8] = {};
    for (LONGLONG i = 1; periods && i <= 4; ++i)
        periods->OnSyncInterrupt(i * 1024, 0, 0, ltc, vitc, static_cast<ULONG>(i));
    QTest::mouseClick(button, Qt::LeftButton);
    Check(RunUntil([&] { return button->text() == "Start"; }), "stopped");
    window->Drain();
    Check(window->WrittenTraces().size() == 1, "one trace file is written");

    Check(debugWindows->ShowEventLoggerWindow(0, nullptr) == S_OK, "the event logger closes");
    Check(RunUntil([] { return tessel_window_host::FrameTitled("Event Logger") == nullptr; }),
          "the window is gone");
}

}  // namespace

int main(int argc, char** argv) {
    Windows windows;
    // What the library registers when it loads; this host has the manager in its own image.
    SetEventLoggerWindowMaker(&MakeEventLoggerWindow);
    return tessel_window_host::Run(
        argc, argv, "tarn_ui_event_logger_tessel_host", windows,
        [&windows](CManager& manager, TriMediaMachine&, DspMailboxPeer&) {
            LogTheEngine(manager, windows);
        },
        [] {});
}
