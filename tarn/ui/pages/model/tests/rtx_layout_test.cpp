// The channel layout of the real-time core routing pages as one table: card, mode, rate factor,
// bus mode, the card page's values, the wire and the variant give the groups, the rows with
// their bank and channel labels and first-of-bank flags, and the legend label.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/ui/pages/model/rtx_channel_layout.h"

namespace tarn::ui::pages::testing {
namespace {

using kernel::kDCVariantAESEBU2SRC;
using kernel::kDCVariantAESEBUSRC;
using Mode = RtxRoutingMode;

// One expected row, checked at a chosen position. The index counts from 0 in layout.rows and is
// not a group number: with groups 4 to 8 at factor 8, row 0 belongs to group 4.
struct Row {
    int index;
    const char16_t* bank;
    const char16_t* label;
    bool first;
};

// One line of the table: the card and query values that go into LayoutRtxBoard, then what must
// come out. Groups are compared as a whole and rows by count, while labels are checked only at the
// probes, so a case with no probes still pins groups and count.
struct Case {
    const char* name;
    RtxBoardCard card;
    Mode mode;
    // Rate factor, which sets how many of a group's 8 slots one row takes. A group gives 8 / f
    // rows, so ADAT with 2 groups has 16 rows at 1 and 4 rows at 4, where a label spans four
    // channels such as "5-8". The DXD and DSD cases all use 8.
    int f;
    bool eightSlots;
    bool input;
    // Empty when the card's page gives no values, which is not the same as a page with default
    // values. MADI in DXD mode has 16 rows without its page, but 7 with a standard page whose
    // format is 1.
    std::optional<MadiPageValues> madi;
    std::optional<AesPageValues> aes;
    std::vector<int> groups;
    size_t rows;
    std::vector<Row> probes;
};

// Sets the interface flag that goes with the type, so an AES/EBU card has its interface unless
// WithoutInterface clears it. Variant and capability answers keep their defaults, and the serial
// 1234 is the one the label test expects.
RtxBoardCard Card(LONG type) {
    RtxBoardCard card;
    card.type = type;
    card.serial = 1234;
    card.hasAes = type == TarnDCT_AESEBU;
    card.hasAes2 = type == TarnDCT_AESEBU_II;
    return card;
}
// The mappings here are the card's own, which count when no page is given: output mapping 1 with
// an empty page yields the P3D layout with 6 groups.
RtxBoardCard Variant(LONG type, ULONG variant, LONG inMapping = 0, LONG outMapping = 0) {
    RtxBoardCard card = Card(type);
    card.variant = variant;
    card.dsdInputMapping = inMapping;
    card.dsdOutputMapping = outMapping;
    return card;
}
// An empty answer means that the query brought none, and differs from an answer of 0. For AES/EBU
// II in DSD mode, 0 leaves no rows, while no answer still gives 8.
RtxBoardCard Answering(LONG type, std::optional<ULONG> dsd, std::optional<ULONG> dxd) {
    RtxBoardCard card = Card(type);
    card.dsdAnswer = dsd;
    card.dxdAnswer = dxd;
    return card;
}
// Keeps the type but clears both flags. This empties the DSD layout and also changes the label of
// the second AES/EBU card.
RtxBoardCard WithoutInterface(LONG type) {
    RtxBoardCard card = Card(type);
    card.hasAes = card.hasAes2 = false;
    return card;
}
// Both ends are included: Range(4, 8) gives 4, 5, 6, 7, 8, the five groups of the Sony case with
// converters.
std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    for (int g = first; g <= last; ++g) out.push_back(g);
    return out;
}
// One format serves input and output. The cases pass 1 for a DXD wire and 2 for a DSD wire.
MadiPageValues Madi(bool extended, LONG format = 1) {
    return MadiPageValues{extended, format, format};
}
// The argument order is not that of the struct: format comes second here but fills the last two
// fields, after the mappings. Aes(0, 2, 1) means hsr 0, format 2 both ways and input mapping 1.
AesPageValues Aes(LONG hsr, LONG format = 2, LONG inMapping = 0, LONG outMapping = 0) {
    return AesPageValues{hsr, inMapping, outMapping, format, format};
}
// Short name for the table; it converts to whichever optional the position needs, page values or
// capability answers.
const std::nullopt_t none = std::nullopt;

// clang-format off
const Case kCases[] = {
    {"ADAT 1FS", Card(TarnDCT_ADAT), Mode::Pcm, 1, false, true, none, none, Range(1, 2), 16,
     {{0, u"Optical A", u"1", true}, {1, u"Optical A", u"2", false},
      {8, u"Optical B", u"1", true}}},
    {"ADAT 4FS", Card(TarnDCT_ADAT), Mode::Pcm, 4, false, true, none, none, Range(1, 2), 4,
     {{1, u"Optical A", u"5-8", false}, {2, u"Optical B", u"1-4", true}}},
    {"MADI without its page", Card(TarnDCT_MADI), Mode::Pcm, 1, false, true, none, none, Range(1, 7),
     56, {{8, u"MADI 9-16", u"9", true}, {55, u"MADI 49-56", u"56", false}}},
    {"MADI 2FS extended", Card(TarnDCT_MADI), Mode::Pcm, 2, false, true, Madi(true), none, Range(1, 8),
     32,
     {{0, u"MADI 1-4", u"1-2", true}, {4, u"MADI 5-8", u"9-10", true},
      {5, u"MADI 5-8", u"11-12", false}, {6, u"MADI 5-8", u"13-14", false},
      {7, u"MADI 5-8", u"15-16", false}, {28, u"MADI 29-32", u"57-58", true}}},
    {"MADI 8FS standard", Card(TarnDCT_MADI), Mode::Pcm, 8, false, false, Madi(false), none,
     Range(1, 7), 7, {{0, u"MADI 1", u"1-8", true}, {6, u"MADI 7", u"49-56", true}}},
    {"MADI2 PCM", Card(TarnDCT_MADI2), Mode::Pcm, 1, false, true, none, none, {}, 0, {}},
    {"MADI2 DXD", Card(TarnDCT_MADI2), Mode::Dxd, 8, false, true, none, none, {}, 0, {}},
    {"MADI2 DSD", Card(TarnDCT_MADI2), Mode::Dsd, 8, false, true, none, none, {}, 0, {}},
    {"no card", Card(TarnDCT_UNKNOWN), Mode::Pcm, 1, false, true, none, none, {}, 0, {}},
    {"DUAL 1FS", Card(TarnDCT_DUAL), Mode::Pcm, 1, false, true, none, none, Range(1, 2), 12,
     {{0, u"Rear0 - AES/EBU", u"XLR 1.L", true}, {8, u"Front - Analog", u"XLR 1", true}}},
    {"DUAL 2FS", Card(TarnDCT_DUAL), Mode::Pcm, 2, false, true, none, none, Range(1, 1), 4,
     {{3, u"Rear0 - AES/EBU", u"XLR 4(L+R)", false}}},
    {"DUAL 8FS", Card(TarnDCT_DUAL), Mode::Pcm, 8, false, true, none, none, Range(1, 1), 1,
     {{0, u"Rear0 - AES/EBU", u"XLR 1-4", true}}},
    {"AES/EBU 1FS", Card(TarnDCT_AESEBU), Mode::Pcm, 1, false, true, none, none, Range(1, 3), 24,
     {{8, u"Rear0", u"XLR 1.L", true}, {23, u"Rear1", u"XLR 4.R", false}}},
    {"AES/EBU II 2FS at 88.2k/96k", Card(TarnDCT_AESEBU_II), Mode::Pcm, 2, false, true, none, Aes(1),
     Range(1, 6), 24, {{9, u"Rear0", u"XLR 1.R", false}}},
    {"AES/EBU II 2FS in the 8-slot mode", Card(TarnDCT_AESEBU_II), Mode::Pcm, 2, true, true, none,
     Aes(1), Range(1, 3), 12, {{4, u"Rear0", u"XLR 1(L+R)", true}}},
    {"AES/EBU 2FS without its page", Card(TarnDCT_AESEBU), Mode::Pcm, 2, false, true, none, none,
     Range(1, 3), 12, {}},
    {"AES/EBU 4FS at 88.2k/96k", Card(TarnDCT_AESEBU), Mode::Pcm, 4, false, true, none, Aes(1),
     Range(1, 6), 12, {{1, u"Front", u"XLR 2(L+R)", false}}},
    {"AES/EBU II 4FS at 176.4k/192k", Card(TarnDCT_AESEBU_II), Mode::Pcm, 4, false, true, none, Aes(2),
     Range(1, 12), 24, {{16, u"Rear1", u"XLR 1.L", true}}},
    {"AES/EBU II 4FS at 8FS to nFS", Card(TarnDCT_AESEBU_II), Mode::Pcm, 4, false, true, none, Aes(3),
     Range(1, 3), 6, {{1, u"Front", u"XLR 3-4", false}}},
    {"AES/EBU 4FS with a speed of the second card", Card(TarnDCT_AESEBU), Mode::Pcm, 4, false, true,
     none, Aes(2), Range(1, 3), 6, {}},
    {"AES/EBU II 4FS in the 8-slot mode", Card(TarnDCT_AESEBU_II), Mode::Pcm, 4, true, true, none,
     Aes(2), Range(1, 3), 6, {}},
    {"AES/EBU II 8FS at 8FS to nFS", Card(TarnDCT_AESEBU_II), Mode::Pcm, 8, false, true, none, Aes(3),
     Range(1, 4), 4,
     {{0, u"Front", u"XLR 1.L", true}, {1, u"Front", u"XLR 1.R", false},
      {2, u"Front", u"XLR 2.L", false}, {3, u"Front", u"XLR 2.R", false}}},
    {"AES/EBU II 8FS at 176.4k/192k", Card(TarnDCT_AESEBU_II), Mode::Pcm, 8, false, true, none, Aes(2),
     Range(1, 12), 12, {{11, u"Rear1", u"XLR 4(L+R)", false}}},
    {"AES/EBU II 8FS in the 8-slot mode", Card(TarnDCT_AESEBU_II), Mode::Pcm, 8, true, true, none,
     Aes(3), Range(1, 3), 3, {{2, u"Rear1", u"XLR 1-4", true}}},
    {"SDIF 1FS", Card(TarnDCT_SDIF), Mode::Pcm, 1, false, true, none, none, Range(1, 1), 8,
     {{4, u"Rear0", u"1", true}}},
    {"SDIF 2FS", Card(TarnDCT_SDIF), Mode::Pcm, 2, false, true, none, none, {}, 0, {}},
    {"TDIF 2FS", Card(TarnDCT_TDIF), Mode::Pcm, 2, false, true, none, none, Range(1, 3), 12,
     {{4, u"Rear0", u"1-2", true}, {11, u"Rear1", u"7-8", false}}},
    {"SDIF DSD", Card(TarnDCT_SDIF), Mode::Dsd, 8, false, true, none, none, Range(1, 8), 8,
     {{0, u"Front DSD", u"1", true}, {1, u"", u"2", false}, {4, u"Rear0 DSD", u"1", true},
      {7, u"", u"4", false}}},
    {"DSD AES/EBU with converters, Sony", Variant(TarnDCT_AESEBU, kDCVariantAESEBUSRC), Mode::Dsd, 8,
     false, true, none, Aes(0, 2, 0), Range(4, 8), 5,
     {{0, u"Rear0", u"Sony (XLR 1-4)", true}, {2, u"Rear0", u"Sony (XLR 1-4)", false},
      {3, u"Rear1", u"Sony (XLR 1-4)", true}, {4, u"Rear1", u"Sony (XLR 1-4)", false}}},
    {"DSD AES/EBU with converters, P3D", Variant(TarnDCT_AESEBU, kDCVariantAESEBUSRC), Mode::Dsd, 8,
     false, true, none, Aes(0, 2, 1), Range(3, 6), 4, {{0, u"Rear0", u"P3D (XLR 1-3)", true}}},
    {"DSD AES/EBU plain, Sony", Variant(TarnDCT_AESEBU, 0), Mode::Dsd, 8, false, true, none,
     Aes(0, 2, 0), Range(1, 8), 8, {{3, u"Rear0", u"Sony (XLR 1-4)", true}}},
    {"DSD AES/EBU II without its page: the card's P3D output",
     Variant(TarnDCT_AESEBU_II, kDCVariantAESEBUSRC, 0, 1), Mode::Dsd, 8, false, false, none, none, Range(1, 6), 6,
     {{1, u"Front", u"P3D (XLR 1-3)", false}, {2, u"Rear0", u"P3D (XLR 1-3)", true}}},
    {"DSD AES/EBU II on a PCM wire", Card(TarnDCT_AESEBU_II), Mode::Dsd, 8, false, true, none, Aes(2, 1),
     {}, 0, {}},
    {"DSD AES/EBU without its interface", WithoutInterface(TarnDCT_AESEBU), Mode::Dsd, 8, false, true,
     none, none, {}, 0, {}},
    {"DSD answered 0 by the card", Answering(TarnDCT_AESEBU_II, 0, 1), Mode::Dsd, 8, false, true, none,
     none, {}, 0, {}},
    {"DSD capability asked in vain", Answering(TarnDCT_AESEBU_II, none, none), Mode::Dsd, 8, false, true,
     none, none, Range(1, 8), 8, {}},
    {"DSD MADI", Card(TarnDCT_MADI), Mode::Dsd, 8, false, true, none, none, Range(1, 16), 16,
     {{0, u"DSD Ch1", u"DSD Ch1", true}, {15, u"DSD Ch16", u"DSD Ch16", true}}},
    {"DSD MADI on a DXD wire", Card(TarnDCT_MADI), Mode::Dsd, 8, false, true, Madi(true, 1), none, {},
     0, {}},
    {"DSD MADI answering 0", Answering(TarnDCT_MADI, 0, 1), Mode::Dsd, 8, false, true, none, none, {},
     0, {}},
    {"DXD MADI standard", Card(TarnDCT_MADI), Mode::Dxd, 8, false, true, Madi(false, 1), none,
     Range(1, 7), 7, {{6, u"DXD Ch7", u"DXD Ch7", true}}},
    {"DXD MADI extended", Card(TarnDCT_MADI), Mode::Dxd, 8, false, true, Madi(true, 1), none,
     Range(1, 8), 8, {}},
    {"DXD MADI on a DSD wire", Card(TarnDCT_MADI), Mode::Dxd, 8, false, true, Madi(false, 2), none,
     Range(1, 16), 16, {{9, u"DSD Ch10", u"DSD Ch10", true}}},
    {"DXD MADI without its page", Card(TarnDCT_MADI), Mode::Dxd, 8, false, true, none, none,
     Range(1, 16), 16, {}},
    {"DXD MADI answered 0 for DXD", Answering(TarnDCT_MADI, 1, 0), Mode::Dxd, 8, false, true,
     none, none, {}, 0, {}},
    {"DXD AES/EBU II answered 0 for DXD", Answering(TarnDCT_AESEBU_II, 1, 0), Mode::Dxd, 8,
     false, true, none, Aes(2, 1), {}, 0, {}},
    {"DXD AES/EBU II at 176.4k/192k", Card(TarnDCT_AESEBU_II), Mode::Dxd, 8, false, true, none,
     Aes(2, 1), Range(1, 12), 12, {{4, u"Rear0", u"XLR 1", true}}},
    {"DXD AES/EBU II at 8FS to nFS", Card(TarnDCT_AESEBU_II), Mode::Dxd, 8, false, true, none, Aes(3, 1),
     Range(1, 4), 4, {{3, u"Front", u"XLR 2.R", false}}},
    {"DXD AES/EBU at 88.2k/96k", Card(TarnDCT_AESEBU), Mode::Dxd, 8, false, true, none, Aes(1, 1),
     Range(1, 6), 6, {{2, u"Rear0", u"XLR 1-2", true}}},
    {"DXD AES/EBU in the 8-slot mode", Card(TarnDCT_AESEBU), Mode::Dxd, 8, true, true, none, Aes(1, 1),
     Range(1, 3), 3, {{1, u"Rear0", u"XLR 1-4", true}}},
};
// clang-format on

// A case shows as its name in the test list.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RtxLayoutTest : public ::testing::TestWithParam<Case> {};

TEST_P(RtxLayoutTest, GroupsAndRows) {
    const Case& c = GetParam();
    RtxLayoutQuery q;
    q.mode = c.mode;
    q.rateFactor = c.f;
    q.eightSlots = c.eightSlots;
    q.input = c.input;
    q.madi = c.madi;
    q.aes = c.aes;
    // Example, MADI extended at 2FS: 8 groups x 8 / 2 = 32 rows. Row 28 starts at slot 28 x 2 =
    // 56, so it is labelled "57-58" and opens the last bank, "MADI 29-32".
    const RtxBoardLayout layout = LayoutRtxBoard(c.card, q);
    EXPECT_EQ(layout.groups, c.groups);
    // Stops the case on a wrong count, since the probe indexes are only meaningful for the
    // expected one and at() throws past the end.
    ASSERT_EQ(layout.rows.size(), c.rows);
    for (const Row& probe : c.probes) {
        const RtxChannelRow& row = layout.rows.at(probe.index);
        EXPECT_EQ(row.bank, probe.bank) << "row " << probe.index;
        EXPECT_EQ(row.label, probe.label) << "row " << probe.index;
        // The flag follows the bank, not the group. AES/EBU II at 8FS with hsr 3 has four groups
        // of one row, all in "Front", and only row 0 is first; in DSD MADI each channel is its own
        // bank, so row 15 is first too.
        EXPECT_EQ(row.firstOfBank, probe.first) << "row " << probe.index;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so two case names must differ in more than punctuation. "ADAT 1FS" becomes "ADAT_1FS".
INSTANTIATE_TEST_SUITE_P(Cards, RtxLayoutTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // The cast in the loop matters because std::isalnum is undefined for negative char values.
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// Groups, rows and the names kept per board agree: n groups give n x 8 / f rows, but for the
// DUAL card's analog bank at 1FS.
TEST(RtxLayoutAgreement, RowsFollowTheGroupsEverywhere) {
    // Runs over plain numbers, so types that have no layout are included; they pass with 0 groups
    // and 0 rows. PCM takes all four rate factors, DXD and DSD only 8.
    for (LONG type = 0; type <= 8; ++type)
        for (const Mode mode : {Mode::Pcm, Mode::Dxd, Mode::Dsd})
            for (const int f : mode == Mode::Pcm ? std::vector<int>{1, 2, 4, 8} : std::vector{8})
                for (LONG hsr = 0; hsr <= 3; ++hsr)
                    for (const bool eightSlots : {false, true})
                        for (const LONG format : {1, 2}) {
                            RtxLayoutQuery q;
                            q.mode = mode;
                            q.rateFactor = f;
                            q.eightSlots = eightSlots;
                            // The input mapping follows the lowest bit of hsr: 0 and 2 run with
                            // mapping 0, 1 and 3 with mapping 1. The output mapping stays 0.
                            q.aes = Aes(hsr, format, hsr & 1);
                            // The same bit drives the MADI page, so odd hsr values mean extended.
                            // Both pages are always present here; layouts without a page are
                            // covered by the table.
                            q.madi = Madi(hsr & 1, format);
                            // Every type gets the same variant, including cards that are not
                            // AES/EBU.
                            const RtxBoardLayout layout =
                                LayoutRtxBoard(Variant(type, kDCVariantAESEBUSRC), q);
                            // DUAL at 1FS has 2 groups but 12 rows, 8 digital and 4 analog, where
                            // the rule would ask for 16. The skip leaves out the order and range
                            // checks for it as well.
                            if (type == TarnDCT_DUAL && f == 1) continue;
                            // Multiplying before dividing keeps the result exact for each factor
                            // used: 3 groups at factor 4 give 24 / 4 = 6 rows.
                            EXPECT_EQ(layout.rows.size(), layout.groups.size() * 8 / f)
                                << "type " << type << " f " << f << " hsr " << hsr;
                            EXPECT_TRUE(std::is_sorted(layout.groups.begin(), layout.groups.end()));
                            // 16 is reached by MADI carrying DSD, which has one group per channel.
                            for (int g : layout.groups) EXPECT_TRUE(g >= 1 && g <= 16);
                            // Many combinations have no rows, and front() on an empty vector is
                            // undefined. Where there are rows, the first must open a bank.
                            if (!layout.rows.empty()) {
                                EXPECT_TRUE(layout.rows.front().firstOfBank);
                            }
                        }
}

// The SRC label needs the variant that belongs to the card type: kDCVariantAESEBUSRC marks the
// first AES/EBU card, but on the second it leaves the plain label, which changes only with
// kDCVariantAESEBU2SRC. Spelling is part of the check: the second card reads "AES/EBU II" when
// plain, but "AESEBU II" with SRC or without its interface. MADI2 is labelled like an unknown
// card.
TEST(RtxLayoutLabels, ByCardAndVariant) {
    const struct {
        RtxBoardCard card;
        const char16_t* label;
    } labels[] = {
        {Card(TarnDCT_ADAT), u"ADAT (# 1234)"},
        {Card(TarnDCT_MADI), u"MADI (# 1234)"},
        {Card(TarnDCT_DUAL), u"DUAL (# 1234)"},
        {Card(TarnDCT_SDIF), u"SDIF (# 1234)"},
        {Card(TarnDCT_TDIF), u"TDIF (# 1234)"},
        {Card(TarnDCT_MADI2), u"Unknown (# 1234)"},
        {Card(TarnDCT_UNKNOWN), u"Unknown (# 1234)"},
        {Variant(TarnDCT_AESEBU, kDCVariantAESEBUSRC), u"AES/EBU-SRC (# 1234)"},
        {Variant(TarnDCT_AESEBU, 0), u"AES/EBU (# 1234)"},
        {Card(TarnDCT_AESEBU), u"AES/EBU (# 1234)"},
        {Variant(TarnDCT_AESEBU_II, kDCVariantAESEBU2SRC), u"AESEBU II SRC (# 1234)"},
        {Variant(TarnDCT_AESEBU_II, kDCVariantAESEBUSRC), u"AES/EBU II (# 1234)"},
        {WithoutInterface(TarnDCT_AESEBU_II), u"AESEBU II (# 1234)"},
    };
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
    for (const auto& l : labels)
        EXPECT_EQ(platform::Utf16ToUtf8(RtxBoardLabel(l.card)), platform::Utf16ToUtf8(l.label));
}

}  // namespace
}  // namespace tarn::ui::pages::testing
