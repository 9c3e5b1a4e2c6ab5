#pragma once
// A facet of the manager: a member object that implements one family of the manager's
// interfaces. It has no identity of its own: QueryInterface, AddRef and Release go to the
// manager's controlling unknown, so an interface handed out by a facet keeps the whole manager
// alive and reaches every other interface of it, IUnknown answering the manager's identity.
// What the operations share is the manager's state (manager_state.h), reached by reference.

#include "platform/com/object.h"

namespace tarn::com {

class CManager;
struct CManagerState;

class ManagerFacetBase {
public:
    // `manager` and `root` are the same object, the manager, seen from two sides; `state` is
    // the manager's.
    ManagerFacetBase(CManager& manager, platform::com::ObjectRoot& root, CManagerState& state)
        : m_manager(manager), m_state(state), m_root(root) {}
    ManagerFacetBase(const ManagerFacetBase&) = delete;
    ManagerFacetBase& operator=(const ManagerFacetBase&) = delete;

protected:
    ~ManagerFacetBase() = default;

    // E_NOTIMPL under the manager's API guard; E_FAIL when the guard refuses.
    HRESULT NotYet();
    IUnknown* Owner() const { return m_root.ControllingUnknown(); }

    CManager& m_manager;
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
