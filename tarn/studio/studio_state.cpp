#include "tarn/studio/studio_state.h"

#include <utility>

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

ui::windows::CPlaybackStatisticsFeed* CStudioState::StatisticsFeed() const {
    ui::windows::CPlaybackStatisticsFeed* feed = statisticsFeed_.load(std::memory_order_acquire);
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
    if (old != nullptr) old->Release();
}

}  // namespace tarn::studio
