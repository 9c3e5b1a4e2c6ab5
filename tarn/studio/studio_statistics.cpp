// What the studio's playback windows read: the statistics window its feed, track lists and
// scaled cache lengths, the profiling dialog the streaming settings.

#include <algorithm>

#include "tarn/monitoring/playback_stat_sources.h"
#include "tarn/studio/studio.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

namespace {

using ui::windows::ProfilingValue;

// Attached to the feed while its window lives, which may be longer than the studio's interest
// in it: the window is closed before the studio goes, and reads nothing afterwards.
class CPlaybackStatisticsSource final : public ui::windows::IPlaybackStatisticsSource {
public:
    // Attaching here and detaching in the destructor is what makes HasReader true for the window's
    // life, and so what lets StatisticsFeed hand the feed to the interrupt. The feed is used
    // unchecked and must not be null; WindowSource makes it first.
    CPlaybackStatisticsSource(CStudio& studio, ui::windows::PlaybackFeedPtr feed)
        : studio_(studio), feed_(std::move(feed)) {
        feed_->AttachReader();
    }
    ~CPlaybackStatisticsSource() override { feed_->DetachReader(); }

    ui::windows::CPlaybackStatisticsFeed* Feed() override { return feed_.get(); }
    std::vector<ULONG> PlaybackTracks() override { return studio_.PlaybackStreams(); }
    std::vector<ULONG> RecordTracks() override { return studio_.RecordStreams(); }
    // Each length is worked out afresh with the current rate factor, so the window follows a
    // change of sampling rate or of a setting the next time it asks.
    ui::windows::PlaybackStatScales Scales() override {
        return {studio_.GetScaledPlaybackCacheLength(), studio_.GetScaledPlaybackThreshold(),
                studio_.GetScaledPlaybackStallThreshold(), studio_.GetScaledRecordCacheLength()};
    }

private:
    CStudio& studio_;
    // Shares ownership with the studio, so the feed still exists when the destructor detaches from
    // it.
    ui::windows::PlaybackFeedPtr feed_;
};

// The settings as the studio's host sets them, each stored for the user.
class CPlaybackProfilingSource final : public ui::windows::IPlaybackProfilingSource {
public:
    explicit CPlaybackProfilingSource(ITarnProfiling& profiling) : profiling_(profiling) {}

    // The pointer goes to the getter unchecked, and the getter's result comes back as it is. A new
    // ProfilingValue needs a case both here and in Set, or it ends in E_INVALIDARG.
    HRESULT Get(ProfilingValue which, ULONG* value) override {
        switch (which) {
            case ProfilingValue::CacheLength:
                return profiling_.GetPlaybackCacheLength(value);
            case ProfilingValue::Threshold:
                return profiling_.GetPlaybackThreshold(value);
            case ProfilingValue::StallThreshold:
                return profiling_.GetPlaybackStallThreshold(value);
            case ProfilingValue::Burst:
                return profiling_.GetPlaybackBurst(value);
            case ProfilingValue::BurstGranularity:
                return profiling_.GetPlaybackBurstGranularity(value);
            case ProfilingValue::VideoFrameLoops:
                return profiling_.GetPlaybackVideoFrameLoops(value);
            case ProfilingValue::RecordCacheLength:
                return profiling_.GetRecordCacheLength(value);
        }
        return E_INVALIDARG;
    }
    // Goes through the same setters the host calls, so a change made in the dialog gets the same
    // handling as one made by the host.
    HRESULT Set(ProfilingValue which, ULONG value) override {
        constexpr LONG kPersist = 1;
        switch (which) {
            case ProfilingValue::CacheLength:
                return profiling_.SetPlaybackCacheLength(value, kPersist);
            case ProfilingValue::Threshold:
                return profiling_.SetPlaybackThreshold(value, kPersist);
            case ProfilingValue::StallThreshold:
                return profiling_.SetPlaybackStallThreshold(value, kPersist);
            case ProfilingValue::Burst:
                return profiling_.SetPlaybackBurst(value, kPersist);
            case ProfilingValue::BurstGranularity:
                return profiling_.SetPlaybackBurstGranularity(value, kPersist);
            case ProfilingValue::VideoFrameLoops:
                return profiling_.SetPlaybackVideoFrameLoops(value, kPersist);
            case ProfilingValue::RecordCacheLength:
                return profiling_.SetRecordCacheLength(value, kPersist);
        }
        return E_INVALIDARG;
    }
    HRESULT ResetToFactory() override { return profiling_.ResetProfilingSettings(1); }

private:
    ITarnProfiling& profiling_;
};

}  // namespace

// A missing manager or a failed rate read gives 1, which leaves the settings unscaled.
LONG CStudio::RateFactor() {
    tagTarnSamplingRate rate{};
    if (manager_ == nullptr || FAILED(manager_->GetSamplingRate(&rate))) return 1;
    // The lower bound keeps the factor positive: 0 would turn every scaled length into 0, and a
    // negative one would become a huge number in the unsigned product in Scaled.
    return std::max<LONG>(1, SamplingRateFactor(rate).value_or(1));
}

// The member pointer picks the profile field, so the four getters below share one locked read and
// one multiplication.
ULONGLONG CStudio::Scaled(ULONG Profile::*setting) {
    ULONG value = 0;
    {
        // The lock covers the copy alone; RateFactor calls the manager, which must not happen with
        // profileLock_ held for longer than the read needs.
        std::lock_guard lock(profileLock_);
        value = profile_.*setting;
    }
    // Widened before multiplying, so a large setting cannot wrap at 32 bits. The default cache
    // length of 12288 with a factor of 2 gives 24576.
    return ULONGLONG{value} * static_cast<ULONGLONG>(RateFactor());
}

ULONGLONG CStudio::GetScaledPlaybackCacheLength() {
    return Scaled(&Profile::cacheLength);
}
ULONGLONG CStudio::GetScaledPlaybackThreshold() {
    return Scaled(&Profile::threshold);
}
ULONGLONG CStudio::GetScaledPlaybackStallThreshold() {
    return Scaled(&Profile::stallThreshold);
}
ULONGLONG CStudio::GetScaledRecordCacheLength() {
    return Scaled(&Profile::recordCacheLength);
}

ui::windows::CPlaybackStatisticsFeed* CStudio::StatisticsFeed() const {
    ui::windows::CPlaybackStatisticsFeed* feed = statisticsFeed_.load(std::memory_order_acquire);
    // Null while no window is attached, so callers such as the record check can skip their
    // statistics. The pointer stays good if the window closes just afterwards, because the studio
    // keeps the feed.
    return feed != nullptr && feed->HasReader() ? feed : nullptr;
}

ui::windows::WindowSourcePtr CStudio::WindowSource(ui::windows::WindowKind kind) {
    switch (kind) {
        case ui::windows::WindowKind::PlaybackStatistics:
            // The feed is made on the first request and reused for later windows; replacing it
            // would free an object the interrupt may still be using. No lock is taken here, so
            // calls for this kind must not overlap.
            if (!statisticsFeedOwner_) {
                statisticsFeedOwner_ = std::make_shared<ui::windows::CPlaybackStatisticsFeed>();
                // Published after the owner is set and the feed is fully built; the release order
                // makes that visible to the thread that loads it.
                statisticsFeed_.store(statisticsFeedOwner_.get(), std::memory_order_release);
            }
            return std::make_unique<CPlaybackStatisticsSource>(*this, statisticsFeedOwner_);
        case ui::windows::WindowKind::PlaybackProfiling:
            // Needs no feed, so opening the profiling dialog does not attach a reader or start the
            // statistics.
            return std::make_unique<CPlaybackProfilingSource>(*this);
        default:
            return nullptr;
    }
}

}  // namespace tarn::studio
