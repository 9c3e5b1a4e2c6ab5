// The playback and record tracks of the Tessel platform: the studios' track operations go to
// the control's blocks and commands in Vorak.

#include "tarn/kernel/rtx/rtx_native_factory.h"

namespace tarn::kernel {
namespace {

// The control answers 0 for done; a failure keeps its own code when it is one.
HRESULT Status(LONG status) {
    // An HRESULT of 0 or more counts as success, so a positive status passed on unchanged would
    // look like one; it becomes E_FAIL instead. A status of 5 gives E_FAIL, 0 gives S_OK, and a
    // negative one keeps its bits, so -1 comes out as 0xFFFFFFFF.
    return status == 0 ? S_OK : status < 0 ? static_cast<HRESULT>(status) : E_FAIL;
}

}  // namespace

// Without a control in rtx_ the answer is E_FAIL, and every other method here except
// GetVarispeedLimit keeps the same rule. The test has to come first because the next step calls
// through rtx_.
HRESULT CRTXNativeFactory::SetPlaybackTrackPosition(ULONG track, LONGLONG position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackPosition(track, position));
}

// The flag comes last here but second in the control's call, ahead of start and end. Any non-zero
// word becomes TRUE, so 1 and 8 ask for the same thing. Start and end are not compared here; the
// control's status decides.
HRESULT CRTXNativeFactory::AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->AddRecordSegment(track, word != 0 ? TRUE : FALSE, start, end));
}

HRESULT CRTXNativeFactory::FlushPlaybackTrack(ULONG track) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->FlushPlaybackTrack(track));
}

HRESULT CRTXNativeFactory::FlushRecordTrack(ULONG track) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->FlushRecordTrack(track));
}

// A missing control is reported before a null pointer, so a call with both faults gets E_FAIL and
// not E_INVALIDARG.
HRESULT CRTXNativeFactory::IsPlaybackTrackEnabled(ULONG track, LONG* enabled) {
    if (rtx_ == nullptr) return E_FAIL;
    if (enabled == nullptr) return E_INVALIDARG;
    LONG disabled = 0;
    const LONG status = rtx_->IsPlaybackTrackEnabled(track, &disabled);
    // The control reports whether the track is off, so the answer is turned round: 1 from the
    // control gives 0, and 0 gives 1. After a failure the caller's value stays as it was;
    // otherwise the initial 0 in the local would read as a track that is on.
    if (status == 0) *enabled = disabled != 0 ? 0 : 1;
    return Status(status);
}

// Both switches are reduced to 0 or 1, but only enable is inverted: enable 2 with mode 3 reaches
// the control as 0 and 1. IsPlaybackTrackEnabled undoes the inversion, so the two must change
// together.
HRESULT CRTXNativeFactory::SetPlaybackTrackState(ULONG track, LONG enable, LONGLONG start,
                                                 LONGLONG end, LONG mode) {
    if (rtx_ == nullptr) return E_FAIL;
    // The studio asks for a track on (1) or off (0); the engine keeps whether it is off.
    return Status(
        rtx_->SetPlaybackTrackState(track, enable == 0 ? 1 : 0, start, end, mode != 0 ? 1 : 0));
}

// Works as IsPlaybackTrackEnabled does: the control's "off" flag is inverted, and the caller's
// value is written only when the status is 0.
HRESULT CRTXNativeFactory::IsRecordTrackEnabled(ULONG track, LONG* enabled) {
    if (rtx_ == nullptr) return E_FAIL;
    if (enabled == nullptr) return E_INVALIDARG;
    LONG disabled = 0;
    const LONG status = rtx_->IsRecordTrackEnabled(track, &disabled);
    if (status == 0) *enabled = disabled != 0 ? 0 : 1;
    return Status(status);
}

// The state is inverted for the control, as for playback tracks: 0 is sent as 1, anything else as
// 0. A record track takes a single position where SetPlaybackTrackState takes a start and an end.
HRESULT CRTXNativeFactory::SetRecordTrackState(ULONG track, LONG state, LONGLONG position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetRecordTrackState(track, state == 0 ? 1 : 0, position));
}

HRESULT CRTXNativeFactory::SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetRecordTrackMaxAlignmentDelay(track, delay));
}

// The caller's pointer goes straight to the control with no local between, so unlike the enabled
// queries nothing here keeps the old value after a failure.
HRESULT CRTXNativeFactory::GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (rtx_ == nullptr) return E_FAIL;
    if (delay == nullptr) return E_INVALIDARG;
    return Status(rtx_->GetRecordTrackMaxAlignmentDelay(track, delay));
}

// The delay is not compared here with the one given to SetRecordTrackMaxAlignmentDelay; a refusal
// can only come from the control's status.
HRESULT CRTXNativeFactory::SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetRecordTrackAlignmentDelay(track, delay));
}

HRESULT CRTXNativeFactory::GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) {
    if (rtx_ == nullptr) return E_FAIL;
    if (delay == nullptr) return E_INVALIDARG;
    return Status(rtx_->GetRecordTrackAlignmentDelay(track, delay));
}

// The flag is passed through without the inversion that IsPlaybackTrackEnabled needs, and the
// control writes it directly into the caller's variable.
HRESULT CRTXNativeFactory::IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->IsPlaybackTrackVarispeedEnabled(track, enabled));
}

// Neither inverted nor reduced to 0 or 1: the control sees the caller's exact value, unlike in
// SetPlaybackTrackState.
HRESULT CRTXNativeFactory::EnablePlaybackTrackVarispeed(ULONG track, LONG enable) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->EnablePlaybackTrackVarispeed(track, enable));
}

HRESULT CRTXNativeFactory::IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->IsPlaybackTrackVarispeedFilterEnabled(track, enabled));
}

HRESULT CRTXNativeFactory::EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->EnablePlaybackTrackVarispeedFilter(track, enable));
}

HRESULT CRTXNativeFactory::GetPlaybackTrackSpeedRatio(ULONG track, DOUBLE* ratio) {
    if (rtx_ == nullptr) return E_FAIL;
    if (ratio == nullptr) return E_INVALIDARG;
    // The control writes a FLOAT, which is narrower than the caller's DOUBLE, so it needs a
    // variable of its own type; the value is widened afterwards and only on success.
    FLOAT value = 0;
    const LONG status = rtx_->GetPlaybackTrackSpeedRatio(track, &value);
    if (status == 0) *ratio = value;
    return Status(status);
}

// Narrowing to FLOAT rounds the ratio: 1.1 is sent as about 1.10000002. A ratio read back through
// GetPlaybackTrackSpeedRatio should therefore not be compared for exact equality with the one set,
// while values such as 0.5 or 2.0 pass unchanged.
HRESULT CRTXNativeFactory::SetPlaybackTrackSpeedRatio(ULONG track, DOUBLE ratio) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackSpeedRatio(track, static_cast<FLOAT>(ratio)));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackScrubQuality(ULONG track, tagTarnScrubQuality quality) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackScrubQuality(track, static_cast<ULONG>(quality)));
}

// Names no track, unlike SetPlaybackTrackScrubQuality, and the control's second argument is fixed
// at 0, so callers cannot choose it.
HRESULT CRTXNativeFactory::SetScrubQuality(tagTarnScrubQuality quality) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetScrubQuality(static_cast<ULONG>(quality), 0));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackOffset(ULONG track, LONGLONG offset) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackOffset(track, offset));
}

// Takes no track number: SetPlaybackTrackOffset hands over one track's offset at a time, and this
// is a separate call with its own status.
HRESULT CRTXNativeFactory::ApplyPlaybackTrackOffsets() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->ApplyPlaybackTrackOffsets());
}

HRESULT CRTXNativeFactory::SetPlaybackTrackPendingSwitch(ULONG track, LONG pending) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackPendingSwitch(track, pending));
}

// As with the offsets, the per-track call and this one are separate steps, and neither method here
// triggers the other.
HRESULT CRTXNativeFactory::CommitPlaybackTrackSwitches() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->CommitPlaybackTrackSwitches());
}

HRESULT CRTXNativeFactory::GetPlaybackTrackStall(ULONG track, LONG* stalled) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetPlaybackTrackStall(track, stalled));
}

HRESULT CRTXNativeFactory::GetRecordTrackStall(ULONG track, LONG* stalled) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetRecordTrackStall(track, stalled));
}

HRESULT CRTXNativeFactory::ClearPlaybackTrackStall(ULONG track) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->ClearPlaybackTrackStall(track));
}

HRESULT CRTXNativeFactory::ClearRecordTrackStall(ULONG track) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->ClearRecordTrackStall(track));
}

// The control takes a signed LONG, so a count keeps its value only up to 0x7FFFFFFF. The same
// holds for SetPlaybackTrackStallThreshold.
HRESULT CRTXNativeFactory::SetPlaybackTrackCacheThreshold(ULONG track, ULONG samples) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackCacheThreshold(track, static_cast<LONG>(samples)));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackStallThreshold(ULONG track, ULONG samples) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackStallThreshold(track, static_cast<LONG>(samples)));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackReverse(ULONG track, LONG reverse) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackReverse(track, reverse));
}

HRESULT CRTXNativeFactory::IsPlaybackTrackReversed(ULONG track, LONG* reversed) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->IsPlaybackTrackReversed(track, reversed));
}

HRESULT CRTXNativeFactory::GetPlaybackTrackForwardLength(ULONG track, ULONG* samples) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetPlaybackTrackForwardLength(track, samples));
}

HRESULT CRTXNativeFactory::GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetPlaybackTrackBackwardLength(track, samples));
}

HRESULT CRTXNativeFactory::GetRecordTrackAvailableLength(ULONG track, ULONG* samples) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetRecordTrackAvailableLength(track, samples));
}

HRESULT CRTXNativeFactory::GetPlaybackTrackPosition(ULONG track, LONGLONG* position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetPlaybackTrackPosition(track, position));
}

HRESULT CRTXNativeFactory::GetRecordTrackPosition(ULONG track, LONGLONG* position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->GetRecordTrackPosition(track, position));
}

// Can return three kinds of answer: S_OK, S_FALSE for the control's -1, or a failure. SUCCEEDED
// accepts S_FALSE, so a caller that needs to tell the first two apart must compare with S_OK.
HRESULT CRTXNativeFactory::ComputePlaybackTrackPosition(ULONG track, LONGLONG value,
                                                        LONGLONG* position) {
    if (rtx_ == nullptr) return E_FAIL;
    // The status is kept because -1 has to be picked out before Status sees it; Status would turn
    // it into the failure code 0xFFFFFFFF.
    const LONG status = rtx_->ComputePlaybackTrackPosition(track, value, position);
    // Before the track started the position is 0, which is an answer.
    return status == -1 ? S_FALSE : Status(status);
}

HRESULT CRTXNativeFactory::PostPlaybackTrackPosition(ULONG track, LONGLONG position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->PostPlaybackTrackPosition(track, position));
}

HRESULT CRTXNativeFactory::PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->PostPlaybackTrackEndPosition(track, position));
}

// Covers no particular track, whereas the two Post methods each name one. Posting does not commit
// by itself here; the caller makes this call separately.
HRESULT CRTXNativeFactory::CommitPlaybackPositions() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->CommitPlaybackPositions());
}

HRESULT CRTXNativeFactory::ResetPlaybackPositions() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->ResetPlaybackPositions());
}

// Both pointers are required, even if the caller wants only one of the two positions; a single
// null gives E_INVALIDARG and the control is not asked.
HRESULT CRTXNativeFactory::GetPlaybackTrackPositions(ULONG track, LONGLONG* current,
                                                    LONGLONG* posted) {
    if (rtx_ == nullptr) return E_FAIL;
    if (current == nullptr || posted == nullptr) return E_INVALIDARG;
    return Status(rtx_->GetPlaybackTrackLatchedPositions(track, current, posted));
}

// The one method here that also answers without a control: it then reports the built-in maximum.
// Either pointer may be null, and that value is simply left out.
HRESULT CRTXNativeFactory::GetVarispeedLimit(DOUBLE* minimum, DOUBLE* maximum) {
    DOUBLE limit = CHostRtxController::kMaxSpeedRatio;
    // Any non-zero status becomes plain E_FAIL instead of going through Status, so the control's
    // own code is not passed on. Returning here leaves both outputs untouched.
    if (rtx_ != nullptr && rtx_->GetMaxSpeedRatio(&limit) != 0) return E_FAIL;
    if (minimum != nullptr) *minimum = 0.0;
    if (maximum != nullptr) *maximum = limit;
    return S_OK;
}

// No lock count or state is kept here; each lock and unlock goes to the control as it comes.
HRESULT CRTXNativeFactory::LockPlaybackTracks() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->LockPlaybackTracks());
}

HRESULT CRTXNativeFactory::UnlockPlaybackTracks() {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->UnlockPlaybackTracks());
}

// Any non-zero value is sent as 1, and the sense is kept, not inverted as in
// SetPlaybackTrackState.
HRESULT CRTXNativeFactory::EnablePlaybackTrackLoopPlay(ULONG track, LONG enable) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->EnablePlaybackTrackLoopPlay(track, enable != 0 ? 1 : 0));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackLoopStart(ULONG track, LONGLONG position) {
    if (rtx_ == nullptr) return E_FAIL;
    return Status(rtx_->SetPlaybackTrackLoopStart(track, position));
}

HRESULT CRTXNativeFactory::SetPlaybackTrackLoopPlayLength(ULONG track, LONGLONG length) {
    if (rtx_ == nullptr) return E_FAIL;
    // The control takes 32 bits, so the range is tested before the cast. Without it 0x100000000
    // would arrive as 0 and -1 as 4294967295. Both 0 and 0xFFFFFFFF are let through.
    if (length < 0 || length > 0xFFFFFFFFLL) return E_INVALIDARG;
    return Status(rtx_->SetPlaybackTrackLoopPlayLength(track, static_cast<ULONG>(length)));
}

HRESULT CRTXNativeFactory::GetPlaybackTrackLoopCount(ULONG track, ULONG* count) {
    if (rtx_ == nullptr) return E_FAIL;
    if (count == nullptr) return E_INVALIDARG;
    // The control writes a single BYTE, so handing it the caller's ULONG would set only one of its
    // four bytes. The count reported can therefore be at most 255.
    BYTE value = 0;
    const LONG status = rtx_->GetPlaybackTrackLoopCount(track, &value);
    if (status == 0) *count = value;
    return Status(status);
}

HRESULT CRTXNativeFactory::SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) {
    if (rtx_ == nullptr) return E_FAIL;
    // A negative count would turn into a huge unsigned one, -1 into 4294967295, so it is refused
    // before the cast; 0 is passed on.
    if (loops < 0) return E_INVALIDARG;
    return Status(rtx_->SetPlaybackTrackLoopPlayNumberOfLoop(track, static_cast<ULONG>(loops)));
}

}  // namespace tarn::kernel
