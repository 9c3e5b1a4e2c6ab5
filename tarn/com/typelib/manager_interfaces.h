/*
 * Declares the COM contract between the manager and its host as abstract classes called through a
 * table of function pointers, so the order and signatures of the methods are themselves the
 * interface. Control enters through ITarnManager, which hands out source and target lists,
 * studios, effects and daughter cards as further interface pointers. It comes back to the host
 * through the advise sinks, for initialisation progress and for timecode. Results travel through
 * pointer parameters while the HRESULT reports success, so an output is to be read only after a
 * call that succeeded.
 */
#pragma once
// Manager-side interfaces of the type library TarnLib. Abstract classes with no virtual
// destructor; each method's declared place is its slot in the interface's table, counting
// IUnknown's three methods as slots 0 to 2.

#include "platform/com/unknown.h"
#include "tarn/com/typelib/component_base.h"
#include "tarn/com/typelib/tarnlib_ids.h"
#include "tarn/com/typelib/tarnlib_types.h"

// The manager: platform detection and initialisation, rate, sync and audio mode, sources and
// targets, studios and effects. Implemented by CManager.
class ITarnManager : public IUnknown {
public:
    // This is slot 3, the first after QueryInterface, AddRef and Release, and SetInitAdviseSink at
    // the end is slot 59. A method inserted in between moves those after it, and a caller built
    // against the former table would then call the wrong method without any error from the
    // compiler.
    virtual HRESULT IsPlateformPresent(tagTarnPlateformType nPlateformType, LONG* pbPresent) = 0;
    virtual HRESULT Init(tagTarnPlateformType nPlateformType, tagTarnRunningMode nRunningMode,
                         void* hHomeRegistryKey) = 0;
    virtual HRESULT IsSamplingRateSupported(tagTarnSamplingRate nSR, LONG* pbSupported) = 0;
    virtual HRESULT SetSamplingRate(tagTarnSamplingRate nSR) = 0;
    virtual HRESULT GetSamplingRate(tagTarnSamplingRate* pnSR) = 0;
    virtual HRESULT GetFrameSize(ULONG* puFrameSize) = 0;
    // The lists come back as interface objects, not arrays: ListSources on the result gives the
    // entries. By COM convention the caller receives a reference that it must Release.
    virtual HRESULT GetSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetTargets(ITarnTargets** ppTargets) = 0;
    virtual HRESULT GetFreeSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetFreeTargets(ITarnTargets** ppTargets) = 0;
    virtual HRESULT GetUsedSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetUsedTargets(ITarnTargets** ppTargets) = 0;
    // Hands out a pointer-sized handle that ReleaseSource takes back. Keep it in a ULONG_PTR,
    // since a ULONG would cut it short on 64-bit Windows.
    virtual HRESULT AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource) = 0;
    virtual HRESULT AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget) = 0;
    virtual HRESULT ReleaseSource(ULONG_PTR vsshSource) = 0;
    virtual HRESULT ReleaseTarget(ULONG_PTR vsthTarget) = 0;
    virtual HRESULT ListEffects(tagTarnEffectDescription** ppEffectDescription,
                                ULONG* puNbEffects) = 0;
    // The GUID goes by value; turning it into a reference would change how the argument is passed
    // and break callers already built.
    virtual HRESULT CreateEffect(GUID uidEffectUID, ITarnEffect** ppEffect) = 0;
    virtual HRESULT CreateStudio(ULONG uInputSize, ULONG uBusSize, ITarnStudio** ppStudio) = 0;
    virtual HRESULT RunStudio(ITarnStudio* pStudios) = 0;
    virtual HRESULT StopStudio(ITarnStudio* pStudios) = 0;
    // A getter that can change state: a nonzero bResetPeak asks for the peak to be reset, so two
    // pollers that both reset would disturb each other's readings.
    virtual HRESULT GetPeakLoad(ULONG uBoardID, LONG bResetPeak, FLOAT* pfLoad) = 0;
    virtual HRESULT IsInputSignalPresent(tagTarnInputSignal nInputSignal, LONG* pbPresent) = 0;
    virtual HRESULT SetSyncSource(tagTarnSyncSource nSyncSource) = 0;
    virtual HRESULT GetSyncSource(tagTarnSyncSource* pnSyncSource) = 0;
    virtual HRESULT GetSyncStatus(tagTarnInputSignal* pnInputSignalToLock, LONG* pbLocked) = 0;
    virtual HRESULT IsAudioInterfacePresent(tagTarnAudioInterface nAudioInterface,
                                            LONG* pbPresent) = 0;
    virtual HRESULT GetMonitoringRange(ULONG* puFirstID, ULONG* puLastID) = 0;
    // Reads the message it is given.
    virtual HRESULT PreTranslateMessage(tagMSG* pMsg) = 0;
    virtual HRESULT GetRealSamplingRate(ULONG* puSamplingRate) = 0;
    virtual HRESULT SetVarispeedMode(tagTarnVarispeedMode nVarispeedMode) = 0;
    virtual HRESULT GetVarispeedMode(tagTarnVarispeedMode* pnVarispeedMode) = 0;
    virtual HRESULT SetVarispeedRatio(FLOAT fRatio) = 0;
    virtual HRESULT GetVarispeedRatio(FLOAT* pfRatio) = 0;
    virtual HRESULT GetNumberOfBoard(ULONG* puNumberOfBoard) = 0;
    virtual HRESULT GetSerialNumber(ULONG dwBoardID, ULONG* pdwSerialNumber) = 0;
    // Unlike Init it takes no platform or running mode, but a manager type, a set of boards given
    // by pointer and count, and a second registry key for the configuration.
    virtual HRESULT InitEx(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                           void* hConfigurationRegistryKey, void* hHomeRegistryKey) = 0;
    virtual HRESULT GetTimeCodeEventName(LPWSTR* pwcsTimeCodeEventName) = 0;
    virtual HRESULT SetAudioMode(tagTarnAudioMode nAudioMode) = 0;
    virtual HRESULT GetAudioMode(tagTarnAudioMode* pnAudioMode) = 0;
    virtual HRESULT CreateStudioEx(ULONG uInputSize, ULONG uStripsCount, ULONG* puStripsDescription,
                                   ULONG uBusSize, ULONG uBusesCount, ULONG* puBusesDescription,
                                   ITarnStudio** ppStudio) = 0;
    virtual HRESULT GetRunningMode(tagTarnRunningMode* pnRunningMode) = 0;
    // Three levels of pointer, because the callee returns the address of an array of ITarnDC
    // pointers; the count says how many of them may be used.
    virtual HRESULT ListITarnDCs(ITarnDC*** ppITarnDC, ULONG* puNbDC) = 0;
    // Adds a board number to IsInputSignalPresent. It is a separate name with its own slot, 46, so
    // the call without a board stays at slot 25.
    virtual HRESULT IsInputSignalPresentEx(ULONG dwBoardID, tagTarnInputSignal nInputSignal,
                                           LONG* pbPresent) = 0;
    virtual HRESULT IsAudioInterfacePresentEx(ULONG dwBoardID,
                                              tagTarnAudioInterface nAudioInterface,
                                              LONG* pbPresent) = 0;
    virtual HRESULT GetExternalTransitProcessingDelay(ULONG* puExternalTransitProcessingDelay) = 0;
    virtual HRESULT GetInternalTransitProcessingDelay(ULONG* puInternalTransitProcessingDelay) = 0;
    virtual HRESULT GetSourceName(tagTarnSOURCE* pSource, LPWSTR* pwcsSourceName,
                                  LPWSTR* pwcsBankName) = 0;
    virtual HRESULT GetTargetName(tagTarnTARGET* pTarget, LPWSTR* pwcsTargetName,
                                  LPWSTR* pwcsBankName) = 0;
    virtual HRESULT UpdateResourcesName() = 0;
    virtual HRESULT EnableWorkClock2FS(LONG bEnable) = 0;
    virtual HRESULT IsWorkClock2FSEnabled(LONG* pbEnable) = 0;
    virtual HRESULT GetHardwareStatus(tagTarnHardwareStatus* pnHardwareStatus) = 0;
    virtual HRESULT GetDCType(ULONG dwBoardID, tagTarnDCType* nDCType) = 0;
    // May write a reason text through pwcsReasonWhyNot.
    virtual HRESULT IsAudioModeSupported(tagTarnAudioMode nAudioMode, LONG* pbSupported,
                                         LPWSTR* pwcsReasonWhyNot) = 0;
    virtual HRESULT GetMidFrameTimeCodeEventName(LPWSTR* pwcsMidFrameTimeCodeEventName) = 0;
    // The sink hears of progress during initialisation, so it has to be set before Init or InitEx
    // to receive it.
    virtual HRESULT SetInitAdviseSink(ITarnInitAdviseSink* pTarnInitAdviseSink) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so an
    // object's life ends through Release, and the table gets no entry beyond the declared methods.
    ~ITarnManager() = default;
};

// A list of sources. Implemented by CResources.
class ITarnSources : public IUnknown {
public:
    virtual HRESULT ListSources(tagTarnSOURCE** ppSources, ULONG* puNbSources) = 0;
    // Takes another list of the same kind and returns the conflicting entries as a further list
    // rather than a flag, so the result is read with ListSources.
    virtual HRESULT Conflict(ITarnSources* pOtherSources, ITarnSources** ppConflictingSources) = 0;

protected:
    ~ITarnSources() = default;
};

// A list of targets. Implemented by CResources.
class ITarnTargets : public IUnknown {
public:
    // CResources implements this interface and ITarnSources, which have separate tables. Go from
    // one to the other with QueryInterface, because a reinterpreted pointer would call into the
    // wrong table.
    virtual HRESULT ListTargets(tagTarnTARGET** ppTargets, ULONG* puNbTargets) = 0;
    virtual HRESULT Conflict(ITarnTargets* pOtherTargets, ITarnTargets** ppConflictingTargets) = 0;

protected:
    ~ITarnTargets() = default;
};

// A DSP board's daughter card: input and output selection, names and data formats.
class ITarnDC : public IUnknown {
public:
    virtual HRESULT SetInputSelection(tagTarnDCInputSelection nInputSelection) = 0;
    virtual HRESULT GetInputSelection(tagTarnDCInputSelection* pnInputSelection) = 0;
    // The selection is an argument here and in the range and sync queries, so a caller can ask
    // about one before making it current.
    virtual HRESULT IsInputSupported(tagTarnDCInputSelection nInputSelection,
                                     LONG* pbSupported) = 0;
    virtual HRESULT GetInputRange(tagTarnDCInputSelection nInputSelection, ULONG* puFirstID,
                                  ULONG* puLastID) = 0;
    virtual HRESULT IsSyncSourceSupported(tagTarnDCInputSelection nInputSelection,
                                          tagTarnSyncSource nSyncSource, LONG* pbSupported) = 0;
    virtual HRESULT SetOutputSelection(tagTarnDCOutputSelection nOutputSelection) = 0;
    virtual HRESULT GetOutputSelection(tagTarnDCOutputSelection* pnOutputSelection) = 0;
    virtual HRESULT IsOutputSupported(tagTarnDCOutputSelection nOutputSelection,
                                      LONG* pbSupported) = 0;
    virtual HRESULT GetOutputRange(tagTarnDCOutputSelection nOutputSelection, ULONG* puFirstID,
                                   ULONG* puLastID) = 0;
    virtual HRESULT EnableMasterSync(LONG bEnable) = 0;
    // Flags cross the interface as LONG, where zero is false. A C++ bool is narrower, so its
    // address must not be passed off as pbEnable: the callee would write past it.
    virtual HRESULT IsMasterSyncEnabled(LONG* pbEnable) = 0;
    virtual HRESULT ResetInputNames(LONG bVerbose) = 0;
    virtual HRESULT ResetOutputNames(LONG bVerbose) = 0;
    virtual HRESULT SetInputName(ULONG ulInputID, LPWSTR wcsName) = 0;
    // The text's address is returned through the double pointer, so the caller passes no buffer
    // and no length.
    virtual HRESULT GetInputName(ULONG ulInputID, LPWSTR* pwcsName) = 0;
    virtual HRESULT SetInputBankName(ULONG ulInputBankID, LPWSTR wcsName) = 0;
    virtual HRESULT GetInputBankName(ULONG ulInputBankID, LPWSTR* pwcsName) = 0;
    virtual HRESULT SetOutputName(ULONG ulOutputID, LPWSTR wcsName) = 0;
    virtual HRESULT GetOutputName(ULONG ulOutputID, LPWSTR* pwcsName) = 0;
    virtual HRESULT SetOutputBankName(ULONG ulOutputBankID, LPWSTR wcsName) = 0;
    virtual HRESULT GetOutputBankName(ULONG ulOutputBankID, LPWSTR* pwcsName) = 0;
    virtual HRESULT SetInputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                            tagTarnAudioDataFormat nInputAudioDataFormat) = 0;
    virtual HRESULT GetInputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                            tagTarnAudioDataFormat* pnInputAudioDataFormat) = 0;
    virtual HRESULT SetOutputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                             tagTarnAudioDataFormat nOutputAudioDataFormat) = 0;
    virtual HRESULT GetOutputAudioDataFormat(tagTarnAudioMode nAudioMode,
                                             tagTarnAudioDataFormat* pnOutputAudioDataFormat) = 0;

protected:
    ~ITarnDC() = default;
};

// Implemented by the host; the manager reports its progress through it while it initialises.
class ITarnInitAdviseSink : public IUnknown {
public:
    virtual HRESULT ReportStatus(LPWSTR wcsStatus) = 0;

protected:
    ~ITarnInitAdviseSink() = default;
};

// Timecode: generator, reference, source and the current LTC, VITC and external values.
// Implemented by CManager and CTarnTimeCode.
class ITarnTimeCode : public IUnknown {
public:
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT IsTimeCodePresent(LONG* pbPresent) = 0;
    virtual HRESULT SetFrameRate(tagTarnFrameRate nFrameRate) = 0;
    virtual HRESULT GetFrameRate(tagTarnFrameRate* pnFrameRate) = 0;
    virtual HRESULT SetVideoFormat(tagTarnVideoFormat nVideoFormat) = 0;
    virtual HRESULT GetVideoFormat(tagTarnVideoFormat* pnVideoFormat) = 0;
    virtual HRESULT SetReferenceSource(tagTarnReferenceSource nReferenceSource) = 0;
    virtual HRESULT GetReferenceSource(tagTarnReferenceSource* pnReferenceSource) = 0;
    virtual HRESULT SetTimeCodeSource(tagTarnTimeCodeSource nTimeCodeSource) = 0;
    virtual HRESULT GetTimeCodeSource(tagTarnTimeCodeSource* pnTimeCodeSource) = 0;
    // Can differ from GetTimeCodeSource in automatic mode: CTimeCodeSelection keeps TarnTCS_AUTO
    // as the host's choice and a concrete source, LTC at first, as the one in use.
    virtual HRESULT GetRealTimeCodeSource(tagTarnTimeCodeSource* pnTimeCodeSource) = 0;
    // Frame counts here and tics in the Tics methods share the type LONGLONG, so the compiler does
    // not notice when one is passed for the other.
    virtual HRESULT GetCurrentLTC(LONGLONG* pnFrame) = 0;
    virtual HRESULT GetCurrentVITC(LONGLONG* pnFrame) = 0;
    virtual HRESULT GetCurrentExternalTC(LONGLONG* pnFrame) = 0;
    virtual HRESULT GetRealCurrentTC(LONGLONG* pnFrame) = 0;
    virtual HRESULT SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink* pTarnTimeCodeAdviseSink) = 0;
    virtual HRESULT GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink** ppTarnTimeCodeAdviseSink) = 0;
    virtual HRESULT GetCurrentLTCTics(LONGLONG* pnTics) = 0;
    virtual HRESULT GetCurrentVITCTics(LONGLONG* pnTics) = 0;
    virtual HRESULT GetCurrentExternalTCTics(LONGLONG* pnTics) = 0;
    virtual HRESULT GetRealCurrentTCTics(LONGLONG* pnTics) = 0;
    // The value, its frame rate and its drop flag are fetched by separate calls, so an interrupt
    // that falls between them can leave a caller with parts of two readings.
    virtual HRESULT GetCurrentLTCFrameRate(tagTarnFrameRate* pnFrameRate) = 0;
    virtual HRESULT GetCurrentVITCFrameRate(tagTarnFrameRate* pnFrameRate) = 0;
    virtual HRESULT GetCurrentExternalTCFrameRate(tagTarnFrameRate* pnFrameRate) = 0;
    virtual HRESULT GetRealCurrentFrameRate(tagTarnFrameRate* pnFrameRate) = 0;
    virtual HRESULT GetCurrentLTCDropFrame(LONG* pbDropFrame) = 0;
    virtual HRESULT GetCurrentVITCDropFrame(LONG* pbDropFrame) = 0;
    virtual HRESULT GetCurrentExternalTCDropFrame(LONG* pbDropFrame) = 0;
    virtual HRESULT GetRealCurrentDropFrame(LONG* pbDropFrame) = 0;
    // A FLOAT can carry a fractional rate such as 29.97, with the drop flag returned beside it.
    virtual HRESULT GetRealFrameRate(FLOAT* pfRealFrameRate, LONG* pbDrop) = 0;

protected:
    ~ITarnTimeCode() = default;
};

// Implemented by the host; called at each timecode interrupt.
class ITarnTimeCodeAdviseSink : public IUnknown {
public:
    // The buffers are eight-byte timecode words.
    virtual HRESULT OnTcInterrupt(LONGLONG nLXIStamp, LONGLONG nLRIStamp, LONGLONG nVLIStamp,
                                  BYTE LTCInBuffer[8], BYTE VITCInBuffer[8], ULONG uTCIntCount) = 0;
    // pExternalInBuffer receives one eight-byte timecode word.
    virtual HRESULT GetExternalTimeCode(LONGLONG* pnExternalTics, BYTE* pExternalInBuffer,
                                        ULONG* pdwMask) = 0;

protected:
    ~ITarnTimeCodeAdviseSink() = default;
};

// Where sync clients register. Implemented by CManager and CTarnTimeCode.
class ITarnSyncServer : public IUnknown {
public:
    // In the manager's client list a registration appends and takes a reference, so a client
    // registered twice is called twice an interrupt and needs two revocations.
    virtual HRESULT RegisterClient(ITarnSyncClient* pClient) = 0;
    // With that list, a revocation from another thread waits until the round of calls ends. Do not
    // hold a lock here that a client's OnSyncInterrupt also takes, or the two threads block each
    // other.
    virtual HRESULT RevokeClient(ITarnSyncClient* pClient) = 0;

protected:
    ~ITarnSyncServer() = default;
};

// Receives each sync interrupt. Implemented by CStudio and CManager.
class ITarnSyncClient : public IUnknown {
public:
    // The buffers are eight-byte timecode words.
    virtual HRESULT OnSyncInterrupt(LONGLONG dwCounterLXI, LONGLONG dwCounterLRI,
                                    LONGLONG dwCounterVLI, BYTE uLTCBuffer[8], BYTE uVITCBuffer[8],
                                    ULONG uTCIntCount) = 0;
    virtual HRESULT OnIdle() = 0;

protected:
    ~ITarnSyncClient() = default;
};

// An effect object made by an effect factory outside the system.
class ITarnEffect : public IUnknown {
public:
    // Fills a GUID in the caller's memory, whereas GetInstanceUID returns its identifier as a
    // string.
    virtual HRESULT GetUID(GUID* puid) = 0;
    virtual HRESULT GetName(LPWSTR* pwcsName) = 0;
    virtual HRESULT GetShortName(LPWSTR* pwcsName) = 0;
    virtual HRESULT GetInstanceUID(LPWSTR* pwcsUID) = 0;
    virtual HRESULT GetInstanceName(LPWSTR* pwcsName) = 0;
    virtual HRESULT GetInstancePlace(LPWSTR* pwcsPlace) = 0;
    virtual HRESULT GetUserInterfaceUID(GUID* puid) = 0;
    virtual HRESULT GetProcessingDelay(ULONG* puDelay) = 0;
    virtual HRESULT GetMaxInput(ULONG* puNbInputs) = 0;
    virtual HRESULT GetMaxOutput(ULONG* puNbOutputs) = 0;
    virtual HRESULT GetMaxControl(ULONG* puNbControls) = 0;
    virtual HRESULT SetInput(ULONG uFirstInput, ULONG uLastInput) = 0;
    virtual HRESULT GetInput(ULONG* puFirstInput, ULONG* puLastInput) = 0;
    virtual HRESULT SetOutput(ULONG uFirstOutput, ULONG uLastOutput) = 0;
    virtual HRESULT GetOutput(ULONG* puFirstOutput, ULONG* puLastOutput) = 0;
    // Three values make up the link: the control of this effect, the other effect and the output
    // taken from that effect.
    virtual HRESULT SetControl(ULONG uControlID, ITarnEffect* pEffect, ULONG uOutputID) = 0;
    virtual HRESULT GetControl(ULONG uControlID, ITarnEffect** ppEffect, ULONG* puOutputID) = 0;
    virtual HRESULT SetPostMix(LONG bPostMix) = 0;
    virtual HRESULT IsPostMix(LONG* pbPostMix) = 0;
    virtual HRESULT SetPriority(ULONG uPriority) = 0;
    virtual HRESULT GetPriority(ULONG* puPriority) = 0;
    virtual HRESULT SetProcessingMode(tagTarnEffectProcessingMode nMode) = 0;
    virtual HRESULT GetProcessingMode(tagTarnEffectProcessingMode* pnMode) = 0;
    virtual HRESULT Bypass(LONG bBypass) = 0;
    virtual HRESULT IsBypassed(LONG* pbBypass) = 0;
    virtual HRESULT EnableAutoGain(LONG bEnable) = 0;
    virtual HRESULT IsAutoGainEnabled(LONG* pbEnable) = 0;
    // A plain ULONG, unlike the manager's GetSamplingRate, which uses tagTarnSamplingRate.
    virtual HRESULT GetSamplingRate(ULONG* pnSamplingRate) = 0;
    virtual HRESULT ResetParameters() = 0;

protected:
    ~ITarnEffect() = default;
};

// Implemented by CTarnKernel.
class ITarnKernel : public IUnknown {
public:
    // The priority is passed by value although pulPriority reads like a pointer.
    virtual HRESULT ChangeEffectPriority(ITarnEffect* pTarnEffect, ULONG pulPriority) = 0;

protected:
    ~ITarnKernel() = default;
};

// Memory the kernel hands out for real-time allocations. Implemented by CTarnKernel.
class ITarnMemoryAllocator : public IUnknown {
public:
    // Signed and pointer-sized, so it can express a distance in either direction between two
    // addresses.
    virtual HRESULT GetMappingOffset(LONG_PTR* pnOffset) = 0;
    virtual HRESULT AllocMemory(ULONG uSize, void** ppMemory) = 0;
    // No size is passed, so the allocator has to know the block from its address; give back only a
    // pointer that AllocMemory returned.
    virtual HRESULT FreeMemory(void* pMemory) = 0;

protected:
    ~ITarnMemoryAllocator() = default;
};
