// What a studio asks of the manager's own figures: the buffer budget, the latencies, the
// engine's load and clock, the DSP boards' delay flag, the record groups and the final-check
// metering module that feeds the studio's Pellix loggers.

#include <algorithm>

#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studio_link.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/timecode/manager_timecode.h"

namespace tarn::com {

HRESULT CManagerStudioLink::GetBufferCapacity(ULONG channels, tagTarnSamplingRate rate,
                                              ULONG* samples) {
    return studios_.Monitoring().GetSampleBudget(channels, 0, rate, samples);
}

bool CManagerStudioLink::GetDspCardDelayFlag() {
    // Boards with sensors (a newer revision) answer the board-monitoring question with 1; they
    // carry the extra output delay.
    LONG monitored = 0;
    return SUCCEEDED(studios_.Cards().IsBoardRevisionMonitored(0, &monitored, 0)) &&
           monitored != 0;
}

HRESULT CManagerStudioLink::GetPellixLoggingConfiguration(ULONG_PTR handle,
                                                          studio::PellixLoggingConfiguration* c) {
    if (c == nullptr) return E_POINTER;
    LONG stereo[2] = {-1, -1};
    LONG surround[2] = {-1, -1};
    FLOAT rate = 0.0f;
    // S_FALSE: the studio's kernel has no metering module, so there is nothing to log.
    HRESULT hr = StudioPellixMetering08(handle, &stereo[0], &stereo[1]);
    if (hr == S_OK) hr = StudioPellixMetering11(handle, &surround[0], &surround[1]);
    if (hr == S_OK) hr = StudioPellixMetering04(handle, &rate);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    *c = {};
    c->stereoLayout = static_cast<ULONG>(stereo[0]);
    c->stereoChannels = static_cast<ULONG>(stereo[1]);
    c->surroundLayout = static_cast<ULONG>(surround[0]);
    c->surroundChannels = static_cast<ULONG>(surround[1]);
    c->samplingRate = rate > 0.0f ? static_cast<ULONG>(rate) : 0;
    return S_OK;
}

HRESULT CManagerStudioLink::EnablePellixLogging(ULONG_PTR handle, bool enable) {
    const HRESULT hr = enable ? StudioPellixMetering99(handle, 0) : StudioPellixMetering100(handle);
    return hr == S_OK ? S_OK : (FAILED(hr) ? hr : E_FAIL);
}

HRESULT CManagerStudioLink::GetIOLatency(ULONG* samples) {
    if (samples == nullptr) return E_POINTER;
    ULONG input = 0;
    ULONG output = 0;
    HRESULT hr = studios_.Monitoring().GetInputLatency(&input);
    if (SUCCEEDED(hr)) hr = studios_.Monitoring().GetOutputLatency(&output);
    if (FAILED(hr)) return hr;
    *samples = input + output;
    return S_OK;
}

HRESULT CManagerStudioLink::SetTimeCodeDirection(LONG reverse) {
    return studios_.TimeCode().SetTimeCodeValueD(reverse != 0 ? 1 : 0);
}

HRESULT CManagerStudioLink::GetEngineLoad(FLOAT* current, FLOAT* peak) {
    if (current == nullptr || peak == nullptr) return E_POINTER;
    CManagerMonitoring& monitoring = studios_.Monitoring();
    ULONG cores = 0;
    HRESULT hr = monitoring.GetCoreCount(&cores);
    if (FAILED(hr)) return hr;
    // The busiest core's real-time load, and the busiest host-insert worker's peak.
    FLOAT busiest = 0.0f;
    for (ULONG core = 0; core < cores; ++core) {
        FLOAT load = 0.0f, background = 0.0f;
        LONG overload = 0;
        hr = monitoring.GetStudioCoreLoad(core, &load, &background, &overload);
        if (FAILED(hr)) return hr;
        busiest = std::max(busiest, load);
    }
    FLOAT worst = 0.0f;
    ULONG workers = 0;
    if (SUCCEEDED(monitoring.GetHostInsertThreadCount(&workers))) {
        for (ULONG worker = 0; worker < workers; ++worker) {
            FLOAT load = 0.0f;
            if (SUCCEEDED(monitoring.GetStudioHostInsertThreadLoad(worker, &load)))
                worst = std::max(worst, load);
        }
    }
    *current = busiest;
    *peak = worst;
    return S_OK;
}

HRESULT CManagerStudioLink::GetRecordStreamGroupFlag(ULONG_PTR handle, ULONG stream,
                                                     LONG* flag) {
    return studios_.GetRecordStreamPreMixFlag(reinterpret_cast<const CStudioData*>(handle), stream,
                                              flag);
}

HRESULT CManagerStudioLink::SetVarispeedMode(tagTarnVarispeedMode mode) {
    return studios_.Platform().SetVarispeedMode(mode);
}

HRESULT CManagerStudioLink::SetVarispeedRatio(FLOAT ratio) {
    return studios_.Platform().SetVarispeedRatio(ratio);
}

}  // namespace tarn::com
