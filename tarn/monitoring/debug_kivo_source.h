#pragma once
// What the routing debug dialog reads of a kernel handler: a snapshot of its studio kernels'
// connections, gains, delays and allocations, and the board's counters.

#include <array>
#include <vector>

#include "platform/core/types.h"
#include "tarn/monitoring/debug_dialog_source.h"

namespace tarn::monitoring {

// One connection point: the resource id behind it and the (kind, index) its owner answered;
// kind 7 when nobody knows the id.
struct KivoCell {
    ULONG id = 0;
    ULONG kind = 7;
    ULONG index = 0;
};

inline constexpr int kKivoClasses = 31;

// The mixer's allocation table: the inputs and buses each allocation class holds.
struct KivoAllocation {
    std::array<ULONG, kKivoClasses> inputs{};
    std::array<ULONG, kKivoClasses> buses{};
};

// What the dialog draws of a handler, taken at once.
struct KivoSnapshot {
    // The identifier word of each studio kernel, in the handler's order.
    std::vector<ULONG> kernels;
    // Whether the selected kernel's record exists; nothing below is set otherwise.
    bool selected = false;
    ULONG inputs = 0;
    ULONG buses = 0;
    std::vector<float> gains;  // [bus * inputs + input]
    std::vector<LONG> delays;
    std::vector<KivoCell> directIn, directOut;  // one per input
    std::vector<KivoCell> inPatch;              // one per input
    std::array<std::vector<KivoCell>, 2> preMix;
    std::vector<KivoCell> inPatchBus;  // one per bus
    std::array<std::vector<KivoCell>, 2> postMix;
    std::array<std::vector<KivoCell>, 4> outGain;
    KivoAllocation allocation;
    ULONG type = 0;
};

class IDebugKivoSource : public IDebugDialogSource {
public:
    // The handler's kernels and, for `kernel` (its place, -1 for none), the selected one's data.
    virtual KivoSnapshot Snapshot(int kernel) = 0;
    // The host's and the DSP's command counters; false when the board's control has none.
    virtual bool Counters(ULONG& host, ULONG& dsp) = 0;
    // The PCI overload count; 0 off the DSP cards.
    virtual ULONG OverloadCount() = 0;
};

}  // namespace tarn::monitoring
