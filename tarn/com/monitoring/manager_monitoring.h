#pragma once
// The manager's monitoring facet: loads, meters, input checks, I/O status, the debug log and
// the property pages; the engine's load figures, the host-insert and VirtualASIO buffer
// sizes, latencies and transit delays (manager_monitoring_load.cpp), the monitoring windows
// and engine readings (manager_monitoring_windows.cpp), and the input signals and the monitor
// outputs' range (manager_monitoring.cpp).

#include <functional>
#include <mutex>

#include "tarn/com/host_insert/host_insert_workers.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/monitoring/monitoring_window.h"

namespace tarn::kernel {
class CKernelHandler;
}

namespace device {
class Ctessel_device_interface;
}

namespace tarn::com {

class CStudioData;

// The Tessel engine's buffer and debug commands. The default sends them to the Tessel
// handler's back-end; tests put a recorder in its place.
class ITesselEngineCommands {
public:
    virtual ~ITesselEngineCommands() = default;
    virtual HRESULT SetHostInsertBufferSize(kernel::CKernelHandler& tessel, ULONG size);
    virtual HRESULT GetHostInsertBufferSize(kernel::CKernelHandler& tessel, ULONG* size);
    virtual HRESULT SetVirtualASIOBufferSize(kernel::CKernelHandler& tessel, ULONG size);
    virtual HRESULT GetVirtualASIOBufferSize(kernel::CKernelHandler& tessel, ULONG* size);
    // Keeps the engine's debug control bits and writes them to the parallel port's control
    // register.
    virtual HRESULT SetDebugControlBits(kernel::CKernelHandler& tessel, ULONG bits, ULONG mask);
    // 10.0 or more reads as overload; S_FALSE when the engine has no figure yet.
    virtual HRESULT GetEngineLoadFigure(kernel::CKernelHandler& tessel, FLOAT* figure);
    // One core's load as the engine's load reader `reader` sees it: the peak since that
    // reader's previous read, 10.0 or more for an overload it has not seen yet. A back-end
    // without readers answers its one reading.
    virtual HRESULT GetReaderCoreLoad(kernel::CKernelHandler& tessel, ULONG reader, ULONG core,
                                      FLOAT* load, FLOAT* background);

private:
    std::mutex m_csControlBits;
    UCHAR m_nControlBits = 0;
};

// What these readings need of the rate, sync and status parts of the manager, which fill
// them in; until then: nominal speed, internal sync, no status thread, no page sinks.
struct EngineReadingSources {
    std::function<FLOAT()> varispeedFactor;
    std::function<LONG()> syncSource;
    std::function<bool()> hardwareStatusThreadRunning;
    std::function<void(LONG option)> fireManagerOptionChanged;
};

class CManagerMonitoring
    : public ManagerFacet<ITarnDebugKivo, ITarnCommunicationMeter, ITarnBoardMonitoring,
                          ITarnMemoryUsage, ITarnDebugLog, ITarnDSPLoad, ITarnDMALoad,
                          ITarnInputCheck, ITarnIOStatus, ITarnTessel,
                          ITarnDebug, ITarnHostInsertLoad> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: loads and input signals
    HRESULT GetPeakLoad(ULONG uBoardID, LONG bResetPeak, FLOAT* pfLoad);
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*);
    HRESULT GetMonitoringRange(ULONG* puFirstID, ULONG* puLastID);
    HRESULT IsInputSignalPresentEx(ULONG, tagTarnInputSignal, LONG*);
    HRESULT SuspendLoadMeasurement(LONG nIgnored);
    HRESULT ResumeLoadMeasurement();
    HRESULT GetSampleBudget(ULONG uChannels, LONG nIgnored, tagTarnSamplingRate nSR,
                            ULONG* puSamples);

    // ITarnManager9: hardware status, host insert, readings and the manager option
    HRESULT GetHardwareStatus(tagTarnHardwareStatus* pnStatus);
    HRESULT SetHardwareStatusLevel(LONG nLevel);
    HRESULT GetHardwareStatusLevel(LONG* pnLevel);
    HRESULT IsHostInsertEnabled(LONG* pbEnabled);
    HRESULT SetHostInsertBufferSize(ULONG uSamples);
    HRESULT GetHostInsertBufferSize(ULONG* puSamples);
    HRESULT GetHostInsertBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum);
    HRESULT GetHostInsertLatency(LONG* pnLatency);
    HRESULT GetRealSamplingRate(ULONG* puHz);
    HRESULT GetVarispeedRatio(FLOAT* pfRatio);
    HRESULT GetExternalTransitProcessingDelay(ULONG* puSamples);
    HRESULT GetInternalTransitProcessingDelay(ULONG* puSamples);
    HRESULT SetManagerOption(LONG nOption);
    HRESULT GetManagerOption(LONG* pnOption);

    // ITarnTessel
    HRESULT GetCoreLoad(ULONG uCore, LONG bResetPeak, FLOAT* pfLoad, FLOAT* pfBackgroundLoad,
                        LONG* pbOverload) override;
    HRESULT GetCoreCount(ULONG* puCount) override;
    HRESULT GetTesselLatency(LONG* pnLatency) override;
    HRESULT GetHostInsertThreadLoad(ULONG uWorker, LONG bResetPeak, FLOAT* pfLoad,
                                    LONG* pbOverload) override;
    HRESULT GetHostInsertThreadCount(ULONG* puCount) override;
    // The studios' engine-load readings: the engine's core load through a reader of their
    // own, and a worker's peak without the engine figure, so that neither takes the host's
    // peaks or overload marks.
    HRESULT GetStudioCoreLoad(ULONG uCore, FLOAT* pfLoad, FLOAT* pfBackgroundLoad,
                              LONG* pbOverload);
    HRESULT GetStudioHostInsertThreadLoad(ULONG uWorker, FLOAT* pfLoad);
    HRESULT AreProcessorsReserved(LONG* pbReserved) override;
    // ITarnDebug
    HRESULT DebugCommand(ULONG, ULONG) override;
    HRESULT SetDebugOption(ULONG uValue1, ULONG uValue2) override;
    HRESULT SetDebugControlBits(ULONG uBits, ULONG uMask) override;

    // The windows
    HRESULT ShowDebugKivoDialog(LONG bShow, HWND hParentWnd) override;
    HRESULT IsDebugKivoDialogShown(LONG* pbShown) override;
    HRESULT ShowCommunicationMeterWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsCommunicationMeterWindowShown(LONG* pbShown) override;
    HRESULT ShowBoardMonitoringWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsBoardMonitoringWindowShown(LONG* pbShown) override;
    HRESULT ShowMemoryUsageWindow(LONG bShow, HWND hParent) override;
    HRESULT IsMemoryUsageWindowShown(LONG* pbShown) override;
    HRESULT ShowDebugLogDialog(LONG bShow, HWND hParentWnd) override;
    HRESULT IsDebugLogDialogShown(LONG* pbShown) override;
    HRESULT ShowDSPLoadWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsDSPLoadWindowShown(LONG* pbShown) override;
    HRESULT ShowDMALoadWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsDMALoadWindowShown(LONG* pbShown) override;
    // The host-insert load has no window of its own: E_NOTIMPL, without the guard.
    HRESULT ShowHostInsertLoadWindow(LONG, HWND) override { return E_NOTIMPL; }
    HRESULT IsHostInsertLoadWindowShown(LONG* pbShown) override;
    HRESULT ShowInputCheckWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsInputCheckWindowShown(LONG* pbShown) override;
    HRESULT ShowIOStatusWindow(LONG bShow, HWND hParentWnd) override;
    HRESULT IsIOStatusWindowShown(LONG* pbShown) override;

    // ---- internal (the property pages, the studio, the platform start) ----
    HRESULT ShowMemoryManagerWindow(LONG show, HWND parent);
    HRESULT IsMemoryManagerWindowShown(LONG* shown);
    HRESULT IsVirtualASIOEnabled(LONG* enabled);
    HRESULT SetVirtualASIOBufferSize(ULONG size);
    HRESULT GetVirtualASIOBufferSize(ULONG* size);
    HRESULT GetVirtualASIOBufferSizeRange(ULONG* minimum, ULONG* maximum);
    HRESULT GetInputLatency(ULONG* samples);
    HRESULT GetOutputLatency(ULONG* samples);
    HRESULT GetTransitProcessingDelay(const CStudioData* studio, ULONG* samples, bool record,
                                      bool playback);
    HRESULT GetExternalTransitDelay(const CStudioData* studio, ULONG* samples);
    HRESULT GetInternalTransitDelay(const CStudioData* studio, ULONG* samples);
    // Reads the boot options of the machine; always S_OK.
    HRESULT ReadSystemStartOptions();
    // Stores `mode` in `current` and tells every board and then the Tessel engine; the first
    // failure ends it. Nothing is called when the mode does not change.
    HRESULT ApplyDsdMode(LONG& current, LONG mode);
    // Closes the manager's own windows (the final teardown).
    void CloseOwnWindows();
    // Status bits that stay until the host reads them.
    void AddStickyHardwareStatus(ULONG bits);

    // ---- what the initialisation and the other parts give ----
    void SetHostInsertEnabled(bool enabled) { m_bHostInsertEnabled = enabled ? 1 : 0; }
    void SetPreMixBoardCount(ULONG count) { m_nPreMixBoardCount = count; }
    void SetReadingSources(EngineReadingSources sources) { m_sources = std::move(sources); }
    // Null restores the Tessel back-end's own commands.
    void SetTesselCommands(ITesselEngineCommands* commands);
    void SetHostInsertWorkers(IHostInsertWorkers* workers) { m_pHostInsertWorkers = workers; }

private:
    HRESULT ReadCoreLoad(ULONG reader, ULONG uCore, FLOAT* pfLoad, FLOAT* pfBackgroundLoad,
                         LONG* pbOverload);
    HRESULT ReadHostInsertThreadLoad(ULONG uWorker, LONG bResetPeak, bool withFigure, bool& idle,
                                     FLOAT* pfLoad, LONG* pbOverload);
    enum class BufferKind { HostInsert, VirtualASIO };
    HRESULT SetBufferSize(BufferKind kind, ULONG size);
    HRESULT GetBufferSize(BufferKind kind, ULONG* size);
    HRESULT GetBufferSizeRange(BufferKind kind, ULONG* minimum, ULONG* maximum);
    ULONG KernelBlockSize() const;
    ULONG EngineFrameSize() const;
    bool StudioKnown(const CStudioData* studio) const;
    bool AnyStudio() const;
    ULONG DspCardStages(bool singleBoardIsOne) const;
    ULONG DirectIOBlocks() const;
    // The network node's device on the Tessel engine with RAVENNA; null otherwise.
    device::Ctessel_device_interface* RavennaDevice() const;
    FLOAT VarispeedFactor() const;
    // S_OK for a window that is open; E_NOT_VALID_STATE (logged) when it could not be shown.
    static HRESULT Shown(bool open);
    // What a window of the kind reads of the manager; null for a kind that reads nothing yet.
    monitoring::WindowSourcePtr WindowSource(monitoring::WindowKind kind);
    // Every board handler's show in board order, the last result; E_FAIL without boards.
    template <typename Call>
    HRESULT EveryBoard(Call call);

    ITesselEngineCommands m_defaultCommands;
    ITesselEngineCommands* m_pCommands = &m_defaultCommands;
    IHostInsertWorkers* m_pHostInsertWorkers = nullptr;
    EngineReadingSources m_sources;

    std::recursive_mutex m_csLoad;
    bool m_bLoadSuspended = false;
    bool m_bHostInsertLoadIdle = false;
    bool m_bStudioHostInsertLoadIdle = false;
    LONG m_bHostInsertEnabled = 0;
    LONG m_bProcessorsReserved = 0;
    LONG m_nManagerOption = 0;
    ULONG m_nPreMixBoardCount = 0;
    std::mutex m_csStickyStatus;
    ULONG m_dwStickyHardwareStatus = 0;

    // The manager's own windows; each slot empties itself when its user closes the window.
    monitoring::CWindowSlot m_DSPLoadWnd;
    monitoring::CWindowSlot m_IODevicesMonitoringWnd;
    monitoring::CWindowSlot m_IOStatusWnd;
    monitoring::CWindowSlot m_IODeviceIOStatusWnd;
    monitoring::CWindowSlot m_MemoryManagerWnd;
};

}  // namespace tarn::com
