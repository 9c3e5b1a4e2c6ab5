/*
 * Gives a studio object one narrow interface to its manager. Studio operations come in with a
 * handle, which the forwarders read as the address of the studio's kernel record and pass to the
 * studio dispatch or to a facet reached from it. Manager-wide questions, such as whether the
 * engine is started, are answered from the shared state. Operations without a method of their own
 * travel through StudioKernelCall as an operation code with generic arguments, and the metering
 * methods are generated from a macro list.
 */
#pragma once
// What a studio object reaches of its manager: the manager's answers, the studio map and the
// studio's kernel record. Operations of the studio that the manager does not serve yet answer
// E_NOTIMPL (false, 0 where the answer is a value).

#include "tarn/studio/studio_manager.h"

namespace tarn::studio {
class CStudio;
}

namespace tarn::com {

class CManagerStudios;
struct CManagerState;

// Does not own the manager's parts and takes no reference count on them, so both referred objects
// must outlive the link and any call through it.
class CManagerStudioLink final : public studio::IStudioManager {
public:
    // Only binds the references and calls neither object, so it can run while the manager is still
    // being constructed.
    CManagerStudioLink(CManagerStudios& studios, CManagerState& state)
        : studios_(studios), state_(state) {}
    CManagerStudioLink(const CManagerStudioLink&) = delete;
    CManagerStudioLink& operator=(const CManagerStudioLink&) = delete;
    ~CManagerStudioLink() = default;

    // StudioKernelCall uses the result at once for QueryInterface and does not release it, so it
    // has to be a non-null pointer without an added reference.
    IUnknown* ManagerUnknown() override;
    HRESULT GetSamplingRate(tagTarnSamplingRate* rate) override;
    // Stands for the unserved operations below as well: the arguments are not looked at and
    // outputs stay unwritten, so the caller must test the HRESULT before it reads them.
    HRESULT GetBufferCapacity(ULONG, tagTarnSamplingRate, ULONG*) override { return E_NOTIMPL; }
    bool IsDspCardPlatform() override;
    // A bool has no room for E_NOTIMPL, so the studio cannot tell this fixed answer from a real
    // false.
    bool GetDspCardDelayFlag() override { return false; }
    HRESULT InsertStudio(ULONG_PTR handle, studio::CStudio* studio) override;
    HRESULT RemoveStudio(ULONG_PTR handle) override;
    HRESULT DeleteStudio(ULONG_PTR handle) override;
    bool IsPlaybackStreamAvailable(ULONG_PTR handle, ULONG stream) override;
    bool IsRecordStreamAvailable(ULONG_PTR handle, ULONG stream) override;
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override;
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) override;
    HRESULT FreeAudioDataPool() override;
    HRESULT FreeGainSegmentsPool() override;
    HRESULT GetAudioMode(tagTarnAudioMode* mode) override;
    HRESULT GetRunningMode(tagTarnRunningMode* mode) override;

    // clang-format off
    HRESULT AddEffectToStudio(ULONG_PTR handle, ITarnEffect* effect) override;
    HRESULT RemoveEffectFromStudio(ULONG_PTR handle, ITarnEffect* effect) override;
    HRESULT GetPellixLoggingConfiguration(ULONG_PTR, studio::PellixLoggingConfiguration*) override { return E_NOTIMPL; }
    HRESULT EnablePellixLogging(ULONG_PTR, bool) override { return E_NOTIMPL; }
    TimeCodeType GetTimeCodeType() override;
    HRESULT GetStudioPlatformType(ULONG_PTR handle, LONG* code) override;
    // The two LONGs are flags, converted by comparing with zero: 1 and -1 both mean true. The call
    // runs under the manager's guard and gives E_FAIL when that refuses it.
    HRESULT GetTransitProcessingDelay(ULONG_PTR handle, ULONG* samples, LONG record, LONG playback) override;
    HRESULT GetIOLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT RequestTimeCodeOutput(LONG requested, LONG applyNow) override;
    HRESULT SendLTCTimeCode(const BYTE* record) override;
    LONGLONG GetLTCInTime() override;
    HRESULT SetTimeCodeDirection(LONG) override { return E_NOTIMPL; }
    HRESULT GetEngineLoad(FLOAT*, FLOAT*) override { return E_NOTIMPL; }
    HRESULT GetRecordStreamGroupFlag(ULONG_PTR, ULONG, LONG*) override { return E_NOTIMPL; }
    HRESULT StudioComputePlaybackTrackPosition(ULONG_PTR, ULONG, LONGLONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackPosition(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioGetPlaybackTrackPosition(ULONG_PTR, ULONG, LONGLONG*) override;
    HRESULT StudioGetRecordTrackPosition(ULONG_PTR, ULONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackReverse(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackState(ULONG_PTR, ULONG, LONG, LONGLONG, LONGLONG, LONG) override;
    HRESULT StudioSetRecordTrackState(ULONG_PTR, ULONG, LONG, LONGLONG) override;
    HRESULT StudioEnablePlaybackTrackVarispeed(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG_PTR, ULONG, FLOAT) override;
    HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG_PTR, ULONG, FLOAT*) override;
    HRESULT StudioSetPlaybackTrackScrubQuality(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetScrubQuality(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackLoopPlay(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackLoopStart(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioSetPlaybackTrackLoopPlayLength(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackOffset(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioSetPlaybackTrackPendingSwitch(ULONG_PTR, ULONG, LONG) override;
    HRESULT StudioStopPlaybackProcessing(ULONG_PTR) override;
    HRESULT StudioStartPlaybackProcessing(ULONG_PTR) override;
    HRESULT StudioLockPlaybackTracks(ULONG_PTR) override;
    HRESULT StudioUnlockPlaybackTracks(ULONG_PTR) override;
    HRESULT StudioApplyPlaybackTrackOffsets(ULONG_PTR) override;
    HRESULT StudioCommitPlaybackTrackSwitches(ULONG_PTR) override;
    HRESULT StudioResetHostSamplePosition(ULONG_PTR) override;
    HRESULT StudioGetVarispeedLimit(ULONG_PTR, ULONG*) override;
    bool StudioCheckCommunicationOverload(ULONG_PTR) override;
    HRESULT StudioPurgeSilentCrosspoints(ULONG_PTR handle) override;
    HRESULT StudioGetPlaybackTrackForwardLength(ULONG_PTR, ULONG, ULONG*) override;
    HRESULT StudioGetPlaybackTrackBackwardLength(ULONG_PTR, ULONG, ULONG*) override;
    HRESULT StudioIsPlaybackTrackReversed(ULONG_PTR, ULONG, LONG*) override;
    HRESULT StudioGetPlaybackTrackLoopCount(ULONG_PTR, ULONG, LONG*) override;
    HRESULT StudioResetPlaybackPositions(ULONG_PTR) override;
    HRESULT StudioGetPlaybackTrackPositions(ULONG_PTR, ULONG, LONGLONG*, LONGLONG*) override;
    HRESULT StudioPostPlaybackTrackPosition(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioPostPlaybackTrackEndPosition(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioCommitPlaybackPositions(ULONG_PTR) override;
    HRESULT StudioQueuePlaybackPacket(ULONG_PTR, __tagTarnKernelAudioPacket*) override;
    HRESULT StudioFlushPlaybackTrack(ULONG_PTR, ULONG) override;
    HRESULT StudioApplyTrackFlushes(ULONG_PTR) override;
    // The studio's first handler does the work (manager_packet_forwards.cpp).
    HRESULT AllocKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket**, ULONG) override;
    HRESULT FreeKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket*) override;
    HRESULT ResetKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket*) override;
    HRESULT WaitKernelAudioPacket(ULONG_PTR, __tagTarnKernelAudioPacket*, ULONG, DWORD*) override;
    HRESULT StudioGetRecordTrackAvailableLength(ULONG_PTR, ULONG, ULONG*) override;
    HRESULT StudioAddRecordSegment(ULONG_PTR, ULONG, LONGLONG, LONGLONG, LONG) override;
    HRESULT StudioFlushRecordTrack(ULONG_PTR, ULONG) override;
    HRESULT StudioQueueRecordPacket(ULONG_PTR, __tagTarnKernelAudioPacket*) override;
    HRESULT StudioSetRecordTrackAlignmentDelay(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG_PTR, ULONG, LONGLONG) override;
    HRESULT StudioGetRecordTrackStall(ULONG_PTR, ULONG, LONG*) override;
    HRESULT StudioClearRecordTrackStall(ULONG_PTR, ULONG) override;
    LONG GetChaseSource() override;
    LONGLONG GetTimeCodeInTime(LONG source) override;
    ULONG GetTimeCodeInCount() override;
    bool IsTimeCodePresent() override;
    HRESULT SetVarispeedMode(tagTarnVarispeedMode) override { return E_NOTIMPL; }
    HRESULT SetVarispeedRatio(FLOAT) override { return E_NOTIMPL; }
    // clang-format on

    // The studio's COM surface (manager_studio_link_surface.cpp).
    bool IsEngineStarted() override;
    // One entry for many operations: op decides which fields of args are read and what type the in
    // and out pointers have. For SetGain the fields a, b, c and gain are inputs; for GetGain a and
    // b are inputs and out must point to a FLOAT. A mismatch cannot be found by the compiler, as
    // the pointers are untyped. An operation without a case gives E_NOTIMPL.
    HRESULT StudioKernelCall(ULONG_PTR handle, studio::StudioKernelOp op,
                             const studio::StudioKernelArgs& args) override;
// Turns one list entry into one declaration. Pasting tag to the prefix makes the name, and params
// is a parenthesised list that TARN_STUDIO_PELLIX_PARAMS takes as its arguments; position, name
// and args are unused here. The matching macro in manager_studio_link_surface.cpp takes the same
// five arguments, because the shared list supplies them to both.
#define TARN_LINK_PELLIX_DECLARE(position, tag, name, params, args) \
    HRESULT StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params override;
    TARN_PELLIX_METERING_METHODS(TARN_LINK_PELLIX_DECLARE)
#undef TARN_LINK_PELLIX_DECLARE

private:
    CManagerStudios& studios_;
    // Supplies the guard, the main handler and the initialised flag to the calls that need them
    // directly.
    CManagerState& state_;
};

}  // namespace tarn::com
