#pragma once
// The manager's boards as the routing pages see them: each board's daughter-card type and serial
// number with a lease through which its card interfaces are reached, and the current dialog
// values of a board's MADI or AES/EBU page among the card pages the page-set builder hands over.
// The routing pages decide groups and rows from these, so they read the card pages' dialog
// values (not their applied copies) each time.

#include <optional>
#include <vector>

#include "platform/com/com_ptr.h"
#include "tarn/com/pages/page_services.h"
#include "tarn/kernel/board_pages.h"
#include "tarn/ui/pages/model/dc_base_page.h"

namespace tarn::ui::pages {

// One of the manager's boards.
struct RoutingBoard {
    ULONG index = 0;
    // tagTarnDCType: 0 none, 1 ADAT, 2 MADI, 3 DUAL, 4 AES/EBU, 5 SDIF, 6 TDIF, 7 MADI2,
    // 8 AES/EBU II; 0 when the manager cannot tell.
    LONG type = 0;
    // 0 when the manager cannot tell.
    ULONG serial = 0;
    // Leases nothing when the manager refused: every card use then answers E_FAIL.
    com::CBoardLease lease;
};

// The manager's boards in board order, at most the 16 the routing tables hold; none without a
// manager that answers the page services.
std::vector<RoutingBoard> ListBoardDCs(IUnknown* manager);

// Runs `use` on the board's card interface `Card`; E_FAIL without a lease or once the board is
// gone, E_NOINTERFACE when the card does not answer `Card`.
template <typename Card, typename Use>
HRESULT UseBoardCard(const RoutingBoard& board, Use use) {
    return board.lease.Use(
        [&](kernel::IBoardPageServices& services) { return UseCard<Card>(services, use); });
}

// The daughter card's command channel; `answer` may be null. E_FAIL without a lease.
HRESULT SendBoardCommand(const RoutingBoard& board, ULONG command, ULONG argument, ULONG* answer);

// The MADI page's dialog values the routing pages read.
struct MadiPageValues {
    bool extended = false;  // "Extended (64 channels)"
    LONG inputFormat = 0;   // audio data format; 2 is DSD on the wire
    LONG outputFormat = 0;
};

// The AES/EBU page's dialog values the routing pages read.
struct AesPageValues {
    LONG hsrMode = 0;  // 0 "44.1k / 48k", 1 "88.2k / 96k", 2 "176.4k / 192k", 3 "8FS to nFS"
    LONG dsdInputMapping = 0;  // 0 Sony, 1 P3D
    LONG dsdOutputMapping = 0;
    LONG inputFormat = 0;  // audio data format; 2 is DSD on the wire
    LONG outputFormat = 0;
};

// The daughter-card page of each board as the builder hands them over (null where a board has
// none), each held with a reference of its own.
class CBoardCardPages {
public:
    CBoardCardPages() = default;
    CBoardCardPages(IPropertyPage* const* pages, ULONG count);

    ULONG Count() const { return static_cast<ULONG>(m_pages.size()); }
    // The board's MADI (AES/EBU) page's values after taking its controls into them; none when
    // the board has no such page.
    std::optional<MadiPageValues> Madi(ULONG board) const;
    std::optional<AesPageValues> Aes(ULONG board) const;

private:
    std::vector<platform::com::ComPtr<IPropertyPage>> m_pages;
};

}  // namespace tarn::ui::pages
