// The monitoring and debug windows (the handlers' and the manager's own), the DSD mode, and
// the readings of the running engine: real sampling rate, varispeed ratio, transit delays,
// the host-insert workers' loads and the manager option.

#include <log4cxx/logger.h>

#include <cmath>

#include "tarn/com/monitoring/engine_monitoring_sources.h"
#include "tarn/com/monitoring/io_status_source.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/monitoring/memory_manager_source.h"
#include "tarn/com/state/manager_state.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

using monitoring::WindowKind;

namespace {

ULONG RateFactor(tagTarnSamplingRate rate) {
    const auto factor = SamplingRateFactor(rate);
    return factor ? static_cast<ULONG>(*factor) : 0;
}

}  // namespace

// A failing board does not stop the walk, so the boards after it are still called.
template <typename Call>
HRESULT CManagerMonitoring::EveryBoard(Call call) {
    HRESULT hr = E_FAIL;
    for (ULONG board = 0; board < m_state.m_nBoardCount; ++board)
        hr = call(*m_state.m_pBoardHandlers[board]);
    return hr;
}

// The guard is a local variable and must last until the method returns, so the macro cannot be
// wrapped in a block of its own and has to stand as a statement at the top level of the method. It
// supplies no final semicolon.
#define TARN_GUARDED                          \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// ---- the kernel handlers' windows ----

HRESULT CManagerMonitoring::ShowDebugKivoDialog(LONG bShow, HWND hParentWnd) {
    // A Tessel handler takes the request alone; the boards are asked only when there is none.
    // IsDebugKivoDialogShown makes the same choice but lets the main handler answer for the
    // boards.
    TARN_GUARDED;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        return tessel->ShowDebugKivoDialog(bShow, hParentWnd);
    return EveryBoard(
        [&](kernel::CKernelHandler& h) { return h.ShowDebugKivoDialog(bShow, hParentWnd); });
}

HRESULT CManagerMonitoring::IsDebugKivoDialogShown(LONG* pbShown) {
    TARN_GUARDED;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        return tessel->IsDebugKivoDialogShown(pbShown);
    if (m_state.m_pMainHandler != nullptr)
        return m_state.m_pMainHandler->IsDebugKivoDialogShown(pbShown);
    return E_FAIL;
}

// Serves the boards only: with a Tessel handler the request is refused before a board is called.
HRESULT CManagerMonitoring::ShowCommunicationMeterWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    if (m_state.TesselHandler() != nullptr) return E_FAIL;
    return EveryBoard([&](kernel::CKernelHandler& h) {
        return h.ShowCommunicationMeterWindow(bShow, hParentWnd);
    });
}

HRESULT CManagerMonitoring::IsCommunicationMeterWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (m_state.TesselHandler() != nullptr || m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsCommunicationMeterWindowShown(pbShown);
}

// Passes on just the failure that says a window could not be shown. Other results become S_OK,
// including the E_FAIL that EveryBoard gives when there are no boards.
HRESULT CManagerMonitoring::ShowBoardMonitoringWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    const HRESULT hr = EveryBoard(
        [&](kernel::CKernelHandler& h) { return h.ShowBoardMonitoringWindow(bShow, hParentWnd); });
    return hr == E_NOT_VALID_STATE ? hr : S_OK;
}

HRESULT CManagerMonitoring::IsBoardMonitoringWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsBoardMonitoringWindowShown(pbShown);
}

// Reports the Tessel handler's window; the memory-manager window that ShowMemoryUsageWindow opens
// beside it has its own query, IsMemoryManagerWindowShown. Having no handler counts as not shown.
HRESULT CManagerMonitoring::IsMemoryUsageWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        tessel->IsMemoryUsageWindowShown(pbShown);
    else if (pbShown != nullptr)
        *pbShown = 0;
    return S_OK;
}

// With no Tessel handler there is nothing to show, and that counts as success.
HRESULT CManagerMonitoring::ShowDebugLogDialog(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        return tessel->ShowDebugLogDialog(bShow, hParentWnd);
    return S_OK;
}

HRESULT CManagerMonitoring::IsDebugLogDialogShown(LONG* pbShown) {
    TARN_GUARDED;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        tessel->IsDebugLogDialogShown(pbShown);
    else if (pbShown != nullptr)
        *pbShown = 0;
    return S_OK;
}

HRESULT CManagerMonitoring::ShowDMALoadWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    if (!m_state.m_bTesselEngine) return E_FAIL;
    return EveryBoard(
        [&](kernel::CKernelHandler& h) { return h.ShowDMALoadWindow(bShow, hParentWnd); });
}

HRESULT CManagerMonitoring::IsDMALoadWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (!m_state.m_bTesselEngine || m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsDMALoadWindowShown(pbShown);
}

HRESULT CManagerMonitoring::ShowInputCheckWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->ShowInputCheckWindow(bShow, hParentWnd);
}

HRESULT CManagerMonitoring::IsInputCheckWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsInputCheckWindowShown(pbShown);
}

// Asks the Tessel handler first, and the workers' own load window only if the handler failed or
// reported nothing shown. pbShown is tested up front because the second step reads it back.
// FAILED(hr) stands first in that condition so that *pbShown is not read after a failed call that
// may not have written it.
HRESULT CManagerMonitoring::IsHostInsertLoadWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (!m_state.m_bTesselEngine || pbShown == nullptr) return E_FAIL;
    HRESULT hr = E_FAIL;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        hr = tessel->IsDSPLoadWindowShown(pbShown);
    if ((FAILED(hr) || *pbShown == 0) && m_pHostInsertWorkers != nullptr) {
        *pbShown = m_pHostInsertWorkers->IsLoadWindowShown() ? 1 : 0;
        hr = S_OK;
    }
    return hr;
}

// ---- the manager's own windows ----

HRESULT CManagerMonitoring::Shown(bool open) {
    if (open) return S_OK;
    static const log4cxx::LoggerPtr log = log4cxx::Logger::getLogger("Tarn.Manager");
    LOG4CXX_WARN(log, "window not shown: no view here");
    return E_NOT_VALID_STATE;
}

// Builds a fresh source on each call. The Show methods evaluate it as an argument, so one is made
// before Open runs, whatever Open then does with it.
monitoring::WindowSourcePtr CManagerMonitoring::WindowSource(WindowKind kind) {
    switch (kind) {
        case WindowKind::MemoryManager: {
            // The pointer is read under its lock, which is held until the source has been built.
            std::lock_guard lock(m_state.m_csMemoryManager);
            return std::make_unique<CMemoryManagerSource>(m_state.m_pMemoryManager);
        }
        case WindowKind::IOStatus: {
            void* manager = nullptr;
            if (FAILED(Owner()->QueryInterface(IID_ITarnManager, &manager)) || manager == nullptr)
                return nullptr;
            auto* typed = static_cast<ITarnManager*>(manager);
            // Held without a reference: the manager closes the window before it goes.
            typed->Release();
            return std::make_unique<CIOStatusSource>(m_state, m_facets.cards, *typed, *this);
        }
        case WindowKind::IODeviceIOStatus:
            return std::make_unique<CIODevicesStatusSource>(m_state.m_IODevicesManager, &m_state);
        case WindowKind::EngineMonitoring:
            return std::make_unique<CEngineMonitoringSource>(m_state, m_pHostInsertWorkers,
                                                             m_state.m_interruptTimers);
        case WindowKind::IODevicesMonitoring:
            return std::make_unique<CIODevicesMonitoringSource>(&m_state.m_IODevicesManager);
        default:
            return nullptr;
    }
}

// On an I/O-device platform this handles two windows, the device monitor and the engine monitor,
// and a close reaches both. An open tries the second even when the first failed, because `shown
// &=` evaluates its right side in any case; one failure is enough for the whole call to report
// E_NOT_VALID_STATE.
HRESULT CManagerMonitoring::ShowDSPLoadWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    const bool ioDevices = (m_state.m_nPlateformType & TarnPT_IODEVICES) != 0;
    if (bShow == 0) {
        if (ioDevices) m_IODevicesMonitoringWnd.Close();
        m_DSPLoadWnd.Close();
        return S_OK;
    }
    bool shown = true;
    if (ioDevices)
        shown = m_IODevicesMonitoringWnd.Open(WindowKind::IODevicesMonitoring,
                                              WindowSource(WindowKind::IODevicesMonitoring),
                                              hParentWnd, true, false);
    shown &= m_DSPLoadWnd.Open(WindowKind::EngineMonitoring,
                               WindowSource(WindowKind::EngineMonitoring), hParentWnd, true, false);
    return Shown(shown);
}

HRESULT CManagerMonitoring::IsDSPLoadWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    HRESULT hr = E_FAIL;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        hr = tessel->IsDSPLoadWindowShown(pbShown);
    else if (m_state.m_pMainHandler != nullptr)
        hr = m_state.m_pMainHandler->IsDSPLoadWindowShown(pbShown);
    // Only the handler's own load window answers here: the engine-monitoring window that
    // ShowDSPLoadWindow opens is the manager's and is not reported.
    return hr;
}

// The platform picks the slot, and both opening and closing go to that slot only.
// IsIOStatusWindowShown looks at both slots and so need not repeat the choice.
HRESULT CManagerMonitoring::ShowIOStatusWindow(LONG bShow, HWND hParentWnd) {
    TARN_GUARDED;
    const bool ioDevices = (m_state.m_nPlateformType & TarnPT_IODEVICES) != 0;
    monitoring::CWindowSlot& slot = ioDevices ? m_IODeviceIOStatusWnd : m_IOStatusWnd;
    if (bShow == 0) {
        slot.Close();
        return S_OK;
    }
    if (ioDevices)
        return Shown(slot.Open(WindowKind::IODeviceIOStatus,
                               WindowSource(WindowKind::IODeviceIOStatus), hParentWnd, false,
                               false));
    return Shown(slot.Open(WindowKind::IOStatus, WindowSource(WindowKind::IOStatus), hParentWnd,
                           false, false, false));
}

HRESULT CManagerMonitoring::IsIOStatusWindowShown(LONG* pbShown) {
    TARN_GUARDED;
    if (pbShown == nullptr) return E_POINTER;
    *pbShown = m_IOStatusWnd.IsOpen() || m_IODeviceIOStatusWnd.IsOpen() ? 1 : 0;
    return S_OK;
}

HRESULT CManagerMonitoring::ShowMemoryManagerWindow(LONG show, HWND parent) {
    TARN_GUARDED;
    if (show == 0) {
        m_MemoryManagerWnd.Close();
        return S_OK;
    }
    return Shown(m_MemoryManagerWnd.Open(
        WindowKind::MemoryManager, WindowSource(WindowKind::MemoryManager), parent, false, false));
}

HRESULT CManagerMonitoring::IsMemoryManagerWindowShown(LONG* shown) {
    TARN_GUARDED;
    if (shown == nullptr) return E_POINTER;
    *shown = m_MemoryManagerWnd.IsOpen() ? 1 : 0;
    return S_OK;
}

// Has to run before the manager is destroyed, because the I/O status source holds the manager
// without a reference. It does not enter the API guard, and it leaves windows opened by the
// handlers alone.
void CManagerMonitoring::CloseOwnWindows() {
    m_IOStatusWnd.Close();
    m_IODeviceIOStatusWnd.Close();
    m_MemoryManagerWnd.Close();
    m_DSPLoadWnd.Close();
    m_IODevicesMonitoringWnd.Close();
}

// ---- DSD and the manager option ----

HRESULT CManagerMonitoring::ApplyDsdMode(LONG& current, LONG mode) {
    // `current` is the caller's variable; it is compared and updated under the guard, before the
    // first handler is told.
    TARN_GUARDED;
    if (mode == current) return S_OK;
    current = mode;
    for (ULONG board = 0; board < m_state.m_nBoardCount; ++board) {
        const HRESULT hr = m_state.m_pBoardHandlers[board]->SetDsdMode(mode);
        if (FAILED(hr)) return hr;
    }
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler()) {
        const HRESULT hr = tessel->SetDsdMode(mode);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The option is stored before the event fires, so a listener that reads it back gets the new
// value. The callback runs inside the guard.
HRESULT CManagerMonitoring::SetManagerOption(LONG nOption) {
    TARN_GUARDED;
    m_nManagerOption = nOption;
    if (m_sources.fireManagerOptionChanged) m_sources.fireManagerOptionChanged(nOption);
    return S_OK;
}

HRESULT CManagerMonitoring::GetManagerOption(LONG* pnOption) {
    TARN_GUARDED;
    if (pnOption == nullptr) return E_INVALIDARG;
    *pnOption = m_nManagerOption;
    return S_OK;
}

// ---- readings ----

FLOAT CManagerMonitoring::VarispeedFactor() const {
    return m_sources.varispeedFactor ? m_sources.varispeedFactor() : 1.0f;
}

HRESULT CManagerMonitoring::GetVarispeedRatio(FLOAT* pfRatio) {
    TARN_GUARDED;
    if (pfRatio == nullptr) return E_INVALIDARG;
    *pfRatio = VarispeedFactor();
    return S_OK;
}

// Starts from the nominal rate and corrects it from at most one source: the varispeed factor when
// varispeed is on, otherwise board 0's deviation when the sync source is not internal. At 44100
// and a factor of 1.5 the result is 66150.
HRESULT CManagerMonitoring::GetRealSamplingRate(ULONG* puHz) {
    TARN_GUARDED;
    if (puHz == nullptr) return E_INVALIDARG;
    const LONG hz = GetSamplingRateHz(m_state.m_nSamplingRate);
    ULONG result = static_cast<ULONG>(hz);
    if (m_state.m_nVarispeedMode != TarnVM_NOMINALSPEED) {
        result = static_cast<ULONG>(static_cast<long double>(hz) *
                                    static_cast<long double>(VarispeedFactor()));
    } else if (m_sources.syncSource && m_sources.syncSource() != TarnSS_INTERNAL &&
               m_state.m_nBoardCount > 0) {
        LONG deviation = 0;
        // Deviations up to 200 either way are ignored, as is a failed read. The unit is parts per
        // million: 500 at 44100 gives 44122.05, cut to 44122, and -500 gives 44077.
        if (SUCCEEDED(m_state.m_pBoardHandlers[0]->GetBoardParameter(48, &deviation)) &&
            std::abs(deviation) > 200) {
            constexpr float kPerMillion = 1e-6f;
            const long double scale =
                static_cast<long double>(deviation) * static_cast<long double>(kPerMillion) + 1.0L;
            result = static_cast<ULONG>(static_cast<long double>(hz) * scale);
        }
    }
    *puHz = result;
    return S_OK;
}

// Counts the stages that the callers multiply by the frame size. Fewer than two boards count as 1
// for the internal delay and 2 for the external one. Several boards count as 4, or, with pre-mix
// boards, by the formula: 4 boards of which 1 is pre-mix give (4 - 1 + 1) * 2 = 8. The subtraction
// is unsigned, so the pre-mix count must not exceed the board count.
ULONG CManagerMonitoring::DspCardStages(bool singleBoardIsOne) const {
    const ULONG boards = m_state.m_nBoardCount;
    if (boards < 2) return singleBoardIsOne ? 1 : 2;
    if (m_nPreMixBoardCount != 0) return (boards - m_nPreMixBoardCount + 1) * 2;
    return 4;
}

// Adds up the delay for the parts asked for, with a different sum per platform. `studio` matters
// only for TarnPT_ONDREL, where an unknown one fails and null skips the check. A platform without
// a branch, or a host without a main handler, leaves *samples unchanged with S_OK.
HRESULT CManagerMonitoring::GetTransitProcessingDelay(const CStudioData* studio, ULONG* samples,
                                                      bool record, bool playback) {
    if (samples == nullptr) return E_INVALIDARG;
    const LONG flags = m_state.m_nPlateformType;
    const ULONG frame = EngineFrameSize();
    const bool deep = m_state.m_nTesselLatency == 3;
    if ((flags & TarnPT_HOST) != 0) {
        kernel::CKernelHandler* main = m_state.m_pMainHandler;
        if (main == nullptr) return S_OK;
        ULONG delay = 0, value = 0;
        if (SUCCEEDED(main->GetProcessingLatency(&value))) delay += value;
        // `&(value = 0)` clears the variable before its address is passed, so the previous figure
        // cannot be counted again by a call that succeeds without writing one.
        if (record && SUCCEEDED(main->GetInputLatency(&(value = 0)))) delay += value;
        if (playback && SUCCEEDED(main->GetOutputLatency(&(value = 0)))) delay += value;
        *samples = delay;
    } else if (flags == TarnPT_ONDREL) {
        if (studio != nullptr && !StudioKnown(studio)) return E_FAIL;
        // A single board at 64 samples a frame gives 128 with record and 64 without; `playback`
        // plays no part.
        const ULONG c = DspCardStages(false);
        *samples = (record ? c : c - 1) * frame;
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_ONDREL)) {
        // With 2 blocks, record counts 3 frames and playback 4, together 7; with the latency
        // setting at 3 they count 5 and 5, together 10. This equals n frames plus the results of
        // GetInputLatency and GetOutputLatency. Without playback, n frames remain for that part.
        const ULONG n = DirectIOBlocks();
        const ULONG recordPart = record ? n + (deep ? n + 1 : 1) : 0;
        const ULONG playbackPart = playback ? 2 * n + (deep ? 1 : 0) : n;
        *samples = (recordPart + playbackPart) * frame;
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_IODEVICES)) {
        *samples = RateFactor(m_state.m_nSamplingRate) * KernelBlockSize() * (record ? 5 : 3);
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA)) {
        // Starts with one frame and adds the two latencies. `value` is cleared in between because
        // those methods return S_OK without writing it when there is no RAVENNA device.
        ULONG delay = frame, value = 0;
        if (playback && SUCCEEDED(GetOutputLatency(&value))) delay += value;
        value = 0;
        if (record && SUCCEEDED(GetInputLatency(&value))) delay += value;
        *samples = delay;
    }
    return S_OK;
}

HRESULT CManagerMonitoring::GetExternalTransitDelay(const CStudioData* studio, ULONG* samples) {
    return GetTransitProcessingDelay(studio, samples, true, true);
}

// Counts in engine frames, without input or output latency. In contrast to
// GetTransitProcessingDelay, a platform without a branch stores 0 here, since c starts at 0.
HRESULT CManagerMonitoring::GetInternalTransitDelay(const CStudioData* studio, ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    const LONG flags = m_state.m_nPlateformType;
    ULONG c = 0;
    if ((flags & TarnPT_HOST) != 0) {
        c = 1;
    } else if (flags == TarnPT_ONDREL) {
        if (studio != nullptr && !StudioKnown(studio)) return E_FAIL;
        c = DspCardStages(true);
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_ONDREL)) {
        c = DirectIOBlocks();
    } else if (flags == (TarnPT_RTXNATIVE | TarnPT_IODEVICES) ||
               flags == (TarnPT_RTXNATIVE | TarnPT_IODEVICES | TarnPT_RAVENNA)) {
        c = 1;
    }
    *samples = c * EngineFrameSize();
    return S_OK;
}

HRESULT CManagerMonitoring::GetExternalTransitProcessingDelay(ULONG* puSamples) {
    TARN_GUARDED;
    return GetExternalTransitDelay(nullptr, puSamples);
}

HRESULT CManagerMonitoring::GetInternalTransitProcessingDelay(ULONG* puSamples) {
    TARN_GUARDED;
    return GetInternalTransitDelay(nullptr, puSamples);
}

// ---- host-insert workers ----

HRESULT CManagerMonitoring::GetHostInsertThreadLoad(ULONG uWorker, LONG bResetPeak, FLOAT* pfLoad,
                                                    LONG* pbOverload) {
    TARN_GUARDED;
    return ReadHostInsertThreadLoad(uWorker, bResetPeak, true, m_bHostInsertLoadIdle, pfLoad,
                                    pbOverload);
}

// Keeps an idle flag of its own. Were it shared with the host's readings, whichever side read
// first after an idle spell would clear the flag, and the other would show the stale peak.
HRESULT CManagerMonitoring::GetStudioHostInsertThreadLoad(ULONG uWorker, FLOAT* pfLoad) {
    TARN_GUARDED;
    return ReadHostInsertThreadLoad(uWorker, 0, false, m_bStudioHostInsertLoadIdle, pfLoad,
                                    nullptr);
}

HRESULT CManagerMonitoring::ReadHostInsertThreadLoad(ULONG uWorker, LONG bResetPeak,
                                                     bool withFigure, bool& idle, FLOAT* pfLoad,
                                                     LONG* pbOverload) {
    const ULONG workers = m_pHostInsertWorkers != nullptr ? m_pHostInsertWorkers->WorkerCount() : 0;
    kernel::CKernelHandler* tessel = m_state.TesselHandler();
    // Also covers a missing worker pool: `workers` is then 0 and no worker number passes, so the
    // pointer can be used below.
    if (uWorker >= workers || pfLoad == nullptr || tessel == nullptr) return E_INVALIDARG;
    const bool active = m_pHostInsertWorkers->AnyStudioLinked();
    LONG overload = 0;
    *pfLoad = 0.0f;
    if (pbOverload != nullptr) *pbOverload = 0;
    std::lock_guard lock(m_csLoad);
    // A suspended reading returns here with zeros and leaves `idle` as it was.
    if (m_bLoadSuspended) return S_OK;
    HRESULT hr = S_OK;
    if (active) {
        m_pHostInsertWorkers->GetPeakLoad(uWorker, bResetPeak, pfLoad);
        // GetEngineLoadFigure takes no worker number, so a round over the workers asks for it
        // once, with the last one: worker 3 of 4. `figure` starts at 0, so a failed read that
        // writes nothing sets no overload, though its result is still returned.
        if (withFigure && uWorker == workers - 1) {
            FLOAT figure = 0.0f;
            hr = m_pCommands->GetEngineLoadFigure(*tessel, &figure);
            if (figure >= 10.0f) overload = 1;
        }
        if (*pfLoad > 1.0f) *pfLoad = 1.0f;
        // The first reading after an idle spell would show the idle spell's stale peak.
        if (idle) {
            *pfLoad = 0.0f;
            overload = 0;
        }
    }
    if (pbOverload != nullptr) *pbOverload = overload;
    idle = !active;
    return hr;
}

// ---- the memory-usage window ----

HRESULT CManagerMonitoring::ShowMemoryUsageWindow(LONG bShow, HWND hParent) {
    // One request drives two windows, the Tessel handler's and the memory manager's. The second is
    // shown or closed even when the first failed, and the handler's failure takes precedence in
    // the result. ShowMemoryManagerWindow enters the guard again on this thread, so the guard has
    // to allow nested entry.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    HRESULT hr = S_OK;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler())
        hr = tessel->ShowMemoryUsageWindow(bShow, hParent);
    const HRESULT own = ShowMemoryManagerWindow(bShow, hParent);
    return FAILED(hr) ? hr : own;
}

#undef TARN_GUARDED

}  // namespace tarn::com
