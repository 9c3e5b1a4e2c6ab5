// The channel groups each daughter card offers on each DSP-card routing page, the slot labels
// and the internal-bus choices, as one table per question.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/wstring.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/typelib/tarnlib_types.h"
#include "tarn/ui/pages/model/dsp_routing_groups.h"

namespace tarn::ui::pages {
namespace {

using Mode = DspRoutingMode;

// One row of the table: a query and what ListBoardGroups must return for it. An empty label with
// no names means the card offers nothing on that page.
struct GroupCase {
    // Traced with each failure, so a broken row can be found by its description.
    const char* what;
    GroupQuery query;
    std::u16string label;
    std::vector<std::u16string> names;
    std::vector<ULONG> values;  // empty: 1 … names
};

// Builds a query with the common settings: two boards, not ZORMA, input side. Fields not set here
// keep GroupQuery's own defaults, and the rows labelled speed 0 or DSD on the wire depend on
// those. The serial 123 appears in the expected labels as "(#  123)", padded with two spaces to
// five characters.
GroupQuery Q(Mode mode, LONG type, ULONG boards = 2, bool zorma = false, bool input = true) {
    GroupQuery q;
    q.mode = mode;
    q.cardType = type;
    q.serial = 123;
    q.boardCount = boards;
    q.zorma = zorma;
    q.input = input;
    return q;
}

template <typename Change>
GroupQuery With(GroupQuery q, Change change) {
    // The query came in by value, so the change touches a copy. Returning it lets calls nest:
    // With(With(q, dxdWire), speed(2)) sets both the wire format and the speed.
    change(q);
    return q;
}

std::vector<GroupCase> Cases() {
    const auto madiExtended = [](GroupQuery& q) { q.madiExtended = true; };
    // Returns a second lambda that holds the speed by value, since the parameter is gone by the
    // time With runs it.
    const auto speed = [](LONG s) { return [s](GroupQuery& q) { q.wireSpeed = s; }; };
    // Moves MADI and AES/EBU from one page to the other: with DXD on the wire their DSD page is
    // empty and the DXD page lists the groups.
    const auto dxdWire = [](GroupQuery& q) { q.wireFormat = kWireDXD; };
    // Rows on the DSD and DXD pages without this setting expect Sony names for AES/EBU cards.
    const auto p3d = [](GroupQuery& q) { q.dsdMapping = kMappingP3D; };
    // For the first AES/EBU card only; the AES/EBU II row sets that card's own converter variant
    // instead.
    const auto src = [](GroupQuery& q) { q.cardVariant = kernel::kDCVariantAESEBUSRC; };
    const std::vector<std::u16string> madi7 = {u"1-8",   u"9-16",  u"17-24", u"25-32",
                                               u"33-40", u"41-48", u"49-56"};
    std::vector<std::u16string> madi8 = madi7;
    madi8.push_back(u"57-64");
    // The AES/EBU lists go from coarse to fine: 3 groups of four connectors, 6 of two, 12 single
    // ones, and 4 halves taken from the first two front connectors. Page, wire speed and card
    // generation decide which one applies.
    const std::vector<std::u16string> xlr14 = {u"Front XLR 1-4", u"Rear0 XLR 1-4",
                                               u"Rear1 XLR 1-4"};
    const std::vector<std::u16string> pairs = {u"Front XLR 1-2", u"Front XLR 3-4",
                                               u"Rear0 XLR 1-2", u"Rear0 XLR 3-4",
                                               u"Rear1 XLR 1-2", u"Rear1 XLR 3-4"};
    std::vector<std::u16string> singles;
    // The connector position is the outer loop, so a group's value is 4 times the position's index
    // plus the XLR number: Rear0 XLR 2 is 4 + 2 = 6, and Rear1 XLR 4 is the last at 12. Adding to
    // u'0' gives an int, hence the cast back, and works here because x stays a single digit.
    for (const char16_t* c : {u"Front", u"Rear0", u"Rear1"})
        for (int x = 1; x <= 4; ++x)
            singles.push_back(std::u16string(c) + u" XLR " + char16_t(u'0' + x));
    const std::vector<std::u16string> halves = {u"Front XLR 1.L", u"Front XLR 1.R",
                                                u"Front XLR 2.L", u"Front XLR 2.R"};
    std::vector<std::u16string> dsd16, dsd8, dxd8;
    for (int i = 1; i <= 16; ++i)
        dsd16.push_back(u"DSD Ch" + platform::Utf8ToUtf16(std::to_string(i)));
    // The first eight of the sixteen, expected when there is one board instead of two.
    dsd8.assign(dsd16.begin(), dsd16.begin() + 8);
    for (int i = 1; i <= 8; ++i)
        dxd8.push_back(u"DXD Ch" + platform::Utf8ToUtf16(std::to_string(i)));
    // Standard MADI has one group fewer than extended MADI on the DXD page too, just as madi7 has
    // one fewer than madi8.
    const std::vector<std::u16string> dxd7(dxd8.begin(), dxd8.begin() + 7);

    // A value is the group's position in the card's full run, not in the list shown. The full Sony
    // run is Front 1-3, Rear0 1-3, Rear1 1-2; converters remove the three front groups, which
    // leaves values 4 to 8. The P3D run has two per position, so removing the front pair leaves 3
    // to 6. These rows spell their values out, while the others start at 1. One board limits the
    // Sony or P3D run to three groups, which can end in the middle of a position.
    return {
        {"MADI standard", Q(Mode::Pcm1FS, TarnDCT_MADI), u"MADI(#  123)", madi7, {}},
        {"MADI extended gains 57-64",
         With(Q(Mode::Pcm1FS, TarnDCT_MADI), madiExtended),
         u"MADI(#  123)",
         madi8,
         {}},
        {"one ADAT board in ZORMI",
         Q(Mode::Pcm1FS, TarnDCT_ADAT, 1),
         u"ADAT(#  123)",
         {u"A", u"B"},
         {}},
        {"ADAT in ZORMA",
         Q(Mode::Pcm1FS, TarnDCT_ADAT, 2, true),
         u"ADAT(#  123)",
         {u"A", u"B"},
         {}},
        {"two ADAT boards in ZORMI, output",
         Q(Mode::Pcm1FS, TarnDCT_ADAT, 2, false, false),
         u"ADAT(#  123)",
         {u"A"},
         {}},
        {"two ADAT boards in ZORMI, input", Q(Mode::Pcm1FS, TarnDCT_ADAT, 2), u"", {}, {}},
        {"DUAL at 1FS",
         Q(Mode::Pcm1FS, TarnDCT_DUAL),
         u"DUAL(#  123)",
         {u"Rear0 - AES/EBU", u"Front - Analog"},
         {}},
        {"DUAL at 2FS", Q(Mode::Pcm2FS, TarnDCT_DUAL), u"DUAL(#  123)", {u"Rear0 - AES/EBU"}, {}},
        {"DUAL at 8FS", Q(Mode::Pcm8FS, TarnDCT_DUAL), u"", {}, {}},
        {"AES/EBU with converters at 1FS",
         With(Q(Mode::Pcm1FS, TarnDCT_AESEBU), src),
         u"AESEBU-SRC(#  123)",
         {u"Front", u"Rear0", u"Rear1"},
         {}},
        {"AES/EBU II with converters",
         With(Q(Mode::Pcm1FS, TarnDCT_AESEBU_II),
              [](GroupQuery& q) { q.cardVariant = kernel::kDCVariantAESEBU2SRC; }),
         u"AESEBU II SRC(#  123)",
         {u"Front", u"Rear0", u"Rear1"},
         {}},
        {"SDIF alone", Q(Mode::Pcm1FS, TarnDCT_SDIF, 1, true), u"SDIF(#  123)", {u"1-8"}, {}},
        {"SDIF of several in ZORMA", Q(Mode::Pcm1FS, TarnDCT_SDIF, 2, true), u"", {}, {}},
        {"SDIF at 2FS", Q(Mode::Pcm2FS, TarnDCT_SDIF, 1), u"", {}, {}},
        {"TDIF", Q(Mode::Pcm4FS, TarnDCT_TDIF), u"TDIF(#  123)", {u"1-8", u"9-16", u"17-24"}, {}},
        {"MADI2", Q(Mode::Pcm1FS, TarnDCT_MADI2), u"", {}, {}},
        {"no card", Q(Mode::Pcm1FS, TarnDCT_UNKNOWN), u"", {}, {}},
        {"AES/EBU at 2FS speed 0", Q(Mode::Pcm2FS, TarnDCT_AESEBU), u"AESEBU(#  123)", xlr14, {}},
        {"AES/EBU at 2FS speed 1",
         With(Q(Mode::Pcm2FS, TarnDCT_AESEBU), speed(1)),
         u"AESEBU(#  123)",
         pairs,
         {}},
        {"AES/EBU at 2FS speed 2",
         With(Q(Mode::Pcm2FS, TarnDCT_AESEBU_II), speed(2)),
         u"AESEBU II(#  123)",
         xlr14,
         {}},
        {"II at 4FS speed 2: 12 groups",
         With(Q(Mode::Pcm4FS, TarnDCT_AESEBU_II), speed(2)),
         u"AESEBU II(#  123)",
         singles,
         {}},
        {"first card at 4FS speed 2 alike",
         With(Q(Mode::Pcm4FS, TarnDCT_AESEBU), speed(2)),
         u"AESEBU(#  123)",
         singles,
         {}},
        {"II at 4FS speed 3",
         With(Q(Mode::Pcm4FS, TarnDCT_AESEBU_II), speed(3)),
         u"AESEBU II(#  123)",
         xlr14,
         {}},
        {"II at 8FS speed 3",
         With(Q(Mode::Pcm8FS, TarnDCT_AESEBU_II), speed(3)),
         u"AESEBU II(#  123)",
         halves,
         {}},
        {"ZORMA keeps XLR 1-4",
         With(Q(Mode::Pcm8FS, TarnDCT_AESEBU, 2, true), speed(2)),
         u"AESEBU(#  123)",
         xlr14,
         {}},
        {"MADI on DSD, DSD on the wire", Q(Mode::Dsd, TarnDCT_MADI), u"MADI(#  123)", dsd16, {}},
        {"MADI on DSD, one board", Q(Mode::Dsd, TarnDCT_MADI, 1), u"MADI(#  123)", dsd8, {}},
        {"MADI on DSD, DXD on the wire", With(Q(Mode::Dsd, TarnDCT_MADI), dxdWire), u"", {}, {}},
        {"MADI on DXD, DXD standard",
         With(Q(Mode::Dxd, TarnDCT_MADI), dxdWire),
         u"MADI(#  123)",
         dxd7,
         {}},
        {"MADI on DXD, DXD extended",
         With(With(Q(Mode::Dxd, TarnDCT_MADI), dxdWire), madiExtended),
         u"MADI(#  123)",
         dxd8,
         {}},
        {"SDIF on DSD",
         Q(Mode::Dsd, TarnDCT_SDIF),
         u"SDIF(#  123)",
         {u"Front DSD Ch1", u"Front DSD Ch2", u"Front DSD Ch3", u"Front DSD Ch4", u"Rear0 DSD Ch1",
          u"Rear0 DSD Ch2", u"Rear0 DSD Ch3", u"Rear0 DSD Ch4"},
         {}},
        {"SDIF on DXD, one board",
         Q(Mode::Dxd, TarnDCT_SDIF, 1),
         u"SDIF(#  123)",
         {u"Front DSD Ch1", u"Front DSD Ch2"},
         {}},
        {"Sony with converters: values 4-8",
         With(Q(Mode::Dsd, TarnDCT_AESEBU), src),
         u"AESEBU-SRC(#  123)",
         {u"Rear0 Sony 1", u"Rear0 Sony 2", u"Rear0 Sony 3", u"Rear1 Sony 1", u"Rear1 Sony 2"},
         {4, 5, 6, 7, 8}},
        {"P3D with converters: values 3-6",
         With(With(Q(Mode::Dsd, TarnDCT_AESEBU), src), p3d),
         u"AESEBU-SRC(#  123)",
         {u"Rear0 P3D 1", u"Rear0 P3D 2", u"Rear1 P3D 1", u"Rear1 P3D 2"},
         {3, 4, 5, 6}},
        {"II Sony: 8 groups",
         Q(Mode::Dxd, TarnDCT_AESEBU_II),
         u"AESEBU II(#  123)",
         {u"Front Sony 1", u"Front Sony 2", u"Front Sony 3", u"Rear0 Sony 1", u"Rear0 Sony 2",
          u"Rear0 Sony 3", u"Rear1 Sony 1", u"Rear1 Sony 2"},
         {}},
        {"one board cuts the run to 3",
         With(Q(Mode::Dsd, TarnDCT_AESEBU, 1), p3d),
         u"AESEBU(#  123)",
         {u"Front P3D 1", u"Front P3D 2", u"Rear0 P3D 1"},
         {}},
        {"AES/EBU DXD wire on DSD page", With(Q(Mode::Dsd, TarnDCT_AESEBU), dxdWire), u"", {}, {}},
        {"AES/EBU DXD wire on DXD page, speed 0",
         With(Q(Mode::Dxd, TarnDCT_AESEBU), dxdWire),
         u"AESEBU(#  123)",
         xlr14,
         {}},
        {"first card DXD wire speed 2 pairs",
         With(With(Q(Mode::Dxd, TarnDCT_AESEBU), dxdWire), speed(2)),
         u"AESEBU(#  123)",
         pairs,
         {}},
        {"II DXD wire speed 2",
         With(With(Q(Mode::Dxd, TarnDCT_AESEBU_II), dxdWire), speed(2)),
         u"AESEBU II(#  123)",
         singles,
         {}},
        {"II DXD wire speed 3",
         With(With(Q(Mode::Dxd, TarnDCT_AESEBU_II), dxdWire), speed(3)),
         u"AESEBU II(#  123)",
         halves,
         {}},
        {"high-rate refused",
         With(Q(Mode::Dsd, TarnDCT_MADI), [](GroupQuery& q) { q.highRateRefused = true; }),
         u"",
         {},
         {}},
        {"ADAT on DSD", Q(Mode::Dsd, TarnDCT_ADAT), u"", {}, {}},
    };
}

TEST(DspRoutingGroupsTest, EachCardOffersItsGroupsByPageAndSettings) {
    for (const GroupCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const BoardGroups groups = ListBoardGroups(c.query);
        // Both sides are turned into UTF-8 so that a failure prints readable text.
        EXPECT_EQ(platform::Utf16ToUtf8(groups.label), platform::Utf16ToUtf8(c.label));
        // A wrong count stops the test here, because the loop below indexes the returned names by
        // the expected size.
        ASSERT_EQ(groups.names.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(platform::Utf16ToUtf8(groups.names[i]), platform::Utf16ToUtf8(c.names[i]));
        std::vector<ULONG> values = c.values;
        // Fills in 1 to n for rows that list no values, so the seven MADI groups become 1 to 7. A
        // row offering nothing has no names either, stays empty, and so demands that no value is
        // returned.
        if (values.empty())
            for (size_t i = 0; i < c.names.size(); ++i) values.push_back(static_cast<ULONG>(i) + 1);
        // Order counts in this comparison. The sweep that follows starts at 0, which no row
        // offers, and runs to 20, past the longest list of 16, so values just outside a run are
        // tried as well.
        EXPECT_EQ(groups.values, values);
        // Exactly the listed values are valid.
        for (ULONG v = 0; v <= 20; ++v)
            EXPECT_EQ(IsGroupValue(c.query, v),
                      std::find(values.begin(), values.end(), v) != values.end())
                << v;
    }
}

// Internal buses take the first slots and the outputs are numbered afresh after them. A slot is 8
// channels wide at 1FS, 4 at 2FS, 2 at 4FS, and 1 at 8FS, DSD and DXD.
TEST(DspRoutingGroupsTest, SlotLabelsFollowTheInternalBuses) {
    struct Case {
        Mode mode;
        int slot;
        // Counted as 8 to a slot in every mode, so 16 buses fill two slots even on the DXD page,
        // where a slot shows a single channel.
        ULONG buses;
        const char16_t* label;
    } cases[] = {
        {Mode::Pcm1FS, 0, 0, u"1-8"},
        {Mode::Pcm1FS, 0, 16, u"Internal Buses 1-8"},
        {Mode::Pcm1FS, 1, 16, u"Internal Buses 9-16"},
        {Mode::Pcm1FS, 2, 16, u"1-8"},
        {Mode::Pcm1FS, 15, 16, u"105-112"},
        {Mode::Pcm2FS, 1, 8, u"1-4"},
        {Mode::Pcm2FS, 0, 8, u"Internal Buses 1-4"},
        {Mode::Pcm4FS, 3, 0, u"7-8"},
        {Mode::Pcm8FS, 3, 8, u"3"},
        {Mode::Dsd, 0, 8, u"Internal Bus 1"},
        {Mode::Dxd, 4, 16, u"3"},
    };
    // The last 1FS row, for example: 16 buses take two slots, so slot 15 is the fourteenth after
    // them, and 13 * 8 + 1 gives 105-112. In the DXD row, slot 4 less two bus slots is the third,
    // shown as 3.
    for (const Case& c : cases)
        EXPECT_EQ(platform::Utf16ToUtf8(SlotLabel(c.mode, c.slot, c.buses)),
                  platform::Utf16ToUtf8(c.label))
            << static_cast<int>(c.mode) << " slot " << c.slot;
}

TEST(DspRoutingGroupsTest, InternalBusChoicesByPage) {
    // Joins the choices into one string, so a single comparison checks their number, order and
    // text. A space follows each choice, which is why the expected strings end in one.
    const auto joined = [](Mode mode) {
        std::string out;
        for (const auto& choice : InternalBusChoices(mode))
            out += platform::Utf16ToUtf8(choice) + " ";
        return out;
    };
    // The choices count channels at the page's own rate, in steps of one slot: 32 at 1FS is four
    // slots of 8, 16 at 2FS is four slots of 4, and 4 at 8FS is four slots of 1.
    EXPECT_EQ(joined(Mode::Pcm1FS), "0 8 16 24 32 ");
    EXPECT_EQ(joined(Mode::Pcm2FS), "0 4 8 12 16 ");
    EXPECT_EQ(joined(Mode::Pcm8FS), "0 1 2 3 4 ");
    EXPECT_EQ(joined(Mode::Dsd), "0 1 2 3 4 ");
    // DXD goes up to eight slots, where DSD stops at four.
    EXPECT_EQ(joined(Mode::Dxd), "0 1 2 3 4 5 6 7 8 ");
}

}  // namespace
}  // namespace tarn::ui::pages
