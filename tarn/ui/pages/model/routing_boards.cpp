/*
 * Gathers the board data that routing works from. ListBoardDCs asks the manager for each board's
 * card type, serial number and lease, and SendBoardCommand later reaches the board through that
 * lease. CBoardCardPages reads MADI or AES settings from property pages indexed by board, and
 * answers nothing where the page is of another type.
 */
#include "tarn/ui/pages/model/routing_boards.h"

#include <algorithm>

#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::ui::pages {

using platform::com::ComPtr;

// The list is empty without a manager, either interface or a board count. A board whose type or
// serial cannot be read keeps its entry with the default, so position and board index stay equal.
std::vector<RoutingBoard> ListBoardDCs(IUnknown* manager) {
    std::vector<RoutingBoard> boards;
    ComPtr<com::IManagerPageServices> services;
    ComPtr<ITarnManager9> main;
    if (manager == nullptr || FAILED(ComPtr<IUnknown>(manager).As(&services)) ||
        FAILED(ComPtr<IUnknown>(manager).As(&main)))
        return boards;
    ULONG count = 0;
    if (FAILED(main->GetNumberOfBoard(&count))) return boards;
    // The routing tables have a row per board and no more.
    boards.resize(std::min<ULONG>(count, channel::kMaxDspBoards));
    // Taken from the clamped size, so the loop cannot run past the vector.
    count = static_cast<ULONG>(boards.size());
    for (ULONG i = 0; i < count; ++i) {
        RoutingBoard& board = boards[i];
        board.index = i;
        tagTarnDCType type{};
        if (SUCCEEDED(main->GetDCType(i, &type))) board.type = type;
        ULONG serial = 0;
        if (SUCCEEDED(main->GetSerialNumber(i, &serial))) board.serial = serial;
        services->LeaseBoard(i, &board.lease);
    }
    return boards;
}

HRESULT SendBoardCommand(const RoutingBoard& board, ULONG command, ULONG argument, ULONG* answer) {
    return board.lease.Use([&](kernel::IBoardPageServices& services) {
        return services.SendDCCommand(command, argument, answer);
    });
}

namespace {

// The card page of type `Page` behind `page`, or null.
template <typename Page>
Page* CardPageOf(const ComPtr<IPropertyPage>& page) {
    if (!page) return nullptr;
    void* card = nullptr;
    if (FAILED(page->QueryInterface(kernel::IID_IDaughterCardPage, &card))) return nullptr;
    // The pointer came back as void*, so it must be cast to the very interface asked for; only
    // then can dynamic_cast test for the page class.
    auto* base = static_cast<kernel::IDaughterCardPage*>(card);
    // The pages hold their own reference: the one the query added goes at once.
    base->Release();
    return dynamic_cast<Page*>(base);
}

}  // namespace

CBoardCardPages::CBoardCardPages(IPropertyPage* const* pages, ULONG count) {
    if (pages == nullptr) return;
    m_pages.reserve(count);
    // Null pages are stored too, since the position is the board index.
    for (ULONG i = 0; i < count; ++i) m_pages.emplace_back(pages[i]);
}

std::optional<MadiPageValues> CBoardCardPages::Madi(ULONG board) const {
    if (board >= m_pages.size()) return std::nullopt;
    auto* page = CardPageOf<CTarnDC2Page>(m_pages[board]);
    if (page == nullptr) return std::nullopt;
    // Must come before the getters, so that they answer with what the controls hold now.
    page->SaveControls();
    // Only mode 1 gives true.
    return MadiPageValues{page->MadiMode() == 1, page->InputAudioFormat(),
                          page->OutputAudioFormat()};
}

std::optional<AesPageValues> CBoardCardPages::Aes(ULONG board) const {
    // With two pages given, boards 0 and 1 are looked up and board 2 answers nothing.
    if (board >= m_pages.size()) return std::nullopt;
    auto* page = CardPageOf<CTarnDC4Page>(m_pages[board]);
    if (page == nullptr) return std::nullopt;
    page->SaveControls();
    return AesPageValues{page->HsrMode(), page->DsdInputMapping(), page->DsdOutputMapping(),
                         page->InputAudioFormat(), page->OutputAudioFormat()};
}

}  // namespace tarn::ui::pages
