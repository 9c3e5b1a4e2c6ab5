// The studio's thin COM methods: each reads or writes one studio value or passes its arguments,
// with the studio's handle, through the manager's per-studio dispatch and answers its result.

#include <algorithm>
#include <limits>

#include "tarn/studio/studio.h"

namespace tarn::studio {

// ---- ITarnStudio ----------------------------------------------------------------------------

HRESULT CStudio::IsRunning(LONG* running) {
    return ToManager(&IStudioManager::IsStudioRunning, running);
}

// Asks for the running state before taking the lock, so a failed manager call returns with the
// stored priority untouched. While the studio is not running the value is only stored, and
// GetPriority answers it from there.
HRESULT CStudio::SetPriority(ULONG priority) {
    LONG running = 0;
    const HRESULT hr = IsRunning(&running);
    if (FAILED(hr)) return hr;
    priorityLock_.Enter();
    // The manager is told while priorityLock_ is held, so two callers at once cannot reach it in
    // one order and store their values in the other.
    if (running != 0) ToManager(&IStudioManager::SetStudioPriority, priority);
    priority_ = priority;
    priorityLock_.Leave();
    return S_OK;
}

HRESULT CStudio::GetPriority(ULONG* priority) {
    if (priority == nullptr) return E_POINTER;
    priorityLock_.Enter();
    *priority = priority_;
    priorityLock_.Leave();
    return S_OK;
}

// (sources?, used only?, out)
HRESULT CStudio::GetSources(ITarnSources** out) {
    return ToManager(&IStudioManager::ListStudioSources, false, out);
}
HRESULT CStudio::GetTargets(ITarnTargets** out) {
    return ToManager(&IStudioManager::ListStudioTargets, false, out);
}
// Goes through the same manager call as GetSources; true in place of false asks for the used
// sources alone.
HRESULT CStudio::GetUsedSources(ITarnSources** out) {
    return ToManager(&IStudioManager::ListStudioSources, true, out);
}
HRESULT CStudio::GetUsedTargets(ITarnTargets** out) {
    return ToManager(&IStudioManager::ListStudioTargets, true, out);
}
HRESULT CStudio::AcquireSource(tagTarnSOURCE* source, ULONG_PTR* handle) {
    return ToManager(&IStudioManager::AcquireStudioSource, source, handle);
}
HRESULT CStudio::AcquireTarget(tagTarnTARGET* target, ULONG_PTR* handle) {
    return ToManager(&IStudioManager::AcquireStudioTarget, target, handle);
}
HRESULT CStudio::ReleaseSource(ULONG_PTR handle) {
    if (handle == 0) return E_FAIL;
    return ToManager(&IStudioManager::ReleaseStudioResource, handle);
}
HRESULT CStudio::ReleaseTarget(ULONG_PTR handle) {
    return ToManager(&IStudioManager::ReleaseStudioResource, handle);
}
HRESULT CStudio::PlaybackRecordPrePatch(ULONG_PTR source, ULONG_PTR target, LONG flag) {
    return ToManager(&IStudioManager::PlaybackRecordPrePatch, source, target, flag);
}
HRESULT CStudio::Patch(ULONG_PTR source, ULONG_PTR target) {
    return ToManager(&IStudioManager::Patch, source, target);
}
HRESULT CStudio::UnPatch(ULONG_PTR source, ULONG_PTR target) {
    return ToManager(&IStudioManager::UnPatch, source, target);
}
HRESULT CStudio::UnPatchSource(ULONG_PTR source) {
    return ToManager(&IStudioManager::UnPatchByHandle, source);
}
HRESULT CStudio::UnPatchTarget(ULONG_PTR target) {
    return ToManager(&IStudioManager::UnPatchByHandle, target);
}
HRESULT CStudio::ResetPatches() {
    return ToManager(&IStudioManager::ResetPatches);
}

// Answers the highest load among the boards: 0.2, 0.7 and 0.5 give 0.7, and no boards give 0. The
// result is written only after each board has answered, so a failure leaves the caller's value
// alone.
HRESULT CStudio::GetPeakLoad(LONG reset, FLOAT* load) {
    if (load == nullptr) return E_POINTER;
    ULONG boards = 0;
    HRESULT hr = ToManager(&IStudioManager::GetNumberOfBoard, &boards);
    if (FAILED(hr)) return hr;
    FLOAT peak = 0.0f;
    for (ULONG board = 0; board < boards; ++board) {
        FLOAT value = 0.0f;
        hr = ToManager(&IStudioManager::GetPeakLoad, board, reset, &value);
        if (FAILED(hr)) return E_FAIL;
        peak = std::max(peak, value);
    }
    *load = peak;
    return S_OK;
}

HRESULT CStudio::GetCurrentRecordStreamAudioDataFormat(ULONG stream,
                                                       tagTarnAudioDataFormat* format) {
    // Streams 0 to 383 pass; 384 and above are refused before the manager is asked.
    if (stream >= 384 || manager_ == nullptr) return E_FAIL;
    return ToManager(&IStudioManager::GetCurrentRecordStreamAudioDataFormat, stream, format);
}

// Calls the manager directly rather than through ToManager, with both trailing flags set;
// GetTransitDelayNoPath makes the same call with both clear.
HRESULT CStudio::GetTransitDelay(ULONG* samples) {
    if (manager_ == nullptr) return E_FAIL;
    return manager_->GetTransitProcessingDelay(Handle(), samples, 1, 1);
}
HRESULT CStudio::GetBufferingDelay(ULONG* samples) {
    return ToManager(&IStudioManager::GetStudioBufferingDelay, samples);
}
HRESULT CStudio::GetManager(IUnknown** manager) {
    if (manager == nullptr) return E_INVALIDARG;
    *manager = manager_ != nullptr ? manager_->ManagerUnknown() : nullptr;
    return S_OK;
}
HRESULT CStudio::GetEffectChangedFlag(LONG* flag) {
    if (flag == nullptr) return E_INVALIDARG;
    *flag = effectChanged_.load();
    return S_OK;
}
HRESULT CStudio::SetEffectChangedFlag(LONG flag) {
    effectChanged_.store(flag);
    return S_OK;
}
HRESULT CStudio::PeekEffectChangedFlag(LONG clear, LONG* flag) {
    if (flag == nullptr) return E_INVALIDARG;
    if (clear != 0) {
        // Compare and exchange makes the read and the clear one step, so a change flagged by
        // another thread in between is not lost. A flag of 1 is answered as 1 and becomes 0; with
        // any other value the exchange fails, loads that value into expected and leaves the flag
        // as it is.
        LONG expected = 1;
        if (effectChanged_.compare_exchange_strong(expected, 0)) {
            *flag = 1;
            return S_OK;
        }
        *flag = expected;
        return S_OK;
    }
    *flag = effectChanged_.load();
    return S_OK;
}

// ---- ITarnStudioPrivate2 --------------------------------------------------------------------

HRESULT CStudio::GetResourceState(ULONG_PTR resource, LONG* state) {
    return ToManager(&IStudioManager::GetResourceState, resource, state);
}
// The manager takes the handle first, so the arguments swap places here.
HRESULT CStudio::GetResourceState2(LONG* state, ULONG_PTR resource) {
    return ToManager(&IStudioManager::GetResourceState2, resource, state);
}
HRESULT CStudio::GetIOLatency(ULONG* samples) {
    if (manager_ == nullptr) return E_FAIL;
    return manager_->GetIOLatency(samples);
}
HRESULT CStudio::GetTransitDelayNoPath(ULONG* samples) {
    if (manager_ == nullptr) return E_FAIL;
    return manager_->GetTransitProcessingDelay(Handle(), samples, 0, 0);
}
HRESULT CStudio::GetOutputLatency(ULONG* samples) {
    return ToManager(&IStudioManager::GetOutputLatency, samples);
}
HRESULT CStudio::GetRelativePosition(LONGLONG position, LONGLONG* relative) {
    // The delta is read once; with a delta of 89840, position 99840 answers 10000.
    if (relative == nullptr) return E_FAIL;
    *relative = position - relativeDelta_.load();
    return S_OK;
}


// ---- ITarnHostInsertProcess -----------------------------------------------------------------

// ---- ITarnDirectStream ----------------------------------------------------------------------

HRESULT CStudio::GateDirectStream() {
    // S_OK lets the caller go on. No manager, a failed platform query and codes 0x20000 to 0x2FFFF
    // all answer E_NOINTERFACE, so 0x20005 is refused and 0x30000 passes.
    if (manager_ == nullptr) return E_NOINTERFACE;
    LONG code = 0;
    if (FAILED(manager_->GetStudioPlatformType(Handle(), &code))) return E_NOINTERFACE;
    // The real-time core platforms.
    if (code >= 0x20000 && code <= 0x2FFFF) return E_NOINTERFACE;
    return S_OK;
}
// ---- ITarnPlayback2 -------------------------------------------------------------------------

// ---- ITarnSyncClient::OnIdle ----------------------------------------------------------------

HRESULT CStudio::OnIdle() {
    // Feeds the interrupt from the host's own counters once playback is ready. Both reads have to
    // succeed, but a failure still answers S_OK and only skips this turn. The host position goes
    // in as the first time; the other two are 0 and both time code buffers are zeroed.
    if (manager_ == nullptr || !playbackReady_.load()) return S_OK;
    LONGLONG position = 0;
    ULONG count = 0;
    if (FAILED(ToManager(&IStudioManager::GetHostSamplePosition, &position))) return S_OK;
    if (FAILED(ToManager(&IStudioManager::GetHostInterruptCount, &count))) return S_OK;
    BYTE ltc[20] = {};
    BYTE vitc[20] = {};
    OnSyncInterrupt(position, 0, 0, ltc, vitc, count);
    return S_OK;
}

// ---- jog speed ------------------------------------------------------------------------------

void CStudio::SetModeWithHook(LONG, tagTarnSyncMode mode, float speed) {
    // The ratio goes in before the mode, so the mode change finds the new speed in place.
    SetSpeedRatio(speed);
    SetMode(mode);
}

void CStudio::StopJog() {
    SetModeWithHook(2, TarnSM_STOP, 1.0f);
    jogDirection_ = false;
    jogRememberedMode_ = TarnSM_STOP;
}

// Turns a signed speed into a varispeed mode and an unsigned ratio, and returns the ratio that was
// set. -1.5 gives mode 97 with ratio 1.5; 0, or a magnitude above 2 such as 2.5, stops and returns
// 0.
float CStudio::JogSpeed(float speed) {
    constexpr LONG kForward = TarnSM_PLAY | TarnSM_VARISPEED;  // 33
    constexpr LONG kReverse = kForward | TarnSM_REVERSE;       // 97
    std::lock_guard lock(jogLock_);
    const LONG mode = mode_.load();
    bool changed = false;
    // A mode that differs from the remembered one was set since the last look, so the direction is
    // sent again even if jogDirection_ is still set.
    if (mode != jogRememberedMode_) {
        jogRememberedMode_ = mode;
        changed = true;
    }
    if ((mode & kForward) != 0) jogDirection_ = false;
    float passed = 0.0f;
    const float magnitude = speed < 0 ? -speed : speed;
    if (speed == 0.0f || magnitude > 2.0f) {
        StopJog();
    } else {
        const LONG target = speed < 0 ? kReverse : kForward;
        if (changed || (!jogDirection_ && mode != target)) {
            SetModeWithHook(0, static_cast<tagTarnSyncMode>(target), magnitude);
            jogDirection_ = true;
        }
        passed = magnitude;
    }
    // Runs after both branches; after StopJog it leaves the ratio at 0, whatever was passed there.
    SetSpeedRatio(passed);
    return passed;
}

// ---- transport-state text -------------------------------------------------------------------

std::string TransportStateText(LONG mode) {
    static constexpr struct {
        LONG bit;
        const char* text;
    } kBits[] = {{TarnSM_PLAY, "PLAY "},       {TarnSM_RECORD, "RECORD "},
                 {TarnSM_PAUSE, "PAUSE "},     {TarnSM_REWIND, "REWIND "},
                 {TarnSM_FORWARD, "FORWARD "}, {TarnSM_VARISPEED, "VARISPEED "},
                 {TarnSM_REVERSE, "REVERSE "}, {TarnSM_SCAN, "SCAN "},
                 {TarnSM_LOOP, "LOOP "},       {TarnSM_JOG, "JOG "}};
    std::string text;
    // Stop has no bit of its own, so it is tested as zero. Each word ends in a space, which lets
    // them join without separators: 33 gives "PLAY VARISPEED ".
    if (mode == 0) text += "STOP ";
    for (const auto& b : kBits)
        if ((mode & b.bit) != 0) text += b.text;
    if (mode < 0) text += "ERROR ";
    return text;
}

}  // namespace tarn::studio
