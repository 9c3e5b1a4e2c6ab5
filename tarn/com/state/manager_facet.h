#pragma once
// A facet of the manager: a member object that implements one family of the manager's
// interfaces. It has no identity of its own: QueryInterface, AddRef and Release go to the
// manager's controlling unknown, so an interface handed out by a facet keeps the whole manager
// alive and reaches every other interface of it, IUnknown answering the manager's identity.
// What the operations share is the manager's state (manager_state.h), reached by reference.

#include "platform/com/object.h"
#include "tarn/com/state/manager_callbacks.h"

namespace tarn::com {

struct CManagerState;
class CManagerPlatform;
class CManagerResources;
class CManagerStudios;
class CManagerTimeCode;
class CManagerCards;
class CManagerMonitoring;
class CManagerStorage;
class CManagerEffects;
class CManagerPreamps;
class IPlatformListener;

// The facets of one manager, for a facet that asks a sibling below it, the manager's callbacks
// that the network node calls, and the listener through which the platform facet, the lowest,
// tells the others. A facet's source includes the headers of the siblings it asks, never the
// manager's own.
struct CManagerFacets {
    CManagerPlatform& platform;
    CManagerResources& resources;
    CManagerStudios& studios;
    CManagerTimeCode& timeCode;
    CManagerCards& cards;
    CManagerMonitoring& monitoring;
    CManagerStorage& storage;
    CManagerEffects& effects;
    CManagerPreamps& preamps;
    device::Ctessel_device_callback& streamCallback;
    CPreamp_callback& preampCallback;
    IPlatformListener& platformListener;
};

class ManagerFacetBase {
public:
    // `root` is the manager; `facets` and `state` are its.
    ManagerFacetBase(const CManagerFacets& facets, platform::com::ObjectRoot& root,
                     CManagerState& state)
        : m_facets(facets), m_state(state), m_root(root) {}
    ManagerFacetBase(const ManagerFacetBase&) = delete;
    ManagerFacetBase& operator=(const ManagerFacetBase&) = delete;

protected:
    ~ManagerFacetBase() = default;

    // For the positions an interface keeps without an operation: E_NOTIMPL under the
    // manager's API guard; E_FAIL when the guard refuses.
    HRESULT NotImplemented();
    IUnknown* Owner() const { return m_root.ControllingUnknown(); }

    const CManagerFacets& m_facets;
    CManagerState& m_state;

private:
    platform::com::ObjectRoot& m_root;
};

template <typename... Interfaces>
class ManagerFacet : public ManagerFacetBase, public Interfaces... {
public:
    using ManagerFacetBase::ManagerFacetBase;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return Owner()->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }

protected:
    ~ManagerFacet() = default;
};

}  // namespace tarn::com
