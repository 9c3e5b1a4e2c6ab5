// The card pages over a simulated DSP board booted by its kernel handler, with TDIF and SDIF
// cards answering from the board's program: what the pages send is what the card records.

#include <gtest/gtest.h>

#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/tests/card_board_fixture.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::devices::dspcard::SimulatedDaughterCard;
using testing::CardPagesOnBoardTest;

// What each page applies is checked against the commands the simulated card recorded, so the whole
// path from control to kernel handler to card program is covered. Two cards sit on one board, and
// each page must reach only the setting it stands for.
TEST_F(CardPagesOnBoardTest, TheCardsTakeWhatTheirPagesApply) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceTDIF, kernel::kDCPresenceSDIF};
    Boot(setup);
    CTarnDC0Page* tdif = Find<CTarnDC0Page>();
    CTarnDC5Page* sdif = Find<CTarnDC5Page>();
    ASSERT_NE(tdif, nullptr);
    ASSERT_NE(sdif, nullptr);
    EXPECT_EQ(pages_.size(), 3u) << "master board, TDIF and SDIF";

    CComboModel* references = tdif->Controls().Combo(kTDIFReferenceList);
    // UserSelect changes the control alone; the page learns of the pick from the CBN_SELCHANGE
    // that follows, as it would from a dialog.
    tdif->Controls().UserSelect(kTDIFReferenceList, 2);
    tdif->OnCommand(kTDIFReferenceList, platform::ui::CBN_SELCHANGE);
    EXPECT_EQ(references->GetText(2), u"TDIF Rear0");
    EXPECT_EQ(tdif->Apply(), S_OK);
    const auto sent = Sent(kernel::kDCCommandSyncInput);
    ASSERT_EQ(sent.size(), 1u);
    // The entry's code is 0x40000000, but the card records the value ConvertInputSignal makes of
    // it, so comparing with the raw code would be wrong here.
    EXPECT_EQ(sent[0].second, ConvertInputSignal(0x40000000u));
    EXPECT_EQ(tdif->IsPageDirty(), S_FALSE);

    EXPECT_EQ(sdif->SdifFormat(), 0);
    // No BN_CLICKED follows these two checks, so the page has to take the format from the buttons
    // themselves when it applies. The button being left is unchecked by hand as well.
    sdif->Controls().UserCheck(kSDIF3, platform::ui::BST_CHECKED);
    sdif->Controls().UserCheck(kSDIF2, platform::ui::BST_UNCHECKED);
    EXPECT_EQ(sdif->Apply(), S_OK);
    EXPECT_EQ(
        Sent(kernel::kDCCommandSDIFFormat),
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kernel::kDCCommandSDIFFormat, 1}}));
    EXPECT_EQ(sdif->IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesOnBoardTest, TheSecondGenerationMadiTakesItsModeAndMuteAndNoGroups) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceMADI, kernel::kDCPresenceMADI2};
    Boot(setup, {{kernel::kDCCommandNoChannelGroups, 1}});  // no channel groups
    CTarnDC2Page* madi = Find<CTarnDC2Page>();
    ASSERT_NE(madi, nullptr);
    EXPECT_TRUE(madi->IsMADI2());
    EXPECT_TRUE(madi->Controls().IsWindowEnabled(kMADIMuteOnDrift));
    // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
    // rest of the name open.
    EXPECT_EQ(madi->GetRootNodeName().rfind(u"Tarn_DC2_", 0), 0u);

    for (int id : {kMADIExtended, kMADIMuteOnDrift}) {
        madi->Controls().UserCheck(id, platform::ui::BST_CHECKED);
        madi->OnCommand(id, platform::ui::BN_CLICKED);
    }
    EXPECT_EQ(madi->Apply(), S_OK);
    EXPECT_EQ(
        Sent(kernel::kDCCommandSetMADIMode),
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kernel::kDCCommandSetMADIMode, 1}}));
    EXPECT_EQ(Sent(kernel::kDCCommandSetMuteOnDrift),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                  {kernel::kDCCommandSetMuteOnDrift, 1}}));
    EXPECT_TRUE(Sent(kernel::kDCCommandSetMADIGroup).empty())
        << "a card of the second generation has no groups";
    EXPECT_EQ(madi->IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesOnBoardTest, AnAesEbuIICardSendsItsConverterModesUnderItsOwnElement) {
    SimulatedDaughterCard::Setup setup;
    setup.present = {kernel::kDCPresenceAESEBU2};
    // The variant is given to the card's program before the boot, so the page finds the converters
    // when it is made.
    Boot(setup, {{kernel::kDCCommandCardVariant, kernel::kDCVariantAESEBU2SRC}});
    CTarnDC4Page* aes = Find<CTarnDC4Page>();
    ASSERT_NE(aes, nullptr);
    aes->OnPageShown();
    EXPECT_TRUE(aes->IsAESEBUII());
    EXPECT_TRUE(aes->HasSRC());
    EXPECT_EQ(aes->GetRootNodeName().rfind(u"Tarn_DC8_", 0), 0u);
    EXPECT_EQ(aes->Controls().Combo(kAESHsrList)->GetCount(), 4);

    // The radio id is built from converter and mode: converter 1 with mode 3 must arrive as
    // kDCCommandSRCMode1 with argument 3.
    aes->Controls().UserCheck(AESRadioId(1, 3), platform::ui::BST_CHECKED);
    aes->OnCommand(AESRadioId(1, 3), platform::ui::BN_CLICKED);
    EXPECT_EQ(aes->Apply(), S_OK);
    EXPECT_EQ(
        Sent(kernel::kDCCommandSRCMode1),
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kernel::kDCCommandSRCMode1, 3}}));
    EXPECT_EQ(aes->IsPageDirty(), S_FALSE);
    // A converter the card refuses stays to be applied.
    card_->SetResult(kernel::kDCCommandSRCMode2, 1);
    aes->Controls().UserCheck(AESRadioId(2, 1), platform::ui::BST_CHECKED);
    aes->OnCommand(AESRadioId(2, 1), platform::ui::BN_CLICKED);
    // Apply returns S_OK even though the card refused the mode, so a caller learns of the refusal
    // only from the page staying dirty.
    EXPECT_EQ(aes->Apply(), S_OK);
    EXPECT_EQ(aes->IsPageDirty(), S_OK);
}

}  // namespace
}  // namespace tarn::ui::pages
