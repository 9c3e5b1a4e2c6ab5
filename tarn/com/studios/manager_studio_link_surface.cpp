// The studio object's thin forwarders: each operation goes through the manager's per-studio
// dispatch with the studio's handle and answers the handler's result unchanged.

#include "tarn/com/studios/manager_studio_link.h"

#include "platform/com/com_ptr.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/resources/manager_resources.h"
#include "tarn/com/state/api_guard.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/studio_inserts.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {
namespace {

// Only reinterprets the number as the record's address and reads nothing through it, so checking
// the handle is left to the method that receives it.
const CStudioData* Handle(ULONG_PTR handle) {
    return reinterpret_cast<const CStudioData*>(handle);
}

// For the manager methods that take signed strip, bus, slot or source numbers. A value with the
// top bit set turns negative: all bits set becomes -1.
LONG L(ULONG v) {
    return static_cast<LONG>(v);
}

// The number must already be a pointer to this very interface, because no QueryInterface is made
// and no reference is added. Zero gives null.
ITarnHostInsertClient* InsertClient(ULONG_PTR value) {
    return reinterpret_cast<ITarnHostInsertClient*>(value);
}

using Handler = kernel::CKernelHandler;

// A dither setting on the board's dither module, which answers for itself; S_FALSE without one.
template <auto Method>
struct Dither {
    // Route can call this in place of a handler method: it supplies h and k, and the caller's
    // arguments follow. They are taken by value, so an out pointer is copied but still points at
    // the caller's variable. The lambda refers to them by reference and must therefore run before
    // WithStudioDither returns.
    template <typename... Args>
    HRESULT operator()(Handler& h, kernel::CStudioKernel* k, Args... args) const {
        return h.WithStudioDither(k, [&](kivo::ITarnDitherEx* d) { return (d->*Method)(args...); });
    }
};

}  // namespace

// ---- sources, targets and patches ----

HRESULT CManagerStudioLink::IsStudioRunning(ULONG_PTR handle, LONG* running) {
    // The pattern of the routed calls below: the record, the identifier of the operation, the
    // handler method, then that method's arguments. A new call needs an identifier that belongs to
    // the method beside it.
    return studios_.Route(Handle(handle), kRouteIsStudioRunning, &Handler::IsStudioRunning,
                          running);
}
HRESULT CManagerStudioLink::SetStudioPriority(ULONG_PTR handle, ULONG priority) {
    return studios_.Route(Handle(handle), kRouteSetStudioPriority, &Handler::SetStudioPriority,
                          priority);
}
HRESULT CManagerStudioLink::ListStudioSources(ULONG_PTR handle, bool usedOnly,
                                              ITarnSources** out) {
    // The first flag selects sources (true) or targets (false), which lets one manager method
    // serve both lists. The cast to void** converts nothing, so what is stored there must already
    // be an ITarnSources pointer.
    return studios_.StudioListResources(Handle(handle), true, usedOnly,
                                        reinterpret_cast<void**>(out));
}
HRESULT CManagerStudioLink::ListStudioTargets(ULONG_PTR handle, bool usedOnly,
                                              ITarnTargets** out) {
    // With false the same method has to store an ITarnTargets pointer, so the flag and the type of
    // out must change together.
    return studios_.StudioListResources(Handle(handle), false, usedOnly,
                                        reinterpret_cast<void**>(out));
}
HRESULT CManagerStudioLink::AcquireStudioSource(ULONG_PTR handle, const tagTarnSOURCE* source,
                                                ULONG_PTR* resource) {
    // The resource calls go to the manager's Resources part and not through Route. The number
    // stored in resource is what the patch, state and release calls below take.
    return studios_.Resources().StudioAcquireSource(Handle(handle), source, resource);
}
HRESULT CManagerStudioLink::AcquireStudioTarget(ULONG_PTR handle, const tagTarnTARGET* target,
                                                ULONG_PTR* resource) {
    return studios_.Resources().StudioAcquireTarget(Handle(handle), target, resource);
}
HRESULT CManagerStudioLink::ReleaseStudioResource(ULONG_PTR handle, ULONG_PTR resource) {
    return studios_.Resources().StudioReleaseResource(Handle(handle), resource);
}
HRESULT CManagerStudioLink::PlaybackRecordPrePatch(ULONG_PTR handle, ULONG_PTR source,
                                                   ULONG_PTR target, LONG flag) {
    return studios_.Resources().StudioPlaybackRecordPrePatch(Handle(handle), source, target,
                                                             flag);
}
HRESULT CManagerStudioLink::Patch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) {
    return studios_.Resources().StudioPatch(Handle(handle), source, target);
}
HRESULT CManagerStudioLink::UnPatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) {
    return studios_.Resources().StudioUnPatch(Handle(handle), source, target);
}
HRESULT CManagerStudioLink::UnPatchByHandle(ULONG_PTR handle, ULONG_PTR resource) {
    // Unlike UnPatch, which names both ends, this passes a single handle, and it is treated as the
    // source end.
    return studios_.Resources().StudioUnPatchSource(Handle(handle), resource);
}
HRESULT CManagerStudioLink::ResetPatches(ULONG_PTR handle) {
    return studios_.Resources().StudioResetPatches(Handle(handle));
}
// The studio's state is a LONG, the manager's a ULONG of the same width.
HRESULT CManagerStudioLink::GetResourceState(ULONG_PTR handle, ULONG_PTR resource, LONG* state) {
    return studios_.Resources().GetResourceState(Handle(handle), resource,
                                                 reinterpret_cast<ULONG*>(state));
}
HRESULT CManagerStudioLink::GetResourceState2(ULONG_PTR handle, ULONG_PTR resource,
                                              LONG* state) {
    // The same cast as in GetResourceState, but a separate manager method, so the two are not
    // interchangeable.
    return studios_.Resources().GetResourceState2(Handle(handle), resource,
                                                  reinterpret_cast<ULONG*>(state));
}
HRESULT CManagerStudioLink::GetCurrentRecordStreamAudioDataFormat(ULONG_PTR handle, ULONG stream,
                                                                  tagTarnAudioDataFormat* format) {
    return studios_.Tracks().StudioGetCurrentRecordStreamAudioDataFormat(Handle(handle), stream,
                                                                          format);
}

namespace {
// The manager's own interface, as a host would call it.
HRESULT QueryManager(IUnknown* unknown, platform::com::ComPtr<ITarnManager>& manager) {
    // The ComPtr receives the reference that QueryInterface adds and releases it when the calling
    // method ends. Every failure is reduced to E_FAIL, so the original code does not reach the
    // studio.
    return FAILED(unknown->QueryInterface(IID_ITarnManager, manager.ReleaseAndGetVoidAddressOf()))
               ? E_FAIL
               : S_OK;
}
}  // namespace

HRESULT CManagerStudioLink::GetNumberOfBoard(ULONG_PTR, ULONG* boards) {
    platform::com::ComPtr<ITarnManager> manager;
    // The studio's handle plays no part: the question is put to the manager as a whole. The local
    // ComPtr keeps the manager's interface referenced until the answer is back.
    if (FAILED(QueryManager(ManagerUnknown(), manager))) return E_FAIL;
    return manager->GetNumberOfBoard(boards);
}
HRESULT CManagerStudioLink::GetPeakLoad(ULONG_PTR, ULONG board, LONG reset, FLOAT* load) {
    platform::com::ComPtr<ITarnManager> manager;
    if (FAILED(QueryManager(ManagerUnknown(), manager))) return E_FAIL;
    // The board number and reset pass through unchanged, so a nonzero reset from one studio is a
    // request to the manager that all studios share.
    return manager->GetPeakLoad(board, reset, load);
}
HRESULT CManagerStudioLink::GetStudioBufferingDelay(ULONG_PTR handle, ULONG* samples) {
    // The studio's own share of the delay: the blocks it buffers between its ends.
    CManagerCallGuard guard(state_.m_guard);
    // The guard is a local object and lasts until the method returns, so the Monitoring call below
    // runs inside it. If entry is refused, nothing is called and samples is not written.
    if (!guard.Entered()) return E_FAIL;
    return studios_.Monitoring().GetInternalTransitDelay(Handle(handle), samples);
}
HRESULT CManagerStudioLink::GetOutputLatency(ULONG_PTR, ULONG* samples) {
    // The output latency belongs to the manager, so the handle is dropped. GetStudioBufferingDelay
    // is the call that depends on the studio.
    return studios_.Monitoring().GetOutputLatency(samples);
}
HRESULT CManagerStudioLink::GetHostSamplePosition(ULONG_PTR handle, LONGLONG* position) {
    return studios_.Tracks().StudioGetHostSamplePosition(Handle(handle), position);
}
HRESULT CManagerStudioLink::GetHostInterruptCount(ULONG_PTR, ULONG* count) {
    // The count is read from the main handler whichever studio asks. The main handler can be null,
    // and this test must come before the call through it.
    kernel::CKernelHandler* main = state_.MainHandler();
    if (main == nullptr) return E_FAIL;
    return main->GetHostInterruptCount(count);
}
HRESULT CManagerStudioLink::SetPlaybackTrackCacheThreshold(ULONG_PTR handle, ULONG stream,
                                                           ULONG samples) {
    return studios_.Tracks().StudioSetPlaybackTrackCacheThreshold(Handle(handle), stream,
                                                                   samples);
}
HRESULT CManagerStudioLink::SetPlaybackTrackStallThreshold(ULONG_PTR handle, ULONG stream,
                                                           ULONG samples) {
    return studios_.Tracks().StudioSetPlaybackTrackStallThreshold(Handle(handle), stream,
                                                                   samples);
}

// ---- the mixer ----

HRESULT CManagerStudioLink::GetMixerType(ULONG_PTR handle, ULONG* strips, ULONG* buses) {
    return studios_.StudioGetMixerType(Handle(handle), strips, buses);
}
HRESULT CManagerStudioLink::GetScaledFrameSize(ULONG_PTR, ULONG* frame) {
    // The size is the engine's and is the same for each studio. It is returned by value and stored
    // here, which is why this method checks the pointer itself.
    if (frame == nullptr) return E_POINTER;
    *frame = studios_.GetEngineFrameSize();
    return S_OK;
}
HRESULT CManagerStudioLink::SetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT gain,
                                    ULONG ramp) {
    // Strip and bus turn signed on this path because StudioSetGain is a method of the studios
    // object. The delay calls below go through Route and keep them unsigned.
    return studios_.StudioSetGain(Handle(handle), L(strip), L(bus), gain, ramp);
}
HRESULT CManagerStudioLink::GetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT* gain) {
    return studios_.StudioGetGain(Handle(handle), L(strip), L(bus), gain);
}
HRESULT CManagerStudioLink::SetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG delay) {
    return studios_.Route(Handle(handle), kRouteSetDelay, &Handler::SetDelay, strip, bus, delay);
}
HRESULT CManagerStudioLink::GetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG* delay) {
    return studios_.Route(Handle(handle), kRouteGetDelay, &Handler::GetDelay, strip, bus, delay);
}
HRESULT CManagerStudioLink::GetMaxDelay(ULONG_PTR handle, ULONG* delay) {
    return studios_.Route(Handle(handle), kRouteGetMaxDelay, &Handler::GetMaxDelay, delay);
}
HRESULT CManagerStudioLink::SetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT gain, ULONG ramp) {
    // Setting goes through the studios object, while reading goes straight to the handler by
    // Route. A change to how the gain is stored has to keep both paths in step.
    return studios_.StudioSetMasterGain(Handle(handle), L(bus), gain, ramp);
}
HRESULT CManagerStudioLink::GetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT* gain) {
    return studios_.Route(Handle(handle), kRouteGetMasterGain, &Handler::GetMasterGain, bus,
                          gain);
}
HRESULT CManagerStudioLink::EnableDither(ULONG_PTR handle, ULONG bus, LONG enable) {
    // This switch is a method of the handler itself. The finer dither settings further down go to
    // the dither module through the Dither adapter instead.
    return studios_.Route(Handle(handle), kRouteEnableDither, &Handler::EnableDither, bus,
                          enable);
}
HRESULT CManagerStudioLink::IsDitherEnabled(ULONG_PTR handle, ULONG bus, LONG* enabled) {
    return studios_.Route(Handle(handle), kRouteIsDitherEnabled, &Handler::IsDitherEnabled, bus,
                          enabled);
}
HRESULT CManagerStudioLink::SetMixingMode(ULONG_PTR handle, __tagTarnMixingMode mode) {
    // The setter has its own method in the studios object, while the getter below is a plain route
    // to the handler.
    return studios_.StudioSetMixingMode(Handle(handle), mode);
}
HRESULT CManagerStudioLink::GetMixingMode(ULONG_PTR handle, __tagTarnMixingMode* mode) {
    // The mode is a LONG-sized enum.
    return studios_.Route(Handle(handle), kRouteGetMixingMode, &Handler::GetMixingMode,
                          reinterpret_cast<LONG*>(mode));
}
HRESULT CManagerStudioLink::SetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG bus) {
    // The handler takes the bus as a signed number, so a ULONG with all bits set arrives as -1.
    return studios_.Route(Handle(handle), kRouteSetRoutingMixing, &Handler::SetRoutingMixing,
                          strip, L(bus));
}
HRESULT CManagerStudioLink::GetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG* bus) {
    // The counterpart of the conversion in SetRoutingMixing: a -1 written by the handler is read
    // by the caller as a ULONG with all bits set, so such a value survives a set and a get.
    return studios_.Route(Handle(handle), kRouteGetRoutingMixing, &Handler::GetRoutingMixing,
                          strip, reinterpret_cast<LONG*>(bus));
}
HRESULT CManagerStudioLink::SetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot, FLOAT gain,
                                              ULONG ramp) {
    // Both the bus and the slot are converted to signed here, while the getter below passes them
    // unsigned.
    return studios_.StudioSetOutputSlotGain(Handle(handle), L(bus), L(slot), gain, ramp);
}
HRESULT CManagerStudioLink::GetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot,
                                              FLOAT* gain) {
    return studios_.Route(Handle(handle), kRouteGetOutputSlotGain, &Handler::GetOutputSlotGain,
                          bus, slot, gain);
}
HRESULT CManagerStudioLink::SynchronizeLevels(ULONG_PTR handle, tagTarnSourceType type) {
    return studios_.StudioSynchronizeLevels(Handle(handle), type);
}
HRESULT CManagerStudioLink::GetLevel(ULONG_PTR handle, tagTarnSourceType type, ULONG source,
                                     FLOAT* level) {
    // The source number is converted to signed; its meaning depends on type, so the two have to be
    // passed as a pair.
    return studios_.StudioGetLevel(Handle(handle), type, L(source), level);
}

// ---- dither: (value, bus) for the bus forms ----

#define TARN_LINK_DITHER_SET(name, type)                                                     \
    HRESULT CManagerStudioLink::SetBus##name(ULONG_PTR handle, type value, ULONG bus) {      \
        return studios_.Route(Handle(handle), kRouteSetBus##name,                           \
                              Dither<&kivo::ITarnDitherEx::SetBus##name>{}, value, bus);    \
    }                                                                                        \
    HRESULT CManagerStudioLink::Set##name(ULONG_PTR handle, type value) {                    \
        return studios_.Route(Handle(handle), kRouteSet##name,                              \
                              Dither<&kivo::ITarnDitherEx::Set##name>{}, value);            \
    }                                                                                        \
    HRESULT CManagerStudioLink::GetBus##name(ULONG_PTR handle, type* value, ULONG bus) {     \
        return studios_.Route(Handle(handle), kRouteGetBus##name,                           \
                              Dither<&kivo::ITarnDitherEx::GetBus##name>{}, value, bus);    \
    }                                                                                        \
    HRESULT CManagerStudioLink::Get##name(ULONG_PTR handle, type* value) {                   \
        return studios_.Route(Handle(handle), kRouteGet##name,                              \
                              Dither<&kivo::ITarnDitherEx::Get##name>{}, value);            \
    }
// Each line produces four methods; this one gives SetBusDither, SetDither, GetBusDither and
// GetDither. The name is also pasted into the route identifiers and the ITarnDitherEx methods, so
// a new setting needs all four of each under matching names, besides four declarations in the
// class.
TARN_LINK_DITHER_SET(Dither, ULONG)
TARN_LINK_DITHER_SET(DitherMode, LONG)
TARN_LINK_DITHER_SET(NoiseType, NoiseType)
TARN_LINK_DITHER_SET(FilterType, FilterType)
TARN_LINK_DITHER_SET(DitherOption, LONG)
#undef TARN_LINK_DITHER_SET

HRESULT CManagerStudioLink::GetDitherBusCount(ULONG_PTR handle, ULONG* count) {
    // Written out by hand because the module's method is called GetBusCount, which does not fit
    // the name pattern of the macro above.
    return studios_.Route(Handle(handle), kRouteGetDitherBusCount,
                          Dither<&kivo::ITarnDitherEx::GetBusCount>{}, count);
}

// ---- host inserts ----

CStudioInserts* CManagerStudioLink::HostInserts(ULONG_PTR handle) {
    // The result of the query below is not looked at. Starting from 0 means that a query that
    // fails without writing counts as host inserts being unavailable.
    LONG available = 0;
    studios_.Monitoring().IsHostInsertEnabled(&available);
    CStudioData* record = studios_.GetStudioData(Handle(handle));
    // All three conditions are needed: the feature is on, the handle leads to a record, and the
    // host-insert object exists. ResetHostInsert relies on the last two when it uses both without
    // testing them again.
    if (available == 0 || record == nullptr || state_.m_pHostInsert == nullptr) return nullptr;
    // The record keeps ownership, so the pointer is good only as long as the record and its
    // inserts are. It may itself be null, which callers treat like the cases above.
    return record->m_pInserts.get();
}

// Has to stand as plain statements at the top of a method body. Wrapped in a block of its own, the
// guard would be released before the inserts are used and the variable would go out of scope. It
// expects a parameter called handle and leaves the final semicolon to the place of use.
#define TARN_LINK_INSERTS(inserts)                    \
    CManagerCallGuard guard(state_.m_guard);          \
    if (!guard.Entered()) return E_FAIL;              \
    CStudioInserts* inserts = HostInserts(handle);    \
    if (inserts == nullptr) return E_FAIL

HRESULT CManagerStudioLink::SetHostInsertClient(ULONG_PTR handle, IUnknown* client) {
    TARN_LINK_INSERTS(inserts);
    // The host's object is asked for the interface, not taken on trust.
    platform::com::ComPtr<ITarnHostInsertClient> process;
    // A null client skips the query and leaves process empty, so null is passed on and the call
    // clears the client.
    if (client != nullptr &&
        FAILED(client->QueryInterface(IID_ITarnHostInsertClient,
                                      process.ReleaseAndGetVoidAddressOf())))
        return E_NOINTERFACE;
    // The pointer is lent for this call only: process releases the reference it got from
    // QueryInterface when the method returns.
    return inserts->SetInsertProcess(process.Get());
}
HRESULT CManagerStudioLink::ClearHostInsertClient(ULONG_PTR handle) {
    TARN_LINK_INSERTS(inserts);
    // Passes null directly, which is also what SetHostInsertClient does for a null client.
    return inserts->SetInsertProcess(nullptr);
}
HRESULT CManagerStudioLink::SetInsertInput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                                           ULONG_PTR value) {
    TARN_LINK_INSERTS(inserts);
    // An insert's input is the studio's send side. The number in client is cut to ULONG, so on a
    // 64-bit build the upper half is lost, while value keeps its full width because it holds a
    // pointer.
    return inserts->SetSendChannel(static_cast<ULONG>(client), channel, InsertClient(value));
}
HRESULT CManagerStudioLink::ClearInsertInput(ULONG_PTR handle, ULONG channel) {
    TARN_LINK_INSERTS(inserts);
    // Clearing is a set with client 0 and a null interface, and the channel alone says which entry
    // is meant.
    return inserts->SetSendChannel(0, channel, nullptr);
}
HRESULT CManagerStudioLink::SetInsertOutput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                                            ULONG_PTR value) {
    TARN_LINK_INSERTS(inserts);
    // The output of an insert is the studio's return side; the arguments are converted as in
    // SetInsertInput.
    return inserts->SetReturnChannel(static_cast<ULONG>(client), channel, InsertClient(value));
}
HRESULT CManagerStudioLink::ClearInsertOutput(ULONG_PTR handle, ULONG channel) {
    TARN_LINK_INSERTS(inserts);
    // The same clearing form as for the send side, so each side of a channel has to be cleared by
    // its own call.
    return inserts->SetReturnChannel(0, channel, nullptr);
}
HRESULT CManagerStudioLink::ResetHostInsert(ULONG_PTR handle) {
    TARN_LINK_INSERTS(inserts);
    // Linking starts from a clean state: the changed channels are picked up.
    CStudioData* record = studios_.GetStudioData(Handle(handle));
    // Both pointers are known to be set, because HostInserts gives null when either is missing and
    // the macro has then already returned. A studio outside the pool has nothing to relink, which
    // counts as success.
    return state_.m_pHostInsert->IsStudioInPool(record) ? state_.m_pHostInsert->LinkStudio(record)
                                                        : S_OK;
}

#undef TARN_LINK_INSERTS

HRESULT CManagerStudioLink::GetTransitProcessingDelay(ULONG_PTR handle, ULONG* samples, LONG record,
                                                      LONG playback) {
    // Entered before Monitoring is asked and held until the result is back, as in
    // GetStudioBufferingDelay.
    CManagerCallGuard guard(state_.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Comparing with zero turns the LONG flags into bools, so a 2 counts as set just as a 1 does.
    return studios_.Monitoring().GetTransitProcessingDelay(Handle(handle), samples, record != 0,
                                                           playback != 0);
}

// Takes no handle and does not enter the call guard, so it can also be asked while the guard
// refuses entry.
bool CManagerStudioLink::IsEngineStarted() {
    // The platform's engine runs from the end of the manager's initialisation to its teardown.
    return state_.IsInitialised();
}

// Defines one forwarder for each entry of the list. The fields position and name are not used here
// but must stay, since the list passes five values to whichever macro it is given.
#define TARN_LINK_PELLIX_DEFINE(position, tag, name, params, args)                           \
    HRESULT CManagerStudioLink::StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params { \
        return studios_.Tracks().StudioPellixMetering##tag TARN_LINK_PELLIX_ARGS args;       \
    }
// Puts the record in front of the entry's own arguments. __VA_OPT__ adds the comma only if there
// are some: an empty list gives (Handle(handle)), and a list of a and b gives (Handle(handle), a,
// b).
#define TARN_LINK_PELLIX_ARGS(...) (Handle(handle) __VA_OPT__(, ) __VA_ARGS__)
// Both helper macros must still be defined at this point, because they are expanded here and not
// where they are written.
TARN_PELLIX_METERING_METHODS(TARN_LINK_PELLIX_DEFINE)
#undef TARN_LINK_PELLIX_DEFINE
#undef TARN_LINK_PELLIX_ARGS

}  // namespace tarn::com
