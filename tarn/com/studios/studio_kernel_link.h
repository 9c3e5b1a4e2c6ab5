#pragma once
// One studio's kernel as the studio reaches it: the manager's track operations and the studio's
// packets, bound to the studio's record. The manager makes one when a studio is inserted; every
// call looks the record up first, so one that outlives the record answers E_FAIL.

#include "tarn/com/state/studio_data.h"
#include "tarn/streaming/studio_kernel.h"

namespace tarn::com {

class CManagerStudioTracks;
struct CManagerState;

class CStudioKernelLink final : public studio::IStudioKernel {
public:
    CStudioKernelLink(CManagerStudioTracks& tracks, CManagerState& state, const CStudioData* handle)
        : tracks_(tracks), state_(state), handle_(handle) {}
    CStudioKernelLink(const CStudioKernelLink&) = delete;
    CStudioKernelLink& operator=(const CStudioKernelLink&) = delete;

    HRESULT GetAudioMode(tagTarnAudioMode* mode) override;

    // clang-format off
    HRESULT StudioComputePlaybackTrackPosition(ULONG, LONGLONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackPosition(ULONG, LONGLONG) override;
    HRESULT StudioGetPlaybackTrackPosition(ULONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackReverse(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackState(ULONG, LONG, LONGLONG, LONGLONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackVarispeed(ULONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG, FLOAT) override;
    HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG, FLOAT*) override;
    HRESULT StudioSetPlaybackTrackScrubQuality(ULONG, LONG) override;
    HRESULT StudioSetScrubQuality(ULONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackLoopPlay(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackLoopStart(ULONG, LONGLONG) override;
    HRESULT StudioSetPlaybackTrackLoopPlayLength(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackOffset(ULONG, LONGLONG) override;
    HRESULT StudioSetPlaybackTrackPendingSwitch(ULONG, LONG) override;
    HRESULT StudioGetPlaybackTrackForwardLength(ULONG, ULONG*) override;
    HRESULT StudioGetPlaybackTrackBackwardLength(ULONG, ULONG*) override;
    HRESULT StudioIsPlaybackTrackReversed(ULONG, LONG*) override;
    HRESULT StudioGetPlaybackTrackLoopCount(ULONG, LONG*) override;
    HRESULT StudioResetPlaybackPositions() override;
    HRESULT StudioGetPlaybackTrackPositions(ULONG, LONGLONG*, LONGLONG*) override;
    HRESULT StudioPostPlaybackTrackPosition(ULONG, LONGLONG) override;
    HRESULT StudioPostPlaybackTrackEndPosition(ULONG, LONGLONG) override;
    HRESULT StudioCommitPlaybackPositions() override;
    HRESULT StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT StudioFlushPlaybackTrack(ULONG) override;
    HRESULT StudioApplyTrackFlushes() override;

    HRESULT StudioGetRecordTrackPosition(ULONG, LONGLONG*) override;
    HRESULT StudioSetRecordTrackState(ULONG, LONG, LONGLONG) override;
    HRESULT StudioGetRecordTrackAvailableLength(ULONG, ULONG*) override;
    HRESULT StudioAddRecordSegment(ULONG, LONGLONG, LONGLONG, LONG) override;
    HRESULT StudioFlushRecordTrack(ULONG) override;
    HRESULT StudioQueueRecordPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT StudioSetRecordTrackAlignmentDelay(ULONG, LONGLONG) override;
    HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG, LONGLONG) override;
    HRESULT StudioGetRecordTrackStall(ULONG, LONG*) override;
    HRESULT StudioClearRecordTrackStall(ULONG) override;

    HRESULT StudioStopPlaybackProcessing() override;
    HRESULT StudioStartPlaybackProcessing() override;
    HRESULT StudioLockPlaybackTracks() override;
    HRESULT StudioUnlockPlaybackTracks() override;
    HRESULT StudioApplyPlaybackTrackOffsets() override;
    HRESULT StudioCommitPlaybackTrackSwitches() override;
    HRESULT StudioResetHostSamplePosition() override;
    HRESULT StudioGetVarispeedLimit(ULONG*) override;
    bool StudioCheckCommunicationOverload() override;

    // The record's first handler does the work.
    HRESULT AllocKernelAudioPacket(__tagTarnKernelAudioPacket**, ULONG) override;
    HRESULT FreeKernelAudioPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT ResetKernelAudioPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT WaitKernelAudioPacket(__tagTarnKernelAudioPacket*, ULONG, DWORD*) override;
    // clang-format on

private:
    CManagerStudioTracks& tracks_;
    CManagerState& state_;
    const CStudioData* const handle_;
};

}  // namespace tarn::com
