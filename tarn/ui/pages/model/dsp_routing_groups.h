#pragma once
// What the DSP-card routing pages offer of each board: the channel groups of its daughter card
// in one routing mode and direction, their names and table values, the board's label, and the
// labels of the bus slots and the internal-bus choices of each mode. Plain functions of what the
// caller read from the manager, the board and its card page.

#include <string>
#include <vector>

#include "platform/core/types.h"

namespace tarn::ui::pages {

// The routing modes in the order of the manager's routing store.
enum class DspRoutingMode { Pcm1FS = 0, Pcm2FS = 1, Pcm4FS = 2, Pcm8FS = 3, Dsd = 4, Dxd = 5 };

// The rate factor of a mode: 1, 2, 4 or 8 (8 for DSD and DXD).
int RateFactor(DspRoutingMode mode);

// The I/O audio formats of the MADI and AES/EBU card pages.
inline constexpr LONG kWireDXD = 1;
inline constexpr LONG kWireDSD = 2;
// The AES/EBU card's DSD channel mappings.
inline constexpr LONG kMappingSony = 0;
inline constexpr LONG kMappingP3D = 1;

// One board in one direction, as the group lists need it.
struct GroupQuery {
    DspRoutingMode mode = DspRoutingMode::Pcm1FS;
    LONG cardType = 0;  // tagTarnDCType
    LONG serial = 0;
    ULONG boardCount = 1;
    bool zorma = false;  // the 8-slot bus
    bool input = true;
    // The card page's values of the direction, or the defaults a board without one has.
    bool madiExtended = false;
    LONG wireSpeed = 0;  // 0 … 3
    LONG dsdMapping = kMappingSony;
    LONG wireFormat = kWireDSD;  // the MADI or AES/EBU I/O audio format
    ULONG cardVariant = 0;       // the AES/EBU card's variant
    // DSD and DXD pages: the board answered the high-rate question with 0.
    bool highRateRefused = false;
};

struct BoardGroups {
    std::u16string label;  // "MADI(#12345)"; empty when the board offers no group
    std::vector<std::u16string> names;
    // The table value of each group (its group index + 1), in the same order.
    std::vector<ULONG> values;
};

BoardGroups ListBoardGroups(const GroupQuery& query);

// Whether `value` names one of the board's groups (a group index + 1).
bool IsGroupValue(const GroupQuery& query, ULONG value);

// The second column of slot `slot` with `internalBusCount` TDM channels of internal buses.
std::u16string SlotLabel(DspRoutingMode mode, int slot, ULONG internalBusCount);

// The "Internal Buses" choices; position p stands for 8p TDM channels. The DSD page keeps the
// 8FS choices behind its hidden combo box.
std::vector<std::u16string> InternalBusChoices(DspRoutingMode mode);

}  // namespace tarn::ui::pages
