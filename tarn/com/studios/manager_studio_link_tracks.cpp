// The studio object's track, direct-stream and playback-switch calls, passed to the manager's
// track operations.

#include "tarn/com/studios/manager_studio_link.h"

#include "tarn/com/studios/manager_studios.h"

namespace tarn::com {
namespace {

// Looked up in the studio list before it is read.
const CStudioData* Handle(ULONG_PTR handle) {
    // The cast checks nothing: a handle of 0 becomes a null pointer and is passed on like any
    // other. Const keeps this layer from writing to the studio data, so code here should hand the
    // pointer on and not dereference it.
    return reinterpret_cast<const CStudioData*>(handle);
}

}  // namespace

// The output pointer goes through untested, so the track operation decides what a null one means.
// Its HRESULT comes back unchanged, as it does from the other plain forwards below.
HRESULT CManagerStudioLink::StudioComputePlaybackTrackPosition(ULONG_PTR handle, ULONG a,
                                                               LONGLONG b, LONGLONG* c) {
    return studios_.Tracks().StudioComputePlaybackTrackPosition(Handle(handle), a, b, c);
}

// The position keeps its full 64 bits and sign on the way through; no range is applied at this
// level.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackPosition(ULONG_PTR handle, ULONG a, LONGLONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackPosition(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioGetPlaybackTrackPosition(ULONG_PTR handle, ULONG a, LONGLONG* b) {
    return studios_.Tracks().StudioGetPlaybackTrackPosition(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioGetRecordTrackPosition(ULONG_PTR handle, ULONG a, LONGLONG* b) {
    return studios_.Tracks().StudioGetRecordTrackPosition(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioSetPlaybackTrackReverse(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackReverse(Handle(handle), a, b);
}

// The two LONGLONG values sit side by side, as do no other like types here, so swapping them would
// still compile. Keep the order the same as in the track operation.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackState(ULONG_PTR handle, ULONG a, LONG b,
                                                        LONGLONG c, LONGLONG d, LONG e) {
    return studios_.Tracks().StudioSetPlaybackTrackState(Handle(handle), a, b, c, d, e);
}

HRESULT CManagerStudioLink::StudioSetRecordTrackState(ULONG_PTR handle, ULONG a, LONG b,
                                                      LONGLONG c) {
    return studios_.Tracks().StudioSetRecordTrackState(Handle(handle), a, b, c);
}

HRESULT CManagerStudioLink::StudioEnablePlaybackTrackVarispeed(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioEnablePlaybackTrackVarispeed(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioEnablePlaybackTrackVarispeedFilter(ULONG_PTR handle, ULONG a,
                                                                     LONG b) {
    return studios_.Tracks().StudioEnablePlaybackTrackVarispeedFilter(Handle(handle), a, b);
}

// The ratio is handed on as a FLOAT with no clamping or rounding, so a zero or negative value
// reaches the track operation as given.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackSpeedRatio(ULONG_PTR handle, ULONG a, FLOAT b) {
    return studios_.Tracks().StudioSetPlaybackTrackSpeedRatio(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioGetPlaybackTrackSpeedRatio(ULONG_PTR handle, ULONG a, FLOAT* b) {
    return studios_.Tracks().StudioGetPlaybackTrackSpeedRatio(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioSetPlaybackTrackScrubQuality(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackScrubQuality(Handle(handle), a, b);
}

// Has the same parameter types as StudioSetPlaybackTrackScrubQuality but reaches a different
// operation, so a mistaken call to one for the other compiles without complaint.
HRESULT CManagerStudioLink::StudioSetScrubQuality(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioSetScrubQuality(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioEnablePlaybackTrackLoopPlay(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioEnablePlaybackTrackLoopPlay(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioSetPlaybackTrackLoopStart(ULONG_PTR handle, ULONG a, LONGLONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackLoopStart(Handle(handle), a, b);
}

// The length is a 32-bit LONG while the loop start above is a LONGLONG. A caller that computes the
// length in 64 bits must check that it fits before calling.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackLoopPlayLength(ULONG_PTR handle, ULONG a,
                                                                 LONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackLoopPlayLength(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioSetPlaybackTrackLoopPlayNumberOfLoop(ULONG_PTR handle, ULONG a,
                                                                       LONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackLoopPlayNumberOfLoop(Handle(handle), a, b);
}

// Passes on one offset and does not call StudioApplyPlaybackTrackOffsets; that is a separate call
// for the caller to make.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackOffset(ULONG_PTR handle, ULONG a, LONGLONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackOffset(Handle(handle), a, b);
}

// Forwards the pending switch alone. StudioCommitPlaybackTrackSwitches takes just the handle, so
// several tracks can be set before one commit call.
HRESULT CManagerStudioLink::StudioSetPlaybackTrackPendingSwitch(ULONG_PTR handle, ULONG a, LONG b) {
    return studios_.Tracks().StudioSetPlaybackTrackPendingSwitch(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioStopPlaybackProcessing(ULONG_PTR handle) {
    return studios_.Tracks().StudioStopPlaybackProcessing(Handle(handle));
}

HRESULT CManagerStudioLink::StudioStartPlaybackProcessing(ULONG_PTR handle) {
    return studios_.Tracks().StudioStartPlaybackProcessing(Handle(handle));
}

// No guard object is returned and nothing here records the lock, so the caller must pair this with
// StudioUnlockPlaybackTracks on its error paths as well.
HRESULT CManagerStudioLink::StudioLockPlaybackTracks(ULONG_PTR handle) {
    return studios_.Tracks().StudioLockPlaybackTracks(Handle(handle));
}

HRESULT CManagerStudioLink::StudioUnlockPlaybackTracks(ULONG_PTR handle) {
    return studios_.Tracks().StudioUnlockPlaybackTracks(Handle(handle));
}

HRESULT CManagerStudioLink::StudioApplyPlaybackTrackOffsets(ULONG_PTR handle) {
    return studios_.Tracks().StudioApplyPlaybackTrackOffsets(Handle(handle));
}

HRESULT CManagerStudioLink::StudioCommitPlaybackTrackSwitches(ULONG_PTR handle) {
    return studios_.Tracks().StudioCommitPlaybackTrackSwitches(Handle(handle));
}

HRESULT CManagerStudioLink::StudioResetHostSamplePosition(ULONG_PTR handle) {
    return studios_.Tracks().StudioResetHostSamplePosition(Handle(handle));
}

// The ULONG pointer is the output here, not a track argument as the plain ULONG is in the calls
// around it: the query takes the studio handle alone.
HRESULT CManagerStudioLink::StudioGetVarispeedLimit(ULONG_PTR handle, ULONG* a) {
    return studios_.Tracks().StudioGetVarispeedLimit(Handle(handle), a);
}

// A bool has no room for an error code, so from the result alone a caller cannot tell a real
// answer of false from a call that could not be carried out.
bool CManagerStudioLink::StudioCheckCommunicationOverload(ULONG_PTR handle) {
    return studios_.Tracks().StudioCheckCommunicationOverload(Handle(handle));
}

HRESULT CManagerStudioLink::StudioGetPlaybackTrackForwardLength(ULONG_PTR handle, ULONG a,
                                                                ULONG* b) {
    return studios_.Tracks().StudioGetPlaybackTrackForwardLength(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioGetPlaybackTrackBackwardLength(ULONG_PTR handle, ULONG a,
                                                                 ULONG* b) {
    return studios_.Tracks().StudioGetPlaybackTrackBackwardLength(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioIsPlaybackTrackReversed(ULONG_PTR handle, ULONG a, LONG* b) {
    return studios_.Tracks().StudioIsPlaybackTrackReversed(Handle(handle), a, b);
}

// The one method here that does more than forward: the track operation counts in ULONG and the
// studio reads LONG, so the count goes through a local and is converted.
HRESULT CManagerStudioLink::StudioGetPlaybackTrackLoopCount(ULONG_PTR handle, ULONG a, LONG* b) {
    // A null output is still sent on, so the track operation chooses the result for it and the
    // write below is never reached with a null pointer.
    if (b == nullptr)
        return studios_.Tracks().StudioGetPlaybackTrackLoopCount(Handle(handle), a, nullptr);
    // Starts at 0 so that the value is defined even if the operation succeeds without writing it.
    ULONG count = 0;
    const HRESULT hr = studios_.Tracks().StudioGetPlaybackTrackLoopCount(Handle(handle), a, &count);
    // On failure the caller's variable keeps its old value. A count of 3 is stored as 3, while
    // 0x80000000 would come out as -2147483648, since LONG has 32 bits.
    if (SUCCEEDED(hr)) *b = static_cast<LONG>(count);
    return hr;
}

HRESULT CManagerStudioLink::StudioResetPlaybackPositions(ULONG_PTR handle) {
    return studios_.Tracks().StudioResetPlaybackPositions(Handle(handle));
}

HRESULT CManagerStudioLink::StudioGetPlaybackTrackPositions(ULONG_PTR handle, ULONG a, LONGLONG* b,
                                                            LONGLONG* c) {
    return studios_.Tracks().StudioGetPlaybackTrackPositions(Handle(handle), a, b, c);
}

// Sends one position without committing it. The caller makes its posts, checks their results, and
// then calls StudioCommitPlaybackPositions once for the handle.
HRESULT CManagerStudioLink::StudioPostPlaybackTrackPosition(ULONG_PTR handle, ULONG a, LONGLONG b) {
    return studios_.Tracks().StudioPostPlaybackTrackPosition(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioPostPlaybackTrackEndPosition(ULONG_PTR handle, ULONG a,
                                                               LONGLONG b) {
    return studios_.Tracks().StudioPostPlaybackTrackEndPosition(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioCommitPlaybackPositions(ULONG_PTR handle) {
    return studios_.Tracks().StudioCommitPlaybackPositions(Handle(handle));
}

// The packet is passed by pointer, neither copied nor freed here. It is not const, so the callee
// may write to it and the caller should not assume its fields are unchanged.
HRESULT CManagerStudioLink::StudioQueuePlaybackPacket(ULONG_PTR handle,
                                                      __tagTarnKernelAudioPacket* a) {
    return studios_.Tracks().StudioQueuePlaybackPacket(Handle(handle), a);
}

// Flushing a track does not call StudioApplyTrackFlushes, which takes no track argument, so a
// caller can flush several tracks and apply once.
HRESULT CManagerStudioLink::StudioFlushPlaybackTrack(ULONG_PTR handle, ULONG a) {
    return studios_.Tracks().StudioFlushPlaybackTrack(Handle(handle), a);
}

HRESULT CManagerStudioLink::StudioApplyTrackFlushes(ULONG_PTR handle) {
    return studios_.Tracks().StudioApplyTrackFlushes(Handle(handle));
}

HRESULT CManagerStudioLink::StudioGetRecordTrackAvailableLength(ULONG_PTR handle, ULONG a,
                                                                ULONG* b) {
    return studios_.Tracks().StudioGetRecordTrackAvailableLength(Handle(handle), a, b);
}

// Two LONGLONG values stand next to each other in this call, so a swapped pair would compile.
// Their relation to one another is not checked here.
HRESULT CManagerStudioLink::StudioAddRecordSegment(ULONG_PTR handle, ULONG a, LONGLONG b,
                                                   LONGLONG c, LONG d) {
    return studios_.Tracks().StudioAddRecordSegment(Handle(handle), a, b, c, d);
}

HRESULT CManagerStudioLink::StudioFlushRecordTrack(ULONG_PTR handle, ULONG a) {
    return studios_.Tracks().StudioFlushRecordTrack(Handle(handle), a);
}

// As with playback packets, the pointer is handed on as it is, and this layer takes no ownership
// of the packet.
HRESULT CManagerStudioLink::StudioQueueRecordPacket(ULONG_PTR handle,
                                                    __tagTarnKernelAudioPacket* a) {
    return studios_.Tracks().StudioQueueRecordPacket(Handle(handle), a);
}

// The delay is signed: a value of -64 moves the record 64 samples earlier, so the type must stay
// signed all the way down. It is not compared here with the maximum set by the next method.
HRESULT CManagerStudioLink::StudioSetRecordTrackAlignmentDelay(ULONG_PTR handle, ULONG a,
                                                               LONGLONG b) {
    return studios_.Tracks().StudioSetRecordTrackAlignmentDelay(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioSetRecordTrackMaxAlignmentDelay(ULONG_PTR handle, ULONG a,
                                                                  LONGLONG b) {
    return studios_.Tracks().StudioSetRecordTrackMaxAlignmentDelay(Handle(handle), a, b);
}

// Reading the stall does not clear it at this level; StudioClearRecordTrackStall is a separate
// call, so a caller can look first and clear later.
HRESULT CManagerStudioLink::StudioGetRecordTrackStall(ULONG_PTR handle, ULONG a, LONG* b) {
    return studios_.Tracks().StudioGetRecordTrackStall(Handle(handle), a, b);
}

HRESULT CManagerStudioLink::StudioClearRecordTrackStall(ULONG_PTR handle, ULONG a) {
    return studios_.Tracks().StudioClearRecordTrackStall(Handle(handle), a);
}

}  // namespace tarn::com
