/*
 * Builds, attaches and tears down a studio, and carries its calls to the studio manager.
 * FinalConstruct creates the playback and record paths and starts playback; Attach then ties the
 * studio to a manager and its kernel record, and stream and effect registration fail until that is
 * done. Many of the remaining calls are thin forwards through ToManager, while the studio itself
 * keeps the lists of streams, effects and extra processes. mainLock_ guards the attachment,
 * effects and streams, with streamLock_ nested inside it; smaller locks and atomics cover the
 * rest. FinalRelease undoes it all in a strict order.
 */
#include "tarn/studio/studio.h"

#include <algorithm>
#include <limits>
#include <new>

#include "kivo/tmcontrol/data_unit_array.h"
#include "platform/sync/priority.h"

namespace tarn::studio {

namespace {

// The output-time history holds the buffer's length in frames at 23.98 fps, the buffer counted
// as samples at 32000 Hz: capacity / 32000 s / (1001 / 24000 s).
ULONG HistoryFrames(ULONG capacity) {
    // Equals capacity * 24000 / 32032000, rounded down: a capacity of 32000 samples is one second
    // and gives 23 frames. The 64-bit product matters, because in 32 bits it would overflow from a
    // capacity of 178957 on.
    return static_cast<ULONG>(std::uint64_t{capacity} * 24000 / (std::uint64_t{32000} * 1001));
}

// Gives back one reference per slot, so an object listed twice is released twice, matching one
// AddRef per registration. The slots must not be null.
template <typename T>
void ReleaseAll(std::vector<T*>& list) {
    for (T* p : list) p->Release();
    list.clear();
}

}  // namespace

HRESULT CreateStudioInstance(IUnknown* outer, REFIID iid, void** out) {
    return platform::com::CreateInstance<CStudio>(outer, iid, out);
}

// Prepares everything that needs no manager. The settings are read first because the loop lengths,
// the free-wheel threshold, the record check and the lock graph all take their values from them.
HRESULT CStudio::FinalConstruct() {
    const HRESULT hr = CreateFreeThreadedMarshaler();
    if (FAILED(hr)) return hr;
    settings_ = ReadStudioSettings();
    loopPlayLength_.store(static_cast<LONG>(settings_.loopPlayLength));
    loopPlayNumberOfLoops_.store(static_cast<LONG>(settings_.loopPlayNumberOfLoops));
    freeWheelThreshold_.store(settings_.chaseFreeWheelThreshold);
    // Reserving here means the lists do not reallocate later until they outgrow these sizes.
    irqPlayback_.reserve(408);
    irqRecord_.reserve(384);
    forwardLoops_.reserve(408);
    reverseLoops_.reserve(408);
    ownWork_ = MakeStudioOwnWork(*this);
    // work_ is only a pointer to the object that ownWork_ keeps alive, so ownWork_ must not be
    // replaced while work_ still points at it.
    work_.store(ownWork_.get());
    // (G, Kp, Ki, Kd, n, adaptive, feedback) of the varispeed chase, the chase position loop,
    // the jog position calls and the jog timecode chase.
    servos_[kVariServo].Configure(1, 0, 1, 0, 8, true, true);
    servos_[kPositionServo].Configure(1, 1, 0, 0, 2, false, true);
    servos_[kJogServo].Configure(1, 0.5f, 0.5f, 0.5f, 4, false, true);
    servos_[kJogTcServo].Configure(1, 0.5f, 0.5f, 0, 4, false, true);
    stopWaitEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Manual, false);
    // The record path is built on a reference to the playback path, so playback has to exist
    // first; FinalRelease destroys the two in the opposite order.
    playback_ = std::make_unique<CStudioPlayback>(player_);
    record_ = std::make_unique<CStudioRecord>(*playback_, player_);
    record_->SetReferenceAudioCheck(settings_.referenceAudioCheck);
    if (!playback_->Start()) return E_FAIL;
    if (settings_.ltcLockGraph) transport_.Chase().OpenLtcLockGraph();
    // The two threads have different types, and the casts to their common base let one list hold
    // both.
    for (CVNMsgThread* thread : {static_cast<CVNMsgThread*>(&playback_->SendThread()),
                                 static_cast<CVNMsgThread*>(&playback_->ReceiveThread())})
        platform::SetThreadPriority(thread->GetThreadRef(), THREAD_PRIORITY_HIGHEST);
    return S_OK;
}

// Undoes FinalConstruct and Attach, and also copes with a studio that was never attached or whose
// construction stopped early: the manager and both paths are tested for null before use.
void CStudio::FinalRelease() {
    SetHostObject(nullptr);
    statisticsWindow_.Close();
    profilingWindow_.Close();
    ltcGraphWindow_.Close();

    IStudioManager* manager = manager_;
    const ULONG_PTR handle = Handle();
    // Out of the map first: no new interrupt can find the studio. Then wait out one that is
    // already inside before the threads it posts to go.
    if (manager != nullptr) manager->RemoveStudio(handle);
    { std::lock_guard pass(interruptLock_); }

    // The packets go back to the kernel before the studio's kernel record does.
    if (playback_) {
        // The threads go first: the record path's buffers and packets are theirs while they run.
        playback_->SendThread().Stop();
        // Both threads are stopped before either path is shut down, and both paths are shut down
        // before DeleteStudio below.
        playback_->ReceiveThread().Stop();
        if (record_) record_->Shutdown();
        playback_->Shutdown();
    }

    // The manager is still needed here, so its reference is held until the very end. DeleteStudio
    // comes last of these calls because it ends the record that the handle names.
    if (manager != nullptr) {
        manager->FreeAudioDataPool();
        manager->FreeGainSegmentsPool();
        manager->DeleteStudio(handle);
    }

    {
        std::lock_guard loggers(loggerLock_);
        for (ITarnPellixLogger* logger : loggers_) logger->Release();
        loggers_.clear();
    }
    {
        std::lock_guard lock(mainLock_);
        for (ITarnEffect* effect : effects_) effect->Release();
        effects_.clear();
    }
    // Drops the references that the registrations took; the two calls after it clear the advise
    // sink and the clip counter by passing null.
    RevokePlaybackExtraProcesses();
    transport_.SetSynchroAdviseSink(nullptr);
    SetClipCounter(nullptr);
    record_.reset();
    playback_.reset();
    stopWaitEvent_.reset();
    // Balances the AddRef in Attach. The kernel hold goes before the manager's reference, so the
    // kernel record is let go while the manager is still referenced.
    if (manager != nullptr) {
        manager_ = nullptr;
        kernel_ = nullptr;
        kernelHold_.reset();
        manager->ManagerUnknown()->Release();
    }
}

// Ties the studio to its manager, once: a second call fails with E_FAIL. A failure up to and
// including InsertStudio leaves the studio unattached, so Attach may be tried again; after that
// point nothing makes it fail.
HRESULT CStudio::Attach(IStudioManager* manager) {
    if (manager == nullptr) return E_INVALIDARG;
    if (manager_ != nullptr) return E_FAIL;
    const ULONG_PTR handle = Handle();
    std::shared_ptr<IStudioKernel> kernel = manager->OpenStudioKernel(handle);
    if (kernel == nullptr) return E_FAIL;
    // The reference is taken before the pointer is stored, so manager_ does not name a manager the
    // studio holds no reference to.
    manager->ManagerUnknown()->AddRef();
    {
        std::lock_guard lock(mainLock_);
        manager_ = manager;
        kernel_ = kernel.get();
        kernelHold_ = std::move(kernel);
    }
    // From here on interrupts can find the studio through the manager, which is why manager_ and
    // kernel_ are set beforehand.
    const HRESULT inserted = manager->InsertStudio(handle, this);
    if (FAILED(inserted)) {
        // Takes back the pointers, the kernel hold and the reference in turn. The local parameter
        // is still valid for the final Release.
        manager_ = nullptr;
        kernel_ = nullptr;
        kernelHold_.reset();
        manager->ManagerUnknown()->Release();
        return inserted;
    }

    tagTarnSamplingRate rate{};
    ULONG capacity = 0;
    // A manager that cannot tell the rate or the capacity does not stop the attachment; the
    // output-time history just keeps the size it had.
    if (SUCCEEDED(manager->GetSamplingRate(&rate)) &&
        SUCCEEDED(manager->GetBufferCapacity(1, rate, &capacity))) {
        outputTimeHistory_.assign(HistoryFrames(capacity), 0);
    }
    playback_->Attach(kernel_);
    dspDelayFlag_ = manager->IsDspCardPlatform() && manager->GetDspCardDelayFlag();
    // A card platform that reports the delay flag adds two frames of latency; otherwise
    // latencyExtraFrames_ keeps its value. Either way it becomes the starting value of
    // latencyFrames_.
    if (dspDelayFlag_) latencyExtraFrames_ = 2;
    latencyFrames_.store(latencyExtraFrames_);
    Frame f;
    ReadRates(f);
    transport_.UpdateLatency(f);
    // Stored last and with release order, so a thread that reads true with acquire order also sees
    // the manager, kernel, history and latency set above.
    attached_.store(true, std::memory_order_release);
    return S_OK;
}

CStudioMixer& CStudio::Mixer() {
    return mixer_;
}

CStudioPlayer& CStudio::Player() {
    return player_;
}

CStudioRecorder& CStudio::Recorder() {
    return recorder_;
}

CStudioProfiling& CStudio::Profiling() {
    return profiling_;
}

CStudioHostInsert& CStudio::HostInsert() {
    return hostInsert_;
}

CStudioTransport& CStudio::Transport() {
    return transport_;
}

HRESULT CStudio::SetData(ULONG_PTR handle) {
    std::lock_guard lock(handleLock_);
    handle_ = handle;
    return S_OK;
}

HRESULT CStudio::GetData(ULONG_PTR* handle) {
    if (handle == nullptr) return E_POINTER;
    std::lock_guard lock(handleLock_);
    *handle = handle_;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Streams

HRESULT CStudio::RegisterPlaybackStream(ULONG stream) {
    std::lock_guard lock(mainLock_);
    // Streams can be added only to an attached studio that is neither playing nor recording, and
    // only when the manager reports the stream as available to it.
    if (manager_ == nullptr || HasPlayOrRecord()) return E_FAIL;
    if (!manager_->IsPlaybackStreamAvailable(Handle(), stream)) return E_FAIL;
    {
        // Changes to the list hold both mainLock_ and streamLock_, so a reader holding either one
        // sees it stable. The inner lock is dropped before the statistics feed and the kernel
        // thresholds are updated.
        std::lock_guard streams(streamLock_);
        playbackStreams_.push_back(stream);
    }
    if (auto* feed = StatisticsFeed()) feed->ClearData();
    profiling_.SendKernelThresholds();
    return S_OK;
}

HRESULT CStudio::RegisterRecordStream(ULONG stream) {
    std::lock_guard lock(mainLock_);
    if (manager_ == nullptr || HasPlayOrRecord()) return E_FAIL;
    if (!manager_->IsRecordStreamAvailable(Handle(), stream)) return E_FAIL;
    std::lock_guard streams(streamLock_);
    // Registering a record stream that is already listed changes nothing and still succeeds.
    if (std::find(recordStreams_.begin(), recordStreams_.end(), stream) == recordStreams_.end())
        recordStreams_.push_back(stream);
    return S_OK;
}

HRESULT CStudio::RevokePlaybackStreams() {
    // Unlike registration, this asks for neither a manager nor a halt of playback. The statistics
    // are cleared because they were gathered for the old list.
    std::lock_guard lock(mainLock_);
    {
        std::lock_guard streams(streamLock_);
        playbackStreams_.clear();
    }
    if (auto* feed = StatisticsFeed()) feed->ClearData();
    return S_OK;
}

HRESULT CStudio::RevokeRecordStreams() {
    std::lock_guard lock(mainLock_);
    std::lock_guard streams(streamLock_);
    recordStreams_.clear();
    return S_OK;
}

HRESULT CStudio::GetNbPlaybackStreams(ULONG* count) {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mainLock_);
    *count = static_cast<ULONG>(playbackStreams_.size());
    return S_OK;
}

HRESULT CStudio::GetNbRecordStreams(ULONG* count) {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mainLock_);
    *count = static_cast<ULONG>(recordStreams_.size());
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Effects

HRESULT CStudio::AddEffect(ITarnEffect* effect) {
    if (effect == nullptr) return E_POINTER;
    std::lock_guard lock(mainLock_);
    if (manager_ == nullptr) return E_FAIL;
    tagTarnSamplingRate rate{};
    // The effect needs the current sampling rate, so a manager that cannot give it ends the call
    // before the effect has been touched.
    if (FAILED(manager_->GetSamplingRate(&rate))) return E_FAIL;
    {
        platform::com::ComPtr<ITarnEffectPrivate> priv;
        if (FAILED(
                effect->QueryInterface(IID_ITarnEffectPrivate, priv.ReleaseAndGetVoidAddressOf())))
            return E_FAIL;
        priv->SetSamplingRate(rate);
    }
    // The transport and notifier interfaces are optional, unlike ITarnEffectPrivate above. Each
    // pointer stays null when the effect lacks the interface, which the undo below relies on.
    platform::com::ComPtr<ITarnEffectTransport> transport;
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectTransport,
                                         transport.ReleaseAndGetVoidAddressOf())))
        transport->SetStudioTransport(static_cast<ITarnStudioTransport*>(&transport_));
    platform::com::ComPtr<ITarnEffectNotifier> notifier;
    if (SUCCEEDED(
            effect->QueryInterface(IID_ITarnEffectNotifier, notifier.ReleaseAndGetVoidAddressOf())))
        notifier->SetEffectAdviseSink(static_cast<ITarnEffectAdviseSink*>(&transport_));

    const HRESULT added = manager_->AddEffectToStudio(Handle(), effect);
    // Only S_OK counts as accepted. Another success code such as S_FALSE is turned into E_FAIL, so
    // the caller never takes a refused effect for an added one.
    if (added != S_OK) {
        // The links given above go with a refused effect.
        if (transport) transport->SetStudioTransport(nullptr);
        if (notifier) notifier->SetEffectAdviseSink(nullptr);
        return FAILED(added) ? added : E_FAIL;
    }
    // The list's own reference, taken only once the manager has accepted the effect; RemoveEffect,
    // RemoveAllEffects or FinalRelease gives it back.
    effect->AddRef();
    effects_.push_back(effect);
    return S_OK;
}

// Takes back the two links AddEffect gave, so the effect no longer points at transport_, which is
// a member of the studio and dies with it. An interface the effect lacks is passed over.
void CStudio::UnlinkEffect(ITarnEffect* effect) {
    platform::com::ComPtr<ITarnEffectTransport> transport;
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectTransport,
                                         transport.ReleaseAndGetVoidAddressOf())))
        transport->SetStudioTransport(nullptr);
    platform::com::ComPtr<ITarnEffectNotifier> notifier;
    if (SUCCEEDED(
            effect->QueryInterface(IID_ITarnEffectNotifier, notifier.ReleaseAndGetVoidAddressOf())))
        notifier->SetEffectAdviseSink(nullptr);
}

HRESULT CStudio::RemoveEffect(ITarnEffect* effect) {
    std::lock_guard lock(mainLock_);
    const auto it = std::find(effects_.begin(), effects_.end(), effect);
    if (it == effects_.end() || manager_ == nullptr) return E_FAIL;
    UnlinkEffect(effect);
    if (manager_->RemoveEffectFromStudio(Handle(), effect) != S_OK) return E_FAIL;
    effects_.erase(it);
    // Gives back AddEffect's reference after the slot is gone, so the list does not hold a pointer
    // without a reference behind it.
    effect->Release();
    return S_OK;
}

HRESULT CStudio::RemoveAllEffects() {
    std::lock_guard lock(mainLock_);
    // Without a manager there is no one to remove effects from, so the call succeeds only if the
    // list is already empty.
    if (manager_ == nullptr) return effects_.empty() ? S_OK : E_FAIL;
    HRESULT result = S_OK;
    // The loop has no step of its own: erase returns the next element, and only a refused effect
    // moves the iterator on. One refusal does not keep the later effects from being removed, but
    // it makes the result E_FAIL.
    for (auto it = effects_.begin(); it != effects_.end();) {
        ITarnEffect* effect = *it;
        UnlinkEffect(effect);
        if (manager_->RemoveEffectFromStudio(Handle(), effect) != S_OK) {
            result = E_FAIL;  // stays in the list
            ++it;
            continue;
        }
        it = effects_.erase(it);
        effect->Release();
    }
    return result;
}

std::size_t CStudio::EffectCount() const {
    std::lock_guard lock(mainLock_);
    return effects_.size();
}

// ---------------------------------------------------------------------------------------------
// Extra processes

HRESULT CStudio::RegisterPlaybackExtraProcess(ULONG stream, ITarnExtraProcess* process) {
    if (process == nullptr) return E_POINTER;
    const LONG s = static_cast<LONG>(stream);
    std::lock_guard lock(extraProcessLock_);
    // A single stream joins the first entry that has it on either side. With an entry for the pair
    // 4 and 5, registering stream 5 adds the process to that pair; with no match, a new entry gets
    // -1 as its second stream.
    auto it =
        std::find_if(extraProcesses_.begin(), extraProcesses_.end(),
                     [s](const ExtraProcessEntry& e) { return e.first == s || e.second == s; });
    if (it == extraProcesses_.end())
        it = extraProcesses_.insert(extraProcesses_.end(), {s, -1, {}});
    process->AddRef();
    it->processes.push_back(process);
    return S_OK;
}

HRESULT CStudio::RegisterPlaybackExtraProcess2(ULONG stream1, ULONG stream2,
                                               ITarnExtraProcess* process) {
    if (process == nullptr) return E_POINTER;
    const LONG s1 = static_cast<LONG>(stream1);
    const LONG s2 = static_cast<LONG>(stream2);
    std::lock_guard lock(extraProcessLock_);
    // The pair must match in order, so 5 and 4 do not find an entry made for 4 and 5 and get a new
    // one.
    auto it =
        std::find_if(extraProcesses_.begin(), extraProcesses_.end(),
                     [&](const ExtraProcessEntry& e) { return e.first == s1 && e.second == s2; });
    if (it == extraProcesses_.end())
        it = extraProcesses_.insert(extraProcesses_.end(), {s1, s2, {}});
    process->AddRef();
    it->processes.push_back(process);
    return S_OK;
}

HRESULT CStudio::RevokePlaybackExtraProcesses() {
    // The list is swapped out under the lock and released outside it, so an object whose last
    // Release runs its own code cannot block on extraProcessLock_ or hold up other users of it.
    std::vector<ExtraProcessEntry> gone;
    {
        std::lock_guard lock(extraProcessLock_);
        gone.swap(extraProcesses_);
    }
    for (auto& entry : gone) ReleaseAll(entry.processes);
    return S_OK;
}

std::vector<std::array<LONG, 3>> CStudio::ExtraProcessEntries() const {
    // Copies each entry as first stream, second stream (-1 if none) and number of processes, so
    // the caller can read the result without the lock.
    std::lock_guard lock(extraProcessLock_);
    std::vector<std::array<LONG, 3>> out;
    for (const auto& e : extraProcesses_)
        out.push_back({e.first, e.second, static_cast<LONG>(e.processes.size())});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Small members

HRESULT CStudio::EnableLTCLock(LONG enable) {
    // Kept as given, not reduced to 0 or 1, so IsLTCLockEnabled returns the same number.
    ltcLock_.store(enable);
    return S_OK;
}

HRESULT CStudio::IsLTCLockEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = ltcLock_.load();
    return S_OK;
}

HRESULT CStudio::SetHostObject(IUnknown* object) {
    // The new object gains its reference before the old one loses its own, so setting the same
    // object again cannot destroy it. Null clears the slot, as FinalRelease does. The old object
    // is released outside the lock because its destructor may run foreign code.
    if (object != nullptr) object->AddRef();
    IUnknown* old = nullptr;
    {
        std::lock_guard lock(hostObjectLock_);
        old = hostObject_;
        hostObject_ = object;
    }
    if (old != nullptr) old->Release();
    return S_OK;
}

// ---- ITarnStudio ----------------------------------------------------------------------------

HRESULT CStudio::IsRunning(LONG* running) {
    return ToManager(&IStudioManager::IsStudioRunning, running);
}

HRESULT CStudio::SetPriority(ULONG priority) {
    LONG running = 0;
    const HRESULT hr = IsRunning(&running);
    if (FAILED(hr)) return hr;
    priorityLock_.Enter();
    // A studio that is not running only stores the value. For a running one the forward and the
    // store share one lock, so two callers at once leave the manager and priority_ with the same
    // last value.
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
    // A zero handle is turned away here, before the manager is asked.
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
    // The manager unpatches by handle alone, so sources and targets share this one call.
    return ToManager(&IStudioManager::UnPatchByHandle, source);
}
HRESULT CStudio::UnPatchTarget(ULONG_PTR target) {
    return ToManager(&IStudioManager::UnPatchByHandle, target);
}
HRESULT CStudio::ResetPatches() {
    return ToManager(&IStudioManager::ResetPatches);
}

HRESULT CStudio::GetPeakLoad(LONG reset, FLOAT* load) {
    if (load == nullptr) return E_POINTER;
    // The result is the highest load of any board: 0.3, 0.7 and 0.5 give 0.7, and no boards give
    // 0. The reset flag goes to each board in turn. If one board fails, the call fails and the
    // caller's value stays untouched.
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
    // Record streams run from 0 to 383; a higher number fails without reaching the manager.
    if (stream >= 384 || manager_ == nullptr) return E_FAIL;
    return ToManager(&IStudioManager::GetCurrentRecordStreamAudioDataFormat, stream, format);
}

HRESULT CStudio::GetTransitDelay(ULONG* samples) {
    if (manager_ == nullptr) return E_FAIL;
    // GetTransitDelayNoPath makes this same call with both closing flags 0 instead of 1.
    return manager_->GetTransitProcessingDelay(Handle(), samples, 1, 1);
}
HRESULT CStudio::GetBufferingDelay(ULONG* samples) {
    return ToManager(&IStudioManager::GetStudioBufferingDelay, samples);
}
HRESULT CStudio::SetFineRequestMode(LONG on) {
    // With no playback path the request is ignored and still reported as a success.
    if (playback_) playback_->SetFineRequestMode(on != 0);
    return S_OK;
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
    // With clear set, testing for 1 and resetting to 0 are one atomic step, so of two callers at
    // once only one gets the 1. If the exchange fails, expected holds the value found, and that is
    // returned without being changed: a flag of 2 reads as 2 and stays 2.
    if (clear != 0) {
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
    // The result is the position less the stored delta: 48000 with a delta of 1000 gives 47000,
    // and a position before the delta gives a negative number.
    if (relative == nullptr) return E_FAIL;
    *relative = position - relativeDelta_.load();
    return S_OK;
}

// ---- ITarnDirectStream ----------------------------------------------------------------------

HRESULT CStudio::GateDirectStream() {
    // Answers E_NOINTERFACE in every refusing case, including no manager and an unknown platform,
    // so to the caller the interface looks absent.
    if (manager_ == nullptr) return E_NOINTERFACE;
    LONG code = 0;
    if (FAILED(manager_->GetStudioPlatformType(Handle(), &code))) return E_NOINTERFACE;
    // The real-time core platforms.
    if (code >= 0x20000 && code <= 0x2FFFF) return E_NOINTERFACE;
    return S_OK;
}
// ---- what the studio's parts and tests read ------------------------------------------------

HRESULT CStudio::LoadRouting(IStorage*) {
    // Returns at once without reading its argument, as do the other E_NOTIMPL members below; those
    // with an out pointer leave it unwritten.
    return E_NOTIMPL;
}

HRESULT CStudio::SaveRouting(IStorage*) {
    return E_NOTIMPL;
}

HRESULT CStudio::LoadState(IStorage*) {
    return E_NOTIMPL;
}

HRESULT CStudio::SaveState(IStorage*) {
    return E_NOTIMPL;
}

HRESULT CStudio::GetFreeSources(ITarnSources**) {
    return E_NOTIMPL;
}

HRESULT CStudio::GetFreeTargets(ITarnTargets**) {
    return E_NOTIMPL;
}

HRESULT CStudio::GetEstimatedLoad(FLOAT*) {
    return E_NOTIMPL;
}

HRESULT CStudio::SetRecordAlignmentDelay(ULONG, ULONG) {
    return E_NOTIMPL;
}

HRESULT CStudio::GetRecordAlignmentDelay(ULONG, ULONG*) {
    return E_NOTIMPL;
}

HRESULT CStudio::SetMaxRecordAlignmentDelay(ULONG, ULONG) {
    return E_NOTIMPL;
}

HRESULT CStudio::GetMaxRecordAlignmentDelay(ULONG, ULONG*) {
    return E_NOTIMPL;
}

const StudioSettings& CStudio::Settings() const {
    return settings_;
}

std::shared_ptr<monitoring::CDebugTraceFeed> CStudio::LtcLockGraphFeed() const {
    return ltcGraph_;
}

bool CStudio::IsLtcLockGraphShown() const {
    return ltcGraphWindow_.IsOpen();
}

CVNPID& CStudio::ServoAt(int index) {
    // The index must be one of the servo constants used in FinalConstruct; the cast would turn a
    // negative one into a huge position.
    return servos_[static_cast<std::size_t>(index)];
}

ULONG CStudio::OutputTimeHistorySize() const {
    // The history gets its size in Attach from the manager's buffer capacity, so this is the frame
    // count worked out by HistoryFrames.
    return static_cast<ULONG>(outputTimeHistory_.size());
}

ULONG CStudio::LatencyExtraFrames() const {
    return latencyExtraFrames_;
}

LONG CStudio::EffectChangedFlag() const {
    return effectChanged_.load();
}

CTarnPlaybackSendThread* CStudio::SendThread() {
    // The thread belongs to playback_, so the pointer is valid only as long as playback_ is; null
    // means there is no playback path, as after FinalRelease has reset it.
    return playback_ ? &playback_->SendThread() : nullptr;
}

CStudioPlayback* CStudio::Playback() {
    return playback_.get();
}

CStudioRecord* CStudio::Record() {
    return record_.get();
}

CTarnPlaybackReceiveThread* CStudio::ReceiveThread() {
    return playback_ ? &playback_->ReceiveThread() : nullptr;
}

}  // namespace tarn::studio
