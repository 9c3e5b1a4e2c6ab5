// The transport's settings as ITarnSynchro reads and writes them: speed and varispeed, the scrub
// wishes, the loops, the chase's and the jog's parameters, play offset, stream delays and track
// mode. Each is a value of the studio's state (studio_state.h) that the sync interrupt
// (studio_transport.cpp) reads at its next run.

#include "tarn/studio/studio_transport.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace tarn::studio {

// ---------------------------------------------------------------------------------------------
// Speed

HRESULT CStudioTransport::SetSpeedRatio(FLOAT value) {
    // A negative ratio is stored as 0, so -1.5 and 0 have the same effect here; reverse is not
    // expressed through this ratio.
    const double ratio = value < 0 ? 0.0 : value;
    // The exchange hands back the ratio it replaces, so the change can be measured below: going
    // from 1.0 to 0.5 passes -0.5 to CheckScrubQuality.
    const double before = s_.requestedSpeedRatio_.exchange(ratio);
    s_.trackSpeedRatio_.store(ratio);
    // Whole part of the ratio: 2.7 gives a step of 2, and anything below 1 gives 0.
    s_.scanStep_.store(std::floor(ratio));
    CheckScrubQuality(ratio - before);
    // Without a manager the kernel is left alone, but the ratio stored above still counts and the
    // call succeeds.
    if (s_.manager_ == nullptr) return S_OK;
    const std::vector<ULONG> streams = s_.PlaybackStreams();
    for (ULONG stream : streams)
        s_.kernel_->StudioSetPlaybackTrackSpeedRatio(stream, static_cast<FLOAT>(ratio));
    // The first stream answers for the whole set. What the kernel reports goes into
    // trackSpeedRatio_ only, while requestedSpeedRatio_ keeps the caller's number; if the query
    // does not answer S_OK, the requested ratio stored above stands in both.
    if (!streams.empty()) {
        FLOAT answered = 0;
        if (s_.kernel_->StudioGetPlaybackTrackSpeedRatio(streams.front(), &answered) == S_OK)
            s_.trackSpeedRatio_.store(answered);
    }
    return S_OK;
}

HRESULT CStudioTransport::GetSpeedRatio(FLOAT* ratio) {
    // Returns the ratio that was asked for, after the clamp at 0, and not the one the kernel
    // reported back to SetSpeedRatio.
    if (ratio == nullptr) return E_POINTER;
    *ratio = static_cast<FLOAT>(s_.requestedSpeedRatio_.load());
    return S_OK;
}

HRESULT CStudioTransport::EnableVarispeedFilter(LONG enable) {
    // The raw values are compared, so 1 followed by 2 counts as a change. Without a manager
    // nothing is stored either, and IsVarispeedFilterEnabled goes on returning the old value.
    if (enable == s_.varispeedFilter_.load() || s_.manager_ == nullptr) return S_OK;
    // The filter is switched only between a stop and a start of playback processing. When the stop
    // does not answer S_OK, the stored flag stays as it was, so IsVarispeedFilterEnabled shows
    // whether the switch took place.
    if (s_.kernel_->StudioStopPlaybackProcessing() != S_OK) return S_OK;
    for (ULONG stream : s_.PlaybackStreams())
        s_.kernel_->StudioEnablePlaybackTrackVarispeedFilter(stream, enable);
    s_.kernel_->StudioStartPlaybackProcessing();
    s_.varispeedFilter_.store(enable);
    return S_OK;
}

HRESULT CStudioTransport::IsVarispeedFilterEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = s_.varispeedFilter_.load();
    return S_OK;
}

// A limit the back-end could not give is a failure, never a success over an unwritten value.
HRESULT CStudioTransport::GetVarispeedLimit(ULONG* limit) {
    if (limit == nullptr) return E_POINTER;
    *limit = 0;
    if (s_.manager_ == nullptr) return E_FAIL;
    const HRESULT hr = s_.kernel_->StudioGetVarispeedLimit(limit);
    // A failing kernel call may have written something first, so the value is put back to 0 and
    // the caller sees the same 0 as without a manager.
    if (FAILED(hr)) *limit = 0;
    return hr;
}

HRESULT CStudioTransport::SetScrubWishQuality(tagTarnScrubQuality quality) {
    // The range test relies on TarnSQ_STANDARD and TarnSQ_BEST being the lowest and highest
    // enumerators; a refused quality leaves the earlier wish in place.
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    // The wish is kept apart from the quality the kernel is given. It is stored before
    // SetScrubQuality runs, so it remains even when that call returns an error.
    s_.scrubWishQuality_.store(quality);
    return SetScrubQuality(quality);
}

HRESULT CStudioTransport::GetScrubWishQuality(tagTarnScrubQuality* quality) {
    if (quality == nullptr) return E_POINTER;
    *quality = static_cast<tagTarnScrubQuality>(s_.scrubWishQuality_.load());
    return S_OK;
}

HRESULT CStudioTransport::SetScrubMaxSimultaneousClips(UINT count, tagTarnScrubQuality quality) {
    // The quality becomes an array index on the next line, so this check also keeps the access
    // inside maxClips_.
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    s_.maxClips_[static_cast<std::size_t>(quality)].store(count);
    return S_OK;
}

HRESULT CStudioTransport::GetScrubMaxSimultaneousClips(UINT* count, tagTarnScrubQuality quality) {
    if (count == nullptr) return E_POINTER;
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    *count = s_.maxClips_[static_cast<std::size_t>(quality)].load();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Loops

namespace {

// A position the tick scale cannot hold is refused rather than wrapped.
HRESULT StoreLoopPoint(std::mutex& lock, LONGLONG& field, LONGLONG samples, LONGLONG tps) {
    // Loop points are held in ticks, samples times tps: with 10 ticks per sample, position 48000
    // is stored as 480000. The overflow test comes before the lock, so a refused position leaves
    // the old point untouched.
    LONGLONG ticks = 0;
    if (__builtin_mul_overflow(samples, tps, &ticks)) return E_INVALIDARG;
    std::lock_guard guard(lock);
    field = ticks;
    return S_OK;
}

// The field is passed by reference so that it is read only after the lock is taken; passing it by
// value would read it at the call, outside the lock.
HRESULT ReadLoopPoint(std::mutex& lock, const LONGLONG& field, LONGLONG tps, LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    std::lock_guard guard(lock);
    *samples = field / tps;
    return S_OK;
}

}  // namespace

HRESULT CStudioTransport::SetLoop(LONG on) {
    // loopPointsLock_ guards the flags and points of both the main and the temporary loop.
    // Switching a loop on or off leaves its in and out points as they are.
    std::lock_guard lock(s_.loopPointsLock_);
    s_.loop_.on = on != 0;
    return S_OK;
}

HRESULT CStudioTransport::IsLoopOn(LONG* on) {
    if (on == nullptr) return E_POINTER;
    std::lock_guard lock(s_.loopPointsLock_);
    *on = s_.loop_.on ? 1 : 0;
    return S_OK;
}

HRESULT CStudioTransport::SetLoopIn(LONGLONG samples) {
    // In and out are stored one at a time and are not compared with each other, so a host may set
    // them in either order.
    return StoreLoopPoint(s_.loopPointsLock_, s_.loop_.in, samples, s_.TicksPerSample());
}
HRESULT CStudioTransport::GetLoopIn(LONGLONG* samples) {
    return ReadLoopPoint(s_.loopPointsLock_, s_.loop_.in, s_.TicksPerSample(), samples);
}
HRESULT CStudioTransport::SetLoopOut(LONGLONG samples) {
    return StoreLoopPoint(s_.loopPointsLock_, s_.loop_.out, samples, s_.TicksPerSample());
}
HRESULT CStudioTransport::GetLoopOut(LONGLONG* samples) {
    return ReadLoopPoint(s_.loopPointsLock_, s_.loop_.out, s_.TicksPerSample(), samples);
}

HRESULT CStudioTransport::SetTemporaryLoop(LONG on) {
    std::lock_guard lock(s_.loopPointsLock_);
    // The temporary loop has its own flag and points; changing it does not touch the main loop.
    s_.temporaryLoop_.on = on != 0;
    return S_OK;
}

HRESULT CStudioTransport::IsTemporaryLoopOn(LONG* on) {
    if (on == nullptr) return E_POINTER;
    std::lock_guard lock(s_.loopPointsLock_);
    *on = s_.temporaryLoop_.on ? 1 : 0;
    return S_OK;
}

HRESULT CStudioTransport::SetTemporaryLoopIn(LONGLONG samples) {
    return StoreLoopPoint(s_.loopPointsLock_, s_.temporaryLoop_.in, samples, s_.TicksPerSample());
}
HRESULT CStudioTransport::GetTemporaryLoopIn(LONGLONG* samples) {
    return ReadLoopPoint(s_.loopPointsLock_, s_.temporaryLoop_.in, s_.TicksPerSample(), samples);
}
HRESULT CStudioTransport::SetTemporaryLoopOut(LONGLONG samples) {
    return StoreLoopPoint(s_.loopPointsLock_, s_.temporaryLoop_.out, samples, s_.TicksPerSample());
}
HRESULT CStudioTransport::GetTemporaryLoopOut(LONGLONG* samples) {
    return ReadLoopPoint(s_.loopPointsLock_, s_.temporaryLoop_.out, s_.TicksPerSample(), samples);
}

HRESULT CStudioTransport::SetLoopPlayLength(LONG units) {
    // A zero length would make the kernel loop on nothing; a negative one is no length either.
    if (units <= 0) return E_INVALIDARG;
    // Widening units before the multiplication keeps the product from wrapping in 32 bits, so the
    // limit check below sees the true length. Only a length that fits a LONG is stored.
    const LONGLONG samples = LONGLONG{units} * StudioSettings::kLoopPlayUnit;
    if (samples > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    s_.loopPlayLength_.store(static_cast<LONG>(samples));
    return S_OK;
}

HRESULT CStudioTransport::GetLoopPlayLength(LONG* units) {
    // SetLoopPlayLength stores an exact multiple of kLoopPlayUnit, so the division gives back the
    // number of units that was set.
    if (units == nullptr) return E_POINTER;
    *units = s_.loopPlayLength_.load() / static_cast<LONG>(StudioSettings::kLoopPlayUnit);
    return S_OK;
}

HRESULT CStudioTransport::SetLoopPlayNumberOfLoop(LONG count) {
    s_.loopPlayNumberOfLoops_.store(count);
    return S_OK;
}

HRESULT CStudioTransport::GetLoopPlayNumberOfLoop(LONG* count) {
    if (count == nullptr) return E_POINTER;
    *count = s_.loopPlayNumberOfLoops_.load();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Plain settings

namespace {

// Shared getter for atomic settings. T is deduced from the out pointer, so a value held as a plain
// number is cast back to the caller's enum or integer type; a null pointer gives E_POINTER and
// nothing is read.
template <typename T, typename A>
HRESULT Read(const A& atom, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<T>(atom.load());
    return S_OK;
}

}  // namespace

HRESULT CStudioTransport::OutputTimeCode(LONG output) {
    s_.timeCodeOutput_.store(output);
    return S_OK;
}

HRESULT CStudioTransport::SetSynchroAdviseSink(ITarnSynchroAdviseSink* sink) {
    // The new sink is referenced before the old one is released. If the host sets the same sink
    // twice, the reverse order could drop its last reference while it is still in use.
    if (sink != nullptr) sink->AddRef();
    ITarnSynchroAdviseSink* old = nullptr;
    {
        std::lock_guard lock(s_.sinkLock_);
        old = std::exchange(s_.synchroSink_, sink);
    }
    // The release happens outside sinkLock_, because it may run the sink's own code, and a call
    // from there into either sink method would deadlock on the lock.
    if (old != nullptr) old->Release();
    return S_OK;
}

HRESULT CStudioTransport::GetSynchroAdviseSink(ITarnSynchroAdviseSink** sink) {
    if (sink == nullptr) return E_POINTER;
    std::lock_guard lock(s_.sinkLock_);
    // Handed out as stored: the host owns its own references.
    *sink = s_.synchroSink_;
    return S_OK;
}

HRESULT CStudioTransport::SetChaseMode(tagTarnChaseMode mode) {
    // The lock is held across all the stores, so whoever else takes it sees the mode together with
    // its limits. SetLoop takes loopPointsLock_ inside it, so code needing both must take
    // interruptLock_ first.
    std::lock_guard lock(s_.interruptLock_);
    s_.chaseMode_.store(mode);
    // These resets run on each call, even when the mode is the one already set, so setting a mode
    // again drops the lock and starts the chase afresh.
    s_.jogPositionTotal_.store(0.0f);
    s_.chaseLocked_.store(0);
    s_.chase_.started = false;
    // Switching off ends here: the loop flag, the speed limit and the dead band keep their last
    // values.
    if (mode == TarnCM_OFF) return S_OK;
    // Entering a chase mode turns the main loop off. The temporary loop is not touched, and
    // leaving the chase does not turn the main loop on again.
    SetLoop(0);
    s_.chase_.lockCount = 0;
    if (mode == TarnCM_VARI) {
        s_.speedLimit_.store(8.0f);
        s_.deadBand_.store(0.7f);
        s_.jumpReset_.store(true);
    } else if (mode == TarnCM_JOG_TC) {
        // The ceiling is copied at this moment. SetJogCeiling writes only jogCeiling_, so it does
        // not by itself move a limit already in force.
        s_.speedLimit_.store(s_.jogCeiling_.load());
        s_.deadBand_.store(0.01f);
        s_.jumpReset_.store(s_.mouseScrubTapeMode_.load() != 0);
    }
    // Other modes keep whatever speed limit, dead band and jump setting were stored before them.
    // For these two a reset is requested through a flag instead of being carried out here.
    if (mode == TarnCM_VARI || mode == TarnCM_JOG_TC) {
        s_.chaseResetRequest_.store(true);
        s_.chase_.positionLoop = false;
    }
    return S_OK;
}

HRESULT CStudioTransport::GetChaseMode(tagTarnChaseMode* mode) {
    return Read(s_.chaseMode_, mode);
}

// The chase's offset and jog chase.
HRESULT CStudioTransport::StoreChaseOffset() {
    return chase_.StoreChaseOffset();
}
HRESULT CStudioTransport::SetJogChaseTimeCode(LONGLONG samples) {
    return chase_.SetJogChaseTimeCode(samples);
}
HRESULT CStudioTransport::SetJogChasePosition(FLOAT position) {
    return chase_.SetJogChasePosition(position);
}
HRESULT CStudioTransport::SetJogChaseSpeed(FLOAT speed) {
    return chase_.SetJogChaseSpeed(speed);
}

HRESULT CStudioTransport::SetChaseOffset(LONGLONG samples) {
    // The offset is held in ticks like the loop points, and GetChaseOffset divides by the same
    // factor.
    s_.chaseOffset_.store(samples * s_.TicksPerSample());
    return S_OK;
}

HRESULT CStudioTransport::GetChaseOffset(LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    *samples = s_.chaseOffset_.load() / s_.TicksPerSample();
    return S_OK;
}

HRESULT CStudioTransport::GetChaseDelta(LONGLONG* samples) {
    // The division drops the fraction towards zero, so a delta of less than one sample in either
    // direction reads as 0.
    if (samples == nullptr) return E_POINTER;
    *samples = s_.chaseDelta_.load() / s_.TicksPerSample();
    return S_OK;
}

HRESULT CStudioTransport::IsChaseLocked(LONG* locked) {
    return Read(s_.chaseLocked_, locked);
}

HRESULT CStudioTransport::SetChaseFineLockCount(ULONG count) {
    s_.fineLockCount_.store(count);
    return S_OK;
}
HRESULT CStudioTransport::GetChaseFineLockCount(ULONG* count) {
    return Read(s_.fineLockCount_, count);
}

HRESULT CStudioTransport::SetChaseSilentChasing(LONG on) {
    s_.silentChasing_.store(on);
    return S_OK;
}
HRESULT CStudioTransport::GetChaseSilentChasing(LONG* on) {
    return Read(s_.silentChasing_, on);
}

HRESULT CStudioTransport::SetChaseFreeWheelThreshold(ULONG threshold) {
    s_.freeWheelThreshold_.store(threshold);
    return S_OK;
}
HRESULT CStudioTransport::GetChaseFreeWheelThreshold(ULONG* threshold) {
    return Read(s_.freeWheelThreshold_, threshold);
}

HRESULT CStudioTransport::EnableChaseSafeRecord(LONG enable) {
    s_.safeRecord_.store(enable);
    return S_OK;
}
HRESULT CStudioTransport::IsChaseSafeRecordEnabled(LONG* enabled) {
    return Read(s_.safeRecord_, enabled);
}

HRESULT CStudioTransport::SetJogCeiling(FLOAT ceiling) {
    // SetChaseMode copies this into speedLimit_ when it enters TarnCM_JOG_TC.
    s_.jogCeiling_.store(ceiling);
    return S_OK;
}
HRESULT CStudioTransport::GetJogCeiling(FLOAT* ceiling) {
    return Read(s_.jogCeiling_, ceiling);
}

HRESULT CStudioTransport::SetJogSensitivity(FLOAT sensitivity) {
    // The sensitivity is the gain of the jog servo itself, so there is no separate setting that
    // could differ from it.
    s_.servos_[CStudioState::kJogServo].SetGain(sensitivity);
    return S_OK;
}

HRESULT CStudioTransport::GetJogSensitivity(FLOAT* sensitivity) {
    if (sensitivity == nullptr) return E_POINTER;
    *sensitivity = s_.servos_[CStudioState::kJogServo].GetGain();
    return S_OK;
}

HRESULT CStudioTransport::SetJogSmoothingFilter(FLOAT filter) {
    // The filter is a whole number inside the servo: 12.9 is set as 12, and GetJogSmoothingFilter
    // then returns 12.
    s_.servos_[CStudioState::kJogServo].SetIntegratorSize(static_cast<int>(filter));
    return S_OK;
}

HRESULT CStudioTransport::GetJogSmoothingFilter(FLOAT* filter) {
    if (filter == nullptr) return E_POINTER;
    *filter = static_cast<FLOAT>(s_.servos_[CStudioState::kJogServo].GetIntegratorSize());
    return S_OK;
}

HRESULT CStudioTransport::SetJogPIRatio(UINT percent) {
    // Above 100 the integral weight would go negative and the jog servo run away.
    if (percent > 100) return E_INVALIDARG;
    // One percentage sets both weights so that they add up to 1: 75 gives Kp 0.75 and Ki 0.25, and
    // 100 leaves no integral part.
    const double p = percent;
    s_.servos_[CStudioState::kJogServo].SetKp(static_cast<float>(p / 100.0));
    s_.servos_[CStudioState::kJogServo].SetKi(static_cast<float>((100.0 - p) / 100.0));
    return S_OK;
}

HRESULT CStudioTransport::GetJogPIRatio(UINT* percent) {
    if (percent == nullptr) return E_POINTER;
    *percent = static_cast<UINT>(
        static_cast<double>(s_.servos_[CStudioState::kJogServo].GetKp()) * 100.0 + 1e-6);
    return S_OK;
}

HRESULT CStudioTransport::SetJogTransientResponse(UINT percent) {
    // Dividing by 100.0 keeps the fraction, so 25 sets Kd to 0.25; a whole-number division would
    // turn everything below 100 into 0.
    s_.servos_[CStudioState::kJogServo].SetKd(static_cast<float>(percent / 100.0));
    return S_OK;
}

HRESULT CStudioTransport::GetJogTransientResponse(UINT* percent) {
    if (percent == nullptr) return E_POINTER;
    *percent = static_cast<UINT>(
        static_cast<double>(s_.servos_[CStudioState::kJogServo].GetKd()) * 100.0 + 1e-6);
    return S_OK;
}

HRESULT CStudioTransport::SetMouseScrubTapeMode(tagTarnMouseScrubTapeType mode) {
    // SetChaseMode turns this into jumpReset_ when it enters TarnCM_JOG_TC: any nonzero mode
    // switches the reset on. Changing it here does not alter jumpReset_.
    s_.mouseScrubTapeMode_.store(mode);
    return S_OK;
}
HRESULT CStudioTransport::GetMouseScrubTapeMode(tagTarnMouseScrubTapeType* mode) {
    return Read(s_.mouseScrubTapeMode_, mode);
}

HRESULT CStudioTransport::EnableAutoJog(LONG enable) {
    s_.autoJog_.store(enable);
    return S_OK;
}
HRESULT CStudioTransport::IsAutoJogEnabled(LONG* enabled) {
    return Read(s_.autoJog_, enabled);
}
HRESULT CStudioTransport::EnableReverseJog(LONG enable) {
    s_.reverseJog_.store(enable);
    return S_OK;
}
HRESULT CStudioTransport::IsReverseJogEnabled(LONG* enabled) {
    return Read(s_.reverseJog_, enabled);
}
HRESULT CStudioTransport::EnableDubbingMode(LONG enable) {
    s_.dubbing_.store(enable);
    return S_OK;
}
HRESULT CStudioTransport::IsDubbingModeEnabled(LONG* enabled) {
    return Read(s_.dubbing_, enabled);
}

HRESULT CStudioTransport::GetChaseModeBeforeAutoJog(tagTarnChaseMode* mode) {
    // The interface offers no setter for this value; a host can only read it.
    return Read(s_.chaseModeBeforeAutoJog_, mode);
}

HRESULT CStudioTransport::SetChaseBoundary(tagTarnChaseBoundary boundary) {
    s_.chaseBoundary_.store(boundary);
    return S_OK;
}
HRESULT CStudioTransport::GetChaseBoundary(tagTarnChaseBoundary* boundary) {
    return Read(s_.chaseBoundary_, boundary);
}

HRESULT CStudioTransport::SetPlayOffset(LONGLONG samples) {
    // Kept in samples, unlike the chase offset and the loop points, which are held in ticks.
    s_.playOffset_.store(samples);
    return S_OK;
}
HRESULT CStudioTransport::GetPlayOffset(LONGLONG* samples) {
    return Read(s_.playOffset_, samples);
}

HRESULT CStudioTransport::SetStreamDelay(ULONG stream, LONG delay) {
    // The stream indexes a fixed array, so numbers from kMaxStreamDelays on are refused before the
    // access.
    if (stream >= CStudioState::kMaxStreamDelays) return E_INVALIDARG;
    s_.streamDelays_[stream].store(delay);
    return S_OK;
}

HRESULT CStudioTransport::GetStreamDelay(ULONG stream, LONG* delay) {
    // A null pointer is answered with E_INVALIDARG here, together with a bad stream, not with
    // E_POINTER as in most getters above.
    if (stream >= CStudioState::kMaxStreamDelays || delay == nullptr) return E_INVALIDARG;
    *delay = s_.streamDelays_[stream].load();
    return S_OK;
}

HRESULT CStudioTransport::SetTrackMode(LONG mode) {
    // Any nonzero mode is stored as 1, so setting 5 reads back as 1.
    s_.trackMode_.store(mode != 0 ? 1 : 0);
    return S_OK;
}

HRESULT CStudioTransport::GetTrackMode(LONG* mode) {
    // As in GetStreamDelay, null gives E_INVALIDARG.
    if (mode == nullptr) return E_INVALIDARG;
    *mode = s_.trackMode_.load();
    return S_OK;
}

}  // namespace tarn::studio
