/*
 * Checks a pair of routing tables and measures one board's row in them, working on the caller's
 * arrays without keeping any state.
 */
#include "tarn/routing/routing_checks.h"

namespace tarn::routing {

HRESULT ValidateRoutingTables(LONG* inputs, LONG* outputs, bool zorma, const RoutingTable& input,
                              const RoutingTable& output) {
    if (inputs == nullptr || outputs == nullptr) return E_INVALIDARG;
    const ULONG columns = zorma ? 8 : kRoutingColumns;
    std::array<bool, kRoutingColumns> inputUsed{}, outputUsed{};
    for (ULONG r = 0; r < kRoutingRows; ++r) {
        for (ULONG c = 0; c < columns; ++c) {
            if (input[r][c] != 0) {
                if (inputUsed[c]) return E_FAIL;
                inputUsed[c] = true;
            }
            const ULONG v = output[r][c];
            if (v == 0) continue;
            outputUsed[c] = true;
            // Compares only with later columns, since earlier pairs were compared already; 0 was
            // skipped above, so unrouted slots never count as duplicates.
            for (ULONG later = c + 1; later < columns; ++later)
                if (output[r][later] == v) return E_FAIL;
        }
    }
    LONG in = 0, out = 0;
    // The counts are summed only after every row has passed, so a refusal leaves the caller's
    // values untouched.
    for (ULONG c = 0; c < kRoutingColumns; ++c) {
        if (inputUsed[c]) in += 8;
        if (outputUsed[c]) out += 8;
    }
    *inputs = in;
    *outputs = out;
    return S_OK;
}

HRESULT GetRoutingTableExtent(ULONG* inputExtent, ULONG* outputExtent, ULONG row, bool /*zorma*/,
                              const RoutingTable& input, const RoutingTable& output) {
    if (inputExtent == nullptr || outputExtent == nullptr || row >= kRoutingRows)
        return E_INVALIDARG;
    *inputExtent = 0;
    *outputExtent = 0;
    for (ULONG c = 0; c < kRoutingColumns; ++c) {
        // The last non-zero column wins: columns 0 and 6 used give 8, then 56.
        if (input[row][c] != 0) *inputExtent = 8 * (c + 1);
        if (output[row][c] != 0) *outputExtent = 8 * (c + 1);
    }
    return S_OK;
}

}  // namespace tarn::routing
