/*
 * Fixes the binary contract between a host and the manager: abstract classes whose virtual methods
 * set the table positions, and the ids by which QueryInterface hands those tables out. A host asks
 * for an id, gets a pointer and calls by position, so method order, argument types and ids must
 * agree on both sides. Versions grow by single inheritance, which keeps an older table as the
 * prefix of the newer one. The ids follow the classes, first as constants and then tied to their
 * types; some belong to interfaces that the included headers declare.
 */
#pragma once
// The manager's interfaces beside the type library's: the later versions of ITarnManager (one
// table: the nine versions add their methods in order and ITarnManager9 holds them all) and the
// forty further interfaces for synchronisation, timecode, board settings, monitoring, storage,
// ReWire and preamps. Abstract classes with no virtual destructor, methods in declared order.
// An interface declared here without methods receives them with the operations behind it.

#include "platform/com/unknown.h"
#include "tarn/com/state/direct_io_interfaces.h"
#include "tarn/com/state/monitoring_interfaces.h"
#include "tarn/com/state/property_page_interfaces.h"
#include "tarn/com/state/timecode_interfaces.h"
#include "tarn/kernel/dc_interfaces.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"
#include "tarn/typelib/tarnlib.h"

using HWND = void*;

// The 1572-byte effect record of ListEffectsEx, handed to the host in task memory.
struct tagTarnEffectDescriptionEx;

// Each version derives from the one before, so an object with ITarnManager9's table can answer for
// all of them with one pointer. These steps add no methods of their own: through an ITarnManager3
// pointer, say, a caller sees just ITarnManager's methods and must ask for ITarnManager9 to reach
// positions 60 and up.
TARN_DECLARE_EMPTY_INTERFACE(ITarnManagerEx, ITarnManager)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager2, ITarnManagerEx)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager3, ITarnManager2)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager4, ITarnManager3)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager5, ITarnManager4)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager6, ITarnManager5)
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager7, ITarnManager6)
// A value the host keeps in the manager; nothing else reads it.
class ITarnManagerPrivate : public IUnknown {
public:
    // The manager's state has an atomic LONG for this, m_nPrivateValue, which starts at 0 and is
    // separate from the m_nClientValue that goes with ITarnManager9's client value.
    virtual HRESULT SetPrivateValue(LONG nValue) = 0;
    virtual HRESULT GetPrivateValue(LONG* pnValue) = 0;

protected:
    // Protected, so nobody can delete the object through an interface pointer: its life ends
    // through Release. It must not become virtual, as that would put destructor entries into the
    // table and move the methods of derived interfaces.
    ~ITarnManagerPrivate() = default;
};
// The DSP cards' own board settings. The first argument is the board (0 to 15, low byte only).
class ITarnOndrel : public IUnknown {
public:
    // As the low byte alone counts, 0x103 names the same board as 3.
    virtual HRESULT SetBoardSetting90(ULONG uBoard, ULONG uValue1, ULONG uValue2,
                                      ULONG uValue3) = 0;
    // Has the same signature as SetBoardSetting90, so swapping the two declarations would still
    // compile, yet a host built against the present order would then reach the wrong one.
    virtual HRESULT SetBoardSetting91(ULONG uBoard, ULONG uValue1, ULONG uValue2,
                                      ULONG uValue3) = 0;
    virtual HRESULT GetBoardParameter(ULONG uBoard, ULONG uParameter, LONG* pnValue) = 0;
    virtual HRESULT SetBoardVarispeed(ULONG uBoard, LONG nValue1, LONG nValue2) = 0;
    // Flags cross the interface as LONG, not bool: the callee writes four bytes through the
    // pointer, so the caller must supply a whole LONG. The HRESULT says whether the question could
    // be answered, the LONG holds the answer.
    virtual HRESULT IsBoardMonitoringAvailable(ULONG uBoard, LONG* pbAvailable) = 0;
    virtual HRESULT SetVideoInputTermination(ULONG uBoard, LONG bEnable) = 0;
    virtual HRESULT GetVideoInputTermination(ULONG uBoard, LONG* pbEnable) = 0;

protected:
    ~ITarnOndrel() = default;
};
// Continues ITarnOndrel's table: IUnknown takes positions 0 to 2, ITarnOndrel 3 to 9 and the
// methods here 10 to 15. A method added to ITarnOndrel would push these along and break hosts
// built against this order, so additions belong in a further derived interface.
class ITarnOndrel2 : public ITarnOndrel {
public:
    virtual HRESULT IsBoardMonitoringAvailable2(ULONG uBoard, LONG* pbAvailable) = 0;
    virtual HRESULT SetWordClockTermination(ULONG uBoard, LONG bEnable) = 0;
    virtual HRESULT GetWordClockTermination(ULONG uBoard, LONG* pbEnable) = 0;
    virtual HRESULT SetRS422Direction(ULONG uBoard, LONG nDirection) = 0;
    virtual HRESULT GetRS422Direction(ULONG uBoard, LONG* pnDirection) = 0;
    // The result pointer comes before uItem here, while elsewhere in this interface it is last;
    // the order is part of the contract.
    virtual HRESULT IsBoardRevisionMonitored(ULONG uBoard, LONG* pbMonitored, ULONG uItem) = 0;

protected:
    ~ITarnOndrel2() = default;
};
// The DSD settings, reachable only in the DXD and DSD modes.
class ITarnDSD : public IUnknown {
public:
    // The values behind options A and B and the mode are plain LONGs in the manager's state, each
    // starting at 0.
    virtual HRESULT SetDsdOptionA(LONG nValue) = 0;
    virtual HRESULT GetDsdOptionA(LONG* pnValue) = 0;
    virtual HRESULT SetDsdOptionB(LONG nValue) = 0;
    virtual HRESULT GetDsdOptionB(LONG* pnValue) = 0;
    virtual HRESULT SetDsdMode(LONG nMode) = 0;
    virtual HRESULT GetDsdMode(LONG* pnMode) = 0;

protected:
    ~ITarnDSD() = default;
};
// The control panel's settings as XML: a file of its own, or a host document's node and SAX
// content handler (objects answering the bridge interfaces of platform/xml/com_bridge.h).
class ITarnStorage : public IUnknown {
public:
    virtual HRESULT LoadFromFile(ULONG uSelection, const WCHAR* wcsPath) = 0;
    virtual HRESULT SaveToFile(ULONG uSelection, const WCHAR* wcsPath) = 0;

protected:
    ~ITarnStorage() = default;
};
// Adds positions 5 and 6 after the two file methods at 3 and 4, so a host that knows only
// ITarnStorage can use the same table.
class ITarnStorage2 : public ITarnStorage {
public:
    // The node is passed as a bare IUnknown, which keeps XML types out of this header. The
    // compiler therefore accepts any interface pointer, and an unsuitable object shows only at run
    // time, when it is asked for the bridge interface.
    virtual HRESULT LoadFromNode(ULONG uSelection, IUnknown* pNode) = 0;
    virtual HRESULT SaveToContentHandler(ULONG uSelection, IUnknown* pContentHandler) = 0;

protected:
    ~ITarnStorage2() = default;
};
// The manager's ReWire mixer host: the studio the ReWire devices follow and the tempo map.
class ITarnReWire : public IUnknown {
public:
    // Takes IUnknown and not ITarnStudio, so the argument's type does not tell the compiler
    // whether the object really is a studio. SetReWireTempoMap is declared in the same way.
    virtual HRESULT SetReWireStudio(IUnknown* pStudio) = 0;
    virtual HRESULT SetReWireTempoMap(IUnknown* pTempoMap) = 0;
    // The answer is in pbCloseOK; a successful HRESULT alone does not mean that closing is
    // allowed. nIgnored has to stay, because callers pass it.
    virtual HRESULT IsReWireCloseOK(LONG* pbCloseOK, LONG nIgnored) = 0;

protected:
    ~ITarnReWire() = default;
};
// IPreamp names this type in pointers before the class is defined; a forward declaration is enough
// for that.
class IPreampAdviseSink;
// Remote microphone preamps: the manager's facade, and the preamp object of a back-end.
class IPreamp : public IUnknown {
public:
    // The manager's state lists its preamp sinks and releases those still registered when it goes.
    // A sink that itself holds a reference to the manager therefore forms a cycle, which the host
    // has to break by calling UnadvisePreampSink.
    virtual HRESULT AdvisePreampSink(IPreampAdviseSink* pSink) = 0;
    // Registration hands out no cookie, so the caller must keep the sink pointer it registered and
    // pass it again here.
    virtual HRESULT UnadvisePreampSink(IPreampAdviseSink* pSink) = 0;
    // A channel of 0xFFFFFFFF is none.
    virtual HRESULT Preamp_IsChannelAvailable(ULONG uChannel, LONG* pbAvailable) = 0;
    // Unlike the setters below, this and Preamp_ActionB take no channel.
    virtual HRESULT Preamp_ActionA() = 0;
    virtual HRESULT Preamp_ActionB() = 0;
    virtual HRESULT Preamp_SetInputMode(ULONG uChannel, ULONG uValue) = 0;
    // In tenths of a decibel.
    virtual HRESULT Preamp_SetGain(ULONG uChannel, ULONG uLevel) = 0;
    virtual HRESULT Preamp_SetPhase(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT Preamp_SetLowCut(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT Preamp_Set48V(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT Preamp_SetPad(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT Preamp_SetInsert(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT Preamp_ResetChannel(ULONG uChannel) = 0;
    // Sits at position 16, while Preamp_ActionA and Preamp_ActionB are at 6 and 7. Moving it up
    // beside them would shift the eight methods from Preamp_SetInputMode to Preamp_ResetChannel by
    // one.
    virtual HRESULT Preamp_ActionC() = 0;

protected:
    ~IPreamp() = default;
};
// Hears of preamp changes: a channel and its new value.
class IPreampAdviseSink : public IUnknown {
public:
    // The notifications run in the order of IPreamp's setters, from Preamp_SetInputMode to
    // Preamp_SetInsert, but at positions 3 to 9 instead of 8 to 14. The host implements this
    // interface and the preamp side calls it, so its order is as binding as that of the manager's
    // own tables.
    virtual HRESULT OnInputMode(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT OnGain(ULONG uChannel, ULONG uLevel) = 0;
    virtual HRESULT OnPhase(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT OnLowCut(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT On48V(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT OnPad(ULONG uChannel, ULONG uValue) = 0;
    virtual HRESULT OnInsert(ULONG uChannel, ULONG uValue) = 0;

protected:
    ~IPreampAdviseSink() = default;
};
// Hears that the live inputs and outputs of a network converter changed.
class IRavennaASIOAdviseSink : public IUnknown {
public:
    // Carries no data: a listener learns that something changed, not what, and has to read the
    // inputs and outputs afresh.
    virtual HRESULT OnLiveIOChanged() = 0;

protected:
    ~IRavennaASIOAdviseSink() = default;
};
// A preamp object's second face, for converters reached over the network.
class IRavennaASIO : public IUnknown {
public:
    virtual HRESULT AdviseRavennaASIOSink(IRavennaASIOAdviseSink* pSink) = 0;
    // As with preamp sinks, the pointer given at registration is the only key for removing it.
    virtual HRESULT UnadviseRavennaASIOSink(IRavennaASIOAdviseSink* pSink) = 0;

protected:
    ~IRavennaASIO() = default;
};
// Declared apart from the earlier versions, but it has to precede ITarnManager9, which derives
// from it. The interfaces in between have no effect on the manager's table.
TARN_DECLARE_EMPTY_INTERFACE(ITarnManager8, ITarnManager7)

// ITarnManager and its versions: positions 60 to 109 of the one table.
class ITarnManager9 : public ITarnManager8 {
public:
    // The registry keys travel as void*, so this header needs no registry types. The manager's
    // state holds key objects of its own, so the host may close its handles afterwards.
    virtual HRESULT InitEx2(tagTarnManagerType nManagerType, ULONG* pBoardID, ULONG uNbOfBoard,
                            void* hConfigurationRegistryKey, void* hHomeRegistryKey,
                            HWND hParentWnd) = 0;
    virtual HRESULT SetParentWindow(HWND hParentWnd) = 0;
    // The level in the manager's state starts at 2, not 0.
    virtual HRESULT SetHardwareStatusLevel(LONG nLevel) = 0;
    virtual HRESULT GetHardwareStatusLevel(LONG* pnLevel) = 0;
    // The description arrays carry no length of their own; uStripsCount and uBusesCount go with
    // them. By the COM rule the studio returned in ppStudio comes with a reference that the caller
    // must release.
    virtual HRESULT CreateStudioSingleBoard(ULONG uInputSize, ULONG uStripsCount,
                                            ULONG* puStripsDescription, ULONG uBusSize,
                                            ULONG uBusesCount, ULONG* puBusesDescription,
                                            ITarnStudio** ppStudio) = 0;
    // Differs from CreateStudioSingleBoard in the two option arguments, which stand before
    // ppStudio and so move it from seventh place to ninth.
    virtual HRESULT CreateStudioWithStripOptions(ULONG uInputSize, ULONG uStripsCount,
                                                 ULONG* puStripsDescription, ULONG uBusSize,
                                                 ULONG uBusesCount, ULONG* puBusesDescription,
                                                 ULONG uStripsOption, ULONG* puInputOptions,
                                                 ITarnStudio** ppStudio) = 0;
    virtual HRESULT GetMaxChannelCount(ULONG* puInputs, ULONG* puOutputs) = 0;
    // The resource handle is ULONG_PTR, as wide as a pointer; passing it through a ULONG would
    // drop its upper half in a 64-bit process.
    virtual HRESULT GetResourceAudioDataFormat(ULONG_PTR vshResource,
                                               tagTarnAudioDataFormat* pnFormat) = 0;
    virtual HRESULT GetSyncSourceName(ULONG dwBoardID, tagTarnSyncSource nSyncSource,
                                      LPWSTR* pwcsName) = 0;
    // The array comes from the task allocator.
    virtual HRESULT ListSyncSources(ULONG dwBoardID, tagTarnSyncSource** ppSources,
                                    ULONG* puCount) = 0;
    virtual HRESULT IsControlPanelAvailable(LONG* pbAvailable) = 0;
    virtual HRESULT ShowControlPanel(ULONG uParam1, ULONG uParam2) = 0;
    // The record is only forward declared above, so code that steps through the array needs its
    // full definition. At 1572 bytes each, the third record starts 3144 bytes in. Memory from the
    // task allocator is the host's to free, with CoTaskMemFree.
    virtual HRESULT ListEffectsEx(tagTarnEffectDescriptionEx** ppEffectDescription,
                                  ULONG* puNbEffects) = 0;
    // Holds position 73. Without it the later methods would move up by one: a host calling
    // GetPlateformType at 76 would land in GetBoardDSPIndex. The other reserved entries keep their
    // places for the same reason.
    virtual HRESULT Reserved73(ULONG uValue) = 0;
    virtual HRESULT Reserved74(ULONG uValue) = 0;
    virtual HRESULT Reserved75() = 0;
    // The type is a set of bits: the manager's state tests it with a mask for TarnPT_IODEVICES.
    // Callers should test the bit they need and not compare the whole value.
    virtual HRESULT GetPlateformType(tagTarnPlateformType* pnPlateformType) = 0;
    virtual HRESULT GetBoardDSPIndex(ULONG dwBoardID, LONG* pnDSPIndex) = 0;
    // The number in the name is the table position, as in GetConstant86, which gives a quick check
    // when the list is edited.
    virtual HRESULT GetConstant78(LONG* pnValue) = 0;
    // The manager's state has a flag, m_bForceRateApply, that makes the next change apply even
    // when rate and mode stay the same, so passing the present values is not always without
    // effect.
    virtual HRESULT ApplySamplingRateChange(tagTarnSamplingRate nSR,
                                            tagTarnAudioMode nAudioMode) = 0;
    // InitEx2 with the platform type put in second place; the arguments after it keep their order
    // but each stands one place later.
    virtual HRESULT InitPlatforms(tagTarnManagerType nManagerType,
                                  tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                  ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                  void* hHomeRegistryKey, HWND hParentWnd) = 0;
    virtual HRESULT IsHostInsertEnabled(LONG* pbEnabled) = 0;
    virtual HRESULT SetHostInsertBufferSize(ULONG uSamples) = 0;
    virtual HRESULT GetHostInsertBufferSize(ULONG* puSamples) = 0;
    // Both bounds come back from one call, so the caller supplies two separate ULONGs.
    virtual HRESULT GetHostInsertBufferSizeRange(ULONG* puMinimum, ULONG* puMaximum) = 0;
    virtual HRESULT GetHostInsertLatency(LONG* pnLatency) = 0;
    virtual HRESULT GetConstant86(LONG* pnValue) = 0;
    virtual HRESULT Reserved87(ULONG uValue1, ULONG uValue2, ULONG uValue3) = 0;
    // Joins the two earlier forms: bSingleBoard makes an argument of the choice that
    // CreateStudioSingleBoard has in its name, the strip options are those of
    // CreateStudioWithStripOptions, and uBlockSize is new. The flag is a ULONG, where other flags
    // here are LONG.
    virtual HRESULT CreateStudioEx3(ULONG bSingleBoard, ULONG uInputSize, ULONG uStripsCount,
                                    ULONG* puStripsDescription, ULONG uBusSize, ULONG uBusesCount,
                                    ULONG* puBusesDescription, ULONG uStripsOption,
                                    ULONG* puInputOptions, ULONG uBlockSize,
                                    ITarnStudio** ppStudio) = 0;
    virtual HRESULT GetSourceChannelInfo(tagTarnSOURCE* pSource, LONG* pnValue) = 0;
    virtual HRESULT GetTargetChannelInfo(tagTarnTARGET* pTarget, LONG* pnValue) = 0;
    virtual HRESULT UpdateChannelInfo() = 0;
    // The state's value for parameter A starts at 1 and that for B at 0. Both are atomic, so
    // threads can read them without a lock.
    virtual HRESULT SetManagerParameterA(LONG nValue) = 0;
    virtual HRESULT GetManagerParameterA(LONG* pnValue) = 0;
    virtual HRESULT SetManagerParameterB(LONG nValue) = 0;
    virtual HRESULT GetManagerParameterB(LONG* pnValue) = 0;
    virtual HRESULT IsResourceUsedByStudios(ULONG_PTR vshResource, LONG* pbUsed) = 0;
    // Its signature equals that of the method before it, at position 96; this one is 97, and an
    // implementer has to supply both.
    virtual HRESULT IsResourceUsedByStudios2(ULONG_PTR vshResource, LONG* pbUsed) = 0;
    virtual HRESULT SuspendLoadMeasurement(LONG nIgnored) = 0;
    virtual HRESULT ResumeLoadMeasurement() = 0;
    // nIgnored stands in the middle, so removing it would shift nSR and puSamples into the wrong
    // argument places for existing callers.
    virtual HRESULT GetSampleBudget(ULONG uChannels, LONG nIgnored, tagTarnSamplingRate nSR,
                                    ULONG* puSamples) = 0;
    // InitPlatforms with dwOptions added at the end. It has a position of its own, 101, because
    // adding the argument to InitPlatforms at 80 would break its callers.
    virtual HRESULT InitPlatformsEx(tagTarnManagerType nManagerType,
                                    tagTarnPlateformType nPlateformType, ULONG* pBoardID,
                                    ULONG uNbOfBoard, void* hConfigurationRegistryKey,
                                    void* hHomeRegistryKey, HWND hParentWnd, ULONG dwOptions) = 0;
    virtual HRESULT SetManagerOption(LONG nOption) = 0;
    virtual HRESULT GetManagerOption(LONG* pnOption) = 0;
    // The sink's first three methods are called on suspend, resume and live I/O changes.
    virtual HRESULT AdviseEngineEvents(IUnknown* pSink, LONG bFirstGroup) = 0;
    // Takes no group flag, unlike AdviseEngineEvents: the sink pointer alone says which
    // registration to end.
    virtual HRESULT UnadviseEngineEvents(IUnknown* pSink) = 0;
    virtual HRESULT BeginEngineSuspend() = 0;
    virtual HRESULT EndEngineSuspend() = 0;
    // Kept in the manager's state as an atomic LONG that starts at 0.
    virtual HRESULT SetClientValue(LONG nValue) = 0;
    virtual HRESULT GetClientValue(LONG* pnValue) = 0;

protected:
    // GetClientValue, at position 109, closes the table. A further method needs a new interface
    // derived from this one, with its own id, since a host that obtains IID_ITarnManager9 relies
    // on exactly this layout.
    ~ITarnManager9() = default;
};

// {715DBD37-6CF9-4AED-98FF-142CE8C3C54A}
inline constexpr IID IID_ITarnManagerEx{
    0x715DBD37, 0x6CF9, 0x4AED, {0x98, 0xFF, 0x14, 0x2C, 0xE8, 0xC3, 0xC5, 0x4A}};
// {C638C74E-6FA2-4530-B596-C1EE0A129308}
inline constexpr IID IID_ITarnManager2{
    0xC638C74E, 0x6FA2, 0x4530, {0xB5, 0x96, 0xC1, 0xEE, 0x0A, 0x12, 0x93, 0x08}};
// {5BBE4AB2-8E7F-11DB-96B7-005056C00008}
inline constexpr IID IID_ITarnManager3{
    0x5BBE4AB2, 0x8E7F, 0x11DB, {0x96, 0xB7, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {B4766833-7A05-48EE-934B-A07034F343A5}
inline constexpr IID IID_ITarnManager4{
    0xB4766833, 0x7A05, 0x48EE, {0x93, 0x4B, 0xA0, 0x70, 0x34, 0xF3, 0x43, 0xA5}};
// {39D2C957-E333-4CB3-9513-D638DBC824E8}
inline constexpr IID IID_ITarnManager5{
    0x39D2C957, 0xE333, 0x4CB3, {0x95, 0x13, 0xD6, 0x38, 0xDB, 0xC8, 0x24, 0xE8}};
// {ECC48B97-0136-44CE-81FB-F1E53916B07A}
inline constexpr IID IID_ITarnManager6{
    0xECC48B97, 0x0136, 0x44CE, {0x81, 0xFB, 0xF1, 0xE5, 0x39, 0x16, 0xB0, 0x7A}};
// {1DC79233-A565-405F-95F6-5EC191DBA77B}
inline constexpr IID IID_ITarnManager7{
    0x1DC79233, 0xA565, 0x405F, {0x95, 0xF6, 0x5E, 0xC1, 0x91, 0xDB, 0xA7, 0x7B}};
// {CFB27629-A7C2-4DAE-8F09-D469C497A4DA}
inline constexpr IID IID_ITarnManager8{
    0xCFB27629, 0xA7C2, 0x4DAE, {0x8F, 0x09, 0xD4, 0x69, 0xC4, 0x97, 0xA4, 0xDA}};
// {D176F381-B933-46AA-9167-88FB8834A12D}
inline constexpr IID IID_ITarnManager9{
    0xD176F381, 0xB933, 0x46AA, {0x91, 0x67, 0x88, 0xFB, 0x88, 0x34, 0xA1, 0x2D}};
// {AA0DE1BF-C062-44C0-A268-177E099E2106}
inline constexpr IID IID_ITarnPlaybackInterruptManager{
    0xAA0DE1BF, 0xC062, 0x44C0, {0xA2, 0x68, 0x17, 0x7E, 0x09, 0x9E, 0x21, 0x06}};
// {A70161AA-A2E6-11DB-96D2-005056C00008}
inline constexpr IID IID_ITarnTessel{
    0xA70161AA, 0xA2E6, 0x11DB, {0x96, 0xD2, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {079D5A01-9A8F-11D2-A2CB-080009D7AED1}
inline constexpr IID IID_ITarnManagerPrivate{
    0x079D5A01, 0x9A8F, 0x11D2, {0xA2, 0xCB, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {E27A5F9C-CB35-11DB-9705-005056C00008}
inline constexpr IID IID_ITarnSyncServer2{
    0xE27A5F9C, 0xCB35, 0x11DB, {0x97, 0x05, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {8E6BC884-B008-4E9C-9CF1-8121A0A4603D}
inline constexpr IID IID_ITarnTimeCode2{
    0x8E6BC884, 0xB008, 0x4E9C, {0x9C, 0xF1, 0x81, 0x21, 0xA0, 0xA4, 0x60, 0x3D}};
// {86D7F393-8E04-46BE-9332-4C806D7C7140}
inline constexpr IID IID_ITarnTimeCode3{
    0x86D7F393, 0x8E04, 0x46BE, {0x93, 0x32, 0x4C, 0x80, 0x6D, 0x7C, 0x71, 0x40}};
// {5F09640C-56D2-4868-A6D4-A68F3CD6D31F}
inline constexpr IID IID_ITarnTimeCodeGenerator{
    0x5F09640C, 0x56D2, 0x4868, {0xA6, 0xD4, 0xA6, 0x8F, 0x3C, 0xD6, 0xD3, 0x1F}};
// {E452FD9A-ABD8-4EB3-97A1-F44BF61B1D12}
inline constexpr IID IID_ITarnPrivateTimeCode{
    0xE452FD9A, 0xABD8, 0x4EB3, {0x97, 0xA1, 0xF4, 0x4B, 0xF6, 0x1B, 0x1D, 0x12}};
// {0108FF91-E055-11D2-A31A-080009D7AED1}
inline constexpr IID IID_ITarnVarda{
    0x0108FF91, 0xE055, 0x11D2, {0xA3, 0x1A, 0x08, 0x00, 0x09, 0xD7, 0xAE, 0xD1}};
// {D359D1F1-7C6B-4259-AE6A-A6FB70B50725}
inline constexpr IID IID_ITarnVardaEx{
    0xD359D1F1, 0x7C6B, 0x4259, {0xAE, 0x6A, 0xA6, 0xFB, 0x70, 0xB5, 0x07, 0x25}};
// {918B0EA8-F988-11D2-A4FD-00805F0D4179}
inline constexpr IID IID_ITarnOndrel{
    0x918B0EA8, 0xF988, 0x11D2, {0xA4, 0xFD, 0x00, 0x80, 0x5F, 0x0D, 0x41, 0x79}};
// {EAA07337-B8CB-4145-83B1-C74D790EC80B}
inline constexpr IID IID_ITarnOndrel2{
    0xEAA07337, 0xB8CB, 0x4145, {0x83, 0xB1, 0xC7, 0x4D, 0x79, 0x0E, 0xC8, 0x0B}};
// {F2BA7A71-BA72-4318-911A-99C8E7BE0EE6}
inline constexpr IID IID_ITarnDirectIO{
    0xF2BA7A71, 0xBA72, 0x4318, {0x91, 0x1A, 0x99, 0xC8, 0xE7, 0xBE, 0x0E, 0xE6}};
// {F0B2F63D-7540-4AFC-9331-EFC619170127}
inline constexpr IID IID_ITarnTimer{
    0xF0B2F63D, 0x7540, 0x4AFC, {0x93, 0x31, 0xEF, 0xC6, 0x19, 0x17, 0x01, 0x27}};
// {094F5FF5-DE79-4C90-B326-7C2208A848A4}
inline constexpr IID IID_ITarnDebug{
    0x094F5FF5, 0xDE79, 0x4C90, {0xB3, 0x26, 0x7C, 0x22, 0x08, 0xA8, 0x48, 0xA4}};
// {E10E2B28-2A4A-11D3-A5A3-00805F0D4179}
inline constexpr IID IID_ITarnDebugKivo{
    0xE10E2B28, 0x2A4A, 0x11D3, {0xA5, 0xA3, 0x00, 0x80, 0x5F, 0x0D, 0x41, 0x79}};
// {81890ECF-7672-11D3-9BC4-00805F0D4179}
inline constexpr IID IID_ITarnCommunicationMeter{
    0x81890ECF, 0x7672, 0x11D3, {0x9B, 0xC4, 0x00, 0x80, 0x5F, 0x0D, 0x41, 0x79}};
// {02CB4032-34F7-4D28-9E2E-BB4EAA2BA267}
inline constexpr IID IID_ITarnBoardMonitoring{
    0x02CB4032, 0x34F7, 0x4D28, {0x9E, 0x2E, 0xBB, 0x4E, 0xAA, 0x2B, 0xA2, 0x67}};
// {5B346489-8C4C-11DB-96B4-005056C00008}
inline constexpr IID IID_ITarnMemoryUsage{
    0x5B346489, 0x8C4C, 0x11DB, {0x96, 0xB4, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {71628BB0-E9BC-11DB-9707-00E08161165F}
inline constexpr IID IID_ITarnDebugLog{
    0x71628BB0, 0xE9BC, 0x11DB, {0x97, 0x07, 0x00, 0xE0, 0x81, 0x61, 0x16, 0x5F}};
// {E08FAD8E-7113-4673-8C94-A1B027A28790}
inline constexpr IID IID_ITarnDSPLoad{
    0xE08FAD8E, 0x7113, 0x4673, {0x8C, 0x94, 0xA1, 0xB0, 0x27, 0xA2, 0x87, 0x90}};
// {95386BE4-A479-11DB-96D4-005056C00008}
inline constexpr IID IID_ITarnDMALoad{
    0x95386BE4, 0xA479, 0x11DB, {0x96, 0xD4, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {EE80C938-5938-4E9E-927F-5D9F382613E7}
inline constexpr IID IID_ITarnHostInsertLoad{
    0xEE80C938, 0x5938, 0x4E9E, {0x92, 0x7F, 0x5D, 0x9F, 0x38, 0x26, 0x13, 0xE7}};
// {233082B5-8674-4FF2-A409-AECD73426BCE}
inline constexpr IID IID_ITarnInputCheck{
    0x233082B5, 0x8674, 0x4FF2, {0xA4, 0x09, 0xAE, 0xCD, 0x73, 0x42, 0x6B, 0xCE}};
// {A3CF9747-2259-474C-8321-5B461753D20F}
inline constexpr IID IID_ITarnIOStatus{
    0xA3CF9747, 0x2259, 0x474C, {0x83, 0x21, 0x5B, 0x46, 0x17, 0x53, 0xD2, 0x0F}};
// {3BBEA4C9-0D82-4D32-8444-FAEAF6063CD6}
inline constexpr IID IID_ITarnDSD{
    0x3BBEA4C9, 0x0D82, 0x4D32, {0x84, 0x44, 0xFA, 0xEA, 0xF6, 0x06, 0x3C, 0xD6}};
// {2E06C685-FCAA-4B38-9637-42707F6E5825}
inline constexpr IID IID_ITarnPropertyPages{
    0x2E06C685, 0xFCAA, 0x4B38, {0x96, 0x37, 0x42, 0x70, 0x7F, 0x6E, 0x58, 0x25}};
// {AB258290-5FDA-484A-8FAB-4733B9D40604}
inline constexpr IID IID_ITarnStorage{
    0xAB258290, 0x5FDA, 0x484A, {0x8F, 0xAB, 0x47, 0x33, 0xB9, 0xD4, 0x06, 0x04}};
// {862CFC84-6135-44B5-B4B6-453C38C936EF}
inline constexpr IID IID_ITarnStorage2{
    0x862CFC84, 0x6135, 0x44B5, {0xB4, 0xB6, 0x45, 0x3C, 0x38, 0xC9, 0x36, 0xEF}};
// {6A92CF53-2CD5-49FA-8BA4-6CDE024194C8}
inline constexpr IID IID_ITarnReWire{
    0x6A92CF53, 0x2CD5, 0x49FA, {0x8B, 0xA4, 0x6C, 0xDE, 0x02, 0x41, 0x94, 0xC8}};
// {EA15B5D2-98DF-4EE3-95F1-08B8EF56AE6C}
inline constexpr IID IID_IPreamp{
    0xEA15B5D2, 0x98DF, 0x4EE3, {0x95, 0xF1, 0x08, 0xB8, 0xEF, 0x56, 0xAE, 0x6C}};

// Ties each interface type to its id, so the constants have to come first. All the constants have
// the same type, so the compiler would not notice a type paired with another interface's id;
// callers would then use a pointer with the wrong table.
TARN_DECLARE_IID(ITarnManagerEx, IID_ITarnManagerEx);
TARN_DECLARE_IID(ITarnManager2, IID_ITarnManager2);
TARN_DECLARE_IID(ITarnManager3, IID_ITarnManager3);
TARN_DECLARE_IID(ITarnManager4, IID_ITarnManager4);
TARN_DECLARE_IID(ITarnManager5, IID_ITarnManager5);
TARN_DECLARE_IID(ITarnManager6, IID_ITarnManager6);
TARN_DECLARE_IID(ITarnManager7, IID_ITarnManager7);
TARN_DECLARE_IID(ITarnManager8, IID_ITarnManager8);
// The nine later versions have nine ids, though one table serves them. With single inheritance the
// bases start at the same address, so a query for ITarnManager2 and one for ITarnManager9 can
// return the same pointer.
TARN_DECLARE_IID(ITarnManager9, IID_ITarnManager9);
// This interface, like others below that are not declared above, comes from an included header; a
// new one needs its header included before it can be paired here.
TARN_DECLARE_IID(ITarnPlaybackInterruptManager, IID_ITarnPlaybackInterruptManager);
TARN_DECLARE_IID(ITarnTessel, IID_ITarnTessel);
TARN_DECLARE_IID(ITarnManagerPrivate, IID_ITarnManagerPrivate);
TARN_DECLARE_IID(ITarnSyncServer2, IID_ITarnSyncServer2);
TARN_DECLARE_IID(ITarnTimeCode2, IID_ITarnTimeCode2);
TARN_DECLARE_IID(ITarnTimeCode3, IID_ITarnTimeCode3);
TARN_DECLARE_IID(ITarnTimeCodeGenerator, IID_ITarnTimeCodeGenerator);
TARN_DECLARE_IID(ITarnPrivateTimeCode, IID_ITarnPrivateTimeCode);
TARN_DECLARE_IID(ITarnVarda, IID_ITarnVarda);
TARN_DECLARE_IID(ITarnVardaEx, IID_ITarnVardaEx);
TARN_DECLARE_IID(ITarnOndrel, IID_ITarnOndrel);
// A derived interface needs its own id: a host holding ITarnOndrel's must not assume that
// positions 10 to 15 exist until it has asked for this one.
TARN_DECLARE_IID(ITarnOndrel2, IID_ITarnOndrel2);
TARN_DECLARE_IID(ITarnDirectIO, IID_ITarnDirectIO);
TARN_DECLARE_IID(ITarnTimer, IID_ITarnTimer);
TARN_DECLARE_IID(ITarnDebug, IID_ITarnDebug);
TARN_DECLARE_IID(ITarnDebugKivo, IID_ITarnDebugKivo);
TARN_DECLARE_IID(ITarnCommunicationMeter, IID_ITarnCommunicationMeter);
TARN_DECLARE_IID(ITarnBoardMonitoring, IID_ITarnBoardMonitoring);
TARN_DECLARE_IID(ITarnMemoryUsage, IID_ITarnMemoryUsage);
TARN_DECLARE_IID(ITarnDebugLog, IID_ITarnDebugLog);
TARN_DECLARE_IID(ITarnDSPLoad, IID_ITarnDSPLoad);
TARN_DECLARE_IID(ITarnDMALoad, IID_ITarnDMALoad);
TARN_DECLARE_IID(ITarnHostInsertLoad, IID_ITarnHostInsertLoad);
TARN_DECLARE_IID(ITarnInputCheck, IID_ITarnInputCheck);
TARN_DECLARE_IID(ITarnIOStatus, IID_ITarnIOStatus);
// An id listed here does not promise that the query succeeds: this interface depends on the audio
// mode, so a host must check the result of QueryInterface.
TARN_DECLARE_IID(ITarnDSD, IID_ITarnDSD);
TARN_DECLARE_IID(ITarnPropertyPages, IID_ITarnPropertyPages);
TARN_DECLARE_IID(ITarnStorage, IID_ITarnStorage);
TARN_DECLARE_IID(ITarnStorage2, IID_ITarnStorage2);
TARN_DECLARE_IID(ITarnReWire, IID_ITarnReWire);
// The two sink interfaces have no id here. The advise methods take them as typed pointers, so a
// sink can be called without first being queried for its interface.
TARN_DECLARE_IID(IPreamp, IID_IPreamp);
// {D3AC1D6D-EBE5-4EE5-800D-F22F7A5DC226}
inline constexpr IID IID_IRavennaASIO{
    0xD3AC1D6D, 0xEBE5, 0x4EE5, {0x80, 0x0D, 0xF2, 0x2F, 0x7A, 0x5D, 0xC2, 0x26}};
// Stands apart from the block because its constant is defined just above. A caller holding an
// IPreamp gets this face through QueryInterface and must be ready for a refusal.
TARN_DECLARE_IID(IRavennaASIO, IID_IRavennaASIO);
