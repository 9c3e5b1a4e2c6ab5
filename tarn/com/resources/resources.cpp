/*
 * Keeps two lists, one of sources and one of targets, each a vector behind its own lock, and
 * compares such lists for ownership conflicts. Append and Copy do the locked work for both lists,
 * and FindConflicts serves both Conflict methods through SourceKind and TargetKind, which name the
 * fields and calls that differ. A conflict search copies the other list through its interface,
 * compares it with the own entries under the own lock, and gathers the matches in a new
 * CResources.
 */
#include "tarn/com/resources/resources.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/com/task_memory.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::Object;

template <typename Entry>
HRESULT Append(platform::CriticalSection& lock, std::vector<Entry>& list, const Entry& entry) {
    // Growing inside the lock: two appends never size the array for one entry each.
    std::lock_guard hold(lock);
    try {
        list.push_back(entry);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <typename Entry>
HRESULT Copy(platform::CriticalSection& lock, const std::vector<Entry>& list, Entry** out,
             ULONG* count) {
    if (out == nullptr || count == nullptr) return E_INVALIDARG;
    // The lock spans both the allocation and the copy, so the block's size, its contents and the
    // count describe the same moment of the list.
    std::lock_guard hold(lock);
    // An empty list still gives a block, which the caller frees like any other.
    auto* block = static_cast<Entry*>(CoTaskMemAlloc(list.size() * sizeof(Entry)));
    if (block == nullptr) {
        *out = nullptr;
        *count = 0;
        return E_OUTOFMEMORY;
    }
    // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if (!list.empty()) std::memcpy(block, list.data(), list.size() * sizeof(Entry));
    *out = block;
    *count = static_cast<ULONG>(list.size());
    return S_OK;
}

struct SourceKind {
    using Entry = tagTarnSOURCE;
    using Interface = ITarnSources;
    static HRESULT List(ITarnSources* list, Entry** entries, ULONG* count) {
        return list->ListSources(entries, count);
    }
    static bool Same(const Entry& a, const Entry& b) {
        return a.nSourceType == b.nSourceType && a.uSourceID == b.uSourceID;
    }
    static tagTarnOwnerMode Mode(const Entry& e) { return e.nSourceOwnerMode; }
    static HRESULT Add(CResources& to, const Entry& e) {
        return to.AddSource(e.nSourceType, e.uSourceID, TarnOM_EXCLUSIVE);
    }
};

struct TargetKind {
    using Entry = tagTarnTARGET;
    using Interface = ITarnTargets;
    static HRESULT List(ITarnTargets* list, Entry** entries, ULONG* count) {
        return list->ListTargets(entries, count);
    }
    static bool Same(const Entry& a, const Entry& b) {
        return a.nTargetType == b.nTargetType && a.uTargetID == b.uTargetID;
    }
    static tagTarnOwnerMode Mode(const Entry& e) { return e.nTargetOwnerMode; }
    static HRESULT Add(CResources& to, const Entry& e) {
        return to.AddTarget(e.nTargetType, e.uTargetID, TarnOM_EXCLUSIVE);
    }
};

template <typename Kind>
HRESULT FindConflicts(platform::CriticalSection& lock, const std::vector<typename Kind::Entry>& own,
                      typename Kind::Interface* other, typename Kind::Interface** out) {
    using Entry = typename Kind::Entry;
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (other == nullptr) return E_INVALIDARG;

    Entry* theirs = nullptr;
    ULONG theirCount = 0;
    // The other list is copied before this object's lock is taken, so two CResources never hold
    // their list locks together here: one thread comparing A with B and another comparing B with A
    // cannot deadlock.
    HRESULT hr = Kind::List(other, &theirs, &theirCount);
    if (FAILED(hr)) return hr;
    // Frees the copied list on every way out from here, exceptions included.
    struct Free {
        Entry* p;
        ~Free() { CoTaskMemFree(p); }
    } freeTheirs{theirs};
    if (theirs == nullptr && theirCount != 0) return E_UNEXPECTED;

    ComPtr<Object<CResources>> conflicts;
    hr = CResources::Create(conflicts);
    if (FAILED(hr)) return hr;
    {
        std::lock_guard hold(lock);
        for (const Entry& mine : own) {
            // The scan goes on after a match: an own exclusive entry with ID 5 is added twice when
            // the other list has two shared entries of the same type and ID.
            for (ULONG i = 0; i < theirCount; ++i) {
                const Entry& their = theirs[i];
                if (!Kind::Same(mine, their) ||
                    !CResources::OwnerModesConflict(Kind::Mode(mine), Kind::Mode(their)))
                    continue;
                if (FAILED(Kind::Add(*conflicts, mine))) return E_OUTOFMEMORY;
            }
        }
    }
    // The caller gets the reference that QueryInterface adds, while the ComPtr drops its own on
    // return. Without any conflict the result is an empty list object, not null.
    return conflicts->QueryInterface(IidOf<typename Kind::Interface>(),
                                     reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT CResources::Create(ComPtr<Object<CResources>>& out) {
    return platform::com::MakeObject<CResources>(out);
}

bool CResources::OwnerModesConflict(tagTarnOwnerMode a, tagTarnOwnerMode b) {
    if (a != TarnOM_EXCLUSIVE && b != TarnOM_EXCLUSIVE) return false;
    // At least one mode is exclusive here, so a == b means that both are. Exclusive with shared
    // gives true, shared with shared has already returned false, and exclusive with a mode that is
    // neither gives false.
    return a == b || a == TarnOM_SHARED || b == TarnOM_SHARED;
}

HRESULT CResources::AddSource(tagTarnSourceType type, ULONG id, tagTarnOwnerMode ownerMode) {
    return Append(sourcesLock_, sources_, tagTarnSOURCE{type, id, ownerMode});
}

HRESULT CResources::AddTarget(tagTarnTargetType type, ULONG id, tagTarnOwnerMode ownerMode) {
    return Append(targetsLock_, targets_, tagTarnTARGET{type, id, ownerMode});
}

// The void pointer must have been made from a CResources pointer. One made from an ITarnSources or
// ITarnTargets pointer may address another part of the object, and the cast back would not correct
// that.
HRESULT CResources::AppendSource(void* resources, const tagTarnSOURCE* source) {
    if (resources == nullptr || source == nullptr) return E_INVALIDARG;
    return static_cast<CResources*>(resources)->AddSource(source->nSourceType, source->uSourceID,
                                                          source->nSourceOwnerMode);
}

HRESULT CResources::AppendTarget(void* resources, const tagTarnTARGET* target) {
    if (resources == nullptr || target == nullptr) return E_INVALIDARG;
    return static_cast<CResources*>(resources)->AddTarget(target->nTargetType, target->uTargetID,
                                                          target->nTargetOwnerMode);
}

ULONG CResources::SourceCount() const {
    // Even reading the size needs the lock, because an append on another thread may be changing
    // the vector.
    std::lock_guard hold(sourcesLock_);
    return static_cast<ULONG>(sources_.size());
}

ULONG CResources::TargetCount() const {
    std::lock_guard hold(targetsLock_);
    return static_cast<ULONG>(targets_.size());
}

HRESULT CResources::ListSources(tagTarnSOURCE** ppSources, ULONG* puNbSources) {
    return Copy(sourcesLock_, sources_, ppSources, puNbSources);
}

HRESULT CResources::ListTargets(tagTarnTARGET** ppTargets, ULONG* puNbTargets) {
    return Copy(targetsLock_, targets_, ppTargets, puNbTargets);
}

HRESULT CResources::Conflict(ITarnSources* pOtherSources, ITarnSources** ppConflictingSources) {
    // Exceptions become HRESULTs here, since none may leave a COM interface method.
    try {
        return FindConflicts<SourceKind>(sourcesLock_, sources_, pOtherSources,
                                         ppConflictingSources);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CResources::Conflict(ITarnTargets* pOtherTargets, ITarnTargets** ppConflictingTargets) {
    try {
        return FindConflicts<TargetKind>(targetsLock_, targets_, pOtherTargets,
                                         ppConflictingTargets);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace tarn::com
