#pragma once
// The routing pages as the manager makes them through the UI layer's page factory
// (tarn/kernel/board_pages.h): the six sets of each platform, their construction arguments, the
// saved routing applied through them at initialisation, and the high-rate card question that
// decides whether the DSD and DXD pages may be used.

#include <vector>

#include "platform/core/hresult.h"
#include "tarn/com/state/routing_tables.h"
#include "tarn/kernel/board_pages.h"

namespace tarn::com {

struct CManagerState;

// A task-free QueryInterface: the interface with one reference, or null.
template <typename Interface>
Interface* QueryAs(IUnknown* object, const IID& iid) {
    void* p = nullptr;
    if (object == nullptr || FAILED(object->QueryInterface(iid, &p))) return nullptr;
    return static_cast<Interface*>(p);
}

struct RoutingSet {
    kernel::ManagerPageKind kind;
    size_t routingIndex;   // into the routing offsets and tables
    bool trailingOptions;  // the 1FS page's two trailing 1 arguments
};

inline constexpr RoutingSet kRtxSets[] = {
    {kernel::ManagerPageKind::RtxPcmRouting, 0, true},
    {kernel::ManagerPageKind::RtxPcm2FSRouting, 1, false},
    {kernel::ManagerPageKind::RtxPcm4FSRouting, 2, false},
    {kernel::ManagerPageKind::RtxPcm8FSRouting, 3, false},
    {kernel::ManagerPageKind::RtxDxdRouting, 5, false},
    {kernel::ManagerPageKind::RtxDsdRouting, 4, false},
};
inline constexpr RoutingSet kDspSets[] = {
    {kernel::ManagerPageKind::PcmRouting, 0, true},
    {kernel::ManagerPageKind::Pcm2FSRouting, 1, false},
    {kernel::ManagerPageKind::Pcm4FSRouting, 2, false},
    {kernel::ManagerPageKind::Pcm8FSRouting, 3, false},
    {kernel::ManagerPageKind::DsdRouting, 4, false},
    {kernel::ManagerPageKind::DxdRouting, 5, false},
};

// A page from the registered factory, with one reference; null without a factory.
IPropertyPage* MakePage(const kernel::ManagerPageArgs& args);
kernel::ManagerPageArgs RoutingArgs(const RoutingSet& set, void* parent, IUnknown* manager,
                                    const std::vector<IPropertyPage*>& cardPages);

// True when a board answers the high-rate daughter-card query (command 5) with a non-zero
// word: a DSD or DXD project can run on it.
bool HasHighRateCapableDevice(CManagerState& state);

// Applies the saved routing of every audio mode through the platform's routing pages, each made
// without being shown, applied and released: on the Tessel engine each page loads its routing
// from the engine; on the DSP cards each receives its set's tables. Nothing without a page
// factory.
void ApplySavedRoutingThroughPages(CManagerState& state, IUnknown* manager, void* parentWindow,
                                   const RoutingTables& tables);

}  // namespace tarn::com
