/*
 * Starts the network driver's real-time process at most once per machine and carries commands to
 * it. Open must come first: it creates the named mutex, without which StartDriver, Send and
 * WaitDriverExit fail. Each of these takes the mutex for its whole run, so a start in one process
 * holds off commands and starts in another. Whether the driver runs is judged by the existence of
 * its ready event, not by a process handle, so a driver started elsewhere is found too.
 * BringUpTesselNic puts the steps in order around the stop of an old engine.
 */
#include "tarn/kernel/network/tessel_nic.h"

#include <cinttypes>
#include <cstdio>

#include "platform/core/wstring.h"
#include "platform/devices/nic/nic_driver_process.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/rtss.h"
#include "platform/sync/wait.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/vnal/vnal_print.h"

namespace tarn::kernel {
namespace {

using namespace std::chrono_literals;

constexpr std::u16string_view kRtxKey = u"Software\\Corvane\\Tarn\\RTX";
constexpr std::u16string_view kDebugKey = u"Software\\Corvane\\Tarn\\Debug";
// How often a start looks whether the process it started has ended already.
constexpr std::chrono::milliseconds kStartPollSlice = 50ms;

// Separates two cases: a memory driver that cannot be opened is a failure and stops the start,
// while one that opens but gives no record returns S_OK with haveRecord false, and the start goes
// on without regions.
HRESULT ReadTesselMemoryRecord(TesselMemoryRecord* record, bool* haveRecord) {
    CTesselMemory driver;
    *haveRecord = false;
    if (driver.Open() != S_OK) return E_FAIL;
    *haveRecord = driver.GetInfo(record) == S_OK;
    return S_OK;
}

// A missing key, a missing value or any number other than 1 leaves the debug print off.
bool DebugPrintEnabled() {
    const auto key = platform::RegistryKey::LocalMachine().Open(kDebugKey);
    if (!key) return false;
    const auto value = key.value.QueryDword(u"DebugEnableRTXDbgPrintf2RTXServer");
    return value && value.value == 1;
}

}  // namespace

// Holds the launcher's mutex for one operation.
class CTesselNICLauncher::MutexLock {
public:
    // Callers must check Owned, since the constructor cannot report a failure otherwise. The wait
    // outlasts a full start in another process: with the defaults 300000 + 30000 = 330000 ms.
    explicit MutexLock(CTesselNICLauncher& launcher) : mutex_(launcher.mutex_.get()) {
        if (mutex_ == nullptr) return;
        const auto timeout = launcher.settings_.startTimeout + launcher.settings_.mutexMargin;
        const platform::WaitResult wait = platform::WaitOne(*mutex_, timeout);
        // An abandoned mutex does belong to this caller now, so it falls through to owned_ and is
        // released like any other.
        if (wait.status == platform::WaitStatus::Abandoned) {
            ++launcher.abandoned_;
            VNAL_DebugPrintf("RTXTesselNIC: the mutex of a process that ended was taken over\n");
        } else if (wait.status != platform::WaitStatus::Signaled) {
            VNAL_DebugPrintf("RTXTesselNIC: the mutex was not free within %u ms\n",
                             static_cast<unsigned>(timeout.count()));
            return;
        }
        owned_ = true;
    }
    ~MutexLock() {
        if (owned_) mutex_->Release();
    }
    bool Owned() const { return owned_; }

private:
    platform::NamedMutex* const mutex_;
    bool owned_ = false;
};

CTesselNICLauncher::CTesselNICLauncher() : memoryReader_(ReadTesselMemoryRecord) {}

CTesselNICLauncher::~CTesselNICLauncher() { Close(); }

// Can be called again: the mutex is kept after a failed start of the channel, and a channel
// already started is left as it is.
HRESULT CTesselNICLauncher::Open() {
    if (!mutex_) {
        // Our named mutexes are opened by anyone of the scope: there is no access to be
        // refused and so no second, synchronise-only open.
        mutex_ = platform::NamedMutex::Create(kTesselNicMutexName, false);
        if (!mutex_) return E_FAIL;
    }
    MutexLock lock(*this);
    if (!lock.Owned()) return E_FAIL;
    controller_.SetRequestTimeout(settings_.requestTimeout);
    if (controller_.IsStarted()) return S_OK;
    return controller_.Start() ? S_OK : E_FAIL;
}

// Tests only that the event exists, not that it is set. The handle opened for the look is dropped
// at once, so that the look itself does not keep the event alive.
bool CTesselNICLauncher::IsDriverRunning() {
    return platform::rtx::RtOpenEventW(0, FALSE, platform::devices::nic::kDriverReadyEvent) != nullptr;
}

bool CTesselNICLauncher::StartDriver() {
    MutexLock lock(*this);
    if (!lock.Owned()) return false;
    return StartDriverLocked();
}

// The caller must hold the mutex. Otherwise two processes could both find no driver and each
// launch one.
bool CTesselNICLauncher::StartDriverLocked() {
    // This look must precede the creation of the ready event below, which would make it answer
    // true.
    if (IsDriverRunning()) return true;
    const auto key = platform::RegistryKey::LocalMachine().Open(kRtxKey);
    // A missing key or value ends as an empty folder and so fails in the same check as a relative
    // path.
    const auto folderValue = key ? key.value.QueryString(u"Path") : platform::RegResult<std::u16string>{};
    std::string folder = folderValue ? platform::Utf16ToUtf8(folderValue.value) : std::string();
    // Only an absolute folder: a relative one would let the working directory choose the code.
    if (folder.empty() || folder[0] != '/') {
        VNAL_DebugPrintf("RTX registry path error\n");
        return false;
    }
    if (folder.back() != '/') folder += '/';
    if (!platform::rtx::RegisterRtDll(folder + kTesselNicLibrary)) {
        VNAL_DebugPrintf("RtcplRegisterRTDLL error\n");
        return false;
    }
    TesselMemoryRecord record{};
    bool haveRecord = false;
    if (!memoryReader_ || memoryReader_(&record, &haveRecord) != S_OK) return false;
    if (haveRecord) {
        for (int region = 0; region < 4; ++region) {
            VNAL_DebugPrintf("Address 0x%x\n", static_cast<unsigned>(record[10 + region]));
            VNAL_DebugPrintf("Size %d [KB]\n", static_cast<int>(record[14 + region]));
        }
    }
    // Without a record the driver gets the debug flag as its only argument.
    const std::vector<std::string> arguments = DriverArguments(DebugPrintEnabled(), haveRecord ? &record : nullptr);

    // Created before the launch so that it is there when the driver announces itself. It is a
    // manual-reset event and starts unset, so an announcement made before the first wait is not
    // lost.
    auto ready = platform::rtx::RtCreateEventW(TRUE, FALSE, platform::devices::nic::kDriverReadyEvent);
    if (!ready) {
        VNAL_DebugPrintf("RtCreateEvent(RTK_RTXTESSELNIC_READY) failed\n");
        return false;
    }
    auto process = platform::rtx::LaunchRtssProcess(folder + kTesselNicProgram, arguments);
    if (!process) {
        VNAL_DebugPrintf("RTXTesselNIC could not be started (error %u)\n",
                         static_cast<unsigned>(GetLastError()));
        return false;
    }
    // Waited for in slices so that a driver that ends before announcing itself fails the start
    // at once rather than at the time-out.
    const auto deadline = settings_.clock() + settings_.startTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - settings_.clock());
        // With 20 ms left the slice is 20 ms, not 50. Past the deadline it is 0, which still gives
        // the event one last look before the time-out is declared.
        const auto slice = std::max(0ms, std::min(left, kStartPollSlice));
        // The event is looked at before the process, so a driver that announced itself and then
        // ended counts as started.
        if (platform::WaitOne(*ready, slice).status == platform::WaitStatus::Signaled) break;
        if (process->HasEnded()) {
            VNAL_DebugPrintf("RTXTesselNIC ended before it was ready (exit code %u)\n",
                             static_cast<unsigned>(process->ExitCode()));
            return false;
        }
        if (left <= 0ms) {
            VNAL_DebugPrintf("RTXTesselNIC was not ready within %u ms\n",
                             static_cast<unsigned>(settings_.startTimeout.count()));
            // A driver that never announced itself is not left behind half started.
            process->Terminate(1);
            process->Wait(settings_.exitTimeout);
            return false;
        }
    }
    // Kept only once the driver is ready, so StartedDriver stays false after a failed start.
    driverProcess_ = std::move(process);
    return true;
}

// The mutex is held until the reply is in or the request fails, so exchanges from several
// processes on the one channel do not mix.
HRESULT CTesselNICLauncher::Send(DWORD command, DWORD subCommand, const void* in, DWORD inLength,
                                 void* out, DWORD outLength) {
    // Without the mutex nothing was sent, and that is not a success.
    MutexLock lock(*this);
    if (!lock.Owned()) return E_FAIL;
    return controller_.SendCommand(command, subCommand, in, inLength, out, outLength);
}

// Holds the mutex while it waits, up to 30 seconds by default, which keeps other launchers from
// starting a new driver meanwhile.
bool CTesselNICLauncher::WaitDriverExit() {
    MutexLock lock(*this);
    if (!lock.Owned()) return false;
    if (!IsDriverRunning()) return true;
    auto exited = platform::rtx::RtCreateEventW(TRUE, FALSE, platform::devices::nic::kDriverExitedEvent);
    if (!exited) {
        VNAL_DebugPrintf("RtCreateEvent(RTK_RTXTESSELNIC_EXITED) failed\n");
        return false;
    }
    // The driver may have ended between the look and the event's creation.
    const auto deadline = settings_.clock() + settings_.exitTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - settings_.clock());
        const auto slice = std::max(0ms, std::min(left, kStartPollSlice));
        if (platform::WaitOne(*exited, slice).status == platform::WaitStatus::Signaled) return true;
        // Covers a driver that ended without setting the event created here: its ready event is
        // gone, and that counts as an exit as well.
        if (!IsDriverRunning()) return true;
        if (left <= 0ms) {
            VNAL_DebugPrintf("RTXTesselNIC did not exit within %u ms\n",
                             static_cast<unsigned>(settings_.exitTimeout.count()));
            return false;
        }
    }
}

void CTesselNICLauncher::Close() {
    if (mutex_) {
        // The result of the lock is not checked, as the channel has to stop even when the mutex
        // cannot be had. The inner scope releases the mutex before the reset below destroys the
        // object that the lock points to.
        MutexLock lock(*this);
        controller_.Stop(false);
    } else {
        controller_.Stop(false);
    }
    mutex_.reset();
    // The driver runs on for the machine; only our handle on its process goes.
    driverProcess_.reset();
}

// Entries 10 to 13 of the record are the addresses and 14 to 17 the sizes. They are passed in
// pairs, so a record makes nine arguments in all: the flag, then address and size four times.
std::vector<std::string> CTesselNICLauncher::DriverArguments(bool debugPrint, const TesselMemoryRecord* record) {
    std::vector<std::string> arguments{debugPrint ? "1" : "0"};
    if (record != nullptr) {
        for (int region = 0; region < 4; ++region) {
            char text[32];
            // Passing through DWORD keeps the upper half zero: an address of 0x80000000 becomes
            // 0000000080000000 even if the entry is signed, rather than being sign-extended.
            std::snprintf(text, sizeof text, "%016" PRIX64,
                          static_cast<std::uint64_t>(static_cast<DWORD>((*record)[10 + region])));
            arguments.emplace_back(text);
            arguments.push_back(std::to_string((*record)[14 + region]));
        }
    }
    return arguments;
}

std::string CTesselNICLauncher::ArgumentText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += argument + " ";
    return text;
}

// Only a failed Open or StartDriver fails the bring-up. A command that fails is logged and the
// sequence goes on, so S_OK does not tell that the driver accepted both commands.
HRESULT BringUpTesselNic(CTesselNICLauncher& launcher, const std::function<void()>& stopOldEngine) {
    if (launcher.Open() != S_OK || !launcher.StartDriver()) {
        CMessage::Instance().Report(nullptr, platform::EVENTLOG_ERROR_TYPE,
                                    messages::kTesselNicStartFailed, TRUE);
        return E_FAIL;
    }
    const HRESULT before = launcher.Send(kTesselNicCommandBeforeStop, 0, nullptr, 0, nullptr, 0);
    if (before != S_OK) VNAL_DebugPrintf("RTXTesselNIC command %u failed (0x%08x)\n", kTesselNicCommandBeforeStop, static_cast<unsigned>(before));
    // Runs without the mutex, since each Send takes and releases it for itself. An empty function
    // is allowed, and both commands are still sent.
    if (stopOldEngine) stopOldEngine();
    const HRESULT after = launcher.Send(kTesselNicCommandAfterStop, 0, nullptr, 0, nullptr, 0);
    if (after != S_OK) VNAL_DebugPrintf("RTXTesselNIC command %u failed (0x%08x)\n", kTesselNicCommandAfterStop, static_cast<unsigned>(after));
    return S_OK;
}

}  // namespace tarn::kernel
