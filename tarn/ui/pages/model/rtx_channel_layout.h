#pragma once
// The channel layout of the real-time core routing pages: for a board's daughter card in one
// routing mode, its legend label, the 8-channel groups it has (which the fixed routing tables
// and the number of names kept per board follow) and the physical channel rows the lists show.
// What the rules need of the card is read once through its interfaces; the card pages' dialog
// values are given each time, as the user may change them at any moment.

#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "tarn/typelib/tarnlib_types.h"
#include "tarn/ui/pages/model/routing_boards.h"

namespace tarn::ui::pages {

enum class RtxRoutingMode { Pcm, Dxd, Dsd };

// What the layout needs of a board's card.
struct RtxBoardCard {
    LONG type = TarnDCT_UNKNOWN;  // a tagTarnDCType
    ULONG serial = 0;
    // Whether the board answers the AES/EBU (ITarnDC4) and AES/EBU II (ITarnDC8) interfaces.
    bool hasAes = false;
    bool hasAes2 = false;
    // The card variant of the board's AES/EBU interface; none when it could not tell.
    std::optional<ULONG> variant;
    // The DSD mappings the card holds (0 Sony, else P3D), for a board without its card page.
    LONG dsdInputMapping = 0;
    LONG dsdOutputMapping = 0;
    // The answers to the DSD and DXD capability commands; none when the call failed.
    std::optional<ULONG> dsdAnswer;
    std::optional<ULONG> dxdAnswer;
};

// Reads the card of a board through its lease.
RtxBoardCard ReadRtxBoardCard(const RoutingBoard& board);

struct RtxLayoutQuery {
    RtxRoutingMode mode = RtxRoutingMode::Pcm;
    int rateFactor = 1;  // 1, 2, 4 or 8; 8 in the DXD and DSD modes
    bool eightSlots = false;
    bool input = true;
    // The dialog values of the board's card page, when the page set holds one.
    std::optional<MadiPageValues> madi;
    std::optional<AesPageValues> aes;
};

struct RtxChannelRow {
    std::u16string bank;
    std::u16string label;
    bool firstOfBank = false;
};

struct RtxBoardLayout {
    std::vector<int> groups;  // present groups, 1-based, increasing
    std::vector<RtxChannelRow> rows;
    bool HasGroup(int group) const;
};

RtxBoardLayout LayoutRtxBoard(const RtxBoardCard& card, const RtxLayoutQuery& query);
std::u16string RtxBoardLabel(const RtxBoardCard& card);

}  // namespace tarn::ui::pages
