// The studio's mixer, dither, levels and running state: each operation reaches the board that
// serves it for this studio.

#include <iterator>

#include "tarn/com/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/resources/resources.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/audio_format.h"

namespace tarn::com {
namespace {

using kernel::kProcessingFull;
using kernel::kProcessingMix;
using kernel::kProcessingMixAndPostMix;
using kernel::kProcessingMixAndPreMix;
using kernel::kProcessingPostMix;
using kernel::kProcessingPreMix;

constexpr StudioOpRoute kRoutes[] = {
    {StudioOp::SetDelay, KernelRule::Mix, {}, true},
    {StudioOp::GetDelay, KernelRule::Mix, {}, true},
    {StudioOp::GetMaxDelay, KernelRule::Mix, {}, true},
    {StudioOp::SetMasterGain, KernelRule::Post, {}, true},
    {StudioOp::GetMasterGain, KernelRule::Post, {}, true},
    {StudioOp::SetOutputSlotGain, KernelRule::Post, {}, true},
    {StudioOp::GetOutputSlotGain, KernelRule::PostWidened, {}, true},
    {StudioOp::EnableDither, KernelRule::Post, {}, true},
    {StudioOp::IsDitherEnabled, KernelRule::Post, {}, true},
    {StudioOp::SetMixingMode, KernelRule::First, {}, true},
    {StudioOp::GetMixingMode, KernelRule::First, {}, true},
    {StudioOp::SetRoutingMixing, KernelRule::List, kMixerBoards, true},
    {StudioOp::GetRoutingMixing, KernelRule::List, kMixerBoards, true},
    {StudioOp::PurgeSilentCrosspoints, KernelRule::First, {}, true},
    {StudioOp::UpdateActiveCrosspoint, KernelRule::First, {}, true},
    {StudioOp::IsCrosspointActive, KernelRule::First, {}, true},
    {StudioOp::SetBusPartition, KernelRule::List, kPartitionBoards, true},
    {StudioOp::SetStripGroup, KernelRule::List, kMixerBoards, true},
    {StudioOp::GetStripGroup, KernelRule::List, kMixerBoards, true},
    {StudioOp::SetBusDither, KernelRule::Post, {}, true},
    {StudioOp::SetDither, KernelRule::Post, {}, true},
    {StudioOp::GetBusDither, KernelRule::Post, {}, true},
    {StudioOp::GetDither, KernelRule::Post, {}, true},
    {StudioOp::SetBusDitherMode, KernelRule::Post, {}, true},
    {StudioOp::SetDitherMode, KernelRule::Post, {}, true},
    {StudioOp::GetBusDitherMode, KernelRule::Post, {}, true},
    {StudioOp::GetDitherMode, KernelRule::Post, {}, true},
    {StudioOp::SetBusNoiseType, KernelRule::Post, {}, true},
    {StudioOp::SetNoiseType, KernelRule::Post, {}, true},
    {StudioOp::GetBusNoiseType, KernelRule::Post, {}, true},
    {StudioOp::GetNoiseType, KernelRule::Post, {}, true},
    {StudioOp::SetBusFilterType, KernelRule::Post, {}, true},
    {StudioOp::SetFilterType, KernelRule::Post, {}, true},
    {StudioOp::GetBusFilterType, KernelRule::Post, {}, true},
    {StudioOp::GetFilterType, KernelRule::Post, {}, true},
    {StudioOp::SetBusDitherOption, KernelRule::Post, {}, true},
    {StudioOp::SetDitherOption, KernelRule::Post, {}, true},
    {StudioOp::GetBusDitherOption, KernelRule::Post, {}, true},
    {StudioOp::GetDitherOption, KernelRule::Post, {}, true},
    {StudioOp::GetDitherBusCount, KernelRule::Post, {}, true},
    {StudioOp::SetStudioPriority, KernelRule::Each, {}, false},
    {StudioOp::IsStudioRunning, KernelRule::One, {}, false},
};

}  // namespace

const StudioOpRoute* FindStudioOpRoute(StudioOp op) {
    for (const StudioOpRoute& r : kRoutes)
        if (r.op == op) return &r;
    return nullptr;
}

HRESULT ForwardStudioOp(kernel::CKernelHandler& h, kernel::CStudioKernel* k, StudioOp op,
                        const StudioOpArgs& a) {
    const auto u = [](LONG v) { return static_cast<ULONG>(v); };
    auto* outLong = static_cast<LONG*>(a.out);
    auto* outUlong = static_cast<ULONG*>(a.out);
    auto* outFloat = static_cast<FLOAT*>(a.out);
    switch (op) {
        case StudioOp::SetDelay: return h.SetDelay(k, u(a.a), u(a.b), u(a.c));
        case StudioOp::GetDelay: return h.GetDelay(k, u(a.a), u(a.b), outUlong);
        case StudioOp::GetMaxDelay: return h.GetMaxDelay(k, outUlong);
        case StudioOp::SetMasterGain: return h.SetMasterGain(k, u(a.a), a.gain, a.ramp);
        case StudioOp::GetMasterGain: return h.GetMasterGain(k, u(a.a), outFloat);
        case StudioOp::SetOutputSlotGain:
            return h.SetOutputSlotGain(k, u(a.a), u(a.b), a.gain, a.ramp);
        case StudioOp::GetOutputSlotGain: return h.GetOutputSlotGain(k, u(a.a), u(a.b), outFloat);
        case StudioOp::EnableDither: return h.EnableDither(k, u(a.a), a.b);
        case StudioOp::IsDitherEnabled: return h.IsDitherEnabled(k, u(a.a), outLong);
        case StudioOp::SetMixingMode: return h.SetMixingMode(k, a.a);
        case StudioOp::GetMixingMode: return h.GetMixingMode(k, outLong);
        case StudioOp::SetRoutingMixing: return h.SetRoutingMixing(k, u(a.a), a.b);
        case StudioOp::GetRoutingMixing: return h.GetRoutingMixing(k, u(a.a), outLong);
        case StudioOp::PurgeSilentCrosspoints: return h.PurgeSilentCrosspoints(k);
        case StudioOp::UpdateActiveCrosspoint:
            return h.UpdateActiveCrosspoint(k, u(a.a), u(a.b), a.c);
        case StudioOp::IsCrosspointActive: return h.IsCrosspointActive(k, u(a.a), u(a.b), outLong);
        case StudioOp::SetBusPartition: return h.SetBusPartition(k, u(a.a));
        case StudioOp::SetStripGroup: return h.SetStripGroup(k, u(a.a), a.b);
        case StudioOp::GetStripGroup: return h.GetStripGroup(k, u(a.a), outLong);
        case StudioOp::SetStudioPriority: return h.SetStudioPriority(k, u(a.a));
        case StudioOp::IsStudioRunning: return h.IsStudioRunning(k, outLong);
        case StudioOp::SetGain: return h.SetGain(k, u(a.a), u(a.b), a.gain, a.ramp);
        case StudioOp::GetGain: return h.GetGain(k, u(a.a), u(a.b), outFloat);
        case StudioOp::SynchronizeLevels: return h.SynchronizeLevels(k, a.a);
        case StudioOp::GetLevel: return h.GetLevel(k, a.a, u(a.b), outFloat);
        case StudioOp::AddEffect: return h.AddEffect(k, a.effect);
        case StudioOp::RemoveEffect: return h.RemoveEffect(k, a.effect);
        default: break;
    }
    // The dither settings answer for themselves; S_FALSE without a dither module.
    kivo::ITarnDitherEx* d = nullptr;
    const HRESULT hr = h.GetStudioDither(k, &d);
    if (hr != S_OK) return hr;
    using Noise = __tagTarnMTrDitherNoiseType;
    using Filter = __tagTarnMTrDitherFilterType;
    switch (op) {
        case StudioOp::SetBusDither: return d->SetBusDither(u(a.b), u(a.a));
        case StudioOp::SetDither: return d->SetDither(u(a.a));
        case StudioOp::GetBusDither: return d->GetBusDither(outUlong, u(a.a));
        case StudioOp::GetDither: return d->GetDither(outUlong);
        case StudioOp::SetBusDitherMode: return d->SetBusDitherMode(a.b, u(a.a));
        case StudioOp::SetDitherMode: return d->SetDitherMode(a.a);
        case StudioOp::GetBusDitherMode: return d->GetBusDitherMode(outLong, u(a.a));
        case StudioOp::GetDitherMode: return d->GetDitherMode(outLong);
        case StudioOp::SetBusNoiseType: return d->SetBusNoiseType(static_cast<Noise>(a.b), u(a.a));
        case StudioOp::SetNoiseType: return d->SetNoiseType(static_cast<Noise>(a.a));
        case StudioOp::GetBusNoiseType:
            return d->GetBusNoiseType(static_cast<Noise*>(a.out), u(a.a));
        case StudioOp::GetNoiseType: return d->GetNoiseType(static_cast<Noise*>(a.out));
        case StudioOp::SetBusFilterType:
            return d->SetBusFilterType(static_cast<Filter>(a.b), u(a.a));
        case StudioOp::SetFilterType: return d->SetFilterType(static_cast<Filter>(a.a));
        case StudioOp::GetBusFilterType:
            return d->GetBusFilterType(static_cast<Filter*>(a.out), u(a.a));
        case StudioOp::GetFilterType: return d->GetFilterType(static_cast<Filter*>(a.out));
        case StudioOp::SetBusDitherOption: return d->SetBusDitherOption(a.b, u(a.a));
        case StudioOp::SetDitherOption: return d->SetDitherOption(a.a);
        case StudioOp::GetBusDitherOption: return d->GetBusDitherOption(outLong, u(a.a));
        case StudioOp::GetDitherOption: return d->GetDitherOption(outLong);
        case StudioOp::GetDitherBusCount: return d->GetBusCount(outUlong);
        default: return E_NOTIMPL;
    }
}

HRESULT CManagerStudios::RunStudioKernel(kernel::CKernelHandler& handler,
                                         kernel::CStudioKernel* k, ULONG priority) {
    return handler.RunStudio(k, priority);
}

HRESULT CManagerStudios::StopStudioKernel(kernel::CKernelHandler& handler,
                                          kernel::CStudioKernel* k) {
    return handler.StopStudio(k);
}

HRESULT CManagerStudios::StudioCall(const CStudioData* handle, StudioOp op,
                                    const StudioOpArgs& args) {
    const StudioOpRoute* route = FindStudioOpRoute(op);
    if (route == nullptr) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    return DispatchKernel(handle, route->rule, route->set, {.entry = route->entry},
                          [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                              return forward ? forward(h, k, op, args) : E_NOTIMPL;
                          });
}

ULONG CManagerStudios::GetEngineFrameSize() const {
    kernel::CKernelHandler* handler = m_state.m_pTesselHandler.get();
    if (handler == nullptr) handler = m_state.m_pMainHandler;
    ULONG frame = 0;
    if (handler == nullptr || FAILED(handler->GetScaledFrameSize(&frame)) || frame == 0)
        return 64;
    return frame;
}

ULONG CManagerStudios::FitRamp(ULONG ramp) const {
    const ULONG frame = GetEngineFrameSize();
    return ramp < frame ? frame : ramp - ramp % frame;
}

HRESULT CManagerStudios::StudioSetMasterGain(const CStudioData* handle, LONG bus, FLOAT gain,
                                             ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    return StudioCall(handle, StudioOp::SetMasterGain,
                      {.a = bus, .gain = gain, .ramp = FitRamp(ramp)});
}

HRESULT CManagerStudios::StudioSetMasterGainOneBlock(const CStudioData* handle, LONG bus,
                                                     FLOAT gain) {
    return StudioSetMasterGain(handle, bus, gain, GetEngineFrameSize());
}

HRESULT CManagerStudios::StudioSetOutputSlotGain(const CStudioData* handle, LONG bus, LONG slot,
                                                 FLOAT gain, ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    return StudioCall(handle, StudioOp::SetOutputSlotGain,
                      {.a = bus, .b = slot, .gain = gain, .ramp = FitRamp(ramp)});
}

HRESULT CManagerStudios::StudioSetOutputSlotGainOneBlock(const CStudioData* handle, LONG bus,
                                                         LONG slot, FLOAT gain) {
    return StudioSetOutputSlotGain(handle, bus, slot, gain, GetEngineFrameSize());
}

HRESULT CManagerStudios::StudioSetMixingMode(const CStudioData* handle, LONG mode) {
    if (m_state.NothingToAsk() || vncommon::IsDsdMode(m_state.m_nAudioMode)) return E_FAIL;
    return StudioCall(handle, StudioOp::SetMixingMode, {.a = mode});
}

HRESULT CManagerStudios::StudioGetMixerType(const CStudioData* handle, ULONG* strips,
                                            ULONG* buses) {
    if (m_state.NothingToAsk()) return E_FAIL;
    if (strips == nullptr || buses == nullptr) return E_POINTER;
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_FAIL;
    *strips = studio->m_nInputSize;
    *buses = studio->m_nBusSize;
    return S_OK;
}

namespace {
// The boards a crosspoint gain reaches.
bool TakesGain(bool singleBoard, LONG mode) {
    return mode == kProcessingMix || mode == kProcessingMixAndPreMix ||
           mode == kProcessingMixAndPostMix || mode == kProcessingFull ||
           (mode == kProcessingPostMix && singleBoard);
}
}  // namespace

HRESULT CManagerStudios::StudioSetGain(const CStudioData* handle, LONG strip, LONG bus,
                                       FLOAT gain, ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const StudioOpArgs args{.a = strip, .b = bus, .gain = gain, .ramp = FitRamp(ramp)};
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    const bool single = s->m_bSingleBoard;
    StudioOpForwarder forward = m_forwarder;
    HRESULT hr = E_FAIL;
    bool any = false;
    DispatchKernel(handle, KernelRule::Each, {}, {},
                   [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                       if (!TakesGain(single, h.ProcessingMode())) return S_OK;
                       any = true;
                       hr = forward ? forward(h, k, StudioOp::SetGain, args) : E_NOTIMPL;
                       return S_OK;
                   });
    return any ? hr : E_FAIL;
}

HRESULT CManagerStudios::StudioSetGainOneBlock(const CStudioData* handle, LONG strip, LONG bus,
                                               FLOAT gain) {
    return StudioSetGain(handle, strip, bus, gain, GetEngineFrameSize());
}

HRESULT CManagerStudios::StudioGetGain(const CStudioData* handle, LONG strip, LONG bus,
                                       FLOAT* gain) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const StudioOpArgs args{.a = strip, .b = bus, .out = gain};
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    const bool single = s->m_bSingleBoard;
    StudioOpForwarder forward = m_forwarder;
    HRESULT hr = E_FAIL;
    bool any = false;
    DispatchKernel(handle, KernelRule::Each, {}, {},
                   [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                       if (!TakesGain(single, h.ProcessingMode())) return S_OK;
                       any = true;
                       hr = forward ? forward(h, k, StudioOp::GetGain, args) : E_NOTIMPL;
                       return S_OK;
                   });
    return any ? hr : E_FAIL;
}

HRESULT CManagerStudios::StudioSynchronizeLevels(const CStudioData* handle, LONG type) {
    if (m_state.NothingToAsk()) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    auto call = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
        return forward ? forward(h, k, StudioOp::SynchronizeLevels, {.a = type}) : E_NOTIMPL;
    };
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? call(*s->m_pHandlers[0], s->m_pStudioKernels[0]) : E_FAIL;
    HRESULT hr = E_FAIL;
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i) {
        if (s->m_pStudioKernels[i] == nullptr) continue;
        const LONG mode = s->m_pHandlers[i]->ProcessingMode();
        if (type < 3 || type > 7) {
            hr = E_FAIL;
            continue;
        }
        const bool pre = type <= 4;
        const bool match = pre ? (mode == kProcessingPreMix || mode == kProcessingMixAndPreMix ||
                                  mode == kProcessingFull)
                               : (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix ||
                                  mode == kProcessingFull);
        if (match) hr = call(*s->m_pHandlers[i], s->m_pStudioKernels[i]);
    }
    return hr;
}

HRESULT CManagerStudios::StudioGetLevel(const CStudioData* handle, LONG type, LONG id,
                                        FLOAT* level) {
    if (m_state.NothingToAsk()) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    auto call = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k, LONG source) {
        return forward ? forward(h, k, StudioOp::GetLevel, {.a = type, .b = source, .out = level})
                       : E_NOTIMPL;
    };
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? call(*s->m_pHandlers[0], s->m_pStudioKernels[0], id) : E_FAIL;
    // No board asked is a failure, not a level of nothing.
    HRESULT hr = E_FAIL;
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i) {
        if (s->m_pStudioKernels[i] == nullptr) continue;
        kernel::CKernelHandler& h = *s->m_pHandlers[i];
        kernel::CStudioKernel* k = s->m_pStudioKernels[i];
        const LONG mode = h.ProcessingMode();
        if (type < 3 || type > 7) continue;
        if (type <= 4) {
            if (mode == kProcessingMixAndPreMix || mode == kProcessingFull) return call(h, k, id);
            if (mode == kProcessingPreMix && id >= 0 &&
                static_cast<size_t>(id) < s->m_pInputMap.size() &&
                s->m_pInputMap[id].board == static_cast<LONG>(i))
                return call(h, k, static_cast<LONG>(s->m_pInputMap[id].index));
        } else if (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix ||
                   mode == kProcessingFull) {
            return call(h, k, id);
        }
    }
    return hr;
}

HRESULT CManagerStudios::StudioListResources(const CStudioData* handle, bool sources,
                                             bool usedOnly, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    platform::com::ComPtr<platform::com::Object<CResources>> resources;
    HRESULT hr = CResources::Create(resources);
    if (FAILED(hr)) return hr;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    kernel::CKernelHandler* handler = s->m_bSingleEngine ? s->m_pHandlers[0] : m_state.m_pMainHandler;
    if (handler == nullptr) return E_FAIL;
    // The studio's kernel on that handler's board.
    kernel::CStudioKernel* record = nullptr;
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i)
        if (s->m_pHandlers[i] == handler) record = s->m_pStudioKernels[i];
    if (record == nullptr) return E_FAIL;
    hr = handler->ListStudioResources(record, static_cast<CResources*>(resources.Get()),
                                      &CResources::AppendSource, &CResources::AppendTarget,
                                      usedOnly ? 0 : 1, 1);
    if (FAILED(hr)) return hr;
    return resources->QueryInterface(sources ? IID_ITarnSources : IID_ITarnTargets, out);
}

namespace {

// An effect's channel ranges: studio input ids.
struct EffectRanges {
    ULONG firstIn = 0, lastIn = 0, firstOut = 0, lastOut = 0;
};

// The board-local index of studio input `id` when board `board` carries it.
bool LocalIndex(const CStudioData& s, ULONG id, ULONG board, ULONG* local) {
    if (id >= s.m_pInputMap.size() || s.m_pInputMap[id].board != static_cast<LONG>(board))
        return false;
    *local = s.m_pInputMap[id].index;
    return true;
}

// The entry that processes the effect's channels; `local` is filled for a mode-1 entry.
bool ChooseEffectBoard(const CStudioData& s, bool postMix, const EffectRanges& r, ULONG* entry,
                       bool* preMixBoard, EffectRanges* local) {
    for (ULONG i = 0; i < kMaxBoards && s.m_pHandlers[i] != nullptr; ++i) {
        const LONG mode = s.m_pHandlers[i]->ProcessingMode();
        *preMixBoard = false;
        if (postMix) {
            if (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix ||
                mode == kProcessingFull) {
                *entry = i;
                return true;
            }
            continue;
        }
        if (mode == kProcessingMixAndPreMix || mode == kProcessingFull) {
            *entry = i;
            return true;
        }
        if (mode == kProcessingPreMix && LocalIndex(s, r.firstIn, i, &local->firstIn) &&
            LocalIndex(s, r.lastIn, i, &local->lastIn) &&
            LocalIndex(s, r.firstOut, i, &local->firstOut) &&
            LocalIndex(s, r.lastOut, i, &local->lastOut)) {
            *entry = i;
            *preMixBoard = true;
            return true;
        }
    }
    return false;
}

// Asks the effect where it sits and which board takes it.
HRESULT LocateEffect(const CStudioData& s, ITarnEffect* effect, ULONG* entry, bool* preMixBoard,
                     EffectRanges* wide, EffectRanges* local) {
    LONG postMix = 0;
    if (FAILED(effect->IsPostMix(&postMix))) return E_FAIL;
    if (FAILED(effect->GetInput(&wide->firstIn, &wide->lastIn)) ||
        FAILED(effect->GetOutput(&wide->firstOut, &wide->lastOut)))
        return E_FAIL;
    if (!ChooseEffectBoard(s, postMix != 0, *wide, entry, preMixBoard, local)) return E_FAIL;
    if (s.m_pStudioKernels[*entry] == nullptr) return E_FAIL;
    return S_OK;
}

}  // namespace

HRESULT CManagerStudios::StudioAddEffect(const CStudioData* handle, ITarnEffect* effect) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr || effect == nullptr) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    if (forward == nullptr) return E_NOTIMPL;
    const StudioOpArgs args{.effect = effect};
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0]
                   ? forward(*s->m_pHandlers[0], s->m_pStudioKernels[0], StudioOp::AddEffect, args)
                   : E_FAIL;
    ULONG entry = 0;
    bool preMixBoard = false;
    EffectRanges wide, local;
    HRESULT hr = LocateEffect(*s, effect, &entry, &preMixBoard, &wide, &local);
    if (FAILED(hr)) return hr;
    kernel::CKernelHandler& h = *s->m_pHandlers[entry];
    kernel::CStudioKernel* k = s->m_pStudioKernels[entry];
    if (!preMixBoard) return forward(h, k, StudioOp::AddEffect, args);
    // The board sees its own channel numbers while the effect joins it; the host keeps seeing
    // the studio's, whatever the add answers.
    hr = effect->SetInput(local.firstIn, local.lastIn);
    if (SUCCEEDED(hr)) hr = effect->SetOutput(local.firstOut, local.lastOut);
    if (SUCCEEDED(hr)) hr = forward(h, k, StudioOp::AddEffect, args);
    const HRESULT in = effect->SetInput(wide.firstIn, wide.lastIn);
    const HRESULT out = effect->SetOutput(wide.firstOut, wide.lastOut);
    if (FAILED(hr)) return hr;
    return FAILED(in) ? in : out;
}

HRESULT CManagerStudios::StudioRemoveEffect(const CStudioData* handle, ITarnEffect* effect) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr || effect == nullptr) return E_FAIL;
    // A studio on one engine has entry 0 only, as one on one board does.
    StudioOpForwarder forward = m_forwarder;
    if (forward == nullptr) return E_NOTIMPL;
    const StudioOpArgs args{.effect = effect};
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? forward(*s->m_pHandlers[0], s->m_pStudioKernels[0],
                                           StudioOp::RemoveEffect, args)
                                 : E_FAIL;
    ULONG entry = 0;
    bool preMixBoard = false;
    EffectRanges wide, local;
    const HRESULT hr = LocateEffect(*s, effect, &entry, &preMixBoard, &wide, &local);
    if (FAILED(hr)) return hr;
    return forward(*s->m_pHandlers[entry], s->m_pStudioKernels[entry], StudioOp::RemoveEffect,
                   args);
}

HRESULT CManagerStudios::GetStudioPlatformType(const CStudioData* handle, LONG* type) {
    if (type == nullptr) return E_INVALIDARG;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr || s->m_pHandlers[0] == nullptr) return E_FAIL;
    *type = s->m_pHandlers[0]->PlatformType();
    return S_OK;
}

}  // namespace tarn::com
