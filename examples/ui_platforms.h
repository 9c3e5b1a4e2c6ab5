// The example UI host's platforms: what lies under the library on each (the machine, its
// peers and processes, the settings) and how a studio is patched there. The host does the rest:
// its registry, the library and the UI module registered, the manager made through the
// component runtime, the studio's playback in a loop, its recording, its window.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "examples/tic_lateness.h"
#include "platform/com/com_ptr.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/typelib/tarnlib.h"

namespace ui_host {

// The build tree's programs and folders (the host's defaults).
struct Paths {
    std::string library;           // libtarn.so
    std::string uiModule;          // libtarn_ui.so
    std::string managerLibraries;  // the card programs' folder the simulated machines link
    std::string driverFiles;       // the kernel driver files
    std::string vorak, nicDriver;  // the engine and the network driver's program
    std::string jackDriver;        // the JACK audio driver's server module
    std::string probe;             // rtp_first_frame.py, which tells when a stream arrives
};

class Platform {
public:
    virtual ~Platform() = default;

    // "native", "road", "tessel" or "dspcards".
    virtual const char* Name() const = 0;

    // First thing in main, while the process has one thread and before the QApplication: the
    // machine, its peers and processes. TARN_REGISTRY_DIR already names the host's registry.
    // False with the reason when this machine cannot carry the platform (the host exits 2).
    virtual bool Prepare(std::string* why) = 0;

    // With the library registered and the manager made: registers what else the platform needs,
    // writes its settings and starts it (InitPlatforms, 48 kHz, the timecode running). False
    // when a step failed, each said through tessel_machine::Check (the host exits 1).
    virtual bool Start(ITarnManager9& manager) = 0;

    // A studio whose playback streams 1-2 reach the platform's outputs and whose record streams
    // 1-2 take what the platform brings in, both pairs registered; null after a failed step
    // (said through Check).
    virtual platform::com::ComPtr<ITarnStudio> MakeStudio(ITarnManager9& manager) = 0;

    // The hardware status bits (ITarnManager::GetHardwareStatus) that count as lost periods here.
    virtual ULONG LostPeriodBits() const = 0;
    // The engine's period in samples where the platform's network node says in engine.log how
    // many periods it lost ("N periods lost: ..."); 0 where nothing says how many.
    virtual ULONG NodePeriod() const { return 0; }

    // What the status line says of the clock ("locked to ptp4l", "JACK's clock", ...). On the Qt
    // thread; never blocks.
    virtual std::string Lock() = 0;

    // What the node's sinks have counted lost since they were added (late, missing, out of
    // order, duplicated, summed over the sinks); none where the platform has no sinks.
    virtual std::optional<demo::SinkLosses> SinkLosses(ITarnManager9& /*manager*/) {
        return std::nullopt;
    }

    // Whether what the studio records must be the programme bit-exact (a loop back of its own
    // outputs); false where the inputs carry something else.
    virtual bool LoopsBack() const = 0;

    // Whether the studio's transport waits for timecode before it moves: then nothing plays
    // until a timecode source runs.
    virtual bool TransportWaitsForTimecode() const { return false; }

    // Before the manager's last release, with the studio gone: the platform's own objects on the
    // manager (timecode, streams, ticking threads) end.
    virtual void Stop() = 0;

    // After the manager's release and the library's unregistering: everything Prepare and Start
    // made goes (processes, namespaces, shared memory, files outside the output folder). Also
    // called when Prepare failed half-way. Must be safe to call twice.
    virtual void End() = 0;
};

std::unique_ptr<Platform> MakeNativePlatform(const Paths& paths);
std::unique_ptr<Platform> MakeRoadPlatform(const Paths& paths);
std::unique_ptr<Platform> MakeTesselPlatform(const Paths& paths);
std::unique_ptr<Platform> MakeDspCardsPlatform(const Paths& paths);

}  // namespace ui_host
