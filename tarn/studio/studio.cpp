#include "tarn/studio/studio.h"

#include <algorithm>
#include <new>

#include "kivo/tmcontrol/data_unit_array.h"
#include "platform/core/format.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/priority.h"

namespace tarn::studio {

namespace {

// The output-time history holds the buffer's length in frames at 23.98 fps, the buffer counted
// as samples at 32000 Hz: capacity / 32000 s / (1001 / 24000 s).
ULONG HistoryFrames(ULONG capacity) {
    return static_cast<ULONG>(std::uint64_t{capacity} * 24000 / (std::uint64_t{32000} * 1001));
}

template <typename T>
void ReleaseAll(std::vector<T*>& list) {
    for (T* p : list) p->Release();
    list.clear();
}

}  // namespace

HRESULT CreateStudioInstance(IUnknown* outer, REFIID iid, void** out) {
    return platform::com::CreateInstance<CStudio>(outer, iid, out);
}

HRESULT CStudio::FinalConstruct() {
    const HRESULT hr = CreateFreeThreadedMarshaler();
    if (FAILED(hr)) return hr;
    settings_ = ReadStudioSettings();
    loopPlayLength_.store(static_cast<LONG>(settings_.loopPlayLength));
    loopPlayNumberOfLoops_.store(static_cast<LONG>(settings_.loopPlayNumberOfLoops));
    freeWheelThreshold_.store(settings_.chaseFreeWheelThreshold);
    irqPlayback_.reserve(408);
    irqRecord_.reserve(384);
    forwardLoops_.reserve(408);
    reverseLoops_.reserve(408);
    ownWork_ = std::make_unique<CStudioOwnWork>(*this);
    work_.store(ownWork_.get());
    // (G, Kp, Ki, Kd, n, adaptive, feedback) of the varispeed chase, the chase position loop,
    // the jog position calls and the jog timecode chase.
    servos_[kVariServo].Configure(1, 0, 1, 0, 8, true, true);
    servos_[kPositionServo].Configure(1, 1, 0, 0, 2, false, true);
    servos_[kJogServo].Configure(1, 0.5f, 0.5f, 0.5f, 4, false, true);
    servos_[kJogTcServo].Configure(1, 0.5f, 0.5f, 0, 4, false, true);
    stopWaitEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Manual, false);
    playback_ = std::make_unique<CStudioPlayback>(*this);
    record_ = std::make_unique<CStudioRecord>(*playback_, player_);
    record_->SetReferenceAudioCheck(settings_.referenceAudioCheck);
    if (!playback_->Start()) return E_FAIL;
    if (settings_.ltcLockGraph) OpenLtcLockGraph();
    for (CVNMsgThread* thread : {static_cast<CVNMsgThread*>(&playback_->SendThread()),
                                 static_cast<CVNMsgThread*>(&playback_->ReceiveThread())})
        platform::SetThreadPriority(thread->GetThreadRef(), THREAD_PRIORITY_HIGHEST);
    return S_OK;
}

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
        playback_->ReceiveThread().Stop();
        if (record_) record_->Shutdown();
        playback_->Shutdown();
    }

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
    RevokePlaybackExtraProcesses();
    SetSynchroAdviseSink(nullptr);
    SetClipCounter(nullptr);
    record_.reset();
    playback_.reset();
    stopWaitEvent_.reset();
    if (manager != nullptr) {
        manager_ = nullptr;
        manager->ManagerUnknown()->Release();
    }
}

HRESULT CStudio::Attach(IStudioManager* manager) {
    if (manager == nullptr) return E_INVALIDARG;
    if (manager_ != nullptr) return E_FAIL;
    manager->ManagerUnknown()->AddRef();
    {
        std::lock_guard lock(mainLock_);
        manager_ = manager;
    }
    const ULONG_PTR handle = Handle();
    const HRESULT inserted = manager->InsertStudio(handle, this);
    if (FAILED(inserted)) {
        manager_ = nullptr;
        manager->ManagerUnknown()->Release();
        return inserted;
    }

    tagTarnSamplingRate rate{};
    ULONG capacity = 0;
    if (SUCCEEDED(manager->GetSamplingRate(&rate)) &&
        SUCCEEDED(manager->GetBufferCapacity(1, rate, &capacity))) {
        outputTimeHistory_.assign(HistoryFrames(capacity), 0);
    }
    playback_->Attach(manager, handle);
    dspDelayFlag_ = manager->IsDspCardPlatform() && manager->GetDspCardDelayFlag();
    if (dspDelayFlag_) latencyExtraFrames_ = 2;
    latencyFrames_.store(latencyExtraFrames_);
    Frame f;
    ReadRates(f);
    UpdateLatency(f);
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
    if (manager_ == nullptr || HasPlayOrRecord()) return E_FAIL;
    if (!manager_->IsPlaybackStreamAvailable(Handle(), stream)) return E_FAIL;
    {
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
    if (std::find(recordStreams_.begin(), recordStreams_.end(), stream) == recordStreams_.end())
        recordStreams_.push_back(stream);
    return S_OK;
}

HRESULT CStudio::RevokePlaybackStreams() {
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
    if (FAILED(manager_->GetSamplingRate(&rate))) return E_FAIL;
    {
        platform::com::ComPtr<ITarnEffectPrivate> priv;
        if (FAILED(
                effect->QueryInterface(IID_ITarnEffectPrivate, priv.ReleaseAndGetVoidAddressOf())))
            return E_FAIL;
        priv->SetSamplingRate(rate);
    }
    platform::com::ComPtr<ITarnEffectTransport> transport;
    if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectTransport,
                                         transport.ReleaseAndGetVoidAddressOf())))
        transport->SetStudioTransport(static_cast<ITarnStudioTransport*>(this));
    platform::com::ComPtr<ITarnEffectNotifier> notifier;
    if (SUCCEEDED(
            effect->QueryInterface(IID_ITarnEffectNotifier, notifier.ReleaseAndGetVoidAddressOf())))
        notifier->SetEffectAdviseSink(static_cast<ITarnEffectAdviseSink*>(this));

    const HRESULT added = manager_->AddEffectToStudio(Handle(), effect);
    if (added != S_OK) {
        // The links given above go with a refused effect.
        if (transport) transport->SetStudioTransport(nullptr);
        if (notifier) notifier->SetEffectAdviseSink(nullptr);
        return FAILED(added) ? added : E_FAIL;
    }
    effect->AddRef();
    effects_.push_back(effect);
    return S_OK;
}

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
    effect->Release();
    return S_OK;
}

HRESULT CStudio::RemoveAllEffects() {
    std::lock_guard lock(mainLock_);
    if (manager_ == nullptr) return effects_.empty() ? S_OK : E_FAIL;
    HRESULT result = S_OK;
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

HRESULT CStudio::OnEffectChanged() {
    effectChanged_.store(1);
    return S_OK;
}

HRESULT CStudio::GetTransportMode(tagTarnSyncMode* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = Mode();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Extra processes

HRESULT CStudio::RegisterPlaybackExtraProcess(ULONG stream, ITarnExtraProcess* process) {
    if (process == nullptr) return E_POINTER;
    const LONG s = static_cast<LONG>(stream);
    std::lock_guard lock(extraProcessLock_);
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
    std::vector<ExtraProcessEntry> gone;
    {
        std::lock_guard lock(extraProcessLock_);
        gone.swap(extraProcesses_);
    }
    for (auto& entry : gone) ReleaseAll(entry.processes);
    return S_OK;
}

std::vector<std::array<LONG, 3>> CStudio::ExtraProcessEntries() const {
    std::lock_guard lock(extraProcessLock_);
    std::vector<std::array<LONG, 3>> out;
    for (const auto& e : extraProcesses_)
        out.push_back({e.first, e.second, static_cast<LONG>(e.processes.size())});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Small members

HRESULT CStudio::EnableLTCLock(LONG enable) {
    ltcLock_.store(enable);
    return S_OK;
}

HRESULT CStudio::IsLTCLockEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = ltcLock_.load();
    return S_OK;
}

HRESULT CStudio::SetHostObject(IUnknown* object) {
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

// ---------------------------------------------------------------------------------------------
// Interrupts

// In fine-request mode the sync interrupt leaves the running tracks' caches alone: each
// playback period refills them here instead, in the small requests the mode makes.
HRESULT CStudio::OnPlaybackInterrupt(ULONG periodCount, LONGLONG) {
    std::lock_guard lock(interruptLock_);
    IStudioInterruptWork& work = Work();
    if (!work.IsFineRequestMode()) return S_OK;
    ULONG w = 1;
    if (havePlaybackCount_) {
        w = periodCount - lastPlaybackCount_;
        if (periodCount < lastPlaybackCount_) w -= 1;
    }
    havePlaybackCount_ = true;
    lastPlaybackCount_ = periodCount;
    if (w > 1) {
        missedPlaybackInterrupts_ += w - 1;
        platform::DebugOutput(platform::Format("\nMissed %d Playback interrupt(s)\n\n",
                                               static_cast<int>(w - 1)));
    }
    const LONG mode = mode_.load();
    if ((mode & TarnSM_PLAY) != 0 && lastTracksOff_ == 0)
        work.FillPlaybackCache(static_cast<tagTarnSyncMode>(mode));
    playbackReady_.store(false);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Pellix loggers

HRESULT CStudio::InitLogger(ITarnPellixLogger* logger) {
    PellixLoggingConfiguration c;
    if (manager_ == nullptr || FAILED(manager_->GetPellixLoggingConfiguration(Handle(), &c)))
        return E_FAIL;
    const HRESULT hr = logger->InitLogger(c.stereoLayout, c.stereoChannels, c.surroundLayout,
                                          c.surroundChannels, c.samplingRate, c.reserved);
    return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT CStudio::RegisterLogger(ITarnPellixLogger* logger) {
    if (logger == nullptr) return E_POINTER;
    std::lock_guard lock(loggerLock_);
    if (std::find(loggers_.begin(), loggers_.end(), logger) != loggers_.end()) return S_FALSE;
    logger->AddRef();
    if (FAILED(InitLogger(logger))) {
        logger->Release();
        return E_FAIL;
    }
    loggers_.push_back(logger);
    if (loggers_.size() == 1) {
        if (FAILED(manager_->EnablePellixLogging(Handle(), true))) {
            loggers_.pop_back();
            logger->Release();
            return E_FAIL;
        }
        loggingOn_ = true;
    }
    return S_OK;
}

HRESULT CStudio::UnregisterLogger(ITarnPellixLogger* logger) {
    std::lock_guard lock(loggerLock_);
    const auto it = std::find(loggers_.begin(), loggers_.end(), logger);
    if (it == loggers_.end()) return S_FALSE;
    loggers_.erase(it);
    logger->Release();
    return S_OK;
}

HRESULT CStudio::ReinitLoggers() {
    std::lock_guard lock(loggerLock_);
    HRESULT result = S_OK;
    for (ITarnPellixLogger* logger : loggers_)
        if (FAILED(InitLogger(logger))) result = E_FAIL;
    return result;
}

std::size_t CStudio::LoggerCount() const {
    std::lock_guard lock(loggerLock_);
    return loggers_.size();
}

void CStudio::FeedLoggers() {
    if (manager_ == nullptr) return;
    std::vector<ITarnPellixLogger*> loggers;
    {
        std::lock_guard lock(loggerLock_);
        if (!loggingOn_ || loggers_.empty()) return;
        loggers = loggers_;
        for (ITarnPellixLogger* logger : loggers) logger->AddRef();
    }
    // A logger may unregister itself from its call: each is held until the round ends.
    const ULONG_PTR handle = Handle();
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
        if ((manager_->*meter.update)(handle) != S_OK) continue;
        auto* units = new (std::nothrow) kivo::CDataUnitArray;
        if (units == nullptr) break;
        units->AddRef();
        LONGLONG time = 0;
        if (SUCCEEDED((manager_->*meter.record)(handle, units, &time)))
            for (ITarnPellixLogger* logger : loggers) (logger->*meter.log)(units);
        units->Release();
    }
    for (ITarnPellixLogger* logger : loggers) logger->Release();
}

}  // namespace tarn::studio
