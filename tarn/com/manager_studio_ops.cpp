// The studio's mixer, dither, levels and running state: each operation reaches the board that
// serves it for this studio.

#include <iterator>

#include "tarn/com/manager_state.h"
#include "tarn/com/manager_studios.h"
#include "tarn/com/resources.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {
namespace {

using kernel::kProcessingFull;
using kernel::kProcessingMix;
using kernel::kProcessingMixAndPostMix;
using kernel::kProcessingMixAndPreMix;
using kernel::kProcessingPostMix;
using kernel::kProcessingPreMix;

// Carries a studio's mixing, gain, dither, level and state requests to a board that serves it, and
// leaves the work there to the forwarder held in m_forwarder. An op with a row in this table goes
// through StudioCall, which reads the row and has DispatchKernel pick the board by its rule.
// Crosspoint gains and levels have no row: their methods choose boards by processing mode
// themselves. Gain ramps are first fitted to the engine's frame size. A row's last field switches
// the entry check of the dispatch, which SetStudioPriority and IsStudioRunning go without.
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

// Values other than these three, unknown ones included, let StudioSetMixingMode go ahead.
bool IsDsd(tagTarnAudioMode mode) { return mode == 2 || mode == 3 || mode == 4; }

}  // namespace

// Scans from the top, so the first row for an op would win over a later duplicate. The result
// points into a constant with static storage and stays valid for the life of the program. An op
// without a row, such as GetGain or GetLevel, gives null.
const StudioOpRoute* FindStudioOpRoute(StudioOp op) {
    for (const StudioOpRoute& r : kRoutes)
        if (r.op == op) return &r;
    return nullptr;
}

// Sends one op by its row: the rule picks the boards, the set narrows a List rule, and entry
// decides whether NothingToAsk is consulted. A new op needs a row in kRoutes before it can pass
// here; without one the answer is E_FAIL and no board is asked.
HRESULT CManagerStudios::StudioCall(const CStudioData* handle, StudioOp op,
                                    const StudioOpArgs& args) {
    const StudioOpRoute* route = FindStudioOpRoute(op);
    if (route == nullptr) return E_FAIL;
    // Copied once, so the null test and the call use the same forwarder. The callable below holds
    // references to this frame, args included, so it must not outlive the DispatchKernel call.
    StudioOpForwarder forward = m_forwarder;
    return DispatchKernel(handle, route->rule, route->set, {.entry = route->entry},
                          [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                              // E_NOTIMPL tells a missing forwarder apart from the E_FAIL of a
                              // missing route.
                              return forward ? forward(h, k, op, args) : E_NOTIMPL;
                          });
}

// Asks m_pTesselHandler if there is one, else the main handler. The result is never zero: no
// handler, a failed query and a reported size of 0 all give 64. FitRamp divides by this value and
// relies on that.
ULONG CManagerStudios::GetEngineFrameSize() const {
    kernel::CKernelHandler* handler = m_state.m_pTesselHandler.get();
    if (handler == nullptr) handler = m_state.m_pMainHandler;
    ULONG frame = 0;
    if (handler == nullptr || FAILED(handler->GetScaledFrameSize(&frame)) || frame == 0)
        return 64;
    return frame;
}

// Makes a ramp a whole number of engine frames, at least one. Longer ramps are rounded down: with
// a frame of 64, a ramp of 200 gives 200 - 8 = 192, and 128 stays 128. A ramp of 0 or 10 becomes
// 64, so even a request for no ramp takes one frame.
ULONG CManagerStudios::FitRamp(ULONG ramp) const {
    const ULONG frame = GetEngineFrameSize();
    return ramp < frame ? frame : ramp - ramp % frame;
}

HRESULT CManagerStudios::StudioSetMasterGain(const CStudioData* handle, LONG bus, FLOAT gain,
                                             ULONG ramp) {
    // The route asks this too, but FitRamp runs before the dispatch. Asking here first keeps a
    // handler from being queried for its frame size in vain.
    if (m_state.NothingToAsk()) return E_FAIL;
    return StudioCall(handle, StudioOp::SetMasterGain,
                      {.a = bus, .gain = gain, .ramp = FitRamp(ramp)});
}

// The frame size passes through FitRamp unchanged, 64 - 0 with a frame of 64, and is the shortest
// ramp FitRamp can give.
HRESULT CManagerStudios::StudioSetMasterGainOneBlock(const CStudioData* handle, LONG bus,
                                                     FLOAT gain) {
    return StudioSetMasterGain(handle, bus, gain, GetEngineFrameSize());
}

// The bus travels in a and the slot in b; the forwarder has to read them in that order.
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
    // The audio mode is tested before the dispatch, so a refused request reaches no board.
    if (m_state.NothingToAsk() || IsDsd(m_state.m_nAudioMode)) return E_FAIL;
    return StudioCall(handle, StudioOp::SetMixingMode, {.a = mode});
}

// Answers from the studio's record without asking a board. The pointers are checked before the
// handle, so a null pointer with an unknown handle gives E_POINTER. On failure neither output is
// written.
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
    // A pre-mix board is left out, and a post-mix board counts only for a single-board studio. In
    // a studio with a pre-mix, a mix and a post-mix board, just the mix board passes.
    return mode == kProcessingMix || mode == kProcessingMixAndPreMix ||
           mode == kProcessingMixAndPostMix || mode == kProcessingFull ||
           (mode == kProcessingPostMix && singleBoard);
}
}  // namespace

// Offers the gain to each board that holds the studio and lets TakesGain filter them, since
// several boards can carry the crosspoint. The result is that of the last board that took the
// gain.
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
    // The value DispatchKernel returns is dropped, because the callable answers S_OK for skipped
    // boards too. The outcome leaves through hr and any.
    DispatchKernel(handle, KernelRule::Each, {}, {},
                   [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                       if (!TakesGain(single, h.ProcessingMode())) return S_OK;
                       any = true;
                       hr = forward ? forward(h, k, StudioOp::SetGain, args) : E_NOTIMPL;
                       return S_OK;
                   });
    // When any is still false, either the dispatch reached no board or TakesGain turned down those
    // it reached.
    return any ? hr : E_FAIL;
}

HRESULT CManagerStudios::StudioSetGainOneBlock(const CStudioData* handle, LONG strip, LONG bus,
                                               FLOAT gain) {
    return StudioSetGain(handle, strip, bus, gain, GetEngineFrameSize());
}

// Filters the boards as StudioSetGain does, so a gain is looked for where it was set. Qualifying
// boards share one out pointer, so with several of them a later board can overwrite an earlier
// value, and the last one called gives the result.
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

// The type picks the side of the mixer: 3 and 4 go to boards with pre-mix work, 5 to 7 to boards
// with post-mix work, and a full board takes both. The walk goes on after a match, so several
// boards can be synchronized; the last one called gives the result.
HRESULT CManagerStudios::StudioSynchronizeLevels(const CStudioData* handle, LONG type) {
    if (m_state.NothingToAsk()) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    auto call = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
        return forward ? forward(h, k, StudioOp::SynchronizeLevels, {.a = type}) : E_NOTIMPL;
    };
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    // With one engine or one board there is nothing to choose, so entry 0 gets the call whatever
    // the type, even outside 3 to 7.
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? call(*s->m_pHandlers[0], s->m_pStudioKernels[0]) : E_FAIL;
    HRESULT hr = E_FAIL;
    // The first null handler ends the walk, so the studio's handlers must be packed from index 0.
    // A missing kernel only skips its own board.
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i) {
        if (s->m_pStudioKernels[i] == nullptr) continue;
        const LONG mode = s->m_pHandlers[i]->ProcessingMode();
        if (type < 3 || type > 7) {
            hr = E_FAIL;
            continue;
        }
        // The range test above leaves 3 to 7, so false here means 5, 6 or 7. For type 5 a board
        // that mixes and pre-mixes does not match, and hr keeps what an earlier board returned.
        const bool pre = type <= 4;
        const bool match = pre ? (mode == kProcessingPreMix || mode == kProcessingMixAndPreMix ||
                                  mode == kProcessingFull)
                               : (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix ||
                                  mode == kProcessingFull);
        if (match) hr = call(*s->m_pHandlers[i], s->m_pStudioKernels[i]);
    }
    return hr;
}

// Stops at the first board that can give the level, so the order of the studio's boards matters.
// The id counts across the whole studio.
HRESULT CManagerStudios::StudioGetLevel(const CStudioData* handle, LONG type, LONG id,
                                        FLOAT* level) {
    if (m_state.NothingToAsk()) return E_FAIL;
    StudioOpForwarder forward = m_forwarder;
    // The source is passed separately from id because a pre-mix board numbers its inputs in its
    // own way.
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
            // A pre-mix board is asked only for inputs the map places on it, and by its own index.
            // If m_pInputMap[5] holds board 1 and index 2, id 5 is passed over at i = 0 and
            // reaches board 1 as 2. The range tests must stay ahead of the map access; an id they
            // reject matches no pre-mix board.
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

// Creates a fresh CResources, has the handler fill it through the append callbacks, and returns
// one of its interfaces. Both callbacks are passed whatever sources says; that flag only picks the
// interface.
HRESULT CManagerStudios::StudioListResources(const CStudioData* handle, bool sources,
                                             bool usedOnly, void** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // Held to the end of the function, so the lookup, the listing and the final QueryInterface run
    // inside it.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Owns the object until the return, so an early exit releases it.
    platform::com::ComPtr<platform::com::Object<CResources>> resources;
    HRESULT hr = CResources::Create(resources);
    if (FAILED(hr)) return hr;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    kernel::CKernelHandler* handler = s->m_bSingleEngine ? s->m_pHandlers[0] : m_state.m_pMainHandler;
    if (handler == nullptr) return E_FAIL;
    // The studio's kernel on that handler's board.
    kernel::CStudioKernel* record = nullptr;
    // Matched by handler address, since the main handler may sit at any index of the studio's
    // table. No match, or a match without a kernel, ends in E_FAIL.
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i)
        if (s->m_pHandlers[i] == handler) record = s->m_pStudioKernels[i];
    if (record == nullptr) return E_FAIL;
    hr = handler->ListStudioResources(record, static_cast<CResources*>(resources.Get()),
                                      &CResources::AppendSource, &CResources::AppendTarget,
                                      usedOnly ? 0 : 1, 1);
    if (FAILED(hr)) return hr;
    // QueryInterface takes a reference for the caller, which keeps the object alive when the local
    // one is dropped.
    return resources->QueryInterface(sources ? IID_ITarnSources : IID_ITarnTargets, out);
}

}  // namespace tarn::com
