// CKernelHandler: a studio record's place in the engine's processing list and the calls that
// reach its mixer, output gains, dither and level taps.

#include "kivo/tmcontrol/host_module_records.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {
namespace {

// Folds every module failure into E_FAIL, so the particular status does not reach the caller.
HRESULT FromStatus(std::int32_t status) { return status == kivo::kHostOk ? S_OK : E_FAIL; }

}  // namespace

// ---- the engine's processing list ----

HRESULT CKernelHandler::RunStudio(CStudioKernel* record, ULONG position) {
    // The object HoldTable returns lives until the method ends, so the membership test and every
    // later use of the record fall within its lifetime. The methods below start the same way, and
    // a new one should too.
    const auto table = HoldTable();
    // Contains receives the bare pointer and must answer before the record is read, as the caller
    // may pass a pointer this handler no longer holds.
    if (!studios_.Contains(record)) return E_INVALIDARG;
    if (!factory_ || factory_->Control() == nullptr || record->Kernel() == nullptr) return E_FAIL;
    if (factory_->Control()->AddModule(record->Kernel()->StateHandle(), position) != 0)
        return E_FAIL;
    // Set only once the engine has accepted the module. After a failed add the flag is unchanged,
    // and StopStudio goes by that flag.
    record->SetRunning(true);
    return S_OK;
}

HRESULT CKernelHandler::StopStudio(CStudioKernel* record) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    // This comes before the running test, so without an engine even a studio that never ran gets
    // E_FAIL, not S_OK.
    if (!factory_ || factory_->Control() == nullptr || record->Kernel() == nullptr) return E_FAIL;
    // A graph that never ran is not in the list: nothing to take out.
    if (!record->IsRunning()) return S_OK;
    // If the engine refuses, the flag stays set, so a later StopStudio tries the removal again.
    if (factory_->Control()->RemoveModule(record->Kernel()->StateHandle()) != 0) return E_FAIL;
    record->SetRunning(false);
    return S_OK;
}

HRESULT CKernelHandler::SetStudioPriority(CStudioKernel* record, ULONG position) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    if (!factory_ || factory_->Control() == nullptr || record->Kernel() == nullptr) return E_FAIL;
    // The running flag is neither read nor changed here; the engine's answer alone decides the
    // result.
    return factory_->Control()->ReplaceModule(record->Kernel()->StateHandle(), position) == 0
               ? S_OK
               : E_FAIL;
}

HRESULT CKernelHandler::IsStudioRunning(CStudioKernel* record, LONG* running) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    if (running == nullptr) return E_POINTER;
    *running = record->IsRunning() ? 1 : 0;
    return S_OK;
}

// ---- mixer ----

#define TARN_WITH_MIXER(record)                            \
    const auto table = HoldTable();                        \
    if (!studios_.Contains(record)) return E_INVALIDARG;   \
    kivo::CHostMixerModule* mixer = (record)->Mixer();     \
    if (mixer == nullptr) return E_FAIL

HRESULT CKernelHandler::SetGain(CStudioKernel* record, ULONG strip, ULONG bus, FLOAT gain,
                                ULONG ramp) {
    // The macro returns from the method itself when the record is unknown or has no mixer. It also
    // declares table and mixer in this scope, so it can stand only once per method and those names
    // are taken.
    TARN_WITH_MIXER(record);
    return FromStatus(mixer->SetGainRamped(strip, bus, gain, ramp));
}

HRESULT CKernelHandler::GetGain(CStudioKernel* record, ULONG strip, ULONG bus, FLOAT* gain) {
    TARN_WITH_MIXER(record);
    // Output pointers are tested after the macro, so an unknown record is reported as E_INVALIDARG
    // even when the pointer is null too.
    if (gain == nullptr) return E_POINTER;
    return FromStatus(mixer->GetGain(strip, bus, gain));
}

HRESULT CKernelHandler::SetDelay(CStudioKernel* record, ULONG strip, ULONG bus, ULONG delay) {
    TARN_WITH_MIXER(record);
    // Past the signed range is past every ring.
    if (delay > 0x7FFFFFFFu) return E_FAIL;
    // After the range test this cast cannot turn negative; 0x80000000 would otherwise have become
    // the lowest signed value.
    return FromStatus(mixer->SetDelay(strip, bus, static_cast<std::int32_t>(delay)));
}

HRESULT CKernelHandler::GetDelay(CStudioKernel* record, ULONG strip, ULONG bus, ULONG* delay) {
    TARN_WITH_MIXER(record);
    if (delay == nullptr) return E_POINTER;
    std::int32_t value = 0;
    const HRESULT hr = FromStatus(mixer->GetDelay(strip, bus, &value));
    // The module writes to a signed local, and the caller's variable is touched only on success.
    if (hr == S_OK) *delay = static_cast<ULONG>(value);
    return hr;
}

HRESULT CKernelHandler::GetMaxDelay(CStudioKernel* record, ULONG* delay) {
    // The limit comes from the graph and not from the mixer module, so the checks are written out
    // here instead of using the macro.
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    // A null output answers E_INVALIDARG here, where the getters around it answer E_POINTER.
    if (delay == nullptr) return E_INVALIDARG;
    const CTarnKernel* graph = record->Kernel();
    if (graph == nullptr || graph->State() == nullptr) return E_FAIL;
    // The usable delay is the ring less one frame: a ring of 4096 with a frame of 512 allows 3584.
    // A ring no longer than the frame gives 0, since the unsigned subtraction would wrap.
    const ULONG ring = graph->DelayRingLength();
    const ULONG frame = kivo::KernelFrame(*graph);
    *delay = ring > frame ? ring - frame : 0;
    return S_OK;
}

HRESULT CKernelHandler::PurgeSilentCrosspoints(CStudioKernel* record) {
    TARN_WITH_MIXER(record);
    return FromStatus(mixer->PurgeSilentCrosspoints());
}

HRESULT CKernelHandler::UpdateActiveCrosspoint(CStudioKernel* record, ULONG strip, ULONG bus,
                                               LONG active) {
    TARN_WITH_MIXER(record);
    return FromStatus(mixer->UpdateActiveCrosspoint(strip, bus, active != 0));
}

HRESULT CKernelHandler::IsCrosspointActive(CStudioKernel* record, ULONG strip, ULONG bus,
                                           LONG* active) {
    TARN_WITH_MIXER(record);
    if (active == nullptr) return E_POINTER;
    std::uint32_t value = 0;
    const HRESULT hr = FromStatus(mixer->IsCrosspointActive(strip, bus, &value));
    // Any nonzero value from the module is reported as 1, and a failure leaves the caller's
    // variable alone.
    if (hr == S_OK) *active = value != 0 ? 1 : 0;
    return hr;
}

HRESULT CKernelHandler::SetMixingMode(CStudioKernel* record, LONG mode) {
    TARN_WITH_MIXER(record);
    // Refused before the cast, which would turn -1 into 0xFFFFFFFF and pass it to the module as a
    // mode.
    if (mode < 0) return E_FAIL;
    return FromStatus(mixer->SetMixingMode(static_cast<std::uint32_t>(mode)));
}

HRESULT CKernelHandler::GetMixingMode(CStudioKernel* record, LONG* mode) {
    TARN_WITH_MIXER(record);
    if (mode == nullptr) return E_POINTER;
    std::uint32_t value = 0;
    const HRESULT hr = FromStatus(mixer->GetMixingMode(&value));
    if (hr == S_OK) *mode = static_cast<LONG>(value);
    return hr;
}

HRESULT CKernelHandler::SetRoutingMixing(CStudioKernel* record, ULONG strip, LONG bus) {
    TARN_WITH_MIXER(record);
    return FromStatus(mixer->SetRoutingMixing(strip, bus));
}

HRESULT CKernelHandler::GetRoutingMixing(CStudioKernel* record, ULONG strip, LONG* bus) {
    TARN_WITH_MIXER(record);
    if (bus == nullptr) return E_POINTER;
    return FromStatus(mixer->GetRoutingMixing(strip, bus));
}

HRESULT CKernelHandler::SetStripGroup(CStudioKernel* record, ULONG strip, LONG group) {
    TARN_WITH_MIXER(record);
    return FromStatus(mixer->SetStripGroup(strip, group));
}

HRESULT CKernelHandler::GetStripGroup(CStudioKernel* record, ULONG strip, LONG* group) {
    TARN_WITH_MIXER(record);
    if (group == nullptr) return E_POINTER;
    return FromStatus(mixer->GetStripGroup(strip, group));
}

HRESULT CKernelHandler::SetBusPartition(CStudioKernel* record, ULONG index) {
    TARN_WITH_MIXER(record);
    // The mixer's result is the one returned. The steps below run whatever it was, and their own
    // results are not reported.
    const HRESULT hr = FromStatus(mixer->SetBusPartition(index));
    const LONG type = studioType_;
    const CTarnKernel* graph = record->Kernel();
    // The last argument is the index of the last bus, 7 for a graph of 8. The test for a count
    // above 0 keeps the subtraction from wrapping.
    if ((type == 5 || type == 6) && graph != nullptr && graph->BusCount() > 0)
        mixer->SetBusPointers(1, index, graph->BusCount() - 1);
    // For these studio types the modules behind the mixer must follow to the same partition; for
    // others the mixer alone is switched. Each module is optional, and a missing one is skipped.
    if (type == 2 || type == 5 || type == 6) {
        if (kivo::CHostPostMixOutPatchModule* post = record->PostMixOutPatch()) {
            // Both taps are moved, 0 and 1, because GetLevel reads either of them depending on the
            // level type.
            post->SetBusPartition(0, index);
            post->SetBusPartition(1, index);
        }
        if (kivo::CHostDitherModule* dither = record->Dither()) dither->SetBusPartition(index);
        // The second argument is 1 for type 2 only; types 5 and 6 pass 0.
        if (kivo::CHostOutPatchGainModule* gains = record->OutPatchGain())
            gains->SetBusPartition(index, type == 2 ? 1 : 0);
    }
    return hr;
}

#undef TARN_WITH_MIXER

// ---- output gains ----

HRESULT CKernelHandler::SetMasterGain(CStudioKernel* record, ULONG bus, FLOAT gain,
                                      ULONG ramp) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostOutPatchGainModule* gains = record->OutPatchGain();
    // The gain module is optional in a record. Its absence is a failure for all four gain calls,
    // unlike a missing dither module, which gives S_FALSE.
    if (gains == nullptr) return E_FAIL;
    return FromStatus(gains->SetMasterGainRamped(bus, gain, ramp));
}

HRESULT CKernelHandler::GetMasterGain(CStudioKernel* record, ULONG bus, FLOAT* gain) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostOutPatchGainModule* gains = record->OutPatchGain();
    if (gains == nullptr) return E_FAIL;
    // Tested last, so a null pointer is reported only when the record and its gain module are both
    // there.
    if (gain == nullptr) return E_POINTER;
    return FromStatus(gains->GetMasterGain(bus, gain));
}

HRESULT CKernelHandler::SetOutputSlotGain(CStudioKernel* record, ULONG bus, ULONG slot,
                                          FLOAT gain, ULONG ramp) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostOutPatchGainModule* gains = record->OutPatchGain();
    if (gains == nullptr) return E_FAIL;
    return FromStatus(gains->SetOutputSlotGainRamped(bus, slot, gain, ramp));
}

HRESULT CKernelHandler::GetOutputSlotGain(CStudioKernel* record, ULONG bus, ULONG slot,
                                          FLOAT* gain) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostOutPatchGainModule* gains = record->OutPatchGain();
    if (gains == nullptr) return E_FAIL;
    if (gain == nullptr) return E_POINTER;
    return FromStatus(gains->GetOutputSlotGain(bus, slot, gain));
}

// ---- dither ----

HRESULT CKernelHandler::EnableDither(CStudioKernel* record, ULONG bus, LONG enable) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostDitherModule* dither = record->Dither();
    // S_FALSE is a success code, so FAILED does not catch it; a caller who needs to know that
    // dither was really switched compares with S_OK.
    if (dither == nullptr) return S_FALSE;
    return FromStatus(dither->EnableDither(bus, enable));
}

HRESULT CKernelHandler::IsDitherEnabled(CStudioKernel* record, ULONG bus, LONG* enabled) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    kivo::CHostDitherModule* dither = record->Dither();
    // The output is not written on this path, so the caller must not read it unless the result is
    // S_OK.
    if (dither == nullptr) return S_FALSE;
    return FromStatus(dither->IsDitherEnabled(bus, enabled));
}

HRESULT CKernelHandler::SetInsertPatchValue(CStudioKernel* record, LONG which, LONG value) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    // Only the low byte of which makes the choice: 1 picks the first insert patch, while 0 and
    // 0x100 both pick the second.
    kivo::CHostInsertPatchModule* patch =
        (which & 0xFF) != 0 ? record->FirstInsertPatch() : record->SecondInsertPatch();
    if (patch == nullptr) return E_FAIL;
    // Any nonzero value becomes mode 1, so no other mode can be set through this call.
    return FromStatus(patch->SetInsertMode(value != 0 ? 1u : 0u));
}

// ---- levels ----

HRESULT CKernelHandler::SynchronizeLevels(CStudioKernel* record, LONG type) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    // The type chooses the module and the tap, and GetLevel must use the same pairs, or it would
    // read a tap that was not synchronized. A missing module gives E_FAIL, an unknown type
    // E_INVALIDARG.
    switch (type) {
        case TarnST_PREMIX_PREFX:
            return record->InPatch() ? FromStatus(record->InPatch()->SynchronizeLevels()) : E_FAIL;
        case TarnST_PREMIX_POSTFX:
            return record->PreMixOutPatch()
                       ? FromStatus(record->PreMixOutPatch()->SynchronizeLevels(1))
                       : E_FAIL;
        // The master has no tap of its own: it shares tap 1 with TarnST_POSTMIX_POSTFX, and only
        // TarnST_POSTMIX_PREFX uses tap 0.
        case TarnST_POSTMIX_PREFX:
        case TarnST_POSTMIX_POSTFX:
        case TarnST_MASTER:
            return record->PostMixOutPatch()
                       ? FromStatus(record->PostMixOutPatch()->SynchronizeLevels(
                             type == TarnST_POSTMIX_PREFX ? 0 : 1))
                       : E_FAIL;
        default:
            return E_INVALIDARG;
    }
}

HRESULT CKernelHandler::GetLevel(CStudioKernel* record, LONG type, ULONG index, FLOAT* level) {
    const auto table = HoldTable();
    if (!studios_.Contains(record)) return E_INVALIDARG;
    if (level == nullptr) return E_POINTER;
    switch (type) {
        case TarnST_PREMIX_PREFX:
            return record->InPatch() ? FromStatus(record->InPatch()->GetLevel(index, level))
                                     : E_FAIL;
        // Tap 1 again, the one SynchronizeLevels refreshes for this type.
        case TarnST_PREMIX_POSTFX:
            return record->PreMixOutPatch()
                       ? FromStatus(record->PreMixOutPatch()->GetLevel(1, index, level))
                       : E_FAIL;
        case TarnST_POSTMIX_PREFX:
        case TarnST_POSTMIX_POSTFX:
            return record->PostMixOutPatch()
                       ? FromStatus(record->PostMixOutPatch()->GetLevel(
                             type == TarnST_POSTMIX_PREFX ? 0 : 1, index, level))
                       : E_FAIL;
        // The master level is computed: the tap 1 level times the master gain at the same index,
        // so a tap of 0.5 with a gain of 0.5 gives 0.25. That needs both modules, where the other
        // types need one.
        case TarnST_MASTER: {
            kivo::CHostPostMixOutPatchModule* post = record->PostMixOutPatch();
            kivo::CHostOutPatchGainModule* gains = record->OutPatchGain();
            if (post == nullptr || gains == nullptr) return E_FAIL;
            FLOAT tap = 0.0f, master = 0.0f;
            // Both values go to locals first, so if either query fails the caller's level is not
            // written.
            if (post->GetLevel(1, index, &tap) != kivo::kHostOk ||
                gains->GetMasterGain(index, &master) != kivo::kHostOk)
                return E_FAIL;
            *level = tap * master;
            return S_OK;
        }
        default:
            return E_INVALIDARG;
    }
}

}  // namespace tarn::kernel
