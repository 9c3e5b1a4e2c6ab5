// The card pages over a simulated DSP board booted by its kernel handler, with TDIF and SDIF
// cards answering from the board's program: what the pages send is what the card records.

#include <gtest/gtest.h>

#include "tarn/ui/pages/model/dc_card_pages.h"
#include "tarn/ui/pages/model/tests/card_board_fixture.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::ui::pages {
namespace {

using platform::devices::dspcard::SimulatedDaughterCard;
using testing::CardPagesOnBoardTest;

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
    tdif->Controls().UserSelect(kTDIFReferenceList, 2);
    tdif->OnCommand(kTDIFReferenceList, platform::ui::CBN_SELCHANGE);
    EXPECT_EQ(references->GetText(2), u"TDIF Rear0");
    EXPECT_EQ(tdif->Apply(), S_OK);
    const auto sent = Sent(71);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, ConvertInputSignal(0x40000000u));
    EXPECT_EQ(tdif->IsPageDirty(), S_FALSE);

    EXPECT_EQ(sdif->SdifFormat(), 0);
    sdif->Controls().UserCheck(kSDIF3, platform::ui::BST_CHECKED);
    sdif->Controls().UserCheck(kSDIF2, platform::ui::BST_UNCHECKED);
    EXPECT_EQ(sdif->Apply(), S_OK);
    EXPECT_EQ(Sent(202), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{202, 1}}));
    EXPECT_EQ(sdif->IsPageDirty(), S_FALSE);
}

}  // namespace
}  // namespace tarn::ui::pages
