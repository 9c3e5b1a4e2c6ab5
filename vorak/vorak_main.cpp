#include "vorak/vorak_main.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <memory>
#include <string>

#include "dsp/kernel/kernel_stages.h"
#include "platform/core/hresult.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/ipc/process.h"
#include "platform/rtx/clock.h"
#include "platform/rtx/console.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/priority.h"
#include "platform/rtx/rtss.h"
#include "platform/rtx/shutdown.h"
#include "platform/sync/thread_ref.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vorak/event_logger.h"
#include "vorak/io_devices_adapter.h"
#include "vorak/nic_driver_export.h"
#include "vorak/print_road.h"
#include "vorak/rtx_controller.h"

namespace vorak {
namespace {

constexpr ULONG kShutdownHandlerPriority = 125;
constexpr DWORD kSynchronize = 0x100000;

// Denormal samples cost the kernels dearly: flush them to zero and treat them as zero, in this
// thread and every thread it starts. Each step reports a status as the signal-processing
// library did; these cannot fail.
void InitSignalProcessing() {
    constexpr int kNoError = 0;
    constexpr const char* kNoErrorText = "No errors";
    VorakPrint("Intel IPP -- warning %d, %s\n", kNoError, kNoErrorText);
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    VorakPrint("Intel IPP -- warning %d, %s\n", kNoError, kNoErrorText);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    VorakPrint("Intel IPP -- warning %d, %s\n", kNoError, kNoErrorText);
}

void PrintBanner() {
    VorakPrint("\n============================================================\n");
    VorakPrint("Vorak in release\n");
    VorakPrint("Version 1.0; %s\n", __DATE__);
    VorakPrint("\n");
    VorakPrint("============================================================\n");
    const DWORD thread = platform::CurrentThreadId();
    VorakPrint("Process           ID = %d\n", static_cast<int>(platform::GetCurrentProcessId()));
    VorakPrint("wmain             ID = %d(0x%x), priority %d\n", thread, thread,
               platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()));
}

// RTX's shutdown notification: give the host time to stop the engine through the channel.
void ShutdownHandler(void* /*context*/, LONG reason) {
    const char* name = reason == platform::rtx::RT_SHUTDOWN_NT_SYSTEM_SHUTDOWN
                           ? "RT_SHUTDOWN_NT_SYSTEM_SHUTDOWN"
                       : reason == platform::rtx::RT_SHUTDOWN_NT_STOP ? "RT_SHUTDOWN_NT_STOP"
                                                                      : "UNKNOWN";
    platform::rtx::RtPrintf("SHUTDOWN HANDLER: Received \"%s\" notification from RTX.\n", name);
    platform::rtx::RtPrintf("Sleeping 10 seconds and then continuing the shutdown sequence.\n");
    platform::rtx::SleepFor(10000LL * 10000);
}

}  // namespace

int VorakMain() {
    // Before any thread: see FixFutexTable.
    platform::rtx::FixFutexTable();
    // The network cards named for this engine; without them the engine runs without network
    // I/O.
    std::unique_ptr<platform::devices::nic::Driver> nics;
    if (!platform::devices::nic::Driver::InterfacesFromEnvironment().empty()) {
        std::string error;
        nics = platform::devices::nic::Driver::StartFromEnvironment(&error);
        if (!nics) platform::rtx::RtPrintf("Network driver not started: %s\n", error.c_str());
    }
    CNICDriverExportLink& link = NICDriverExportLink();
    if (!link.Link()) {
        platform::rtx::RtPrintf("RtCreateSharedMemory(RTXTesselNICExport) failed\n");
        return kExitNoExportLink;
    }
    // Every line from here on also goes to the ring the engine library's debug log reads; the
    // road is closed, its last lines written, on every way out.
    PrintRoad().Open();
    struct CloseRoad {
        ~CloseRoad() { PrintRoad().Close(); }
    } closeRoad;
    InitSignalProcessing();
    PrintBanner();

    auto ready = platform::rtx::RtCreateEventW(FALSE, FALSE, kReadyEventName);
    if (!ready) {
        VorakPrint("Failed to create ready event 0x%x\n", GetLastError());
        link.Unlink();
        return kExitCannotAnnounce;
    }

    // Without the stage routines the engine walks the studios' kernels and processes nothing.
    NativeAudioEngineOptions engine;
    engine.stages = &dsp::EngineStageRoutines();
    auto controller = std::make_unique<CRTXController>(0, IODevicesFactory(), engine);
    if (!controller->StartWithMonitor()) {
        VorakPrint("Controller failed to start\n");
        controller->Stop();
        link.Unlink();
        return kExitControllerFailed;
    }

    auto shutdown = platform::rtx::RtAttachShutdownHandler(0, &ShutdownHandler, controller.get(),
                                                           kShutdownHandlerPriority);
    if (!shutdown) {
        VorakPrint("Shutdown: Error: Could not attach shutdown handler.  GetLastError = %d\n",
                   GetLastError());
        controller->Stop();
        link.Unlink();
        return kExitShutdownHandlerFailed;
    }

    platform::rtx::RtSetEvent(ready.get());
    controller->WaitForTermination();
    // A controller that stopped serving without being told to is a failure the launcher sees.
    const int exitCode = controller->EndedByExit() ? 0 : kExitControllerFailed;
    controller->Stop();
    controller.reset();
    // No thread logs any more.
    ShutdownUserEventLog();
    platform::rtx::RtReleaseShutdownHandler(shutdown);
    VorakPrint("Exiting\n");

    auto died = platform::rtx::RtOpenEventW(kSynchronize, FALSE, kDiedEventName);
    if (!died) VorakPrint("Failed to open died event 0x%x\n", GetLastError());
    link.Unlink();
    PrintRoad().Close();
    if (died) platform::rtx::RtSetEvent(died.get());
    return exitCode;
}

}  // namespace vorak
