// The studio's streaming settings: kept in the studio, read from and written to the user's
// "TarnProfiling" key, handed to the playback cache, the record path and the kernel tracks; and
// what the studio's playback windows read: the statistics window its feed, track lists and
// scaled cache lengths, the profiling dialog the streaming settings.

#include "tarn/studio/studio_profiling.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <utility>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "tarn/monitoring/playback_stat_sources.h"
#include "tarn/studio/studio_state.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

namespace {

// S_OK once the window is open or closed; E_NOT_VALID_STATE (logged) when it cannot be shown.
HRESULT ShowStudioWindow(monitoring::CWindowSlot& slot, monitoring::WindowKind kind, LONG show,
                         ULONG_PTR parent, monitoring::WindowSourcePtr source) {
    // Closing needs neither the source nor the parent, so a hide request ignores both and succeeds
    // even if the window was never open.
    if (show == 0) {
        slot.Close();
        return S_OK;
    }
    if (slot.Open(kind, std::move(source), reinterpret_cast<void*>(parent), false, false))
        return S_OK;
    static const log4cxx::LoggerPtr log = log4cxx::Logger::getLogger("Tarn.Studio");
    LOG4CXX_WARN(log, "window " << static_cast<int>(kind) << " not shown: no view here");
    return E_NOT_VALID_STATE;
}

// As an HRESULT this is a positive number, so SUCCEEDED() holds for it. A caller that wants to
// notice a refused setting has to compare the result with S_OK.
constexpr HRESULT kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER, as the hosts expect it
// This marker is used at the interface and in the registry. The profile in memory holds 0 in its
// place, and that 0 is what the getter returns.
constexpr ULONG kNoStallDetection = 0xFFFFFFFFu;
constexpr char16_t kDefaultHome[] = u"Software\\Corvane\\Tarn";

// The size is at least 1024 and a whole number of 512 blocks: 1024 and 1536 pass, while 0, 512 and
// 1500 are refused.
bool ValidRequestSize(ULONG v) {
    return v >= 1024 && v % 512 == 0;
}

// A key named from its root ("HKEY_LOCAL_MACHINE\\...", as the manager's home key is) or a
// path of the user's: the root to open from and the path below it.
std::pair<platform::RegistryKey, std::u16string> RootAndPath(const std::u16string& home) {
    // The first root whose name begins the path wins. "HKEY_LOCAL_MACHINE\\Software\\X" gives the
    // local machine root and "Software\\X". The comparison is case-sensitive, so a root written in
    // another case is taken as a path below the current user.
    for (const auto root :
         {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine,
          platform::RegistryRoot::ClassesRoot}) {
        auto key = platform::RegistryKey::Predefined(root);
        // The backslash belongs to the prefix, so a longer name that merely starts like a root
        // does not match, and the remaining path starts without a separator.
        const std::u16string prefix = key.Path() + u"\\";
        // The path must be longer than the prefix, so the path handed back with a matched root is
        // never empty.
        if (home.size() > prefix.size() && home.compare(0, prefix.size(), prefix) == 0)
            return {std::move(key), home.substr(prefix.size())};
    }
    // No root was named, as with the default home key: the whole string is a path below the
    // current user.
    return {platform::RegistryKey::CurrentUser(), home};
}

}  // namespace

namespace {
// The field comes in by reference, so a getter can name it without holding the lock; its value is
// first read here, under the lock. Passing it by value would read it before the lock is taken.
template <typename T>
HRESULT ReadProfile(std::mutex& lock, const T& field, ULONG* out) {
    if (out == nullptr) return E_POINTER;
    std::lock_guard guard(lock);
    *out = field;
    return S_OK;
}
}  // namespace

// ---- trace files ----------------------------------------------------------------------------

// ---- ITarnProfilingPrivate ------------------------------------------------------------------

namespace {

using monitoring::ProfilingValue;

// Attached to the feed while its window lives, which may be longer than the studio's interest
// in it: the window is closed before the studio goes, and reads nothing afterwards.
class CPlaybackStatisticsSource final : public monitoring::IPlaybackStatisticsSource {
public:
    // The profiling object and the state are held by plain reference and must outlive this source.
    // The feed is shared, so it stays alive for as long as the source does.
    CPlaybackStatisticsSource(CStudioProfiling& profiling, const CStudioState& state,
                              monitoring::PlaybackFeedPtr feed)
        : profiling_(profiling), state_(state), feed_(std::move(feed)) {
        feed_->AttachReader();
    }
    // Balances the constructor's AttachReader. The body runs before the members are destroyed, so
    // the feed still exists for this call.
    ~CPlaybackStatisticsSource() override { feed_->DetachReader(); }

    monitoring::CPlaybackStatisticsFeed* Feed() override { return feed_.get(); }
    // Both track lists are asked of the state on each call rather than kept from construction, so
    // the window follows streams that come and go while it is open.
    std::vector<ULONG> PlaybackTracks() override { return state_.PlaybackStreams(); }
    std::vector<ULONG> RecordTracks() override { return state_.RecordStreams(); }
    // The values are matched to the result's fields by position: cache length, threshold, stall
    // threshold, record cache length. They are in samples at the current rate, scaled by
    // RateFactor, unlike the unscaled settings of the profiling dialog.
    monitoring::PlaybackStatScales Scales() override {
        return {profiling_.GetScaledPlaybackCacheLength(), profiling_.GetScaledPlaybackThreshold(),
                profiling_.GetScaledPlaybackStallThreshold(),
                profiling_.GetScaledRecordCacheLength()};
    }

private:
    CStudioProfiling& profiling_;
    const CStudioState& state_;
    monitoring::PlaybackFeedPtr feed_;
};

// The settings as the studio's host sets them, each stored for the user.
class CPlaybackProfilingSource final : public monitoring::IPlaybackProfilingSource {
public:
    explicit CPlaybackProfilingSource(ITarnProfiling& profiling) : profiling_(profiling) {}

    // The switch has no default, which lets a compiler warn when a new setting is not handled. A
    // value outside the listed ones falls through to E_INVALIDARG and leaves the output untouched.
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
    // The setter's result goes back unchanged, so the dialog also receives kInvalidParameter when
    // a threshold does not fit the others. In that case neither the memory nor the registry has
    // changed.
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

// Puts the studio on default settings without touching the registry; stored values come in with
// LoadProfilingSettings. The two locks are taken one after the other, never nested, and both are
// free before the reset, which locks the profile itself.
HRESULT CStudioProfiling::InitSettings(std::u16string homeKey, ULONG_PTR first, ULONG_PTR second) {
    {
        std::lock_guard lock(s_.profileLock_);
        s_.homeKey_ = homeKey.empty() ? std::u16string(kDefaultHome) : std::move(homeKey);
        s_.initFirst_ = first;
        s_.initSecond_ = second;
    }
    {
        std::lock_guard lock(s_.stripOptionsLock_);
        // The first parameter fixes how many strips have an option, and each starts at 0. With 8,
        // strips 0 to 7 are valid and the strip calls refuse 8. Calling this again discards
        // earlier options.
        s_.stripOptions_.assign(static_cast<size_t>(first), 0);
    }
    // The key itself is created by the first value written.
    ResetProfilingSettings(0);
    return S_OK;
}

// Returns a copy, so callers can work on the registry after the lock is released. The default
// covers the time before InitSettings has set a key.
std::u16string CStudioProfiling::HomeKey() {
    std::lock_guard lock(s_.profileLock_);
    return s_.homeKey_.empty() ? std::u16string(kDefaultHome) : s_.homeKey_;
}

// Must not be called with the profile lock held: HomeKey takes that lock, and a std::mutex cannot
// be locked twice by one thread. The result is S_OK even when the write fails, so setters can
// return it directly.
HRESULT CStudioProfiling::StoreProfile(const char16_t* name, ULONG value, bool persist) {
    if (!persist) return S_OK;
    const auto [root, path] = RootAndPath(HomeKey());
    // Registry failures leave the value in memory standing.
    if (auto key = root.Create(path + u"\\TarnProfiling")) key.value.SetDword(name, value);
    return S_OK;
}

// One value for the strips as a whole, kept apart from the per-strip options: setting it does not
// change the entries of stripOptions_.
HRESULT CStudioProfiling::SetMixerStripsOption(ULONG option) {
    std::lock_guard lock(s_.stripOptionsLock_);
    s_.stripsOption_ = option;
    return S_OK;
}

HRESULT CStudioProfiling::SetMixerStripOption(ULONG strip, ULONG option) {
    std::lock_guard lock(s_.stripOptionsLock_);
    if (strip >= s_.stripOptions_.size()) return E_INVALIDARG;
    s_.stripOptions_[strip] = option;
    return S_OK;
}

ULONG CStudioProfiling::MixerStripsOption() {
    std::lock_guard lock(s_.stripOptionsLock_);
    return s_.stripsOption_;
}

HRESULT CStudioProfiling::GetMixerStripOption(ULONG strip, ULONG* option) {
    std::lock_guard lock(s_.stripOptionsLock_);
    if (option == nullptr) return E_POINTER;
    if (strip >= s_.stripOptions_.size()) return E_INVALIDARG;
    *option = s_.stripOptions_[strip];
    return S_OK;
}

// Hands the profile to its users after a change. It copies the profile under the lock and calls
// out with the lock released, so callers must have left their own locked block first. Burst and
// burst granularity are not passed on here.
void CStudioProfiling::ApplyProfile() {
    CStudioState::Profile p;
    {
        std::lock_guard lock(s_.profileLock_);
        p = s_.profile_;
    }
    // Playback and record may each be absent; the values then simply stay in the profile.
    if (s_.playback_) s_.playback_->SetProfile(p.cacheLength, p.threshold, p.stallThreshold);
    if (s_.record_) s_.record_->SetCacheLength(p.recordCacheLength);
    // The setting is a number but its use is a flag: any value other than 0 turns the aligned
    // loops on.
    s_.frameAlignedLoops_.store(p.videoFrameLoops != 0);
}

// Callers must not hold the profile lock, since it is taken here. It is released again before the
// manager is called for the rate and the streams. Without a manager there is nobody to tell, and
// the profile keeps the value.
void CStudioProfiling::SendKernelThresholds() {
    if (s_.manager_ == nullptr) return;
    ULONG threshold = 0;
    {
        std::lock_guard lock(s_.profileLock_);
        threshold = s_.profile_.threshold;
    }
    // The multiplication is done in 64 bits and then capped. With a factor of 4, a threshold of
    // 0x50000000 gives 0x140000000, which goes out as 0xFFFFFFFF; cast directly, it would wrap to
    // 0x40000000.
    const LONGLONG value = LONGLONG{threshold} * RateFactor();
    const ULONG samples = static_cast<ULONG>(std::min<LONGLONG>(value, 0xFFFFFFFF));
    const ULONG_PTR handle = s_.Handle();
    // Reaches the playback streams that exist at this moment; a stream added afterwards gets
    // nothing from this call.
    for (ULONG stream : s_.PlaybackStreams()) {
        s_.manager_->SetPlaybackTrackCacheThreshold(handle, stream, samples);
        s_.manager_->SetPlaybackTrackStallThreshold(handle, stream, samples);
    }
}

// Reads the stored settings over those in memory. Some missing values are derived from the cache
// length, others keep what memory holds. The manager is asked for its mode and engine state before
// the profile lock is taken, so the lock is not held across those calls.
HRESULT CStudioProfiling::LoadProfilingSettings() {
    tagTarnRunningMode running = TarnRM_REALTIME;
    const bool render = s_.manager_ != nullptr &&
                        SUCCEEDED(s_.manager_->GetRunningMode(&running)) &&
                        running == TarnRM_RENDER;
    const bool engineStarted = s_.manager_ != nullptr && s_.manager_->IsEngineStarted();
    const auto [root, path] = RootAndPath(HomeKey());
    auto key = root.Open(path + u"\\TarnProfiling");
    // Without a key nothing was ever stored: the settings in memory stand, and this is not an
    // error.
    if (!key) return S_OK;
    const auto read = [&key](const char16_t* name) { return key.value.QueryDword(name); };
    {
        std::lock_guard lock(s_.profileLock_);
        CStudioState::Profile& p = s_.profile_;
        // Has to come first, because the fallbacks for the threshold, stall threshold and burst
        // granularity below are fractions of this length.
        if (auto v = read(u"PlaybackCacheLength")) p.cacheLength = v.value;
        // The fallback is 15/16 of the cache length: 16384 gives 15360. The product is formed in
        // 64 bits because a length above 286331153 times 15 would not fit in 32.
        if (auto v = read(u"PlaybackThreshold"))
            p.threshold = v.value;
        else
            p.threshold = static_cast<ULONG>(ULONGLONG{p.cacheLength} * 15 / 16);
        if (auto v = read(u"PlaybackStallThreshold")) {
            // Written for "no stall detection".
            p.stallThreshold = v.value == kNoStallDetection ? 0 : v.value;
        } else {
            // The fallback is 1/16 of the cache length with a floor. A length of 16384 gives 1024,
            // raised to 2048 when rendering; a length of 4096 gives 256, raised to 512 or 2048.
            p.stallThreshold = std::max<ULONG>(p.cacheLength / 16, render ? 2048 : 512);
        }
        // Burst has no derived fallback: when it is missing, the value already in memory stays.
        if (auto v = read(u"PlaybackBurst")) p.burst = v.value;
        if (auto v = read(u"PlaybackBurstGranularity"))
            p.burstGranularity = v.value;
        else
            p.burstGranularity = p.cacheLength / 16;
        // A stored value wins. Without one, a started engine turns the loops off; otherwise the
        // value in memory stays, which after a reset without the engine is 1.
        if (auto v = read(u"PlaybackVideoFrameLoops2"))
            p.videoFrameLoops = v.value;
        else if (engineStarted)
            p.videoFrameLoops = 0;
        if (auto v = read(u"RecordCacheLength")) p.recordCacheLength = v.value;
    }
    // Both calls lock the profile themselves, so they come after the block above has released it.
    ApplyProfile();
    SendKernelThresholds();
    return S_OK;
}

// A default-constructed profile supplies the factory values. Memory and the users of the settings
// change in any case; the registry follows only when persist is not 0.
HRESULT CStudioProfiling::ResetProfilingSettings(LONG persist) {
    const bool engineStarted = s_.manager_ != nullptr && s_.manager_->IsEngineStarted();
    CStudioState::Profile p;
    p.videoFrameLoops = engineStarted ? 0 : 1;
    {
        std::lock_guard lock(s_.profileLock_);
        s_.profile_ = p;
    }
    ApplyProfile();
    SendKernelThresholds();
    if (persist != 0) {
        StoreProfile(u"PlaybackCacheLength", p.cacheLength, true);
        StoreProfile(u"PlaybackThreshold", p.threshold, true);
        StoreProfile(u"PlaybackStallThreshold", p.stallThreshold, true);
        StoreProfile(u"PlaybackBurst", p.burst, true);
        StoreProfile(u"PlaybackBurstGranularity", p.burstGranularity, true);
        // The video frame loops are removed rather than written, because their default depends on
        // the engine. With no stored value, a later load decides again by the engine's state then,
        // instead of being tied to today's.
        const auto [root, path] = RootAndPath(HomeKey());
        if (auto key = root.Open(path + u"\\TarnProfiling", platform::KEY_ALL_ACCESS))
            key.value.DeleteValue(u"PlaybackVideoFrameLoops2");
        StoreProfile(u"RecordCacheLength", p.recordCacheLength, true);
    }
    return S_OK;
}

// This setter and SetPlaybackThreshold together keep the threshold at or below the cache length.
// To go below the current threshold, lower the threshold first: with a threshold of 15360, a
// length of 8192 is refused and 15360 is accepted.
HRESULT CStudioProfiling::SetPlaybackCacheLength(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        if (v < s_.profile_.threshold) return kInvalidParameter;
        s_.profile_.cacheLength = v;
    }
    // The kernel thresholds do not depend on the cache length, so they are not sent again here.
    ApplyProfile();
    return StoreProfile(u"PlaybackCacheLength", v, persist != 0);
}

// The value must lie between the stall threshold and the cache length, both ends included. When
// raising both lengths, set the cache length first; when lowering, set the stall threshold first.
HRESULT CStudioProfiling::SetPlaybackThreshold(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        if (v > s_.profile_.cacheLength || v < s_.profile_.stallThreshold) return kInvalidParameter;
        s_.profile_.threshold = v;
    }
    ApplyProfile();
    // The kernel tracks hold their own scaled copy of this threshold, which ApplyProfile does not
    // update.
    SendKernelThresholds();
    return StoreProfile(u"PlaybackThreshold", v, persist != 0);
}

HRESULT CStudioProfiling::SetPlaybackStallThreshold(ULONG v, LONG persist) {
    tagTarnRunningMode running = TarnRM_REALTIME;
    const bool render = s_.manager_ != nullptr &&
                        SUCCEEDED(s_.manager_->GetRunningMode(&running)) &&
                        running == TarnRM_RENDER;
    ULONG stored = 0;
    {
        std::lock_guard lock(s_.profileLock_);
        // The marker is the largest ULONG and would fail the comparison with nearly any threshold,
        // so it is exempted from it.
        if (v != kNoStallDetection && v > s_.profile_.threshold) return kInvalidParameter;
        // All bits set means no stall detection, kept so across restarts.
        stored = v == kNoStallDetection ? 0 : std::max<ULONG>(v, render ? 2048 : 512);
        // Small values are raised to the floor: 100 becomes 512, or 2048 when rendering. So does
        // 0, which means that detection is turned off with the marker and not with 0.
        s_.profile_.stallThreshold = stored;
    }
    ApplyProfile();
    // The registry gets the raised value, not the one passed in, so 100 is stored as 512. For the
    // marker it gets the marker itself, which LoadProfilingSettings turns back into 0.
    return StoreProfile(u"PlaybackStallThreshold", v == kNoStallDetection ? v : stored,
                        persist != 0);
}

HRESULT CStudioProfiling::GetPlaybackCacheLength(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.cacheLength, v);
}

HRESULT CStudioProfiling::GetPlaybackThreshold(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.threshold, v);
}

HRESULT CStudioProfiling::GetPlaybackStallThreshold(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.stallThreshold, v);
}

HRESULT CStudioProfiling::GetPlaybackBurst(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.burst, v);
}

HRESULT CStudioProfiling::GetPlaybackBurstGranularity(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.burstGranularity, v);
}

HRESULT CStudioProfiling::GetPlaybackVideoFrameLoops(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.videoFrameLoops, v);
}

HRESULT CStudioProfiling::GetRecordCacheLength(ULONG* v) {
    return ReadProfile(s_.profileLock_, s_.profile_.recordCacheLength, v);
}

// Burst is not part of what ApplyProfile hands out, so storing it in the profile and, if asked, in
// the registry is all there is to do.
HRESULT CStudioProfiling::SetPlaybackBurst(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        s_.profile_.burst = v;
    }
    return StoreProfile(u"PlaybackBurst", v, persist != 0);
}

HRESULT CStudioProfiling::SetPlaybackBurstGranularity(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        s_.profile_.burstGranularity = v;
    }
    return StoreProfile(u"PlaybackBurstGranularity", v, persist != 0);
}

// ApplyProfile is needed to refresh the frame-aligned flag. The registry name ends in 2 and must
// stay the same as the one read at load and deleted at reset.
HRESULT CStudioProfiling::SetPlaybackVideoFrameLoops(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        s_.profile_.videoFrameLoops = v;
    }
    ApplyProfile();
    return StoreProfile(u"PlaybackVideoFrameLoops2", v, persist != 0);
}

HRESULT CStudioProfiling::SetRecordCacheLength(ULONG v, LONG persist) {
    {
        std::lock_guard lock(s_.profileLock_);
        s_.profile_.recordCacheLength = v;
    }
    ApplyProfile();
    return StoreProfile(u"RecordCacheLength", v, persist != 0);
}

// Reports each option as off, whatever its number, and fails only for a null pointer.
HRESULT CStudioProfiling::IsProfilingOptionEnabled(ULONG, LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = 0;
    return S_OK;
}

// A source is built only when the window is about to open. Closing, or showing a window that is
// already open, passes null, so no second source attaches itself to the feed as a reader.
HRESULT CStudioProfiling::ShowPlaybackStatistics(LONG show, ULONG_PTR parameter) {
    constexpr auto kind = monitoring::WindowKind::PlaybackStatistics;
    return ShowStudioWindow(
        s_.statisticsWindow_, kind, show, parameter,
        show != 0 && !s_.statisticsWindow_.IsOpen() ? WindowSource(kind) : nullptr);
}

HRESULT CStudioProfiling::IsPlaybackStatisticsShown(LONG* shown) {
    if (shown == nullptr) return E_POINTER;
    *shown = s_.statisticsWindow_.IsOpen() ? 1 : 0;
    return S_OK;
}

// Follows the same pattern as the statistics window, but its source writes settings, so changes
// made in the dialog go through this object's own setters and their checks.
HRESULT CStudioProfiling::ShowPlaybackProfiling(LONG show, ULONG_PTR parameter) {
    constexpr auto kind = monitoring::WindowKind::PlaybackProfiling;
    return ShowStudioWindow(
        s_.profilingWindow_, kind, show, parameter,
        show != 0 && !s_.profilingWindow_.IsOpen() ? WindowSource(kind) : nullptr);
}

HRESULT CStudioProfiling::IsPlaybackProfilingShown(LONG* shown) {
    if (shown == nullptr) return E_POINTER;
    *shown = s_.profilingWindow_.IsOpen() ? 1 : 0;
    return S_OK;
}

// The size is checked before playback is looked at, so a bad one is refused in either case.
// Without playback a good size is accepted but not kept, and GetRequestChunk goes on answering the
// default.
HRESULT CStudioProfiling::SetRequestChunk(ULONG samples) {
    if (!ValidRequestSize(samples)) return E_INVALIDARG;
    if (s_.playback_) s_.playback_->SetRequestChunk(samples);
    return S_OK;
}

HRESULT CStudioProfiling::GetRequestChunk(ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    *samples = s_.playback_ ? s_.playback_->RequestChunk() : CStudioPlayback::kDefaultRequestChunk;
    return S_OK;
}

HRESULT CStudioProfiling::SetMinimumRequest(ULONG samples) {
    if (!ValidRequestSize(samples)) return E_INVALIDARG;
    if (s_.playback_) s_.playback_->SetMinimumRequest(samples);
    return S_OK;
}

HRESULT CStudioProfiling::GetMinimumRequest(ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    *samples =
        s_.playback_ ? s_.playback_->MinimumRequest() : CStudioPlayback::kDefaultMinimumRequest;
    return S_OK;
}

// Falls back to 1 without a manager, when the rate cannot be read or when the rate has no factor.
// The result is at least 1, so scaling never yields a negative length or turns a setting into 0.
LONG CStudioProfiling::RateFactor() {
    tagTarnSamplingRate rate{};
    if (s_.manager_ == nullptr || FAILED(s_.manager_->GetSamplingRate(&rate))) return 1;
    return std::max<LONG>(1, SamplingRateFactor(rate).value_or(1));
}

// The member pointer picks the setting, so the four scaled getters share one locked read. The lock
// is released before RateFactor calls the manager. The result is 64 bits wide and needs no cap:
// 16384 with a factor of 2 gives 32768.
ULONGLONG CStudioProfiling::Scaled(ULONG CStudioState::Profile::*setting) {
    ULONG value = 0;
    {
        std::lock_guard lock(s_.profileLock_);
        value = s_.profile_.*setting;
    }
    return ULONGLONG{value} * static_cast<ULONGLONG>(RateFactor());
}

ULONGLONG CStudioProfiling::GetScaledPlaybackCacheLength() {
    return Scaled(&CStudioState::Profile::cacheLength);
}

ULONGLONG CStudioProfiling::GetScaledPlaybackThreshold() {
    return Scaled(&CStudioState::Profile::threshold);
}

ULONGLONG CStudioProfiling::GetScaledPlaybackStallThreshold() {
    return Scaled(&CStudioState::Profile::stallThreshold);
}

ULONGLONG CStudioProfiling::GetScaledRecordCacheLength() {
    return Scaled(&CStudioState::Profile::recordCacheLength);
}

monitoring::WindowSourcePtr CStudioProfiling::WindowSource(monitoring::WindowKind kind) {
    switch (kind) {
        case monitoring::WindowKind::PlaybackStatistics:
            // The feed is made on the first request and then kept by the studio's state, so
            // reopening the window attaches to the same feed.
            if (!s_.statisticsFeedOwner_) {
                s_.statisticsFeedOwner_ = std::make_shared<monitoring::CPlaybackStatisticsFeed>();
                // Published only after the feed is fully built: the release store lets a thread
                // that loads the pointer with acquire see a complete object. The owner set just
                // before keeps it alive.
                s_.statisticsFeed_.store(s_.statisticsFeedOwner_.get(), std::memory_order_release);
            }
            return std::make_unique<CPlaybackStatisticsSource>(*this, s_, s_.statisticsFeedOwner_);
        case monitoring::WindowKind::PlaybackProfiling:
            return std::make_unique<CPlaybackProfilingSource>(*this);
        // The studio has no source for other kinds of window.
        default:
            return nullptr;
    }
}

}  // namespace tarn::studio
