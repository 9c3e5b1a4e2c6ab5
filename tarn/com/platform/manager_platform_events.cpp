// The manager's engine events, its notifications through the library's dispatcher, the
// hardware-status thread and the I/O devices manager's change sink.

#include <log4cxx/logger.h>

#include <array>
#include <atomic>
#include <mutex>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/platform/platform_listener.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "vncommon/messages/message.h"
#include "vncommon/messages/message_codes.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

// ---- engine events ----

HRESULT CManagerPlatform::AdviseEngineEvents(IUnknown* sink, LONG firstGroup) {
    // The guard is the gate for API calls: when it refuses entry the sink is not registered and
    // the caller gets E_FAIL.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Any non-zero firstGroup counts as true, so 1 and 2 ask for the same group.
    return Boundary([&] { return m_engineEvents.Advise(sink, firstGroup != 0); });
}

HRESULT CManagerPlatform::UnadviseEngineEvents(IUnknown* sink) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_engineEvents.Unadvise(sink);
}

// Suspends nest through one counter. Only the step from 0 to 1 fires the suspend event; a second
// begin while the first is open takes the count to 2 and the sinks hear nothing more.
HRESULT CManagerPlatform::BeginEngineSuspend() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (++m_state.m_nSuspendCount == 1) m_engineEvents.FireSuspend();
    return S_OK;
}

// Undoes one begin. Sinks hear the resume only when the last open begin is closed: with a count of
// 2 the first end leaves 1 and stays silent, and the second reaches 0 and fires.
HRESULT CManagerPlatform::EndEngineSuspend() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // An end without its begin leaves the count at 0, so the next begin still suspends.
    LONG count = m_state.m_nSuspendCount.load();
    // A failed exchange reloads count with the current value, so the loop retries on fresh data
    // and stops by itself at 0. After it, count holds the value before the decrement, or 0 if
    // there was nothing to end.
    while (count > 0 && !m_state.m_nSuspendCount.compare_exchange_weak(count, count - 1)) {
    }
    // 1 here means this call took the counter from 1 to 0. An unmatched end arrives with 0 and
    // fires no resume.
    if (count == 1) m_engineEvents.FireResume();
    return S_OK;
}

// ---- notifications ----

LONG_PTR CManagerPlatform::OnNotification(NotificationMessage message, ULONG_PTR wParam,
                                          LONG_PTR lParam) {
    // Message words are pointer-sized; the preamp listener takes 32-bit values, so the upper half
    // is dropped on 64-bit builds.
    const auto Low32 = [](auto word) { return static_cast<ULONG>(word); };
    switch (message) {
        case NotificationMessage::ResetAudioEngine:
            ResetEngine();
            return 0;
        case NotificationMessage::SetSamplingRate:
            // wParam carries the rate and lParam the audio mode, the order PollHardwareStatus
            // posts them in. The HRESULT goes back as the message's result, unlike the reset's,
            // which is dropped.
            return ApplySamplingRateChange(static_cast<tagTarnSamplingRate>(wParam),
                                           static_cast<tagTarnAudioMode>(lParam));
        case NotificationMessage::LiveIOChanged: {
            CManagerCallGuard guard(m_state.m_guard);
            // When the guard refuses entry the event is dropped, not kept for later.
            if (guard.Entered()) m_engineEvents.FireLiveIOChanged();
            return 0;
        }
        case NotificationMessage::PreampInputMode:
        case NotificationMessage::PreampGain:
        case NotificationMessage::PreampPhase:
        case NotificationMessage::PreampLowCut:
        case NotificationMessage::Preamp48V:
        case NotificationMessage::PreampPad:
        case NotificationMessage::PreampInsert:
            m_facets.platformListener.OnPreampChange(message, Low32(wParam), Low32(lParam));
            return 0;
        default:
            return 0;
    }
}

bool CManagerPlatform::PostNotification(NotificationMessage message, ULONG_PTR wParam,
                                        LONG_PTR lParam) {
    // The manager passes itself as the target, and the dispatcher brings the message back through
    // OnNotification on its own thread. Callers can therefore ask for a reset or rate change
    // without running it on their own stack.
    return CNotificationDispatcher::Instance().Post(this, message, wParam, lParam);
}

// ---- the hardware-status thread ----

namespace {

struct StatusLine {
    ULONG bit;
    const char* text;
    int level;  // 0 info, 1 warning, 2 error
    const char* logger;
};

// One row per status bit; the bit picks the text, the severity and the logger. A bit without a row
// here is not logged.
constexpr StatusLine kStatusLines[] = {
    {0x1, "PCI Latency Slow", 1, "Tarn.Ondrel"},
    {0x2, "PCI Latency too Slow", 2, "Tarn.Ondrel"},
    {0x4, "DSP Audio Engine Drop", 2, "Tarn.Ondrel"},
    {0x8, "DMA Drop", 2, "Tarn.Ondrel"},
    {0x100, "Native Audio Engine Drop", 2, "Tarn.Native"},
    {0x200, "Reset Requested", 0, "Tarn.Native"},
    {0x400, "Resync Requested", 0, "Tarn.Native"},
    {0x800, "Sampling Rate Changed", 0, "Tarn.Native"},
    {0x1000, "Latency Changed", 0, "Tarn.Native"},
    {0x10000, "MSC Audio Engine Drop", 2, "Tarn.Tessel"},
    {0x20000, "VST Engine Drop", 2, "Tarn.Tessel"},
    {0x40000, "VN ASIO Bridge Engine Drop", 2, "Tarn.Tessel"},
};

}  // namespace

// Writes one line for each known bit set, in table order. A status of 0x205 gives an error for 0x4
// after a warning for 0x1, both on Tarn.Ondrel, then an info line for 0x200 on Tarn.Native.
void CManagerPlatform::LogHardwareStatus(ULONG status) {
    for (const StatusLine& line : kStatusLines) {
        if ((status & line.bit) == 0) continue;
        log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(line.logger);
        switch (line.level) {
            case 0:
                LOG4CXX_INFO(logger, line.text);
                break;
            case 1:
                LOG4CXX_WARN(logger, line.text);
                break;
            default:
                LOG4CXX_ERROR(logger, line.text);
                break;
        }
    }
}

void CManagerPlatform::SetStatusCollector(StatusCollector collector) {
    std::lock_guard lock(m_csStatusThread);
    m_statusCollector = std::move(collector);
}

void CManagerPlatform::SetHardwareStatusInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(m_csStatusThread);
    m_statusInterval = interval;
}

// Gathers a snapshot of the manager's state, lets the poller decide from it, then carries out the
// decisions. The poller belongs to the caller and must be the same one from poll to poll, so that
// it can compare them.
void CManagerPlatform::PollHardwareStatus(CHardwareStatusPoller& poller) {
    HardwareStatusInputs in;
    in.initialised = m_state.m_bInitialised;
    StatusCollector collect;
    {
        std::lock_guard lock(m_csStatusThread);
        // The collector is copied under the lock and called after it is released, so a slow
        // collector does not hold up SetStatusCollector or the stopping of the thread.
        collect = m_statusCollector;
    }
    in.status = collect ? collect() : 0;
    if (in.status != 0) LogHardwareStatus(in.status);
    in.level = m_state.m_nHardwareStatusLevel;
    in.studioExists = m_facets.platformListener.StudioCount() != 0;
    kernel::CKernelHandler* main = m_state.m_pMainHandler;
    in.mainHandler = main != nullptr;
    const HardwareStatusActions act = poller.Poll(in);

    // Reports never wait for the user: their boxes do not block.
    if (act.reportTooSlow)
        CMessage::Instance().Report(m_state.m_hParentWnd, platform::EVENTLOG_ERROR_TYPE,
                                    messages::kHostPciResponseTooLong, TRUE);
    if (act.reportSlow)
        CMessage::Instance().Report(m_state.m_hParentWnd, platform::EVENTLOG_WARNING_TYPE,
                                    messages::kHostPciResponseSlow, TRUE);
    if (act.reportHostDrop)
        CMessage::Instance().Report(m_state.m_hParentWnd, platform::EVENTLOG_ERROR_TYPE,
                                    messages::kHostAudioFrameDrop, TRUE);
    if (act.postReset) PostNotification(NotificationMessage::ResetAudioEngine, 0, 0);
    if (act.postLiveIOChanged) PostNotification(NotificationMessage::LiveIOChanged, 0, 0);
    // The rate and mode come from the main handler's engine, so that the manager follows what the
    // engine now runs at. Without a factory the request falls back to 44100 in PCM.
    if (act.postSamplingRate && main != nullptr) {
        kernel::CAbstractFactory* factory = main->Factory();
        const ULONG_PTR rate = factory ? factory->GetSamplingRate() : TarnSR_44100;
        const LONG_PTR mode = factory ? factory->GetAudioMode() : TarnAM_PCM;
        PostNotification(NotificationMessage::SetSamplingRate, rate, mode);
    }
    // The flag is set before the message is posted, so the dispatcher's thread finds it when it
    // handles the change. The rate sent is the manager's own current one, and the mode is left as
    // it is.
    if (act.reapplyRate) {
        // Posted, never called here: the engine reset that stops this thread may hold the
        // engine alone.
        m_state.m_bForceRateApply = true;
        PostNotification(NotificationMessage::SetSamplingRate, m_state.m_nSamplingRate,
                         TarnAM_DONTCHANGE);
    }
}

HRESULT CManagerPlatform::StartHardwareStatusThread() {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier thread
    // must be stopped first.
    StopHardwareStatusThread();
    // The check is on by default: a missing key or value leaves 1, and only a stored 0 turns it
    // off. That case still returns S_OK, with no thread started.
    DWORD enabled = 1;
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (key) {
        auto value = key.value.QueryDword(u"HardwareCheckThread");
        if (value) enabled = value.value;
    }
    m_state.m_nHardwareStatusLevel = 0;
    if (enabled == 0) return S_OK;
    // Held while the thread is made: the new thread takes the same lock before it reads the
    // running flag, so it waits until m_statusThread is assigned.
    std::lock_guard lock(m_csStatusThread);
    m_bHardwareStatusThreadRunning = true;
    try {
        m_statusThread = std::thread([this] { HardwareStatusThread(); });
    } catch (const std::exception&) {
        m_bHardwareStatusThreadRunning = false;
        return E_FAIL;
    }
    return S_OK;
}

void CManagerPlatform::StopHardwareStatusThread() {
    std::thread thread;
    {
        std::lock_guard lock(m_csStatusThread);
        m_bHardwareStatusThreadRunning = false;
        m_statusWake.notify_all();
        // Moved out under the lock and joined outside it. The thread needs this lock to see the
        // cleared flag, so joining while holding it would deadlock.
        thread = std::move(m_statusThread);
    }
    if (thread.joinable()) {
        // A thread cannot join itself; if the stop comes from the status thread, it is detached
        // and leaves its loop at the next check of the flag.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void CManagerPlatform::HardwareStatusThread() {
    // Lives as long as the thread, so a restarted thread begins with a fresh poller.
    CHardwareStatusPoller poller;
    std::unique_lock lock(m_csStatusThread);
    while (m_bHardwareStatusThreadRunning) {
        // Released during the poll because PollHardwareStatus takes the same non-recursive mutex.
        // The first poll runs at once, before any pause.
        lock.unlock();
        PollHardwareStatus(poller);
        lock.lock();
        // A stop wakes the wait early, and the predicate covers a stop that came during the poll.
        // A new interval counts from the next wait.
        m_statusWake.wait_for(lock, m_statusInterval,
                              [this] { return !m_bHardwareStatusThreadRunning; });
    }
}

// ---- the I/O devices manager's change sink ----

// What the I/O devices manager calls on a device change: the routing applies again while no
// studio exists. It holds the manager without a reference; the manager detaches it before it
// goes, and a call after that does nothing.
class CIODevicesSink final : public IIODevicesManagerAdviseSink {
public:
    explicit CIODevicesSink(CManagerPlatform* manager, CManagerApiGuard* guard)
        : manager_(manager), guard_(guard) {}

    // Hands out no interface, not even IUnknown; the sink is used through the pointer given at
    // registration.
    HRESULT QueryInterface(REFIID, void** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOTIMPL;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT OnIODevicesChanged() override {
        // Held for the whole call, so Detach waits for a change being handled on another thread
        // and the manager cannot go away under it.
        std::lock_guard lock(mutex_);
        // Checked before guard_ is touched, since the guard lives in the manager's state and may
        // be gone once the sink is detached.
        if (manager_ == nullptr) return E_FAIL;
        CManagerCallGuard guard(*guard_);
        if (!guard.Entered()) return E_FAIL;
        return manager_->ApplyRoutingIfIdle();
    }
    void Detach() {
        std::lock_guard lock(mutex_);
        manager_ = nullptr;
    }

private:
    // Private, so the sink can only live on the heap and end through Release.
    ~CIODevicesSink() = default;
    std::mutex mutex_;
    CManagerPlatform* manager_;
    CManagerApiGuard* guard_;
    // Starts at 1 for the creator, AdviseIODevices.
    std::atomic<ULONG> refs_{1};
};

HRESULT CManagerPlatform::AdviseIODevices() {
    // Leaves at most one attached sink, so one device change does not apply the routing twice.
    DetachIODevicesSink();
    if (!m_ioDevicesAdviser) return E_NOTIMPL;
    auto* sink = new CIODevicesSink(this, &m_state.m_guard);
    const HRESULT hr = m_ioDevicesAdviser(sink);
    if (FAILED(hr)) {
        // Gives back the creation reference; m_pIODevicesSink stays null, so a later detach does
        // nothing.
        sink->Release();
        return hr;
    }
    // The I/O devices manager holds the sink from here; ours is only the pointer to detach.
    m_pIODevicesSink = sink;
    return hr;
}

void CManagerPlatform::DetachIODevicesSink() {
    if (m_pIODevicesSink == nullptr) return;
    // Detached before the reference is released: the I/O devices manager may keep the sink alive
    // longer, and its calls then get E_FAIL. A second call finds the pointer null and returns.
    m_pIODevicesSink->Detach();
    m_pIODevicesSink->Release();
    m_pIODevicesSink = nullptr;
}

}  // namespace tarn::com

// ---- DSD read-backs ----

namespace tarn::com {

// Reads the manager's stored value without entering the guard; a null pointer gives E_INVALIDARG.
HRESULT CManagerPlatform::GetDsdOptionA(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = m_state.m_nDsdOptionA;
    return S_OK;
}

HRESULT CManagerPlatform::GetDsdOptionB(LONG* pnValue) {
    if (pnValue == nullptr) return E_INVALIDARG;
    *pnValue = m_state.m_nDsdOptionB;
    return S_OK;
}

// Passed to the platform listener, whose result is returned; nothing is stored here, while
// GetDsdMode reads the manager's state.
HRESULT CManagerPlatform::SetDsdMode(LONG nMode) {
    return m_facets.platformListener.SetDsdMode(nMode);
}

HRESULT CManagerPlatform::GetDsdMode(LONG* pnMode) {
    if (pnMode == nullptr) return E_INVALIDARG;
    *pnMode = m_state.m_nDsdMode;
    return S_OK;
}

}  // namespace tarn::com
