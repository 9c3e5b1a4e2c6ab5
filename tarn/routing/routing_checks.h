#pragma once
// The rules of a pair of routing tables (input and output, one row of 16 bus slots per board)
// and the extent of a board's row. The manager checks the tables with these before it programs
// the bus; the routing pages check the same rules before they hand tables over.

#include <array>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::routing {

inline constexpr ULONG kRoutingColumns = 16;
inline constexpr ULONG kRoutingRows = 16;
// Row r is board r; an entry is 0 (nothing routed) or a channel group of that board plus 1.
using RoutingTable = std::array<std::array<ULONG, kRoutingColumns>, kRoutingRows>;

// A slot takes its input from one board only, and an output group of a board listens to one
// slot only. Looks at 8 columns in the ZORMA bus mode, 16 otherwise. S_OK with 8 channels per
// used slot in each count; E_FAIL when a rule is broken (the counts stay as they were);
// E_INVALIDARG for a null count.
HRESULT ValidateRoutingTables(LONG* inputs, LONG* outputs, bool zorma, const RoutingTable& input,
                              const RoutingTable& output);

// The channels up to the last used slot of `row` in each table (8 to 128 in steps of 8, 0 when
// the row is empty); all 16 columns count whatever the bus mode. E_INVALIDARG for a null out
// pointer or a row beyond the table.
HRESULT GetRoutingTableExtent(ULONG* inputExtent, ULONG* outputExtent, ULONG row, bool zorma,
                              const RoutingTable& input, const RoutingTable& output);

}  // namespace tarn::routing
