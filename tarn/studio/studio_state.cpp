/*
 * Gives the facets and the interrupt their common reads of the shared state. Lists and the handle
 * are copied out under their locks, so callers work on them after the lock is gone. Rates are read
 * from the manager on each call and turned into ticks.
 */
#include "tarn/studio/studio_state.h"

#include <algorithm>
#include <utility>

#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

CStudioState::CStudioState() = default;
CStudioState::~CStudioState() = default;

ULONG_PTR CStudioState::Handle() const {
    std::lock_guard lock(handleLock_);
    return handle_;
}

std::vector<ULONG> CStudioState::PlaybackStreams() const {
    std::lock_guard lock(mainLock_);
    return playbackStreams_;
}

std::vector<ULONG> CStudioState::RecordStreams() const {
    std::lock_guard lock(mainLock_);
    return recordStreams_;
}

// The acquire pairs with the release store made when the feed is created, so a thread that sees
// the pointer sees a built feed.
monitoring::CPlaybackStatisticsFeed* CStudioState::StatisticsFeed() const {
    monitoring::CPlaybackStatisticsFeed* feed = statisticsFeed_.load(std::memory_order_acquire);
    return feed != nullptr && feed->HasReader() ? feed : nullptr;
}

bool CStudioState::IsPlaybackReady() const {
    return (mode_.load() & TarnSM_PAUSE) != 0 ? pausedReady_.load() : playbackReady_.load();
}

void CStudioState::SetClipCounter(ITarnClipCounter* counter) {
    if (counter != nullptr) counter->AddRef();
    ITarnClipCounter* old = nullptr;
    {
        std::lock_guard lock(sinkLock_);
        old = std::exchange(clipCounter_, counter);
    }
    // Released after sinkLock_ is dropped, because the last Release may run host code that calls
    // back into the studio.
    if (old != nullptr) old->Release();
}

// Without a manager, or when the rate read fails, the frame keeps the rate it came with; a fresh
// Frame has 48 kHz and 25 fps.
void CStudioState::ReadRates(Frame& f) const {
    if (manager_ != nullptr) {
        tagTarnSamplingRate rate{};
        if (SUCCEEDED(manager_->GetSamplingRate(&rate))) f.rate = rate;
        f.frameType = manager_->GetTimeCodeType();
    }
    f.tps = TimeCodeTypeRow(SamplingRateToTimeCodeType(f.rate)).ticksPerUnit;
    f.tpf = TimeCodeTypeRow(f.frameType).ticksPerUnit;
    // Ticks per frame over ticks per sample gives samples per frame: 1920 at 48 kHz and 25 fps.
    f.frameSamples = static_cast<double>(f.tpf) / static_cast<double>(f.tps);
}

LONGLONG CStudioState::TicksPerSample() const {
    Frame f;
    ReadRates(f);
    return f.tps;
}

LONGLONG CStudioState::TicksPerFrame() const {
    Frame f;
    ReadRates(f);
    return f.tpf;
}

void CStudioState::Locate(LONGLONG ticks) {
    internalTime_ = ticks;
    std::fill(outputTimeHistory_.begin(), outputTimeHistory_.end(), ticks);
}

}  // namespace tarn::studio
