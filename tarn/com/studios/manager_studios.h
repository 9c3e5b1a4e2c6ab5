#pragma once
// The manager's studios facet: the studio list, the dispatch of a studio's operations to the
// boards, the stream tables' readers, and creating, running and stopping
// studios. No interface of its own: ITarnManager's studio operations come here.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string_view>

#include "tarn/com/state/api_guard.h"
#include "tarn/com/state/dispatch_rules.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/studio_bus.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/com/studios/manager_studio_link.h"
#include "tarn/com/studios/manager_studio_tracks.h"
#include "tarn/com/studios/studio_operations.h"
#include "tarn/streaming/audio_data.h"

namespace tarn::com {

class CManagerStudios : public ManagerFacetBase {
public:
    using ManagerFacetBase::ManagerFacetBase;

    // ---- the studio list ----
    // Puts a studio's record in the list; its address is the studio's handle from now on.
    CStudioData* AddStudioData(std::unique_ptr<CStudioData> record);
    // Takes the record out of the list; every operation with its handle fails from then on.
    std::unique_ptr<CStudioData> RemoveStudioData(CStudioData* handle);
    ULONG StudioCount() const;
    // The record when the handle is in the list, else null; never reads the handle itself.
    CStudioData* GetStudioData(const CStudioData* handle) const;

    // ---- dispatch ----
    // The studio's kernel on the board that `rule` picks, with that board's handler; `call`
    // is HRESULT(CKernelHandler&, CStudioKernel*). Each reaches all picked boards, the others
    // one. E_FAIL for an unknown handle or no board, else the handler's answer unchanged.
    template <typename Call>
    HRESULT DispatchKernel(const CStudioData* handle, KernelRule rule, ModeSet set,
                           DispatchChecks checks, Call&& call);
    // `call` is HRESULT(CKernelHandler&).
    template <typename Call>
    HRESULT DispatchHandler(const CStudioData* handle, HandlerRule rule, DispatchChecks checks,
                            Call&& call);
    // Play, Rec and Play0 reach the stream's board, `call` being HRESULT(CKernelHandler&);
    // Boards and Every ignore `stream`. E_INVALIDARG for a stream outside the tables.
    template <typename Call>
    HRESULT DispatchStream(const CStudioData* handle, StreamRule rule, ModeSet set, ULONG stream,
                           DispatchChecks checks, Call&& call);

    // ---- the studio's mixer, dither, levels and running state ----
    // An operation that takes one board's kernel, sent where its route says: `call` is
    // HRESULT(CKernelHandler&, CStudioKernel*, Args...), a handler method or alike.
    template <typename Call, typename... Args>
    HRESULT Route(const CStudioData* handle, const StudioRoute& route, Call call, Args... args);
    // One operation to one board's kernel; the observer answers for the handler when set.
    template <typename Call, typename... Args>
    HRESULT Send(kernel::CKernelHandler& handler, kernel::CStudioKernel* k, std::string_view name,
                 Call call, Args... args);
    void SetStudioOpObserver(StudioOpObserver observer) { m_observer = std::move(observer); }
    // The Tessel handler's scaled frame size, else the main handler's, else 64.
    ULONG GetEngineFrameSize() const;
    // Shorter than a frame: one frame; longer: whole frames, rounded down.
    ULONG FitRamp(ULONG ramp) const;
    HRESULT StudioSetMasterGain(const CStudioData* handle, LONG bus, FLOAT gain, ULONG ramp);
    HRESULT StudioSetMasterGainOneBlock(const CStudioData* handle, LONG bus, FLOAT gain);
    HRESULT StudioSetOutputSlotGain(const CStudioData* handle, LONG bus, LONG slot, FLOAT gain,
                                    ULONG ramp);
    HRESULT StudioSetOutputSlotGainOneBlock(const CStudioData* handle, LONG bus, LONG slot,
                                            FLOAT gain);
    // Refused in the DSD modes.
    HRESULT StudioSetMixingMode(const CStudioData* handle, LONG mode);
    // E_POINTER for a null out pointer.
    HRESULT StudioGetMixerType(const CStudioData* handle, ULONG* strips, ULONG* buses);
    // Every mixing board (mode 2 too on a single-board studio); the last answer, E_FAIL for none.
    HRESULT StudioSetGain(const CStudioData* handle, LONG strip, LONG bus, FLOAT gain, ULONG ramp);
    HRESULT StudioSetGainOneBlock(const CStudioData* handle, LONG strip, LONG bus, FLOAT gain);
    HRESULT StudioGetGain(const CStudioData* handle, LONG strip, LONG bus, FLOAT* gain);
    // Pre-mix taps (3, 4) on input boards, post-mix taps (5..7) on output boards.
    HRESULT StudioSynchronizeLevels(const CStudioData* handle, LONG type);
    // The first board that carries the source answers; E_FAIL when none was asked.
    HRESULT StudioGetLevel(const CStudioData* handle, LONG type, LONG id, FLOAT* level);
    // The board that processes the effect's channels takes it: post-mix effects a mode 2, 5 or 6
    // board, pre-mix ones a mode 4 or 6 board, or a mode 1 board carrying all four of its channel
    // ids, which then sees board-local ranges while it is added. E_FAIL when no board fits.
    HRESULT StudioAddEffect(const CStudioData* handle, ITarnEffect* effect);
    HRESULT StudioRemoveEffect(const CStudioData* handle, ITarnEffect* effect);
    // The entry-0 handler's platform type. E_INVALIDARG for a null out pointer.
    HRESULT GetStudioPlatformType(const CStudioData* handle, LONG* type);

    // The studio's sources or targets, every one (usedOnly false) or those in use, through its
    // engine or the main handler. E_INVALIDARG for a null out pointer; the list object goes on
    // every failure.
    HRESULT StudioListResources(const CStudioData* handle, bool sources, bool usedOnly,
                                void** out);

    // ---- the stream tables ----
    bool IsPlaybackStreamValid(const CStudioData* handle, ULONG stream) const;
    bool IsRecordStreamValid(const CStudioData* handle, ULONG stream) const;
    HRESULT GetRecordStreamPreMixFlag(const CStudioData* handle, ULONG stream, LONG* preMix) const;
    const PlaybackStreamEntry& PlaybackStream(ULONG stream) const;
    // Every stream on the one board, or on none yet with several.
    void ResetStreamTables();

    // ---- the memory manager every studio shares ----
    // Made at the first initialisation, kept until the manager goes.
    void EnsureMemoryManager();
    studio::CTarnMemoryManager* GetMemoryManager() const;
    // E_FAIL while the manager holds none.
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out);
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out);
    HRESULT FreeAudioDataPool();
    HRESULT FreeGainSegmentsPool();

    // ITarnManager9: studios
    HRESULT CreateStudio(ULONG uInputSize, ULONG uBusSize, ITarnStudio** ppStudio);
    HRESULT RunStudio(ITarnStudio* pStudio);
    HRESULT StopStudio(ITarnStudio* pStudio);
    HRESULT CreateStudioEx(ULONG uInputSize, ULONG uStripsCount, ULONG* puStripsDescription,
                           ULONG uBusSize, ULONG uBusesCount, ULONG* puBusesDescription,
                           ITarnStudio** ppStudio);
    HRESULT CreateStudioSingleBoard(ULONG uInputSize, ULONG uStripsCount,
                                    ULONG* puStripsDescription, ULONG uBusSize, ULONG uBusesCount,
                                    ULONG* puBusesDescription, ITarnStudio** ppStudio);
    HRESULT CreateStudioWithStripOptions(ULONG uInputSize, ULONG uStripsCount,
                                         ULONG* puStripsDescription, ULONG uBusSize,
                                         ULONG uBusesCount, ULONG* puBusesDescription,
                                         ULONG uStripsOption, ULONG* puStripOptions,
                                         ITarnStudio** ppStudio);
    HRESULT GetMaxChannelCount(ULONG*, ULONG*);
    HRESULT CreateStudioEx3(ULONG uSingleBoard, ULONG uInputSize, ULONG uStripsCount,
                            ULONG* puStripsDescription, ULONG uBusSize, ULONG uBusesCount,
                            ULONG* puBusesDescription, ULONG uStripsOption, ULONG* puStripOptions,
                            ULONG uBlockSize, ITarnStudio** ppStudio);

    // ---- studio creation and lifetime ----
    // Shared by every creation method; the block size is at rate factor 1.
    HRESULT CreateStudioCore(bool singleBoard, ULONG inputs, ULONG stripsCount, ULONG* strips,
                             ULONG buses, ULONG busesCount, ULONG* busDescriptions,
                             ULONG blockSize, ITarnStudio** out);
    // The record's kernels all go (every one is asked even after a failure; the first failure
    // is the answer), then the record. E_FAIL for an unknown handle.
    HRESULT DeleteStudio(CStudioData* handle);
    HRESULT RunStudioKernels(CStudioData* handle, ULONG priority);
    HRESULT StopStudioKernels(CStudioData* handle);

    // The studio object's maker: makes it, gives it `handle` (SetData) and binds it to
    // `manager`; on success `out` holds one reference.
    using StudioMaker = HRESULT (*)(studio::IStudioManager* manager, ULONG_PTR handle,
                                    ITarnStudio** out);
    static HRESULT MakeStudioObject(studio::IStudioManager* manager, ULONG_PTR handle,
                                    ITarnStudio** out);
    void SetStudioMaker(StudioMaker maker) { m_studioMaker = maker ? maker : &MakeStudioObject; }
    // Free channels of a board's bus link: inputs (true) or buses (false). None until the
    // boards are linked.
    using CapacityReader = std::function<ULONG(ULONG board, bool inputs)>;
    void SetCapacityReader(CapacityReader reader) { m_capacity = std::move(reader); }
    // The multi-board bus: a running studio is attached to it, a stopped or deleted one
    // detached. Null: no bus.
    void SetStudioBus(IStudioBus* bus);
    IStudioBus* StudioBus() const;
    // The native host with host inserts: each studio kernel calls the studio's inserts itself.
    bool InlineHostInserts() const;
    // Starting and stopping one studio kernel on its handler; null answers E_NOTIMPL.
    struct KernelRunner {
        HRESULT (*run)(kernel::CKernelHandler&, kernel::CStudioKernel*, ULONG priority) = nullptr;
        HRESULT (*stop)(kernel::CKernelHandler&, kernel::CStudioKernel*) = nullptr;
    };
    void SetKernelRunner(KernelRunner runner) { m_runner = runner; }
    // The default runner: the handler's own RunStudio and StopStudio.
    static HRESULT RunStudioKernel(kernel::CKernelHandler& handler, kernel::CStudioKernel* k,
                                   ULONG priority);
    static HRESULT StopStudioKernel(kernel::CKernelHandler& handler, kernel::CStudioKernel* k);

    // The record-to-object map: the studio objects bound to this manager, by handle.
    HRESULT InsertStudioObject(ULONG_PTR handle, studio::CStudio* object);
    HRESULT RemoveStudioObject(ULONG_PTR handle);
    studio::CStudio* FindStudioObject(ULONG_PTR handle) const;

    studio::IStudioManager& StudioLink() { return m_link; }
    CManagerStudioTracks& Tracks() { return m_tracks; }
    // The timecode facet, for what a studio reads of the manager's timecode.
    CManagerTimeCode& TimeCode() const { return m_facets.timeCode; }
    // The sibling facets that serve a studio's resources, patches and latencies.
    CManagerResources& Resources() const { return m_facets.resources; }
    CManagerMonitoring& Monitoring() const { return m_facets.monitoring; }
    CManagerPlatform& Platform() const { return m_facets.platform; }
    CManagerCards& Cards() const { return m_facets.cards; }
    IUnknown* ManagerUnknown() const { return Owner(); }

private:
    // Spreads the strips over the input boards and makes each board's kernel.
    HRESULT DistributeStudio(CStudioData& record, ULONG stripsCount, ULONG* strips,
                             ULONG blockSize);

    StudioMaker m_studioMaker = &MakeStudioObject;
    CapacityReader m_capacity;
    KernelRunner m_runner{&RunStudioKernel, &StopStudioKernel};
    StudioOpObserver m_observer;
    std::atomic<bool> m_studiosAnnounced{false};
    mutable std::mutex m_csStudioObjects;
    std::map<ULONG_PTR, studio::CStudio*> m_studioObjects;
    CManagerStudioLink m_link{*this, m_state};
    CManagerStudioTracks m_tracks{*this, m_state};

    struct KernelTarget {
        kernel::CKernelHandler* handler = nullptr;
        kernel::CStudioKernel* kernel = nullptr;
    };
    struct KernelTargets {
        std::array<KernelTarget, kMaxBoards> items{};
        ULONG count = 0;
    };
    struct HandlerTargets {
        std::array<kernel::CKernelHandler*, kMaxBoards> items{};
        ULONG count = 0;
    };
    // What every dispatch does first: the entry check, the guard when asked (held in `guard` until
    // the calls return), and the studio's record; null when the dispatch stops there.
    const CStudioData* OpenDispatch(const CStudioData* handle, DispatchChecks checks,
                                    std::optional<CManagerCallGuard>& guard) const;
    HRESULT ResolveKernelRule(const CStudioData& studio, KernelRule rule, ModeSet set,
                              KernelTargets& targets) const;
    HRESULT ResolveHandlerRule(const CStudioData& studio, HandlerRule rule,
                               HandlerTargets& targets) const;
    HRESULT ResolveStreamRule(const CStudioData& studio, StreamRule rule, ModeSet set, ULONG stream,
                              HandlerTargets& targets) const;
};

// ---- dispatch: a studio operation reaches the boards that its rule picks ----

template <typename Call>
HRESULT CManagerStudios::DispatchKernel(const CStudioData* handle, KernelRule rule, ModeSet set,
                                        DispatchChecks checks, Call&& call) {
    std::optional<CManagerCallGuard> guard;
    const CStudioData* studio = OpenDispatch(handle, checks, guard);
    if (studio == nullptr) return E_FAIL;
    KernelTargets targets;
    HRESULT hr = ResolveKernelRule(*studio, rule, set, targets);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i].handler, targets.items[i].kernel);
        if (rule == KernelRule::Each && hr < 0) break;
    }
    return hr;
}

template <typename Call, typename... Args>
HRESULT CManagerStudios::Route(const CStudioData* handle, const StudioRoute& route, Call call,
                               Args... args) {
    return DispatchKernel(handle, route.rule, route.set, {.entry = route.entry},
                          [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                              return Send(h, k, route.name, call, args...);
                          });
}

template <typename Call, typename... Args>
HRESULT CManagerStudios::Send(kernel::CKernelHandler& handler, kernel::CStudioKernel* k,
                              std::string_view name, Call call, Args... args) {
    if (m_observer) return m_observer({&handler, k, name, {StudioOpArg(args)...}});
    return std::invoke(call, handler, k, args...);
}

template <typename Call>
HRESULT CManagerStudios::DispatchHandler(const CStudioData* handle, HandlerRule rule,
                                         DispatchChecks checks, Call&& call) {
    std::optional<CManagerCallGuard> guard;
    const CStudioData* studio = OpenDispatch(handle, checks, guard);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveHandlerRule(*studio, rule, targets);
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < targets.count; ++i) hr = call(*targets.items[i]);
    return hr;
}

template <typename Call>
HRESULT CManagerStudios::DispatchStream(const CStudioData* handle, StreamRule rule, ModeSet set,
                                        ULONG stream, DispatchChecks checks, Call&& call) {
    std::optional<CManagerCallGuard> guard;
    const CStudioData* studio = OpenDispatch(handle, checks, guard);
    if (studio == nullptr) return E_FAIL;
    HandlerTargets targets;
    HRESULT hr = ResolveStreamRule(*studio, rule, set, stream, targets);
    if (FAILED(hr)) return hr;
    // Every board, with none at all, answers S_OK.
    hr = S_OK;
    for (ULONG i = 0; i < targets.count; ++i) {
        hr = call(*targets.items[i]);
        if (rule == StreamRule::Every && hr < 0) break;
    }
    return hr;
}

}  // namespace tarn::com
