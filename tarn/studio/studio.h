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
#include "tarn/streaming/studio_playback.h"
#include "tarn/streaming/studio_record.h"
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
#include "tarn/studio/studio_transport.h"
#include "vncommon/threads/msg_thread.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

class CStudio : public platform::com::ObjectRoot,
                public ITarnStudio4,
                public ITarnStudioPrivate2,
                protected CStudioState {
public:
    using CStudioState::CLoop;
    using CStudioState::ExtraProcessEntry;
    using CStudioState::kJogServo;
    using CStudioState::kJogTcServo;
    using CStudioState::kMaxStreamDelays;
    using CStudioState::kPositionServo;
    using CStudioState::kServoCount;
    using CStudioState::kStopWaitTimeoutMs;
    using CStudioState::kVariServo;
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
    CStudioTransport transport_{*this, *this, mixer_};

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
    CStudioTransport& Transport();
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
        FacetEntry<&CStudio::transport_, ITarnSyncClient>,
        FacetEntry<&CStudio::transport_, ITarnSynchro3>,
        FacetEntry<&CStudio::transport_, ITarnSynchro2>,
        FacetEntry<&CStudio::transport_, ITarnSynchroEx>,
        FacetEntry<&CStudio::transport_, ITarnSynchro>,
        FacetEntry<&CStudio::player_, ITarnMemoryManager>,
        FacetEntry<&CStudio::transport_, ITarnPlaybackClient>,
        FacetEntry<&CStudio::mixer_, ITarnPellixLoggerServer>,
        FacetEntry<&CStudio::transport_, ITarnEffectAdviseSink>,
        FacetEntry<&CStudio::transport_, ITarnStudioTransport>,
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

    // The host object held for the host (the studio only holds it).
    HRESULT SetHostObject(IUnknown* object) override;

    // Read by the transport, the chase and tests.
    const StudioSettings& Settings() const;
    // The LTC-lock graph's feed; null unless "LTCLock Graph" is 1.
    std::shared_ptr<monitoring::CDebugTraceFeed> LtcLockGraphFeed() const;
    bool IsLtcLockGraphShown() const;
    CVNPID& ServoAt(int index);
    ULONG OutputTimeHistorySize() const;
    ULONG LatencyExtraFrames() const;
    LONG EffectChangedFlag() const;
    // (first, second, process count) of each entry.
    std::vector<std::array<LONG, 3>> ExtraProcessEntries() const;
    std::size_t EffectCount() const;
    CTarnPlaybackSendThread* SendThread();
    CTarnPlaybackReceiveThread* ReceiveThread();

    // The playback streaming and the record path.
    CStudioPlayback* Playback();

    CStudioRecord* Record();

protected:
    CStudio() = default;
    ~CStudio() = default;
    HRESULT FinalConstruct();
    void FinalRelease();

private:
    // Clears the links an effect got at add and releases the list's reference.
    void UnlinkEffect(ITarnEffect* effect);

    friend class CStudioOwnWork;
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
