#pragma once
// One studio's kernel as the studio, its playback streaming and its record path reach it: the
// kernel's playback and record tracks, the engine-wide switches of the studio's boards and the
// studio's packets. The manager makes one for a studio when the studio is inserted; each call
// answers as the manager's dispatch does (E_FAIL once the studio's record is gone).

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/core/types.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::studio {

// A packet of the studio's, as the streaming and the record path hold it.
using KernelAudioPacket = __tagTarnKernelAudioPacket;

class IStudioKernel {
public:
    virtual ~IStudioKernel() = default;

    // The engine's audio mode (the manager's, not the studio's own).
    virtual HRESULT GetAudioMode(tagTarnAudioMode* mode) = 0;

    // ---- Playback tracks ---------------------------------------------------------------------
    // Positions and lengths are 64-bit samples.
    virtual HRESULT StudioComputePlaybackTrackPosition(ULONG stream, LONGLONG target,
                                                       LONGLONG* position) = 0;
    virtual HRESULT StudioSetPlaybackTrackPosition(ULONG stream, LONGLONG position) = 0;
    virtual HRESULT StudioGetPlaybackTrackPosition(ULONG stream, LONGLONG* position) = 0;
    virtual HRESULT StudioSetPlaybackTrackReverse(ULONG stream, LONG flag) = 0;
    virtual HRESULT StudioSetPlaybackTrackState(ULONG stream, LONG enable, LONGLONG start,
                                                LONGLONG end, LONG mode) = 0;
    virtual HRESULT StudioEnablePlaybackTrackVarispeed(ULONG stream, LONG flag) = 0;
    virtual HRESULT StudioEnablePlaybackTrackVarispeedFilter(ULONG stream, LONG flag) = 0;
    virtual HRESULT StudioSetPlaybackTrackSpeedRatio(ULONG stream, FLOAT ratio) = 0;
    virtual HRESULT StudioGetPlaybackTrackSpeedRatio(ULONG stream, FLOAT* ratio) = 0;
    virtual HRESULT StudioSetPlaybackTrackScrubQuality(ULONG stream, LONG quality) = 0;
    virtual HRESULT StudioSetScrubQuality(ULONG stream, LONG quality) = 0;
    virtual HRESULT StudioEnablePlaybackTrackLoopPlay(ULONG stream, LONG flag) = 0;
    virtual HRESULT StudioSetPlaybackTrackLoopStart(ULONG stream, LONGLONG start) = 0;
    virtual HRESULT StudioSetPlaybackTrackLoopPlayLength(ULONG stream, LONG length) = 0;
    virtual HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG stream, LONG count) = 0;
    virtual HRESULT StudioSetPlaybackTrackOffset(ULONG stream, LONGLONG increment) = 0;
    virtual HRESULT StudioSetPlaybackTrackPendingSwitch(ULONG stream, LONG flag) = 0;
    // Samples the kernel holds ahead of (behind) a playback track's position.
    virtual HRESULT StudioGetPlaybackTrackForwardLength(ULONG stream, ULONG* samples) = 0;
    virtual HRESULT StudioGetPlaybackTrackBackwardLength(ULONG stream, ULONG* samples) = 0;
    virtual HRESULT StudioIsPlaybackTrackReversed(ULONG stream, LONG* reversed) = 0;
    virtual HRESULT StudioGetPlaybackTrackLoopCount(ULONG stream, LONG* count) = 0;
    virtual HRESULT StudioResetPlaybackPositions() = 0;
    // The current and the posted position; -1 (all bits set) for none.
    virtual HRESULT StudioGetPlaybackTrackPositions(ULONG stream, LONGLONG* current,
                                                    LONGLONG* posted) = 0;
    virtual HRESULT StudioPostPlaybackTrackPosition(ULONG stream, LONGLONG position) = 0;
    virtual HRESULT StudioPostPlaybackTrackEndPosition(ULONG stream, LONGLONG position) = 0;
    virtual HRESULT StudioCommitPlaybackPositions() = 0;
    // Hands a packet to the playback queue of the stream named in it.
    virtual HRESULT StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT StudioFlushPlaybackTrack(ULONG stream) = 0;
    virtual HRESULT StudioApplyTrackFlushes() = 0;

    // ---- Record tracks -----------------------------------------------------------------------
    virtual HRESULT StudioGetRecordTrackPosition(ULONG stream, LONGLONG* position) = 0;
    virtual HRESULT StudioSetRecordTrackState(ULONG stream, LONG enable, LONGLONG start) = 0;
    // Samples of record space the kernel holds queued for a record track.
    virtual HRESULT StudioGetRecordTrackAvailableLength(ULONG stream, ULONG* samples) = 0;
    // A record range: `word` is 1 for a ranged request, 0 for an open-ended one.
    virtual HRESULT StudioAddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end,
                                           LONG word) = 0;
    virtual HRESULT StudioFlushRecordTrack(ULONG stream) = 0;
    // Hands an empty packet to the record queue of the stream named in it.
    virtual HRESULT StudioQueueRecordPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT StudioSetRecordTrackAlignmentDelay(ULONG stream, LONGLONG delay) = 0;
    virtual HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG stream, LONGLONG delay) = 0;
    virtual HRESULT StudioGetRecordTrackStall(ULONG stream, LONG* flag) = 0;
    virtual HRESULT StudioClearRecordTrackStall(ULONG stream) = 0;

    // ---- Engine-wide switches of the studio's kernels ----------------------------------------
    virtual HRESULT StudioStopPlaybackProcessing() = 0;
    virtual HRESULT StudioStartPlaybackProcessing() = 0;
    virtual HRESULT StudioLockPlaybackTracks() = 0;
    virtual HRESULT StudioUnlockPlaybackTracks() = 0;
    virtual HRESULT StudioApplyPlaybackTrackOffsets() = 0;
    virtual HRESULT StudioCommitPlaybackTrackSwitches() = 0;
    virtual HRESULT StudioResetHostSamplePosition() = 0;
    virtual HRESULT StudioGetVarispeedLimit(ULONG* limit) = 0;
    virtual bool StudioCheckCommunicationOverload() = 0;

    // ---- The studio's packets ----------------------------------------------------------------
    // Sample bytes + 72 bytes each. The wait answers 258 while the kernel still holds the packet.
    virtual HRESULT AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet,
                                           ULONG sampleBytes) = 0;
    virtual HRESULT FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet, ULONG milliseconds,
                                          DWORD* result) = 0;
};

}  // namespace tarn::studio
