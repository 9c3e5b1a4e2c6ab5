#pragma once
// The routing tables of the manager: one input and one output table per routing set (PCM 1, 2,
// 4 and 8 FS, DSD, DXD), a row of 16 words per board, and the bus wiring that applying them
// calls.

#include <array>

#include "platform/core/types.h"

namespace tarn::kernel {
class CKernelHandler;
}

namespace tarn::com {

inline constexpr size_t kRoutingSetCount = 6;
inline constexpr size_t kRoutingRows = 16;
using RoutingTable = std::array<std::array<ULONG, 16>, kRoutingRows>;
struct RoutingTableSet {
    RoutingTable input{};
    RoutingTable output{};
};
using RoutingTables = std::array<RoutingTableSet, kRoutingSetCount>;

// The multi-board bus and the routing pages' checks that applying a set calls. The defaults do
// nothing and answer S_OK (extents 0) until the bus wiring is built.
class IBusRouting {
public:
    virtual ~IBusRouting() = default;
    virtual HRESULT ResetBusRouting() { return S_OK; }
    virtual HRESULT ConfigureTesselBoards(ULONG, const RoutingTable&, const RoutingTable&) {
        return S_OK;
    }
    // The inputs and outputs that row `row` of the pair asks of its board.
    virtual void GetRoutingTableExtent(const RoutingTable&, const RoutingTable&, ULONG,
                                       ULONG* inputs, ULONG* outputs) {
        *inputs = 0;
        *outputs = 0;
    }
    // Counts the bus allocations of the pair into the two counters.
    virtual HRESULT ValidateRoutingTables(LONG*, LONG*, bool, const RoutingTable&,
                                          const RoutingTable&) {
        return S_OK;
    }
    virtual HRESULT ConfigureBus(LONG, LONG, ULONG, bool) { return S_OK; }
    virtual HRESULT ApplyBusRouting(ULONG, const RoutingTable&, const RoutingTable&) {
        return S_OK;
    }
    // Empties a handler's resource list before it is enumerated again.
    virtual HRESULT ResetResources(kernel::CKernelHandler& handler);
};

}  // namespace tarn::com
