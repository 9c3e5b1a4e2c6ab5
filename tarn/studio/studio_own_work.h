#pragma once

#include "tarn/studio/studio_interrupt_work.h"

namespace tarn::studio {

class CStudio;

// The studio's own interrupt work: its playback streaming, its record path and its chase.
// Notifications go to the send thread.
class CStudioOwnWork final : public IStudioInterruptWork {
public:
    explicit CStudioOwnWork(CStudio& owner) : owner_(owner) {}
    int FillPlaybackCache(tagTarnSyncMode mode) override;
    bool IsFineRequestMode() override;
    void ClearPlaybackCacheLevel() override;
    void ResetPlaybackStreaming(LONGLONG ticks) override;
    void ResetRecordPositions() override;
    void RegisterRecordSegments() override;
    void CheckRecord(tagTarnSyncMode mode) override;
    void CheckChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli, const BYTE* ltc,
                    const BYTE* vitc) override;
    void ClearChaseLock() override;
    void FlushPlayback() override;
    void FlushRecord() override;
    void EmptyPacketPool() override;
    LONGLONG RecordEnd(LONGLONG stopSamples) override;
    bool RecordDataReached(LONGLONG samples) override;
    void NotifyStall(LONGLONG samples) override;
    void NotifyPosition(LONGLONG samples) override;

private:
    CStudio& owner_;
};

}  // namespace tarn::studio
