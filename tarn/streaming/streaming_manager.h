#pragma once
// What the playback streaming and the record path reach of the manager: the kernel's playback
// and record tracks of one studio, its packets and the engine's audio mode, each with the
// studio's handle. The manager implements it as part of the studio's manager interface.

#include "kivo/tmcontrol/host_control_types.h"
#include "platform/core/types.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::studio {

// A packet of the studio's, as the streaming and the record path hold it.
using KernelAudioPacket = __tagTarnKernelAudioPacket;

class IStreamingManager {
public:
    // ---- Playback streaming (the manager's dispatch, by its names) --------------------------
    virtual HRESULT GetAudioMode(tagTarnAudioMode* mode) = 0;
    // Samples the kernel holds ahead of (behind) a playback track's position.
    virtual HRESULT StudioGetPlaybackTrackForwardLength(ULONG_PTR handle, ULONG stream,
                                                        ULONG* samples) = 0;
    virtual HRESULT StudioGetPlaybackTrackBackwardLength(ULONG_PTR handle, ULONG stream,
                                                         ULONG* samples) = 0;
    virtual HRESULT StudioIsPlaybackTrackReversed(ULONG_PTR handle, ULONG stream,
                                                  LONG* reversed) = 0;
    virtual HRESULT StudioGetPlaybackTrackLoopCount(ULONG_PTR handle, ULONG stream,
                                                    LONG* count) = 0;
    virtual HRESULT StudioResetPlaybackPositions(ULONG_PTR handle) = 0;
    // The current and the posted position; -1 (all bits set) for none.
    virtual HRESULT StudioGetPlaybackTrackPositions(ULONG_PTR handle, ULONG stream,
                                                    LONGLONG* current, LONGLONG* posted) = 0;
    virtual HRESULT StudioPostPlaybackTrackPosition(ULONG_PTR handle, ULONG stream,
                                                    LONGLONG position) = 0;
    virtual HRESULT StudioPostPlaybackTrackEndPosition(ULONG_PTR handle, ULONG stream,
                                                       LONGLONG position) = 0;
    virtual HRESULT StudioCommitPlaybackPositions(ULONG_PTR handle) = 0;
    // Hands a packet to the playback queue of the stream named in it.
    virtual HRESULT StudioQueuePlaybackPacket(ULONG_PTR handle,
                                              __tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT StudioFlushPlaybackTrack(ULONG_PTR handle, ULONG stream) = 0;
    virtual HRESULT StudioApplyTrackFlushes(ULONG_PTR handle) = 0;
    // The studio's packets: sample bytes + 72 bytes each. The wait answers 258 while the
    // kernel still holds the packet.
    virtual HRESULT AllocKernelAudioPacket(ULONG_PTR handle, __tagTarnKernelAudioPacket** packet,
                                           ULONG sampleBytes) = 0;
    virtual HRESULT FreeKernelAudioPacket(ULONG_PTR handle,
                                          __tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT ResetKernelAudioPacket(ULONG_PTR handle,
                                           __tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT WaitKernelAudioPacket(ULONG_PTR handle, __tagTarnKernelAudioPacket* packet,
                                          ULONG milliseconds, DWORD* result) = 0;

    // ---- Record path (the manager's dispatch, by its names) -------------------------------
    // Samples of record space the kernel holds queued for a record track.
    virtual HRESULT StudioGetRecordTrackAvailableLength(ULONG_PTR handle, ULONG stream,
                                                        ULONG* samples) = 0;
    // A record range: `word` is 1 for a ranged request, 0 for an open-ended one.
    virtual HRESULT StudioAddRecordSegment(ULONG_PTR handle, ULONG stream, LONGLONG start,
                                           LONGLONG end, LONG word) = 0;
    virtual HRESULT StudioFlushRecordTrack(ULONG_PTR handle, ULONG stream) = 0;
    // Hands an empty packet to the record queue of the stream named in it.
    virtual HRESULT StudioQueueRecordPacket(ULONG_PTR handle,
                                            __tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT StudioSetRecordTrackAlignmentDelay(ULONG_PTR handle, ULONG stream,
                                                       LONGLONG delay) = 0;
    virtual HRESULT StudioSetRecordTrackMaxAlignmentDelay(ULONG_PTR handle, ULONG stream,
                                                          LONGLONG delay) = 0;
    virtual HRESULT StudioGetRecordTrackStall(ULONG_PTR handle, ULONG stream, LONG* flag) = 0;
    virtual HRESULT StudioClearRecordTrackStall(ULONG_PTR handle, ULONG stream) = 0;

protected:
    ~IStreamingManager() = default;
};

}  // namespace tarn::studio
