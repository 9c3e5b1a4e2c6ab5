#pragma once
// A facet of the studio: a member object that implements one family of the studio's interfaces.
// It has no identity of its own: QueryInterface, AddRef and Release go to the studio's
// controlling unknown, so an interface handed out by a facet keeps the whole studio alive and
// reaches every other interface of it, IUnknown answering the studio's identity. What the
// operations share is the studio's state (studio_state.h), reached by reference.

#include "platform/com/object.h"

namespace tarn::studio {

struct CStudioState;

class StudioFacetBase {
public:
    StudioFacetBase(platform::com::ObjectRoot& root, CStudioState& state)
        : s_(state), root_(root) {}
    StudioFacetBase(const StudioFacetBase&) = delete;
    StudioFacetBase& operator=(const StudioFacetBase&) = delete;

protected:
    ~StudioFacetBase() = default;
    IUnknown* Owner() const { return root_.ControllingUnknown(); }

    CStudioState& s_;

private:
    platform::com::ObjectRoot& root_;
};

template <typename... Interfaces>
class StudioFacet : public StudioFacetBase, public Interfaces... {
public:
    using StudioFacetBase::StudioFacetBase;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return Owner()->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }

protected:
    ~StudioFacet() = default;
};

}  // namespace tarn::studio
