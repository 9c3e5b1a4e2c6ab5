// The routing pages as the manager makes them through the UI layer's page factory.

#include "tarn/com/pages/routing_pages.h"

#include <vector>

#include "tarn/com/state/manager_state.h"
#include "tarn/kernel/dc_commands.h"

namespace tarn::com {

using kernel::ManagerPageArgs;
using kernel::ManagerPageKind;

IPropertyPage* MakePage(const ManagerPageArgs& args) {
    kernel::IBoardPageFactory* factory = kernel::GetBoardPageFactory();
    return factory != nullptr ? factory->CreateManagerPage(args) : nullptr;
}

ManagerPageArgs RoutingArgs(const RoutingSet& set, void* parent, IUnknown* manager,
                            const std::vector<IPropertyPage*>& cardPages) {
    ManagerPageArgs args;
    args.kind = set.kind;
    args.parentWindow = parent;
    args.manager = manager;
    // Borrowed, not copied: args points into cardPages, so the vector must outlive every use of
    // args.
    args.boardCardPages = cardPages.empty() ? nullptr : cardPages.data();
    args.boardCount = static_cast<ULONG>(cardPages.size());
    args.optionA = 1;
    args.optionB = set.trailingOptions ? 1 : 0;
    return args;
}

bool HasHighRateCapableDevice(CManagerState& state) {
    for (ULONG board = 0; board < state.BoardCount(); ++board) {
        // A null handler or a card without the interface gives null here, and the board is passed
        // over.
        auto* card = QueryAs<ITarnDCPrivate>(state.BoardHandler(board), IID_ITarnDCPrivate);
        if (card == nullptr) continue;
        ULONG answer = 0;
        const HRESULT hr = card->SendDCCommand(kernel::kDCCommandDsdCapable, 0, &answer);
        card->Release();
        // A failed call does not count, whatever it wrote to answer; the first capable card ends
        // the search.
        if (SUCCEEDED(hr) && answer != 0) return true;
    }
    return false;
}

// ---- the saved routing at initialisation ----

void ApplySavedRoutingThroughPages(CManagerState& state, IUnknown* manager, void* parentWindow,
                                   const RoutingTables& tables) {
    if (kernel::GetBoardPageFactory() == nullptr) return;
    const bool tessel = state.m_bTesselEngine;
    if (!tessel && (state.m_nPlateformType & TarnPT_ONDREL) == 0) return;
    // One null per board, so the pages still learn the board count: three boards give boardCount 3
    // and three null entries.
    const std::vector<IPropertyPage*> noCardPages(state.BoardCount(), nullptr);
    // The conditional works because both tables are arrays of the same length; adding a set to
    // only one of them stops this compiling.
    for (const RoutingSet& set : tessel ? kRtxSets : kDspSets) {
        IPropertyPage* page = MakePage(RoutingArgs(set, parentWindow, manager, noCardPages));
        if (page == nullptr) continue;
        if (auto* routing = QueryAs<kernel::IRoutingPage>(page, kernel::IID_IRoutingPage)) {
            // Offsets and tables are picked by routingIndex, not by loop position, so the order of
            // the sets can differ from the order of the stored tables.
            if (tessel)
                routing->LoadRouting();
            else
                routing->SetRouting(0, nullptr, state.m_nRoutingOffset[set.routingIndex],
                                    tables[set.routingIndex].input.front().data(),
                                    tables[set.routingIndex].output.front().data());
            // Has to follow the branch above, which gives the page the routing that is applied
            // here.
            routing->ApplyRouting();
            routing->Release();
        }
        // The page and its routing interface each carry a reference of their own, so both are
        // released.
        page->Release();
    }
}

}  // namespace tarn::com
