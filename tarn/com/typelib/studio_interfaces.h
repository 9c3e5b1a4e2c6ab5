/*
 * Declares the calls that a host and a studio exchange in both directions: the host drives
 * routing, streams, mixing and transport, and the studio calls back into host objects for timecode
 * and for processing playback samples. Routing goes from a source and a target record to two
 * handles, which are patched together and later unpatched and released. The order of methods is a
 * binary contract, so inserting, removing or moving one breaks hosts that are already compiled. A
 * derived interface, as used for the audio data, adds methods without disturbing the old slots.
 * Results come back through pointers because the return value is the HRESULT.
 */
#pragma once
// Studio-side interfaces of the type library TarnLib. Abstract classes with no virtual
// destructor; each method's declared place is its slot in the interface's table, counting
// IUnknown's three methods as slots 0 to 2.

#include "platform/com/unknown.h"
#include "tarn/com/typelib/component_base.h"
#include "tarn/com/typelib/tarnlib_ids.h"
#include "tarn/com/typelib/tarnlib_types.h"

// A studio: a mixing and streaming context. Implemented by CStudio; the handles are those
// that the studio's own AcquireSource and AcquireTarget return.
class ITarnStudio : public IUnknown {
public:
    // Slot 3, the first after IUnknown's; the last method of this class is in slot 48. Flags here
    // are LONG and not bool, so a caller must pass the address of a full LONG: with a one-byte
    // bool behind the pointer, its neighbours would be overwritten.
    virtual HRESULT IsRunning(LONG* pbRunning) = 0;
    virtual HRESULT SetPriority(ULONG uPriority) = 0;
    virtual HRESULT GetPriority(ULONG* puPriority) = 0;
    virtual HRESULT LoadRouting(IStorage* pStorage) = 0;
    virtual HRESULT SaveRouting(IStorage* pStorage) = 0;
    virtual HRESULT LoadState(IStorage* pStorage) = 0;
    virtual HRESULT SaveState(IStorage* pStorage) = 0;
    // By COM's rule an interface handed back through an out parameter comes with a reference that
    // the caller must release. That applies to the six list getters from here on.
    virtual HRESULT GetSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetTargets(ITarnTargets** ppTargets) = 0;
    virtual HRESULT GetFreeSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetFreeTargets(ITarnTargets** ppTargets) = 0;
    virtual HRESULT GetUsedSources(ITarnSources** ppSources) = 0;
    virtual HRESULT GetUsedTargets(ITarnTargets** ppTargets) = 0;
    // The record is passed by a pointer to non-const, so the signature lets the implementation
    // write into it; set its fields again before reusing it for another acquire. The handle is
    // pointer-sized, and keeping it in a ULONG would lose the upper half in a 64-bit build.
    virtual HRESULT AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource) = 0;
    virtual HRESULT AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget) = 0;
    virtual HRESULT ReleaseSource(ULONG_PTR vsshSource) = 0;
    virtual HRESULT ReleaseTarget(ULONG_PTR vsthTarget) = 0;
    // Source first, then target, as in Patch and UnPatch. Both handles are plain ULONG_PTR values,
    // so the compiler accepts them swapped.
    virtual HRESULT PlaybackRecordPrePatch(ULONG_PTR vsshSource, ULONG_PTR vsthTarget,
                                           LONG bPatchNow) = 0;
    virtual HRESULT Patch(ULONG_PTR vsshSource, ULONG_PTR vsthTarget) = 0;
    virtual HRESULT UnPatch(ULONG_PTR vsshSource, ULONG_PTR vsthTarget) = 0;
    // Needs one handle only, so the caller does not have to know what is at the other end; UnPatch
    // names one exact pair.
    virtual HRESULT UnPatchSource(ULONG_PTR vsshSource) = 0;
    virtual HRESULT UnPatchTarget(ULONG_PTR vsthTarget) = 0;
    virtual HRESULT ResetPatches() = 0;
    // Streams are identified by numbers that the caller supplies, not by handles handed back as
    // for sources and targets. The revoke methods below take no number, so one stream cannot be
    // revoked by itself through them.
    virtual HRESULT RegisterPlaybackStream(ULONG uStreamID) = 0;
    virtual HRESULT RegisterRecordStream(ULONG uStreamID) = 0;
    virtual HRESULT RevokePlaybackStreams() = 0;
    virtual HRESULT RevokeRecordStreams() = 0;
    virtual HRESULT GetNbPlaybackStreams(ULONG* puNbPlayStream) = 0;
    virtual HRESULT GetNbRecordStreams(ULONG* puNbRecordStream) = 0;
    virtual HRESULT AddEffect(ITarnEffect* pEffect) = 0;
    virtual HRESULT RemoveEffect(ITarnEffect* pEffect) = 0;
    virtual HRESULT RemoveAllEffects() = 0;
    virtual HRESULT GetEstimatedLoad(FLOAT* pfLoad) = 0;
    // Unlike GetEstimatedLoad this getter has an input that asks for a reset, so two parts of a
    // host that poll the same peak can disturb each other's readings.
    virtual HRESULT GetPeakLoad(LONG bResetPeak, FLOAT* pfLoad) = 0;
    // The value is pointer-sized and carries neither type nor ownership. If a host stores an
    // address in it, keeping the object behind it alive remains the host's job.
    virtual HRESULT SetData(ULONG_PTR dwData) = 0;
    virtual HRESULT GetData(ULONG_PTR* pdwData) = 0;
    virtual HRESULT RegisterPlaybackExtraProcess(ULONG uStreamID,
                                                 ITarnExtraProcess* pTarnExtraProcess) = 0;
    // A method with its own name, not an overload of the one-stream form. MSVC places overloads of
    // one name together in the table and in reverse order, so a shared name would make the slots
    // differ from the declared order.
    virtual HRESULT RegisterPlaybackExtraProcess2(ULONG uStreamID1, ULONG uStreamID2,
                                                  ITarnExtraProcess* pTarnExtraProcess) = 0;
    virtual HRESULT RevokePlaybackExtraProcesses() = 0;
    virtual HRESULT SetRecordAlignmentDelay(ULONG uStreamID, ULONG uDelay) = 0;
    virtual HRESULT GetRecordAlignmentDelay(ULONG uStreamID, ULONG* puDelay) = 0;
    virtual HRESULT SetMaxRecordAlignmentDelay(ULONG uStreamID, ULONG ulDelay) = 0;
    virtual HRESULT GetMaxRecordAlignmentDelay(ULONG uStreamID, ULONG* pulDelay) = 0;
    virtual HRESULT EnableLTCLock(LONG bEnable) = 0;
    virtual HRESULT IsLTCLockEnabled(LONG* pbEnable) = 0;
    // The result type has no BESTCHOICE or DONTCHANGE member, unlike tagTarnAudioMode, so it can
    // name a format but not a request.
    virtual HRESULT GetCurrentRecordStreamAudioDataFormat(
        ULONG uStreamID, tagTarnAudioDataFormat* pnAudioDataFormat) = 0;

protected:
    // Protected, so delete through an ITarnStudio pointer does not compile and lifetime stays with
    // Release. Non-virtual, so it takes no slot; in a base such as ITarnAudioData a virtual
    // destructor would push the derived interface's methods down.
    ~ITarnStudio() = default;
};

// Implemented by the host, one object per registered playback stream or stream pair.
class ITarnExtraProcess : public IUnknown {
public:
    // No method of this interface receives a stream number, so an object registered for two
    // separate streams could not tell from the arguments which of them a call is for.
    virtual HRESULT IsExtraProcessEnabled(LONG* pbEnabled) = 0;
    // The two processing methods below take different shapes: ExtraProcess gets one buffer of
    // FLOAT, ExtraProcessByBlock an array of pointers to such buffers. Code written for one must
    // not be reused for the other, or addresses are read as samples.
    virtual HRESULT IsExtraProcessInterleaved(LONG* pbInterleaved) = 0;
    // Processes the samples in place.
    virtual HRESULT ExtraProcess(FLOAT* pfData, ULONG uLength) = 0;
    // Processes the samples in place.
    virtual HRESULT ExtraProcessByBlock(FLOAT** ppfData, ULONG uLength) = 0;
    virtual HRESULT ResetExtraProcess() = 0;

protected:
    ~ITarnExtraProcess() = default;
};

// Implemented by CStudio.
class ITarnModule : public IUnknown {
public:
    // A class that derives from several of these interfaces contains one IUnknown base for each.
    // Its conversion to IUnknown* is then ambiguous and has to go through one chosen interface,
    // and COM identity requires that QueryInterface give the same IUnknown pointer each time.
    virtual HRESULT SynchronizeAllData(tagTarnSynchronizeDataType nType) = 0;

protected:
    ~ITarnModule() = default;
};

// The studio's mixer. Implemented by CStudio.
class ITarnMixer : public IUnknown {
public:
    // Both results are unsigned counts although the prefixes differ. Strips come before buses, as
    // in the calls below that take both; since the two are ULONG, a swapped pair compiles.
    virtual HRESULT GetMixerType(ULONG* puNbStrips, ULONG* pnNbBuses) = 0;
    // ITarnMixerLevel has a method of the same name that takes a source type. A class implementing
    // both interfaces needs two overloads, because the parameter lists differ and one override
    // cannot fill both slots.
    virtual HRESULT SynchronizeData() = 0;
    virtual HRESULT SetGain(ULONG uStrip, ULONG uBus, FLOAT fGain) = 0;
    virtual HRESULT GetGain(ULONG uStrip, ULONG uBus, FLOAT* pfGain) = 0;
    virtual HRESULT SetDelay(ULONG uStrip, ULONG uBus, ULONG uDelay) = 0;
    virtual HRESULT GetDelay(ULONG uStrip, ULONG uBus, ULONG* puDelay) = 0;
    virtual HRESULT GetMaxDelay(ULONG* puMaxDelay) = 0;
    virtual HRESULT SetMasterGain(ULONG uBus, FLOAT fGain) = 0;
    virtual HRESULT GetMasterGain(ULONG uBus, FLOAT* pfGain) = 0;
    virtual HRESULT EnableDither(ULONG uBus, LONG bEnable) = 0;
    virtual HRESULT IsDitherEnabled(ULONG uBus, LONG* pbEnabled) = 0;
    // This setting, the noise type and the filter type take no bus number, so they cannot be set
    // per bus; of the dither calls only the on/off switch above can.
    virtual HRESULT SetDither(ULONG ulDither) = 0;
    virtual HRESULT GetDither(ULONG* pulDither) = 0;
    virtual HRESULT SetNoiseType(__tagTarnMTrDitherNoiseType nNoiseType) = 0;
    virtual HRESULT GetNoiseType(__tagTarnMTrDitherNoiseType* pnNoiseType) = 0;
    virtual HRESULT SetFilterType(__tagTarnMTrDitherFilterType nFilterType) = 0;
    virtual HRESULT GetFilterType(__tagTarnMTrDitherFilterType* pnFilterType) = 0;
    virtual HRESULT SetMixingMode(__tagTarnMixingMode nMode) = 0;
    virtual HRESULT GetMixingMode(__tagTarnMixingMode* pnMode) = 0;
    // Links a strip to a single bus, and the getter returns one bus number for the strip. SetGain,
    // by contrast, addresses every pairing of strip and bus separately.
    virtual HRESULT SetRoutingMixing(ULONG uStrip, ULONG uBus) = 0;
    virtual HRESULT GetRoutingMixing(ULONG uStrip, ULONG* puBus) = 0;
    virtual HRESULT SetOutputSlotGain(ULONG uBus, ULONG uSlot, FLOAT fGain) = 0;
    virtual HRESULT GetOutputSlotGain(ULONG uBus, ULONG uSlot, FLOAT* pfGain) = 0;

protected:
    ~ITarnMixer() = default;
};

// The studio's levels. Implemented by CStudio.
class ITarnMixerLevel : public IUnknown {
public:
    virtual HRESULT SynchronizeData(tagTarnSourceType uSourceType) = 0;
    // The source is named by type and number, the same pair that opens tagTarnSOURCE, not by a
    // handle from AcquireSource.
    virtual HRESULT GetLevel(tagTarnSourceType uSourceType, ULONG uSourceID, FLOAT* pfLevel) = 0;

protected:
    ~ITarnMixerLevel() = default;
};

// The studio's transport, loop, chase, jog and scrub. Implemented by CStudio.
class ITarnSynchro : public IUnknown {
public:
    virtual HRESULT Set(LONGLONG nSAC) = 0;
    virtual HRESULT Get(LONGLONG* pnSAC) = 0;
    // The mode is a set of flags, for example PLAY with LOOP is 1 | 0x100 = 0x101. In C++ the | of
    // two enumerators gives an integer, so the caller has to cast it back to tagTarnSyncMode.
    virtual HRESULT SetMode(tagTarnSyncMode Mode) = 0;
    virtual HRESULT GetMode(tagTarnSyncMode* pMode) = 0;
    virtual HRESULT SetSpeedRatio(FLOAT fRatio) = 0;
    virtual HRESULT GetSpeedRatio(FLOAT* pfRatio) = 0;
    virtual HRESULT EnableVarispeedFilter(LONG bEnable) = 0;
    virtual HRESULT IsVarispeedFilterEnabled(LONG* pbEnabled) = 0;
    virtual HRESULT GetVarispeedLimit(ULONG* pulLimit) = 0;
    virtual HRESULT OutputTimeCode(LONG bOutput) = 0;
    // If the sink holds a reference to the studio while the studio holds one to the sink, neither
    // count can reach zero until one side lets go.
    virtual HRESULT SetSynchroAdviseSink(ITarnSynchroAdviseSink* pSynchroAdviseSink) = 0;
    virtual HRESULT GetSynchroAdviseSink(ITarnSynchroAdviseSink** ppSynchroAdviseSink) = 0;
    virtual HRESULT SetLoop(LONG bLoopOn) = 0;
    virtual HRESULT IsLoopOn(LONG* pbLoopOn) = 0;
    virtual HRESULT SetLoopIn(LONGLONG nSAC) = 0;
    virtual HRESULT GetLoopIn(LONGLONG* pnSAC) = 0;
    virtual HRESULT SetLoopOut(LONGLONG nSAC) = 0;
    virtual HRESULT GetLoopOut(LONGLONG* pnSAC) = 0;
    virtual HRESULT AutoStopAt(LONGLONG nSAC) = 0;
    virtual HRESULT SetChaseMode(tagTarnChaseMode nChaseMode) = 0;
    virtual HRESULT GetChaseMode(tagTarnChaseMode* pnChaseMode) = 0;
    virtual HRESULT SetChaseOffset(LONGLONG nOffset) = 0;
    virtual HRESULT GetChaseOffset(LONGLONG* pnOffset) = 0;
    virtual HRESULT StoreChaseOffset() = 0;
    virtual HRESULT GetChaseDelta(LONGLONG* pnDelta) = 0;
    virtual HRESULT IsChaseLocked(LONG* pbLocked) = 0;
    virtual HRESULT SetChaseFineLockCount(ULONG uFineLockCount) = 0;
    virtual HRESULT GetChaseFineLockCount(ULONG* puFineLockCount) = 0;
    virtual HRESULT SetChaseSilentChasing(LONG bSilentChasing) = 0;
    virtual HRESULT GetChaseSilentChasing(LONG* pbSilentChasing) = 0;
    // The argument has the same C++ type as the nSAC positions, so the compiler does not notice
    // when a value meant for one goes to the other.
    virtual HRESULT SetNanotics(LONGLONG nTics) = 0;
    virtual HRESULT GetNanotics(LONGLONG* pnTics) = 0;
    // The temporary loop has its own switch and its own two limits, so code that reads IsLoopOn or
    // GetLoopIn learns nothing about it.
    virtual HRESULT SetTemporaryLoop(LONG bLoopOn) = 0;
    virtual HRESULT IsTemporaryLoopOn(LONG* pbLoopOn) = 0;
    virtual HRESULT SetTemporaryLoopIn(LONGLONG nSAC) = 0;
    virtual HRESULT GetTemporaryLoopIn(LONGLONG* pnSAC) = 0;
    virtual HRESULT SetTemporaryLoopOut(LONGLONG nSAC) = 0;
    virtual HRESULT GetTemporaryLoopOut(LONGLONG* pnSAC) = 0;
    virtual HRESULT SetChaseFreeWheelThreshold(ULONG uThreshold) = 0;
    virtual HRESULT GetChaseFreeWheelThreshold(ULONG* puThreshold) = 0;
    virtual HRESULT EnableChaseSafeRecord(LONG bEnable) = 0;
    virtual HRESULT IsChaseSafeRecordEnabled(LONG* pbEnable) = 0;
    // Of the three jog inputs this one takes a 64-bit integer and the next two take FLOAT. A time
    // code passed to SetJogChasePosition by mistake converts silently and loses precision, as a
    // FLOAT holds only 24 significant bits.
    virtual HRESULT SetJogChaseTimeCode(LONGLONG nSAC) = 0;
    virtual HRESULT SetJogChasePosition(FLOAT fPosition) = 0;
    virtual HRESULT SetJogChaseSpeed(FLOAT fSpeedRatio) = 0;
    virtual HRESULT SetJogCeiling(FLOAT fCeiling) = 0;
    // The argument is an output pointer although its name has no p prefix; the same holds for the
    // other jog and scrub getters below.
    virtual HRESULT GetJogCeiling(FLOAT* fCeiling) = 0;
    virtual HRESULT SetJogSensitivity(FLOAT fSensitivity) = 0;
    virtual HRESULT GetJogSensitivity(FLOAT* fSensitivity) = 0;
    virtual HRESULT SetJogSmoothingFilter(FLOAT fSmootingFilter) = 0;
    virtual HRESULT GetJogSmoothingFilter(FLOAT* fSmootingFilter) = 0;
    virtual HRESULT SetJogPIRatio(UINT uPIRatio) = 0;
    virtual HRESULT GetJogPIRatio(UINT* uPIRatio) = 0;
    virtual HRESULT SetJogTransientResponse(UINT uTransResponse) = 0;
    virtual HRESULT GetJogTransientResponse(UINT* uTransResponse) = 0;
    virtual HRESULT SetMouseScrubTapeMode(tagTarnMouseScrubTapeType msttMouseScrubTapeType) = 0;
    virtual HRESULT GetMouseScrubTapeMode(tagTarnMouseScrubTapeType* msttMouseScrubTapeType) = 0;
    virtual HRESULT SetScrubWishQuality(tagTarnScrubQuality sqScrubQuality) = 0;
    virtual HRESULT GetScrubWishQuality(tagTarnScrubQuality* sqScrubQuality) = 0;
    virtual HRESULT SetScrubMaxSimultaneousClips(UINT uMaxSimultaneousClip,
                                                 tagTarnScrubQuality sqScrubQuality) = 0;
    // The quality is an input even in this getter: it selects which clip limit to read, and only
    // the first argument receives a result.
    virtual HRESULT GetScrubMaxSimultaneousClips(UINT* uMaxSimultaneousClip,
                                                 tagTarnScrubQuality sqScrubQuality) = 0;
    virtual HRESULT EnableAutoJog(LONG bEnabled) = 0;
    virtual HRESULT IsAutoJogEnabled(LONG* pbEnabled) = 0;
    virtual HRESULT EnableReverseJog(LONG bEnabled) = 0;
    virtual HRESULT IsReverseJogEnabled(LONG* pbEnabled) = 0;
    virtual HRESULT EnableDubbingMode(LONG bEnabled) = 0;
    virtual HRESULT IsDubbingModeEnabled(LONG* pbEnabled) = 0;
    // Slot 70, while Get is in slot 4. Moving this method up beside Get would shift every method
    // between them and break compiled hosts.
    virtual HRESULT GetEx(tagTarnGetTimeMode nMode, LONGLONG* pnSAC) = 0;
    virtual HRESULT GetNanoticsEx(tagTarnGetTimeMode nMode, LONGLONG* pnTics) = 0;
    virtual HRESULT GetChaseModeBeforeAutoJog(tagTarnChaseMode* pnChaseMode) = 0;
    virtual HRESULT SetChaseBoundary(tagTarnChaseBoundary nChaseBoundary) = 0;
    virtual HRESULT GetChaseBoundary(tagTarnChaseBoundary* pnChaseBoundary) = 0;
    virtual HRESULT SetLoopPlayLength(LONG nLength) = 0;
    virtual HRESULT GetLoopPlayLength(LONG* pnLength) = 0;
    virtual HRESULT SetLoopPlayNumberOfLoop(LONG nNumberOfLoop) = 0;
    virtual HRESULT GetLoopPlayNumberOfLoop(LONG* pnNumberOfLoop) = 0;

protected:
    ~ITarnSynchro() = default;
};

// Implemented by the host; the studio calls it at each timecode interrupt and on transport
// changes.
class ITarnSynchroAdviseSink : public IUnknown {
public:
    // The transport mode, then the same values as ITarnTimeCodeAdviseSink::OnTcInterrupt.
    virtual HRESULT OnTcInterrupt(tagTarnSyncMode nSyncMode, LONGLONG nLXIStamp, LONGLONG nLRIStamp,
                                  LONGLONG nVLIStamp, BYTE LTCInBuffer[8], BYTE VITCInBuffer[8],
                                  ULONG uTCIntCount) = 0;
    // Mode and speed arrive in one call, so the sink can apply them as a pair without asking the
    // studio for the other half.
    virtual HRESULT AutoSetMode(tagTarnSyncMode nSyncMode, FLOAT fSpeedRatio) = 0;
    virtual HRESULT OnChasing(tagTarnChasingStatus nChasingStatus, tagTarnSyncMode nSyncMode,
                              FLOAT fSpeedRatio) = 0;

protected:
    ~ITarnSynchroAdviseSink() = default;
};

// Hands out pooled audio data and gain segment objects.
class ITarnMemoryManager : public IUnknown {
public:
    virtual HRESULT GetTarnAudioData2(tagTarnStreamDataType nDataType, LONGLONG nSAC, ULONG uLength,
                                      ITarnAudioData2** ppITarnAudioData) = 0;
    virtual HRESULT GetTarnGainSegments(ULONG uNbGainSegments,
                                        ITarnGainSegments** ppITarnGainSegments) = 0;

protected:
    ~ITarnMemoryManager() = default;
};

// A block of samples with its position.
class ITarnAudioData : public IUnknown {
public:
    virtual HRESULT GetDataType(tagTarnStreamDataType* pnDataType) = 0;
    virtual HRESULT GetSAC(LONGLONG* pnSAC) = 0;
    virtual HRESULT GetLength(ULONG* puLength) = 0;
    // A void pointer says nothing about the sample width, so call GetDataType before reading. Its
    // value is a code and not a byte count: 16-bit samples are 2, but 8-bit samples are 3.
    virtual HRESULT GetData(void** ppData) = 0;

protected:
    ~ITarnAudioData() = default;
};

// Extends ITarnAudioData in one table: its own methods start at position 7.
class ITarnAudioData2 : public ITarnAudioData {
public:
    // Position and length can be changed after the object is handed out, but there is no setter
    // for the data type, which is chosen in the GetTarnAudioData2 request.
    virtual HRESULT SetSAC(LONGLONG nSAC) = 0;
    virtual HRESULT SetLength(ULONG uLength) = 0;
    // The GUID is passed by value here and returned through a pointer in GetTicket, so the two
    // calls are not symmetrical for code that builds them by hand.
    virtual HRESULT SetTicket(GUID uidRequestTicket) = 0;
    virtual HRESULT GetTicket(GUID* puidRequestTicket) = 0;
    virtual HRESULT SetUserParam(ULONG_PTR dwpUserParam) = 0;
    virtual HRESULT GetUserParam(ULONG_PTR* pdwpUserParam) = 0;

protected:
    ~ITarnAudioData2() = default;
};

// An array of gain segments.
class ITarnGainSegments : public IUnknown {
public:
    virtual HRESULT GetNbGainSegments(ULONG* puNbGainSegments) = 0;
    // Returns the address of the first record; the number of records comes from GetNbGainSegments
    // and must bound the loop. Records are 40 bytes apart, so index 3 starts at byte 120.
    virtual HRESULT GetGainSegments(tagTarnGainSegment** ppGainSegments) = 0;

protected:
    ~ITarnGainSegments() = default;
};
