#pragma once
// CResources ("Tarn.Resources"): one list of sources and one of targets that the manager and
// the studios hand to the host. The host sees it as ITarnSources or ITarnTargets, copies a list
// out, or asks which entries conflict with those of another list. The kernel handlers' listings
// fill it through AddSource and AddTarget.
//
// Each list has its own lock; appends and copies of one list are serialised, so any number of
// threads may fill and read the object at once.

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/sync/critical_section.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::com {

class CResources : public platform::com::ObjectRoot, public ITarnSources, public ITarnTargets {
public:
    using Interfaces = platform::com::InterfaceMap<platform::com::InterfaceEntry<ITarnSources>,
                                                   platform::com::InterfaceEntry<ITarnTargets>,
                                                   platform::com::MarshalerEntry>;

    // A new, empty object with its one reference in `out`.
    static HRESULT Create(platform::com::ComPtr<platform::com::Object<CResources>>& out);

    CResources() = default;
    HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }

    // Append one entry; S_OK, or E_OUTOFMEMORY with the list unchanged.
    HRESULT AddSource(tagTarnSourceType type, ULONG id, tagTarnOwnerMode ownerMode);
    HRESULT AddTarget(tagTarnTargetType type, ULONG id, tagTarnOwnerMode ownerMode);

    // The adders a kernel handler's listing calls, with a CResources as `resources`.
    static HRESULT AppendSource(void* resources, const tagTarnSOURCE* source);
    static HRESULT AppendTarget(void* resources, const tagTarnTARGET* target);

    ULONG SourceCount() const;
    ULONG TargetCount() const;

    // ITarnSources: a copy in task memory (the caller frees it), also for an empty list.
    HRESULT ListSources(tagTarnSOURCE** ppSources, ULONG* puNbSources) override;
    // A new object with the entries of this list that conflict with the other's, each with
    // owner mode exclusive, once per conflicting pair.
    HRESULT Conflict(ITarnSources* pOtherSources, ITarnSources** ppConflictingSources) override;
    // ITarnTargets
    HRESULT ListTargets(tagTarnTARGET** ppTargets, ULONG* puNbTargets) override;
    HRESULT Conflict(ITarnTargets* pOtherTargets, ITarnTargets** ppConflictingTargets) override;

    // Two entries of one resource conflict when one holds it exclusively and the other holds
    // it at all; an entry that holds nothing conflicts with nothing.
    static bool OwnerModesConflict(tagTarnOwnerMode a, tagTarnOwnerMode b);

private:
    mutable platform::CriticalSection sourcesLock_;
    std::vector<tagTarnSOURCE> sources_;
    mutable platform::CriticalSection targetsLock_;
    std::vector<tagTarnTARGET> targets_;
};

}  // namespace tarn::com
