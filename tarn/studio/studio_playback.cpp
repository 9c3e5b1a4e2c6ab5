// The studio's side of playback streaming: the interrupt's view handed to the cache fill, the
// flush of a stop, the host's provide calls and the direct stream's playback methods.

#include <algorithm>
#include <limits>

#include "platform/com/task_memory.h"
#include "tarn/streaming/reference_audio.h"
#include "tarn/studio/studio.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

// Takes a snapshot of rates, loop, scan and chase state and passes it to the cache fill, which
// then works from one set of values. Without playback the cache counts as ready, so the caller has
// nothing to wait for.
int CStudio::FillPlayback(tagTarnSyncMode mode) {
    if (!playback_) return IStudioInterruptWork::kCacheReady;
    Frame f;
    ReadRates(f);
    PlaybackFillContext c;
    c.mode = mode;
    c.tps = f.tps;
    c.tpf = f.tpf;
    // A rate without a known factor is treated as factor 1.
    c.rateFactor = SamplingRateFactor(f.rate).value_or(1);
    {
        std::lock_guard lock(loopPointsLock_);
        // The temporary loop wins while it is on. The three values are copied under one lock so
        // that in and out belong to the same loop.
        const LoopPoints& points = temporaryLoop_.on ? temporaryLoop_ : loop_;
        c.loopOn = points.on;
        c.loopIn = points.in;
        c.loopOut = points.out;
    }
    c.frameAlignedLoops = frameAlignedLoops_.load();
    // Silent chase needs all three conditions: a chase mode is set, the chase is not locked, and
    // silent chasing is enabled.
    c.scanStep = scanStep_.load();
    c.silentChase = chaseMode_.load() != TarnCM_OFF && chaseLocked_.load() == 0 &&
                    silentChasing_.load() != 0;
    c.playbackReady = playbackReady_.load();
    c.streams = &irqPlayback_;
    c.statistics = StatisticsFeed();
    return playback_->FillPlaybackCache(c);
}

void CStudio::FlushPlaybackStreaming() {
    if (!playback_) return;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        internal = internalTime_;
    }
    // Runs outside positionLock_, which AddStreamingLoop also takes. The position is converted
    // from ticks to samples.
    playback_->FlushPlayback(irqPlayback_, internal / TicksPerSample());
    {
        std::lock_guard lock(positionLock_);
        forwardLoops_.clear();
        reverseLoops_.clear();
    }
    // Loop play off, whatever the kernel was last told.
    if (manager_ == nullptr) return;
    const ULONG_PTR handle = Handle();
    // The lock pair makes the tracks leave loop play as one change.
    manager_->StudioLockPlaybackTracks(handle);
    for (ULONG stream : irqPlayback_) manager_->StudioEnablePlaybackTrackLoopPlay(handle, stream, 0);
    manager_->StudioUnlockPlaybackTracks(handle);
    lastLoopPlay_ = 0;
    lastLoopStart_ = CTimeValue::Invalid.GetTicks();
}

// Records a wrap for one track only, as the tracks share the loop.
void CStudio::AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) {
    std::lock_guard lock(positionLock_);
    std::vector<CLoop>& loops = reverse ? reverseLoops_ : forwardLoops_;
    // One record per wrap: the first track's.
    if (loops.empty() || loops.front().track == track) loops.push_back({in, out, track});
}

bool CStudio::CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) {
    const auto s = static_cast<LONG>(stream);
    std::lock_guard lock(extraProcessLock_);
    for (const ExtraProcessEntry& e : extraProcesses_) {
        if (e.first != s && e.second != s) continue;
        entry.first = e.first;
        entry.second = e.second;
        entry.processes = e.processes;
        // Each copied pointer gets a reference under the lock; the caller must release them after
        // use.
        for (ITarnExtraProcess* p : entry.processes) p->AddRef();
        return true;
    }
    return false;
}

void CStudio::ResetExtraProcesses() {
    // Holding the lock keeps the entries in place during the walk, so no references are taken.
    std::lock_guard lock(extraProcessLock_);
    for (const ExtraProcessEntry& e : extraProcesses_)
        for (ITarnExtraProcess* p : e.processes) p->ResetExtraProcess();
}

// ---------------------------------------------------------------------------------------------
// The host's playback calls

HRESULT CStudio::SetFineRequestMode(LONG on) {
    // Without playback the request is dropped and still answers S_OK.
    if (playback_) playback_->SetFineRequestMode(on != 0);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The direct stream's playback side

}  // namespace tarn::studio
