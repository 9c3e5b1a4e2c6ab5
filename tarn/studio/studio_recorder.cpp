// The host's record calls: its data client, its requests by ticket, the tracks' stall flags and
// the record trace file; the interrupt's record check.

#include "tarn/studio/studio_recorder.h"

#include "platform/core/wstring.h"
#include "tarn/studio/studio_state.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

// The client is held by the playback path's send thread, not by the record path, so this depends
// on playback_ and returns E_FAIL before that exists, even when record_ is there.
HRESULT CStudioRecorder::SetRecordDataClient(ITarnRecordDataClient* client) {
    if (!s_.playback_) return E_FAIL;
    s_.playback_->SendThread().SetRecordDataClient(client);
    return S_OK;
}

// Without a playback path the answer is 0 with S_OK rather than a failure, since no client can be
// set then.
HRESULT CStudioRecorder::IsRecordDataClientSet(LONG* set) {
    if (set == nullptr) return E_POINTER;
    *set = s_.playback_ && s_.playback_->SendThread().HasRecordDataClient() ? 1 : 0;
    return S_OK;
}

HRESULT CStudioRecorder::AddRecordDataRequest(GUID ticket, ULONG stream, tagTarnStreamDataType type,
                                              ULONG bufferSize) {
    if (!s_.record_) return E_FAIL;
    return s_.record_->AddRequest(ticket, stream, type, bufferSize);
}

// Start and end are handed on as given, with no unit conversion or order check here.
HRESULT CStudioRecorder::AddRangedRecordDataRequest(GUID ticket, ULONG stream,
                                                    tagTarnStreamDataType type, LONGLONG start,
                                                    LONGLONG end, ULONG bufferSize) {
    if (!s_.record_) return E_FAIL;
    return s_.record_->AddRangedRequest(ticket, stream, type, start, end, bufferSize);
}

// Shares AddInterleavedRequest with the ranged form below; the false says there is no range, and
// the two zeros only fill its places.
HRESULT CStudioRecorder::AddInterleavedRecordDataRequest(GUID ticket, ULONG stream1, ULONG stream2,
                                                         tagTarnStreamDataType type,
                                                         ULONG bufferSize) {
    if (!s_.record_) return E_FAIL;
    return s_.record_->AddInterleavedRequest(ticket, stream1, stream2, type, false, 0, 0,
                                             bufferSize);
}

HRESULT CStudioRecorder::AddInterleavedRangedRecordDataRequest(GUID ticket, ULONG stream1,
                                                               ULONG stream2,
                                                               tagTarnStreamDataType type,
                                                               LONGLONG start, LONGLONG end,
                                                               ULONG bufferSize) {
    if (!s_.record_) return E_FAIL;
    return s_.record_->AddInterleavedRequest(ticket, stream1, stream2, type, true, start, end,
                                             bufferSize);
}

// Unlike the calls that add requests, this succeeds without a record path, because there is
// nothing to remove.
HRESULT CStudioRecorder::RemoveRecordDataRequests(GUID ticket) {
    if (s_.record_) s_.record_->RemoveRequests(ticket);
    return S_OK;
}

// Answers for all record streams at once and clears their flags as it goes, so a stall is reported
// to one call only and a second caller would miss it. The manager_ check also covers kernel_, as
// the two are set and cleared together.
HRESULT CStudioRecorder::GetRecordStall(LONG* stalled) {
    if (stalled == nullptr) return E_POINTER;
    *stalled = 0;
    if (s_.manager_ == nullptr) return E_FAIL;
    // RecordStreams returns a copy made under the main lock, so the kernel calls below run without
    // this loop holding it.
    for (ULONG stream : s_.RecordStreams()) {
        LONG flag = 0;
        if (s_.kernel_->StudioGetRecordTrackStall(stream, &flag) == S_OK && flag != 0) *stalled = 1;
        // Cleared even after another stream has set the result; leaving the loop early would let
        // old flags show up in the next call.
        s_.kernel_->StudioClearRecordTrackStall(stream);
    }
    return S_OK;
}

// Both streaming threads get the address of the one file kept in the studio's state. A failed open
// returns before either pointer is stored.
HRESULT CStudioRecorder::OpenRecordTraceFile(const OLECHAR* path) {
    if (path == nullptr) return E_INVALIDARG;
    if (!s_.recordTraceFile_.Open(platform::Utf16ToUtf8(path))) return E_FAIL;
    if (s_.playback_) {
        s_.playback_->SendThread().recordTrace.store(&s_.recordTraceFile_);
        s_.playback_->ReceiveThread().recordTrace.store(&s_.recordTraceFile_);
    }
    return S_OK;
}

// ---- the interrupt's record check ---------------------------------------------------------------

void CStudioRecorder::CheckRecordPath(tagTarnSyncMode mode) {
    if (!s_.record_ || s_.manager_ == nullptr) return;
    CStudioState::Frame f;
    s_.ReadRates(f);
    tagTarnRunningMode running = TarnRM_REALTIME;
    // Set again on failure, so that nothing the failed call may have written to running is used.
    if (FAILED(s_.manager_->GetRunningMode(&running))) running = TarnRM_REALTIME;
    RecordCheckContext c;
    c.mode = mode;
    c.dubbingPlay = (s_.mode_.load() & TarnSM_PLAY) != 0 && s_.dubbing_.load() != 0;
    c.render = running == TarnRM_RENDER;
    // A rate with no known factor counts as factor 1.
    c.rateFactor = SamplingRateFactor(f.rate).value_or(1);
    // Points at the interrupt's own copy of the stream list, so the caller must hold
    // interruptLock_. RecordStreams would take the main lock, which SetMode may hold while it
    // waits for the interrupt.
    c.streams = &s_.irqRecord_;
    c.statistics = s_.StatisticsFeed();
    s_.record_->Check(c);
}

}  // namespace tarn::studio
