#pragma once
// The manager's storage and naming facet: the settings storage, and the names and channel
// information of sources and targets.

#include <functional>
#include "tarn/com/state/channel_names.h"

#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com {

class CManagerStorage : public ManagerFacet<ITarnStorage2> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnStorage, ITarnStorage2: the page set's settings as XML (manager_storage_xml.cpp)
    HRESULT LoadFromFile(ULONG uSelection, const WCHAR* wcsPath) override;
    HRESULT SaveToFile(ULONG uSelection, const WCHAR* wcsPath) override;
    HRESULT LoadFromNode(ULONG uSelection, IUnknown* pNode) override;
    HRESULT SaveToContentHandler(ULONG uSelection, IUnknown* pContentHandler) override;

    // ITarnManager9: names and channel information of resources (manager_storage_naming.cpp)
    HRESULT GetSourceName(tagTarnSOURCE* pSource, LPWSTR* pwcsName, LPWSTR* pwcsBank);
    HRESULT GetTargetName(tagTarnTARGET* pTarget, LPWSTR* pwcsName, LPWSTR* pwcsBank);
    HRESULT UpdateResourcesName();
    HRESULT GetSourceChannelInfo(tagTarnSOURCE* pSource, LONG* pnValue);
    HRESULT GetTargetChannelInfo(tagTarnTARGET* pTarget, LONG* pnValue);
    HRESULT UpdateChannelInfo();
    // Whether any studio patches the resource (manager_storage_studios.cpp)
    HRESULT IsResourceUsedByStudios(ULONG_PTR vshResource, LONG* pbUsed);
    HRESULT IsResourceUsedByStudios2(ULONG_PTR vshResource, LONG* pbUsed);

    // Whether one studio patches a handle (second: the later query); the resources facet's by
    // default.
    using PatchQuery = std::function<HRESULT(const CStudioData*, ULONG_PTR, LONG*, bool second)>;
    void SetPatchQuery(PatchQuery query) { m_patchQuery = std::move(query); }

    // The routing pages' channel names laid over the boards' (manager_storage_naming.cpp).
    ULONG GetChannelNameSet() const;
    HRESULT GetInputLiveName(ULONG set, ULONG id, CLiveName* record) const;
    HRESULT GetOutputLiveName(ULONG set, ULONG id, CLiveName* record) const;

private:
    HRESULT LoadPages(ULONG uSelection, IUnknown* pNode);
    // `wrote`: set when the whole sheet was written and the document ended.
    HRESULT SavePages(ULONG uSelection, IUnknown* pContentHandler, bool* wrote);
    // The page parent: the host's window, else the hidden parent window.
    HWND PageParent() const;

    // The physical channel of a board-side lookup: rate factor x id + the routing offset.
    ULONG GetPhysicalChannel(ULONG id) const;
    ULONG RateFactor() const;
    HRESULT LiveName(bool input, ULONG id, LPWSTR* name, LPWSTR* bank);
    HRESULT ChannelInfo(bool input, ULONG id, LONG* value);
    bool InMonitoringRange(ULONG id, ULONG* first);
    HRESULT AskStudios(ULONG_PTR handle, LONG* used, bool second);
    PatchQuery m_patchQuery;
};

}  // namespace tarn::com
