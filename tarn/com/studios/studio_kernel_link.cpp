// One studio's tracks, direct streams and playback switches, passed to the manager's track
// operations with the studio's handle, and its packets, pooled by the first handler of its
// record.

#include "tarn/com/studios/studio_kernel_link.h"

#include <algorithm>
#include <shared_mutex>

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"

namespace tarn::com {
namespace {

// The record's first handler, when the handle is a record of the studio list.
kernel::CKernelHandler* FirstHandler(const CManagerState& state, const CStudioData* record) {
    std::shared_lock lock(state.m_lockStudioList);
    const bool known = std::any_of(state.m_lstStudios.begin(), state.m_lstStudios.end(),
                                   [&](const auto& s) { return s.get() == record; });
    return known ? record->m_pHandlers[0] : nullptr;
}

}  // namespace

HRESULT CStudioKernelLink::GetAudioMode(tagTarnAudioMode* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = state_.m_nAudioMode;
    return S_OK;
}

HRESULT CStudioKernelLink::StudioComputePlaybackTrackPosition(ULONG a, LONGLONG b, LONGLONG* c) {
    return tracks_.StudioComputePlaybackTrackPosition(handle_, a, b, c);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackPosition(ULONG a, LONGLONG b) {
    return tracks_.StudioSetPlaybackTrackPosition(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackPosition(ULONG a, LONGLONG* b) {
    return tracks_.StudioGetPlaybackTrackPosition(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetRecordTrackPosition(ULONG a, LONGLONG* b) {
    return tracks_.StudioGetRecordTrackPosition(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackReverse(ULONG a, LONG b) {
    return tracks_.StudioSetPlaybackTrackReverse(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackState(ULONG a, LONG b, LONGLONG c, LONGLONG d,
                                                       LONG e) {
    return tracks_.StudioSetPlaybackTrackState(handle_, a, b, c, d, e);
}

HRESULT CStudioKernelLink::StudioSetRecordTrackState(ULONG a, LONG b, LONGLONG c) {
    return tracks_.StudioSetRecordTrackState(handle_, a, b, c);
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackVarispeed(ULONG a, LONG b) {
    return tracks_.StudioEnablePlaybackTrackVarispeed(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackVarispeedFilter(ULONG a, LONG b) {
    return tracks_.StudioEnablePlaybackTrackVarispeedFilter(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackSpeedRatio(ULONG a, FLOAT b) {
    return tracks_.StudioSetPlaybackTrackSpeedRatio(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackSpeedRatio(ULONG a, FLOAT* b) {
    return tracks_.StudioGetPlaybackTrackSpeedRatio(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackScrubQuality(ULONG a, LONG b) {
    return tracks_.StudioSetPlaybackTrackScrubQuality(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetScrubQuality(ULONG a, LONG b) {
    return tracks_.StudioSetScrubQuality(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioEnablePlaybackTrackLoopPlay(ULONG a, LONG b) {
    return tracks_.StudioEnablePlaybackTrackLoopPlay(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopStart(ULONG a, LONGLONG b) {
    return tracks_.StudioSetPlaybackTrackLoopStart(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopPlayLength(ULONG a, LONG b) {
    return tracks_.StudioSetPlaybackTrackLoopPlayLength(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG a, LONG b) {
    return tracks_.StudioSetPlaybackTrackLoopPlayNumberOfLoop(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackOffset(ULONG a, LONGLONG b) {
    return tracks_.StudioSetPlaybackTrackOffset(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetPlaybackTrackPendingSwitch(ULONG a, LONG b) {
    return tracks_.StudioSetPlaybackTrackPendingSwitch(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioStopPlaybackProcessing() {
    return tracks_.StudioStopPlaybackProcessing(handle_);
}

HRESULT CStudioKernelLink::StudioStartPlaybackProcessing() {
    return tracks_.StudioStartPlaybackProcessing(handle_);
}

HRESULT CStudioKernelLink::StudioLockPlaybackTracks() {
    return tracks_.StudioLockPlaybackTracks(handle_);
}

HRESULT CStudioKernelLink::StudioUnlockPlaybackTracks() {
    return tracks_.StudioUnlockPlaybackTracks(handle_);
}

HRESULT CStudioKernelLink::StudioApplyPlaybackTrackOffsets() {
    return tracks_.StudioApplyPlaybackTrackOffsets(handle_);
}

HRESULT CStudioKernelLink::StudioCommitPlaybackTrackSwitches() {
    return tracks_.StudioCommitPlaybackTrackSwitches(handle_);
}

HRESULT CStudioKernelLink::StudioResetHostSamplePosition() {
    return tracks_.StudioResetHostSamplePosition(handle_);
}

HRESULT CStudioKernelLink::StudioGetVarispeedLimit(ULONG* a) {
    return tracks_.StudioGetVarispeedLimit(handle_, a);
}

bool CStudioKernelLink::StudioCheckCommunicationOverload() {
    return tracks_.StudioCheckCommunicationOverload(handle_);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackForwardLength(ULONG a, ULONG* b) {
    return tracks_.StudioGetPlaybackTrackForwardLength(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackBackwardLength(ULONG a, ULONG* b) {
    return tracks_.StudioGetPlaybackTrackBackwardLength(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioIsPlaybackTrackReversed(ULONG a, LONG* b) {
    return tracks_.StudioIsPlaybackTrackReversed(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackLoopCount(ULONG a, LONG* b) {
    if (b == nullptr) return tracks_.StudioGetPlaybackTrackLoopCount(handle_, a, nullptr);
    ULONG count = 0;
    const HRESULT hr = tracks_.StudioGetPlaybackTrackLoopCount(handle_, a, &count);
    if (SUCCEEDED(hr)) *b = static_cast<LONG>(count);
    return hr;
}

HRESULT CStudioKernelLink::StudioResetPlaybackPositions() {
    return tracks_.StudioResetPlaybackPositions(handle_);
}

HRESULT CStudioKernelLink::StudioGetPlaybackTrackPositions(ULONG a, LONGLONG* b, LONGLONG* c) {
    return tracks_.StudioGetPlaybackTrackPositions(handle_, a, b, c);
}

HRESULT CStudioKernelLink::StudioPostPlaybackTrackPosition(ULONG a, LONGLONG b) {
    return tracks_.StudioPostPlaybackTrackPosition(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioPostPlaybackTrackEndPosition(ULONG a, LONGLONG b) {
    return tracks_.StudioPostPlaybackTrackEndPosition(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioCommitPlaybackPositions() {
    return tracks_.StudioCommitPlaybackPositions(handle_);
}

HRESULT CStudioKernelLink::StudioQueuePlaybackPacket(__tagTarnKernelAudioPacket* a) {
    return tracks_.StudioQueuePlaybackPacket(handle_, a);
}

HRESULT CStudioKernelLink::StudioFlushPlaybackTrack(ULONG a) {
    return tracks_.StudioFlushPlaybackTrack(handle_, a);
}

HRESULT CStudioKernelLink::StudioApplyTrackFlushes() {
    return tracks_.StudioApplyTrackFlushes(handle_);
}

HRESULT CStudioKernelLink::StudioGetRecordTrackAvailableLength(ULONG a, ULONG* b) {
    return tracks_.StudioGetRecordTrackAvailableLength(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioAddRecordSegment(ULONG a, LONGLONG b, LONGLONG c, LONG d) {
    return tracks_.StudioAddRecordSegment(handle_, a, b, c, d);
}

HRESULT CStudioKernelLink::StudioFlushRecordTrack(ULONG a) {
    return tracks_.StudioFlushRecordTrack(handle_, a);
}

HRESULT CStudioKernelLink::StudioQueueRecordPacket(__tagTarnKernelAudioPacket* a) {
    return tracks_.StudioQueueRecordPacket(handle_, a);
}

HRESULT CStudioKernelLink::StudioSetRecordTrackAlignmentDelay(ULONG a, LONGLONG b) {
    return tracks_.StudioSetRecordTrackAlignmentDelay(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioSetRecordTrackMaxAlignmentDelay(ULONG a, LONGLONG b) {
    return tracks_.StudioSetRecordTrackMaxAlignmentDelay(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioGetRecordTrackStall(ULONG a, LONG* b) {
    return tracks_.StudioGetRecordTrackStall(handle_, a, b);
}

HRESULT CStudioKernelLink::StudioClearRecordTrackStall(ULONG a) {
    return tracks_.StudioClearRecordTrackStall(handle_, a);
}

// A packet's calls: no handle or no packet is an invalid argument, a studio gone a failure.
#define TARN_PACKET_FORWARD(call)                                     \
    if (handle_ == nullptr || packet == nullptr) return E_INVALIDARG; \
    kernel::CKernelHandler* h = FirstHandler(state_, handle_);        \
    if (h == nullptr) return E_FAIL;                                  \
    return h->call

HRESULT CStudioKernelLink::AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet,
                                                  ULONG sampleBytes) {
    TARN_PACKET_FORWARD(AllocKernelAudioPacket(packet, sampleBytes));
}

HRESULT CStudioKernelLink::FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(FreeKernelAudioPacket(packet));
}

HRESULT CStudioKernelLink::ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) {
    TARN_PACKET_FORWARD(ResetKernelAudioPacket(packet));
}

HRESULT CStudioKernelLink::WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet,
                                                 ULONG milliseconds, DWORD* result) {
    TARN_PACKET_FORWARD(WaitKernelAudioPacket(packet, milliseconds, result));
}

#undef TARN_PACKET_FORWARD

}  // namespace tarn::com
