#pragma once
// CStudio, the object behind "Tarn.Studio": one mixing and streaming context. The manager makes
// it, gives it its handle and attaches it; the host holds it through its interfaces. It reaches
// its kernel only through the manager, with its handle.
//
// Teardown order matters: the studio leaves the manager's map and waits out any interrupt that
// is inside it before its streaming threads stop, so that no interrupt posts to a thread that is
// gone.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "tarn/monitoring/debug_trace_feed.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/monitoring/playback_feed.h"
#include "tarn/streaming/chase_state.h"
#include "tarn/streaming/pid_servo.h"
#include "tarn/streaming/playback_streaming.h"
#include "tarn/streaming/record_path.h"
#include "tarn/studio/studio_host_insert.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_interrupt_work.h"
#include "tarn/studio/studio_manager.h"
#include "tarn/studio/studio_mixer.h"
#include "tarn/studio/studio_player.h"
#include "tarn/studio/studio_profiling.h"
#include "tarn/studio/studio_recorder.h"
#include "tarn/studio/studio_settings.h"
#include "tarn/studio/studio_state.h"
#include "tarn/studio/studio_surfaces.h"
#include "vncommon/threads/msg_thread.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

class CStudio : public platform::com::ObjectRoot,
                public ITarnStudio4,
                public ITarnStudioPrivate2,
                public ITarnSyncClient,
                public ITarnSynchro3,
                public ITarnPlaybackClient,
                public ITarnEffectAdviseSink,
                public ITarnStudioTransport,
                public IPlaybackStreamingOwner,
                protected CStudioState {
public:
    using CStudioState::CLoop;
    using CStudioState::ExtraProcessEntry;
    using CStudioState::kMaxStreamDelays;
    using CStudioState::kServoCount;
    using CStudioState::kStopWaitTimeoutMs;
    enum Servo { kVariServo = 0, kPositionServo = 1, kJogServo = 2, kJogTcServo = 3 };
    // Messages of the streaming threads.
    enum : DWORD { kMsgSyncInterrupt = 100, kMsgNotifyStall = 101, kMsgNotifyPosition = 102 };

    // ITarnDirectStream's gate: S_OK off the real-time core platforms, else E_NOINTERFACE.
    HRESULT GateDirectStream();

private:
    // The facets, each handing out its interfaces with the studio's identity and count.
    CStudioMixer mixer_{*this, *this};
    CStudioPlayer player_{*this, *this};
    CStudioRecorder recorder_{*this, *this};
    CStudioProfiling profiling_{*this, *this};
    CStudioHostInsert hostInsert_{*this, *this};

    template <auto Facet, typename Interface>
    HRESULT QueryFacet(REFIID, void** out);
    template <auto Facet, typename Interface, const IID& Iid = InterfaceId<Interface>::value>
    using FacetEntry = platform::com::DelegatedEntry<Iid, &CStudio::QueryFacet<Facet, Interface>>;

public:
    // The facets, for the studio's own parts and tests.
    CStudioMixer& Mixer();
    CStudioPlayer& Player();
    CStudioRecorder& Recorder();
    CStudioProfiling& Profiling();
    CStudioHostInsert& HostInsert();
    // What the studio's parts read of its state.
    using CStudioState::IsPlaybackReady;
    using CStudioState::IsPlaybackStalled;
    using CStudioState::PlaybackStreams;
    using CStudioState::RecordStreams;
    using CStudioState::SetClipCounter;
    using CStudioState::StatisticsFeed;

    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnStudio4>, platform::com::InterfaceEntry<ITarnStudio3>,
        platform::com::InterfaceEntry<ITarnStudio2>, platform::com::InterfaceEntry<ITarnStudio>,
        platform::com::InterfaceEntry<ITarnStudioPrivate2>,
        platform::com::InterfaceEntry<ITarnStudioPrivate>,
        FacetEntry<&CStudio::mixer_, ITarnModule>, FacetEntry<&CStudio::mixer_, ITarnMixer2>,
        FacetEntry<&CStudio::mixer_, ITarnMixer>, FacetEntry<&CStudio::mixer_, ITarnMixerLevel>,
        FacetEntry<&CStudio::mixer_, kivo::ITarnDitherEx>,
        FacetEntry<&CStudio::mixer_, ITarnPellixMetering>,
        platform::com::GatedEntry<&CStudio::GateDirectStream,
                                  FacetEntry<&CStudio::player_, ITarnDirectStream>>,
        FacetEntry<&CStudio::player_, ITarnPlayback2>, FacetEntry<&CStudio::player_, ITarnPlayback>,
        FacetEntry<&CStudio::profiling_, ITarnProfiling>,
        FacetEntry<&CStudio::profiling_, ITarnProfilingPrivate>,
        FacetEntry<&CStudio::hostInsert_, ITarnHostInsertProcess>,
        platform::com::InterfaceEntry<ITarnSyncClient>,
        platform::com::InterfaceEntry<ITarnSynchro3>, platform::com::InterfaceEntry<ITarnSynchro2>,
        platform::com::InterfaceEntry<ITarnSynchroEx>, platform::com::InterfaceEntry<ITarnSynchro>,
        FacetEntry<&CStudio::player_, ITarnMemoryManager>,
        platform::com::InterfaceEntry<ITarnPlaybackClient>,
        FacetEntry<&CStudio::mixer_, ITarnPellixLoggerServer>,
        platform::com::InterfaceEntry<ITarnEffectAdviseSink>,
        platform::com::InterfaceEntry<ITarnStudioTransport>,
        FacetEntry<&CStudio::recorder_, ITarnRecord>, platform::com::MarshalerEntry>;

    // Binds the studio to its manager under the handle set before (SetData).
    HRESULT Attach(IStudioManager* manager);

    // ITarnStudio: identity, priority, sources, targets and patches (studio_surface.cpp)
    HRESULT IsRunning(LONG* running) override;
    HRESULT SetPriority(ULONG priority) override;
    HRESULT GetPriority(ULONG* priority) override;
    // The host keeps a studio's routing and state in its own documents.
    HRESULT LoadRouting(IStorage*) override;
    HRESULT SaveRouting(IStorage*) override;
    HRESULT LoadState(IStorage*) override;
    HRESULT SaveState(IStorage*) override;
    HRESULT GetSources(ITarnSources** out) override;
    HRESULT GetTargets(ITarnTargets** out) override;
    // What is free is the manager's to list, not a studio's.
    HRESULT GetFreeSources(ITarnSources**) override;
    HRESULT GetFreeTargets(ITarnTargets**) override;
    HRESULT GetUsedSources(ITarnSources** out) override;
    HRESULT GetUsedTargets(ITarnTargets** out) override;
    HRESULT AcquireSource(tagTarnSOURCE* source, ULONG_PTR* handle) override;
    HRESULT AcquireTarget(tagTarnTARGET* target, ULONG_PTR* handle) override;
    HRESULT ReleaseSource(ULONG_PTR handle) override;
    HRESULT ReleaseTarget(ULONG_PTR handle) override;
    HRESULT PlaybackRecordPrePatch(ULONG_PTR source, ULONG_PTR target, LONG flag) override;
    HRESULT Patch(ULONG_PTR source, ULONG_PTR target) override;
    HRESULT UnPatch(ULONG_PTR source, ULONG_PTR target) override;
    HRESULT UnPatchSource(ULONG_PTR source) override;
    HRESULT UnPatchTarget(ULONG_PTR target) override;
    HRESULT ResetPatches() override;
    HRESULT RegisterPlaybackStream(ULONG stream) override;
    HRESULT RegisterRecordStream(ULONG stream) override;
    HRESULT RevokePlaybackStreams() override;
    HRESULT RevokeRecordStreams() override;
    HRESULT GetNbPlaybackStreams(ULONG* count) override;
    HRESULT GetNbRecordStreams(ULONG* count) override;
    HRESULT AddEffect(ITarnEffect* effect) override;
    HRESULT RemoveEffect(ITarnEffect* effect) override;
    HRESULT RemoveAllEffects() override;
    // No estimate is made ahead of running: the peak load is the figure.
    HRESULT GetEstimatedLoad(FLOAT*) override;
    HRESULT GetPeakLoad(LONG reset, FLOAT* load) override;
    HRESULT SetData(ULONG_PTR handle) override;
    HRESULT GetData(ULONG_PTR* handle) override;
    HRESULT RegisterPlaybackExtraProcess(ULONG stream, ITarnExtraProcess* process) override;
    HRESULT RegisterPlaybackExtraProcess2(ULONG stream1, ULONG stream2,
                                          ITarnExtraProcess* process) override;
    HRESULT RevokePlaybackExtraProcesses() override;
    // Not offered to the host: each record stream keeps its own alignment delay (0), which the
    // record start sends to the kernel with its group's largest.
    HRESULT SetRecordAlignmentDelay(ULONG, ULONG) override;
    HRESULT GetRecordAlignmentDelay(ULONG, ULONG*) override;
    HRESULT SetMaxRecordAlignmentDelay(ULONG, ULONG) override;
    HRESULT GetMaxRecordAlignmentDelay(ULONG, ULONG*) override;
    HRESULT EnableLTCLock(LONG enable) override;
    HRESULT IsLTCLockEnabled(LONG* enabled) override;
    HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG stream,
                                                  tagTarnAudioDataFormat* format) override;
    // ITarnStudio2 .. ITarnStudio4
    HRESULT SetFineRequestMode(LONG on) override;
    HRESULT GetTransitDelay(ULONG* samples) override;
    HRESULT GetBufferingDelay(ULONG* samples) override;
    HRESULT GetManager(IUnknown** manager) override;
    HRESULT GetEffectChangedFlag(LONG* flag) override;
    HRESULT SetEffectChangedFlag(LONG flag) override;
    HRESULT PeekEffectChangedFlag(LONG clear, LONG* flag) override;
    // ITarnStudioPrivate2
    HRESULT GetResourceState(ULONG_PTR resource, LONG* state) override;
    HRESULT GetResourceState2(LONG* state, ULONG_PTR resource) override;
    HRESULT GetIOLatency(ULONG* samples) override;
    HRESULT GetTransitDelayNoPath(ULONG* samples) override;
    HRESULT GetOutputLatency(ULONG* samples) override;
    HRESULT GetRelativePosition(LONGLONG position, LONGLONG* relative) override;
    // The chase's jog: a signed speed turns into play + varispeed (reverse below 0); 0 or a
    // magnitude above 2 stops. Returns the speed passed on.
    float JogSpeed(float speed);
    // Speed, then mode (the reason is for the log).
    void SetModeWithHook(LONG reason, tagTarnSyncMode mode, float speed);
    void StopJog();

    // ITarnSyncClient
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG count) override;
    HRESULT OnIdle() override;

    // ITarnSynchro (studio_transport.cpp)
    HRESULT Set(LONGLONG samples) override;
    HRESULT Get(LONGLONG* samples) override;
    HRESULT SetMode(tagTarnSyncMode mode) override;
    HRESULT GetMode(tagTarnSyncMode* mode) override;
    HRESULT SetSpeedRatio(FLOAT ratio) override;
    HRESULT GetSpeedRatio(FLOAT* ratio) override;
    HRESULT EnableVarispeedFilter(LONG enable) override;
    HRESULT IsVarispeedFilterEnabled(LONG* enabled) override;
    HRESULT GetVarispeedLimit(ULONG* limit) override;
    HRESULT OutputTimeCode(LONG output) override;
    HRESULT SetSynchroAdviseSink(ITarnSynchroAdviseSink* sink) override;
    HRESULT GetSynchroAdviseSink(ITarnSynchroAdviseSink** sink) override;
    HRESULT SetLoop(LONG on) override;
    HRESULT IsLoopOn(LONG* on) override;
    HRESULT SetLoopIn(LONGLONG samples) override;
    HRESULT GetLoopIn(LONGLONG* samples) override;
    HRESULT SetLoopOut(LONGLONG samples) override;
    HRESULT GetLoopOut(LONGLONG* samples) override;
    HRESULT AutoStopAt(LONGLONG samples) override;
    HRESULT SetChaseMode(tagTarnChaseMode mode) override;
    HRESULT GetChaseMode(tagTarnChaseMode* mode) override;
    HRESULT SetChaseOffset(LONGLONG samples) override;
    HRESULT GetChaseOffset(LONGLONG* samples) override;
    HRESULT StoreChaseOffset() override;
    HRESULT GetChaseDelta(LONGLONG* samples) override;
    HRESULT IsChaseLocked(LONG* locked) override;
    HRESULT SetChaseFineLockCount(ULONG count) override;
    HRESULT GetChaseFineLockCount(ULONG* count) override;
    HRESULT SetChaseSilentChasing(LONG on) override;
    HRESULT GetChaseSilentChasing(LONG* on) override;
    HRESULT SetNanotics(LONGLONG ticks) override;
    HRESULT GetNanotics(LONGLONG* ticks) override;
    HRESULT SetTemporaryLoop(LONG on) override;
    HRESULT IsTemporaryLoopOn(LONG* on) override;
    HRESULT SetTemporaryLoopIn(LONGLONG samples) override;
    HRESULT GetTemporaryLoopIn(LONGLONG* samples) override;
    HRESULT SetTemporaryLoopOut(LONGLONG samples) override;
    HRESULT GetTemporaryLoopOut(LONGLONG* samples) override;
    HRESULT SetChaseFreeWheelThreshold(ULONG threshold) override;
    HRESULT GetChaseFreeWheelThreshold(ULONG* threshold) override;
    HRESULT EnableChaseSafeRecord(LONG enable) override;
    HRESULT IsChaseSafeRecordEnabled(LONG* enabled) override;
    HRESULT SetJogChaseTimeCode(LONGLONG samples) override;
    HRESULT SetJogChasePosition(FLOAT position) override;
    HRESULT SetJogChaseSpeed(FLOAT speed) override;
    HRESULT SetJogCeiling(FLOAT ceiling) override;
    HRESULT GetJogCeiling(FLOAT* ceiling) override;
    HRESULT SetJogSensitivity(FLOAT sensitivity) override;
    HRESULT GetJogSensitivity(FLOAT* sensitivity) override;
    HRESULT SetJogSmoothingFilter(FLOAT filter) override;
    HRESULT GetJogSmoothingFilter(FLOAT* filter) override;
    HRESULT SetJogPIRatio(UINT percent) override;
    HRESULT GetJogPIRatio(UINT* percent) override;
    HRESULT SetJogTransientResponse(UINT percent) override;
    HRESULT GetJogTransientResponse(UINT* percent) override;
    HRESULT SetMouseScrubTapeMode(tagTarnMouseScrubTapeType mode) override;
    HRESULT GetMouseScrubTapeMode(tagTarnMouseScrubTapeType* mode) override;
    HRESULT SetScrubWishQuality(tagTarnScrubQuality quality) override;
    HRESULT GetScrubWishQuality(tagTarnScrubQuality* quality) override;
    HRESULT SetScrubMaxSimultaneousClips(UINT count, tagTarnScrubQuality quality) override;
    HRESULT GetScrubMaxSimultaneousClips(UINT* count, tagTarnScrubQuality quality) override;
    HRESULT EnableAutoJog(LONG enable) override;
    HRESULT IsAutoJogEnabled(LONG* enabled) override;
    HRESULT EnableReverseJog(LONG enable) override;
    HRESULT IsReverseJogEnabled(LONG* enabled) override;
    HRESULT EnableDubbingMode(LONG enable) override;
    HRESULT IsDubbingModeEnabled(LONG* enabled) override;
    HRESULT GetEx(tagTarnGetTimeMode mode, LONGLONG* samples) override;
    HRESULT GetNanoticsEx(tagTarnGetTimeMode mode, LONGLONG* ticks) override;
    HRESULT GetChaseModeBeforeAutoJog(tagTarnChaseMode* mode) override;
    HRESULT SetChaseBoundary(tagTarnChaseBoundary boundary) override;
    HRESULT GetChaseBoundary(tagTarnChaseBoundary* boundary) override;
    HRESULT SetLoopPlayLength(LONG units) override;
    HRESULT GetLoopPlayLength(LONG* units) override;
    HRESULT SetLoopPlayNumberOfLoop(LONG count) override;
    HRESULT GetLoopPlayNumberOfLoop(LONG* count) override;
    // ITarnSynchroEx, ITarnSynchro2, ITarnSynchro3
    HRESULT GetFrameDelay(LONG* samples) override;
    HRESULT SetPlayOffset(LONGLONG samples) override;
    HRESULT GetPlayOffset(LONGLONG* samples) override;
    HRESULT SetStreamDelay(ULONG stream, LONG delay) override;
    HRESULT GetStreamDelay(ULONG stream, LONG* delay) override;
    HRESULT SetTrackMode(LONG mode) override;
    HRESULT GetTrackMode(LONG* mode) override;

    // The kernel's scrub quality, from a tagTarnScrubQuality (E_INVALIDARG for others).
    HRESULT SetScrubQuality(tagTarnScrubQuality quality);
    tagTarnScrubQuality ScrubQuality() const;
    void AddForwardLoop(const CLoop& loop);
    void AddReverseLoop(const CLoop& loop);
    void SetFrameAlignedLoops(bool on);
    // The interrupt's cache, record and chase work; null restores the studio's own.
    void SetInterruptWork(IStudioInterruptWork* work);
    // How long SetMode waits for the flush of a stop or pause.
    void SetStopWaitTimeout(DWORD milliseconds);
    ULONG LatencyFrames() const;
    bool IsStopWaitPending() const;
    ULONG MissedInterrupts() const;
    ULONG MissedPlaybackInterrupts() const;

    // ITarnPlaybackClient
    HRESULT OnPlaybackInterrupt(ULONG periodCount, LONGLONG position) override;

    // ITarnEffectAdviseSink
    HRESULT OnEffectChanged() override;

    // ITarnStudioTransport
    HRESULT GetTransportMode(tagTarnSyncMode* mode) override;

    // The host object held for the host (the studio only holds it).
    HRESULT SetHostObject(IUnknown* object) override;

    // The transport mode; stored by the transport.
    tagTarnSyncMode Mode() const;
    void StoreMode(tagTarnSyncMode mode);

    // Read by the transport, the chase and tests.
    const StudioSettings& Settings() const;
    // The LTC-lock graph's feed; null unless "LTCLock Graph" is 1.
    std::shared_ptr<ui::windows::CDebugTraceFeed> LtcLockGraphFeed() const;
    bool IsLtcLockGraphShown() const;
    CVNPID& ServoAt(int index);
    ULONG OutputTimeHistorySize() const;
    ULONG LatencyExtraFrames() const;
    // Whether the calling thread is inside some studio's sync interrupt.
    static bool IsInsideSyncInterrupt();
    LONG EffectChangedFlag() const;
    // (first, second, process count) of each entry.
    std::vector<std::array<LONG, 3>> ExtraProcessEntries() const;
    std::size_t EffectCount() const;
    CTarnPlaybackSendThread* SendThread();
    CTarnPlaybackReceiveThread* ReceiveThread();

    // Playback streaming (studio_playback.cpp).
    CStudioPlayback* Playback();

    CStudioRecord* Record();

    // The chase (studio_chase.cpp).
    void CheckTarnChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli);
    const ChaseState& Chase() const;

    // IPlaybackStreamingOwner
    IStreamingManager* StreamingManager() override;
    ULONG_PTR StreamingHandle() override;
    tagTarnSyncMode StreamingMode() override;
    void AddStreamingLoop(bool reverse, LONGLONG in, LONGLONG out, ULONG track) override;
    bool CopyExtraProcessEntry(ULONG stream, ExtraProcessCopy& entry) override;
    void ResetExtraProcesses() override;
    void ProcessRecord(bool all) override;

protected:
    CStudio() = default;
    ~CStudio() = default;
    HRESULT FinalConstruct();
    void FinalRelease();

private:
    // Clears the links an effect got at add and releases the list's reference.
    void UnlinkEffect(ITarnEffect* effect);

    // Transport (studio_transport.cpp).
    LONGLONG TicksPerSample() const;
    LONGLONG TicksPerFrame() const;
    void ReadRates(Frame& f) const;
    void UpdateLatency(Frame& f);
    LONGLONG EffectivePlayOffset() const;
    void Locate(LONGLONG ticks);           // positionLock_ held
    LONGLONG HistoryAt(LONG index) const;  // positionLock_ held
    bool SuspendForChange(Frame& f);
    void SnapshotStreams();
    void RunInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc, ULONG count);
    void StepPositionSetup(Frame& f);
    void StepCacheDecision(Frame& f, bool& ready, bool& pausedReady);
    void StepAdvance(Frame& f, bool ready);
    void StepVideoMachine(Frame& f);
    void ApplyPendingOffset(Frame& f, LONGLONG sign);
    void StepTimeCodeOutput(Frame& f, LONGLONG internal);
    void StepTrackStates(Frame& f, LONGLONG internal, bool ready);
    void CheckAutoStop(Frame& f);
    void CheckScrubQuality(double change);
    IStudioInterruptWork& Work();
    friend class CStudioOwnWork;
    int FillPlayback(tagTarnSyncMode mode);
    void CheckRecordPath(tagTarnSyncMode mode);
    // The chase's parts.
    void NotifyChasing(tagTarnChasingStatus status, LONG mode, float speed);
    void ChaseLocate(LONGLONG ticks);
    void ShiftPlaybackTracks(LONGLONG samples, bool reverse);
    void SetPendingSwitches(LONG on);
    void CancelChase();
    void RunLtcServo(LONGLONG delta, LONGLONG tpf, LONGLONG tps);
    void OpenLtcLockGraph();
    void HardChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp);
    void VarispeedChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp);
    void ResetVarispeedChase();
    void FlushPlaybackStreaming();
};

template <auto Facet, typename Interface>
HRESULT CStudio::QueryFacet(REFIID, void** out) {
    Interface* p = &(this->*Facet);
    p->AddRef();
    *out = p;
    return S_OK;
}

// The class factory entry of "Tarn.Studio".
HRESULT CreateStudioInstance(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarn::studio
