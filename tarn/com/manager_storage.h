#pragma once
// The manager's storage and naming facet: the settings storage, and the names and channel
// information of sources and targets.

#include <functional>

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

class CManagerStorage : public ManagerFacet<ITarnStorage2> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: names and channel information of resources
    HRESULT GetSourceName(tagTarnSOURCE*, LPWSTR*, LPWSTR*) { return NotYet(); }
    HRESULT GetTargetName(tagTarnTARGET*, LPWSTR*, LPWSTR*) { return NotYet(); }
    HRESULT UpdateResourcesName() { return NotYet(); }
    HRESULT GetSourceChannelInfo(tagTarnSOURCE*, LONG*) { return NotYet(); }
    HRESULT GetTargetChannelInfo(tagTarnTARGET*, LONG*) { return NotYet(); }
    HRESULT UpdateChannelInfo() { return NotYet(); }
    HRESULT IsResourceUsedByStudios(ULONG_PTR vshResource, LONG* pbUsed);
    HRESULT IsResourceUsedByStudios2(ULONG_PTR vshResource, LONG* pbUsed);

    // Whether one studio patches a handle (second: the later query); the resources facet's by
    // default.
    using PatchQuery = std::function<HRESULT(const CStudioData*, ULONG_PTR, LONG*, bool second)>;
    void SetPatchQuery(PatchQuery query) { m_patchQuery = std::move(query); }

private:
    HRESULT AskStudios(ULONG_PTR handle, LONG* used, bool second);
    PatchQuery m_patchQuery;
};

}  // namespace tarn::com
