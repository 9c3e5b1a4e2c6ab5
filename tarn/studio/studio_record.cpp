// The studio's side of the record path: the host's record calls and the interrupt's record
// steps.

#include "tarn/studio/studio.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

void CStudio::CheckRecordPath(tagTarnSyncMode mode) {
    if (!record_ || manager_ == nullptr) return;
    Frame f;
    ReadRates(f);
    tagTarnRunningMode running = TarnRM_REALTIME;
    if (FAILED(manager_->GetRunningMode(&running))) running = TarnRM_REALTIME;
    RecordCheckContext c;
    c.mode = mode;
    c.dubbingPlay = (mode_.load() & TarnSM_PLAY) != 0 && dubbing_.load() != 0;
    c.render = running == TarnRM_RENDER;
    c.rateFactor = SamplingRateFactor(f.rate).value_or(1);
    c.streams = &irqRecord_;
    c.statistics = StatisticsFeed();
    record_->Check(c);
}

void CStudio::ProcessRecord(bool all) {
    if (record_) record_->OnProcessRecord(all);
}

HRESULT CStudio::SetRecordDataClient(ITarnRecordDataClient* client) {
    if (!playback_) return E_FAIL;
    playback_->SendThread().SetRecordDataClient(client);
    return S_OK;
}

HRESULT CStudio::IsRecordDataClientSet(LONG* set) {
    if (set == nullptr) return E_POINTER;
    *set = playback_ && playback_->SendThread().HasRecordDataClient() ? 1 : 0;
    return S_OK;
}

HRESULT CStudio::AddRecordDataRequest(GUID ticket, ULONG stream, tagTarnStreamDataType type,
                                      ULONG bufferSize) {
    if (!record_) return E_FAIL;
    return record_->AddRequest(ticket, stream, type, bufferSize);
}

HRESULT CStudio::AddRangedRecordDataRequest(GUID ticket, ULONG stream,
                                            tagTarnStreamDataType type, LONGLONG start,
                                            LONGLONG end, ULONG bufferSize) {
    if (!record_) return E_FAIL;
    return record_->AddRangedRequest(ticket, stream, type, start, end, bufferSize);
}

HRESULT CStudio::AddInterleavedRecordDataRequest(GUID ticket, ULONG stream1, ULONG stream2,
                                                 tagTarnStreamDataType type,
                                                 ULONG bufferSize) {
    if (!record_) return E_FAIL;
    return record_->AddInterleavedRequest(ticket, stream1, stream2, type, false, 0, 0,
                                          bufferSize);
}

HRESULT CStudio::AddInterleavedRangedRecordDataRequest(GUID ticket, ULONG stream1,
                                                       ULONG stream2,
                                                       tagTarnStreamDataType type,
                                                       LONGLONG start, LONGLONG end,
                                                       ULONG bufferSize) {
    if (!record_) return E_FAIL;
    return record_->AddInterleavedRequest(ticket, stream1, stream2, type, true, start, end,
                                          bufferSize);
}

HRESULT CStudio::RemoveRecordDataRequests(GUID ticket) {
    if (record_) record_->RemoveRequests(ticket);
    return S_OK;
}

HRESULT CStudio::GetRecordStall(LONG* stalled) {
    if (stalled == nullptr) return E_POINTER;
    *stalled = 0;
    if (manager_ == nullptr) return E_FAIL;
    const ULONG_PTR handle = Handle();
    for (ULONG stream : RecordStreams()) {
        LONG flag = 0;
        if (manager_->StudioGetRecordTrackStall(handle, stream, &flag) == S_OK && flag != 0)
            *stalled = 1;
        manager_->StudioClearRecordTrackStall(handle, stream);
    }
    return S_OK;
}

}  // namespace tarn::studio
