#pragma once
// Bring-up of the real-time network driver: makes sure its process runs (once per machine),
// hands it the memory driver's regions, exchanges commands with it on command channel 0 and
// waits for its end.
//
// Every operation is serialised across the machine's processes by one named mutex. No wait is
// unbounded: the mutex is waited for at most the driver start's time-out and a margin (a start
// in another process holds it that long), the exit by its own setting. A mutex whose owner
// died is taken over, and that is reported.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/process.h"
#include "tarn/kernel/rtx_full_duplex_controller.h"
#include "tarn/kernel/tessel_memory.h"
#include "vncommon/vnal/vnal_controller.h"

namespace tarn::kernel {

inline constexpr const char16_t* kTesselNicMutexName = u"{FF4E5994-CCB9-4678-B5D4-DE2745BD3335}";
inline constexpr const char* kTesselNicProgram = "RTXTesselNIC.rtss";
inline constexpr const char* kTesselNicLibrary = "VNRtE1000.rtdll";
// Sent before an old engine is stopped, and after.
inline constexpr DWORD kTesselNicCommandBeforeStop = 100;
inline constexpr DWORD kTesselNicCommandAfterStop = 101;

// The host end of command channel 0 to the driver (half duplex).
class CHostRTXTesselNICController : public CVNAL_RTXFullDuplexController {
public:
    CHostRTXTesselNICController() : CVNAL_RTXFullDuplexController(false, 0, 3) {}
    ~CHostRTXTesselNICController() override { Stop(false); }
    void OnThreadStart() override {}
    void OnThreadEnd() override {}
};

struct TesselNicSettings {
    std::chrono::milliseconds startTimeout{300000};
    // Added to the start time-out for waits on the mutex.
    std::chrono::milliseconds mutexMargin{30000};
    std::chrono::milliseconds exitTimeout{30000};
    std::chrono::milliseconds requestTimeout{CVNAL_RTXFullDuplexController::kDefaultRequestTimeout};
    // The clock the waits for the driver's start and exit run out on.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// The memory driver's record: S_OK with `*haveRecord` telling whether it was read; a failure
// when the driver cannot be opened.
using TesselNicMemoryReader = std::function<HRESULT(TesselMemoryRecord* record, bool* haveRecord)>;

class CTesselNICLauncher {
public:
    CTesselNICLauncher();
    ~CTesselNICLauncher();
    CTesselNICLauncher(const CTesselNICLauncher&) = delete;
    CTesselNICLauncher& operator=(const CTesselNICLauncher&) = delete;

    // Before Open.
    void SetSettings(const TesselNicSettings& settings) { settings_ = settings; }
    void SetMemoryReader(TesselNicMemoryReader reader) { memoryReader_ = std::move(reader); }

    // Creates or opens the mutex and starts the channel; S_OK or E_FAIL.
    HRESULT Open();
    bool IsDriverRunning();
    // True when the driver runs already or, started here, announced itself within the start
    // time-out. A driver that did not is stopped again.
    bool StartDriver();
    // One exchange on the channel; E_FAIL without the mutex or when it cannot be taken.
    HRESULT Send(DWORD command, DWORD subCommand, const void* in, DWORD inLength, void* out,
                 DWORD outLength);
    // True when the driver is not running or set its exit event within the exit time-out.
    bool WaitDriverExit();
    void Close();

    // Whether StartDriver started a process (rather than finding the driver running).
    bool StartedDriver() const { return driverProcess_ != nullptr; }
    // The process StartDriver started, or null.
    platform::Process* DriverProcess() const { return driverProcess_.get(); }
    // How many times the mutex was taken over from an owner that died.
    DWORD AbandonedMutexCount() const { return abandoned_; }

    // The driver's arguments: "1" or "0" for the debug print, then for each of the four
    // regions its address ("%p") and its size in KiB ("%d"), when the record is given.
    static std::vector<std::string> DriverArguments(bool debugPrint, const TesselMemoryRecord* record);
    // The arguments as one text, each followed by a space.
    static std::string ArgumentText(const std::vector<std::string>& arguments);

private:
    class MutexLock;
    bool StartDriverLocked();

    TesselNicSettings settings_;
    TesselNicMemoryReader memoryReader_;
    std::unique_ptr<platform::NamedMutex> mutex_;
    CHostRTXTesselNICController controller_;
    std::unique_ptr<platform::Process> driverProcess_;
    DWORD abandoned_ = 0;
};

// The Tessel start's bring-up of the driver: Open and StartDriver (either failing reports
// 0xC0020208 once and fails with E_FAIL), command 100, `stopOldEngine`, command 101.
HRESULT BringUpTesselNic(CTesselNICLauncher& launcher, const std::function<void()>& stopOldEngine);

}  // namespace tarn::kernel
