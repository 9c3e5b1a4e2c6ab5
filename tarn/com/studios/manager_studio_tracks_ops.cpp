// The studio's tracks, direct streams, playback switches and Pellix metering: each operation
// reaches the board of its stream, or the studio's boards, by the rules of the dispatch.

#include "tarn/com/studios/manager_studio_tracks.h"

#include <cmath>
#include <limits>

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/pellix_word_table.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using kernel::CKernelHandler;

constexpr DispatchChecks kGuarded{.guard = true};
constexpr DispatchChecks kPlain{};
constexpr LONG kScrubDefault = -1;
constexpr LONG kScrubImproved = 1;
constexpr LONG kScrubBest = 2;
// The upper half of the platform code of the Tessel engine.
constexpr ULONG kTesselPlatformHigh = static_cast<ULONG>(TarnPT_RTXNATIVE) >> 16;

bool IsPostMix(LONG mode) {
    return mode == kernel::kProcessingPostMix || mode == kernel::kProcessingMixAndPostMix;
}

}  // namespace

// Playback rows by stream; P0 falls back to board 0.
#define TARN_TRACK_PLAY(rule, checks, call)                                       \
    return m_studios.DispatchStream(handle, StreamRule::rule, {}, stream, checks, \
                                    [&](CKernelHandler& h) { return h.call; })

// ---- direct streams ----

HRESULT CManagerStudioTracks::StudioQueuePlaybackPacket(const CStudioData* handle,
                                                        __tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    // Read once: the board is chosen for the stream that was checked.
    const ULONG stream = packet->trackIndex;
    TARN_TRACK_PLAY(Play, kGuarded, QueuePlaybackPacket(packet));
}

HRESULT CManagerStudioTracks::StudioQueueRecordPacket(const CStudioData* handle,
                                                      __tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    const ULONG stream = packet->trackIndex;
    TARN_TRACK_PLAY(Rec, kGuarded, QueueRecordPacket(packet));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackPosition(const CStudioData* handle,
                                                             ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackPosition(stream, position));
}

HRESULT CManagerStudioTracks::StudioAddRecordSegment(const CStudioData* handle, ULONG stream,
                                                     LONGLONG start, LONGLONG end, ULONG word) {
    TARN_TRACK_PLAY(Rec, kGuarded, AddRecordSegment(stream, start, end, word));
}

HRESULT CManagerStudioTracks::StudioFlushPlaybackTrack(const CStudioData* handle, ULONG stream) {
    TARN_TRACK_PLAY(Play, kGuarded, FlushPlaybackTrack(stream));
}

HRESULT CManagerStudioTracks::StudioFlushRecordTrack(const CStudioData* handle, ULONG stream) {
    TARN_TRACK_PLAY(Rec, kGuarded, FlushRecordTrack(stream));
}

// ---- playback tracks ----

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackEnabled(const CStudioData* handle, ULONG stream,
                                                           LONG* enabled) {
    TARN_TRACK_PLAY(Play, kPlain, IsPlaybackTrackEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackState(const CStudioData* handle, ULONG stream,
                                                          LONG enable, LONGLONG start, LONGLONG end,
                                                          LONG mode) {
    if (m_studios.GetStudioData(handle) == nullptr) return E_FAIL;
    if (m_rewire != nullptr) m_rewire(m_rewireContext, enable, start, end);
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackState(stream, enable, start, end, mode));
}

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackVarispeedEnabled(const CStudioData* handle,
                                                                    ULONG stream, LONG* enabled) {
    TARN_TRACK_PLAY(Play, kPlain, IsPlaybackTrackVarispeedEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioEnablePlaybackTrackVarispeed(const CStudioData* handle,
                                                                 ULONG stream, LONG enable) {
    if (vncommon::IsDsdMode(m_state.m_nAudioMode) && enable == 1) return E_FAIL;
    TARN_TRACK_PLAY(Play, kPlain, EnablePlaybackTrackVarispeed(stream, enable));
}

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackVarispeedFilterEnabled(const CStudioData* handle,
                                                                          ULONG stream,
                                                                          LONG* enabled) {
    TARN_TRACK_PLAY(Play, kPlain, IsPlaybackTrackVarispeedFilterEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioEnablePlaybackTrackVarispeedFilter(const CStudioData* handle,
                                                                       ULONG stream, LONG enable) {
    TARN_TRACK_PLAY(Play, kPlain, EnablePlaybackTrackVarispeedFilter(stream, enable));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackSpeedRatio(const CStudioData* handle,
                                                               ULONG stream, FLOAT* ratio) {
    if (ratio == nullptr) return E_POINTER;
    DOUBLE value = 0.0;
    const HRESULT hr = m_studios.DispatchStream(
        handle, StreamRule::Play, {}, stream, kPlain,
        [&](CKernelHandler& h) { return h.GetPlaybackTrackSpeedRatio(stream, &value); });
    if (SUCCEEDED(hr)) *ratio = static_cast<FLOAT>(value);
    return hr;
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackSpeedRatio(const CStudioData* handle,
                                                               ULONG stream, FLOAT ratio) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackSpeedRatio(stream, static_cast<DOUBLE>(ratio)));
}

HRESULT CManagerStudioTracks::SetScrubQuality(const CStudioData* handle, ULONG stream, LONG quality,
                                              bool track) {
    const CStudioData* studio = m_studios.GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    const bool defaulted = quality == kScrubDefault;
    if (defaulted) quality = kScrubImproved;
    // Above "best" only the Tessel engine goes; the boards are not asked for more.
    if (!track && !defaulted && !studio->m_bSingleEngine && quality > kScrubBest &&
        (static_cast<ULONG>(m_state.m_nPlateformType) >> 16) != kTesselPlatformHigh)
        quality = kScrubBest;
    const auto q = static_cast<tagTarnScrubQuality>(quality);
    const HRESULT hr = m_studios.DispatchStream(
        handle, StreamRule::Play, {}, stream, kPlain, [&](CKernelHandler& h) {
            return track ? h.SetPlaybackTrackScrubQuality(stream, q) : h.SetScrubQuality(q);
        });
    // The board's answer stands, a refusal included; a defaulted quality is reported as such.
    if (defaulted && SUCCEEDED(hr)) return E_NOTIMPL;
    return hr;
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackScrubQuality(const CStudioData* handle,
                                                                 ULONG stream, LONG quality) {
    return SetScrubQuality(handle, stream, quality, true);
}

HRESULT CManagerStudioTracks::StudioSetScrubQuality(const CStudioData* handle, ULONG stream,
                                                    LONG quality) {
    return SetScrubQuality(handle, stream, quality, false);
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackOffset(const CStudioData* handle, ULONG stream,
                                                           LONGLONG offset) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackOffset(stream, offset));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackPendingSwitch(const CStudioData* handle,
                                                                  ULONG stream, LONG pending) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackPendingSwitch(stream, pending));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackStall(const CStudioData* handle, ULONG stream,
                                                          LONG* stalled) {
    TARN_TRACK_PLAY(Play, kPlain, GetPlaybackTrackStall(stream, stalled));
}

HRESULT CManagerStudioTracks::StudioClearPlaybackTrackStall(const CStudioData* handle,
                                                            ULONG stream) {
    TARN_TRACK_PLAY(Play, kPlain, ClearPlaybackTrackStall(stream));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackCacheThreshold(const CStudioData* handle,
                                                                   ULONG stream, ULONG samples) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackCacheThreshold(stream, samples));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackStallThreshold(const CStudioData* handle,
                                                                   ULONG stream, ULONG samples) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackStallThreshold(stream, samples));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackReverse(const CStudioData* handle, ULONG stream,
                                                            LONG reverse) {
    TARN_TRACK_PLAY(Play, kPlain, SetPlaybackTrackReverse(stream, reverse));
}

HRESULT CManagerStudioTracks::StudioIsPlaybackTrackReversed(const CStudioData* handle, ULONG stream,
                                                            LONG* reversed) {
    TARN_TRACK_PLAY(Play, kPlain, IsPlaybackTrackReversed(stream, reversed));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackForwardLength(const CStudioData* handle,
                                                                  ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(Play, kPlain, GetPlaybackTrackForwardLength(stream, samples));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackBackwardLength(const CStudioData* handle,
                                                                   ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(Play, kPlain, GetPlaybackTrackBackwardLength(stream, samples));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackPosition(const CStudioData* handle,
                                                             ULONG stream, LONGLONG* position) {
    TARN_TRACK_PLAY(Play, kPlain, GetPlaybackTrackPosition(stream, position));
}

HRESULT CManagerStudioTracks::StudioComputePlaybackTrackPosition(const CStudioData* handle,
                                                                 ULONG stream, LONGLONG value,
                                                                 LONGLONG* position) {
    TARN_TRACK_PLAY(Play, kPlain, ComputePlaybackTrackPosition(stream, value, position));
}

HRESULT CManagerStudioTracks::StudioPostPlaybackTrackPosition(const CStudioData* handle,
                                                              ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(Play, kPlain, PostPlaybackTrackPosition(stream, position));
}

HRESULT CManagerStudioTracks::StudioPostPlaybackTrackEndPosition(const CStudioData* handle,
                                                                 ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(Play, kPlain, PostPlaybackTrackEndPosition(stream, position));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackPositions(const CStudioData* handle,
                                                              ULONG stream, LONGLONG* current,
                                                              LONGLONG* posted) {
    TARN_TRACK_PLAY(Play, kPlain, GetPlaybackTrackPositions(stream, current, posted));
}

HRESULT CManagerStudioTracks::StudioEnablePlaybackTrackLoopPlay(const CStudioData* handle,
                                                                ULONG stream, LONG enable) {
    TARN_TRACK_PLAY(Play0, kPlain, EnablePlaybackTrackLoopPlay(stream, enable));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackLoopStart(const CStudioData* handle,
                                                              ULONG stream, LONGLONG start) {
    TARN_TRACK_PLAY(Play0, kPlain, SetPlaybackTrackLoopStart(stream, start));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackLoopPlayLength(const CStudioData* handle,
                                                                   ULONG stream, LONG length) {
    TARN_TRACK_PLAY(Play0, kPlain,
                    SetPlaybackTrackLoopPlayLength(stream, static_cast<LONGLONG>(length)));
}

HRESULT CManagerStudioTracks::StudioGetPlaybackTrackLoopCount(const CStudioData* handle,
                                                              ULONG stream, ULONG* count) {
    TARN_TRACK_PLAY(Play0, kPlain, GetPlaybackTrackLoopCount(stream, count));
}

HRESULT CManagerStudioTracks::StudioSetPlaybackTrackLoopPlayNumberOfLoop(const CStudioData* handle,
                                                                         ULONG stream, LONG loops) {
    TARN_TRACK_PLAY(Play0, kPlain, SetPlaybackTrackLoopPlayNumberOfLoop(stream, loops));
}

// ---- record tracks ----

HRESULT CManagerStudioTracks::StudioIsRecordTrackEnabled(const CStudioData* handle, ULONG stream,
                                                         LONG* enabled) {
    TARN_TRACK_PLAY(Rec, kPlain, IsRecordTrackEnabled(stream, enabled));
}

HRESULT CManagerStudioTracks::StudioSetRecordTrackState(const CStudioData* handle, ULONG stream,
                                                        LONG enable, LONGLONG start) {
    const CStudioData* studio = m_studios.GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    const ULONG boards = studio->m_bSingleEngine ? 1 : m_state.m_nBoardCount;
    const bool dspCards = m_state.m_nPlateformType == TarnPT_ONDREL;
    return m_studios.DispatchStream(
        handle, StreamRule::Rec, {}, stream, kPlain, [&](CKernelHandler& h) {
            LONGLONG at = start;
            // A post-mix board hears the pre-mix boards' audio that many blocks late.
            if (dspCards && boards > 1 && IsPostMix(h.ProcessingMode())) {
                const ULONG premix = PreMixBoardCount();
                const ULONG k = premix != 0 ? m_state.m_nBoardCount - premix : 1;
                const auto factor =
                    static_cast<ULONG>(SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
                const ULONG shift = k * GetKernelBlockSize() * factor * 2u;
                at += static_cast<LONGLONG>(shift);
            }
            return h.SetRecordTrackState(stream, enable, at);
        });
}

HRESULT CManagerStudioTracks::StudioSetRecordTrackMaxAlignmentDelay(const CStudioData* handle,
                                                                    ULONG stream, LONGLONG delay) {
    TARN_TRACK_PLAY(Rec, kPlain, SetRecordTrackMaxAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackMaxAlignmentDelay(const CStudioData* handle,
                                                                    ULONG stream, LONGLONG* delay) {
    TARN_TRACK_PLAY(Rec, kPlain, GetRecordTrackMaxAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioSetRecordTrackAlignmentDelay(const CStudioData* handle,
                                                                 ULONG stream, LONGLONG delay) {
    TARN_TRACK_PLAY(Rec, kPlain, SetRecordTrackAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackAlignmentDelay(const CStudioData* handle,
                                                                 ULONG stream, LONGLONG* delay) {
    TARN_TRACK_PLAY(Rec, kPlain, GetRecordTrackAlignmentDelay(stream, delay));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackStall(const CStudioData* handle, ULONG stream,
                                                        LONG* stalled) {
    TARN_TRACK_PLAY(Rec, kPlain, GetRecordTrackStall(stream, stalled));
}

HRESULT CManagerStudioTracks::StudioClearRecordTrackStall(const CStudioData* handle, ULONG stream) {
    TARN_TRACK_PLAY(Rec, kPlain, ClearRecordTrackStall(stream));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackAvailableLength(const CStudioData* handle,
                                                                  ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(Rec, kPlain, GetRecordTrackAvailableLength(stream, samples));
}

HRESULT CManagerStudioTracks::StudioGetRecordTrackPosition(const CStudioData* handle, ULONG stream,
                                                           LONGLONG* position) {
    TARN_TRACK_PLAY(Rec, kPlain, GetRecordTrackPosition(stream, position));
}

HRESULT CManagerStudioTracks::StudioGetCurrentRecordStreamAudioDataFormat(
    const CStudioData* handle, ULONG stream, tagTarnAudioDataFormat* format) {
    TARN_TRACK_PLAY(Rec, kPlain, GetCurrentRecordStreamAudioDataFormat(stream, format));
}

#undef TARN_TRACK_PLAY

// ---- engine-wide switches ----

#define TARN_TRACK_HANDLERS(rule, call)                                 \
    return m_studios.DispatchHandler(handle, HandlerRule::rule, kPlain, \
                                     [&](CKernelHandler& h) { return h.call; })
#define TARN_TRACK_BOARDS(rule, set, call)                                    \
    return m_studios.DispatchStream(handle, StreamRule::rule, set, 0, kPlain, \
                                    [&](CKernelHandler& h) { return h.call; })

HRESULT CManagerStudioTracks::StudioStopPlaybackProcessing(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, StopPlaybackProcessing());
}
HRESULT CManagerStudioTracks::StudioStartPlaybackProcessing(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, StartPlaybackProcessing());
}
HRESULT CManagerStudioTracks::StudioRefreshStreamStatus(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, RefreshStreamStatus());
}
HRESULT CManagerStudioTracks::StudioAcknowledgeStreamStatus(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, AcknowledgeStreamStatus());
}
HRESULT CManagerStudioTracks::StudioApplyTrackFlushes(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, ApplyTrackFlushes());
}
HRESULT CManagerStudioTracks::StudioCommitPlaybackTrackSwitches(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, CommitPlaybackTrackSwitches());
}
HRESULT CManagerStudioTracks::StudioLockPlaybackTracks(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, LockPlaybackTracks());
}
HRESULT CManagerStudioTracks::StudioUnlockPlaybackTracks(const CStudioData* handle) {
    TARN_TRACK_HANDLERS(All, UnlockPlaybackTracks());
}
HRESULT CManagerStudioTracks::StudioApplyPlaybackTrackOffsets(const CStudioData* handle) {
    TARN_TRACK_BOARDS(Every, {}, ApplyPlaybackTrackOffsets());
}
HRESULT CManagerStudioTracks::StudioResetPlaybackPositions(const CStudioData* handle) {
    TARN_TRACK_BOARDS(Boards, kPlaybackBoards, ResetPlaybackPositions());
}
HRESULT CManagerStudioTracks::StudioCommitPlaybackPositions(const CStudioData* handle) {
    TARN_TRACK_BOARDS(Boards, kPlaybackBoards, CommitPlaybackPositions());
}

HRESULT CManagerStudioTracks::StudioGetVarispeedLimit(const CStudioData* handle, ULONG* limit) {
    if (limit == nullptr) return E_POINTER;
    *limit = 0;
    DOUBLE minimum = 0.0;
    DOUBLE maximum = 0.0;
    const HRESULT hr = m_studios.DispatchHandler(
        handle, HandlerRule::Main, kPlain,
        [&](CKernelHandler& h) { return h.GetVarispeedLimit(&minimum, &maximum); });
    if (SUCCEEDED(hr)) {
        const DOUBLE whole = std::floor(maximum);
        *limit = whole <= 0.0 || std::isnan(whole) ? 0
                 : whole >= static_cast<DOUBLE>(std::numeric_limits<ULONG>::max())
                     ? std::numeric_limits<ULONG>::max()
                     : static_cast<ULONG>(whole);
    }
    return hr;
}

HRESULT CManagerStudioTracks::StudioResetHostSamplePosition(const CStudioData* handle) {
    if (m_state.m_nRunningMode != TarnRM_RENDER) return E_FAIL;
    TARN_TRACK_HANDLERS(Entry0, ResetHostSamplePosition());
}

HRESULT CManagerStudioTracks::StudioGetHostSamplePosition(const CStudioData* handle,
                                                          LONGLONG* position) {
    TARN_TRACK_HANDLERS(Entry0, GetHostSamplePosition(position));
}

#undef TARN_TRACK_HANDLERS
#undef TARN_TRACK_BOARDS

bool CManagerStudioTracks::StudioCheckCommunicationOverload(const CStudioData* handle) {
    const CStudioData* studio = m_studios.GetStudioData(handle);
    if (studio == nullptr) return false;
    for (CKernelHandler* h : studio->m_pHandlers) {
        if (h == nullptr) break;
        if (h->CheckCommunicationOverload()) return true;
    }
    return false;
}

ULONG CManagerStudioTracks::GetKernelBlockSize() const {
    CKernelHandler* handler = m_state.m_pMainHandler;
    if (handler == nullptr) handler = m_state.m_pTesselHandler.get();
    ULONG block = 0;
    if (handler == nullptr || FAILED(handler->GetFrameSize(&block))) return 0;
    return block;
}

ULONG CManagerStudioTracks::PreMixBoardCount() const {
    ULONG count = 0;
    for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
        if (m_state.m_nProcessingMode[i] == kernel::kProcessingPreMix) ++count;
    return count;
}

// ---- Pellix metering ----

// (args) -> (kernel, args)
#define TARN_PELLIX_KERNEL_ARGS(...) (kernel __VA_OPT__(, ) __VA_ARGS__)

#define TARN_PELLIX_MANAGER_DEFINE(position, tag, name, params, args)                        \
    HRESULT CManagerStudioTracks::StudioPellixMetering##tag TARN_PELLIX_WITH_HANDLE params { \
        return m_studios.DispatchKernel(                                                     \
            handle, KernelRule::Post, {}, {.entry = true},                                   \
            [&](CKernelHandler& h, kernel::CStudioKernel* kernel) {                          \
                return h.PellixMetering##tag TARN_PELLIX_KERNEL_ARGS args;                   \
            });                                                                              \
    }
TARN_PELLIX_METERING_METHODS(TARN_PELLIX_MANAGER_DEFINE)
#undef TARN_PELLIX_MANAGER_DEFINE
#undef TARN_PELLIX_KERNEL_ARGS

}  // namespace tarn::com
