#pragma once
// What the manager's operations share: the API guard, the kernel handlers, the host's keys,
// the platform's settings and cached answers, the studio list, the acquired resources and the
// stream tables. The manager owns one; each facet reaches it by a reference given at
// construction. Members keep the locks they had on the manager: the studio list under its
// shared lock, the resources and the stream tables' writers under m_csResources, one
// initialisation at a time under m_csInit.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/ipc/named_event.h"
#include "platform/registry/registry.h"
#include "platform/sync/critical_section.h"
#include "tarn/com/state/advise_sinks.h"
#include "tarn/com/state/api_guard.h"
#include "tarn/com/state/channel_names.h"
#include "tarn/com/state/effect_factories.h"
#include "tarn/com/state/interrupt_timers.h"
#include "tarn/com/state/manager_callbacks.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/com/state/ravenna_node_interface.h"
#include "tarn/com/state/rewire.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/rtx/host_io_devices_manager.h"
#include "tarn/streaming/audio_data.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::com {

class CManagerHostInsert;
class IStudioBus;

struct CManagerState {
    CManagerState() {
        m_nProcessingMode.fill(kernel::kProcessingFull);
        m_nDCInterfaceState.fill(-1);
    }
    CManagerState(const CManagerState&) = delete;
    CManagerState& operator=(const CManagerState&) = delete;

    ULONG BoardCount() const { return m_nBoardCount; }
    kernel::CKernelHandler* BoardHandler(ULONG board) const {
        return board < m_nBoardCount ? m_pBoardHandlers[board].get() : nullptr;
    }
    kernel::CKernelHandler* MainHandler() const { return m_pMainHandler; }
    kernel::CRTXKernelHandler* TesselHandler() const { return m_pTesselHandler.get(); }
    bool IsTesselEngine() const { return m_bTesselEngine; }
    bool IsInitialised() const { return m_bInitialised; }
    LONG ProcessingMode(ULONG board) const {
        return board < kMaxBoards ? m_nProcessingMode[board] : 0;
    }
    ULONG BoardSerialNumber(ULONG board) const {
        return board < kMaxBoards ? m_nBoardSerialNumber[board] : 0;
    }
    // True when there is neither an I/O-devices platform nor a board to ask.
    bool NothingToAsk() const {
        return (m_nPlateformType & TarnPT_IODEVICES) == 0 && m_nBoardCount == 0;
    }
    // The record a studio handle names while it is in the list; null otherwise.
    CStudioData* FindStudio(const CStudioData* handle) const {
        if (handle == nullptr) return nullptr;
        std::shared_lock lock(m_lockStudioList);
        for (const auto& record : m_lstStudios)
            if (record.get() == handle) return record.get();
        return nullptr;
    }
    // The engine's frame: the Tessel handler's, else the main handler's; 64 when neither
    // answers.
    ULONG EngineFrameSize() const {
        kernel::CKernelHandler* handler = m_pTesselHandler.get();
        if (handler == nullptr) handler = m_pMainHandler;
        ULONG frame = 0;
        if (handler == nullptr || FAILED(handler->GetScaledFrameSize(&frame)) || frame == 0)
            return 64;
        return frame;
    }
    bool MainPlatformIs(LONG platform) const {
        return m_pMainHandler != nullptr && m_pMainHandler->PlatformType() == platform;
    }

    ITarnInitAdviseSink* m_pInitAdviseSink = nullptr;
    platform::CriticalSection m_csInitAdviseSink;
    std::u16string m_strTimeCodeEventName = u"SorrelTimecodeEvent";
    std::u16string m_strMidFrameTimeCodeEventName = u"SorrelMidFrameTimecodeEvent";
    // Atomic words: the network node reads rate and mode on its own threads.
    std::atomic<tagTarnAudioMode> m_nAudioMode{TarnAM_PCM};
    std::atomic<LONG> m_nSuspendCount{0};
    tagTarnSyncSource m_nSyncSource = TarnSS_INTERNAL;
    // The next rate change applies even when rate and mode stay.
    std::atomic<bool> m_bForceRateApply{false};
    LONG m_nDsdOptionA = 0;
    LONG m_nDsdOptionB = 0;
    LONG m_nDsdMode = 0;
    bool m_bPreampSimulation = false;
    LONG m_bVirtualASIOEnabled = 0;
    platform::com::ComPtr<IUnknown> m_pVirtualASIOBridge;
    bool m_bVirtualASIOActive = false;
    bool m_bReWireActive = false;
    // The ReWire mixer host, for the manager's whole life; open only while m_bReWireActive.
    CRewire m_rewire;
    ULONG m_nProcessorCount = 1;
    // The host's keys, copied: the host may close its own handles whenever it likes.
    void* m_hHomeRegistryKey = nullptr;
    void* m_hConfigurationRegistryKey = nullptr;
    platform::RegistryKey m_homeKey;
    platform::RegistryKey m_configurationKey;
    HWND m_hParentWnd = nullptr;
    // The hidden parent window's handle once it exists (null before).
    HWND m_hHiddenParentWnd = nullptr;
    tagTarnPlateformType m_nPlateformType = TarnPT_ONDREL;
    tagTarnRunningMode m_nRunningMode = TarnRM_REALTIME;
    tagTarnManagerType m_nManagerType = TarnMT_STANDARD;
    std::atomic<tagTarnSamplingRate> m_nSamplingRate{TarnSR_44100};
    tagTarnVarispeedMode m_nVarispeedMode = TarnVM_NOMINALSPEED;
    FLOAT m_fVarispeedRatio = 1.0f;
    LONG m_bPNXDriverPresent = 0;
    ULONG m_nBoardCount = 0;
    std::array<std::unique_ptr<kernel::CKernelHandler>, kMaxBoards> m_pBoardHandlers;
    std::array<kernel::CKernelHandler*, kMaxBoards> m_pHandlerList{};
    std::array<LONG, kMaxBoards> m_nProcessingMode;
    std::array<ULONG, kMaxBoards> m_nBoardSerialNumber{};
    std::array<std::unique_ptr<platform::NamedEvent>, kMaxBoards> m_hBoardRunningEvent;
    std::array<ULONG, kMaxBoards> m_nBoardDspNumber{};
    kernel::CKernelHandler* m_pMainHandler = nullptr;
    bool m_bTesselEngine = false;
    LONG m_nTesselLatency = 3;
    std::unique_ptr<kernel::CRTXKernelHandler> m_pTesselHandler;
    // The manager's host-insert pool holder (the manager owns it).
    CManagerHostInsert* m_pHostInsert = nullptr;
    std::unique_ptr<IRavennaNode> m_pRavennaNode;
    // The Tessel engine's I/O devices manager (null: none); the stream operations need it.
    kernel::IODevicesSettings m_ioDevicesSettings{};
    LONG m_nMonitorBoard = 0;
    bool m_bZormaMode = false;
    std::array<ULONG, 6> m_nRoutingOffset{};
    LONG m_nInputBusAllocation = -1;
    LONG m_nOutputBusAllocation = -1;
    ULONG m_dwInitOptions = 0;
    bool m_bInitRunning = false;
    // Cached answer of the DSP-card platform: -1 not asked yet.
    LONG m_nDspPlatformPresent = -1;
    LONG m_nDspManagerLoads = 0;
    LONG m_nHardwareStatusLevel = 2;
    bool m_bPreampAdvised = false;
    bool m_bRavennaASIOAdvised = false;
    std::unique_ptr<platform::NamedEvent> m_hTimeCodeEvent;
    std::unique_ptr<platform::NamedEvent> m_hMidFrameTimeCodeEvent;
    CEffectFactoryExList m_lstEffectFactories;
    std::atomic<LONG> m_nManagerParameterA{1};
    std::atomic<LONG> m_nManagerParameterB{0};
    std::atomic<LONG> m_nClientValue{0};
    std::atomic<LONG> m_nPrivateValue{0};

    // Studios: the list is read by every dispatch, changed only when a studio comes or goes.
    mutable std::shared_mutex m_lockStudioList;
    std::vector<std::unique_ptr<CStudioData>> m_lstStudios;
    // The multi-board bus the studios join (null: none).
    IStudioBus* m_pStudioBus = nullptr;
    // Acquired resources and the stream tables' writers.
    mutable platform::CriticalSection m_csResources;
    std::vector<std::unique_ptr<ResourceData>> m_lstResourceData;
    std::vector<std::unique_ptr<ResourceStudioData>> m_lstResourceStudioData;
    // The pool of audio data and gain segments that every studio shares.
    platform::com::ComPtr<platform::com::Object<studio::CTarnMemoryManager>> m_pMemoryManager;
    mutable std::mutex m_csMemoryManager;
    std::array<PlaybackStreamEntry, kPlaybackStreamCount> m_PlaybackStreamTable;
    std::array<RecordStreamEntry, kRecordStreamCount> m_RecordStreamTable;
    std::array<RecordStreamEntry, kRecordStreamCount> m_SingleEngineRecordStreamTable;
    // The playback-interrupt object; none until its operations exist.
    IUnknown* m_pPlaybackInterrupt = nullptr;
    // The host face of the Tessel engine's I/O devices manager: empty until the engine starts,
    // emptied before the Tessel handler (its transport) goes.
    kernel::CHostIODevicesManager m_IODevicesManager;
    bool m_bInitialised = false;
    // The first board's timecode and mid-frame interrupt intervals.
    CInterruptTimers m_interruptTimers;
    std::array<LONG, 9> m_nDCInterfaceState;
    // The routing pages' channel names, one table per channel-name set.
    CChannelNameSets m_ChannelNames;
    // The host's sinks; still registered at teardown, they are released with the state.
    CPropertyPageSinks m_PropertyPageSinks;
    CAdviseSinkList<IPreampAdviseSink> m_PreampSinks;
    platform::CriticalSection m_csInit;
    CManagerApiGuard m_guard;
    // The event logs of Vorak and of the library, made on the Tessel platform when its user
    // event log is switched on; kept until the manager goes.
    std::unique_ptr<CVNRTXHostEventLogger> m_pEventLogger;
    std::shared_ptr<CVNEventLogger> m_pLibraryEventLogger;
    void DestroyEventLoggers() {
        if (m_pLibraryEventLogger) {
            WithdrawLibraryEventLogger(m_pLibraryEventLogger.get());
            // A producer's record may keep the library's log a while longer: its window, which
            // drives the core's log, closes now, and the log lets the core's log go.
            m_pLibraryEventLogger->ShowLoggerWindow(FALSE, nullptr);
            m_pLibraryEventLogger->SetCoreLogger(nullptr);
        }
        m_pLibraryEventLogger.reset();
        m_pEventLogger.reset();
    }
};

}  // namespace tarn::com
