#pragma once
// The manager's platform facet: detection and initialisation of a platform and the engine
// reset (manager_platform.cpp), the kernel handlers, the network node's stream operations, the
// running platform's settings that ITarnManager reads and changes (rate, audio mode,
// varispeed, boards, hardware status, options, engine suspend), the playback-interrupt and
// Tessel interfaces, the private face and DSD.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "tarn/com/manager_callbacks.h"
#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {

class CManagerPlatform : public ManagerFacet<ITarnTessel,
                                             ITarnManagerPrivate, ITarnDSD> {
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
    // The Tessel engine's I/O devices manager (null: none); the stream operations need it.
    void SetEngineIODevices(IEngineIODevices* devices);

    // ---- the network node's streams (the node's threads; not guarded) ----
    bool AddStream(CRTP_stream_info* stream, ULONGLONG* streamId);
    bool UpdateStream(ULONG streamIdLow, ULONG streamIdHigh, const char* name);

    // ITarnManager9: the platform's settings
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate, LONG*) { return NotYet(); }
    HRESULT SetSamplingRate(tagTarnSamplingRate) { return NotYet(); }
    HRESULT GetSamplingRate(tagTarnSamplingRate*) { return NotYet(); }
    HRESULT GetFrameSize(ULONG*) { return NotYet(); }
    HRESULT PreTranslateMessage(tagMSG*) { return NotYet(); }
    HRESULT GetRealSamplingRate(ULONG*) { return NotYet(); }
    HRESULT SetVarispeedMode(tagTarnVarispeedMode) { return NotYet(); }
    HRESULT GetVarispeedMode(tagTarnVarispeedMode*) { return NotYet(); }
    HRESULT SetVarispeedRatio(FLOAT) { return NotYet(); }
    HRESULT GetVarispeedRatio(FLOAT*) { return NotYet(); }
    HRESULT GetNumberOfBoard(ULONG*) { return NotYet(); }
    HRESULT GetSerialNumber(ULONG, ULONG*) { return NotYet(); }
    HRESULT SetAudioMode(tagTarnAudioMode) { return NotYet(); }
    HRESULT GetAudioMode(tagTarnAudioMode*) { return NotYet(); }
    HRESULT GetRunningMode(tagTarnRunningMode*) { return NotYet(); }
    HRESULT GetHardwareStatus(tagTarnHardwareStatus*) { return NotYet(); }
    HRESULT IsAudioModeSupported(tagTarnAudioMode, LONG*, LPWSTR*) { return NotYet(); }
    HRESULT SetParentWindow(HWND) { return NotYet(); }
    HRESULT SetHardwareStatusLevel(LONG) { return NotYet(); }
    HRESULT GetHardwareStatusLevel(LONG*) { return NotYet(); }
    HRESULT IsControlPanelAvailable(LONG*) { return NotYet(); }
    HRESULT ShowControlPanel(ULONG, ULONG) { return NotYet(); }
    HRESULT Reserved73(ULONG) { return NotYet(); }
    HRESULT Reserved74(ULONG) { return NotYet(); }
    HRESULT Reserved75() { return NotYet(); }
    HRESULT GetPlateformType(tagTarnPlateformType*) { return NotYet(); }
    HRESULT GetConstant78(LONG*) { return NotYet(); }
    HRESULT ApplySamplingRateChange(tagTarnSamplingRate, tagTarnAudioMode) { return NotYet(); }
    HRESULT GetConstant86(LONG*) { return NotYet(); }
    HRESULT Reserved87(ULONG, ULONG, ULONG) { return NotYet(); }
    HRESULT SetManagerParameterA(LONG) { return NotYet(); }
    HRESULT GetManagerParameterA(LONG*) { return NotYet(); }
    HRESULT SetManagerParameterB(LONG) { return NotYet(); }
    HRESULT GetManagerParameterB(LONG*) { return NotYet(); }
    HRESULT SetManagerOption(LONG) { return NotYet(); }
    HRESULT GetManagerOption(LONG*) { return NotYet(); }
    HRESULT AdviseEngineEvents(IUnknown*, LONG) { return NotYet(); }
    HRESULT UnadviseEngineEvents(IUnknown*) { return NotYet(); }
    HRESULT BeginEngineSuspend() { return NotYet(); }
    HRESULT EndEngineSuspend() { return NotYet(); }
    HRESULT SetClientValue(LONG) { return NotYet(); }
    HRESULT GetClientValue(LONG*) { return NotYet(); }

private:
    HRESULT PlateformPresent(LONG type, LONG* present);
    HRESULT InitPlatformsCore(tagTarnManagerType managerType, tagTarnPlateformType type,
                              ULONG* boardIds, ULONG boardCount, void* configKey, void* homeKey,
                              HWND parentWnd, bool& setRateBack);
    HRESULT InitDspBoards(tagTarnManagerType managerType, tagTarnPlateformType type,
                          ULONG* boardIds, ULONG boardCount,
                          const platform::RegistryKey* platformKey, ULONG latencyDepth,
                          ULONG latencyBlock);
    HRESULT InitTesselEngine(tagTarnManagerType managerType, tagTarnPlateformType type,
                             const platform::RegistryKey* platformKey, ULONG latencyDepth,
                             ULONG latencyBlock, bool& setRateBack);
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
    void ReportInitStatus(std::u16string_view text);
    void Report(DWORD code, std::initializer_list<std::u16string_view> inserts = {});
    bool LoadDspManager();
    void UnloadDspManager();
    // Stand in for the background threads until they exist.
    void StartHardwareStatusThread() {}
    void StopHardwareStatusThread() {}
    void StartPlaybackInterruptThread() {}
    void StopPlaybackInterruptThread() {}
    HRESULT CreateBoardHandler(ULONG dsp, ULONG position, bool firstBoard, bool monitorJack,
                               LONG configurationCode, LONG processingMode,
                               tagTarnManagerType managerType, ULONG latencyDepth,
                               ULONG latencyBlock, std::unique_ptr<kernel::CKernelHandler>& out);
    void SetRegistryKey(platform::RegistryKey& key, void*& handle, void* given);
};

}  // namespace tarn::com
