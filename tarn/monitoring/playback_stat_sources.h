#pragma once
// What the two playback windows read of their studio: the statistics window its feed, its
// track lists and its scaled cache lengths; the profiling dialog its streaming settings.

#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/monitoring/playback_feed.h"

namespace tarn::monitoring {

// The studio's settings times the rate family factor of the manager's current rate, in samples.
struct PlaybackStatScales {
    ULONGLONG cacheLength = 0;
    ULONGLONG threshold = 0;
    ULONGLONG stallThreshold = 0;
    ULONGLONG recordCacheLength = 0;
};

// Read on the window's reader thread.
class IPlaybackStatisticsSource : public IWindowSource {
public:
    // The feed the studio writes while the window is open; null when it has none.
    virtual CPlaybackStatisticsFeed* Feed() = 0;
    // The active playback tracks and the record tracks, in the studio's order.
    virtual std::vector<ULONG> PlaybackTracks() = 0;
    virtual std::vector<ULONG> RecordTracks() = 0;
    virtual PlaybackStatScales Scales() = 0;
};

// The studio's streaming settings, in samples at the base rate (the two flags 0 or 1).
enum class ProfilingValue {
    CacheLength,
    Threshold,
    StallThreshold,
    Burst,
    BurstGranularity,
    VideoFrameLoops,
    RecordCacheLength,
};

// Called on the dialog's thread; every set is stored by the studio for the user.
class IPlaybackProfilingSource : public IWindowSource {
public:
    // The value in force.
    virtual HRESULT Get(ProfilingValue which, ULONG* value) = 0;
    // The studio checks the value against the others and may refuse it or raise it.
    virtual HRESULT Set(ProfilingValue which, ULONG value) = 0;
    virtual HRESULT ResetToFactory() = 0;
};

}  // namespace tarn::monitoring
