#pragma once
// The manager's effects facet: the effect list and effect creation, and ReWire.

#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com {

class CManagerEffects : public ManagerFacet<ITarnReWire> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: effects and host insert
    HRESULT ListEffects(tagTarnEffectDescription**, ULONG*);
    HRESULT CreateEffect(GUID uidEffectUID, ITarnEffect** ppEffect);
    HRESULT ListEffectsEx(tagTarnEffectDescriptionEx**, ULONG*);
    // ITarnReWire: the manager's ReWire mixer host
    HRESULT SetReWireStudio(IUnknown*) override;
    HRESULT SetReWireTempoMap(IUnknown*) override;
    HRESULT IsReWireCloseOK(LONG*, LONG) override;
};

}  // namespace tarn::com
