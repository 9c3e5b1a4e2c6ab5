#pragma once
// The manager's effects and host insert facet: the effect list and effect creation, host
// insert's buffer and latency, and ReWire.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

class CManagerEffects : public ManagerFacet<ITarnHostInsertLoad, ITarnReWire> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: effects and host insert
    HRESULT ListEffects(tagTarnEffectDescription**, ULONG*) { return NotYet(); }
    HRESULT CreateEffect(GUID, ITarnEffect**) { return NotYet(); }
    HRESULT GetExternalTransitProcessingDelay(ULONG*) { return NotYet(); }
    HRESULT GetInternalTransitProcessingDelay(ULONG*) { return NotYet(); }
    HRESULT ListEffectsEx(tagTarnEffectDescriptionEx**, ULONG*) { return NotYet(); }
    HRESULT IsHostInsertEnabled(LONG*) { return NotYet(); }
    HRESULT SetHostInsertBufferSize(ULONG) { return NotYet(); }
    HRESULT GetHostInsertBufferSize(ULONG*) { return NotYet(); }
    HRESULT GetHostInsertBufferSizeRange(ULONG*, ULONG*) { return NotYet(); }
    HRESULT GetHostInsertLatency(LONG*) { return NotYet(); }
};

}  // namespace tarn::com
