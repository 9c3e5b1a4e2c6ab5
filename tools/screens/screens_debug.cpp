/*
 * Saves pictures of three debug windows: a graph, a log and a routing dialog. The graph is fed
 * through a trace feed that this code shares with it, the log shows a ring written just before it
 * opens, and the dialog reads a made-up kernel from Kernels. Each window is opened, filled, shown,
 * grabbed and destroyed before the next, because Grab takes whichever frame is visible. A window
 * that fails to open only clears the result, so the others are still drawn and the view factory is
 * put back at the end.
 */
#include <QApplication>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "tarn/ui/windows/model/debug_dialogs.h"
#include "tarn/ui/windows/model/debug_graph.h"
#include "tarn/ui/windows/model/debug_kivo.h"
#include "tarn/ui/windows/window_frame.h"
#include "tools/screens/screens.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace tarn::ui::screens {

namespace {

using namespace tarn::monitoring;
using namespace tarn::ui::windows;

// Supplies the owner record alone; the lines in the log picture come from the ring that Debug
// writes.
class Board final : public IDebugDialogSource {
public:
    MemoryOwner Owner() override { return {false, 1234, 0, 4}; }
};

// A studio kernel of eight inputs and four buses, patched to playback, live inputs and buses.
class Kernels final : public IDebugKivoSource {
public:
    MemoryOwner Owner() override { return {false, 1234, 0, 1}; }
    KivoSnapshot Snapshot(int kernel) override {
        KivoSnapshot s;
        s.kernels = {0x1a40, 0x2b80};
        // Kernel 0 is the one with contents. For another index the snapshot carries just the list
        // of kernels.
        if (kernel != 0) return s;
        s.selected = true;
        s.inputs = 6;
        s.buses = 3;
        for (ULONG bus = 0; bus < s.buses; ++bus)
            for (ULONG input = 0; input < s.inputs; ++input) {
                // The matrix is stored bus by bus, so a crosspoint sits at bus * inputs + input.
                // Bus 0 reads 1, 0.35, 0.35, 0, 1, 0.35, which puts full, partial and zero gains
                // into one row.
                s.gains.push_back(input % 4 == bus ? 1.0f : (input + bus) % 3 == 0 ? 0.0f : 0.35f);
                // Differs at each crosspoint, so a swapped row or column shows in the picture:
                // input 5 on bus 2 gives 22.
                s.delays.push_back(static_cast<LONG>(input * 4 + bus));
            }
        const ULONG kinds[] = {4, 4, 4, 4, 2, 2, 0, 7};
        for (ULONG i = 0; i < s.inputs; ++i) {
            s.inPatch.push_back({0x100 + i, kinds[i], i % 4});
            // Inputs 4 and 5 get zero as the first value, so the picture has rows with and without
            // one.
            s.directIn.push_back({i < 4 ? 0x200 + i : 0, 2, i});
            s.directOut.push_back({i < 4 ? 0x300 + i : 0, 5, i});
            s.preMix[0].push_back({0x400 + i, 3, i});
            s.preMix[1].push_back({i % 2 == 0 ? 0x500 + i : 0, 1, i});
        }
        for (ULONG bus = 0; bus < s.buses; ++bus) {
            s.inPatchBus.push_back({0x600 + bus, bus < 2 ? 6u : 13u, bus});
            s.postMix[0].push_back({0x700 + bus, 3, bus});
            s.postMix[1].push_back({0x800 + bus, 12, bus});
            for (ULONG column = 0; column < 4; ++column)
                s.outGain[column].push_back({column == 0 ? 0x900 + bus : 0, 24, bus});
        }
        // The engine's split over two cores.
        s.allocation.inputs[0] = 4;
        // The two cores' shares have to add up to the counts above: 4 + 2 inputs and 2 + 1 buses.
        // Change them together.
        s.allocation.inputs[1] = 2;
        s.allocation.buses[0] = 2;
        s.allocation.buses[1] = 1;
        s.type = 0x1021;
        return s;
    }
    bool Counters(ULONG& host, ULONG& dsp) override {
        host = 18342;
        dsp = 18340;
        return true;
    }
    ULONG OverloadCount() override { return 2; }
};

// Runs pending events first so that a window just shown is laid out and painted. Returns false
// when no frame is visible; with several, the last one decides both the file and the result.
bool Grab(const QDir& folder, const char* name) {
    QApplication::processEvents();
    bool ok = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = dynamic_cast<CWindowFrame*>(w); frame != nullptr && frame->isVisible())
            ok = Save(folder, name, frame->GrabWindow(), 1);
    return ok;
}

}  // namespace

// The LTC-lock graph while locking, the debug log of a written ring and the routing debug
// dialog of a small studio kernel.
bool Debug(const QDir& folder) {
    IWindowViewFactory* previous = SetWindowViewFactory(&WindowFrameFactory());
    bool ok = true;

    // Held by the graph's source and by this function alike, so data added below reaches the
    // graph.
    auto feed = std::make_shared<CDebugTraceFeed>(3);
    feed->SetTrace(0, {true, 1920});
    feed->SetTrace(1, {true, 8});
    feed->SetTrace(2, {true, 4});
    auto* graph = new CTarnDebugGraphWnd(std::make_unique<CDebugGraphSource>(feed), nullptr);
    if (graph->Open(nullptr)) {
        float integrator = 0;
        for (int i = 0; i < 100; ++i) {
            const float error = 1500.0f * std::exp(-i / 30.0f) * std::cos(i / 6.0f);
            // At i = 0 the error is 1500, so 8 * 1500 / 1920 = 6.25 is clamped to 4 and p is 0.04.
            // The integrator becomes 0.04 and the second trace (0.08 + 4) / 2 = 2.04. The clamps
            // keep the second trace within 5.5 and the third within 3.5, inside the 8 and 4 given
            // to SetTrace.
            const float p = std::clamp(8.0f * error / 1920.0f, -4.0f, 4.0f) / 100.0f;
            integrator = std::clamp(integrator + p, -3.5f, 3.5f);
            feed->AddData(0, error);
            feed->AddData(1, (integrator * 2 + p * 100) / 2);
            feed->AddData(2, integrator);
            // Taken after all three traces have their new value, so one sample holds figures of
            // the same step.
            graph->AcquireNow();
        }
        graph->Show();
        ok &= Grab(folder, "window-debug-graph");
        graph->Destroy();
    } else {
        ok = false;
    }

    // The ring under a name of this run's own.
    ::setenv("TARN_IPC_PREFIX", ("tarn-screens-" + std::to_string(::getpid())).c_str(), 1);
    {
        CVNAL_TargetDbgPrintf ring;
        ok &= ring.Init(4096, nullptr, true);
        // The text is written before the dialog opens, so the ring already has lines to show.
        ring.Printf("Tessel started: 2 cores, frame 64\n");
        for (int i = 0; i < 12; ++i)
            ring.Printf("core %d: period %d us, load %d%%\n", i % 2, 1333, 20 + i * 3);
        ring.Printf("studio 0x1a40 running\n");
        auto* log = new CTarnDebugLogDlg(std::make_unique<Board>(), nullptr);
        if (log->Open(nullptr)) {
            log->Show();
            ok &= Grab(folder, "window-debug-log");
            log->Destroy();
            // The dialog, with its hold on the ring, goes before the ring does.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            ok = false;
        }
    }
    ::unsetenv("TARN_IPC_PREFIX");

    // Wide enough for the crosspoints' texts.
    if (auto key = platform::RegistryKey::CurrentUser().Create(
            u"Software\\Corvane\\Tarn\\TarnProfiling\\DebugKivo\\Board0")) {
        // Stored before the dialog is made: a rectangle of 760 by 620 pixels. If the key can't be
        // created the picture is still taken, only without this size.
        key.value.SetDword(u"Left", 100);
        key.value.SetDword(u"Top", 100);
        key.value.SetDword(u"Right", 860);
        key.value.SetDword(u"Bottom", 720);
    }
    auto* kivo = new CTarnDebugKivoDlg(std::make_unique<Kernels>(), nullptr);
    if (kivo->Open(nullptr)) {
        kivo->AcquireNow();
        kivo->Refresh();
        kivo->AcquireNow();
        kivo->Refresh();
        kivo->Show();
        ok &= Grab(folder, "window-debug-kivo");
        kivo->Destroy();
    } else {
        ok = false;
    }
    QApplication::processEvents();
    SetWindowViewFactory(previous);
    return ok;
}

}  // namespace tarn::ui::screens
