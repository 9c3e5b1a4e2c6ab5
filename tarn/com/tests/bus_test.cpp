/*
 * Checks how the manager's bus layer programs a set of fake DSP boards and hands out bus slots to
 * studios. The fixture builds a CManager, and Boards() attaches fake handlers in chosen processing
 * modes, after which a test calls the bus and reads back what the fakes logged. Commands are
 * compared as exact ordered streams, per-slot modes through one shared list, and slot ownership
 * through the links and the use counts in the fakes' resource tables. Attaching replaces the
 * fakes, so resource tables and injected failures have to be set up after Boards(), and links
 * exist only once the bus has been configured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/bus/manager_bus.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::LoggingFactory;
using testing::MakeHandler;

using Stream = std::vector<std::pair<ULONG, ULONG>>;

// A command stream written the way the boards receive it.
struct Expect {
    Stream s;
    // Returns the object itself so that a stream can be written as one chain, in sending order,
    // and taken out at the end with `.s`.
    Expect& c(ULONG command, ULONG value) {
        s.push_back({command, value});
        return *this;
    }
    // `command` with (g << 16) | code for g in [from, to).
    Expect& groups(ULONG command, ULONG from, ULONG to, ULONG code) {
        // With command 56, groups 0 to 2 and code 8 this appends {56, 8} and {56, 65544}, the
        // second value being (1 << 16) | 8. An empty range appends nothing.
        for (ULONG g = from; g < to; ++g) s.push_back({command, (g << 16) | code});
        return *this;
    }
};

// The defaulted comparison lets whole lists be checked with one EXPECT_EQ, so the order of the
// calls counts as well as their contents.
struct SlotMode {
    std::string board;  // the board's back-end
    char side;
    ULONG slot, mode;
    bool operator==(const SlotMode&) const = default;
};
// One list for all boards keeps the calls in their order across boards, which separate lists would
// lose. It is static and outlives a test, so whoever compares it has to clear it first.
std::vector<SlotMode>& SlotModes() {
    static std::vector<SlotMode> modes;
    return modes;
}

// Records the per-slot modes the boards are given.
class SlotModeControl : public testing::LoggingControl {
public:
    // The base is initialised before name_, so it still sees the full name, and only then is the
    // string moved into the member.
    explicit SlotModeControl(std::string name) : LoggingControl(name), name_(std::move(name)) {}
    LONG SetTdmSlotModeA(ULONG slot, ULONG mode) override {
        SlotModes().push_back({name_, 'A', slot, mode});
        return 0;
    }
    LONG SetTdmSlotModeB(ULONG slot, ULONG mode) override {
        SlotModes().push_back({name_, 'B', slot, mode});
        return 0;
    }

private:
    std::string name_;
};

class BusTest : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, so the tests may use manager_
    // without checking it.
    void SetUp() override {
        // The Tessel engine's session event is named: each test process takes its own scope.
        testing::UseOwnIpcScope();
        SlotModes().clear();
        // The hook has to be in place before any handler is made, because it is what gives a
        // board's factory the control that records slot modes and the default success of Patch and
        // UnPatch.
        testing::Made().configure = [](LoggingFactory& f) {
            f.control = std::make_unique<SlotModeControl>(f.name);
            f.answers["Patch"] = S_OK;
            f.answers["UnPatch"] = S_OK;
        };
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    }

    // Replaces the attached boards with one fake per entry of `modes`, the index in the list being
    // the board number. It can be called several times in a test, each time with fresh factories.
    // It returns void because gtest's ASSERT macros need that.
    void Boards(std::vector<LONG> modes, bool zorma = true, bool tessel = false) {
        // The engine of the previous case gives its session up first.
        ASSERT_EQ(manager_->Platform().AttachHandlers({}, nullptr), S_OK);
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) {
            handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
            handlers.back()->CommitSamplingRate(TarnSR_48000);
            // The cast is unchecked: the control that the configure hook installs must derive from
            // TestControl.
            static_cast<kernel::testing::TestControl*>(FactoryOf(handlers.back().get())->Control())
                ->status = 0;
        }
        std::unique_ptr<kernel::CRTXKernelHandler> engine;
        if (tessel) {
            engine = std::make_unique<kernel::CRTXKernelHandler>();
            kernel::HandlerInitArgs args;
            args.studioType = 6;
            ASSERT_EQ(engine->InitEngine(args), S_OK);
        }
        // Ownership of the handlers and the engine passes on here and the local vector is left
        // without them, so the lines below go by modes.size() and reach the boards through
        // Board(i).
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), std::move(engine)),
                  S_OK);
        // The bus reads the mode of a board from the manager's state, so the modes given to the
        // fakes are repeated there under the same index.
        for (ULONG i = 0; i < modes.size(); ++i) State().m_nProcessingMode[i] = modes[i];
        State().m_bZormaMode = zorma;
        State().m_nPlateformType = tessel ? TarnPT_RTXNATIVE : TarnPT_ONDREL;
        // Attaching may log calls of its own. Dropping them means Commands() shows only what the
        // test itself sets off.
        for (ULONG i = 0; i < modes.size(); ++i) FactoryOf(Board(i))->calls.clear();
    }
    CManagerState& State() { return manager_->State(); }
    CManagerBus& Bus() { return manager_->Bus(); }
    kernel::CKernelHandler* Board(ULONG i) { return State().BoardHandler(i); }
    // Keeps only the command calls, in the order they were sent, so other logged calls such as
    // Patch never disturb a comparison. Only the first two arguments are compared.
    Stream Commands(ULONG board) {
        Stream s;
        for (const auto& call : FactoryOf(Board(board))->calls)
            if (call.name == "SendDCCommand")
                s.push_back({static_cast<ULONG>(call.args[0]), static_cast<ULONG>(call.args[1])});
        return s;
    }
    // Slots of `board`'s link whose bit (g << 16 | 10) it was told it owns.
    std::set<ULONG> OwnedGroups(ULONG board) {
        // The group sits in the upper half of the value and the code in the lower: 393226 is (6 <<
        // 16) | 10 and yields group 6. Being a set, it hides a group that is sent twice.
        std::set<ULONG> groups;
        for (auto [command, value] : Commands(board))
            if (command == kBusOutputSlotGroup && (value & 0xFFFF) == 10)
                groups.insert(value >> 16);
        return groups;
    }

    // Members are destroyed in reverse order, so the manager is let go first, while the fake
    // factories and the temporary registry are still there. Keep manager_ last.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

// ---- the bus shares of the pre-mix boards ----

TEST(BusShareTest, PreMixBoardsGetDisjointShares) {
    struct Case {
        ULONG n, k;
        bool zorma;
        // Empty where the division is not defined and no share may be given.
        std::optional<std::pair<ULONG, ULONG>> share;  // first slot, length
    };
    // Boards count from 1. Shares need not be equal: three boards on 128 slots get 0 to 39, 40 to
    // 79 and 80 to 127, the last one taking the rest. With ZORMA the bus has 64 slots, and five
    // boards then get 16, 16, 16, 8 and 8. Six boards, a board number above the count and board
    // number 0 have no share.
    const std::vector<Case> cases = {
        {1, 1, false, {{0, 128}}}, {1, 1, true, {{0, 64}}},   {2, 2, false, {{64, 64}}},
        {2, 2, true, {{32, 32}}},  {3, 1, false, {{0, 40}}},  {3, 2, false, {{40, 40}}},
        {3, 3, false, {{80, 48}}}, {3, 1, true, {{0, 24}}},   {3, 2, true, {{24, 24}}},
        {3, 3, true, {{48, 16}}},  {4, 3, false, {{64, 32}}}, {4, 4, true, {{48, 16}}},
        {5, 4, false, {{72, 24}}}, {5, 5, false, {{96, 32}}}, {5, 3, true, {{32, 16}}},
        {5, 4, true, {{48, 8}}},   {5, 5, true, {{56, 8}}},   {6, 1, false, {}},
        {6, 6, true, {}},          {2, 3, true, {}},          {2, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " boards, board " + std::to_string(c.k) +
                     (c.zorma ? " ZORMA" : " ZORMI"));
        const auto share = PreMixBusShare(c.n, c.k, c.zorma);
        // Fatal, because the lines below dereference both optionals; when both are empty there is
        // nothing more to compare.
        ASSERT_EQ(share.has_value(), c.share.has_value());
        if (!share) continue;
        EXPECT_EQ(share->first, c.share->first);
        EXPECT_EQ(share->length, c.share->second);
    }
    // Every board of every defined division sends on slots no other board sends on.
    for (bool zorma : {false, true})
        for (ULONG n = 1; n <= 5; ++n) {
            // insert().second is false for a slot that is already there, so an overlap is reported
            // at the exact slot. The size check after the loop adds that no slot of the bus is
            // left over.
            std::set<ULONG> taken;
            for (ULONG k = 1; k <= n; ++k) {
                // Dereferenced without a check, so this relies on a share being defined for each
                // board of a bus with one to five boards.
                const BusShare s = *PreMixBusShare(n, k, zorma);
                for (ULONG slot = s.first; slot < s.first + s.length; ++slot)
                    EXPECT_TRUE(taken.insert(slot).second) << n << " " << k << " " << slot;
            }
            EXPECT_EQ(taken.size(), zorma ? 64u : 128u);
        }
}

TEST(BusShareTest, FreeChannelsNeverWrap) {
    struct Case {
        ULONG free, used, factor, expected;
    };
    // The free slots are divided by the factor, rounding down, and the used ones are then taken
    // off: 60 / 2 - 4 = 26 and 63 / 8 - 1 = 6. With 4 free and 60 used the unsigned difference
    // would wrap to a huge number, so the result has to stop at 0.
    const std::vector<Case> cases = {
        {64, 0, 1, 64}, {60, 4, 1, 56}, {60, 4, 2, 26}, {8, 4, 2, 0},
        {4, 60, 1, 0},  {4, 60, 8, 0},  {63, 1, 8, 6},  {0, 0, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BusFreeChannels(c.free, c.used, c.factor), c.expected)
            << c.free << " free, " << c.used << " used, F " << c.factor;
}

// ---- programming the boards ----

TEST_F(BusTest, EachProcessingModeSendsItsCommandStream) {
    // Board 0 in the mode under test beside a pre-mix and a post-mix board; ZORMA (8 groups),
    // 16 inputs, 24 outputs, 8 internal channels.
    struct Case {
        LONG mode;
        bool links;
        Stream expected;
    };
    // Channels go in groups of eight. The 16 inputs give command 56 the groups 0 and 1, and the 8
    // internal channels give command 57 group 0 with code 8. Mode 2 goes on with code 9 up to
    // group 2, for 24 outputs, while modes 5 and 6 fill up to group 7. In mode 1 with links the
    // board first writes code 0 to all eight groups and then code 10 to groups 0 to 3, its half of
    // the bus.
    const std::vector<Case> cases = {
        {1, true,
         Expect{}
             .c(46, 1)
             .groups(56, 0, 2, 8)
             .c(60, 0)
             .c(53, 1)
             .groups(57, 0, 8, 0)
             .groups(57, 0, 4, 10)
             .c(61, 1)
             .s},
        {1, false, Expect{}.c(46, 1).groups(56, 0, 2, 8).c(60, 0).s},
        {2, true,
         Expect{}
             .c(53, 1)
             .groups(56, 0, 8, 11)
             .c(60, 1)
             .c(48, 3)
             .groups(57, 0, 1, 8)
             .groups(57, 1, 3, 9)
             .c(61, 0)
             .s},
        {2, false, Expect{}.c(48, 3).groups(57, 0, 1, 8).groups(57, 1, 3, 9).c(61, 0).s},
        {3, true, Expect{}.c(53, 1).groups(56, 0, 8, 10).c(60, 1).groups(57, 0, 8, 11).c(61, 1).s},
        {3, false, {}},
        {4, true,
         Expect{}.c(46, 1).groups(56, 0, 2, 8).c(60, 0).c(53, 1).groups(57, 0, 8, 11).c(61, 1).s},
        {4, false, Expect{}.c(46, 1).groups(56, 0, 2, 8).c(60, 0).s},
        {5, true,
         Expect{}
             .c(53, 1)
             .groups(56, 0, 8, 10)
             .c(60, 1)
             .c(48, 3)
             .groups(57, 0, 1, 8)
             .groups(57, 1, 8, 9)
             .c(61, 0)
             .s},
        {5, false, Expect{}.c(48, 3).groups(57, 0, 1, 8).groups(57, 1, 8, 9).c(61, 0).s},
        {6, true,
         Expect{}
             .c(46, 1)
             .c(48, 3)
             .groups(56, 0, 2, 8)
             .c(60, 0)
             .groups(57, 0, 1, 8)
             .groups(57, 1, 8, 9)
             .c(61, 0)
             .s},
        {6, false,
         Expect{}
             .c(46, 1)
             .c(48, 3)
             .groups(56, 0, 2, 8)
             .c(60, 0)
             .groups(57, 0, 1, 8)
             .groups(57, 1, 8, 9)
             .c(61, 0)
             .s},
    };
    struct LinkShape {
        ULONG inputs, first, outputs;
    };
    // Indexed by mode - 1. Mode 1 has 32 outputs rather than 64 because board 1 is a pre-mix board
    // too and takes the other half.
    const LinkShape shapes[] = {{0, 0, 32}, {64, 0, 0}, {64, 0, 64}, {0, 0, 64}, {64, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.links ? " with links" : ""));
        // Boards 1 and 2 stay the same in each case, so any change in the stream of board 0 comes
        // from its own mode and the links flag.
        Boards({c.mode, 1, 2});
        ASSERT_EQ(Bus().ConfigureBus(16, 24, 8, c.links), S_OK);
        EXPECT_EQ(Commands(0), c.expected);
        CBusLink* link = Bus().Link(0);
        // Mode 6 never gets a link, and its stream is the same with and without links. Leaving
        // here also keeps the index into shapes in range, as it has no row for mode 6.
        if (!c.links || c.mode == 6) {
            EXPECT_EQ(link, nullptr);
            continue;
        }
        ASSERT_NE(link, nullptr);
        const LinkShape& shape = shapes[c.mode - 1];
        EXPECT_EQ(link->InputCount(), shape.inputs);
        EXPECT_EQ(link->OutputFirst(), shape.first);
        EXPECT_EQ(link->OutputCount(), shape.outputs);
        // The second pre-mix board takes the other half of the bus when board 0 is one too.
        EXPECT_EQ(Bus().Link(1)->OutputFirst(), c.mode == 1 ? 32u : 0u);
        // Only mode 1 is counted. Mode 4 programs its inputs with the same commands, but its link
        // has all 64 outputs and it takes no share from board 1.
        EXPECT_EQ(Bus().PreMixBoardCount(), c.mode == 1 ? 2u : 1u);
    }
}

TEST_F(BusTest, AnUnknownModeStopsAtItsBoard) {
    // Boards are programmed in index order and a failure is not rolled back: board 0 keeps its
    // commands and its link, board 1 with mode 7 gets nothing, and board 2 is never reached.
    Boards({1, 7, 2});
    EXPECT_EQ(Bus().ConfigureBus(16, 16, 0, true), E_FAIL);
    EXPECT_FALSE(Commands(0).empty());
    EXPECT_TRUE(Commands(1).empty());
    EXPECT_TRUE(Commands(2).empty());
    EXPECT_NE(Bus().Link(0), nullptr);
}

TEST_F(BusTest, FivePreMixBoardsShareTheBusAndSixAreRefused) {
    Boards({1, 1, 1, 1, 1, 3});
    ASSERT_EQ(Bus().ConfigureBus(8, 8, 0, true), S_OK);
    std::set<ULONG> all;
    for (ULONG b = 0; b < 5; ++b)
        for (ULONG g : OwnedGroups(b)) EXPECT_TRUE(all.insert(g).second) << "group " << g;
    // Fourth of five boards with ZORMA: its share starts at slot 48 and is 8 long, so it owns the
    // single group 48 / 8 = 6. The fifth starts at 56, which is group 7.
    EXPECT_EQ(OwnedGroups(3), (std::set<ULONG>{6}));
    EXPECT_EQ(OwnedGroups(4), (std::set<ULONG>{7}));
    EXPECT_EQ(all.size(), 8u);

    Boards({1, 1, 1, 1, 1, 1}, false);
    // The refusal has to come before the first command, or some boards would be programmed for a
    // division that does not exist. The loop below checks that no board was touched.
    EXPECT_EQ(Bus().ConfigureBus(8, 8, 0, true), E_FAIL);
    for (ULONG b = 0; b < 6; ++b) {
        EXPECT_TRUE(Commands(b).empty()) << "board " << b;
        EXPECT_EQ(Bus().Link(b), nullptr);
    }
    // Without new links the shares are not needed: the boards are programmed.
    EXPECT_EQ(Bus().ConfigureBus(8, 8, 0, false), S_OK);
    EXPECT_FALSE(Commands(0).empty());
}

TEST_F(BusTest, ResetClearsEveryRoutingRow) {
    Boards({1, 2});
    EXPECT_EQ(Bus().ResetBusRouting(), S_OK);
    Expect e;
    // Each of the 16 rows is written with its number in the upper half and 0 below. The single
    // command 59 comes after the rows, and the rows of command 54 are left alone.
    for (ULONG r = 0; r < 16; ++r) e.c(55, r << 16);
    e.c(59, 0);
    EXPECT_EQ(Commands(0), e.s);
    EXPECT_EQ(Commands(1), e.s);
}

TEST_F(BusTest, ApplyWritesTheRowsAndEachSlotsMode) {
    struct Case {
        tagTarnAudioMode mode;
        ULONG slotMode;
    };
    for (const Case& c : {Case{TarnAM_PCM, 0}, Case{TarnAM_DXD, 1}, Case{TarnAM_DSD128, 4}}) {
        SCOPED_TRACE(c.slotMode);
        Boards({1, 3, 2});
        // Boards() empties the call logs but not this list, so anything recorded while attaching
        // has to go before the comparison.
        SlotModes().clear();
        State().m_nAudioMode = c.mode;
        ASSERT_EQ(
            Board(0)->SetInputAudioDataFormat(c.mode, c.mode == TarnAM_PCM   ? TarnADF_PCM
                                                      : c.mode == TarnAM_DXD ? TarnADF_DXD
                                                                             : TarnADF_DSD128),
            S_OK);
        tagTarnAudioDataFormat format{};
        // The format is read back rather than assumed, since the expected slot mode further down
        // is whatever the board itself reports.
        ASSERT_EQ(Board(0)->GetInputAudioDataFormat(c.mode, &format), S_OK);
        RoutingTable values{}, routes{};
        // The first index is the board, the second the row, which is also the bus slot. This cell
        // makes board 0 send 1 | (2 << 16) = 131073 with command 54, and the next one makes board
        // 1 send 3 | (5 << 16) = 327683.
        values[0][2] = 1;  // board 0 sends its first group on slot 2
        values[1][5] = 3;
        routes[2][1] = 2;
        EXPECT_EQ(Bus().ApplyBusRouting(8, values, routes), S_OK);

        Expect rows0, rows1;
        for (ULONG r = 0; r < 16; ++r) {
            // All 16 rows are sent, also the empty ones, and the two commands alternate row by row
            // instead of going out as two blocks.
            rows0.c(54, values[0][r] | (r << 16)).c(55, routes[0][r] | (r << 16));
            rows1.c(54, values[1][r] | (r << 16)).c(55, routes[1][r] | (r << 16));
        }
        EXPECT_EQ(Commands(0), rows0.c(58, 0).c(59, 0).s);
        EXPECT_EQ(Commands(1), rows1.c(58, 0).c(59, 0).s);

        const ULONG m = c.slotMode;
        const std::string b0 = FactoryOf(Board(0))->name, b1 = FactoryOf(Board(1))->name,
                          b2 = FactoryOf(Board(2))->name;
        std::vector<SlotMode> expected;
        // The calls go slot by slot across the boards, not board by board, and the list is
        // compared in that order.
        for (ULONG i = 0; i < 8; ++i) {
            expected.push_back({b0, 'B', i, m});
            expected.push_back({b1, 'A', i, m});
            expected.push_back({b1, 'B', i, m});
            expected.push_back({b2, 'A', i, m});
        }
        expected.push_back({b0, 'A', 0, m});
        expected.push_back({b2, 'B', 0, m});
        // Slots 2 and 5 carry what their senders' inputs deliver; no other slot has a sender.
        expected.push_back({b0, 'A', 2, static_cast<ULONG>(format)});
        tagTarnAudioDataFormat board1{};
        Board(1)->GetInputAudioDataFormat(c.mode, &board1);
        // Recorded on board 0, although board 1 is the sender: side A of board 0 is told the
        // format of whichever board sends on the slot.
        expected.push_back({b0, 'A', 5, static_cast<ULONG>(board1)});
        // Slot 0 on this side was already written above, so it appears twice in the expected list.
        for (ULONG i = 0; i < 8; ++i) expected.push_back({b2, 'B', i, m});
        EXPECT_EQ(SlotModes(), expected);
    }
    // The Tessel engine's boards keep their slot modes.
    Boards({1, 2}, true, true);
    SlotModes().clear();
    EXPECT_EQ(Bus().ApplyBusRouting(0, {}, {}), S_OK);
    EXPECT_TRUE(SlotModes().empty());
}

// ---- the Tessel engine's boards ----

TEST_F(BusTest, TesselBoardsAreDescribedToTheEngine) {
    struct Case {
        tagTarnAudioMode mode;
        ULONG monitors, inputFormat, outputFormat;
    };
    for (const Case& c : {Case{TarnAM_PCM, 2, 0, 0}, Case{TarnAM_DSD64, 0, 2, 2}}) {
        SCOPED_TRACE(c.monitors);
        Boards({6, 6}, true, true);
        State().m_nAudioMode = c.mode;
        State().m_nMonitorBoard = 1;
        std::vector<BYTE> sent;
        // A count the two boards cannot produce, so a sender that is never called shows up in the
        // check below.
        ULONG count = 99;
        // The sender holds references to locals of this iteration and must not be called once they
        // are gone. The next iteration installs a new one, as does the line after the loop.
        Bus().SetBoardLivesSender([&](kernel::CKernelHandler& h, ULONG n, const BYTE* records) {
            EXPECT_EQ(&h, State().TesselHandler());
            count = n;
            sent.assign(records, records + n * 24);
            return S_OK;
        });
        RoutingTable input{}, output{};
        // What counts is the highest row in use, not the value in it: row 1 gives (1 + 1) * 8 = 16
        // input channels, and output row 3 gives 32 although rows 0 to 2 are empty. Board 1 uses
        // input row 0 for 8 and no output, which gives 0.
        input[0][1] = 1;
        output[0][3] = 2;
        input[1][0] = 1;
        ASSERT_EQ(Bus().ConfigureTesselBoards(8, input, output), S_OK);
        ASSERT_EQ(count, 2u);
        // Copies the bytes out because the records arrive as a plain byte buffer, which should not
        // be read through an integer pointer.
        auto u32 = [&](size_t at) {
            std::uint32_t v = 0;
            std::memcpy(&v, sent.data() + at, 4);
            return v;
        };
        const ULONG extents[2][2] = {{16, 32}, {8, 0}};
        for (ULONG b = 0; b < 2; ++b) {
            // Records are 24 bytes each and follow one another in board order. The flag at offset
            // 12 is a single byte, and the three bytes after it have to be sent as zero.
            const size_t at = 24 * b;
            EXPECT_EQ(u32(at + 0), extents[b][0]);
            EXPECT_EQ(u32(at + 4), extents[b][1]);
            EXPECT_EQ(u32(at + 8), c.monitors);
            EXPECT_EQ(sent[at + 12], b == 1 ? 1 : 0);
            EXPECT_EQ(sent[at + 13] | sent[at + 14] | sent[at + 15], 0);
            EXPECT_EQ(u32(at + 16), c.inputFormat);
            EXPECT_EQ(u32(at + 20), c.outputFormat);
        }
        // The same stream as mode 6 gets from ConfigureBus, with the input groups now taken from
        // the table's 16 channels and the internal group from the first argument.
        EXPECT_EQ(Commands(0), Expect{}
                                   .c(46, 1)
                                   .c(48, 3)
                                   .groups(56, 0, 2, 8)
                                   .c(60, 0)
                                   .groups(57, 0, 1, 8)
                                   .groups(57, 1, 8, 9)
                                   .c(61, 0)
                                   .s);
    }
    // Vorak refusing the records fails the call.
    Bus().SetBoardLivesSender([](kernel::CKernelHandler&, ULONG, const BYTE*) { return E_FAIL; });
    EXPECT_EQ(Bus().ConfigureTesselBoards(0, {}, {}), E_FAIL);
    // Without the engine there is no one to describe the boards to.
    Boards({6, 6});
    EXPECT_EQ(Bus().ConfigureTesselBoards(0, {}, {}), E_FAIL);
}

// ---- studios on the bus ----

class BusStudioTest : public BusTest {
protected:
    // Every board offers bus live inputs and outputs 0..127 and studio resources 0..7 of each
    // kind the bus uses.
    void Resources() {
        for (ULONG b = 0; b < State().BoardCount(); ++b) {
            auto& table = FactoryOf(Board(b))->table;
            // Emptied first so that each id is listed exactly once and all use counts start from
            // the new entries.
            table.clear();
            for (ULONG id = 0; id < 128; ++id) {
                // The leading flag is true for the TarnST_ kinds and false for the TarnTT_ kinds.
                table.push_back({true, TarnST_LIVEIN, id});
                table.push_back({false, TarnTT_LIVEOUT, id});
            }
            for (ULONG id = 0; id < 8; ++id) {
                table.push_back({true, TarnST_PREMIX_POSTFX, id});
                table.push_back({true, TarnST_POSTMIX_PREFX, id});
                table.push_back({false, TarnTT_MIXER, id});
                table.push_back({false, TarnTT_MIXERBUS, id});
            }
        }
    }
    // A studio with a kernel on each board, its strips on the given boards (local index in
    // order of arrival) and `buses` buses.
    CStudioData Studio(std::vector<LONG> stripBoards, ULONG buses) {
        CStudioData s;
        std::vector<ULONG> local(kMaxBoards, 0);
        // Strips on boards 0, 1 and 1 become {0, 0}, {1, 0} and {1, 1}: the second number counts
        // up separately for each board. Board numbers must stay below kMaxBoards.
        for (LONG b : stripBoards) s.m_pInputMap.push_back({b, local[b]++});
        s.m_nInputSize = static_cast<ULONG>(stripBoards.size());
        s.m_nBusSize = buses;
        for (ULONG b = 0; b < State().BoardCount(); ++b) {
            s.m_pHandlers[b] = Board(b);
            // These addresses lead to no object. They are non-null and differ per board, which is
            // enough for attaching, but nothing may dereference them.
            s.m_pStudioKernels[b] = reinterpret_cast<kernel::CStudioKernel*>(0x1000 + 0x10 * b);
        }
        return s;
    }
    // Adds up use counts instead of counting entries, so a resource taken twice, or released once
    // too few, changes the sum.
    ULONG ResourcesInUse() {
        ULONG uses = 0;
        for (ULONG b = 0; b < State().BoardCount(); ++b)
            for (const auto& r : FactoryOf(Board(b))->table) uses += r.uses;
        return uses;
    }
    // Owned slots, as "board:in|out:index".
    std::set<std::string> Owned(const CStudioData* studio) {
        // A null studio lists slots of any owner, which is how the tests show that nothing at all
        // is held.
        std::set<std::string> owned;
        for (ULONG b = 0; b < State().BoardCount(); ++b) {
            const CBusLink* link = Bus().Link(b);
            // A board has no link before the bus is configured with links, or when its mode has
            // none.
            if (link == nullptr) continue;
            for (ULONG i = 0; i < link->InputCount(); ++i)
                if (link->Input(i).owner != nullptr && (!studio || link->Input(i).owner == studio))
                    owned.insert(std::to_string(b) + ":in:" + std::to_string(i));
            for (ULONG i = 0; i < link->OutputCount(); ++i)
                if (link->Output(i).owner != nullptr &&
                    (!studio || link->Output(i).owner == studio))
                    owned.insert(std::to_string(b) + ":out:" + std::to_string(i));
        }
        return owned;
    }
    // Makes the n-th acquisition (from 1, over every board), or the n-th call of `what`, fail.
    void FailAt(const char* what, ULONG n) {
        // Shared by the hooks of all boards, so that n counts across boards, and kept alive by the
        // hooks after this function has returned.
        auto counter = std::make_shared<ULONG>(0);
        for (ULONG b = 0; b < State().BoardCount(); ++b) {
            LoggingFactory* f = FactoryOf(Board(b));
            f->onCall = [f, counter, n,
                         what = std::string(what)](const kernel::testing::Call& call) {
                const bool acquire = call.name.rfind("Acquire", 0) == 0;
                // "Acquire" matches every call whose name begins with it, while any other word has
                // to match the whole name.
                if (what == "Acquire" ? !acquire : call.name != what) return;
                // Only the n-th matching call fails. Each other one sets success again, so an
                // earlier failure does not stick to its board. This relies on the fake reading its
                // result after the hook has run.
                const bool fail = ++*counter == n;
                if (acquire)
                    f->acquireResult = fail ? E_OUTOFMEMORY : S_OK;
                else
                    f->answers[what] = fail ? E_FAIL : S_OK;
            };
        }
    }
};

TEST_F(BusStudioTest, AStudioTakesSlotsOnEveryBoardAndGivesThemBack) {
    Boards({1, 3, 2});
    Resources();
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    CStudioData studio = Studio({0, 0}, 2);
    const ULONG before = Bus().GetBoardCapacity(0, true);

    ASSERT_EQ(Bus().AttachStudioToBus(studio), S_OK);
    EXPECT_TRUE(Bus().IsStudioOnBus(studio));
    // S_FALSE is a success code, so callers that test with FAILED pass on. The ownership checks
    // that follow also show that the second call took nothing more.
    EXPECT_EQ(Bus().AttachStudioToBus(studio), S_FALSE);
    EXPECT_EQ(Owned(&studio), (std::set<std::string>{"0:out:0", "0:out:1", "1:in:0", "1:in:1",
                                                     "1:out:0", "1:out:1", "2:in:0", "2:in:1"}));
    // Two strips and two buses take a sending and a receiving slot each, which makes 8 slots, and
    // each slot holds one manager and one studio resource.
    EXPECT_EQ(ResourcesInUse(), 16u);
    // At rate family 1 a used slot counts against the free ones too.
    EXPECT_EQ(Bus().GetBoardCapacity(0, true), before - 4);
    const BusSlot& strip = Bus().Link(0)->Output(1);
    EXPECT_EQ(strip.managerKey, (BusResourceKey{TarnTT_LIVEOUT, 1, TarnOM_EXCLUSIVE}));
    EXPECT_EQ(strip.studioKey, (BusResourceKey{TarnST_PREMIX_POSTFX, 1, TarnOM_EXCLUSIVE}));
    EXPECT_EQ(Bus().Link(1)->Input(1).studioKey,
              (BusResourceKey{TarnTT_MIXER, 1, TarnOM_EXCLUSIVE}));
    EXPECT_EQ(Bus().Link(2)->Input(0).studioKey,
              (BusResourceKey{TarnTT_MIXERBUS, 0, TarnOM_EXCLUSIVE}));

    EXPECT_EQ(Bus().DetachStudioFromBus(studio), S_OK);
    EXPECT_FALSE(Bus().IsStudioOnBus(studio));
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);
    EXPECT_EQ(Bus().GetBoardCapacity(0, true), before);
}

TEST_F(BusStudioTest, AFailureAtAnyStepLeavesNothingAttached) {
    for (const char* what : {"Acquire", "Patch"}) {
        // The eight slots need two acquisitions and one patch each, so these bounds put a failure
        // at every single step of the attach.
        const ULONG steps = std::string(what) == "Acquire" ? 16 : 8;
        for (ULONG n = 1; n <= steps; ++n) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(n));
            Boards({1, 3, 2});
            Resources();
            ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
            CStudioData studio = Studio({0, 0}, 2);
            // Installed only after the bus is configured, so that the count starts with the attach
            // itself.
            FailAt(what, n);
            EXPECT_TRUE(FAILED(Bus().AttachStudioToBus(studio)));
            EXPECT_TRUE(Owned(nullptr).empty());
            EXPECT_EQ(ResourcesInUse(), 0u);
            // Only pairs that were patched are unpatched.
            ULONG patched = 0, unpatched = 0;
            for (ULONG b = 0; b < 3; ++b)
                for (const auto& call : FactoryOf(Board(b))->calls) {
                    patched += call.name == "Patch";
                    unpatched += call.name == "UnPatch";
                }
            // When patch n fails, the n - 1 before it are undone. When acquisition n fails, (n -
            // 1) / 2 slots were complete: for n = 6 that is 2, and the third slot has one resource
            // that must be released without an unpatch.
            EXPECT_EQ(unpatched, std::string(what) == "Patch" ? n - 1 : (n - 1) / 2);
            (void)patched;
        }
    }
}

TEST_F(BusStudioTest, ADetachThatFailsStillFreesEverySlot) {
    Boards({1, 3, 2});
    Resources();
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    CStudioData studio = Studio({0, 0}, 2);
    ASSERT_EQ(Bus().AttachStudioToBus(studio), S_OK);
    // The very first unpatch fails. The detach has to go on through the remaining slots and still
    // report the error, or those slots would stay owned by a studio that is gone from the bus.
    FailAt("UnPatch", 1);
    EXPECT_EQ(Bus().DetachStudioFromBus(studio), E_FAIL);
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);
}

TEST_F(BusStudioTest, StripsOfTwoPreMixBoardsMeetTheMixerOnTheirOwnSlots) {
    Boards({1, 1, 3});
    Resources();
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    CStudioData studio = Studio({0, 1, 1}, 1);
    ASSERT_EQ(Bus().AttachStudioToBus(studio), S_OK);
    // Board 1 sends from slot 32 on; the mixer listens there.
    EXPECT_EQ(Owned(&studio), (std::set<std::string>{"0:out:0", "1:out:0", "1:out:1", "2:in:0",
                                                     "2:in:32", "2:in:33", "2:out:0"}));
    // A sender's outputs are numbered from 0 within its share, the mixer's inputs by bus slot.
    // Output 1 of board 1 is therefore input 32 + 1 = 33 here, and it feeds mixer resource 2
    // because it belongs to the third strip.
    EXPECT_EQ(Bus().Link(2)->Input(33).studioKey,
              (BusResourceKey{TarnTT_MIXER, 2, TarnOM_EXCLUSIVE}));
}

TEST_F(BusStudioTest, OneBoardStudiosAndUnlinkedBoards) {
    Boards({1, 3, 2});
    Resources();
    CStudioData studio = Studio({0}, 1);
    // No links yet: the studio cannot be wired.
    EXPECT_EQ(Bus().AttachStudioToBus(studio), E_FAIL);
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    // A studio that stays on one board needs no slots: attaching succeeds, takes nothing, and the
    // studio does not count as being on the bus. The single-engine flag is tried on its own below
    // with the same result.
    studio.m_bSingleBoard = true;
    EXPECT_EQ(Bus().AttachStudioToBus(studio), S_OK);
    EXPECT_FALSE(Bus().IsStudioOnBus(studio));
    studio.m_bSingleBoard = false;
    studio.m_bSingleEngine = true;
    EXPECT_EQ(Bus().AttachStudioToBus(studio), S_OK);
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);
}

TEST_F(BusStudioTest, RunStopAndDeleteAttachAndDetachTheStudio) {
    Boards({1, 3, 2});
    Resources();
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    CManagerStudios& studios = manager_->Studios();
    // The links give the capacities: 64 inputs on board 0, 64 buses on board 2.
    ComPtr<ITarnStudio> one, multi;
    ULONG strips[] = {1, 1};
    ULONG buses[] = {1};
    ASSERT_EQ(studios.CreateStudioCore(false, 2, 2, strips, 1, 1, buses, 256,
                                       multi.ReleaseAndGetAddressOf()),
              S_OK);
    ULONG stripsOne[] = {1};
    ULONG busesOne[] = {1};
    ASSERT_EQ(studios.CreateStudioCore(true, 1, 1, stripsOne, 1, 1, busesOne, 256,
                                       one.ReleaseAndGetAddressOf()),
              S_OK);
    // More inputs than the pre-mix board's link has free channels.
    ComPtr<ITarnStudio> tooWide;
    // One more than the 64 channels of the link, so creating the studio has to fail, long before
    // it is run.
    ULONG wide[] = {65};
    ULONG wideBuses[] = {1};
    EXPECT_EQ(studios.CreateStudioCore(false, 65, 1, wide, 1, 1, wideBuses, 256,
                                       tooWide.ReleaseAndGetAddressOf()),
              E_FAIL);
    auto handle = [](ITarnStudio* s) {
        ULONG_PTR h = 0;
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a lambda that returns a
        // value.
        EXPECT_EQ(s->GetData(&h), S_OK);
        return reinterpret_cast<CStudioData*>(h);
    };
    ASSERT_EQ(studios.RunStudioKernels(handle(one.Get()), 0), S_OK);
    EXPECT_TRUE(Owned(nullptr).empty());

    CStudioData* record = handle(multi.Get());
    ASSERT_EQ(studios.RunStudioKernels(record, 0), S_OK);
    // Two strips and one bus, with a sending and a receiving slot for each: 2 * 2 + 1 * 2 = 6.
    EXPECT_EQ(Owned(record).size(), 6u);
    // Running again takes nothing more.
    ASSERT_EQ(studios.RunStudioKernels(record, 0), S_OK);
    EXPECT_EQ(Owned(record).size(), 6u);
    EXPECT_EQ(studios.StopStudioKernels(record), S_OK);
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);

    ASSERT_EQ(studios.RunStudioKernels(record, 0), S_OK);
    EXPECT_EQ(Owned(record).size(), 6u);
    // Deleting a studio that still runs gives its slots back too.
    ASSERT_EQ(studios.DeleteStudio(record), S_OK);
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);
    studios.StopStudioKernels(handle(one.Get()));
}

TEST_F(BusStudioTest, AStudioThatCannotRunGivesItsSlotsBack) {
    Boards({1, 3, 2});
    Resources();
    ASSERT_EQ(Bus().ConfigureBus(16, 16, 0, true), S_OK);
    CManagerStudios& studios = manager_->Studios();
    ComPtr<ITarnStudio> studio;
    ULONG strips[] = {1, 1};
    ULONG buses[] = {1};
    ASSERT_EQ(studios.CreateStudioCore(false, 2, 2, strips, 1, 1, buses, 256,
                                       studio.ReleaseAndGetAddressOf()),
              S_OK);
    ULONG_PTR handle = 0;
    ASSERT_EQ(studio->GetData(&handle), S_OK);
    // The second board's kernel refuses to start.
    static int runs;
    // The static keeps its value when the test is repeated in the same process, so it is set back
    // here. Being static, it can also be used by the lambda without a capture.
    runs = 0;
    studios.SetKernelRunner({[](kernel::CKernelHandler&, kernel::CStudioKernel*, ULONG) {
                                 return ++runs == 2 ? E_FAIL : S_OK;
                             },
                             [](kernel::CKernelHandler&, kernel::CStudioKernel*) { return S_OK; }});
    // One kernel has already started when the second start fails, so the run has to give back
    // whatever it took on the bus before it returns.
    EXPECT_EQ(studios.RunStudioKernels(reinterpret_cast<CStudioData*>(handle), 0), E_FAIL);
    EXPECT_TRUE(Owned(nullptr).empty());
    EXPECT_EQ(ResourcesInUse(), 0u);
}

TEST_F(BusStudioTest, ApplyingTheRoutingTablesMakesTheLinks) {
    Boards({1, 3, 2});
    State().m_nAudioMode = TarnAM_PCM;
    State().m_nSamplingRate = TarnSR_48000;
    // Row 0 of board 0 with value 1, which has to turn up below as command 54 with 1 | (0 << 16) =
    // 1.
    manager_->Platform().Routing()[0].input[0][0] = 1;
    manager_->Platform().Routing()[0].output[2][0] = 1;
    manager_->Platform().ApplyRoutingTables(true, true);
    ASSERT_NE(Bus().Link(0), nullptr);
    EXPECT_EQ(Bus().Link(0)->OutputCount(), 64u);
    EXPECT_EQ(Bus().Link(2)->InputCount(), 64u);
    // The tables' check counted one slot each way.
    EXPECT_EQ(State().m_nInputBusAllocation, 8);
    EXPECT_EQ(State().m_nOutputBusAllocation, 8);
    const Stream commands = Commands(0);
    EXPECT_NE(std::find(commands.begin(), commands.end(), std::make_pair(54u, 1u)), commands.end());
    // The capacity is still the full width of the link: slots routed in the tables do not reduce
    // it, only those a studio holds.
    EXPECT_EQ(Bus().GetBoardCapacity(0, true), 64u);
    EXPECT_EQ(Bus().GetBoardCapacity(2, false), 64u);
}

}  // namespace
}  // namespace tarn::com
