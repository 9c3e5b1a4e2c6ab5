// The studio's mixer, levels, dither and metering: each operation passes its arguments, with the
// studio's handle, through the manager's per-studio dispatch and answers its result. The
// metering's loggers are fed from the interrupt.

#include "tarn/studio/studio_mixer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "kivo/tmcontrol/data_unit_array.h"
#include "tarn/studio/studio_state.h"

namespace tarn::studio {

// ---- ITarnModule, ITarnMixer2, ITarnMixerLevel ------------------------------------------------

HRESULT CStudioMixer::SynchronizeAllData(tagTarnSynchronizeDataType) {
    // The answer depends only on the running state: a failed query returns its own error, a
    // stopped studio answers E_ACCESSDENIED and a running one E_NOTIMPL. The type argument is left
    // unnamed because it plays no part in the result.
    LONG running = 0;
    const HRESULT hr = s_.StudioRunning(&running);
    if (FAILED(hr)) return hr;
    return running != 0 ? E_NOTIMPL : E_ACCESSDENIED;
}
HRESULT CStudioMixer::SynchronizeData() {
    // A default-built type is enough here because SynchronizeAllData does not look at it. The
    // overload that takes a source type is the one that reaches the manager.
    return SynchronizeAllData(tagTarnSynchronizeDataType{});
}

HRESULT CStudioMixer::GetMixerType(ULONG* strips, ULONG* buses) {
    return s_.ToManager(&IStudioManager::GetMixerType, strips, buses);
}

namespace {
// The ramp of a gain change: one engine frame.
ULONG FrameRamp(HRESULT hr, ULONG frame) {
    // Falls back to 64 when the frame size could not be read or came back as zero, so a gain
    // change still gets a non-zero ramp. A successful query of 512 gives 512; a failed query gives
    // 64 whatever was left in frame.
    return SUCCEEDED(hr) && frame != 0 ? frame : 64;
}
}  // namespace

// Sets a gain with a default ramp. It first asks the manager for the scaled frame size, then hands
// over to SetGainRamped with that length. A failed size query does not stop the change: hr only
// picks the ramp, and the caller sees the result of SetGainRamped alone.
HRESULT CStudioMixer::SetGain(ULONG strip, ULONG bus, FLOAT gain) {
    ULONG frame = 0;
    const HRESULT hr = s_.ToManager(&IStudioManager::GetScaledFrameSize, &frame);
    return SetGainRamped(strip, bus, gain, FrameRamp(hr, frame));
}
HRESULT CStudioMixer::GetGain(ULONG strip, ULONG bus, FLOAT* gain) {
    return s_.ToManager(&IStudioManager::GetGain, strip, bus, gain);
}
HRESULT CStudioMixer::SetDelay(ULONG strip, ULONG bus, ULONG delay) {
    return s_.ToManager(&IStudioManager::SetDelay, strip, bus, delay);
}
HRESULT CStudioMixer::GetDelay(ULONG strip, ULONG bus, ULONG* delay) {
    return s_.ToManager(&IStudioManager::GetDelay, strip, bus, delay);
}
HRESULT CStudioMixer::GetMaxDelay(ULONG* delay) {
    return s_.ToManager(&IStudioManager::GetMaxDelay, delay);
}
// Follows the same two steps as SetGain, for a whole bus: read the frame size, then send the gain
// through SetMasterGainRamped. A failure of the first step only changes the ramp length.
HRESULT CStudioMixer::SetMasterGain(ULONG bus, FLOAT gain) {
    ULONG frame = 0;
    const HRESULT hr = s_.ToManager(&IStudioManager::GetScaledFrameSize, &frame);
    return SetMasterGainRamped(bus, gain, FrameRamp(hr, frame));
}
HRESULT CStudioMixer::GetMasterGain(ULONG bus, FLOAT* gain) {
    return s_.ToManager(&IStudioManager::GetMasterGain, bus, gain);
}
HRESULT CStudioMixer::EnableDither(ULONG bus, LONG enable) {
    return s_.ToManager(&IStudioManager::EnableDither, bus, enable);
}
HRESULT CStudioMixer::IsDitherEnabled(ULONG bus, LONG* enabled) {
    return s_.ToManager(&IStudioManager::IsDitherEnabled, bus, enabled);
}
HRESULT CStudioMixer::SetMixingMode(__tagTarnMixingMode mode) {
    return s_.ToManager(&IStudioManager::SetMixingMode, mode);
}
HRESULT CStudioMixer::GetMixingMode(__tagTarnMixingMode* mode) {
    return s_.ToManager(&IStudioManager::GetMixingMode, mode);
}
HRESULT CStudioMixer::SetRoutingMixing(ULONG strip, ULONG bus) {
    return s_.ToManager(&IStudioManager::SetRoutingMixing, strip, bus);
}
HRESULT CStudioMixer::GetRoutingMixing(ULONG strip, ULONG* bus) {
    return s_.ToManager(&IStudioManager::GetRoutingMixing, strip, bus);
}
// Also ramped over one frame, but addressed by bus and then slot. Both are ULONG, so swapped
// arguments would compile without a complaint.
HRESULT CStudioMixer::SetOutputSlotGain(ULONG bus, ULONG slot, FLOAT gain) {
    ULONG frame = 0;
    const HRESULT hr = s_.ToManager(&IStudioManager::GetScaledFrameSize, &frame);
    return SetOutputSlotGainRamped(bus, slot, gain, FrameRamp(hr, frame));
}
HRESULT CStudioMixer::GetOutputSlotGain(ULONG bus, ULONG slot, FLOAT* gain) {
    return s_.ToManager(&IStudioManager::GetOutputSlotGain, bus, slot, gain);
}
// The manager's SetGain takes a ramp in each call, so the plain SetGain above ends here too. A
// change to how strip gains reach the manager therefore belongs in this method and covers both
// entry points.
HRESULT CStudioMixer::SetGainRamped(ULONG strip, ULONG bus, FLOAT gain, ULONG ramp) {
    return s_.ToManager(&IStudioManager::SetGain, strip, bus, gain, ramp);
}
HRESULT CStudioMixer::SetMasterGainRamped(ULONG bus, FLOAT gain, ULONG ramp) {
    return s_.ToManager(&IStudioManager::SetMasterGain, bus, gain, ramp);
}
HRESULT CStudioMixer::SetOutputSlotGainRamped(ULONG bus, ULONG slot, FLOAT gain, ULONG ramp) {
    return s_.ToManager(&IStudioManager::SetOutputSlotGain, bus, slot, gain, ramp);
}

// Asks for fresh levels of one source type, and only from a running studio. The running check
// comes first so that a stopped studio answers E_ACCESSDENIED before the manager is asked to
// synchronize; an error from the check itself is returned unchanged.
HRESULT CStudioMixer::SynchronizeData(tagTarnSourceType type) {
    LONG running = 0;
    const HRESULT hr = s_.StudioRunning(&running);
    if (FAILED(hr)) return hr;
    if (running == 0) return E_ACCESSDENIED;
    return s_.ToManager(&IStudioManager::SynchronizeLevels, type);
}
// Applies the same gate as SynchronizeData(type). On a stopped studio or a failed check, level is
// not written, so the caller must test the result before using it.
HRESULT CStudioMixer::GetLevel(tagTarnSourceType type, ULONG source, FLOAT* level) {
    LONG running = 0;
    const HRESULT hr = s_.StudioRunning(&running);
    if (FAILED(hr)) return hr;
    if (running == 0) return E_ACCESSDENIED;
    return s_.ToManager(&IStudioManager::GetLevel, type, source, level);
}

// ---- ITarnDitherEx: (value, bus) for the bus forms ---------------------------------------------

HRESULT CStudioMixer::SetBusDither(ULONG v, ULONG bus) {
    // The value comes before the bus here, the reverse of EnableDither(bus, enable) above. Both
    // parameters are ULONG, so the order must be kept by hand: value 24 on bus 3 is
    // SetBusDither(24, 3).
    return s_.ToManager(&IStudioManager::SetBusDither, v, bus);
}
// The forms without a bus call a separate manager method that receives no bus number; they do not
// loop over the buses here.
HRESULT CStudioMixer::SetDither(ULONG v) {
    return s_.ToManager(&IStudioManager::SetDither, v);
}
HRESULT CStudioMixer::GetBusDither(ULONG* v, ULONG bus) {
    return s_.ToManager(&IStudioManager::GetBusDither, v, bus);
}
HRESULT CStudioMixer::GetDither(ULONG* v) {
    return s_.ToManager(&IStudioManager::GetDither, v);
}
HRESULT CStudioMixer::SetBusDitherMode(LONG v, ULONG bus) {
    return s_.ToManager(&IStudioManager::SetBusDitherMode, v, bus);
}
HRESULT CStudioMixer::SetDitherMode(LONG v) {
    return s_.ToManager(&IStudioManager::SetDitherMode, v);
}
HRESULT CStudioMixer::GetBusDitherMode(LONG* v, ULONG bus) {
    return s_.ToManager(&IStudioManager::GetBusDitherMode, v, bus);
}
HRESULT CStudioMixer::GetDitherMode(LONG* v) {
    return s_.ToManager(&IStudioManager::GetDitherMode, v);
}
HRESULT CStudioMixer::SetBusNoiseType(__tagTarnMTrDitherNoiseType v, ULONG bus) {
    return s_.ToManager(&IStudioManager::SetBusNoiseType, v, bus);
}
HRESULT CStudioMixer::SetNoiseType(__tagTarnMTrDitherNoiseType v) {
    return s_.ToManager(&IStudioManager::SetNoiseType, v);
}
HRESULT CStudioMixer::GetBusNoiseType(__tagTarnMTrDitherNoiseType* v, ULONG bus) {
    return s_.ToManager(&IStudioManager::GetBusNoiseType, v, bus);
}
HRESULT CStudioMixer::GetNoiseType(__tagTarnMTrDitherNoiseType* v) {
    return s_.ToManager(&IStudioManager::GetNoiseType, v);
}
HRESULT CStudioMixer::SetBusFilterType(__tagTarnMTrDitherFilterType v, ULONG bus) {
    return s_.ToManager(&IStudioManager::SetBusFilterType, v, bus);
}
HRESULT CStudioMixer::SetFilterType(__tagTarnMTrDitherFilterType v) {
    return s_.ToManager(&IStudioManager::SetFilterType, v);
}
HRESULT CStudioMixer::GetBusFilterType(__tagTarnMTrDitherFilterType* v, ULONG bus) {
    return s_.ToManager(&IStudioManager::GetBusFilterType, v, bus);
}
HRESULT CStudioMixer::GetFilterType(__tagTarnMTrDitherFilterType* v) {
    return s_.ToManager(&IStudioManager::GetFilterType, v);
}
HRESULT CStudioMixer::SetBusDitherOption(LONG v, ULONG bus) {
    return s_.ToManager(&IStudioManager::SetBusDitherOption, v, bus);
}
HRESULT CStudioMixer::SetDitherOption(LONG v) {
    return s_.ToManager(&IStudioManager::SetDitherOption, v);
}
HRESULT CStudioMixer::GetBusDitherOption(LONG* v, ULONG bus) {
    return s_.ToManager(&IStudioManager::GetBusDitherOption, v, bus);
}
HRESULT CStudioMixer::GetDitherOption(LONG* v) {
    return s_.ToManager(&IStudioManager::GetDitherOption, v);
}
// The manager's method has a different name, GetDitherBusCount, so this is the count that belongs
// to the dither calls and not the bus count of GetMixerType.
HRESULT CStudioMixer::GetBusCount(ULONG* v) {
    return s_.ToManager(&IStudioManager::GetDitherBusCount, v);
}

// ---- ITarnPellixMetering --------------------------------------------------------------------

#define TARN_STUDIO_PELLIX_ARGS(...) (s_.Handle() __VA_OPT__(, ) __VA_ARGS__)
// Builds one forwarding method per list entry. The tag is pasted onto StudioPellixMetering to pick
// the manager's method, and args arrives as a parenthesised list that becomes the argument list of
// the helper macro above. Arguments (a, b) turn into (s_.Handle(), a, b), while an empty () turns
// into (s_.Handle()) because __VA_OPT__ drops the comma. Without a manager the method answers
// E_FAIL.
#define TARN_STUDIO_PELLIX_DEFINE(position, tag, name, params, args)                \
    HRESULT CStudioMixer::name params {                                             \
        if (s_.manager_ == nullptr) return E_FAIL;                                  \
        return s_.manager_->StudioPellixMetering##tag TARN_STUDIO_PELLIX_ARGS args; \
    }
// The header expands this same list to declare the methods, so an entry added to or removed from
// it changes declarations and definitions together. Both helper macros are undefined right after
// use to keep them out of the code below.
TARN_PELLIX_METERING_METHODS(TARN_STUDIO_PELLIX_DEFINE)
#undef TARN_STUDIO_PELLIX_DEFINE
#undef TARN_STUDIO_PELLIX_ARGS

// ---- ITarnPellixLoggerServer: the loggers the metering feeds -----------------------------------

HRESULT CStudioMixer::InitLogger(ITarnPellixLogger* logger) {
    PellixLoggingConfiguration c;
    // The null test must stay first, since the short-circuit keeps the configuration call from
    // going through a missing manager.
    if (s_.manager_ == nullptr ||
        FAILED(s_.manager_->GetPellixLoggingConfiguration(s_.Handle(), &c)))
        return E_FAIL;
    const HRESULT hr = logger->InitLogger(c.stereoLayout, c.stereoChannels, c.surroundLayout,
                                          c.surroundChannels, c.samplingRate, c.reserved);
    // Narrows the logger's answer to two values: a failure becomes E_FAIL, and a success code such
    // as S_FALSE becomes S_OK.
    return FAILED(hr) ? E_FAIL : S_OK;
}

// Adds a logger to the list that FeedLoggers serves. The order is reference, initialisation, list
// entry, then switching logging on for the first entry; each failure undoes the steps before it,
// so a failed call leaves neither an entry nor a reference behind.
HRESULT CStudioMixer::RegisterLogger(ITarnPellixLogger* logger) {
    if (logger == nullptr) return E_POINTER;
    std::lock_guard lock(s_.loggerLock_);
    // A logger already in the list gets no second entry and no second reference, so one
    // UnregisterLogger is enough to undo repeated registrations.
    if (std::find(s_.loggers_.begin(), s_.loggers_.end(), logger) != s_.loggers_.end())
        return S_FALSE;
    logger->AddRef();
    // This success also proves that manager_ is set, which the EnablePellixLogging call below
    // relies on without testing again.
    if (FAILED(InitLogger(logger))) {
        logger->Release();
        return E_FAIL;
    }
    s_.loggers_.push_back(logger);
    // A size of one means the list has just gone from empty to its first logger, so the manager is
    // told to start logging. A second logger makes the size two and skips the call.
    if (s_.loggers_.size() == 1) {
        if (FAILED(s_.manager_->EnablePellixLogging(s_.Handle(), true))) {
            s_.loggers_.pop_back();
            logger->Release();
            return E_FAIL;
        }
        // Set only after the manager has accepted, because FeedLoggers takes this flag as its
        // permission to read the meters.
        s_.loggingOn_ = true;
    }
    return S_OK;
}

HRESULT CStudioMixer::UnregisterLogger(ITarnPellixLogger* logger) {
    std::lock_guard lock(s_.loggerLock_);
    const auto it = std::find(s_.loggers_.begin(), s_.loggers_.end(), logger);
    // Loggers are matched by pointer. An unknown one answers S_FALSE and is not released, as the
    // list holds no reference for it; null also ends here, since RegisterLogger does not admit it.
    if (it == s_.loggers_.end()) return S_FALSE;
    s_.loggers_.erase(it);
    logger->Release();
    return S_OK;
}

// Gives the registered loggers the configuration again. One failure does not stop the loop: the
// remaining loggers are still initialised, the failed one stays in the list, and the call answers
// E_FAIL at the end. An empty list answers S_OK.
HRESULT CStudioMixer::ReinitLoggers() {
    std::lock_guard lock(s_.loggerLock_);
    HRESULT result = S_OK;
    for (ITarnPellixLogger* logger : s_.loggers_)
        if (FAILED(InitLogger(logger))) result = E_FAIL;
    return result;
}

std::size_t CStudioMixer::LoggerCount() const {
    std::lock_guard lock(s_.loggerLock_);
    return s_.loggers_.size();
}

// Copies the logger list under the lock, then reads the meters and calls the loggers without it,
// so a slow logger does not hold up registration. Changes to the list made during a round take
// effect in the next one.
void CStudioMixer::FeedLoggers() {
    if (s_.manager_ == nullptr) return;
    std::vector<ITarnPellixLogger*> loggers;
    {
        std::lock_guard lock(s_.loggerLock_);
        // Leaves before a meter is touched when nobody would receive the record.
        if (!s_.loggingOn_ || s_.loggers_.empty()) return;
        loggers = s_.loggers_;
        // The references are taken while the lock still protects the list; taken later, an
        // UnregisterLogger in between could already have released the last one.
        for (ITarnPellixLogger* logger : loggers) logger->AddRef();
    }
    // A logger may unregister itself from its call: each is held until the round ends.
    const ULONG_PTR handle = s_.Handle();
    // Ties together the three calls one meter needs: update it, fetch its record, and hand that
    // record to the matching logger method. Another meter is another row in the table, with no
    // change to the loop.
    struct Meter {
        HRESULT (IStudioManager::*update)(ULONG_PTR);
        HRESULT (IStudioManager::*record)(ULONG_PTR, IUnknown*, LONGLONG*);
        HRESULT (ITarnPellixLogger::*log)(IUnknown*);
    };
    static constexpr Meter kMeters[] = {
        {&IStudioManager::StudioPellixMetering72, &IStudioManager::StudioPellixMetering96,
         &ITarnPellixLogger::LogStereo},
        {&IStudioManager::StudioPellixMetering73, &IStudioManager::StudioPellixMetering97,
         &ITarnPellixLogger::LogSurround},
    };
    for (const Meter& meter : kMeters) {
        // S_OK: the meter took a new record; S_FALSE: nothing new this period.
        if ((s_.manager_->*meter.update)(handle) != S_OK) continue;
        auto* units = new (std::nothrow) kivo::CDataUnitArray;
        // Uses break and not return, so that the loop at the end still gives back the references
        // taken on the loggers.
        if (units == nullptr) break;
        units->AddRef();
        LONGLONG time = 0;
        // One units object is shared by the loggers in turn, and it is released here once they
        // have been called. A logger that keeps it beyond its call needs a reference of its own.
        // If the record cannot be fetched, no logger is called for this meter.
        if (SUCCEEDED((s_.manager_->*meter.record)(handle, units, &time)))
            for (ITarnPellixLogger* logger : loggers) (logger->*meter.log)(units);
        units->Release();
    }
    for (ITarnPellixLogger* logger : loggers) logger->Release();
}

}  // namespace tarn::studio
