// One studio's tracks, direct streams, playback switches and packets: each track operation
// reaches the board of its stream, or the studio's boards, by the rules of the dispatch; the
// packets are pooled by the first handler of the studio's record.

#include "tarn/com/studios/studio_kernel_link.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/studios/track_dispatch.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using kernel::CKernelHandler;

// This is a request, not a level a board is ever given: SetScrubQuality swaps it for
// kScrubImproved before the dispatch and remembers that it did.
constexpr LONG kScrubDefault = -1;
constexpr LONG kScrubImproved = 1;
// The highest level the studio-wide form passes on when a multi-board studio is off the Tessel
// engine; the per-track form has no such cap.
constexpr LONG kScrubBest = 2;
// The upper half of the platform code of the Tessel engine.
constexpr ULONG kTesselPlatformHigh = static_cast<ULONG>(TarnPT_RTXNATIVE) >> 16;

// Both modes count: a board that mixes and also post-mixes gets the same later record start as a
// pure post-mix board.
bool IsPostMix(LONG mode) {
    return mode == kernel::kProcessingPostMix || mode == kernel::kProcessingMixAndPostMix;
}

// The record's first handler, when the handle is a record of the studio list.
kernel::CKernelHandler* FirstHandler(const CManagerState& state, const CStudioData* record) {
    // The shared lock is held until the function returns, so it covers both the search and the
    // read of the record's handler slot. It is released before the caller uses the handler.
    std::shared_lock lock(state.m_lockStudioList);
    // Only addresses are compared, so a handle whose record has left the list is rejected without
    // being dereferenced.
    const bool known = std::any_of(state.m_lstStudios.begin(), state.m_lstStudios.end(),
                                   [&](const auto& s) { return s.get() == record; });
    // Null has two causes, an unknown record or an empty first slot; the packet calls answer
    // E_FAIL to both.
    return known ? record->m_pHandlers[0] : nullptr;
}

}  // namespace

HRESULT CStudioKernelLink::GetAudioMode(tagTarnAudioMode* mode) {
    // The mode belongs to the manager's state and not to the studio, so there is no record lookup
    // here: the call succeeds whether or not the studio is still listed.
    if (mode == nullptr) return E_POINTER;
    *mode = m_state.m_nAudioMode;
    return S_OK;
}

// ---- direct streams (under the API guard, except the position) ----

HRESULT CStudioKernelLink::StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) {
    // This has to come before the read of trackIndex, which dereferences the packet.
    if (packet == nullptr) return E_INVALIDARG;
    // Read once: the board is chosen for the stream that was checked.
    const ULONG stream = packet->trackIndex;
    TARN_TRACK_PLAY(m_handle, Play, kGuarded, QueuePlaybackPacket(packet));
}

HRESULT CStudioKernelLink::StudioQueueRecordPacket(__tagTarnKernelAudioPacket* packet) {
    if (packet == nullptr) return E_INVALIDARG;
    // The dispatch macro takes the stream from a local of exactly this name, since it is not among
    // its arguments; renaming it breaks the call below.
    const ULONG stream = packet->trackIndex;
    TARN_TRACK_PLAY(m_handle, Rec, kGuarded, QueueRecordPacket(packet));
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackPosition(ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, SetPlaybackTrackPosition(stream, position));
}

HRESULT CStudioKernelLink::StudioAddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end,
                                                  LONG word) {
    TARN_TRACK_PLAY(m_handle, Rec, kGuarded, AddRecordSegment(stream, start, end, word));
}

HRESULT CStudioKernelLink::StudioFlushPlaybackTrack(ULONG stream) {
    TARN_TRACK_PLAY(m_handle, Play, kGuarded, FlushPlaybackTrack(stream));
}

HRESULT CStudioKernelLink::StudioFlushRecordTrack(ULONG stream) {
    TARN_TRACK_PLAY(m_handle, Rec, kGuarded, FlushRecordTrack(stream));
}

// ---- playback tracks ----

HRESULT CStudioKernelLink::StudioSetPlaybackTrackState(ULONG stream, LONG enable, LONGLONG start,
                                                       LONGLONG end, LONG mode) {
    // The lookup comes first so that the ReWire host is not told of a state for a studio that no
    // longer exists. The record itself is not needed afterwards.
    if (m_studios.GetStudioData(m_handle) == nullptr) return E_FAIL;
    // This runs before the board is asked, and nothing here takes it back if the board then
    // refuses the state.
    m_studios.Tracks().TellReWire(enable, start, end);
    TARN_TRACK_PLAY(m_handle, Play, kPlain,
                    SetPlaybackTrackState(stream, enable, start, end, mode));
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackVarispeed(ULONG stream, LONG enable) {
    // Only enabling is refused. Switching varispeed off (0) still reaches the board in a DSD mode,
    // so a track can be returned to normal speed there.
    if (vncommon::IsDsdMode(m_state.m_nAudioMode) && enable == 1) return E_FAIL;
    TARN_TRACK_PLAY(m_handle, Play, kPlain, EnablePlaybackTrackVarispeed(stream, enable));
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackVarispeedFilter(ULONG stream, LONG enable) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, EnablePlaybackTrackVarispeedFilter(stream, enable));
}

// The handler reports a DOUBLE while the caller holds a FLOAT, so the dispatch is written out to
// leave room for the conversion after it. On failure the caller's value is left as it was.
HRESULT CStudioKernelLink::StudioGetPlaybackTrackSpeedRatio(ULONG stream, FLOAT* ratio) {
    if (ratio == nullptr) return E_POINTER;
    DOUBLE value = 0.0;
    const HRESULT hr = m_studios.DispatchStream(
        m_handle, StreamRule::Play, {}, stream, kPlain,
        [&](CKernelHandler& h) { return h.GetPlaybackTrackSpeedRatio(stream, &value); });
    if (SUCCEEDED(hr)) *ratio = static_cast<FLOAT>(value);
    return hr;
}

// Widening keeps the FLOAT's own rounding: 0.5 arrives exactly, but 0.1 arrives as about
// 0.100000001. Code that compares ratios on the handler's side must allow for that.
HRESULT CStudioKernelLink::StudioSetPlaybackTrackSpeedRatio(ULONG stream, FLOAT ratio) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain,
                    SetPlaybackTrackSpeedRatio(stream, static_cast<DOUBLE>(ratio)));
}

HRESULT CStudioKernelLink::SetScrubQuality(ULONG stream, LONG quality, bool track) {
    // The record is needed here for its single-engine flag, before the dispatch does its own work
    // with the handle.
    const CStudioData* studio = m_studios.GetStudioData(m_handle);
    if (studio == nullptr) return E_FAIL;
    // Noted before quality is overwritten, because afterwards a default and a real request for 1
    // look the same. With -1 the board is set to 1 and a success is reported as E_NOTIMPL, so that
    // code does not mean nothing changed; with 1 the board's own answer is returned.
    const bool defaulted = quality == kScrubDefault;
    if (defaulted) quality = kScrubImproved;
    // Above "best" only the Tessel engine goes; the boards are not asked for more.
    if (!track && !defaulted && !studio->m_bSingleEngine && quality > kScrubBest &&
        (static_cast<ULONG>(m_state.m_nPlateformType) >> 16) != kTesselPlatformHigh)
        quality = kScrubBest;
    // Converted only after the default and the cap are settled. On a multi-board studio off the
    // Tessel engine a request for 5 becomes 2 in the studio-wide form and stays 5 in the per-track
    // form.
    const auto q = static_cast<tagTarnScrubQuality>(quality);
    const HRESULT hr = m_studios.DispatchStream(
        m_handle, StreamRule::Play, {}, stream, kPlain, [&](CKernelHandler& h) {
            // The studio-wide form drops the stream from the call, yet the stream still decides
            // where the dispatch sends it.
            return track ? h.SetPlaybackTrackScrubQuality(stream, q) : h.SetScrubQuality(q);
        });
    // The board's answer stands, a refusal included; a defaulted quality is reported as such.
    if (defaulted && SUCCEEDED(hr)) return E_NOTIMPL;
    return hr;
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackScrubQuality(ULONG stream, LONG quality) {
    return SetScrubQuality(stream, quality, true);
}

HRESULT CStudioKernelLink::StudioSetScrubQuality(ULONG stream, LONG quality) {
    return SetScrubQuality(stream, quality, false);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackOffset(ULONG stream, LONGLONG offset) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, SetPlaybackTrackOffset(stream, offset));
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackPendingSwitch(ULONG stream, LONG pending) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, SetPlaybackTrackPendingSwitch(stream, pending));
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackReverse(ULONG stream, LONG reverse) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, SetPlaybackTrackReverse(stream, reverse));
}

// The out pointer is handed on as it came, as in the length and position getters below; no null
// check is made at this level.
HRESULT CStudioKernelLink::StudioIsPlaybackTrackReversed(ULONG stream, LONG* reversed) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, IsPlaybackTrackReversed(stream, reversed));
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackForwardLength(ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, GetPlaybackTrackForwardLength(stream, samples));
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackBackwardLength(ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, GetPlaybackTrackBackwardLength(stream, samples));
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackPosition(ULONG stream, LONGLONG* position) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, GetPlaybackTrackPosition(stream, position));
}

HRESULT CStudioKernelLink::StudioComputePlaybackTrackPosition(ULONG stream, LONGLONG value,
                                                              LONGLONG* position) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, ComputePlaybackTrackPosition(stream, value, position));
}

HRESULT CStudioKernelLink::StudioPostPlaybackTrackPosition(ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, PostPlaybackTrackPosition(stream, position));
}

HRESULT CStudioKernelLink::StudioPostPlaybackTrackEndPosition(ULONG stream, LONGLONG position) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, PostPlaybackTrackEndPosition(stream, position));
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackPositions(ULONG stream, LONGLONG* current,
                                                           LONGLONG* posted) {
    TARN_TRACK_PLAY(m_handle, Play, kPlain, GetPlaybackTrackPositions(stream, current, posted));
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackLoopPlay(ULONG stream, LONG enable) {
    TARN_TRACK_PLAY(m_handle, Play0, kPlain, EnablePlaybackTrackLoopPlay(stream, enable));
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopStart(ULONG stream, LONGLONG start) {
    TARN_TRACK_PLAY(m_handle, Play0, kPlain, SetPlaybackTrackLoopStart(stream, start));
}

// The length is a signed 32-bit value here and is widened with its sign, so a negative length
// reaches the handler still negative.
HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopPlayLength(ULONG stream, LONG length) {
    TARN_TRACK_PLAY(m_handle, Play0, kPlain,
                    SetPlaybackTrackLoopPlayLength(stream, static_cast<LONGLONG>(length)));
}

// The handler's unsigned count in its raw form, null pointer included;
// StudioGetPlaybackTrackLoopCount wraps it to give the signed type of the interface.
HRESULT CStudioKernelLink::LoopCount(ULONG stream, ULONG* count) {
    TARN_TRACK_PLAY(m_handle, Play0, kPlain, GetPlaybackTrackLoopCount(stream, count));
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG stream, LONG loops) {
    TARN_TRACK_PLAY(m_handle, Play0, kPlain, SetPlaybackTrackLoopPlayNumberOfLoop(stream, loops));
}

// ---- record tracks ----

HRESULT CStudioKernelLink::StudioSetRecordTrackState(ULONG stream, LONG enable, LONGLONG start) {
    const CStudioData* studio = m_studios.GetStudioData(m_handle);
    if (studio == nullptr) return E_FAIL;
    // A single engine counts as one board whatever the manager's board count says, which switches
    // off the start shift below.
    const ULONG boards = studio->m_bSingleEngine ? 1 : m_state.m_nBoardCount;
    const bool dspCards = m_state.m_nPlateformType == TarnPT_ONDREL;
    // The shift is worked out inside the callback because it depends on the processing mode of the
    // handler the dispatch picks, which is not known before.
    return m_studios.DispatchStream(
        m_handle, StreamRule::Rec, {}, stream, kPlain, [&](CKernelHandler& h) {
            // A fresh copy for each call of the callback, so a shift is never added on top of an
            // earlier one.
            LONGLONG at = start;
            // A post-mix board hears the pre-mix boards' audio that many blocks late.
            if (dspCards && boards > 1 && IsPostMix(h.ProcessingMode())) {
                // The distance in blocks is the number of boards that are not pre-mix, or 1 when
                // no pre-mix board is counted. With 4 boards, 3 of them pre-mix, k is 1.
                const ULONG premix = m_studios.Tracks().PreMixBoardCount();
                const ULONG k = premix != 0 ? m_state.m_nBoardCount - premix : 1;
                const auto factor =
                    static_cast<ULONG>(SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
                // For k = 1, a block size of 512 and a rate factor of 2 the shift is 1 * 512 * 2 *
                // 2 = 2048, so a start of 10000 becomes 12048. A rate without a known factor
                // counts as 1.
                const ULONG shift = k * m_studios.Tracks().GetKernelBlockSize() * factor * 2u;
                at += static_cast<LONGLONG>(shift);
            }
            // The shifted start is passed whatever enable says; without a shift it equals the
            // caller's start.
            return h.SetRecordTrackState(stream, enable, at);
        });
}

HRESULT CStudioKernelLink::StudioSetRecordTrackMaxAlignmentDelay(ULONG stream, LONGLONG delay) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, SetRecordTrackMaxAlignmentDelay(stream, delay));
}

HRESULT CStudioKernelLink::StudioSetRecordTrackAlignmentDelay(ULONG stream, LONGLONG delay) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, SetRecordTrackAlignmentDelay(stream, delay));
}

HRESULT CStudioKernelLink::StudioGetRecordTrackStall(ULONG stream, LONG* stalled) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, GetRecordTrackStall(stream, stalled));
}

HRESULT CStudioKernelLink::StudioClearRecordTrackStall(ULONG stream) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, ClearRecordTrackStall(stream));
}

HRESULT CStudioKernelLink::StudioGetRecordTrackAvailableLength(ULONG stream, ULONG* samples) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, GetRecordTrackAvailableLength(stream, samples));
}

HRESULT CStudioKernelLink::StudioGetRecordTrackPosition(ULONG stream, LONGLONG* position) {
    TARN_TRACK_PLAY(m_handle, Rec, kPlain, GetRecordTrackPosition(stream, position));
}

// ---- engine-wide switches of the studio's boards ----

HRESULT CStudioKernelLink::StudioStopPlaybackProcessing() {
    TARN_TRACK_HANDLERS(m_handle, All, StopPlaybackProcessing());
}

HRESULT CStudioKernelLink::StudioStartPlaybackProcessing() {
    TARN_TRACK_HANDLERS(m_handle, All, StartPlaybackProcessing());
}

HRESULT CStudioKernelLink::StudioApplyTrackFlushes() {
    TARN_TRACK_HANDLERS(m_handle, All, ApplyTrackFlushes());
}

HRESULT CStudioKernelLink::StudioCommitPlaybackTrackSwitches() {
    TARN_TRACK_HANDLERS(m_handle, All, CommitPlaybackTrackSwitches());
}

HRESULT CStudioKernelLink::StudioLockPlaybackTracks() {
    TARN_TRACK_HANDLERS(m_handle, All, LockPlaybackTracks());
}

HRESULT CStudioKernelLink::StudioUnlockPlaybackTracks() {
    TARN_TRACK_HANDLERS(m_handle, All, UnlockPlaybackTracks());
}

HRESULT CStudioKernelLink::StudioApplyPlaybackTrackOffsets() {
    TARN_TRACK_BOARDS(m_handle, Every, {}, ApplyPlaybackTrackOffsets());
}

HRESULT CStudioKernelLink::StudioResetPlaybackPositions() {
    TARN_TRACK_BOARDS(m_handle, Boards, kPlaybackBoards, ResetPlaybackPositions());
}

HRESULT CStudioKernelLink::StudioCommitPlaybackPositions() {
    TARN_TRACK_BOARDS(m_handle, Boards, kPlaybackBoards, CommitPlaybackPositions());
}

HRESULT CStudioKernelLink::StudioGetVarispeedLimit(ULONG* limit) {
    // Past this check the result is zeroed at once, so unlike the speed ratio getter a failed call
    // leaves 0 and not the caller's old value.
    if (limit == nullptr) return E_POINTER;
    *limit = 0;
    // The handler call fills both ends of the range; the minimum is fetched only to satisfy it and
    // is then dropped.
    DOUBLE minimum = 0.0;
    DOUBLE maximum = 0.0;
    const HRESULT hr = m_studios.DispatchHandler(
        m_handle, HandlerRule::Main, kPlain,
        [&](CKernelHandler& h) { return h.GetVarispeedLimit(&minimum, &maximum); });
    if (SUCCEEDED(hr)) {
        // Rounded down so the reported limit never exceeds the real one, then bounded, because
        // converting an out-of-range or NaN double to an integer is undefined. So 4.7 gives 4, 0.9
        // and NaN give 0, and 1e12 gives 4294967295.
        const DOUBLE whole = std::floor(maximum);
        *limit = whole <= 0.0 || std::isnan(whole) ? 0
                 : whole >= static_cast<DOUBLE>(std::numeric_limits<ULONG>::max())
                     ? std::numeric_limits<ULONG>::max()
                     : static_cast<ULONG>(whole);
    }
    return hr;
}

HRESULT CStudioKernelLink::StudioResetHostSamplePosition() {
    // The running mode is tested before any dispatch, so outside render mode no handler is
    // touched.
    if (m_state.m_nRunningMode != TarnRM_RENDER) return E_FAIL;
    TARN_TRACK_HANDLERS(m_handle, Entry0, ResetHostSamplePosition());
}

bool CStudioKernelLink::StudioCheckCommunicationOverload() {
    const CStudioData* studio = m_studios.GetStudioData(m_handle);
    // A bool cannot carry an error, so a studio that is gone reads the same as one without an
    // overload.
    if (studio == nullptr) return false;
    for (CKernelHandler* h : studio->m_pHandlers) {
        // Handlers fill the array from the front, so the first empty slot ends the list; a gap
        // would hide the boards after it.
        if (h == nullptr) break;
        // Boards after the first one that reports an overload are not asked in this call.
        if (h->CheckCommunicationOverload()) return true;
    }
    return false;
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackLoopCount(ULONG stream, LONG* count) {
    // Null still goes through the dispatch, so the caller gets the handler's answer and not one
    // made up here.
    if (count == nullptr) return LoopCount(stream, nullptr);
    ULONG loops = 0;
    const HRESULT hr = LoopCount(stream, &loops);
    // Written only on success; after a failure the caller's count is unchanged.
    if (SUCCEEDED(hr)) *count = static_cast<LONG>(loops);
    return hr;
}

// ---- packets ----

// A packet's calls: no handle or no packet is an invalid argument, a studio gone a failure.
#define TARN_PACKET_FORWARD(call)                                      \
    if (m_handle == nullptr || packet == nullptr) return E_INVALIDARG; \
    kernel::CKernelHandler* h = FirstHandler(m_state, m_handle);       \
    if (h == nullptr) return E_FAIL;                                   \
    return h->call

// Here the macro's null test is on the out pointer, while in the calls below it is on the packet
// itself. The macro finds both by the parameter name packet.
HRESULT CStudioKernelLink::AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet,
                                                  ULONG sampleBytes) {
    TARN_PACKET_FORWARD(AllocKernelAudioPacket(packet, sampleBytes));
}

// The packet goes to the same first handler that served the allocation, since the pool is there.
// Once the record has left the list this answers E_FAIL and nothing is freed.
HRESULT CStudioKernelLink::FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(FreeKernelAudioPacket(packet));
}

HRESULT CStudioKernelLink::ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(ResetKernelAudioPacket(packet));
}

// The studio list lock is already released when the wait starts, so a long timeout does not hold
// up threads that insert or remove studios.
HRESULT CStudioKernelLink::WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet,
                                                 ULONG milliseconds, DWORD* result) {
    TARN_PACKET_FORWARD(WaitKernelAudioPacket(packet, milliseconds, result));
}

#undef TARN_PACKET_FORWARD

}  // namespace tarn::com
