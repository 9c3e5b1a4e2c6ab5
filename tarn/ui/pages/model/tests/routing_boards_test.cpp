// The manager's boards as the routing pages see them, over a manager on DSP boards: type,
// serial number and card interfaces of each board, and the dialog values of the MADI and AES/EBU
// pages read as the user left them, not as last applied.

#include <gtest/gtest.h>

#include "tarn/kernel/daughter_cards.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/routing_boards.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::BoardPageKind;

// Gives both tests the same three boards, so board index, card kind and expected answers line up:
// index 0 answers as MADI, 1 as AES/EBU II, and 2 tests the case without a card.
class RoutingBoardsTest : public BoardPagesTest {
protected:
    // Board 0 a MADI card, board 1 an AES/EBU II card, board 2 none.
    void SetUp() override {
        BoardPagesTest::SetUp();
        NextCards()[0] = {kernel::kDCPresenceMADI};
        NextCards()[1] = {kernel::kDCPresenceAESEBU2};
        // An empty entry still counts as a board: the listing test expects it with type
        // TarnDCT_UNKNOWN, its own serial and a held lease.
        NextCards()[2] = {};
        Attach(3);
        Open();
        // Sets the word board 1 returns for the DSD query. The listing test starts its answer at
        // 0, so reading 7 shows that the value came through SendBoardCommand.
        static_cast<CardsFactory&>(Board(1)).words[kernel::kDCCommandDsdCapable] = 7;
    }
    IUnknown* ManagerUnknown() { return Args(BoardPageKind::MADI).manager; }
};

TEST_F(RoutingBoardsTest, ListsEachBoardWithItsCardSerialAndInterfaces) {
    const std::vector<RoutingBoard> boards = ListBoardDCs(ManagerUnknown());
    ASSERT_EQ(boards.size(), 3u);
    const LONG types[] = {TarnDCT_MADI, TarnDCT_AESEBU_II, TarnDCT_UNKNOWN};
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(boards[i].index, i);
        EXPECT_EQ(boards[i].type, types[i]);
        EXPECT_EQ(boards[i].serial, static_cast<ULONG>(Board(i).serial));
        EXPECT_TRUE(boards[i].lease.IsHeld());
    }
    // The card argument is a typed null pointer used only for its type. The inner lambda returns
    // S_OK without touching the card, so the result tells only whether the board offers that
    // interface.
    const auto present = [](const RoutingBoard& board, auto card) {
        using Card = std::remove_pointer_t<decltype(card)>;
        return UseBoardCard<Card>(board, [](Card&) { return S_OK; });
    };
    EXPECT_EQ(present(boards[1], static_cast<ITarnDC8*>(nullptr)), S_OK);
    EXPECT_EQ(present(boards[1], static_cast<ITarnDC4*>(nullptr)), E_NOINTERFACE);
    EXPECT_EQ(present(boards[0], static_cast<ITarnDC8*>(nullptr)), E_NOINTERFACE);
    ULONG answer = 0;
    EXPECT_EQ(SendBoardCommand(boards[1], kernel::kDCCommandDsdCapable, 0, &answer), S_OK);
    EXPECT_EQ(answer, 7u);
    // An entry that came from no listing gives E_FAIL, and a null manager gives an empty list.
    EXPECT_EQ(SendBoardCommand(RoutingBoard{}, kernel::kDCCommandDsdCapable, 0, &answer), E_FAIL);
    EXPECT_TRUE(ListBoardDCs(nullptr).empty());
}

TEST_F(RoutingBoardsTest, ReadsTheCardPagesDialogValues) {
    auto& madi = Make<CTarnDC2Page>(BoardPageKind::MADI, 0);
    auto& aes = Make<CTarnDC4Page>(BoardPageKind::AESEBU2, 1);
    madi.OnPageShown();
    aes.OnPageShown();
    // The null third entry keeps its place, so Count() is 3 and an index into the pages is still a
    // board index.
    IPropertyPage* given[] = {static_cast<IVNPropertyPage*>(&madi),
                              static_cast<IVNPropertyPage*>(&aes), nullptr};
    const CBoardCardPages pages(given, 3);
    ASSERT_EQ(pages.Count(), 3u);
    ASSERT_TRUE(pages.Madi(0).has_value());
    EXPECT_FALSE(pages.Madi(0)->extended);
    // A page of the other kind, a null entry and an index past the end (7 of 3) all give an empty
    // optional.
    EXPECT_FALSE(pages.Aes(0).has_value());
    EXPECT_FALSE(pages.Madi(1).has_value());
    EXPECT_FALSE(pages.Madi(2).has_value());
    EXPECT_FALSE(pages.Aes(7).has_value());

    // Changed in the dialog, not applied.
    ClickOn(madi, kMADIStandard, platform::ui::BST_UNCHECKED);
    ClickOn(madi, kMADIExtended);
    PickOn(madi, kDCOutputAudioFormat, u"DSD");
    PickOn(aes, kAESDsdInputMapping, u"P3D");
    PickOn(aes, kDCInputAudioFormat, u"DXD");
    // The pages object was built before the clicks, so the new values show that each call reads
    // the dialog afresh.
    const auto m = pages.Madi(0);
    EXPECT_TRUE(m->extended);
    EXPECT_EQ(m->outputFormat, kFormatDSD);
    const auto a = pages.Aes(1);
    ASSERT_TRUE(a.has_value());
    // Picking P3D for the input gives mapping 1 while the output stays at 0: the two directions
    // are read separately.
    EXPECT_EQ(a->dsdInputMapping, 1);
    EXPECT_EQ(a->dsdOutputMapping, 0);
    EXPECT_EQ(a->inputFormat, kFormatDXD);
    EXPECT_EQ(a->hsrMode, aes.HsrMode());
}

}  // namespace
}  // namespace tarn::ui::pages::testing
