// The studio object's thin forwarders: each operation goes through the manager's per-studio
// dispatch with the studio's handle and answers the handler's result unchanged.

#include "tarn/com/manager_studio_link.h"

#include "platform/com/com_ptr.h"
#include "tarn/com/api_guard.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/manager_state.h"
#include "tarn/com/manager_studios.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/resources/manager_resources.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {
namespace {

// Only changes the type. The record is neither read nor looked up here, so a zero handle becomes a
// null pointer and travels on to the called method.
const CStudioData* Handle(ULONG_PTR handle) {
    return reinterpret_cast<const CStudioData*>(handle);
}

// Keeps the low 32 bits of a generic argument. A LONG that was widened comes back unchanged, -1
// included, but 0x100000002 would come out as 2, so it must not be used for handles.
LONG L(LONGLONG v) {
    return static_cast<LONG>(v);
}

}  // namespace

// Maps the studio's operation to the manager's. Simple ones are repacked for StudioCall, others go
// to a method of the dispatch or of a facet with the arguments cast to their real types. The
// numbers in a.a, a.b and a.c have a meaning set by the case alone, so a change of order here must
// be matched where the studio fills them in. Cases that need the manager's guard take it
// themselves; the rest call on without it.
HRESULT CManagerStudioLink::StudioKernelCall(ULONG_PTR handle, studio::StudioKernelOp op,
                                             const studio::StudioKernelArgs& a) {
    using Op = studio::StudioKernelOp;
    const CStudioData* h = Handle(handle);
    // Used only within this call, so the handle can be captured by reference. The designated
    // initialisers below name only the fields an operation uses; the others keep their defaults.
    const auto call = [&](StudioOp o, StudioOpArgs args) {
        return studios_.StudioCall(h, o, args);
    };
    switch (op) {
        case Op::IsStudioRunning:
            return call(StudioOp::IsStudioRunning, {.out = a.out});
        case Op::SetStudioPriority:
            return call(StudioOp::SetStudioPriority, {.a = L(a.a)});
        case Op::ListStudioResources:
            // Compared with zero at full width, unlike L(), which would turn a flag such as
            // 0x100000000 into 0.
            return studios_.StudioListResources(h, a.a != 0, a.b != 0, static_cast<void**>(a.out));
        case Op::AcquireStudioSource:
            // The acquired handle comes back through a.out as a ULONG_PTR, the type in which
            // ReleaseStudioResource and the patch cases take it from a.a and a.b.
            return studios_.Resources().StudioAcquireSource(
                h, static_cast<const tagTarnSOURCE*>(a.in), static_cast<ULONG_PTR*>(a.out));
        case Op::AcquireStudioTarget:
            return studios_.Resources().StudioAcquireTarget(
                h, static_cast<const tagTarnTARGET*>(a.in), static_cast<ULONG_PTR*>(a.out));
        case Op::ReleaseStudioResource:
            return studios_.Resources().StudioReleaseResource(h, static_cast<ULONG_PTR>(a.a));
        case Op::PlaybackRecordPrePatch:
            return studios_.Resources().StudioPlaybackRecordPrePatch(
                h, static_cast<ULONG_PTR>(a.a), static_cast<ULONG_PTR>(a.b), L(a.c));
        case Op::Patch:
            return studios_.Resources().StudioPatch(h, static_cast<ULONG_PTR>(a.a),
                                                    static_cast<ULONG_PTR>(a.b));
        case Op::UnPatch:
            return studios_.Resources().StudioUnPatch(h, static_cast<ULONG_PTR>(a.a),
                                                      static_cast<ULONG_PTR>(a.b));
        case Op::UnPatchByHandle:
            return studios_.Resources().StudioUnPatchSource(h, static_cast<ULONG_PTR>(a.a));
        case Op::ResetPatches:
            return studios_.Resources().StudioResetPatches(h);
        // The studio's state is a LONG, the manager's a ULONG of the same width.
        case Op::GetResourceState:
            return studios_.Resources().GetResourceState(h, static_cast<ULONG_PTR>(a.a),
                                                         static_cast<ULONG*>(a.out));
        case Op::GetResourceState2:
            return studios_.Resources().GetResourceState2(h, static_cast<ULONG_PTR>(a.a),
                                                          static_cast<ULONG*>(a.out));
        case Op::GetOutputLatency:
            // The studio's handle is not passed on, so the answer does not depend on which studio
            // asks.
            return studios_.Monitoring().GetOutputLatency(static_cast<ULONG*>(a.out));
        case Op::GetStudioBufferingDelay: {
            // The studio's own share of the delay: the blocks it buffers between its ends.
            CManagerCallGuard guard(state_.m_guard);
            if (!guard.Entered()) return E_FAIL;
            return studios_.Monitoring().GetInternalTransitDelay(h, static_cast<ULONG*>(a.out));
        }
        case Op::GetHostInterruptCount: {
            // Asked of the main handler, so the count is not the studio's own; without that
            // handler the call fails.
            kernel::CKernelHandler* main = state_.MainHandler();
            if (main == nullptr) return E_FAIL;
            return main->GetHostInterruptCount(static_cast<ULONG*>(a.out));
        }
        case Op::GetCurrentRecordStreamAudioDataFormat:
            return studios_.Tracks().StudioGetCurrentRecordStreamAudioDataFormat(
                h, static_cast<ULONG>(a.a), static_cast<tagTarnAudioDataFormat*>(a.out));
        case Op::GetMixerType:
            return studios_.StudioGetMixerType(h, static_cast<ULONG*>(a.out),
                                               static_cast<ULONG*>(a.out2));
        case Op::GetScaledFrameSize:
            // The value is written here and not by a called method, so this case has to check the
            // pointer itself. The size is the manager's, the same for whichever studio asks.
            if (a.out == nullptr) return E_POINTER;
            *static_cast<ULONG*>(a.out) = studios_.GetEngineFrameSize();
            return S_OK;
        case Op::SetGain:
            // The gain travels in a field of its own, apart from the integer ones. The last
            // argument comes from a.c, while SetMasterGain below takes it from a.b because it has
            // one number fewer in front.
            return studios_.StudioSetGain(h, L(a.a), L(a.b), a.gain, static_cast<ULONG>(a.c));
        case Op::GetGain:
            return studios_.StudioGetGain(h, L(a.a), L(a.b), static_cast<FLOAT*>(a.out));
        case Op::SetDelay:
            return call(StudioOp::SetDelay, {.a = L(a.a), .b = L(a.b), .c = L(a.c)});
        case Op::GetDelay:
            return call(StudioOp::GetDelay, {.a = L(a.a), .b = L(a.b), .out = a.out});
        case Op::GetMaxDelay:
            return call(StudioOp::GetMaxDelay, {.out = a.out});
        case Op::SetMasterGain:
            return studios_.StudioSetMasterGain(h, L(a.a), a.gain, static_cast<ULONG>(a.b));
        case Op::GetMasterGain:
            return call(StudioOp::GetMasterGain, {.a = L(a.a), .out = a.out});
        case Op::EnableDither:
            return call(StudioOp::EnableDither, {.a = L(a.a), .b = L(a.b)});
        case Op::IsDitherEnabled:
            return call(StudioOp::IsDitherEnabled, {.a = L(a.a), .out = a.out});
        case Op::SetMixingMode:
            return studios_.StudioSetMixingMode(h, L(a.a));
        case Op::GetMixingMode:
            return call(StudioOp::GetMixingMode, {.out = a.out});
        case Op::SetRoutingMixing:
            return call(StudioOp::SetRoutingMixing, {.a = L(a.a), .b = L(a.b)});
        case Op::GetRoutingMixing:
            return call(StudioOp::GetRoutingMixing, {.a = L(a.a), .out = a.out});
        case Op::SetOutputSlotGain:
            return studios_.StudioSetOutputSlotGain(h, L(a.a), L(a.b), a.gain,
                                                    static_cast<ULONG>(a.c));
        case Op::GetOutputSlotGain:
            return call(StudioOp::GetOutputSlotGain, {.a = L(a.a), .b = L(a.b), .out = a.out});
        case Op::SynchronizeLevels:
            return studios_.StudioSynchronizeLevels(h, L(a.a));
        case Op::GetLevel:
            return studios_.StudioGetLevel(h, L(a.a), L(a.b), static_cast<FLOAT*>(a.out));
        // Dither: (value, bus) for the bus forms, the value alone otherwise.
        case Op::SetBusDither:
            // The two numbers are swapped on the way: the studio's value 3 for bus 1 arrives as
            // a.a = 3 and a.b = 1 and leaves as .a = 1, .b = 3. The bus setters for mode, noise
            // type, filter type and option do the same.
            return call(StudioOp::SetBusDither, {.a = L(a.b), .b = L(a.a)});
        case Op::SetDither:
            return call(StudioOp::SetDither, {.a = L(a.a)});
        case Op::GetBusDither:
            // Getters are not swapped: with no value to pass, a.a is already the bus.
            return call(StudioOp::GetBusDither, {.a = L(a.a), .out = a.out});
        case Op::GetDither:
            return call(StudioOp::GetDither, {.out = a.out});
        case Op::SetBusDitherMode:
            return call(StudioOp::SetBusDitherMode, {.a = L(a.b), .b = L(a.a)});
        case Op::SetDitherMode:
            return call(StudioOp::SetDitherMode, {.a = L(a.a)});
        case Op::GetBusDitherMode:
            return call(StudioOp::GetBusDitherMode, {.a = L(a.a), .out = a.out});
        case Op::GetDitherMode:
            return call(StudioOp::GetDitherMode, {.out = a.out});
        case Op::SetBusNoiseType:
            return call(StudioOp::SetBusNoiseType, {.a = L(a.b), .b = L(a.a)});
        case Op::SetNoiseType:
            return call(StudioOp::SetNoiseType, {.a = L(a.a)});
        case Op::GetBusNoiseType:
            return call(StudioOp::GetBusNoiseType, {.a = L(a.a), .out = a.out});
        case Op::GetNoiseType:
            return call(StudioOp::GetNoiseType, {.out = a.out});
        case Op::SetBusFilterType:
            return call(StudioOp::SetBusFilterType, {.a = L(a.b), .b = L(a.a)});
        case Op::SetFilterType:
            return call(StudioOp::SetFilterType, {.a = L(a.a)});
        case Op::GetBusFilterType:
            return call(StudioOp::GetBusFilterType, {.a = L(a.a), .out = a.out});
        case Op::GetFilterType:
            return call(StudioOp::GetFilterType, {.out = a.out});
        case Op::SetBusDitherOption:
            return call(StudioOp::SetBusDitherOption, {.a = L(a.b), .b = L(a.a)});
        case Op::SetDitherOption:
            return call(StudioOp::SetDitherOption, {.a = L(a.a)});
        case Op::GetBusDitherOption:
            return call(StudioOp::GetBusDitherOption, {.a = L(a.a), .out = a.out});
        case Op::GetDitherOption:
            return call(StudioOp::GetDitherOption, {.out = a.out});
        case Op::GetDitherBusCount:
            return call(StudioOp::GetDitherBusCount, {.out = a.out});
        case Op::GetNumberOfBoard:
        case Op::GetPeakLoad: {
            // The manager's own interface, as a host would call it.
            platform::com::ComPtr<ITarnManager> manager;
            // The reference obtained here belongs to the local ComPtr, which releases it on each
            // way out of the block. A failed query ends in E_FAIL whatever its own code was.
            if (FAILED(ManagerUnknown()->QueryInterface(IID_ITarnManager,
                                                        manager.ReleaseAndGetVoidAddressOf())))
                return E_FAIL;
            if (op == Op::GetNumberOfBoard)
                return manager->GetNumberOfBoard(static_cast<ULONG*>(a.out));
            return manager->GetPeakLoad(static_cast<ULONG>(a.a), L(a.b),
                                        static_cast<FLOAT*>(a.out));
        }
        case Op::GetHostSamplePosition:
            return studios_.Tracks().StudioGetHostSamplePosition(h, static_cast<LONGLONG*>(a.out));
        case Op::SetPlaybackTrackCacheThreshold:
            return studios_.Tracks().StudioSetPlaybackTrackCacheThreshold(
                h, static_cast<ULONG>(a.a), static_cast<ULONG>(a.b));
        case Op::SetPlaybackTrackStallThreshold:
            return studios_.Tracks().StudioSetPlaybackTrackStallThreshold(
                h, static_cast<ULONG>(a.a), static_cast<ULONG>(a.b));
        case Op::SetHostInsertClient:
        case Op::ClearHostInsertClient:
        case Op::SetInsertInput:
        case Op::ClearInsertInput:
        case Op::SetInsertOutput:
        case Op::ClearInsertOutput:
        case Op::ResetHostInsert: {
            CManagerCallGuard guard(state_.m_guard);
            if (!guard.Entered()) return E_FAIL;
            LONG available = 0;
            // The result code is not used: available starts at 0, so a query that fails without
            // writing counts as not enabled.
            studios_.Monitoring().IsHostInsertEnabled(&available);
            CStudioData* record = studios_.GetStudioData(h);
            // Three things must hold: inserts enabled, a record for this handle and an insert
            // object. Otherwise the seven operations all answer E_FAIL.
            if (available == 0 || record == nullptr || state_.m_pHostInsert == nullptr)
                return E_FAIL;
            // The operation and its arguments go on unconverted, so telling the seven operations
            // apart is left to the insert object.
            return state_.m_pHostInsert->StudioCall(record, op, a);
        }
        default:
            break;
    }
    // Reached only through default, for an operation without a case; a.out is not written then.
    return E_NOTIMPL;
}

HRESULT CManagerStudioLink::GetTransitProcessingDelay(ULONG_PTR handle, ULONG* samples, LONG record,
                                                      LONG playback) {
    CManagerCallGuard guard(state_.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return studios_.Monitoring().GetTransitProcessingDelay(Handle(handle), samples, record != 0,
                                                           playback != 0);
}

bool CManagerStudioLink::IsEngineStarted() {
    // The platform's engine runs from the end of the manager's initialisation to its teardown.
    return state_.IsInitialised();
}

// Writes the definition that belongs to one declaration in the header. Here args is used as well:
// it is a parenthesised list of the parameter names, and placing it after TARN_LINK_PELLIX_ARGS
// turns that into a macro call.
#define TARN_LINK_PELLIX_DEFINE(position, tag, name, params, args)                           \
    HRESULT CManagerStudioLink::StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params { \
        return studios_.Tracks().StudioPellixMetering##tag TARN_LINK_PELLIX_ARGS args;       \
    }
// Puts the studio's record in front of the other arguments. __VA_OPT__ adds the comma only when
// there are any: (x, y) becomes (Handle(handle), x, y), while () becomes (Handle(handle)).
#define TARN_LINK_PELLIX_ARGS(...) (Handle(handle) __VA_OPT__(, ) __VA_ARGS__)
// The argument macro may be defined after the one that uses it because names are looked up here,
// at the expansion; both must stay defined until this line. The list is the one the header
// expands, so an added entry is declared and defined together.
TARN_PELLIX_METERING_METHODS(TARN_LINK_PELLIX_DEFINE)
#undef TARN_LINK_PELLIX_DEFINE
#undef TARN_LINK_PELLIX_ARGS

}  // namespace tarn::com
