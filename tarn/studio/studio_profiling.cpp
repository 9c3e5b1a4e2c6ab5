// The studio's streaming settings: kept in the studio, read from and written to the user's
// "TarnProfiling" key, handed to the playback cache, the record path and the kernel tracks.

#include <log4cxx/logger.h>

#include <algorithm>
#include <utility>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "tarn/studio/studio.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

namespace {

// S_OK once the window is open or closed; E_NOT_VALID_STATE (logged) when it cannot be shown.
HRESULT ShowStudioWindow(ui::windows::CWindowSlot& slot, ui::windows::WindowKind kind, LONG show,
                         ULONG_PTR parent, ui::windows::WindowSourcePtr source) {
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

constexpr HRESULT kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER, as the hosts expect it
constexpr ULONG kNoStallDetection = 0xFFFFFFFFu;
constexpr char16_t kDefaultHome[] = u"Software\\Corvane\\Tarn";

bool ValidRequestSize(ULONG v) {
    return v >= 1024 && v % 512 == 0;
}

// A key named from its root ("HKEY_LOCAL_MACHINE\\...", as the manager's home key is) or a
// path of the user's: the root to open from and the path below it.
std::pair<platform::RegistryKey, std::u16string> RootAndPath(const std::u16string& home) {
    for (const auto root : {platform::RegistryRoot::CurrentUser,
                            platform::RegistryRoot::LocalMachine,
                            platform::RegistryRoot::ClassesRoot}) {
        auto key = platform::RegistryKey::Predefined(root);
        const std::u16string prefix = key.Path() + u"\\";
        if (home.size() > prefix.size() && home.compare(0, prefix.size(), prefix) == 0)
            return {std::move(key), home.substr(prefix.size())};
    }
    return {platform::RegistryKey::CurrentUser(), home};
}

}  // namespace

HRESULT CStudio::InitSettings(std::u16string homeKey, ULONG_PTR first, ULONG_PTR second) {
    {
        std::lock_guard lock(profileLock_);
        homeKey_ = homeKey.empty() ? std::u16string(kDefaultHome) : std::move(homeKey);
        initFirst_ = first;
        initSecond_ = second;
    }
    {
        std::lock_guard lock(stripOptionsLock_);
        stripOptions_.assign(static_cast<size_t>(first), 0);
    }
    // The key itself is created by the first value written.
    ResetProfilingSettings(0);
    return S_OK;
}

std::u16string CStudio::HomeKey() {
    std::lock_guard lock(profileLock_);
    return homeKey_.empty() ? std::u16string(kDefaultHome) : homeKey_;
}

HRESULT CStudio::StoreProfile(const char16_t* name, ULONG value, bool persist) {
    if (!persist) return S_OK;
    const auto [root, path] = RootAndPath(HomeKey());
    // Registry failures leave the value in memory standing.
    if (auto key = root.Create(path + u"\\TarnProfiling")) key.value.SetDword(name, value);
    return S_OK;
}

HRESULT CStudio::SetMixerStripsOption(ULONG option) {
    std::lock_guard lock(stripOptionsLock_);
    stripsOption_ = option;
    return S_OK;
}

HRESULT CStudio::SetMixerStripOption(ULONG strip, ULONG option) {
    std::lock_guard lock(stripOptionsLock_);
    if (strip >= stripOptions_.size()) return E_INVALIDARG;
    stripOptions_[strip] = option;
    return S_OK;
}

ULONG CStudio::MixerStripsOption() {
    std::lock_guard lock(stripOptionsLock_);
    return stripsOption_;
}

HRESULT CStudio::GetMixerStripOption(ULONG strip, ULONG* option) {
    std::lock_guard lock(stripOptionsLock_);
    if (option == nullptr) return E_POINTER;
    if (strip >= stripOptions_.size()) return E_INVALIDARG;
    *option = stripOptions_[strip];
    return S_OK;
}

void CStudio::ApplyProfile() {
    Profile p;
    {
        std::lock_guard lock(profileLock_);
        p = profile_;
    }
    if (playback_) playback_->SetProfile(p.cacheLength, p.threshold, p.stallThreshold);
    if (record_) record_->SetCacheLength(p.recordCacheLength);
    SetFrameAlignedLoops(p.videoFrameLoops != 0);
}

void CStudio::SendKernelThresholds() {
    if (manager_ == nullptr) return;
    ULONG threshold = 0;
    {
        std::lock_guard lock(profileLock_);
        threshold = profile_.threshold;
    }
    const LONGLONG value = LONGLONG{threshold} * RateFactor();
    const ULONG samples = static_cast<ULONG>(std::min<LONGLONG>(value, 0xFFFFFFFF));
    const ULONG_PTR handle = Handle();
    for (ULONG stream : PlaybackStreams()) {
        manager_->SetPlaybackTrackCacheThreshold(handle, stream, samples);
        manager_->SetPlaybackTrackStallThreshold(handle, stream, samples);
    }
}

HRESULT CStudio::LoadProfilingSettings() {
    tagTarnRunningMode running = TarnRM_REALTIME;
    const bool render = manager_ != nullptr && SUCCEEDED(manager_->GetRunningMode(&running)) &&
                        running == TarnRM_RENDER;
    const bool engineStarted = manager_ != nullptr && manager_->IsEngineStarted();
    const auto [root, path] = RootAndPath(HomeKey());
    auto key = root.Open(path + u"\\TarnProfiling");
    if (!key) return S_OK;
    const auto read = [&key](const char16_t* name) { return key.value.QueryDword(name); };
    {
        std::lock_guard lock(profileLock_);
        Profile& p = profile_;
        if (auto v = read(u"PlaybackCacheLength")) p.cacheLength = v.value;
        if (auto v = read(u"PlaybackThreshold"))
            p.threshold = v.value;
        else
            p.threshold = static_cast<ULONG>(ULONGLONG{p.cacheLength} * 15 / 16);
        if (auto v = read(u"PlaybackStallThreshold")) {
            // Written for "no stall detection".
            p.stallThreshold = v.value == kNoStallDetection ? 0 : v.value;
        } else {
            p.stallThreshold = std::max<ULONG>(p.cacheLength / 16, render ? 2048 : 512);
        }
        if (auto v = read(u"PlaybackBurst")) p.burst = v.value;
        if (auto v = read(u"PlaybackBurstGranularity"))
            p.burstGranularity = v.value;
        else
            p.burstGranularity = p.cacheLength / 16;
        if (auto v = read(u"PlaybackVideoFrameLoops2"))
            p.videoFrameLoops = v.value;
        else if (engineStarted)
            p.videoFrameLoops = 0;
        if (auto v = read(u"RecordCacheLength")) p.recordCacheLength = v.value;
    }
    ApplyProfile();
    SendKernelThresholds();
    return S_OK;
}

HRESULT CStudio::ResetProfilingSettings(LONG persist) {
    const bool engineStarted = manager_ != nullptr && manager_->IsEngineStarted();
    Profile p;
    p.videoFrameLoops = engineStarted ? 0 : 1;
    {
        std::lock_guard lock(profileLock_);
        profile_ = p;
    }
    ApplyProfile();
    SendKernelThresholds();
    if (persist != 0) {
        StoreProfile(u"PlaybackCacheLength", p.cacheLength, true);
        StoreProfile(u"PlaybackThreshold", p.threshold, true);
        StoreProfile(u"PlaybackStallThreshold", p.stallThreshold, true);
        StoreProfile(u"PlaybackBurst", p.burst, true);
        StoreProfile(u"PlaybackBurstGranularity", p.burstGranularity, true);
        const auto [root, path] = RootAndPath(HomeKey());
        if (auto key = root.Open(path + u"\\TarnProfiling", platform::KEY_ALL_ACCESS))
            key.value.DeleteValue(u"PlaybackVideoFrameLoops2");
        StoreProfile(u"RecordCacheLength", p.recordCacheLength, true);
    }
    return S_OK;
}

HRESULT CStudio::SetPlaybackCacheLength(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        if (v < profile_.threshold) return kInvalidParameter;
        profile_.cacheLength = v;
    }
    ApplyProfile();
    return StoreProfile(u"PlaybackCacheLength", v, persist != 0);
}

HRESULT CStudio::SetPlaybackThreshold(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        if (v > profile_.cacheLength || v < profile_.stallThreshold) return kInvalidParameter;
        profile_.threshold = v;
    }
    ApplyProfile();
    SendKernelThresholds();
    return StoreProfile(u"PlaybackThreshold", v, persist != 0);
}

HRESULT CStudio::SetPlaybackStallThreshold(ULONG v, LONG persist) {
    tagTarnRunningMode running = TarnRM_REALTIME;
    const bool render = manager_ != nullptr && SUCCEEDED(manager_->GetRunningMode(&running)) &&
                        running == TarnRM_RENDER;
    ULONG stored = 0;
    {
        std::lock_guard lock(profileLock_);
        if (v != kNoStallDetection && v > profile_.threshold) return kInvalidParameter;
        // All bits set means no stall detection, kept so across restarts.
        stored = v == kNoStallDetection ? 0 : std::max<ULONG>(v, render ? 2048 : 512);
        profile_.stallThreshold = stored;
    }
    ApplyProfile();
    return StoreProfile(u"PlaybackStallThreshold", v == kNoStallDetection ? v : stored,
                        persist != 0);
}

namespace {
template <typename T>
HRESULT ReadProfile(std::mutex& lock, const T& field, ULONG* out) {
    if (out == nullptr) return E_POINTER;
    std::lock_guard guard(lock);
    *out = field;
    return S_OK;
}
}  // namespace

HRESULT CStudio::GetPlaybackCacheLength(ULONG* v) {
    return ReadProfile(profileLock_, profile_.cacheLength, v);
}
HRESULT CStudio::GetPlaybackThreshold(ULONG* v) {
    return ReadProfile(profileLock_, profile_.threshold, v);
}
HRESULT CStudio::GetPlaybackStallThreshold(ULONG* v) {
    return ReadProfile(profileLock_, profile_.stallThreshold, v);
}
HRESULT CStudio::GetPlaybackBurst(ULONG* v) {
    return ReadProfile(profileLock_, profile_.burst, v);
}
HRESULT CStudio::GetPlaybackBurstGranularity(ULONG* v) {
    return ReadProfile(profileLock_, profile_.burstGranularity, v);
}
HRESULT CStudio::GetPlaybackVideoFrameLoops(ULONG* v) {
    return ReadProfile(profileLock_, profile_.videoFrameLoops, v);
}
HRESULT CStudio::GetRecordCacheLength(ULONG* v) {
    return ReadProfile(profileLock_, profile_.recordCacheLength, v);
}

HRESULT CStudio::SetPlaybackBurst(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        profile_.burst = v;
    }
    return StoreProfile(u"PlaybackBurst", v, persist != 0);
}
HRESULT CStudio::SetPlaybackBurstGranularity(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        profile_.burstGranularity = v;
    }
    return StoreProfile(u"PlaybackBurstGranularity", v, persist != 0);
}
HRESULT CStudio::SetPlaybackVideoFrameLoops(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        profile_.videoFrameLoops = v;
    }
    ApplyProfile();
    return StoreProfile(u"PlaybackVideoFrameLoops2", v, persist != 0);
}
HRESULT CStudio::SetRecordCacheLength(ULONG v, LONG persist) {
    {
        std::lock_guard lock(profileLock_);
        profile_.recordCacheLength = v;
    }
    ApplyProfile();
    return StoreProfile(u"RecordCacheLength", v, persist != 0);
}

HRESULT CStudio::IsProfilingOptionEnabled(ULONG, LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = 0;
    return S_OK;
}

HRESULT CStudio::ShowPlaybackStatistics(LONG show, ULONG_PTR parameter) {
    constexpr auto kind = ui::windows::WindowKind::PlaybackStatistics;
    return ShowStudioWindow(statisticsWindow_, kind, show, parameter,
                            show != 0 && !statisticsWindow_.IsOpen() ? WindowSource(kind) : nullptr);
}
HRESULT CStudio::IsPlaybackStatisticsShown(LONG* shown) {
    if (shown == nullptr) return E_POINTER;
    *shown = statisticsWindow_.IsOpen() ? 1 : 0;
    return S_OK;
}
HRESULT CStudio::ShowPlaybackProfiling(LONG show, ULONG_PTR parameter) {
    constexpr auto kind = ui::windows::WindowKind::PlaybackProfiling;
    return ShowStudioWindow(profilingWindow_, kind, show, parameter,
                            show != 0 && !profilingWindow_.IsOpen() ? WindowSource(kind) : nullptr);
}
HRESULT CStudio::IsPlaybackProfilingShown(LONG* shown) {
    if (shown == nullptr) return E_POINTER;
    *shown = profilingWindow_.IsOpen() ? 1 : 0;
    return S_OK;
}

// ---- trace files ----------------------------------------------------------------------------

HRESULT CStudio::OpenPlaybackTraceFile(const OLECHAR* path) {
    if (path == nullptr) return E_INVALIDARG;
    if (!playbackTraceFile_.Open(platform::Utf16ToUtf8(path))) return E_FAIL;
    if (playback_) {
        playback_->SendThread().playbackTrace.store(&playbackTraceFile_);
        playback_->ReceiveThread().playbackTrace.store(&playbackTraceFile_);
    }
    return S_OK;
}

HRESULT CStudio::OpenRecordTraceFile(const OLECHAR* path) {
    if (path == nullptr) return E_INVALIDARG;
    if (!recordTraceFile_.Open(platform::Utf16ToUtf8(path))) return E_FAIL;
    if (playback_) {
        playback_->SendThread().recordTrace.store(&recordTraceFile_);
        playback_->ReceiveThread().recordTrace.store(&recordTraceFile_);
    }
    return S_OK;
}

// ---- ITarnProfilingPrivate ------------------------------------------------------------------

HRESULT CStudio::SetRequestChunk(ULONG samples) {
    if (!ValidRequestSize(samples)) return E_INVALIDARG;
    if (playback_) playback_->SetRequestChunk(samples);
    return S_OK;
}
HRESULT CStudio::GetRequestChunk(ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    *samples = playback_ ? playback_->RequestChunk() : CStudioPlayback::kDefaultRequestChunk;
    return S_OK;
}
HRESULT CStudio::SetMinimumRequest(ULONG samples) {
    if (!ValidRequestSize(samples)) return E_INVALIDARG;
    if (playback_) playback_->SetMinimumRequest(samples);
    return S_OK;
}
HRESULT CStudio::GetMinimumRequest(ULONG* samples) {
    if (samples == nullptr) return E_INVALIDARG;
    *samples = playback_ ? playback_->MinimumRequest() : CStudioPlayback::kDefaultMinimumRequest;
    return S_OK;
}

}  // namespace tarn::studio
