#pragma once
// The manager's platform facet: detection and initialisation of a platform and the engine
// reset (manager_platform.cpp), the kernel handlers, the network node's stream operations, the
// running platform's settings that ITarnManager reads and changes (rate, audio mode,
// varispeed, boards, hardware status, options, engine suspend), the playback-interrupt and
// Tessel interfaces, the private face and DSD.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/sync/critical_section.h"
#include "tarn/com/platform/engine_events.h"
#include "tarn/com/platform/hardware_status.h"
#include "tarn/com/platform/platform_services.h"
#include "tarn/com/state/manager_callbacks.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/notification_dispatcher.h"
#include "tarn/com/state/routing_tables.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {

// The host-insert channels of the Tessel engine's block (the engine's most when it cannot be
// asked).
ULONG EngineHostInsertChannels(kernel::CKernelHandler& tessel);

class CManagerPlatform : public ManagerFacet<ITarnManagerPrivate, ITarnDSD>,
                         public IEngineSuspendable,
                         public INotificationTarget {
public:
    using ManagerFacet::ManagerFacet;

    // ---- kernel handlers ----
    // Takes the boards' handlers (at most 16, in board order) and the Tessel engine's; the main
    // handler is the first board's, or the Tessel handler without boards. Each handler counts
    // its references on the manager. Replaces (and deletes) the handlers held before.
    HRESULT AttachHandlers(std::vector<std::unique_ptr<kernel::CKernelHandler>> boards,
                           std::unique_ptr<kernel::CRTXKernelHandler> tessel);
    // Uninitialises and deletes every handler.
    void ReleaseHandlers();

    // ---- detection and initialisation (ITarnManager9) ----
    // A registry key handle that the host gives (home key, configuration key) is the address
    // of an open platform::RegistryKey; the manager opens keys of its own from it, so the host
    // may close its handles as soon as the call returns.
    HRESULT IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent);
    HRESULT Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                 void* hHomeRegistryKey);
    HRESULT InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                   void* hConfigurationRegistryKey, void* hHomeRegistryKey);
    HRESULT InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                    void* hConfigurationRegistryKey, void* hHomeRegistryKey, HWND hParentWnd);
    HRESULT InitPlatforms(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                          ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                          void* hHomeRegistryKey, HWND hParentWnd);
    HRESULT InitPlatformsEx(tagTarnManagerType nManagerType, tagTarnPlateformType nPlateformType,
                            ULONG* pBoardID, ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                            void* hHomeRegistryKey, HWND hParentWnd, ULONG dwOptions);
    HRESULT SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink);

    // The core initialisation of one platform, also the engine reset's.
    HRESULT InitCore(tagTarnManagerType managerType, tagTarnPlateformType plateformType,
                     tagTarnRunningMode runningMode, void* homeKey, bool reinit);
    // What every platform ends with; sets the manager initialised.
    HRESULT FinishInit(void* homeKey, bool reinit);
    // Undoes the initialisation; with `reinit` only what the engine reset builds again.
    void Uninit(bool reinit);
    // Runs alone: the host platform's engine torn down and built again.
    HRESULT ResetEngine();
    // ITarnManager9: the platform's settings
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate, LONG*);
    HRESULT SetSamplingRate(tagTarnSamplingRate);
    HRESULT GetSamplingRate(tagTarnSamplingRate*);
    HRESULT GetFrameSize(ULONG*);
    HRESULT PreTranslateMessage(tagMSG*);
    HRESULT SetVarispeedMode(tagTarnVarispeedMode);
    HRESULT GetVarispeedMode(tagTarnVarispeedMode*);
    HRESULT SetVarispeedRatio(FLOAT);
    HRESULT GetNumberOfBoard(ULONG*);
    HRESULT GetSerialNumber(ULONG, ULONG*);
    HRESULT SetAudioMode(tagTarnAudioMode);
    HRESULT GetAudioMode(tagTarnAudioMode*);
    HRESULT GetRunningMode(tagTarnRunningMode*);
    HRESULT IsAudioModeSupported(tagTarnAudioMode, LONG*, LPWSTR*);
    HRESULT SetParentWindow(HWND);
    HRESULT IsControlPanelAvailable(LONG*);
    HRESULT ShowControlPanel(ULONG, ULONG);
    // Positions 73 to 75 and 87 are reserved: E_NOTIMPL (73 and 74 under the guard).
    HRESULT Reserved73(ULONG);
    HRESULT Reserved74(ULONG);
    // Reserved positions of the interface.
    HRESULT Reserved75() { return E_NOTIMPL; }
    HRESULT GetPlateformType(tagTarnPlateformType*);
    HRESULT GetConstant78(LONG*);
    HRESULT ApplySamplingRateChange(tagTarnSamplingRate, tagTarnAudioMode);
    HRESULT GetConstant86(LONG*);
    // Reserved, as position 75.
    HRESULT Reserved87(ULONG, ULONG, ULONG) { return E_NOTIMPL; }
    HRESULT SetManagerParameterA(LONG);
    HRESULT GetManagerParameterA(LONG*);
    HRESULT SetManagerParameterB(LONG);
    HRESULT GetManagerParameterB(LONG*);
    HRESULT AdviseEngineEvents(IUnknown*, LONG);
    HRESULT UnadviseEngineEvents(IUnknown*);
    HRESULT BeginEngineSuspend();
    HRESULT EndEngineSuspend();
    HRESULT SetClientValue(LONG);
    HRESULT GetClientValue(LONG*);

    // ITarnManagerPrivate (not guarded)
    HRESULT SetPrivateValue(LONG) override;
    HRESULT GetPrivateValue(LONG*) override;

    // ITarnDSD: the read-backs are not guarded; options A and B are the engine's, read only.
    HRESULT SetDsdOptionA(LONG) override { return NotImplemented(); }
    HRESULT GetDsdOptionA(LONG* pnValue) override;
    HRESULT SetDsdOptionB(LONG) override { return NotImplemented(); }
    HRESULT GetDsdOptionB(LONG* pnValue) override;
    HRESULT SetDsdMode(LONG nMode) override;
    HRESULT GetDsdMode(LONG* pnMode) override;

    // ---- rate, audio mode and routing (manager_platform_rate.cpp) ----
    // The rate and mode a change asks for, its best choice and "don't change" made real: the
    // current rate when the engine takes it, else the first it takes in the families' order.
    void ChooseRateAndMode(tagTarnSamplingRate& rate, tagTarnAudioMode& mode);
    // Whether the engine takes the rate (in PCM) and the mode, and the mode the rate.
    bool IsRateAndModeSupported(tagTarnSamplingRate rate, tagTarnAudioMode mode);
    // The change itself, to a rate and mode chosen and supported, under the engine lock and
    // the suspend scope; the handlers in phase order; refused (E_FAIL) when studios or
    // acquisitions forbid it or board 0 refuses.
    HRESULT ChangeSamplingRateAndMode(tagTarnSamplingRate rate, tagTarnAudioMode mode);
    HRESULT ApplyRoutingTables(bool resetFirst, bool createLinks);
    HRESULT ApplyRouting();
    HRESULT ApplyRoutingIfIdle();
    HRESULT RefreshTesselResources(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f);
    HRESULT ResetTesselResources();
    // Makes the host-insert pool again for the engine's current rate (when host insert is on).
    HRESULT RebuildHostInsertPool();
    // How many host-insert channels the engine carries (the pool takes one slot per channel
    // of the rate's family); tests put their own figure in place.
    void SetHostInsertChannelReader(std::function<ULONG(kernel::CKernelHandler&)> reader) {
        m_hostInsertChannels = std::move(reader);
    }
    float GetVarispeedFactor();
    // The same factor read without the guard, for callers already inside it or on the
    // timecode thread.
    static float VarispeedFactorOf(const CManagerState& state);
    HRESULT ApplyVarispeed();
    ULONG GetKernelBlockSize();
    // The bus wiring and checks the routing calls (null: the no-op defaults).
    void SetBusRouting(std::unique_ptr<IBusRouting> routing);
    // A board's DSP-card varispeed action (code 6: ratio bits, code 7: mode). The default gives
    // the value to the handler's varispeed action, which takes that one word; null restores it.
    // Returns the previous one.
    using BoardVarispeedSetter = std::function<HRESULT(kernel::CKernelHandler&, LONG, LONG)>;
    BoardVarispeedSetter SetBoardVarispeedSetter(BoardVarispeedSetter setter);
    static HRESULT SendBoardVarispeed(kernel::CKernelHandler& handler, LONG code, LONG value);
    RoutingTables& Routing() { return m_RoutingTables; }

    // ---- engine events and the notification dispatcher (manager_platform_events.cpp) ----
    // IEngineSuspendable
    IUnknown* SuspendHolder() override { return Owner(); }
    // INotificationTarget: runs on the dispatcher's thread.
    LONG_PTR OnNotification(NotificationMessage message, ULONG_PTR wParam,
                            LONG_PTR lParam) override;
    // The messages of this manager (post: false when not delivered to it).
    bool PostNotification(NotificationMessage message, ULONG_PTR wParam, LONG_PTR lParam);
    void FireLiveIOChanged() { m_engineEvents.FireLiveIOChanged(); }
    CEngineEventSignals& EngineEvents() { return m_engineEvents; }

    // ---- the hardware-status thread (manager_platform_events.cpp) ----
    // The status bits of every board (the manager collects them); 0 until given.
    using StatusCollector = std::function<ULONG()>;
    void SetStatusCollector(StatusCollector collector);
    // The pause between two polls (250 ms); tests make it short.
    void SetHardwareStatusInterval(std::chrono::milliseconds interval);
    bool IsHardwareStatusThreadRunning() const { return m_statusThread.joinable(); }
    void LogHardwareStatus(ULONG status);
    // One poll: collect, log, act. The thread calls it; tests call it to step.
    void PollHardwareStatus(CHardwareStatusPoller& poller);

    // ---- the I/O devices manager's change sink ----
    // Registers the manager's sink with the I/O devices manager (default: E_NOTIMPL, none).
    using IODevicesAdviser = std::function<HRESULT(IUnknown* sink)>;
    void SetIODevicesAdviser(IODevicesAdviser adviser) { m_ioDevicesAdviser = std::move(adviser); }
    HRESULT AdviseIODevices();
    void DetachIODevicesSink();

private:
    std::function<ULONG(kernel::CKernelHandler&)> m_hostInsertChannels{&EngineHostInsertChannels};
    HRESULT PlateformPresent(LONG type, LONG* present);
    HRESULT InitPlatformsCore(tagTarnManagerType managerType, tagTarnPlateformType type,
                              ULONG* boardIds, ULONG boardCount, void* configKey, void* homeKey,
                              HWND parentWnd, bool& setRateBack);
    HRESULT InitDspBoards(tagTarnManagerType managerType, tagTarnPlateformType type,
                          ULONG* boardIds, ULONG boardCount,
                          const platform::RegistryKey* platformKey, ULONG latencyDepth,
                          ULONG latencyBlock);
    // `rateTaken`: the manager took the rate the engine started at.
    HRESULT InitTesselEngine(tagTarnManagerType managerType, tagTarnPlateformType type,
                             const platform::RegistryKey* platformKey, ULONG latencyDepth,
                             ULONG latencyBlock, bool& setRateBack, bool& rateTaken);
    // Its steps, in order. The engine's network card, awaited back with its address after its
    // bindings change (reported, E_FAIL, when it is missing or stays down).
    HRESULT FindTesselAdapter(CNetworkInterfaceInfo& adapter);
    // Vorak's and the library's event logs, when the machine's debug key asks for them.
    void OpenEngineEventLogs();
    // The Tessel handler made and its engine started (E_ABORT: the engine is in use); it is the
    // main handler when there is none.
    HRESULT StartTesselHandler(tagTarnManagerType managerType, ULONG latencyDepth,
                               ULONG latencyBlock);
    // The I/O devices the engine starts with; false when the platform key lists no nodes.
    bool ReadIODevicesSettings(bool ioDevices, bool ravenna, bool standard,
                               const CNetworkInterfaceInfo& adapter,
                               const platform::RegistryKey* platformKey);
    void ReadVirtualAsioSettings(const platform::RegistryKey* platformKey, ULONG& channels,
                                 std::u16string& applicationName);
    // The network node on the adapter, at the web application and port the machine names.
    HRESULT StartTesselNode(const CNetworkInterfaceInfo& adapter);
    // The started engine kept, with its I/O devices' transport; or dropped with its node.
    void KeepTesselEngine(bool ioDevices);
    void DropTesselEngine();
    // Takes the rate the Tessel engine's I/O devices run at into the manager and the handler,
    // without telling the engine; false when the engine does not answer.
    bool TakeEngineSamplingRate();
    HRESULT InitCoreHost(tagTarnManagerType managerType, tagTarnRunningMode runningMode,
                         bool reinit);
    HRESULT InitCoreDsp(tagTarnManagerType managerType, tagTarnRunningMode runningMode);
    HRESULT CheckBoardsHardware();
    HRESULT OnPlatformStart(tagTarnManagerType managerType, tagTarnPlateformType type,
                            tagTarnRunningMode runningMode);
    void ChooseTimeCodeEventNames();
    void LoadEffectFactories();
    void AdvisePreamp();
    void UnadvisePreamp();
    void ReleaseEngineObjects();
    // The ReWire mixer host on the VirtualASIO bridge, with the studios' transport told to it.
    void StartReWire();
    void StopReWire();
    void ReportInitStatus(std::u16string_view text);
    void Report(DWORD code, std::initializer_list<std::u16string_view> inserts = {});
    bool LoadDspManager();
    void UnloadDspManager();
    HRESULT StartHardwareStatusThread();
    void StopHardwareStatusThread();
    void HardwareStatusThread();
    // The routing set's work on the boards, the Tessel engine's or the DSP cards'.
    HRESULT ApplyRoutingSet(size_t set, bool createLinks);
    // Stand in for the background threads until they exist.
    void StartPlaybackInterruptThread() {}
    void StopPlaybackInterruptThread() {}
    HRESULT CreateBoardHandler(ULONG dsp, ULONG position, bool firstBoard, bool monitorJack,
                               LONG configurationCode, LONG processingMode,
                               tagTarnManagerType managerType, ULONG latencyDepth,
                               ULONG latencyBlock, std::unique_ptr<kernel::CKernelHandler>& out);
    void SetRegistryKey(platform::RegistryKey& key, void*& handle, void* given);
    // The idle threads and the hidden parent window (manager_platform_start.cpp).
    void TakeIdleThreads();
    void ReleaseIdleThreads();
    bool AnyBoardHasVarda() const;
    void CreateGhostParentWindow();

public:
    bool UsesIdleThreads() const { return m_bIdleThreadsReferenced; }
    bool HasGhostParentWindow() const { return m_ghostParentWnd.window != nullptr; }

private:

    RoutingTables m_RoutingTables{};
    std::unique_ptr<IBusRouting> m_pBusRouting = std::make_unique<IBusRouting>();
    BoardVarispeedSetter m_boardVarispeed = &SendBoardVarispeed;
    CEngineEventSignals m_engineEvents;
    // Taken by ApplySamplingRateChange and the change itself (recursive).
    platform::CriticalSection m_csEngine;
    std::mutex m_csStatusThread;
    std::condition_variable m_statusWake;
    bool m_bHardwareStatusThreadRunning = false;
    std::thread m_statusThread;
    StatusCollector m_statusCollector;
    std::chrono::milliseconds m_statusInterval{250};
    IODevicesAdviser m_ioDevicesAdviser;
    class CIODevicesSink* m_pIODevicesSink = nullptr;
    bool m_bAttachedToDispatcher = false;
    bool m_bIdleThreadsReferenced = false;
    // Parents the manager's own windows; never shown, gone with the manager.
    struct GhostWindow {
        monitoring::IMonitoringWindow* window = nullptr;
        GhostWindow() = default;
        GhostWindow(const GhostWindow&) = delete;
        GhostWindow& operator=(const GhostWindow&) = delete;
        ~GhostWindow() {
            if (window != nullptr) window->Destroy();
        }
    } m_ghostParentWnd;
};

}  // namespace tarn::com
