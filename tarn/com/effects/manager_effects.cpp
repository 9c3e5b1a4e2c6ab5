// The effects facet: the effect factories' descriptions, an effect created by its class, and
// the ReWire studio, tempo map and close check.

#include "tarn/com/effects/manager_effects.h"
#include "tarn/com/effects/effect_lists.h"
#include "tarn/com/state/manager_state.h"

namespace tarn::com {

// Declares a local named guard, so it has to stand as a plain statement in the method body: the
// guard then lives until the method returns and covers the list walk in the return expression.
#define TARN_GUARD_OR_FAIL                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

// The first factory that reports the class makes the effect, and its result is returned unchanged.
// With no match the caller gets S_FALSE and a null pointer; S_FALSE passes SUCCEEDED, so the
// pointer has to be tested as well.
HRESULT CManagerEffects::CreateEffect(GUID uidEffectUID, ITarnEffect** ppEffect) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (ppEffect == nullptr) return E_INVALIDARG;
    *ppEffect = nullptr;
    CEffectFactoryExList& factories = m_state.m_lstEffectFactories;
    for (std::size_t i = 0; i < factories.size(); ++i) {
        ITarnEffectFactoryEx* factory = factories.at(i);
        GUID uid{};
        // A factory that fails to report its UID is passed over, so it cannot hide a match further
        // down the list.
        if (FAILED(factory->GetUID(&uid)) || !(uid == uidEffectUID)) continue;
        return factory->CreateEffect(ppEffect);
    }
    return S_FALSE;
}

HRESULT CManagerEffects::ListEffects(tagTarnEffectDescription** ppEffectDescription,
                                     ULONG* puNbEffects) {
    TARN_GUARD_OR_FAIL;
    return ListEffectDescriptions(m_state.m_lstEffectFactories, ppEffectDescription, puNbEffects);
}

HRESULT CManagerEffects::ListEffectsEx(tagTarnEffectDescriptionEx** ppEffectDescription,
                                       ULONG* puNbEffects) {
    TARN_GUARD_OR_FAIL;
    return ListEffectDescriptionsEx(m_state.m_lstEffectFactories, ppEffectDescription, puNbEffects);
}

HRESULT CManagerEffects::SetReWireStudio(IUnknown* pStudio) {
    return m_state.m_rewire.SetStudio(pStudio);
}

HRESULT CManagerEffects::SetReWireTempoMap(IUnknown* pTempoMap) {
    return m_state.m_rewire.SetTempoSource(pTempoMap);
}

// The answer travels through pbCloseOK alone: S_OK comes back even when closing is refused.
HRESULT CManagerEffects::IsReWireCloseOK(LONG* pbCloseOK, LONG) {
    if (pbCloseOK == nullptr) return E_INVALIDARG;
    *pbCloseOK = m_state.m_rewire.IsCloseOK();
    return S_OK;
}

#undef TARN_GUARD_OR_FAIL

}  // namespace tarn::com
