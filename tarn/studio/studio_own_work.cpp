// The studio's own interrupt work: each step of the sync interrupt reaches the studio's
// playback streaming, record path or chase.

#include "tarn/studio/studio_own_work.h"

#include "tarn/studio/studio.h"

namespace tarn::studio {

StudioOwnWorkPtr MakeStudioOwnWork(CStudio& studio) {
    return StudioOwnWorkPtr(new CStudioOwnWork(studio));
}

// Deletes through the concrete type, so the pointer must come from MakeStudioOwnWork. Another
// IStudioInterruptWork class held in this pointer type would make the cast invalid.
void StudioOwnWorkDeleter::operator()(IStudioInterruptWork* work) const {
    delete static_cast<CStudioOwnWork*>(work);
}

int CStudioOwnWork::FillPlaybackCache(tagTarnSyncMode mode) {
    return owner_.Player().FillPlayback(mode);
}

bool CStudioOwnWork::IsFineRequestMode() {
    return owner_.playback_ && owner_.playback_->IsFineRequestMode();
}

void CStudioOwnWork::ClearPlaybackCacheLevel() {
    if (owner_.playback_) owner_.playback_->ClearCacheLevel();
}

// The streaming counts in samples, so the ticks are converted first: at 200 ticks per sample, 1000
// ticks become position 5.
void CStudioOwnWork::ResetPlaybackStreaming(LONGLONG ticks) {
    if (owner_.playback_) owner_.playback_->ResetPlaybackTracks(ticks / owner_.TicksPerSample());
}

// The stop position is used as it is, with no extra samples added.
LONGLONG CStudioOwnWork::RecordEnd(LONGLONG stopSamples) {
    return stopSamples;
}

void CStudioOwnWork::FlushPlayback() {
    owner_.Player().FlushPlaybackStreaming();
}

void CStudioOwnWork::EmptyPacketPool() {
    if (owner_.playback_) owner_.playback_->EmptyPacketPool();
}

void CStudioOwnWork::ResetRecordPositions() {
    if (owner_.record_) owner_.record_->ResetPositions();
}

void CStudioOwnWork::RegisterRecordSegments() {
    if (owner_.record_) owner_.record_->RegisterSegments(owner_.irqRecord_);
}

void CStudioOwnWork::CheckRecord(tagTarnSyncMode mode) {
    owner_.Recorder().CheckRecordPath(mode);
}

void CStudioOwnWork::FlushRecord() {
    if (!owner_.record_) return;
    // Real time is the assumption whenever the mode cannot be read. It is set again after a failed
    // query, since the call may have written to the variable. Only TarnRM_RENDER makes the last
    // argument of Flush true.
    tagTarnRunningMode running = TarnRM_REALTIME;
    if (owner_.manager_ != nullptr && FAILED(owner_.manager_->GetRunningMode(&running)))
        running = TarnRM_REALTIME;
    owner_.record_->Flush(owner_.irqRecord_, running == TarnRM_RENDER);
}

bool CStudioOwnWork::RecordDataReached(LONGLONG samples) {
    // Without a record path there is nothing to wait for, so the answer is true.
    return !owner_.record_ || owner_.record_->DataReached(owner_.irqRecord_, samples);
}

void CStudioOwnWork::CheckChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli, const BYTE*,
                                const BYTE*) {
    // The raw buffers are not read: the manager keeps the decoded values (a software timecode
    // generator passes none at all).
    owner_.Transport().Chase().CheckTarnChase(lxi, lri, vli);
}

// Restarts the chase counters only; the locked flag itself is not touched here.
void CStudioOwnWork::ClearChaseLock() {
    owner_.chase_.lockCount = 0;
    owner_.chase_.irregular = 0;
    owner_.chase_.nudges = 0;
}

void CStudioOwnWork::NotifyStall(LONGLONG samples) {
    // With no send thread the notification is dropped.
    if (auto* thread = owner_.SendThread()) thread->PostNotifyStall(samples);
}

void CStudioOwnWork::NotifyPosition(LONGLONG samples) {
    if (auto* thread = owner_.SendThread()) thread->PostNotifyPosition(samples);
}

}  // namespace tarn::studio
