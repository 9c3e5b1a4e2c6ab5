#pragma once
// One studio's kernel as the studio reaches it: its playback and record tracks, the switches of
// its boards and its packets, bound to the studio's record. The manager makes one when a studio
// is inserted; every call looks the record up in the studio list first, so one that outlives
// the record answers E_FAIL and never reads it.

#include "tarn/com/state/studio_data.h"
#include "tarn/streaming/studio_kernel.h"

namespace tarn::com {

class CManagerStudios;
struct CManagerState;

class CStudioKernelLink final : public studio::IStudioKernel {
public:
    CStudioKernelLink(CManagerStudios& studios, CManagerState& state, const CStudioData* handle)
        : m_studios(studios), m_state(state), m_handle(handle) {}
    CStudioKernelLink(const CStudioKernelLink&) = delete;
    CStudioKernelLink& operator=(const CStudioKernelLink&) = delete;

    HRESULT GetAudioMode(tagTarnAudioMode* mode) override;

    // clang-format off
    HRESULT StudioComputePlaybackTrackPosition(ULONG, LONGLONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackPosition(ULONG, LONGLONG) override;
    HRESULT StudioGetPlaybackTrackPosition(ULONG, LONGLONG*) override;
    HRESULT StudioSetPlaybackTrackReverse(ULONG, LONG) override;
    // The ReWire host hears of the new state first.
    HRESULT StudioSetPlaybackTrackState(ULONG, LONG, LONGLONG, LONGLONG, LONG) override;
    // Refused (E_FAIL, no call) when enabling in a DSD mode.
    HRESULT StudioEnablePlaybackTrackVarispeed(ULONG, LONG) override;
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG, LONG) override;
    HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG, FLOAT) override;
    HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG, FLOAT*) override;
    HRESULT StudioSetPlaybackTrackScrubQuality(ULONG, LONG) override;
    HRESULT StudioSetScrubQuality(ULONG, LONG) override;
    // Loop play: a stream without a board goes to board 0.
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
    // Direct streams, under the API guard (the position is not): the stream is the packet's
    // own; E_INVALIDARG for a null packet or a stream outside the table.
    HRESULT StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT StudioFlushPlaybackTrack(ULONG) override;
    HRESULT StudioApplyTrackFlushes() override;

    HRESULT StudioGetRecordTrackPosition(ULONG, LONGLONG*) override;
    // On a post-mix board of several DSP cards the start moves later by the mixing latency.
    HRESULT StudioSetRecordTrackState(ULONG, LONG, LONGLONG) override;
    HRESULT StudioGetRecordTrackAvailableLength(ULONG, ULONG*) override;
    HRESULT StudioAddRecordSegment(ULONG, LONGLONG, LONGLONG, LONG) override;
    HRESULT StudioFlushRecordTrack(ULONG) override;
    HRESULT StudioQueueRecordPacket(__tagTarnKernelAudioPacket*) override;
    // Alignment delays are signed samples: a negative one moves the record earlier.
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
    // Render mode only.
    HRESULT StudioResetHostSamplePosition() override;
    // The engine's upper speed ratio, whole; E_POINTER for a null out pointer.
    HRESULT StudioGetVarispeedLimit(ULONG*) override;
    // True at the first of the studio's boards that reports an overload.
    bool StudioCheckCommunicationOverload() override;

    // The record's first handler does the work.
    HRESULT AllocKernelAudioPacket(__tagTarnKernelAudioPacket**, ULONG) override;
    HRESULT FreeKernelAudioPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT ResetKernelAudioPacket(__tagTarnKernelAudioPacket*) override;
    HRESULT WaitKernelAudioPacket(__tagTarnKernelAudioPacket*, ULONG, DWORD*) override;
    // clang-format on

private:
    HRESULT LoopCount(ULONG stream, ULONG* count);
    // -1 (the default) sets quality 1 and answers E_NOTIMPL; off the Tessel engine a
    // multi-board studio asks the studio-wide form for at most quality 2.
    HRESULT SetScrubQuality(ULONG stream, LONG quality, bool track);

    CManagerStudios& m_studios;
    CManagerState& m_state;
    const CStudioData* const m_handle;
};

}  // namespace tarn::com
