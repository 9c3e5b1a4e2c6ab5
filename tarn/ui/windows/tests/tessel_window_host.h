#pragma once
// What the hosts of the windows on the Tessel machine (tessel_machine.h) share: an offscreen
// QApplication, the windows' views, both back-ends registered, a manager in the host's own
// image, and the frames on the screen found by their titles.

#include <QApplication>
#include <QElapsedTimer>

#include <map>

#include "platform/com/object.h"
#include "platform/ui/test_application.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/tessel_machine.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/window_frame.h"

namespace tessel_window_host {

// The library's factory, keeping the window of each kind it made last and how many it made.
class Windows final : public tarn::monitoring::IMonitoringWindowFactory {
public:
    using WindowKind = tarn::monitoring::WindowKind;
    tarn::monitoring::IMonitoringWindow* CreateMonitoringWindow(
        WindowKind kind, tarn::monitoring::WindowSourcePtr source, void* parent,
        tarn::monitoring::CWindowSlot* slot) override {
        tarn::monitoring::IMonitoringWindow* window =
            tarn::ui::windows::LibraryWindowFactory().CreateMonitoringWindow(
                kind, std::move(source), parent, slot);
        made[kind] = window;
        ++count[kind];
        return window;
    }
    // The last window of the kind as a `Window`; null when none was made or it is another.
    template <class Window>
    Window* Made(WindowKind kind) {
        return dynamic_cast<Window*>(made[kind]);
    }
    std::map<WindowKind, tarn::monitoring::IMonitoringWindow*> made;
    std::map<WindowKind, int> count;
};

inline tarn::ui::windows::CWindowFrame* FrameTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<tarn::ui::windows::CWindowFrame*>(w);
            frame != nullptr && frame->isVisible() && frame->windowTitle() == title)
            return frame;
    return nullptr;
}

// Runs the event loop until `done` holds, for at most `seconds` (false then).
template <class Done>
bool RunUntil(Done done, int seconds = 30) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The host's main: `show` (manager, the board's machine, its program) runs with the windows
// `windows` makes; `ended` runs once the manager is gone. Returns the exit code.
template <class Show, class Ended>
int Run(int argc, char** argv, const char* name, Windows& windows, Show show, Ended ended) {
    using namespace tessel_machine;
    HostName() = name;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <libraries> <drivers> <vorak> <nic>\n", name);
        return 2;
    }
    platform::ui::TestApplication();
    auto* previousWindows = tarn::monitoring::SetMonitoringWindowFactory(&windows);
    auto* previousViews =
        tarn::monitoring::SetWindowViewFactory(&tarn::ui::windows::WindowFrameFactory());
    const auto tesselMaker = tarn::kernel::RegisterRtxNativeFactory();
    const auto cardMaker = tarn::kernel::RegisterOndrelFactory();
    const int code = RunOnMachine(
        Paths{argv[1], argv[2], argv[3], argv[4]},
        [&](TriMediaMachine& machine, DspMailboxPeer& peer, DspCard&) {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                platform::com::ComPtr<platform::com::Object<tarn::com::CManager>> manager;
                const HRESULT hr = platform::com::MakeObject<tarn::com::CManager>(manager);
                Check(hr == S_OK && manager, "the manager is made", hr);
                if (manager) show(*manager, machine, peer);
                machine.EndProgram(0);
                manager.Reset();
                QCoreApplication::processEvents();
                ended();
            }
            CoUninitialize();
        });
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformDspCards, cardMaker);
    tarn::kernel::SetFactoryMaker(tarn::kernel::kPlatformTessel, tesselMaker);
    tarn::monitoring::SetWindowViewFactory(previousViews);
    tarn::monitoring::SetMonitoringWindowFactory(previousWindows);
    return code;
}

}  // namespace tessel_window_host
