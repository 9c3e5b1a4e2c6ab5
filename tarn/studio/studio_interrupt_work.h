#pragma once
// The parts of a sync interrupt that the playback cache, the record path and the chase carry
// out. The studio calls them at fixed steps of its interrupt; until those parts are built the
// studio's own answers say "nothing to do" (every cache full, nothing to record, no chase), and
// its notifications go to the send thread. Tests put recording stubs in their place.
//
// Every call runs on the interrupt thread under the studio's interrupt lock.

#include <memory>

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

class IStudioInterruptWork {
public:
    enum CacheState : int { kCacheReady = 0, kCacheBelowThreshold = 1, kCacheStalled = 2 };

    // Fills the playback caches for `mode`: the worst state of any playback track.
    virtual int FillPlaybackCache(tagTarnSyncMode mode) = 0;
    // Fine requests come from the playback interrupt; the sync interrupt leaves the fill alone.
    virtual bool IsFineRequestMode() = 0;
    // The cache level reads 0 while neither playing nor paused.
    virtual void ClearPlaybackCacheLevel() = 0;
    // First interrupt of a run: the tracks' streaming state restarts at `ticks`.
    virtual void ResetPlaybackStreaming(LONGLONG ticks) = 0;
    virtual void ResetRecordPositions() = 0;
    virtual void RegisterRecordSegments() = 0;
    // The record check, the processing of record packets and the hand-over to the host.
    virtual void CheckRecord(tagTarnSyncMode mode) = 0;
    virtual void CheckChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli, const BYTE* ltc,
                            const BYTE* vitc) = 0;
    // A stall cancels the chase lock and its counters.
    virtual void ClearChaseLock() = 0;
    // The flush of a stop or pause.
    virtual void FlushPlayback() = 0;
    virtual void FlushRecord() = 0;
    virtual void EmptyPacketPool() = 0;
    // Auto-stop with record: the end the record data must reach (the furthest registered
    // segment's end, else `stopSamples`), and whether the data received has reached `samples`.
    virtual LONGLONG RecordEnd(LONGLONG stopSamples) = 0;
    virtual bool RecordDataReached(LONGLONG samples) = 0;
    // The host hears of a stall, and of the position while the kernel's channel is overloaded.
    virtual void NotifyStall(LONGLONG samples) = 0;
    virtual void NotifyPosition(LONGLONG samples) = 0;

protected:
    ~IStudioInterruptWork() = default;
};

class CStudio;

// The studio's own work (its playback streaming, its record path and its chase), made and
// destroyed where it is defined.
struct StudioOwnWorkDeleter {
    void operator()(IStudioInterruptWork* work) const;
};
using StudioOwnWorkPtr = std::unique_ptr<IStudioInterruptWork, StudioOwnWorkDeleter>;
StudioOwnWorkPtr MakeStudioOwnWork(CStudio& studio);

}  // namespace tarn::studio
