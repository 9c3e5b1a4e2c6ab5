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

}  // namespace tarn::studio
