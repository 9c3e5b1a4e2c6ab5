#pragma once
// The studio's host-insert facet: the host's insert client and its send and return channels,
// kept by the manager for the studio's handle.

#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::studio {

class CStudioHostInsert final : public StudioFacet<ITarnHostInsertProcess> {
public:
    using StudioFacet::StudioFacet;

    HRESULT SetHostInsertClient(IUnknown* client) override;
    HRESULT ClearHostInsertClient() override;
    HRESULT SetInsertInput(ULONG_PTR client, ULONG channel, ULONG_PTR value) override;
    HRESULT ClearInsertInput(ULONG channel) override;
    HRESULT SetInsertOutput(ULONG_PTR client, ULONG channel, ULONG_PTR value) override;
    HRESULT ClearInsertOutput(ULONG channel) override;
    HRESULT ResetHostInsert() override;
};

}  // namespace tarn::studio
