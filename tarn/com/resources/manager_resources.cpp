// The resources facet: the manager lists what the engine offers, acquires and releases it for
// the host and for the studios, and keeps one record per acquisition whose address is the
// handle it hands out.

#include "tarn/com/resources/manager_resources.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/resources/resources.h"
#include "tarn/com/state/dispatch_rules.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/studio_bus.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::Object;

// Decides which board group a multi-board studio asks in StudioAcquireSource: these three types go
// to the pre-mix boards, and any type not named here falls to the post-mix boards. A new source
// type that lives before the mix has to be added here or the search runs over the wrong boards.
bool IsPreMixSourceType(LONG type) {
    return type == TarnST_PREMIX_PREFX || type == TarnST_RETURN || type == TarnST_DIRECTRECORD;
}

}  // namespace

// ---- listings ----

HRESULT CManagerResources::ListResourcesInto(Listing listing, bool sources, REFIID iid,
                                             void** out) {
    // The null test comes first because the next statement writes through the pointer; after that,
    // every failing path leaves the caller with a null interface.
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;

    // The collection is created empty and filled by the engine through callbacks. This ComPtr
    // keeps it alive while they run and drops its reference on return, so an early exit frees it.
    ComPtr<Object<CResources>> resources;
    HRESULT hr = CResources::Create(resources);
    if (FAILED(hr)) return hr;
    // The callbacks receive this as a bare void*, which may be cast back just to the type it was
    // made from. The cast to CResources* therefore comes before the conversion; passing the Object
    // wrapper's pointer could give a different address.
    void* context = static_cast<CResources*>(resources.Get());
    // The two flags are derived from one enum: All gives listFree 1 and listUsed 1, Free gives 1
    // and 0, Used gives 0 and 1.
    const LONG listFree = listing != Listing::Used ? 1 : 0;
    const LONG listUsed = listing != Listing::Free ? 1 : 0;
    // Fills sources and targets in one pass. The interface asked for at the end decides which half
    // the caller sees, so the unwanted half does no harm.
    auto listBoth = [&](kernel::CKernelHandler* handler) {
        return handler->ListResources(context, &CResources::AppendSource, &CResources::AppendTarget,
                                      listFree, listUsed);
    };
    const bool tessel = m_state.m_bTesselEngine && m_state.m_pTesselHandler;

    hr = S_OK;
    // What is in use is asked of a single handler, the Tessel engine's or else the main one, and
    // not of the boards by mode. Without a handler there is nobody to ask, so the call fails
    // instead of returning an empty list.
    if (listing == Listing::Used) {
        kernel::CKernelHandler* handler =
            tessel ? m_state.m_pTesselHandler.get() : m_state.m_pMainHandler;
        if (handler == nullptr) return E_FAIL;
        hr = listBoth(handler);
    } else if (tessel) {
        hr = listBoth(m_state.m_pTesselHandler.get());
    } else {
        // Finds the lowest-numbered board whose mode is in the set. One board speaks for its
        // group, as asking each would append its entries once per board. A null result is no
        // error: that part of the listing is skipped and hr stays S_OK.
        auto firstBoardIn = [this](ModeSet set) -> kernel::CKernelHandler* {
            for (ULONG i = 0; i < m_state.m_nBoardCount; ++i)
                if (set.Has(m_state.m_nProcessingMode[i])) return m_state.m_pBoardHandlers[i].get();
            return nullptr;
        };
        if (kernel::CKernelHandler* preMix = firstBoardIn(kPreMixBoards))
            hr = preMix->ListResources(context, &CResources::AppendSource, nullptr, listFree,
                                       listUsed);
        // The post-mix play streams live on the mixing boards of a multi-board system.
        if (SUCCEEDED(hr) && sources && listing == Listing::All && m_state.m_nBoardCount >= 2) {
            // Each board in either of these two modes adds its own post-mix play streams; the
            // filter keeps its other sources out. The pass is limited to GetSources, since that is
            // the one caller with both `sources` set and Listing::All. The loop condition stops at
            // the first failure.
            for (ULONG i = 0; i < m_state.m_nBoardCount && SUCCEEDED(hr); ++i) {
                if (m_state.m_nProcessingMode[i] != kernel::kProcessingPostMix &&
                    m_state.m_nProcessingMode[i] != kernel::kProcessingMixAndPostMix)
                    continue;
                hr = m_state.m_pBoardHandlers[i]->ListResourcesFiltered(
                    context, &CResources::AppendSource, nullptr, listFree, listUsed,
                    TarnST_PLAYSTREAM_POSTMIX);
            }
        }
        // Targets come from the post-mix side, so the source callback is null here, the mirror
        // image of the pre-mix call above.
        if (SUCCEEDED(hr)) {
            if (kernel::CKernelHandler* postMix = firstBoardIn(kPostMixBoards))
                hr = postMix->ListResources(context, nullptr, &CResources::AppendTarget, listFree,
                                            listUsed);
        }
    }
    // A listing cut short would look complete to the host.
    if (FAILED(hr)) return hr;
    // QueryInterface gives the caller a reference of its own, so the collection outlives the local
    // ComPtr. The same object answers for sources and for targets, depending on iid.
    return resources->QueryInterface(iid, out);
}

// The IID and the pointer type behind the reinterpret_cast must match in each of these six
// getters: the void** hides the type, so the compiler would accept a targets IID with a sources
// pointer.
HRESULT CManagerResources::GetSources(ITarnSources** ppSources) {
    return Boundary([&] {
        return ListResourcesInto(Listing::All, true, IID_ITarnSources,
                                 reinterpret_cast<void**>(ppSources));
    });
}

HRESULT CManagerResources::GetTargets(ITarnTargets** ppTargets) {
    return Boundary([&] {
        return ListResourcesInto(Listing::All, false, IID_ITarnTargets,
                                 reinterpret_cast<void**>(ppTargets));
    });
}

// Free differs from All in more than the listUsed flag: the extra pass over post-mix play streams
// is not made for it.
HRESULT CManagerResources::GetFreeSources(ITarnSources** ppSources) {
    return Boundary([&] {
        return ListResourcesInto(Listing::Free, true, IID_ITarnSources,
                                 reinterpret_cast<void**>(ppSources));
    });
}

HRESULT CManagerResources::GetFreeTargets(ITarnTargets** ppTargets) {
    return Boundary([&] {
        return ListResourcesInto(Listing::Free, false, IID_ITarnTargets,
                                 reinterpret_cast<void**>(ppTargets));
    });
}

// For Used the `sources` argument has no effect, as that branch returns before it is tested; the
// IID alone separates this getter from GetUsedTargets.
HRESULT CManagerResources::GetUsedSources(ITarnSources** ppSources) {
    return Boundary([&] {
        return ListResourcesInto(Listing::Used, true, IID_ITarnSources,
                                 reinterpret_cast<void**>(ppSources));
    });
}

HRESULT CManagerResources::GetUsedTargets(ITarnTargets** ppTargets) {
    return Boundary([&] {
        return ListResourcesInto(Listing::Used, false, IID_ITarnTargets,
                                 reinterpret_cast<void**>(ppTargets));
    });
}

// ---- manager-level acquisition ----

namespace {

// One acquisition on one board: the source's or the target's.
struct Acquisition {
    // One of the two pointers is set and the other stays null. On() tests source first, so a null
    // source means that target must be valid.
    const tagTarnSOURCE* source = nullptr;
    const tagTarnTARGET* target = nullptr;
    HRESULT On(kernel::CKernelHandler& handler, LONG* handle) const {
        return source != nullptr ? handler.AcquireSource(source, handle)
                                 : handler.AcquireTarget(target, handle);
    }
};

// Acquires on the Tessel engine, or on each board that `takesPart` names. A failing board ends
// the acquisition and what the boards before it took goes back: the host gets no handle
// through which it could release it.
template <class TakesPart>
HRESULT AcquireOnHandlers(const CManagerState& state, bool tessel, ResourceData& record,
                          const Acquisition& acquisition, TakesPart takesPart) {
    // E_FAIL is the answer when no board takes part, since the loop then leaves hr untouched. A
    // system without a board of the needed mode thus refuses the request instead of handing out an
    // empty record.
    HRESULT hr = E_FAIL;
    if (tessel) {
        // The engine counts as board 0. The other slots get 0 and not -1, so a handle test alone
        // would take them for held; the release loops therefore check the handler pointer as well.
        record.handles.fill(0);
        LONG local = -1;
        hr = acquisition.On(*state.TesselHandler(), &local);
        record.handles[0] = local;
        record.handlers[0] = state.TesselHandler();
        return hr;
    }
    for (ULONG i = 0; i < state.BoardCount(); ++i) {
        // The handler is stored even for a board that takes no part. What marks a board as holding
        // the resource is its handle differing from -1, not the presence of a handler.
        record.handlers[i] = state.BoardHandler(i);
        if (!takesPart(i)) continue;
        LONG local = -1;
        hr = acquisition.On(*state.BoardHandler(i), &local);
        // Any code other than S_OK ends the loop, success codes such as S_FALSE included. The
        // break comes before the handle is stored, so the refusing board is not released below.
        if (hr != S_OK) break;
        record.handles[i] = local;
    }
    if (hr != S_OK) {
        // With three boards taking part and board 2 refusing, slots 0 and 1 hold handles and are
        // released, while slot 2 is skipped. The release results are dropped so that the caller
        // gets the code of the board that refused.
        for (ULONG i = 0; i < kMaxBoards; ++i)
            if (record.handles[i] != -1 && record.handlers[i] != nullptr)
                record.handlers[i]->ReleaseResource(record.handles[i]);
    }
    return hr;
}

}  // namespace

// Makes one record that covers all the boards that took the source, so the host holds one handle
// however many boards are behind it. The out value is cleared before the first check that can fail
// for reasons of state.
HRESULT CManagerResources::AcquireSource(tagTarnSOURCE* pSource, ULONG_PTR* pvsshSource) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (pSource == nullptr || pvsshSource == nullptr) return E_INVALIDARG;
        *pvsshSource = 0;
        if (m_state.NothingToAsk()) return E_FAIL;
        // A pre-mix post-FX tap exists on one board only.
        if (m_state.m_nBoardCount >= 2 && pSource->nSourceType == TarnST_PREMIX_POSTFX)
            return E_FAIL;

        // The lock is held from here through the board calls to the push_back, so no other thread
        // under this lock sees a resource that is acquired but not yet listed.
        std::lock_guard lock(m_state.m_csResources);
        auto record = std::make_unique<ResourceData>();
        record->isSource = 1;
        record->source = *pSource;
        // A post-mix play stream is taken on the boards of the post-mix group, any other source on
        // those of the pre-mix group. The test runs per board, so several boards of one group each
        // contribute a handle.
        const bool postMixType = pSource->nSourceType == TarnST_PLAYSTREAM_POSTMIX;
        const HRESULT hr = AcquireOnHandlers(
            m_state, m_state.m_bTesselEngine && m_state.m_pTesselHandler, *record,
            Acquisition{pSource, nullptr}, [&](ULONG i) {
                return postMixType ? kPostMixBoards.Has(m_state.m_nProcessingMode[i])
                                   : kPreMixBoards.Has(m_state.m_nProcessingMode[i]);
            });
        // Leaving here destroys the record through its unique_ptr. The boards have already been
        // rolled back, and the caller's handle is still 0.
        if (hr != S_OK) return hr;
        *pvsshSource = reinterpret_cast<ULONG_PTR>(record.get());
        // Moving the unique_ptr moves ownership and not the object, so the address just handed out
        // stays valid however the container rearranges its elements.
        m_state.m_lstResourceData.push_back(std::move(record));
        return S_OK;
    });
}

HRESULT CManagerResources::AcquireTarget(tagTarnTARGET* pTarget, ULONG_PTR* pvsthTarget) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (pTarget == nullptr || pvsthTarget == nullptr) return E_INVALIDARG;
        *pvsthTarget = 0;
        if (m_state.NothingToAsk()) return E_FAIL;
        // A mixer bus belongs to one board's mixer.
        if (m_state.m_nBoardCount >= 2 && pTarget->nTargetType == TarnTT_MIXERBUS) return E_FAIL;

        std::lock_guard lock(m_state.m_csResources);
        auto record = std::make_unique<ResourceData>();
        record->isSource = 0;
        record->target = *pTarget;
        // A record stream is taken on every board, whatever its mode, so that a studio resource on
        // any board can later be paired with it; Pair needs a handle on the studio resource's own
        // board.
        const bool everyBoard = pTarget->nTargetType == TarnTT_RECORDSTREAM;
        const HRESULT hr = AcquireOnHandlers(
            m_state, m_state.m_bTesselEngine && m_state.m_pTesselHandler, *record,
            Acquisition{nullptr, pTarget}, [&](ULONG i) {
                return everyBoard || kPostMixBoards.Has(m_state.m_nProcessingMode[i]);
            });
        if (hr != S_OK) return hr;
        *pvsthTarget = reinterpret_cast<ULONG_PTR>(record.get());
        m_state.m_lstResourceData.push_back(std::move(record));
        return S_OK;
    });
}

// The handle is compared with the addresses in the list and not dereferenced, so a value that
// matches no record gives nullptr. The returned pointer is good while the caller holds
// m_csResources, because a release on another thread may erase the record.
ResourceData* CManagerResources::FindResourceData(ULONG_PTR handle) const {
    for (const auto& r : m_state.m_lstResourceData)
        if (reinterpret_cast<ULONG_PTR>(r.get()) == handle) return r.get();
    return nullptr;
}

// Manager and studio records sit in separate lists, so a handle's kind is found by trying both
// lookups, as Pair and StudioUnPatchSource do.
ResourceStudioData* CManagerResources::FindResourceStudioData(ULONG_PTR handle) const {
    for (const auto& r : m_state.m_lstResourceStudioData)
        if (reinterpret_cast<ULONG_PTR>(r.get()) == handle) return r.get();
    return nullptr;
}

// Serves sources and targets alike, since both kinds are in one list and a board releases them by
// handle through the same call.
HRESULT CManagerResources::ReleaseResourceData(ULONG_PTR handle) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_state.NothingToAsk()) return E_FAIL;
    std::lock_guard lock(m_state.m_csResources);
    auto it =
        std::find_if(m_state.m_lstResourceData.begin(), m_state.m_lstResourceData.end(),
                     [handle](auto& r) { return reinterpret_cast<ULONG_PTR>(r.get()) == handle; });
    if (it == m_state.m_lstResourceData.end()) return E_FAIL;
    HRESULT hr = S_OK;
    // Both tests are needed: -1 marks a board that took no part, and on the Tessel engine the
    // unused slots hold 0 and are told apart by their handler. With handles {4, -1, 6} boards 0
    // and 2 are called.
    for (ULONG i = 0; i < kMaxBoards; ++i) {
        const ResourceData& r = **it;
        if (r.handles[i] != -1 && r.handlers[i] != nullptr)
            hr = r.handlers[i]->ReleaseResource(r.handles[i]);
    }
    // The record goes whatever the boards answered, which destroys it and ends the handle: a
    // second release of the same value fails the lookup.
    m_state.m_lstResourceData.erase(it);
    return hr;
}

HRESULT CManagerResources::ReleaseSource(ULONG_PTR vsshSource) {
    return Boundary([&] { return ReleaseResourceData(vsshSource); });
}

HRESULT CManagerResources::ReleaseTarget(ULONG_PTR vsthTarget) {
    return Boundary([&] { return ReleaseResourceData(vsthTarget); });
}

HRESULT CManagerResources::GetResourceAudioDataFormat(ULONG_PTR vshResource,
                                                      tagTarnAudioDataFormat* pnFormat) {
    return Boundary([&]() -> HRESULT {
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        if (pnFormat == nullptr) return E_INVALIDARG;
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const ResourceData* r = FindResourceData(vshResource);
        if (r == nullptr) return E_FAIL;
        // The first board that holds the resource answers for all. The handle passes through ULONG
        // so that widening adds zeros: as a 64-bit value, a LONG with the bits 0x80000001 would
        // otherwise become 0xFFFFFFFF80000001.
        for (ULONG i = 0; i < kMaxBoards; ++i)
            if (r->handles[i] != -1 && r->handlers[i] != nullptr)
                return r->handlers[i]->GetChannelAudioDataFormat(
                    static_cast<ULONG_PTR>(static_cast<ULONG>(r->handles[i])), pnFormat);
        return S_OK;
    });
}

// Locks so that the size is not read while another thread adds or erases a record. The number
// counts acquisitions, so a source held on three boards counts once.
ULONG CManagerResources::AcquiredResourceCount() const {
    std::lock_guard lock(m_state.m_csResources);
    return static_cast<ULONG>(m_state.m_lstResourceData.size());
}

ULONG CManagerResources::AcquiredStudioResourceCount() const {
    std::lock_guard lock(m_state.m_csResources);
    return static_cast<ULONG>(m_state.m_lstResourceStudioData.size());
}

// ---- studio-level acquisition ----

HRESULT CManagerResources::StudioAcquireSource(const CStudioData* handle,
                                               const tagTarnSOURCE* source, ULONG_PTR* out) {
    return Boundary([&]() -> HRESULT {
        if (source == nullptr || out == nullptr) return E_INVALIDARG;
        *out = 0;
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        // The caller's pointer serves as a key: the studio used from here on is the one the lookup
        // returns, and an unknown handle ends the call before any board is asked.
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        auto record = std::make_unique<ResourceStudioData>();
        record->sourceType = source->nSourceType;
        HRESULT hr = E_FAIL;
        // Such a studio has its one handler and kernel in slot 0, so the source is passed on
        // unchanged with no strip mapping, and the record is filed under board 0.
        if (studio->m_bSingleBoard || studio->m_bSingleEngine) {
            kernel::CKernelHandler* handler = studio->m_pHandlers[0];
            if (handler == nullptr) return E_FAIL;
            LONG local = -1;
            hr = handler->AcquireStudioSource(studio->m_pStudioKernels[0], source, &local);
            record->handle = local;
            record->kernel = studio->m_pStudioKernels[0];
            record->board = 0;
        } else {
            const LONG type = source->nSourceType;
            const ModeSet group = IsPreMixSourceType(type) ? kPreMixBoards : kPostMixBoards;
            // A board is a candidate if its mode fits the group and the studio has a kernel there.
            // hr stays E_FAIL while boards are skipped, so a search without candidates fails.
            for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
                if (!group.Has(m_state.m_nProcessingMode[i]) ||
                    studio->m_pStudioKernels[i] == nullptr)
                    continue;
                // Each board works on a fresh copy: the index rewritten for one board must not
                // leak into the next attempt or into the caller's structure.
                tagTarnSOURCE local = *source;
                if (m_state.m_nProcessingMode[i] == 1 && type != TarnST_RETURN) {
                    // A live-input strip: asked of the board that carries it, by its index there.
                    if (source->uSourceID >= studio->m_pInputMap.size()) continue;
                    // The map turns the studio-wide strip number into a board and an index there.
                    // If entry 5 says board 1, index 2, a request for source 5 skips board 0 and
                    // asks board 1 for source 2. A number past the end of the map skips the board.
                    const StudioInputMapEntry& strip = studio->m_pInputMap[source->uSourceID];
                    if (strip.board != static_cast<LONG>(i)) continue;
                    local.uSourceID = strip.index;
                }
                LONG h = -1;
                // A refusal does not end the search; the next candidate is tried, and if none
                // accepts, the last refusal is what the caller gets.
                hr = m_state.m_pBoardHandlers[i]->AcquireStudioSource(studio->m_pStudioKernels[i],
                                                                      &local, &h);
                if (SUCCEEDED(hr)) {
                    // One record holds one board's handle: the first board that accepts.
                    record->handle = h;
                    record->kernel = studio->m_pStudioKernels[i];
                    record->board = static_cast<LONG>(i);
                    break;
                }
            }
        }
        // Tests FAILED where the manager-level calls test for S_OK, so here another success code
        // still produces a record and is passed on to the caller.
        if (FAILED(hr)) return hr;
        *out = reinterpret_cast<ULONG_PTR>(record.get());
        m_state.m_lstResourceStudioData.push_back(std::move(record));
        return hr;
    });
}

HRESULT CManagerResources::StudioAcquireTarget(const CStudioData* handle,
                                               const tagTarnTARGET* target, ULONG_PTR* out) {
    return Boundary([&]() -> HRESULT {
        if (target == nullptr || out == nullptr) return E_INVALIDARG;
        *out = 0;
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        auto record = std::make_unique<ResourceStudioData>();
        record->targetType = target->nTargetType;
        HRESULT hr = E_FAIL;
        // Mirrors StudioAcquireSource: slot 0 holds the studio's one handler, and the target ID
        // goes through unmapped.
        if (studio->m_bSingleBoard || studio->m_bSingleEngine) {
            kernel::CKernelHandler* handler = studio->m_pHandlers[0];
            if (handler == nullptr) return E_FAIL;
            LONG local = -1;
            hr = handler->AcquireStudioTarget(studio->m_pStudioKernels[0], target, &local);
            record->handle = local;
            record->kernel = studio->m_pStudioKernels[0];
            record->board = 0;
        } else {
            // Unlike sources, targets have no choice of group: a multi-board studio looks for them
            // on the pre-mix boards whatever their type.
            for (ULONG i = 0; i < m_state.m_nBoardCount; ++i) {
                if (!kPreMixBoards.Has(m_state.m_nProcessingMode[i]) ||
                    studio->m_pStudioKernels[i] == nullptr)
                    continue;
                tagTarnTARGET local = *target;
                // Same strip mapping as for sources, but without an exempt type: every target on a
                // board in this mode has to be found in the input map, and on the board the map
                // names.
                if (m_state.m_nProcessingMode[i] == 1) {
                    if (target->uTargetID >= studio->m_pInputMap.size()) continue;
                    const StudioInputMapEntry& strip = studio->m_pInputMap[target->uTargetID];
                    if (strip.board != static_cast<LONG>(i)) continue;
                    local.uTargetID = strip.index;
                }
                LONG h = -1;
                hr = m_state.m_pBoardHandlers[i]->AcquireStudioTarget(studio->m_pStudioKernels[i],
                                                                      &local, &h);
                // The search ends at the first success, since the record has room for one handle,
                // one kernel and one board; going on would acquire a second resource that nothing
                // could release.
                if (SUCCEEDED(hr)) {
                    record->handle = h;
                    record->kernel = studio->m_pStudioKernels[i];
                    record->board = static_cast<LONG>(i);
                    break;
                }
            }
        }
        if (FAILED(hr)) return hr;
        *out = reinterpret_cast<ULONG_PTR>(record.get());
        m_state.m_lstResourceStudioData.push_back(std::move(record));
        return hr;
    });
}

HRESULT CManagerResources::StudioReleaseResource(const CStudioData* handle, ULONG_PTR resource) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        // Both lookups are done before either result is tested, so an unknown studio and an
        // unknown resource give the same E_FAIL, and in both cases the list is untouched.
        auto it = std::find_if(
            m_state.m_lstResourceStudioData.begin(), m_state.m_lstResourceStudioData.end(),
            [resource](auto& r) { return reinterpret_cast<ULONG_PTR>(r.get()) == resource; });
        if (studio == nullptr || it == m_state.m_lstResourceStudioData.end()) return E_FAIL;
        const ResourceStudioData& r = **it;
        // The board number indexes a fixed array, so it is checked first. The signed test must
        // precede the cast, which would turn a negative number into a large unsigned one.
        if (r.board < 0 || static_cast<ULONG>(r.board) >= kMaxBoards) return E_FAIL;
        kernel::CKernelHandler* handler = studio->m_pHandlers[static_cast<ULONG>(r.board)];
        if (handler == nullptr) return E_FAIL;
        // The kernel comes from the record, as the handle has meaning just for the kernel that
        // issued it. The record is erased even if the release fails, and since r refers into it, r
        // must not be used after the erase.
        const HRESULT hr = handler->ReleaseStudioResource(r.kernel, r.handle);
        m_state.m_lstResourceStudioData.erase(it);
        return hr;
    });
}

// ---- patches ----

HRESULT CManagerResources::Pair(ULONG_PTR a, ULONG_PTR b, Pairing& p) const {
    // Resolves two handles into the board, kernels and local handles that a patch call needs, with
    // a as source and b as target. At least one must be a studio record, because that is what
    // fixes the board; two manager handles give E_FAIL. The caller must hold m_csResources, as the
    // result points into the lists.
    auto boardOk = [](LONG board) { return board >= 0 && static_cast<ULONG>(board) < kMaxBoards; };
    if (ResourceStudioData* sa = FindResourceStudioData(a)) {
        if (!boardOk(sa->board)) return E_FAIL;
        p.board = sa->board;
        p.sourceHandle = sa->handle;
        p.sourceKernel = sa->kernel;
        if (ResourceData* qb = FindResourceData(b)) {
            // Picks the manager resource's handle on the studio resource's board: with handles {7,
            // 9} and a studio record on board 1, the target is 9. A -1 there means the resource
            // was not acquired on that board, so no connection is possible.
            p.targetHandle = qb->handles[static_cast<ULONG>(p.board)];
            if (p.targetHandle == -1) return E_FAIL;
            // A manager-level resource belongs to no studio's kernel, so its side of the pair
            // carries a null kernel.
            p.targetKernel = nullptr;
            p.managerRecord = qb;
            p.studioRecord = sa;
            return S_OK;
        }
        // Both ends are studio resources here. managerRecord is not set on this path, and
        // StudioPlaybackRecordPrePatch relies on that to see that no stream is involved.
        ResourceStudioData* sb = FindResourceStudioData(b);
        if (sb == nullptr || sb->handle == -1) return E_FAIL;
        p.targetHandle = sb->handle;
        p.targetKernel = sb->kernel;
        p.studioRecord = sa;
        return S_OK;
    }
    // Reached when a is no studio resource, so it has to be a manager source and b must supply the
    // board: the same selection as above with the roles swapped.
    ResourceData* qa = FindResourceData(a);
    ResourceStudioData* sb = FindResourceStudioData(b);
    if (qa == nullptr || sb == nullptr || !boardOk(sb->board)) return E_FAIL;
    p.board = sb->board;
    p.sourceHandle = qa->handles[static_cast<ULONG>(p.board)];
    if (p.sourceHandle == -1) return E_FAIL;
    p.sourceKernel = nullptr;
    p.targetHandle = sb->handle;
    p.targetKernel = sb->kernel;
    p.managerRecord = qa;
    p.studioRecord = sb;
    return S_OK;
}

HRESULT CManagerResources::StudioPatchOrUnPatch(const CStudioData* handle, ULONG_PTR a, ULONG_PTR b,
                                                bool patch) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        Pairing p;
        HRESULT hr = Pair(a, b, p);
        if (FAILED(hr)) return hr;
        // The board comes from the pair but the handler from the studio, so a studio that does not
        // run on that board fails here instead of being patched elsewhere.
        kernel::CKernelHandler* handler = studio->m_pHandlers[static_cast<ULONG>(p.board)];
        if (handler == nullptr) return E_FAIL;
        return patch
                   ? handler->Patch(p.sourceKernel, p.targetKernel, p.sourceHandle, p.targetHandle)
                   : handler->UnPatch(p.sourceKernel, p.targetKernel, p.sourceHandle,
                                      p.targetHandle);
    });
}

HRESULT CManagerResources::StudioPatch(const CStudioData* studio, ULONG_PTR source,
                                       ULONG_PTR target) {
    return StudioPatchOrUnPatch(studio, source, target, true);
}

HRESULT CManagerResources::StudioUnPatch(const CStudioData* studio, ULONG_PTR source,
                                         ULONG_PTR target) {
    return StudioPatchOrUnPatch(studio, source, target, false);
}

HRESULT CManagerResources::StudioUnPatchSource(const CStudioData* handle, ULONG_PTR resource) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        // A studio resource sits on one board, so one call removes its patches. Its own kernel is
        // used, as in the release.
        if (const ResourceStudioData* r = FindResourceStudioData(resource)) {
            if (r->board < 0 || static_cast<ULONG>(r->board) >= kMaxBoards) return E_FAIL;
            kernel::CKernelHandler* handler = studio->m_pHandlers[static_cast<ULONG>(r->board)];
            if (handler == nullptr) return E_FAIL;
            return handler->UnPatchByHandle(r->kernel, r->handle);
        }
        if (const ResourceData* r = FindResourceData(resource)) {
            // A manager resource may be held on several boards, so it is unpatched on each one
            // this studio uses, with the studio's kernel there. The handler array is read as
            // filled from the front: the first null ends the loop. Single results are dropped and
            // the answer is S_OK.
            for (ULONG i = 0; i < kMaxBoards && studio->m_pHandlers[i] != nullptr; ++i)
                if (r->handles[i] != -1)
                    studio->m_pHandlers[i]->UnPatchByHandle(studio->m_pStudioKernels[i],
                                                            r->handles[i]);
            return S_OK;
        }
        return E_FAIL;
    });
}

HRESULT CManagerResources::StudioResetPatches(const CStudioData* handle) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        // The bus slots and host-insert links are patches too: they go first and come back
        // after.
        IStudioBus* bus = m_state.m_pStudioBus;
        // The answers of both membership tests are kept in locals because they decide what is
        // restored at the end, by which time the detach has changed the state they describe.
        const bool onBus = bus != nullptr && bus->IsStudioOnBus(*studio);
        if (onBus) bus->DetachStudioFromBus(*studio);
        CManagerHostInsert* hostInsert = m_state.m_pHostInsert;
        const bool linked = hostInsert != nullptr && hostInsert->IsStudioInPool(studio);
        if (linked) hostInsert->UnlinkStudio(studio);
        // Every kernel is reset whatever another answers; the first failure is the answer.
        HRESULT first = S_OK;
        for (ULONG i = 0; i < kMaxBoards && studio->m_pHandlers[i] != nullptr; ++i) {
            const HRESULT hr = studio->m_pHandlers[i]->ResetPatches(studio->m_pStudioKernels[i]);
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
        // Restoring does not depend on the result of the reset: a studio that was on the bus or
        // linked is put back even if a kernel failed, and the first failure is still what the
        // caller gets.
        if (onBus) bus->AttachStudioToBus(*studio);
        if (linked) hostInsert->LinkStudio(studio);
        return first;
    });
}

HRESULT CManagerResources::StudioPlaybackRecordPrePatch(const CStudioData* handle, ULONG_PTR a,
                                                        ULONG_PTR b, LONG connect) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        Pairing p;
        HRESULT hr = Pair(a, b, p);
        if (FAILED(hr)) return hr;
        const ResourceData* q = p.managerRecord;
        const ResourceStudioData* s = p.studioRecord;
        // The result says whether a stream was entered in a table, not whether the connection was
        // made. It starts as a refusal and turns to S_OK just for a play or record stream whose ID
        // is within its table.
        hr = E_INVALIDARG;
        if (q != nullptr && q->isSource) {
            const ULONG id = q->source.uSourceID;
            if ((q->source.nSourceType == TarnST_PLAYSTREAM ||
                 q->source.nSourceType == TarnST_PLAYSTREAM_POSTMIX) &&
                id < kPlaybackStreamCount) {
                // A single-engine studio gets no entry in the playback table, yet the call still
                // succeeds for it.
                if (!studio->m_bSingleEngine) {
                    m_state.m_PlaybackStreamTable[id].board.store(p.board,
                                                                  std::memory_order_relaxed);
                    m_state.m_PlaybackStreamTable[id].studio.store(studio,
                                                                   std::memory_order_relaxed);
                }
                hr = S_OK;
            }
        } else if (q != nullptr) {
            const ULONG id = q->target.uTargetID;
            if (q->target.nTargetType == TarnTT_RECORDSTREAM && id < kRecordStreamCount) {
                // Single-engine studios keep their record streams in a table of their own, so the
                // same stream ID used by a multi-board studio does not overwrite the entry.
                RecordStreamEntry& e = studio->m_bSingleEngine
                                           ? m_state.m_SingleEngineRecordStreamTable[id]
                                           : m_state.m_RecordStreamTable[id];
                // Relaxed stores make each field atomic by itself but set no order between them. A
                // reader on another thread may see the new board with the old studio, so it must
                // not infer one from the other.
                e.board.store(p.board, std::memory_order_relaxed);
                e.studio.store(studio, std::memory_order_relaxed);
                // Notes whether the recorded signal is tapped before or after the mix. For a
                // source type in neither group the flag keeps its earlier value.
                switch (s != nullptr ? s->sourceType : TarnST_NONE) {
                    case TarnST_PREMIX_PREFX:
                    case TarnST_PREMIX_POSTFX:
                    case TarnST_DIRECTRECORD:
                        e.preMix.store(1, std::memory_order_relaxed);
                        break;
                    case TarnST_POSTMIX_PREFX:
                    case TarnST_POSTMIX_POSTFX:
                    case TarnST_MASTER:
                        e.preMix.store(0, std::memory_order_relaxed);
                        break;
                    default:
                        break;
                }
                hr = S_OK;
            }
        }
        // The connection is attempted even when no stream was registered, so a pair of two studio
        // resources is still patched while the call returns E_INVALIDARG. A failed patch is logged
        // and leaves the result unchanged.
        if (connect != 0) {
            kernel::CKernelHandler* handler = studio->m_pHandlers[static_cast<ULONG>(p.board)];
            if (handler != nullptr) {
                const HRESULT patched =
                    handler->Patch(p.sourceKernel, p.targetKernel, p.sourceHandle, p.targetHandle);
                if (FAILED(patched))
                    LOG4CXX_WARN(ManagerLogger(), "pre-patch: the connection failed, 0x"
                                               << std::hex << static_cast<ULONG>(patched));
            }
        }
        return hr;
    });
}

// ---- queries ----

HRESULT CManagerResources::StudioResourceState(const CStudioData* handle, ULONG_PTR resource,
                                               ULONG* state, bool second) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        // The state is read from slot 0 alone, which covers a studio on one board or one engine; a
        // studio spread over several boards is refused. The resource must be a manager-level one,
        // as the studio list is not searched.
        if (!studio->m_bSingleBoard && !studio->m_bSingleEngine) return E_INVALIDARG;
        const ResourceData* r = FindResourceData(resource);
        if (r == nullptr) return E_FAIL;
        if (state == nullptr) return E_INVALIDARG;
        kernel::CKernelHandler* handler = studio->m_pHandlers[0];
        if (handler == nullptr) return E_FAIL;
        // The two kernel calls take the state pointer and the handle in opposite order, so the
        // argument lists cannot be swapped or merged.
        return second
                   ? handler->GetResourceState2(studio->m_pStudioKernels[0], state, r->handles[0])
                   : handler->GetResourceState(studio->m_pStudioKernels[0], r->handles[0], state);
    });
}

HRESULT CManagerResources::GetResourceState(const CStudioData* studio, ULONG_PTR handle,
                                            ULONG* state) {
    return StudioResourceState(studio, handle, state, false);
}

HRESULT CManagerResources::GetResourceState2(const CStudioData* studio, ULONG_PTR handle,
                                             ULONG* state) {
    return StudioResourceState(studio, handle, state, true);
}

HRESULT CManagerResources::StudioIsResourcePatched(const CStudioData* handle, ULONG_PTR resource,
                                                   LONG* patched) {
    return Boundary([&]() -> HRESULT {
        if (m_state.NothingToAsk()) return E_FAIL;
        std::lock_guard lock(m_state.m_csResources);
        const CStudioData* studio = m_state.FindStudio(handle);
        if (studio == nullptr) return E_FAIL;
        // The resource is looked up before the out pointer is tested, so an unknown handle gives
        // E_FAIL even when patched is null. The flag is cleared before the board check, so it
        // reads 0 on the failures that follow.
        if (const ResourceStudioData* s = FindResourceStudioData(resource)) {
            if (patched == nullptr) return E_INVALIDARG;
            *patched = 0;
            if (s->board < 0 || static_cast<ULONG>(s->board) >= kMaxBoards) return E_FAIL;
            kernel::CKernelHandler* handler = studio->m_pHandlers[static_cast<ULONG>(s->board)];
            if (handler == nullptr) return E_FAIL;
            return handler->IsResourcePatched(s->kernel, s->handle, patched);
        }
        const ResourceData* r = FindResourceData(resource);
        if (r == nullptr) return E_FAIL;
        if (patched == nullptr) return E_INVALIDARG;
        *patched = 0;
        // Stays E_FAIL if the resource is held on none of the studio's boards, which tells that
        // case apart from one that is held but not patched.
        HRESULT hr = E_FAIL;
        // One patched board is enough. With handles {3, -1, 8}, board 0 is asked, board 1 is
        // skipped and board 2 is asked if board 0 did not report 1. The loop must stop at the
        // first 1, since the next board would write its own answer over it.
        for (ULONG i = 0; i < kMaxBoards && studio->m_pHandlers[i] != nullptr; ++i) {
            if (r->handles[i] == -1) continue;
            hr = studio->m_pHandlers[i]->IsResourcePatched(studio->m_pStudioKernels[i],
                                                           r->handles[i], patched);
            if (*patched == 1) break;
        }
        return hr;
    });
}

}  // namespace tarn::com
