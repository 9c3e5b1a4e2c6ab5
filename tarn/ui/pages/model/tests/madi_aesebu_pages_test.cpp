// The MADI and AES/EBU card pages over a manager on DSP boards whose card keeps what it is sent:
// the channel groups by board count and frame mode, the texts that follow the rate, the word
// clock shown inverted, the converter matrix and its rule, the wire speed, the apply pattern
// with failing setters, and the elements of settings documents.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/dc_aesebu_page.h"
#include "tarn/ui/pages/model/dc_madi_page.h"
#include "tarn/ui/pages/model/page_factory.h"
#include "tarn/ui/pages/model/tests/board_pages_fixture.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::BoardPageKind;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;
using U16s = std::vector<std::u16string>;

// A test calls FitAt first, then sets what the card shall answer, then makes the page with Madi or
// Aes, which reads those answers. Both clear the recorded commands, so what Heard returns comes
// from the test's own actions and not from the opening of the page.
class CardPagesTest : public BoardPagesTest {
protected:
    // One board numbered 1234 with the cards of `codes`, the formats page at `rate`.
    void FitAt(std::set<ULONG> codes, LONG rate = TarnSR_48000, ULONG boards = 1) {
        // The cards and the board count must be settled before Attach, and the rate before Open,
        // because each step builds on what the one before it left.
        NextCards()[0] = std::move(codes);
        Attach(boards);
        Board(0).rates.insert(rate);
        Manager().State().m_nSamplingRate = static_cast<tagTarnSamplingRate>(rate);
        Open();
        // An ASSERT leaves only this function and not the test that called it. It is here to
        // report a rate the page did not accept, as every text and count that follows depends on
        // it.
        ASSERT_EQ(page->Values().samplingRate, rate);
        Card().inputSets.clear();
        Card().outputSets.clear();
    }
    CTarnDC2Page& Madi() {
        auto& p = Make<CTarnDC2Page>(BoardPageKind::MADI);
        // Showing the page makes it read the card, which is why the commands are cleared only
        // afterwards.
        p.OnPageShown();
        Card().commands.clear();
        return p;
    }
    // One class serves both generations and the kind tells it which one it is. The kind must match
    // the cards given to FitAt.
    CTarnDC4Page& Aes(BoardPageKind kind = BoardPageKind::AESEBU) {
        auto& p = Make<CTarnDC4Page>(kind);
        p.OnPageShown();
        Card().commands.clear();
        return p;
    }
    // The arguments the card heard with `command`, in order.
    std::vector<ULONG> Heard(ULONG command) {
        // The result is empty when the command was never sent, which several tests rely on to
        // prove silence.
        std::vector<ULONG> out;
        for (const auto& [c, argument] : Card().commands)
            if (c == command) out.push_back(argument);
        return out;
    }
    static bool Enabled(CVNPropertyPage& p, int id) { return p.Controls().IsWindowEnabled(id); }
    static bool Checked(CVNPropertyPage& p, int id) {
        return p.Controls().IsDlgButtonChecked(id) == BST_CHECKED;
    }
    static U16s Labels(CVNPropertyPage& p, const int (&ids)[8]) {
        U16s out;
        for (int id : ids) out.push_back(p.Controls().GetWindowText(id));
        return out;
    }
};

const std::set<ULONG> kLegacyMadi{kernel::kDCPresenceMADI};
// A second-generation MADI card reports both codes, while the AES/EBU II card below reports only
// its own.
const std::set<ULONG> kMadi2{kernel::kDCPresenceMADI, kernel::kDCPresenceMADI2};
const std::set<ULONG> kAesEbu{kernel::kDCPresenceAESEBU};
const std::set<ULONG> kAesEbu2{kernel::kDCPresenceAESEBU2};

// ---- MADI ----

TEST_F(CardPagesTest, OnTwoBoardsTheMadiGroupsAreOffAllOnAndNeverSent) {
    FitAt(kLegacyMadi, TarnSR_48000, 2);
    auto& p = Madi();
    // With more than one board the groups are fixed to on, and the controls, labels and frames are
    // disabled to match.
    EXPECT_EQ(p.BoardCount(), 2u);
    for (int g = 0; g < 8; ++g) {
        EXPECT_EQ(p.InputGroup(g), 1);
        EXPECT_EQ(p.OutputGroup(g), 1);
        for (int id : {kMADIFirstInputGroup + g, kMADIFirstOutputGroup + g, kMADIInputLabels[g],
                       kMADIOutputLabels[g]})
            EXPECT_FALSE(Enabled(p, id)) << id;
    }
    EXPECT_FALSE(Enabled(p, kMADIInputGroupsBox));
    EXPECT_FALSE(Enabled(p, kMADIOutputGroupsBox));
    // A document's groups cannot make the page dirty: the page never sends them.
    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC2_1234><InputGroup_1to8>0</InputGroup_1to8>"
                        u"<MADIMode>1</MADIMode></Tarn_DC2_1234>"),
              S_OK);
    // The document's 0 for the first group is dropped while its frame mode is taken. Had the 0
    // been kept, the page would stay dirty for good, since Apply sends no groups here.
    EXPECT_EQ(p.InputGroup(0), 1);
    EXPECT_EQ(p.Apply(), S_OK);
    EXPECT_EQ(Heard(kernel::kDCCommandSetMADIMode), std::vector<ULONG>{1});
    EXPECT_TRUE(Heard(kernel::kDCCommandSetMADIGroup).empty());
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesTest, OneLegacyBoardOffersGroup8InTheExtendedModeOnly) {
    FitAt(kLegacyMadi);
    auto& p = Madi();
    EXPECT_EQ(p.MadiMode(), 0);
    EXPECT_TRUE(Enabled(p, kMADIFirstInputGroup));
    // The standard frame carries 56 channels, which fills seven groups of eight. The eighth,
    // 57-64, exists only with the extended frame, so index 7 follows the mode.
    EXPECT_FALSE(Enabled(p, kMADIFirstInputGroup + 7));
    EXPECT_FALSE(Enabled(p, kMADIFirstOutputGroup + 7));
    ClickOn(p, kMADIExtended);
    EXPECT_TRUE(Enabled(p, kMADIFirstInputGroup + 7));
    EXPECT_TRUE(Enabled(p, kMADIFirstOutputGroup + 7));
    ClickOn(p, kMADIStandard);
    EXPECT_FALSE(Enabled(p, kMADIFirstInputGroup + 7));
    EXPECT_FALSE(Enabled(p, kMADIFirstOutputGroup + 7));
}

TEST_F(CardPagesTest, TheMadiTextsFollowTheRateFamily) {
    struct Case {
        LONG rate;
        const char16_t* standard;
        U16s labels;
    };
    // Each doubling of the rate halves the channels: 56, 28, 14 and 7 in the standard frame, and
    // 8, 4, 2 and 1 in each group. Group 3 is therefore 17-24 at 48 kHz but only 9-12 at 96 kHz.
    const Case cases[] = {
        {TarnSR_176400,
         u"Standard (14 channels)",
         {u"1-2", u"3-4", u"5-6", u"7-8", u"9-10", u"11-12", u"13-14", u"15-16"}},
        {TarnSR_96000,
         u"Standard (28 channels)",
         {u"1-4", u"5-8", u"9-12", u"13-16", u"17-20", u"21-24", u"25-28", u"29-32"}},
        {TarnSR_384000, u"Standard (7 channels)", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}},
        {TarnSR_48000,
         u"Standard (56 channels)",
         {u"1-8", u"9-16", u"17-24", u"25-32", u"33-40", u"41-48", u"49-56", u"57-64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // The rate is fixed when the boards are fitted, so each case gets a fixture of its own.
        // The framework's final TearDown then closes the last one.
        TearDown();
        SetUp();
        FitAt(kLegacyMadi, c.rate);
        auto& p = Madi();
        EXPECT_EQ(p.Controls().GetWindowText(kMADIStandard), c.standard);
        EXPECT_EQ(Labels(p, kMADIInputLabels), c.labels);
        EXPECT_EQ(Labels(p, kMADIOutputLabels), c.labels);
        const bool doubleRate = c.rate == TarnSR_96000;
        if (doubleRate || c.rate == TarnSR_48000) {
            EXPECT_EQ(Enabled(p, kMADIHighSampling), doubleRate);
            EXPECT_EQ(Enabled(p, kMADIWordClock), doubleRate);
        }
    }
}

TEST_F(CardPagesTest, TheWordClockBoxShowsTheCardFlagAtBaseRatesAndItsOppositeAbove) {
    for (LONG rate : {TarnSR_48000, TarnSR_96000}) {
        SCOPED_TRACE(rate);
        TearDown();
        SetUp();
        FitAt(kLegacyMadi, rate);
        // The card's answer is set after FitAt has made the card and before Madi reads it.
        Card().words[kernel::kDCCommandGetWordClockHalfRate] = 1;
        auto& p = Madi();
        EXPECT_EQ(p.WordClockFlag(), 1);
        EXPECT_EQ(Checked(p, kMADIWordClock), rate == TarnSR_48000);
        // The element holds the card's flag and not the state of the box, so a document means the
        // same at every rate.
        EXPECT_NE(SavedElement(p).find(u"<WordClock1_2SR>1</WordClock1_2SR>"),
                  std::u16string::npos);
        // Turning the box over turns the card flag over, whichever way the box shows it.
        ClickOn(p, kMADIWordClock, rate == TarnSR_48000 ? BST_UNCHECKED : BST_CHECKED);
        EXPECT_EQ(p.WordClockFlag(), 0);
        EXPECT_EQ(p.Apply(), S_OK);
        EXPECT_EQ(Heard(kernel::kDCCommandSetWordClockHalfRate), std::vector<ULONG>{0});
    }
}

TEST_F(CardPagesTest, MadiShowsCopyInhibitForConsumerAndMuteOnDriftForTheSecondGeneration) {
    FitAt(kLegacyMadi);
    auto& legacy = Madi();
    EXPECT_FALSE(legacy.IsMADI2());
    EXPECT_FALSE(Enabled(legacy, kMADIMuteOnDrift));
    EXPECT_FALSE(legacy.Controls().IsWindowVisible(kMADICopyInhibit));
    // Copy inhibit belongs to the consumer format, so the box appears and disappears with that
    // choice instead of being merely disabled.
    ClickOn(legacy, kMADIConsumer);
    EXPECT_TRUE(legacy.Controls().IsWindowVisible(kMADICopyInhibit));
    ClickOn(legacy, kMADIProfessional);
    EXPECT_FALSE(legacy.Controls().IsWindowVisible(kMADICopyInhibit));
    // A document's mute cannot reach a legacy card: it is not taken.
    EXPECT_EQ(LoadSheet(legacy,
                        u"<Tarn_DC2_1234><MuteInputWhenDrift>1</MuteInputWhenDrift>"
                        u"</Tarn_DC2_1234>"),
              S_OK);
    EXPECT_EQ(legacy.MuteOnDrift(), 0);

    // This ends the first page, so `legacy` must not be used from here on.
    TearDown();
    SetUp();
    FitAt(kMadi2);
    auto& second = Madi();
    EXPECT_TRUE(second.IsMADI2());
    EXPECT_TRUE(Enabled(second, kMADIMuteOnDrift));
    ClickOn(second, kMADIMuteOnDrift);
    EXPECT_EQ(second.Apply(), S_OK);
    EXPECT_EQ(Heard(kernel::kDCCommandSetMuteOnDrift), std::vector<ULONG>{1});
}

TEST_F(CardPagesTest, MadiGroupsAreSentInputsThenOutputsSkippingIndex2) {
    FitAt(kLegacyMadi);
    auto& p = Madi();
    ClickOn(p, kMADIFirstInputGroup, BST_CHECKED);
    ClickOn(p, kMADIFirstOutputGroup + 7, BST_CHECKED);
    EXPECT_EQ(p.Apply(), S_OK);
    std::vector<ULONG> expected;
    // Inputs take the indexes 0 to 8 without 2, and outputs 9 to 16. Input group 3 thus goes as 3
    // and output group 8 as 9 + 7 = 16.
    for (ULONG index : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u})
        expected.push_back(index | (index == 0 || index == 16 ? 0x80000000u : 0u));
    EXPECT_EQ(Heard(kernel::kDCCommandSetMADIGroup), expected);
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);
}

TEST_F(CardPagesTest, MadiFormatsGoForDsd64AndDxdAndADocumentSelectsDsd) {
    FitAt(kLegacyMadi);
    auto& p = Madi();
    PickOn(p, kDCOutputAudioFormat, u"DSD");
    EXPECT_EQ(p.Apply(), S_OK);
    // One choice in the list stands for two modes, so Apply has to set the format for both. With
    // only one of them set, the other mode would keep its old format.
    for (tagTarnAudioMode mode : {TarnAM_DSD64, TarnAM_DXD}) {
        tagTarnAudioDataFormat format{};
        ASSERT_EQ(Handler()->GetOutputAudioDataFormat(mode, &format), S_OK);
        EXPECT_EQ(format, TarnADF_DSD64) << mode;
    }
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC2_1234><InputAudioDataFormat>2</InputAudioDataFormat>"
                        u"<OutputAudioDataFormat>7</OutputAudioDataFormat></Tarn_DC2_1234>"),
              S_OK);
    // The input's 2 is a format in the list and is taken. The output's 7 is not, so the DSD
    // applied above stays.
    EXPECT_EQ(Selected(p, kDCInputAudioFormat), u"DSD");
    EXPECT_EQ(p.OutputAudioFormat(), kFormatDSD) << "a format the lists do not offer";
}

// ---- the apply pattern of both pages ----

struct ApplyCase {
    const char* name;
    bool aes;       // the AES/EBU page, else the MADI page
    ULONG command;  // the card command that fails or succeeds
    int control;    // what the user changes: a click, a radio of the matrix or a list
    // Null means that `control` is clicked; otherwise it is a list and this text is picked in it.
    const char16_t* pick = nullptr;  // the list's entry the user picks
};

TEST_F(CardPagesTest, ASettingIsAppliedOnlyWhenTheCardTookIt) {
    const ApplyCase cases[] = {
        {"frame mode", false, kernel::kDCCommandSetMADIMode, kMADIExtended},
        {"format", false, kernel::kDCCommandSetAESFormat, kMADIConsumer},
        {"copy inhibit", false, kernel::kDCCommandSetCopyInhibit, kMADICopyInhibit},
        {"mute on drift", false, kernel::kDCCommandSetMuteOnDrift, kMADIMuteOnDrift},
        {"group", false, kernel::kDCCommandSetMADIGroup, kMADIFirstInputGroup + 2},
        {"interleaved", false, kernel::kDCCommandSetInterleaved, kMADIHighSampling},
        {"word clock", false, kernel::kDCCommandSetWordClockHalfRate, kMADIWordClock},
        {"aes format", true, kernel::kDCCommandSetAESFormat, kAESConsumer},
        {"aes copy inhibit", true, kernel::kDCCommandSetCopyInhibit, kAESCopyInhibit},
        {"reference", true, kernel::kDCCommandSyncInput, kAESReferenceList, u"AES/EBU(3/4)"},
        {"converter 2", true, kernel::kDCCommandSRCMode2, AESRadioId(2, 1)},
        {"wire speed", true, kernel::kDCCommandHSRMode, kAESHsrList, u"88.2k / 96k"},
        {"dsd mapping", true, kernel::kDCCommandDSDInputMapping, kAESDsdInputMapping, u"P3D"},
    };
    for (const ApplyCase& c : cases) {
        for (bool fails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fails ? " refused" : " taken"));
            TearDown();
            SetUp();
            // The second MADI generation is needed for mute on drift, which a legacy card does not
            // offer.
            FitAt(c.aes ? kAesEbu : kMadi2);
            // The converter radios need a card with converters, so the variant is set before Aes
            // reads it.
            Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBUSRC;
            // The casts give both branches one common type, and only the chosen page is made.
            CTarnDCBasePage& p = c.aes ? static_cast<CTarnDCBasePage&>(Aes())
                                       : static_cast<CTarnDCBasePage&>(Madi());
            if (c.pick != nullptr)
                PickOn(p, c.control, c.pick);
            else
                ClickOn(p, c.control);
            // Without a change here the checks below would say nothing about Apply, so the test
            // stops.
            ASSERT_EQ(p.IsPageDirty(), S_OK);
            // The refusal begins after the page has read the card, so it meets the sending alone.
            if (fails) Card().failCommands = {c.command};
            EXPECT_EQ(p.Apply(), S_OK);
            EXPECT_FALSE(Heard(c.command).empty());
            EXPECT_EQ(p.IsPageDirty(), fails ? S_OK : S_FALSE);
            // The next Apply tries again what the card refused, and only that.
            Card().commands.clear();
            Card().failCommands.clear();
            EXPECT_EQ(p.Apply(), S_OK);
            // A setting the card took is not sent again, while a refused one is. After this second
            // Apply both rounds end with nothing left to send.
            EXPECT_EQ(Heard(c.command).empty(), !fails);
            EXPECT_EQ(p.IsPageDirty(), S_FALSE);
        }
    }
}

TEST_F(CardPagesTest, ARefusedPageSendsNothingAndCannotResetTheConverters) {
    // The refusal stands before any page is made, so the controls are disabled from the start. It
    // also holds for the MADI page further down, after the fixture is set up anew.
    sink.allow = false;
    sink.reasonText = u"The project is recording";
    FitAt(kAesEbu);
    auto& aes = Aes();
    // The card's note starts below the reason.
    EXPECT_EQ(aes.Controls().GetWindowText(kDCReasonText),
              u"This page is disabled for the following reason:\n"
              u"The project is recording\nNo SRC on this daughtercard");
    EXPECT_FALSE(Enabled(aes, kAESResetSRC));
    for (int id : {kAESReferenceList, kAESHsrList, kDCInputAudioFormat, AESRadioId(1, 2)})
        EXPECT_FALSE(Enabled(aes, id)) << id;
    ClickOn(aes, kAESResetSRC);
    ClickOn(aes, kAESConsumer);
    EXPECT_EQ(aes.Apply(), S_OK);
    // The empty list covers both ways a command could go out: the reset, which does not wait for
    // Apply, and the format, which does.
    EXPECT_TRUE(Card().commands.empty());

    TearDown();
    SetUp();
    FitAt(kLegacyMadi);
    auto& madi = Madi();
    EXPECT_FALSE(Enabled(madi, kMADIExtended));
    ClickOn(madi, kMADIExtended);
    EXPECT_EQ(madi.Apply(), S_OK);
    EXPECT_TRUE(Card().commands.empty());
}

// ---- AES/EBU ----

TEST_F(CardPagesTest, TheResetActsAtOnceOnTheFirstCardOnly) {
    FitAt(kAesEbu);
    auto& p = Aes();
    EXPECT_TRUE(Enabled(p, kAESResetSRC));
    ClickOn(p, kAESResetSRC);
    // The command goes out on the click itself. The page stays without changes because a reset is
    // an action, not a value that could be saved or applied later.
    EXPECT_EQ(Heard(kernel::kDCCommandResetSRC), std::vector<ULONG>{0});
    EXPECT_EQ(p.IsPageDirty(), S_FALSE);

    TearDown();
    SetUp();
    FitAt(kAesEbu2);
    auto& second = Aes(BoardPageKind::AESEBU2);
    EXPECT_TRUE(second.IsAESEBUII());
    EXPECT_FALSE(Enabled(second, kAESResetSRC));
    EXPECT_EQ(second.Title(), u"AES/EBU II(#1234)");
}

TEST_F(CardPagesTest, TheConverterRuleMutesDisablesAndMovesOnTheFirstCard) {
    FitAt(kAesEbu);
    Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBUSRC;
    auto& p = Aes();
    // Rows of the matrix equal the converter mode: 0 is "None", 2 is "Ref1/2", 3 is "Ref3/4" and 4
    // is "Ref5/6". AESRadioId counts columns from 1 but SrcMode from 0, so column 3 is SrcMode(2).
    // The test stops here if the card has no converters.
    ASSERT_TRUE(p.HasSRC());
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"");

    // Its own pair: only that pair is muted and nothing is taken from the others.
    ClickOn(p, AESRadioId(1, 2));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"Audio input muted on AES/EBU(1/2)\n");
    for (int col : {2, 3, 4}) EXPECT_TRUE(Enabled(p, AESRadioId(col, 2))) << col;

    // Another pair takes "Ref1/2" from the other columns and moves the one that had it.
    ClickOn(p, AESRadioId(1, 0));
    ClickOn(p, AESRadioId(3, 2));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"Audio input muted on AES/EBU(5/6)\n");
    // Column 1 now runs on a pair other than its own, so its input is muted and "Ref1/2" is no use
    // to the others. Column 3 had it and falls back to "None", which also ends the mute on 5/6.
    ClickOn(p, AESRadioId(1, 3));
    for (int col : {2, 3, 4}) EXPECT_FALSE(Enabled(p, AESRadioId(col, 2))) << col;
    EXPECT_TRUE(Checked(p, AESRadioId(3, 0)));
    EXPECT_EQ(p.SrcMode(0), 3);
    EXPECT_EQ(p.SrcMode(2), 0);
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"Audio input muted on AES/EBU(1/2)\n");
    // Column 2 on "Ref3/4" uses its own pair, so it takes nothing away and column 1 keeps the same
    // reference.
    ClickOn(p, AESRadioId(2, 3));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText),
              u"Audio input muted on AES/EBU(1/2)\nAudio input muted on AES/EBU(3/4)\n");
    EXPECT_EQ(p.Apply(), S_OK);
    // Only the final state is sent, once per column, although column 1 was clicked three times.
    EXPECT_EQ(Heard(kernel::kDCCommandSRCMode1), std::vector<ULONG>{3});
    EXPECT_EQ(Heard(kernel::kDCCommandSRCMode2), std::vector<ULONG>{3});
}

TEST_F(CardPagesTest, TheRulesPassesRepeatUntilNothingMoves) {
    FitAt(kAesEbu);
    Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBUSRC;
    auto& p = Aes();
    // Column 2 on "Ref5/6" takes "Ref3/4" from column 1, which then gives "Ref1/2" back.
    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC4_1234><SRCMode1>3</SRCMode1><SRCMode2>4</SRCMode2>"
                        u"</Tarn_DC4_1234>"),
              S_OK);
    // The modes start as 3 and 4. Column 1 takes "Ref1/2" from the others, then column 2 takes
    // "Ref3/4" and so moves column 1 to 0. Now nothing holds "Ref1/2" any more, which only another
    // pass finds out; a single one would leave it disabled in column 2.
    EXPECT_EQ(p.SrcMode(0), 0);
    EXPECT_EQ(p.SrcMode(1), 4);
    EXPECT_TRUE(Enabled(p, AESRadioId(2, 2)));
    EXPECT_FALSE(Enabled(p, AESRadioId(1, 3)));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"Audio input muted on AES/EBU(3/4)\n");
}

TEST_F(CardPagesTest, TheSecondGenerationMutesButTakesNothingAway) {
    FitAt(kAesEbu2);
    Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBU2SRC;
    auto& p = Aes(BoardPageKind::AESEBU2);
    // Columns 1 and 2 each refer to the other's pair. The first card would move one of them to
    // "None"; here both stay and only the muting follows.
    ClickOn(p, AESRadioId(2, 2));
    ClickOn(p, AESRadioId(1, 3));
    EXPECT_EQ(p.SrcMode(0), 3);
    EXPECT_EQ(p.SrcMode(1), 2);
    for (int col = 1; col <= 4; ++col)
        for (int row = 0; row < 6; ++row) EXPECT_TRUE(Enabled(p, AESRadioId(col, row)));
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText),
              u"Audio input muted on AES/EBU(1/2)\nAudio input muted on AES/EBU(3/4)\n");
}

TEST_F(CardPagesTest, ACardWithoutConvertersSaysSoAndOffersNoRadio) {
    FitAt(kAesEbu);
    Card().words[kernel::kDCCommandCardVariant] = 1;
    auto& p = Aes();
    EXPECT_FALSE(p.HasSRC());
    EXPECT_EQ(p.Controls().GetWindowText(kDCReasonText), u"No SRC on this daughtercard");
    for (int col = 1; col <= 4; ++col)
        for (int row = 0; row < 8; ++row) EXPECT_FALSE(Enabled(p, AESRadioId(col, row)));
    // The speed list does not depend on the converters and keeps its two entries.
    const CComboModel* speeds = p.Controls().Combo(kAESHsrList);
    EXPECT_EQ(speeds->GetCount(), 2);
}

TEST_F(CardPagesTest, EightFsToNFsFixesTheInputColumnsAndRetitlesTheMatrix) {
    FitAt(kAesEbu2, TarnSR_352800);
    Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBU2SRC;
    auto& p = Aes(BoardPageKind::AESEBU2);
    // This speed gives the four columns new roles: the first two become outputs and the last two
    // inputs.
    PickOn(p, kAESHsrList, u"8FS to nFS");
    U16s titles;
    for (int col = 0; col < 4; ++col)
        titles.push_back(p.Controls().GetWindowText(kAESColumnGroup + col));
    EXPECT_EQ(titles, (U16s{u"Out 1/2", u"Out 3/4", u"In 1/2", u"In 3/4"}));
    EXPECT_EQ(p.Controls().GetWindowText(kAESHsrGroup),
              u"High Sampling Frequency (4 Inputs / 4 Outputs)");
    // The input columns are held on row 1, with every radio disabled so that the user cannot leave
    // it.
    for (int col : {3, 4}) {
        EXPECT_TRUE(Checked(p, AESRadioId(col, 1))) << col;
        for (int row = 0; row < 8; ++row) EXPECT_FALSE(Enabled(p, AESRadioId(col, row)));
    }
    // The output columns start on row 2, as rows 0 and 1 are not offered to them, but they may
    // move on from there.
    for (int col : {1, 2}) {
        EXPECT_TRUE(Checked(p, AESRadioId(col, 2))) << col;
        EXPECT_FALSE(Enabled(p, AESRadioId(col, 0)));
        EXPECT_FALSE(Enabled(p, AESRadioId(col, 1)));
        EXPECT_TRUE(Enabled(p, AESRadioId(col, 3)));
    }
    // The forced radios are the page's values as well, not just what it shows.
    EXPECT_EQ(p.SrcMode(0), 2);
    EXPECT_EQ(p.SrcMode(2), 1);
    // Back to a plain speed, the matrix is whole again.
    PickOn(p, kAESHsrList, u"88.2k / 96k");
    EXPECT_EQ(p.Controls().GetWindowText(kAESColumnGroup + 2), u"5/6");
    EXPECT_TRUE(Enabled(p, AESRadioId(3, 0)));
}

TEST_F(CardPagesTest, TheWireSpeedTextFollowsRateSpeedAndCard) {
    struct Case {
        LONG rate;
        const char16_t* speed;
        bool second;
        const char16_t* text;
    };
    // The counts are 24 times the wire speed over the sampling rate: 352.8 kHz is eight times the
    // lowest speed, which leaves 3, and twice the highest, which leaves 12. A wire faster than the
    // rate has no count, so the parentheses stay empty. The third speed is picked on the second
    // card.
    const Case cases[] = {
        {TarnSR_48000, u"44.1k / 48k", false, u"24 Inputs / 24 Outputs"},
        {TarnSR_48000, u"88.2k / 96k", false, u""},
        {TarnSR_96000, u"44.1k / 48k", false, u"12 Inputs / 12 Outputs"},
        {TarnSR_96000, u"88.2k / 96k", false, u"24 Inputs / 24 Outputs"},
        {TarnSR_176400, u"88.2k / 96k", false, u"12 Inputs / 12 Outputs"},
        {TarnSR_176400, u"176.4k / 192k", true, u"24 Inputs / 24 Outputs"},
        {TarnSR_352800, u"44.1k / 48k", false, u"3 Inputs / 3 Outputs"},
        {TarnSR_352800, u"176.4k / 192k", true, u"12 Inputs / 12 Outputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Utf16ToUtf8(c.speed) + " at " + std::to_string(c.rate));
        TearDown();
        SetUp();
        FitAt(c.second ? kAesEbu2 : kAesEbu, c.rate);
        auto& p = Aes(c.second ? BoardPageKind::AESEBU2 : BoardPageKind::AESEBU);
        PickOn(p, kAESHsrList, c.speed);
        EXPECT_EQ(p.Controls().GetWindowText(kAESHsrGroup),
                  u"High Sampling Frequency (" + std::u16string(c.text) + u")");
    }
}

TEST_F(CardPagesTest, DsdEnablesTheMappingListAndDocumentsKeepToTheirCard) {
    FitAt(kAesEbu);
    Card().words[kernel::kDCCommandCardVariant] = kernel::kDCVariantAESEBUSRC;
    auto& p = Aes();
    PickOn(p, kDCInputAudioFormat, u"DSD");
    EXPECT_TRUE(Enabled(p, kAESDsdInputMapping));
    // The mapping matters for DSD only, so choosing another format disables its list again.
    PickOn(p, kDCInputAudioFormat, u"DXD");
    EXPECT_FALSE(Enabled(p, kAESDsdInputMapping));

    EXPECT_EQ(p.GetRootNodeName(), u"Tarn_DC4_1234");
    // The element's name carries both the page and the board number. An element of another card
    // fails the load, and its mode 4 must not show up in the page.
    EXPECT_EQ(LoadSheet(p, u"<Tarn_DC8_1234><SRCMode1>4</SRCMode1></Tarn_DC8_1234>"), E_FAIL);
    EXPECT_EQ(p.SrcMode(0), 0);
    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC4_1234><SRCMode1>4</SRCMode1><Reference>131072</Reference>"
                        u"</Tarn_DC4_1234>"),
              S_OK);
    EXPECT_TRUE(Checked(p, AESRadioId(1, 4)));
    EXPECT_EQ(p.SrcMode(0), 4);
    // 131072 is 0x20000, the same value the page still holds at the end of this test.
    EXPECT_EQ(Selected(p, kAESReferenceList), u"AES/EBU(3/4)");
    const std::u16string saved = SavedElement(p);
    EXPECT_NE(saved.find(u"<SRCMode1>4</SRCMode1><SRCMode2>0</SRCMode2>"), std::u16string::npos)
        << platform::Utf16ToUtf8(saved);

    // What no choice offers: a mode shows and goes as "None", the rest is not taken.
    EXPECT_EQ(LoadSheet(p,
                        u"<Tarn_DC4_1234><SRCMode1>9</SRCMode1><Reference>12345</Reference>"
                        u"<DSDInputMapping>5</DSDInputMapping></Tarn_DC4_1234>"),
              S_OK);
    EXPECT_TRUE(Checked(p, AESRadioId(1, 0)));
    EXPECT_EQ(p.SrcMode(0), 0);
    // The reference keeps the value of the earlier document and the mapping stays 0, whereas mode
    // 9 replaced the 4 with 0. Unknown modes are thus turned into "None" and not ignored.
    EXPECT_EQ(p.Reference(), 0x20000);
    EXPECT_EQ(p.DsdInputMapping(), 0);
}

}  // namespace
}  // namespace tarn::ui::pages::testing
