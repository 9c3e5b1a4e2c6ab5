// The studio's track queries, thresholds and stream status, and its Pellix metering: each
// operation reaches the board of its stream, or the studio's boards, by the rules of the
// dispatch. What the studio itself calls is in studio_kernel_link.cpp.

#include "tarn/com/studios/manager_studio_tracks.h"

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/pellix_word_table.h"
#include "tarn/com/studios/track_dispatch.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {
using kernel::CKernelHandler;

// ---- playback tracks ----

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackEnabled(const CStudioData* handle, ULONG stream,
                                                           LONG* enabled) {
    // The macro's expansion supplies the return, since the body has no return statement of its
    // own. The last argument is the handler call as text, with this method's parameters named in
    // it.
    TARN_TRACK_PLAY(handle, Play, kPlain, IsPlaybackTrackEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackVarispeedEnabled(const CStudioData* handle,
                                                                    ULONG stream, LONG* enabled) {
    TARN_TRACK_PLAY(handle, Play, kPlain, IsPlaybackTrackVarispeedEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackVarispeedFilterEnabled(const CStudioData* handle,
                                                                          ULONG stream,
                                                                          LONG* enabled) {
    TARN_TRACK_PLAY(handle, Play, kPlain, IsPlaybackTrackVarispeedFilterEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackStall(const CStudioData* handle, ULONG stream,
                                                          LONG* stalled) {
    TARN_TRACK_PLAY(handle, Play, kPlain, GetPlaybackTrackStall(stream, stalled));
}

HRESULT CManagerStudioTracks::StudioClearPlaybackTrackStall(const CStudioData* handle,
                                                            ULONG stream) {
    TARN_TRACK_PLAY(handle, Play, kPlain, ClearPlaybackTrackStall(stream));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackCacheThreshold(const CStudioData* handle,
                                                                   ULONG stream, ULONG samples) {
    TARN_TRACK_PLAY(handle, Play, kPlain, SetPlaybackTrackCacheThreshold(stream, samples));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackStallThreshold(const CStudioData* handle,
                                                                   ULONG stream, ULONG samples) {
    TARN_TRACK_PLAY(handle, Play, kPlain, SetPlaybackTrackStallThreshold(stream, samples));
}

// ---- record tracks ----

HRESULT CManagerStudioTracks::StudioIsRecordTrackEnabled(const CStudioData* handle, ULONG stream,
                                                         LONG* enabled) {
    // Rec, not the macro's name, marks this as a record stream. Changing it to Play would look up
    // the same number among the playback streams.
    TARN_TRACK_PLAY(handle, Rec, kPlain, IsRecordTrackEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackMaxAlignmentDelay(const CStudioData* handle,
                                                                    ULONG stream, LONGLONG* delay) {
    TARN_TRACK_PLAY(handle, Rec, kPlain, GetRecordTrackMaxAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackAlignmentDelay(const CStudioData* handle,
                                                                 ULONG stream, LONGLONG* delay) {
    TARN_TRACK_PLAY(handle, Rec, kPlain, GetRecordTrackAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioGetCurrentRecordStreamAudioDataFormat(
    const CStudioData* handle, ULONG stream, tagTarnAudioDataFormat* format) {
    TARN_TRACK_PLAY(handle, Rec, kPlain, GetCurrentRecordStreamAudioDataFormat(stream, format));
}

// ---- engine-wide switches ----

HRESULT CManagerStudioTracks::StudioRefreshStreamStatus(const CStudioData* handle) {
    // No stream is named, so the call goes to the studio's handlers as a set rather than to the
    // board of one stream.
    TARN_TRACK_HANDLERS(handle, All, RefreshStreamStatus());
}
HRESULT CManagerStudioTracks::StudioAcknowledgeStreamStatus(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(handle, All, AcknowledgeStreamStatus());
}

HRESULT CManagerStudioTracks::StudioBeginPlaybackUpdate(const CStudioData* handle) {
    // Takes the handlers' track lock, which stays held after the return. The caller must finish
    // with StudioEndPlaybackUpdate, which uses the same All selection and so reaches the same set
    // of handlers.
    TARN_TRACK_HANDLERS(handle, All, LockPlaybackTracks());
}
HRESULT CManagerStudioTracks::StudioEndPlaybackUpdate(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(handle, All, UnlockPlaybackTracks());
}
HRESULT CManagerStudioTracks::StudioGetHostSamplePosition(const CStudioData* handle,
                                                          LONGLONG* position) {
    // Entry0 rather than All, because there is one output: several handlers would overwrite each
    // other's position.
    TARN_TRACK_HANDLERS(handle, Entry0, GetHostSamplePosition(position));
}

ULONG CManagerStudioTracks::GetKernelBlockSize() const {
    // The main handler wins when both exist, and the Tessel one is just a fallback. Both pointers
    // are borrowed from the state, so nothing is released here.
    CKernelHandler* handler = m_state.m_pMainHandler;
    if (handler == nullptr) handler = m_state.m_pTesselHandler.get();
    ULONG block = 0;
    // A missing handler and a failed query both give 0, so a caller must test the block size
    // before dividing by it.
    if (handler == nullptr || FAILED(handler->GetFrameSize(&block))) return 0;
    return block;
}

ULONG CManagerStudioTracks::PreMixBoardCount() const {
    ULONG count = 0;
    // The second bound keeps the index inside the per-board array if the board count is ever above
    // kMaxBoards. With three boards of which the first and third are pre-mix, the result is 2;
    // with no boards it is 0.
    for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
        if (m_state.m_nProcessingMode[i] == kernel::kProcessingPreMix) ++count;
    return count;
}

// ---- Pellix metering ----

// (args) -> (kernel, args)
#define TARN_PELLIX_KERNEL_ARGS(...) (kernel __VA_OPT__(, ) __VA_ARGS__)

// Here params and args are lists with their own parentheses, so each becomes the argument list of
// the helper macro written before it. For example, (LONG x) turns into (const CStudioData* handle,
// LONG x), and (x) into (kernel, x). An empty list gives just the handle or the kernel, because
// __VA_OPT__ drops the comma. The lambda captures by reference, so it must run before
// DispatchKernel returns.
#define TARN_PELLIX_MANAGER_DEFINE(position, tag, name, params, args)                        \
    HRESULT CManagerStudioTracks::StudioPellixMetering##tag TARN_PELLIX_WITH_HANDLE params { \
        return m_studios.DispatchKernel(                                                     \
            handle, KernelRule::Post, {}, {.entry = true},                                   \
            [&](CKernelHandler& h, kernel::CStudioKernel* kernel) {                          \
                return h.PellixMetering##tag TARN_PELLIX_KERNEL_ARGS args;                   \
            });                                                                              \
    }
// Writes one method per entry of the same list that the header uses for its declarations, so a new
// entry gets both. The helper macros are expanded here, not where the define stands, so they must
// not be undefined any earlier.
TARN_PELLIX_METERING_METHODS(TARN_PELLIX_MANAGER_DEFINE)
#undef TARN_PELLIX_MANAGER_DEFINE
#undef TARN_PELLIX_KERNEL_ARGS

}  // namespace tarn::com
