#pragma once
// The manager's platform facet: the running platform's settings that ITarnManager reads and
// changes (rate, audio mode, varispeed, boards, hardware status, options, engine suspend), the
// playback-interrupt and Tessel interfaces, the private face and DSD. Detection and
// initialisation themselves are the manager's (manager_init.cpp); their state is shared.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

class CManagerPlatform : public ManagerFacet<ITarnPlaybackInterruptManager, ITarnTessel,
                                             ITarnManagerPrivate, ITarnDSD> {
public:
    using ManagerFacet::ManagerFacet;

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
};

}  // namespace tarn::com
