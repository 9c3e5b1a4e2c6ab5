#pragma once
// The studio's profiling facet: the streaming settings (cache, thresholds, bursts, request
// sizes) kept in the studio and stored for the user, the mixer options the studio was created
// with, and the playback statistics and profiling windows with what they read.

#include <string>

#include "tarn/monitoring/monitoring_window.h"
#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_state.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::studio {

class CStudioProfiling final : public StudioFacet<ITarnProfiling, ITarnProfilingPrivate> {
public:
    using StudioFacet::StudioFacet;

    // ITarnProfiling
    HRESULT LoadProfilingSettings() override;
    HRESULT ResetProfilingSettings(LONG persist) override;
    HRESULT SetPlaybackCacheLength(ULONG v, LONG persist) override;
    HRESULT GetPlaybackCacheLength(ULONG* v) override;
    HRESULT SetPlaybackThreshold(ULONG v, LONG persist) override;
    HRESULT GetPlaybackThreshold(ULONG* v) override;
    HRESULT SetPlaybackStallThreshold(ULONG v, LONG persist) override;
    HRESULT GetPlaybackStallThreshold(ULONG* v) override;
    HRESULT SetPlaybackBurst(ULONG v, LONG persist) override;
    HRESULT GetPlaybackBurst(ULONG* v) override;
    HRESULT SetPlaybackBurstGranularity(ULONG v, LONG persist) override;
    HRESULT GetPlaybackBurstGranularity(ULONG* v) override;
    HRESULT SetPlaybackVideoFrameLoops(ULONG v, LONG persist) override;
    HRESULT GetPlaybackVideoFrameLoops(ULONG* v) override;
    HRESULT SetRecordCacheLength(ULONG v, LONG persist) override;
    HRESULT GetRecordCacheLength(ULONG* v) override;
    // Profiling options come from the settings only.
    HRESULT EnableProfilingOption(ULONG, LONG) override { return E_NOTIMPL; }
    HRESULT IsProfilingOptionEnabled(ULONG option, LONG* enabled) override;
    HRESULT ShowPlaybackStatistics(LONG show, ULONG_PTR parameter) override;
    HRESULT IsPlaybackStatisticsShown(LONG* shown) override;
    HRESULT ShowPlaybackProfiling(LONG show, ULONG_PTR parameter) override;
    HRESULT IsPlaybackProfilingShown(LONG* shown) override;
    // ITarnProfilingPrivate
    HRESULT SetRequestChunk(ULONG samples) override;
    HRESULT GetRequestChunk(ULONG* samples) override;
    HRESULT SetMinimumRequest(ULONG samples) override;
    HRESULT GetMinimumRequest(ULONG* samples) override;
    // Home key and the two creation values; the profiling settings go back to their defaults.
    // An empty key: "Software\Corvane\Tarn" of the machine.
    HRESULT InitSettings(std::u16string homeKey, ULONG_PTR first, ULONG_PTR second);
    // The mixer's options as the studio was created with them: one for the studio, one a strip
    // (an input, as InitSettings counted them; E_INVALIDARG beyond).
    HRESULT SetMixerStripsOption(ULONG option);
    HRESULT SetMixerStripOption(ULONG strip, ULONG option);
    ULONG MixerStripsOption();
    HRESULT GetMixerStripOption(ULONG strip, ULONG* option);
    // Sends the playback threshold to every playback track (cache and stall thresholds).
    void SendKernelThresholds();
    // The settings times the rate family factor of the manager's current rate.
    ULONGLONG GetScaledPlaybackCacheLength();
    ULONGLONG GetScaledPlaybackThreshold();
    ULONGLONG GetScaledPlaybackStallThreshold();
    ULONGLONG GetScaledRecordCacheLength();
    // What the studio's window of `kind` reads; null for a kind it has none of.
    monitoring::WindowSourcePtr WindowSource(monitoring::WindowKind kind);

private:
    HRESULT StoreProfile(const char16_t* name, ULONG value, bool persist);
    void ApplyProfile();
    // The rate family factor of the manager's current rate; 1 when it cannot tell.
    LONG RateFactor();
    std::u16string HomeKey();
    ULONGLONG Scaled(ULONG CStudioState::Profile::*setting);
};

}  // namespace tarn::studio
