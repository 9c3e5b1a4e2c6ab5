// The studio's mixer, dither, levels and running state: each operation reaches the board that
// serves it for this studio.

#include <iterator>

#include "tarn/com/resources/resources.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studios.h"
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

}  // namespace

// Static, so that its address fits KernelRunner::run, where m_runner holds it by default.
// SetKernelRunner can put another function in its place, so a rule that must hold for each start
// doesn't belong here.
HRESULT CManagerStudios::RunStudioKernel(kernel::CKernelHandler& handler,
                                         kernel::CStudioKernel* k, ULONG priority) {
    return handler.RunStudio(k, priority);
}

HRESULT CManagerStudios::StopStudioKernel(kernel::CKernelHandler& handler,
                                          kernel::CStudioKernel* k) {
    return handler.StopStudio(k);
}

ULONG CManagerStudios::GetEngineFrameSize() const { return m_state.EngineFrameSize(); }

// With a frame of 64, a ramp of 10 or 0 gives 64, 64 stays 64, and 200 gives 200 - 200 % 64 = 192.
// The frame size must not be zero, since the ramp is divided by it.
ULONG CManagerStudios::FitRamp(ULONG ramp) const {
    const ULONG frame = GetEngineFrameSize();
    return ramp < frame ? frame : ramp - ramp % frame;
}

// The ramp is fitted to whole frames before Route looks the handle up. An unknown handle then ends
// in DispatchKernel with E_FAIL, before a handler is called.
HRESULT CManagerStudios::StudioSetMasterGain(const CStudioData* handle, LONG bus, FLOAT gain,
                                             ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    return Route(handle, kRouteSetMasterGain, &kernel::CKernelHandler::SetMasterGain,
                 static_cast<ULONG>(bus), gain, FitRamp(ramp));
}

HRESULT CManagerStudios::StudioSetMasterGainOneBlock(const CStudioData* handle, LONG bus,
                                                     FLOAT gain) {
    // One frame is the shortest ramp that FitRamp gives, and it passes through FitRamp unchanged,
    // so the gain change takes exactly one engine frame.
    return StudioSetMasterGain(handle, bus, gain, GetEngineFrameSize());
}

HRESULT CManagerStudios::StudioSetOutputSlotGain(const CStudioData* handle, LONG bus, LONG slot,
                                                 FLOAT gain, ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    // The arguments after the method are copied through Route and Send in this order to the
    // handler method, or to the observer when one is set. They must keep matching the method's
    // parameters after the kernel.
    return Route(handle, kRouteSetOutputSlotGain, &kernel::CKernelHandler::SetOutputSlotGain,
                 static_cast<ULONG>(bus), static_cast<ULONG>(slot), gain, FitRamp(ramp));
}

HRESULT CManagerStudios::StudioSetOutputSlotGainOneBlock(const CStudioData* handle, LONG bus,
                                                         LONG slot, FLOAT gain) {
    return StudioSetOutputSlotGain(handle, bus, slot, gain, GetEngineFrameSize());
}

HRESULT CManagerStudios::StudioSetMixingMode(const CStudioData* handle, LONG mode) {
    // The DSD test reads the manager's audio mode, not anything of the studio, so in such a mode
    // the call is refused for every handle, known or not.
    if (m_state.NothingToAsk() || vncommon::IsDsdMode(m_state.m_nAudioMode)) return E_FAIL;
    return Route(handle, kRouteSetMixingMode, &kernel::CKernelHandler::SetMixingMode, mode);
}

HRESULT CManagerStudios::StudioGetMixerType(const CStudioData* handle, ULONG* strips,
                                            ULONG* buses) {
    // This test comes before the pointer test, so a manager with nothing to ask answers E_FAIL
    // even for null pointers. Neither output is written on a failure.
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
    // A board that only does post-mix counts just for a single-board studio, and a board that only
    // does pre-mix never does. Set and get share this test, so a gain is read from the same kinds
    // of board that it was written to.
    return mode == kProcessingMix || mode == kProcessingMixAndPreMix ||
           mode == kProcessingMixAndPostMix || mode == kProcessingFull ||
           (mode == kProcessingPostMix && singleBoard);
}
}  // namespace

// The real answer travels in the captured `hr`, not through DispatchKernel, whose own result is
// dropped. If the dispatch stops before it calls a board, `any` stays false and the method answers
// E_FAIL.
HRESULT CManagerStudios::StudioSetGain(const CStudioData* handle, LONG strip, LONG bus,
                                       FLOAT gain, ULONG ramp) {
    if (m_state.NothingToAsk()) return E_FAIL;
    // Fitted once, outside the callback, so that each board gets the same ramp length.
    const ULONG fitted = FitRamp(ramp);
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    // Read here because the callback is handed only a handler and a kernel, which don't tell
    // whether the studio is single-board.
    const bool single = s->m_bSingleBoard;
    HRESULT hr = E_FAIL;
    bool any = false;
    DispatchKernel(handle, KernelRule::Each, {}, {},
                   [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                       // S_OK here means "go on": with KernelRule::Each a failure code would end
                       // the dispatch and the boards after this one would not be visited.
                       if (!TakesGain(single, h.ProcessingMode())) return S_OK;
                       any = true;
                       hr = Send(h, k, "SetGain", &kernel::CKernelHandler::SetGain,
                                 static_cast<ULONG>(strip), static_cast<ULONG>(bus), gain,
                                 fitted);
                       // S_OK even when the send failed, so that the remaining mixing boards still
                       // get the gain. With two mixing boards answering E_FAIL and then S_OK, the
                       // method answers S_OK.
                       return S_OK;
                   });
    return any ? hr : E_FAIL;
}

HRESULT CManagerStudios::StudioSetGainOneBlock(const CStudioData* handle, LONG strip, LONG bus,
                                               FLOAT gain) {
    return StudioSetGain(handle, strip, bus, gain, GetEngineFrameSize());
}

// Visits the boards as StudioSetGain does. Each mixing board is handed the same `gain` pointer,
// and the answer returned is that of the last one asked.
HRESULT CManagerStudios::StudioGetGain(const CStudioData* handle, LONG strip, LONG bus,
                                       FLOAT* gain) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    const bool single = s->m_bSingleBoard;
    HRESULT hr = E_FAIL;
    bool any = false;
    DispatchKernel(handle, KernelRule::Each, {}, {},
                   [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
                       if (!TakesGain(single, h.ProcessingMode())) return S_OK;
                       any = true;
                       hr = Send(h, k, "GetGain", &kernel::CKernelHandler::GetGain,
                                 static_cast<ULONG>(strip), static_cast<ULONG>(bus), gain);
                       return S_OK;
                   });
    return any ? hr : E_FAIL;
}

HRESULT CManagerStudios::StudioSynchronizeLevels(const CStudioData* handle, LONG type) {
    if (m_state.NothingToAsk()) return E_FAIL;
    auto call = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
        return Send(h, k, "SynchronizeLevels", &kernel::CKernelHandler::SynchronizeLevels, type);
    };
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    // One engine or one board means that entry 0 serves the whole studio, so neither its
    // processing mode nor the tap type is tested here; the handler judges `type` itself.
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? call(*s->m_pHandlers[0], s->m_pStudioKernels[0]) : E_FAIL;
    HRESULT hr = E_FAIL;
    // The handler table is filled from entry 0 and the first null handler ends it. An entry may
    // have a handler but no kernel; it is skipped and doesn't end the walk.
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i) {
        if (s->m_pStudioKernels[i] == nullptr) continue;
        const LONG mode = s->m_pHandlers[i]->ProcessingMode();
        // A type outside 3..7 matches no board, so with several boards the answer is E_FAIL and no
        // handler is called.
        if (type < 3 || type > 7) {
            hr = E_FAIL;
            continue;
        }
        const bool pre = type <= 4;
        const bool match = pre ? (mode == kProcessingPreMix || mode == kProcessingMixAndPreMix ||
                                  mode == kProcessingFull)
                               : (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix ||
                                  mode == kProcessingFull);
        // The walk goes on after a match, failed or not, so all matching boards are synchronized
        // and the last one's answer is returned. A full-processing board matches both the pre-mix
        // and the post-mix types.
        if (match) hr = call(*s->m_pHandlers[i], s->m_pStudioKernels[i]);
    }
    return hr;
}

HRESULT CManagerStudios::StudioGetLevel(const CStudioData* handle, LONG type, LONG id,
                                        FLOAT* level) {
    if (m_state.NothingToAsk()) return E_FAIL;
    // The source id is a parameter of the lambda, not a capture, because a pre-mix board must be
    // asked with its own index and the other boards with the studio's id.
    auto call = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k, LONG source) {
        return Send(h, k, "GetLevel", &kernel::CKernelHandler::GetLevel, type,
                    static_cast<ULONG>(source), level);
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
            // A board that also mixes is asked with the studio's id as it stands; only a pure
            // pre-mix board needs the translation below.
            if (mode == kProcessingMixAndPreMix || mode == kProcessingFull) return call(h, k, id);
            // The input map gives the entry that carries an input and the input's index there. If
            // id 10 maps to board 1, index 2, a pre-mix board at entry 0 is passed over and the
            // one at entry 1 is asked for source 2. The range tests must come before the map is
            // indexed; a negative or too large id fits no pre-mix board.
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
    // Declared before the list object, so it is destroyed after it: on each return from here on,
    // the list is released while the guard is still held.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    platform::com::ComPtr<platform::com::Object<CResources>> resources;
    HRESULT hr = CResources::Create(resources);
    if (FAILED(hr)) return hr;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr) return E_FAIL;
    // A studio on one engine is listed by its own handler, any other by the manager's main
    // handler, which must then be among the studio's own entries for the search below to find a
    // kernel.
    kernel::CKernelHandler* handler = s->m_bSingleEngine ? s->m_pHandlers[0] : m_state.m_pMainHandler;
    if (handler == nullptr) return E_FAIL;
    // The studio's kernel on that handler's board.
    kernel::CStudioKernel* record = nullptr;
    for (ULONG i = 0; i < kMaxBoards && s->m_pHandlers[i] != nullptr; ++i)
        if (s->m_pHandlers[i] == handler) record = s->m_pStudioKernels[i];
    if (record == nullptr) return E_FAIL;
    // Sources and targets are both offered for collection whichever the caller wants; `sources`
    // matters only in the last step. The `usedOnly` flag is passed inverted, as 0 for those in use
    // and 1 for all.
    hr = handler->ListStudioResources(record, static_cast<CResources*>(resources.Get()),
                                      &CResources::AppendSource, &CResources::AppendTarget,
                                      usedOnly ? 0 : 1, 1);
    if (FAILED(hr)) return hr;
    // The one list object answers for both interfaces. The reference taken here is the caller's;
    // the local one goes when the method returns.
    return resources->QueryInterface(sources ? IID_ITarnSources : IID_ITarnTargets, out);
}

namespace {

// An effect's channel ranges: studio input ids.
struct EffectRanges {
    ULONG firstIn = 0, lastIn = 0, firstOut = 0, lastOut = 0;
};

// The board-local index of studio input `id` when board `board` carries it.
bool LocalIndex(const CStudioData& s, ULONG id, ULONG board, ULONG* local) {
    // The size test guards the lookup after it. On false, `local` is left as it was.
    if (id >= s.m_pInputMap.size() || s.m_pInputMap[id].board != static_cast<LONG>(board))
        return false;
    *local = s.m_pInputMap[id].index;
    return true;
}

// The entry that processes the effect's channels; `local` is filled for a mode-1 entry.
bool ChooseEffectBoard(const CStudioData& s, bool postMix, const EffectRanges& r, ULONG* entry,
                       bool* preMixBoard, EffectRanges* local) {
    // The first entry that fits wins, so the table's order decides between several candidates.
    // `preMixBoard` is cleared on each turn and is true only when a pure pre-mix board was chosen;
    // `local` means something only then.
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
        // All four ids must be on this same entry. If it carries studio inputs 8..15 at indices
        // 0..7, an effect on 8..9 gets the local range 0..1. An effect with its first input on one
        // pre-mix board and its last on another fits neither.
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
    // `wide` keeps the ranges as the effect reports them, which StudioAddEffect needs to put them
    // back. The effect's own error codes are not passed on: each failure here becomes E_FAIL.
    LONG postMix = 0;
    if (FAILED(effect->IsPostMix(&postMix))) return E_FAIL;
    if (FAILED(effect->GetInput(&wide->firstIn, &wide->lastIn)) ||
        FAILED(effect->GetOutput(&wide->firstOut, &wide->lastOut)))
        return E_FAIL;
    if (!ChooseEffectBoard(s, postMix != 0, *wide, entry, preMixBoard, local)) return E_FAIL;
    // After S_OK the caller may use both the handler and the kernel of `entry` without testing
    // them again.
    if (s.m_pStudioKernels[*entry] == nullptr) return E_FAIL;
    return S_OK;
}

}  // namespace

HRESULT CManagerStudios::StudioAddEffect(const CStudioData* handle, ITarnEffect* effect) {
    if (m_state.NothingToAsk()) return E_FAIL;
    const CStudioData* s = GetStudioData(handle);
    if (s == nullptr || effect == nullptr) return E_FAIL;
    const auto add = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
        return Send(h, k, "AddEffect", &kernel::CKernelHandler::AddEffect, effect);
    };
    // Entry 0 takes the effect with the studio's channel numbers, and the effect isn't asked for
    // its position or ranges.
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? add(*s->m_pHandlers[0], s->m_pStudioKernels[0]) : E_FAIL;
    ULONG entry = 0;
    bool preMixBoard = false;
    EffectRanges wide, local;
    HRESULT hr = LocateEffect(*s, effect, &entry, &preMixBoard, &wide, &local);
    if (FAILED(hr)) return hr;
    kernel::CKernelHandler& h = *s->m_pHandlers[entry];
    kernel::CStudioKernel* k = s->m_pStudioKernels[entry];
    if (!preMixBoard) return add(h, k);
    // The board sees its own channel numbers while the effect joins it; the host keeps seeing
    // the studio's, whatever the add answers.
    hr = effect->SetInput(local.firstIn, local.lastIn);
    // Each step runs only if the one before it succeeded, so the board never gets an effect with
    // just one of its two ranges translated.
    if (SUCCEEDED(hr)) hr = effect->SetOutput(local.firstOut, local.lastOut);
    if (SUCCEEDED(hr)) hr = add(h, k);
    // Both ranges are put back before any return, even if the first SetInput failed. A failure of
    // the add or of the translation is reported first, then that of the input range, then that of
    // the output range.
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
    const auto remove = [&](kernel::CKernelHandler& h, kernel::CStudioKernel* k) {
        return Send(h, k, "RemoveEffect", &kernel::CKernelHandler::RemoveEffect, effect);
    };
    if (s->m_bSingleEngine || s->m_bSingleBoard)
        return s->m_pHandlers[0] ? remove(*s->m_pHandlers[0], s->m_pStudioKernels[0]) : E_FAIL;
    ULONG entry = 0;
    bool preMixBoard = false;
    EffectRanges wide, local;
    // The board is worked out anew, not remembered from the add. It is the same one only while the
    // effect reports the same position and ranges, which is why the add has to restore them.
    const HRESULT hr = LocateEffect(*s, effect, &entry, &preMixBoard, &wide, &local);
    if (FAILED(hr)) return hr;
    // No translation is needed here: the effect is passed with the studio's ranges, and `local`
    // and `preMixBoard` only serve the search.
    return remove(*s->m_pHandlers[entry], s->m_pStudioKernels[entry]);
}

HRESULT CManagerStudios::GetStudioPlatformType(const CStudioData* handle, LONG* type) {
    if (type == nullptr) return E_INVALIDARG;
    const CStudioData* s = GetStudioData(handle);
    // Entry 0 speaks for the whole studio, even one with several boards. `type` is left unwritten
    // when the handle is unknown or that entry is empty.
    if (s == nullptr || s->m_pHandlers[0] == nullptr) return E_FAIL;
    *type = s->m_pHandlers[0]->PlatformType();
    return S_OK;
}

}  // namespace tarn::com
