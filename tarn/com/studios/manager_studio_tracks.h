#pragma once
// What the manager asks of a studio's tracks beside the studio's own kernel calls
// (studio_kernel_link.h): the track queries and thresholds, the stream status, and its Pellix
// metering. Each operation reaches the board that serves the stream or the studio
// (manager_studios.h) and passes the handler's answer back.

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

    // ---- playback tracks (what the studio calls is in studio_kernel_link.h) ----
    HRESULT StudioIsPlaybackTrackEnabled(const CStudioData* handle, ULONG stream, LONG* enabled);
    HRESULT StudioIsPlaybackTrackVarispeedEnabled(const CStudioData* handle, ULONG stream,
                                                  LONG* enabled);
    HRESULT StudioIsPlaybackTrackVarispeedFilterEnabled(const CStudioData* handle, ULONG stream,
                                                        LONG* enabled);
    HRESULT StudioGetPlaybackTrackStall(const CStudioData* handle, ULONG stream, LONG* stalled);
    HRESULT StudioClearPlaybackTrackStall(const CStudioData* handle, ULONG stream);
    HRESULT StudioSetPlaybackTrackCacheThreshold(const CStudioData* handle, ULONG stream,
                                                 ULONG samples);
    HRESULT StudioSetPlaybackTrackStallThreshold(const CStudioData* handle, ULONG stream,
                                                 ULONG samples);

    // ---- record tracks ----
    HRESULT StudioIsRecordTrackEnabled(const CStudioData* handle, ULONG stream, LONG* enabled);
    // Alignment delays are signed samples: a negative one moves the record earlier.
    HRESULT StudioGetRecordTrackMaxAlignmentDelay(const CStudioData* handle, ULONG stream,
                                                  LONGLONG* delay);
    HRESULT StudioGetRecordTrackAlignmentDelay(const CStudioData* handle, ULONG stream,
                                               LONGLONG* delay);
    HRESULT StudioGetCurrentRecordStreamAudioDataFormat(const CStudioData* handle, ULONG stream,
                                                        tagTarnAudioDataFormat* format);

    // ---- engine-wide switches of the studio's boards ----
    HRESULT StudioRefreshStreamStatus(const CStudioData* handle);
    HRESULT StudioAcknowledgeStreamStatus(const CStudioData* handle);
    HRESULT StudioGetHostSamplePosition(const CStudioData* handle, LONGLONG* position);
    // Opens (closes) an update of the playback tracks on every handler of the studio (the
    // handlers' track lock): the last handler's answer.
    HRESULT StudioBeginPlaybackUpdate(const CStudioData* handle);
    HRESULT StudioEndPlaybackUpdate(const CStudioData* handle);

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
    // A playback track's new state, told to the ReWire host when there is one.
    void TellReWire(LONG enable, LONGLONG start, LONGLONG end) const {
        if (m_rewire != nullptr) m_rewire(m_rewireContext, enable, start, end);
    }

    // The engine block at rate factor 1: the main handler's, else the Tessel engine's.
    ULONG GetKernelBlockSize() const;
    // Boards whose processing mode is pre-mix only.
    ULONG PreMixBoardCount() const;

private:
    CManagerStudios& m_studios;
    CManagerState& m_state;
    ReWireTransport m_rewire = nullptr;
    void* m_rewireContext = nullptr;
};

}  // namespace tarn::com
