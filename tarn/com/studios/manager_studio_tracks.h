#pragma once
// The studio's playback, record and direct-stream tracks, the engine-wide playback switches of
// its boards, and its Pellix metering: each operation reaches the board that serves the stream
// or the studio (manager_studios.h) and passes the handler's answer back.

#include "platform/core/types.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/kernel/pellix_forwarders.h"
#include "tarn/typelib/tarnlib.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::com {

class CManagerStudios;
struct CManagerState;

// (params) -> (const CStudioData* handle, params)
#define TARN_PELLIX_WITH_HANDLE(...) (const CStudioData* handle __VA_OPT__(, ) __VA_ARGS__)

class CManagerStudioTracks {
public:
    CManagerStudioTracks(CManagerStudios& studios, CManagerState& state)
        : m_studios(studios), m_state(state) {}
    CManagerStudioTracks(const CManagerStudioTracks&) = delete;
    CManagerStudioTracks& operator=(const CManagerStudioTracks&) = delete;

    // ---- direct streams (under the API guard, except the position) ----
    // The stream is the packet's own; E_INVALIDARG for a null packet or a stream outside the
    // table.
    HRESULT StudioQueuePlaybackPacket(const CStudioData* handle,
                                      __tagTarnKernelAudioPacket* packet);
    HRESULT StudioQueueRecordPacket(const CStudioData* handle, __tagTarnKernelAudioPacket* packet);
    HRESULT StudioSetPlaybackTrackPosition(const CStudioData* handle, ULONG stream,
                                           LONGLONG position);
    HRESULT StudioAddRecordSegment(const CStudioData* handle, ULONG stream, LONGLONG start,
                                   LONGLONG end, ULONG word);
    HRESULT StudioFlushPlaybackTrack(const CStudioData* handle, ULONG stream);
    HRESULT StudioFlushRecordTrack(const CStudioData* handle, ULONG stream);

    // ---- playback tracks ----
    HRESULT StudioIsPlaybackTrackEnabled(const CStudioData* handle, ULONG stream, LONG* enabled);
    // The ReWire host hears of the new state first.
    HRESULT StudioSetPlaybackTrackState(const CStudioData* handle, ULONG stream, LONG enable,
                                        LONGLONG start, LONGLONG end, LONG mode);
    HRESULT StudioIsPlaybackTrackVarispeedEnabled(const CStudioData* handle, ULONG stream,
                                                  LONG* enabled);
    // Refused (E_FAIL, no call) when enabling in a DSD mode.
    HRESULT StudioEnablePlaybackTrackVarispeed(const CStudioData* handle, ULONG stream,
                                               LONG enable);
    HRESULT StudioIsPlaybackTrackVarispeedFilterEnabled(const CStudioData* handle, ULONG stream,
                                                        LONG* enabled);
    HRESULT StudioEnablePlaybackTrackVarispeedFilter(const CStudioData* handle, ULONG stream,
                                                     LONG enable);
    HRESULT StudioGetPlaybackTrackSpeedRatio(const CStudioData* handle, ULONG stream, FLOAT* ratio);
    HRESULT StudioSetPlaybackTrackSpeedRatio(const CStudioData* handle, ULONG stream, FLOAT ratio);
    // -1 (the default) sets quality 1 and answers E_NOTIMPL.
    HRESULT StudioSetPlaybackTrackScrubQuality(const CStudioData* handle, ULONG stream,
                                               LONG quality);
    // As above; off the Tessel engine a multi-board studio asks for at most quality 2.
    HRESULT StudioSetScrubQuality(const CStudioData* handle, ULONG stream, LONG quality);
    HRESULT StudioSetPlaybackTrackOffset(const CStudioData* handle, ULONG stream, LONGLONG offset);
    HRESULT StudioSetPlaybackTrackPendingSwitch(const CStudioData* handle, ULONG stream,
                                                LONG pending);
    HRESULT StudioGetPlaybackTrackStall(const CStudioData* handle, ULONG stream, LONG* stalled);
    HRESULT StudioClearPlaybackTrackStall(const CStudioData* handle, ULONG stream);
    HRESULT StudioSetPlaybackTrackCacheThreshold(const CStudioData* handle, ULONG stream,
                                                 ULONG samples);
    HRESULT StudioSetPlaybackTrackStallThreshold(const CStudioData* handle, ULONG stream,
                                                 ULONG samples);
    HRESULT StudioSetPlaybackTrackReverse(const CStudioData* handle, ULONG stream, LONG reverse);
    HRESULT StudioIsPlaybackTrackReversed(const CStudioData* handle, ULONG stream, LONG* reversed);
    HRESULT StudioGetPlaybackTrackForwardLength(const CStudioData* handle, ULONG stream,
                                                ULONG* samples);
    HRESULT StudioGetPlaybackTrackBackwardLength(const CStudioData* handle, ULONG stream,
                                                 ULONG* samples);
    HRESULT StudioGetPlaybackTrackPosition(const CStudioData* handle, ULONG stream,
                                           LONGLONG* position);
    HRESULT StudioComputePlaybackTrackPosition(const CStudioData* handle, ULONG stream,
                                               LONGLONG value, LONGLONG* position);
    HRESULT StudioPostPlaybackTrackPosition(const CStudioData* handle, ULONG stream,
                                            LONGLONG position);
    HRESULT StudioPostPlaybackTrackEndPosition(const CStudioData* handle, ULONG stream,
                                               LONGLONG position);
    HRESULT StudioGetPlaybackTrackPositions(const CStudioData* handle, ULONG stream,
                                            LONGLONG* current, LONGLONG* posted);
    // Loop play: a stream without a board goes to board 0.
    HRESULT StudioEnablePlaybackTrackLoopPlay(const CStudioData* handle, ULONG stream, LONG enable);
    HRESULT StudioSetPlaybackTrackLoopStart(const CStudioData* handle, ULONG stream,
                                            LONGLONG start);
    HRESULT StudioSetPlaybackTrackLoopPlayLength(const CStudioData* handle, ULONG stream,
                                                 LONG length);
    HRESULT StudioGetPlaybackTrackLoopCount(const CStudioData* handle, ULONG stream, ULONG* count);
    HRESULT StudioSetPlaybackTrackLoopPlayNumberOfLoop(const CStudioData* handle, ULONG stream,
                                                       LONG loops);

    // ---- record tracks ----
    HRESULT StudioIsRecordTrackEnabled(const CStudioData* handle, ULONG stream, LONG* enabled);
    // On a post-mix board of several DSP cards the start moves later by the mixing latency.
    HRESULT StudioSetRecordTrackState(const CStudioData* handle, ULONG stream, LONG enable,
                                      LONGLONG start);
    // Alignment delays are signed samples: a negative one moves the record earlier.
    HRESULT StudioSetRecordTrackMaxAlignmentDelay(const CStudioData* handle, ULONG stream,
                                                  LONGLONG delay);
    HRESULT StudioGetRecordTrackMaxAlignmentDelay(const CStudioData* handle, ULONG stream,
                                                  LONGLONG* delay);
    HRESULT StudioSetRecordTrackAlignmentDelay(const CStudioData* handle, ULONG stream,
                                               LONGLONG delay);
    HRESULT StudioGetRecordTrackAlignmentDelay(const CStudioData* handle, ULONG stream,
                                               LONGLONG* delay);
    HRESULT StudioGetRecordTrackStall(const CStudioData* handle, ULONG stream, LONG* stalled);
    HRESULT StudioClearRecordTrackStall(const CStudioData* handle, ULONG stream);
    HRESULT StudioGetRecordTrackAvailableLength(const CStudioData* handle, ULONG stream,
                                                ULONG* samples);
    HRESULT StudioGetRecordTrackPosition(const CStudioData* handle, ULONG stream,
                                         LONGLONG* position);
    HRESULT StudioGetCurrentRecordStreamAudioDataFormat(const CStudioData* handle, ULONG stream,
                                                        tagTarnAudioDataFormat* format);

    // ---- engine-wide switches of the studio's boards ----
    HRESULT StudioStopPlaybackProcessing(const CStudioData* handle);
    HRESULT StudioStartPlaybackProcessing(const CStudioData* handle);
    HRESULT StudioRefreshStreamStatus(const CStudioData* handle);
    HRESULT StudioAcknowledgeStreamStatus(const CStudioData* handle);
    HRESULT StudioApplyTrackFlushes(const CStudioData* handle);
    HRESULT StudioCommitPlaybackTrackSwitches(const CStudioData* handle);
    HRESULT StudioLockPlaybackTracks(const CStudioData* handle);
    HRESULT StudioUnlockPlaybackTracks(const CStudioData* handle);
    HRESULT StudioApplyPlaybackTrackOffsets(const CStudioData* handle);
    HRESULT StudioResetPlaybackPositions(const CStudioData* handle);
    HRESULT StudioCommitPlaybackPositions(const CStudioData* handle);
    // The engine's upper speed ratio, whole; E_POINTER for a null out pointer.
    HRESULT StudioGetVarispeedLimit(const CStudioData* handle, ULONG* limit);
    // Render mode only.
    HRESULT StudioResetHostSamplePosition(const CStudioData* handle);
    HRESULT StudioGetHostSamplePosition(const CStudioData* handle, LONGLONG* position);
    // True at the first of the studio's boards that reports an overload.
    bool StudioCheckCommunicationOverload(const CStudioData* handle);

    // ---- Pellix metering: StudioPellixMetering03 to StudioPellixMetering100 ----
    // The studio's first post-mix board answers (entry 0 on one engine).
#define TARN_PELLIX_MANAGER_DECLARE(position, tag, name, params, args) \
    HRESULT StudioPellixMetering##tag TARN_PELLIX_WITH_HANDLE params;
    TARN_PELLIX_METERING_METHODS(TARN_PELLIX_MANAGER_DECLARE)
#undef TARN_PELLIX_MANAGER_DECLARE

    // The ReWire host's transport, told of every playback track state; none until a ReWire
    // host exists.
    using ReWireTransport = void (*)(void* context, LONG enable, LONGLONG start, LONGLONG end);
    void SetReWireTransport(ReWireTransport transport, void* context) {
        m_rewire = transport;
        m_rewireContext = context;
    }

    // The engine block at rate factor 1: the main handler's, else the Tessel engine's.
    ULONG GetKernelBlockSize() const;
    // Boards whose processing mode is pre-mix only.
    ULONG PreMixBoardCount() const;

private:
    HRESULT SetScrubQuality(const CStudioData* handle, ULONG stream, LONG quality, bool track);

    CManagerStudios& m_studios;
    CManagerState& m_state;
    ReWireTransport m_rewire = nullptr;
    void* m_rewireContext = nullptr;
};

}  // namespace tarn::com
