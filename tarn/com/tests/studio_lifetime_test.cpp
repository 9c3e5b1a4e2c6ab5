/*
 * Creates, runs, stops and deletes studios on a manager whose boards are fakes, and checks after
 * each step what is left behind. The fixture builds the manager and Boards attaches handlers with
 * chosen modes and free channels, so it has to run before any creation that is meant to succeed.
 * Creation takes widths and hands back board numbers, a studio object and a record that lists the
 * kernel on each board. The tests then compare that record, the kernel counts and the commands the
 * fake boards logged. Failing paths are driven by swapping in a studio maker, a kernel runner or a
 * bus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/studio/studio.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryOf;
using testing::FactoryScope;
using testing::MakeHandler;

// How many kernels fill one board's table: this many CreateStudioKernel calls succeed, and the one
// that studio creation then makes on that board is expected to answer E_OUTOFMEMORY.
constexpr ULONG kFullTable = 64;

class StudioLifetimeTest : public ::testing::Test {
protected:
    // Also called by hand, after TearDown, by the tests that loop over cases. Each call puts a new
    // manager into manager_, so boards have to be attached again and pointers taken from the
    // earlier manager must not be used.
    void SetUp() override { ASSERT_EQ(MakeObject<CManager>(manager_), S_OK); }

    // Boards in the given processing modes; `inputs` and `buses` are the free channels of each
    // board's link.
    void Boards(std::vector<LONG> modes, std::vector<ULONG> inputs = {},
                std::vector<ULONG> buses = {}) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) {
            handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
            handlers.back()->CommitSamplingRate(TarnSR_48000);
            // The studio graphs register with an engine that answers.
            static_cast<kernel::testing::TestControl*>(FactoryOf(handlers.back().get())->Control())
                ->status = 0;
        }
        // The handlers now belong to the manager; from here on they are reached through Board(i).
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
        // MakeHandler gave each handler its mode, but the manager keeps a table of its own, and
        // the two have to agree.
        for (ULONG i = 0; i < modes.size(); ++i) State().m_nProcessingMode[i] = modes[i];
        // Pads with zeros to one entry per board, because the reader below indexes by board
        // without a check. Boards({6}) therefore reports no free channels at all, and plain
        // creation on that single board still succeeds.
        inputs.resize(modes.size());
        buses.resize(modes.size());
        // The lambda holds copies of both lists, since the manager calls it after this function
        // has returned.
        Studios().SetCapacityReader(
            [inputs, buses](ULONG board, bool in) { return in ? inputs[board] : buses[board]; });
        // The bus wiring has tests of its own.
        Studios().SetStudioBus(nullptr);
    }
    CManagerState& State() { return manager_->State(); }
    CManagerStudios& Studios() { return manager_->Studios(); }
    kernel::CKernelHandler* Board(ULONG i) { return State().BoardHandler(i); }
    // One count per board, in board order, so a whole layout can be compared at once: {1, 0, 1}
    // means that the middle board has no kernel.
    std::vector<ULONG> KernelCounts() {
        std::vector<ULONG> counts;
        for (ULONG i = 0; i < State().BoardCount(); ++i)
            counts.push_back(Board(i)->StudioKernelCount());
        return counts;
    }
    // The arguments of each logged command with this code, in the order they were sent. The log is
    // not cleared in between, so later calls return the earlier arguments as well.
    std::vector<ULONG> DCCommands(ULONG board, ULONG command) {
        std::vector<ULONG> arguments;
        for (const auto& call : FactoryOf(Board(board))->calls)
            if (call.name == "SendDCCommand" && call.args[0] == command)
                arguments.push_back(static_cast<ULONG>(call.args[1]));
        return arguments;
    }
    // The handle a studio reports is the address of its record in integer form. It goes through
    // the manager's lookup instead of being used directly, so callers assert that the result is
    // not null before they read it.
    CStudioData* Record(ITarnStudio* studio) {
        ULONG_PTR handle = 0;
        EXPECT_EQ(studio->GetData(&handle), S_OK);
        return Studios().GetStudioData(reinterpret_cast<CStudioData*>(handle));
    }

    // Members are destroyed in reverse order of declaration: the manager goes first, while the
    // factories and the registry it may still use are standing.
    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

// ---- distribution over several boards ----

struct DistributionCase {
    const char* name;
    std::vector<LONG> modes;
    // Free channels by board, handed to Boards as they are; the list has one entry for each entry
    // in modes.
    std::vector<ULONG> inputCapacity;
    std::vector<ULONG> busCapacity;
    ULONG inputs;
    // The width of each strip in inputs; in every case here the widths add up to the input count.
    std::vector<ULONG> strips;
    // Number of buses; the test describes each of them with a width of one.
    ULONG buses;
    HRESULT expected;
    // On success: each strip's board, each input's board and local index, the boards with a
    // kernel, and the buses' board.
    std::vector<ULONG> stripBoards;
    std::vector<StudioInputMapEntry> inputMap;
    std::vector<ULONG> kernels;
    ULONG busBoard;
};

TEST_F(StudioLifetimeTest, StripsAreSpreadOverTheInputBoardsOrRefused) {
    // In the first case the strip of four takes board 0 whole, and the two strips of two share
    // board 1, strip 1 on local inputs 0 and 1 and strip 0 on 2 and 3. A strip is never split:
    // three inputs fit into 2 + 2 free channels in total, yet a single strip of three is refused.
    // In the retry case six inputs over two boards would be three each, too few for the strip of
    // four, so board 0 ends up with four inputs and board 1 with two.
    const std::vector<DistributionCase> cases = {
        {"strip of four on one board, twos on the other",
         {1, 1, 5},
         {4, 4, 0},
         {0, 0, 8},
         8,
         {2, 2, 4},
         2,
         S_OK,
         {1, 1, 0},
         {{1, 2}, {1, 3}, {1, 0}, {1, 1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}},
         {1, 1, 1},
         2},
        {"one strip wider than either board",
         {1, 1, 5},
         {2, 2, 0},
         {0, 0, 8},
         3,
         {3},
         2,
         E_FAIL,
         {},
         {},
         {},
         0},
        {"needs a retry with raised quotas",
         {1, 1, 5},
         {4, 4, 0},
         {0, 0, 8},
         6,
         {4, 1, 1},
         2,
         S_OK,
         {0, 1, 1},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}},
         {1, 1, 1},
         2},
        {"a board that gets no strip gets no kernel",
         {1, 1, 2},
         {4, 4, 0},
         {0, 0, 8},
         2,
         {2},
         2,
         S_OK,
         {0},
         {{0, 0}, {0, 1}},
         {1, 0, 1},
         2},
        {"mix-and-pre-mix board takes every input",
         {4, 2},
         {8, 0},
         {0, 4},
         4,
         {2, 2},
         4,
         S_OK,
         {0, 0},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}},
         {1, 1},
         1},
        {"more inputs than the links carry",
         {1, 1, 5},
         {2, 2, 0},
         {0, 0, 8},
         5,
         {1, 1, 1, 1, 1},
         2,
         E_FAIL,
         {},
         {},
         {},
         0},
        {"more buses than the links carry",
         {1, 1, 5},
         {4, 4, 0},
         {0, 0, 1},
         2,
         {1, 1},
         2,
         E_FAIL,
         {},
         {},
         {},
         0},
    };
    for (const DistributionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run in one test body, so each starts from a new manager with no studios and no
        // kernels; otherwise the counts below would include the case before.
        TearDown();
        SetUp();
        Boards(c.modes, c.inputCapacity, c.busCapacity);
        // Copied because the array works in both directions: creation reads widths from it and
        // writes each strip's board number over them.
        std::vector<ULONG> strips = c.strips;
        std::vector<ULONG> buses(c.buses, 1);
        ComPtr<ITarnStudio> studio;
        ASSERT_EQ(manager_->CreateStudioEx(c.inputs, static_cast<ULONG>(strips.size()),
                                           strips.data(), c.buses, c.buses, buses.data(),
                                           studio.ReleaseAndGetAddressOf()),
                  c.expected);
        // A refusal must leave nothing: no object, no record and no kernel on any of the boards,
        // including those that could have taken a strip.
        if (FAILED(c.expected)) {
            EXPECT_EQ(studio.Get(), nullptr);
            EXPECT_EQ(Studios().StudioCount(), 0u);
            EXPECT_EQ(KernelCounts(), std::vector<ULONG>(c.modes.size(), 0));
            continue;
        }
        // The widths are gone by now; both arrays hold board numbers.
        EXPECT_EQ(strips, c.stripBoards);
        EXPECT_EQ(buses, std::vector<ULONG>(c.buses, c.busBoard));
        EXPECT_EQ(KernelCounts(), c.kernels);
        CStudioData* record = Record(studio.Get());
        ASSERT_NE(record, nullptr);
        // Must stop the test on a mismatch, since the loop below indexes the record's map by the
        // expected size.
        ASSERT_EQ(record->m_pInputMap.size(), c.inputMap.size());
        for (size_t i = 0; i < c.inputMap.size(); ++i) {
            EXPECT_EQ(record->m_pInputMap[i].board, c.inputMap[i].board) << "input " << i;
            EXPECT_EQ(record->m_pInputMap[i].index, c.inputMap[i].index) << "input " << i;
        }
        // This is the last reference, so releasing it has to delete the record and the kernels on
        // every board.
        studio.Reset();
        EXPECT_EQ(Studios().StudioCount(), 0u);
        EXPECT_EQ(KernelCounts(), std::vector<ULONG>(c.modes.size(), 0));
    }
}

// ---- refusals ----

TEST_F(StudioLifetimeTest, BadSizesAndModesAreRefusedWithNothingLeftBehind) {
    Boards({6});
    // Two strips of two need four inputs, which is why four passes and three is refused in the
    // cases below.
    std::vector<ULONG> strips{2, 2};
    std::vector<ULONG> buses{1, 1};
    struct Case {
        const char* name;
        std::function<HRESULT(ITarnStudio**)> create;
        HRESULT expected;
    };
    auto ex = [&](ULONG inputs, ULONG stripsCount, ULONG busesSize, ULONG busesCount) {
        // The counts are captured by value because ex has returned before the case runs; the two
        // arrays are captured by reference and shared by all the cases.
        return [=, this, &strips, &buses](ITarnStudio** out) {
            return manager_->CreateStudioEx(inputs, stripsCount, strips.data(), busesSize,
                                            busesCount, buses.data(), out);
        };
    };
    // The last two arguments of ex are the bus count and the number of descriptions. With 1 and 2,
    // two descriptions of width one add up to two, more than the single bus, so the call is
    // refused.
    const std::vector<Case> cases = {
        {"no inputs", ex(0, 2, 2, 2), E_INVALIDARG},
        {"no strips", ex(4, 0, 2, 2), E_INVALIDARG},
        {"no buses", ex(4, 2, 0, 2), E_INVALIDARG},
        {"no bus descriptions", ex(4, 2, 2, 0), E_INVALIDARG},
        {"strips wider than the inputs", ex(3, 2, 2, 2), E_INVALIDARG},
        {"buses wider than the bus count", ex(4, 2, 1, 2), E_INVALIDARG},
        {"single-board flag 2",
         [&](ITarnStudio** out) {
             // The sizes are the ones that fit, four inputs for strips of 2 + 2, so only the
             // leading flag of 2 can cause the E_FAIL.
             return manager_->CreateStudioEx3(2, 4, 2, strips.data(), 2, 2, buses.data(), 0,
                                              nullptr, 1280, out);
         },
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy so that the null check below proves the refused call cleared
        // the output, and did not just leave it alone.
        ITarnStudio* out = reinterpret_cast<ITarnStudio*>(0x1);
        EXPECT_EQ(c.create(&out), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Studios().StudioCount(), 0u);
        EXPECT_EQ(Board(0)->StudioKernelCount(), 0u);
    }

    // The audio mode lowers the limit: on the same board 16 is refused as a bad argument, while 8
    // goes through.
    State().m_nAudioMode = TarnAM_DSD64;
    ComPtr<ITarnStudio> studio;
    EXPECT_EQ(manager_->CreateStudio(16, 8, studio.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(manager_->CreateStudio(8, 8, studio.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(StudioLifetimeTest, PlainCreationWantsOneBoardOrTheEngine) {
    ComPtr<ITarnStudio> studio;
    // No board has been attached yet, so there is nothing to create the studio on.
    EXPECT_EQ(manager_->CreateStudio(2, 2, studio.ReleaseAndGetAddressOf()), E_FAIL);
    Boards({1, 5}, {8, 0}, {0, 8});
    // Eight free inputs and eight free buses would hold a 2 by 2 studio; the refusal comes from
    // there being two boards, over which plain creation does not distribute.
    EXPECT_EQ(manager_->CreateStudio(2, 2, studio.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_EQ(studio.Get(), nullptr);
    EXPECT_EQ(KernelCounts(), (std::vector<ULONG>{0, 0}));
}

// ---- failures during creation ----

HRESULT RefuseStudio(studio::IStudioManager*, ULONG_PTR, ITarnStudio**) {
    // Fails without making an object or touching the output, so whatever creation had built up to
    // this point has to be undone by the manager.
    return E_OUTOFMEMORY;
}

// The object is made and bound, then something after that fails: it goes again.
HRESULT BoundThenFails(studio::IStudioManager* manager, ULONG_PTR handle, ITarnStudio** out) {
    // Holds the only reference taken here, so the finished object is released on return, before
    // the manager sees E_ABORT. The clean-up that follows the error must therefore cope with a
    // studio that has already gone through its own release.
    ComPtr<ITarnStudio> studio;
    const HRESULT hr =
        CManagerStudios::MakeStudioObject(manager, handle, studio.ReleaseAndGetAddressOf());
    EXPECT_EQ(hr, S_OK);
    (void)out;
    return E_ABORT;
}

TEST_F(StudioLifetimeTest, AFailureAtEachStepLeavesNoRecordAndNoKernel) {
    struct Step {
        const char* name;
        int fullBoard;  // the board whose kernel table is full, or -1
        CManagerStudios::StudioMaker maker;
        HRESULT expected;
    };
    const std::vector<Step> steps = {
        {"kernel on board 0", 0, nullptr, E_OUTOFMEMORY},
        {"kernel on board 1", 1, nullptr, E_OUTOFMEMORY},
        {"kernel on board 2", 2, nullptr, E_OUTOFMEMORY},
        {"studio object", -1, &RefuseStudio, E_OUTOFMEMORY},
        {"after the object was bound", -1, &BoundThenFails, E_ABORT},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        TearDown();
        SetUp();
        Boards({1, 1, 5}, {4, 4, 0}, {0, 0, 8});
        // The expected counts after the failure: zero everywhere, except for the board that is
        // filled by hand, which must keep exactly its 64. A lower count would mean that the
        // clean-up removed kernels it did not create.
        std::vector<ULONG> before(3, 0);
        if (step.fullBoard >= 0) {
            kernel::CKernelHandler* full = Board(static_cast<ULONG>(step.fullBoard));
            for (ULONG i = 0; i < kFullTable; ++i) {
                kernel::CStudioKernel* k = nullptr;
                ASSERT_EQ(full->CreateStudioKernel(1, 1, 1280, &k, 0), S_OK);
            }
            before[static_cast<size_t>(step.fullBoard)] = kFullTable;
        }
        Studios().SetStudioMaker(step.maker);
        // The same layout as the first distribution case, which needs a kernel on all three
        // boards; filling any one of them is then enough to make creation fail.
        std::vector<ULONG> strips{2, 2, 4};
        std::vector<ULONG> buses{1, 1};
        ITarnStudio* out = reinterpret_cast<ITarnStudio*>(0x1);
        EXPECT_EQ(manager_->CreateStudioEx(8, 3, strips.data(), 2, 2, buses.data(), &out),
                  step.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Studios().StudioCount(), 0u);
        EXPECT_EQ(KernelCounts(), before);
        // The boards never heard of a studio that did not come.
        for (ULONG b = 0; b < 3; ++b)
            EXPECT_TRUE(DCCommands(b, kernel::kDCCommandBoardUse).empty());
    }
}

// ---- lifetime ----

struct RunLog {
    std::vector<std::string> calls;
    // A zero-based position in calls, which counts stops as well as runs. The default of -1
    // matches no position, so nothing fails.
    int failOn = -1;  // the run call that fails
};
// The two runner functions below have no context parameter, so they find the log through this
// pointer. It has to be set before a studio is run with them.
RunLog* g_runs = nullptr;

std::string Name(kernel::CKernelHandler& h) {
    return std::to_string(h.GetDSPIndex());
}

HRESULT RunKernel(kernel::CKernelHandler& h, kernel::CStudioKernel*, ULONG priority) {
    // Taken before the entry is added, so it is this call's own position, and a call that fails is
    // still in the log.
    const int n = static_cast<int>(g_runs->calls.size());
    g_runs->calls.push_back("run " + Name(h) + " priority " + std::to_string(priority));
    return n == g_runs->failOn ? E_UNEXPECTED : S_OK;
}
HRESULT StopKernel(kernel::CKernelHandler& h, kernel::CStudioKernel*) {
    g_runs->calls.push_back("stop " + Name(h));
    return S_OK;
}

TEST_F(StudioLifetimeTest, CreateRunStopAndReleaseBracketTheBoardsStudioState) {
    Boards({1, 1, 5}, {4, 4, 0}, {0, 0, 8});
    RunLog runs;
    g_runs = &runs;
    Studios().SetKernelRunner({&RunKernel, &StopKernel});

    std::vector<ULONG> strips{4, 4};
    std::vector<ULONG> buses{1, 1};
    ComPtr<ITarnStudio> first, second;
    ASSERT_EQ(manager_->CreateStudioEx(8, 2, strips.data(), 2, 2, buses.data(),
                                       first.ReleaseAndGetAddressOf()),
              S_OK);
    // The first studio makes each board receive the board-use command with 0, once. The second one
    // adds no further command, as the check after the first release shows.
    for (ULONG b = 0; b < 3; ++b)
        EXPECT_EQ(DCCommands(b, kernel::kDCCommandBoardUse), std::vector<ULONG>{0});
    // Creation wrote the boards into the descriptions.
    strips = {4, 4};
    buses = {1, 1};
    ASSERT_EQ(manager_->CreateStudioEx(8, 2, strips.data(), 2, 2, buses.data(),
                                       second.ReleaseAndGetAddressOf()),
              S_OK);
    // The studio object is in the manager's map under its handle.
    ULONG_PTR handle = 0;
    ASSERT_EQ(first->GetData(&handle), S_OK);
    EXPECT_NE(Studios().FindStudioObject(handle), nullptr);

    EXPECT_EQ(manager_->RunStudio(first.Get()), S_OK);
    // One run call for each of the three boards; stopping later adds three more, which makes six.
    EXPECT_EQ(runs.calls.size(), 3u);
    // A running studio follows the sync interrupts (playback clients are refused on DSP cards).
    EXPECT_EQ(manager_->TimeCode().SyncClientCount(), 1u);
    EXPECT_EQ(manager_->TimeCode().PlaybackClientCount(), 0u);
    EXPECT_EQ(manager_->StopStudio(first.Get()), S_OK);
    EXPECT_EQ(runs.calls.size(), 6u);
    EXPECT_EQ(manager_->TimeCode().SyncClientCount(), 0u);

    // A kernel that fails to start fails the run, and the ones started are stopped again.
    runs.calls.clear();
    // Position 1 is the second board: the log becomes run, failed run, stop. The third board is
    // never started, and only the first one has to be stopped.
    runs.failOn = 1;
    EXPECT_EQ(manager_->RunStudio(second.Get()), E_UNEXPECTED);
    ASSERT_EQ(runs.calls.size(), 3u);
    // Searching backwards from position 0 finds the text only at the very start, so this asks
    // whether the entry begins with "stop ".
    EXPECT_EQ(runs.calls[2].rfind("stop ", 0), 0u);
    EXPECT_EQ(manager_->TimeCode().SyncClientCount(), 0u);

    // One studio is left, so the boards stay in use: only this studio's object and record go, and
    // no board-use command with 1 is sent yet.
    first.Reset();
    EXPECT_EQ(Studios().FindStudioObject(handle), nullptr);
    EXPECT_EQ(Studios().StudioCount(), 1u);
    for (ULONG b = 0; b < 3; ++b)
        EXPECT_EQ(DCCommands(b, kernel::kDCCommandBoardUse), std::vector<ULONG>{0});
    second.Reset();
    EXPECT_EQ(Studios().StudioCount(), 0u);
    EXPECT_EQ(KernelCounts(), (std::vector<ULONG>{0, 0, 0}));
    // The last studio is gone, and each board has now been sent 0 once and 1 once.
    for (ULONG b = 0; b < 3; ++b)
        EXPECT_EQ(DCCommands(b, kernel::kDCCommandBoardUse), (std::vector<ULONG>{0, 1}));
    g_runs = nullptr;
}

TEST_F(StudioLifetimeTest, AFailedKernelDeletionStillDeletesTheOthersAndClearsTheStreams) {
    Boards({1, 1, 5}, {4, 4, 0}, {0, 0, 8});
    Studios().SetStudioMaker(&RefuseStudio);
    // Built by hand the way creation builds it, so the test holds the handle.
    auto record = std::make_unique<CStudioData>();
    for (ULONG b = 0; b < 3; ++b) {
        // Deletion walks the record, so each board needs both its handler and its kernel filled
        // in.
        record->m_pHandlers[b] = Board(b);
        ASSERT_EQ(Board(b)->CreateStudioKernel(2, 1, 1280, &record->m_pStudioKernels[b], 0), S_OK);
    }
    // Board 1 lost its kernel already: its deletion fails.
    ASSERT_EQ(Board(1)->DeleteStudioKernel(record->m_pStudioKernels[1]), S_OK);
    // The manager takes ownership of the record; the local pointer is empty afterwards, and the
    // returned handle is the only way to name the studio.
    CStudioData* handle = Studios().AddStudioData(std::move(record));
    // Makes one playback and one record stream look opened on this studio, on two different
    // boards, so that deletion has something to clear in both tables.
    State().m_PlaybackStreamTable[5].board = 1;
    State().m_PlaybackStreamTable[5].studio = handle;
    State().m_RecordStreamTable[7].board = 2;
    State().m_RecordStreamTable[7].studio = handle;

    // The result is the error from board 1, but it is only reported at the end: board 2 comes
    // after it and still loses its kernel, and the record goes too.
    EXPECT_EQ(Studios().DeleteStudio(handle), E_INVALIDARG);
    EXPECT_EQ(KernelCounts(), (std::vector<ULONG>{0, 0, 0}));
    EXPECT_EQ(Studios().StudioCount(), 0u);
    // A null studio together with board -1 is how a cleared stream entry looks.
    EXPECT_EQ(State().m_PlaybackStreamTable[5].studio.load(), nullptr);
    EXPECT_EQ(State().m_PlaybackStreamTable[5].board.load(), -1);
    EXPECT_EQ(State().m_RecordStreamTable[7].studio.load(), nullptr);
    EXPECT_EQ(State().m_RecordStreamTable[7].board.load(), -1);
    // The handle no longer matches a record, which gives E_FAIL and not the E_INVALIDARG of the
    // failed kernel deletion.
    EXPECT_EQ(Studios().DeleteStudio(handle), E_FAIL);
}

// The strip options of creation and the manager's home key are the studio's settings.
TEST_F(StudioLifetimeTest, StripOptionsAndTheHomeKeyReachTheStudio) {
    Boards({6});
    auto home = platform::RegistryKey::LocalMachine().Create(u"Software\\Host");
    ASSERT_TRUE(home);
    // Set before the studio is created, and moved, so home no longer holds the key; the check
    // further down opens it again by its path.
    State().m_homeKey = std::move(home.value);
    auto object = [&](ITarnStudio* studio) {
        ULONG_PTR handle = 0;
        EXPECT_EQ(studio->GetData(&handle), S_OK);
        return Studios().FindStudioObject(handle);
    };

    std::vector<ULONG> options{5, 6, 7};
    ComPtr<ITarnStudio> studio;
    // With a single board the strip and bus descriptions may be null. The 9 is the option for the
    // strips as a whole, and the array holds one option for each of the three strips.
    ASSERT_EQ(manager_->CreateStudioEx3(0, 3, 3, nullptr, 2, 2, nullptr, 9, options.data(), 1280,
                                        studio.ReleaseAndGetAddressOf()),
              S_OK);
    studio::CStudio* made = object(studio.Get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->Profiling().MixerStripsOption(), 9u);
    for (ULONG i = 0; i < 3; ++i) {
        ULONG option = 0;
        EXPECT_EQ(made->Profiling().GetMixerStripOption(i, &option), S_OK);
        EXPECT_EQ(option, options[i]);
    }
    ULONG option = 0;
    // Three options were given, so 3 is the first index out of range.
    EXPECT_EQ(made->Profiling().GetMixerStripOption(3, &option), E_INVALIDARG);
    // Its profiling settings are kept below the manager's home key, not the user's default.
    EXPECT_EQ(made->Profiling().SetPlaybackCacheLength(20480, 1), S_OK);
    auto profiling =
        platform::RegistryKey::LocalMachine().Open(u"Software\\Host\\TarnProfiling");
    ASSERT_TRUE(profiling);
    EXPECT_EQ(profiling.value.QueryDword(u"PlaybackCacheLength").value, 20480u);
    studio.Reset();

    // Without per-input options the studio's option is the bus count.
    ASSERT_EQ(manager_->CreateStudioWithStripOptions(3, 3, nullptr, 2, 2, nullptr, 9, nullptr,
                                                     studio.ReleaseAndGetAddressOf()),
              S_OK);
    // Fetched again because the earlier pointer belonged to the studio that was just released.
    made = object(studio.Get());
    ASSERT_NE(made, nullptr);
    // The 9 passed in does not count without the array: the option becomes the two buses, and each
    // strip's own option reads as zero.
    EXPECT_EQ(made->Profiling().MixerStripsOption(), 2u);
    EXPECT_EQ(made->Profiling().GetMixerStripOption(0, &option), S_OK);
    EXPECT_EQ(option, 0u);
    EXPECT_EQ(manager_->CreateStudioEx3(2, 3, 3, nullptr, 2, 2, nullptr, 9, options.data(), 1280,
                                        studio.ReleaseAndGetAddressOf()),
              E_FAIL);
}

// On the native host with host inserts the studio kernel calls the studio's inserts itself.
TEST_F(StudioLifetimeTest, TheHostsStudioKernelsGetTheInsertCallbacks) {
    struct Case {
        const char* name;
        LONG platform;
        bool hostInsert;
        bool registered;
    };
    Boards({6});
    // Only the host platform with inserts switched on registers callbacks; each of the other two
    // cases lacks one of those conditions.
    for (const Case& c : {Case{"host with inserts", TarnPT_HOST, true, true},
                          Case{"host without inserts", TarnPT_HOST, false, false},
                          Case{"DSP card with inserts", TarnPT_ONDREL, true, false}}) {
        SCOPED_TRACE(c.name);
        // Platform and insert setting are both in place before creation, because the hooks are
        // read straight from the new kernel, without running the studio.
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(c.platform);
        manager_->Monitoring().SetHostInsertEnabled(c.hostInsert);
        ComPtr<ITarnStudio> studio;
        ASSERT_EQ(manager_->CreateStudio(2, 2, studio.ReleaseAndGetAddressOf()), S_OK);
        CStudioData* record = Record(studio.Get());
        ASSERT_NE(record, nullptr);
        kernel::CTarnKernel* k = record->m_pStudioKernels[0]->Kernel();
        ASSERT_NE(k, nullptr);
        for (int which : {0, 1}) {
            const kernel::EngineHook hook = k->GetEngineHook(which);
            // The context is the studio's record, the same pointer that the engine hands back as
            // the first argument of the callback.
            EXPECT_EQ(hook.context, c.registered ? record : nullptr);
            EXPECT_EQ(hook.function != nullptr, c.registered);
        }
        if (c.registered) {
            // Without tables the strip callback opens the period and processes nothing.
            using Sends = HRESULT (*)(void*, float* const*, float* const*, ULONG, ULONG, ULONG,
                                      ULONG);
            // The hook keeps its function without a type, so the signature written here has to
            // match the registered callback exactly; the compiler cannot check it.
            const auto sends = reinterpret_cast<Sends>(k->GetEngineHook(0).function);
            EXPECT_EQ(sends(record, nullptr, nullptr, 0, 64, 0, 0), S_OK);
        }
    }
}

// A bus that says whether the studio is on it and records what it is asked.
class RecordingBus : public IStudioBus {
public:
    HRESULT AttachStudioToBus(const CStudioData&) override {
        calls.push_back("attach");
        return S_OK;
    }
    HRESULT DetachStudioFromBus(const CStudioData&) override {
        calls.push_back("detach");
        return S_OK;
    }
    bool IsStudioOnBus(const CStudioData&) const override { return onBus; }
    ULONG GetBoardCapacity(ULONG, bool) const override { return 0; }
    // The manager is expected to ask this before it detaches; setting it to false plays a studio
    // that was never connected.
    bool onBus = true;
    std::vector<std::string> calls;
};

TEST_F(StudioLifetimeTest, ResettingPatchesTakesTheStudioOffTheBusAndBack) {
    Boards({1, 1, 5}, {4, 4, 0}, {0, 0, 8});
    std::vector<ULONG> strips{4, 4};
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(manager_->CreateStudioEx(8, 2, strips.data(), 2, 2, nullptr,
                                       studio.ReleaseAndGetAddressOf()),
              S_OK);
    RecordingBus bus;
    // Put in after creation, so the log holds only what the patch reset asks for.
    Studios().SetStudioBus(&bus);
    EXPECT_EQ(manager_->Resources().StudioResetPatches(Record(studio.Get())), S_OK);
    // The order counts: the studio leaves the bus before its patches are reset and returns
    // afterwards.
    EXPECT_EQ(bus.calls, (std::vector<std::string>{"detach", "attach"}));
    // A studio that is not on the bus is not put there.
    bus.calls.clear();
    bus.onBus = false;
    EXPECT_EQ(manager_->Resources().StudioResetPatches(Record(studio.Get())), S_OK);
    EXPECT_TRUE(bus.calls.empty());
    // The bus is declared after the studio and would be destroyed first, so the studio is released
    // by hand while the bus still exists.
    studio.Reset();
    // The manager belongs to the fixture and outlives this local bus, so it must let go of the
    // pointer before the test ends.
    Studios().SetStudioBus(nullptr);
}

// The manager's own runner and routing reach the real kernels on the board.
TEST_F(StudioLifetimeTest, AStudioRunsAndMixesThroughItsHandlerByDefault) {
    Boards({6});
    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(manager_->CreateStudio(2, 2, studio.ReleaseAndGetAddressOf()), S_OK);
    CStudioData* record = Record(studio.Get());
    ASSERT_NE(record, nullptr);
    kernel::CStudioKernel* k = record->m_pStudioKernels[0];
    // Neither 0 nor 1, so a call that succeeds without writing an answer is noticed.
    LONG running = -1;
    auto& link = Studios().StudioLink();
    // The link takes the studio as an integer and the manager's own methods take the record
    // pointer; both name the same studio.
    const auto handle = reinterpret_cast<ULONG_PTR>(record);

    EXPECT_EQ(manager_->RunStudio(nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->RunStudio(studio.Get()), S_OK);
    EXPECT_EQ(link.IsStudioRunning(handle, &running), S_OK);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(link.SetStudioPriority(handle, 3), S_OK);

    FLOAT gain = 0.0f;
    // Set through the manager and read back through the link, which shows that both routes end at
    // the same kernel.
    EXPECT_EQ(Studios().StudioSetMasterGain(record, 1, 0.5f, 100), S_OK);
    EXPECT_EQ(link.GetMasterGain(handle, 1, &gain), S_OK);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_EQ(Studios().StudioSetGain(record, 1, 0, 0.25f, 64), S_OK);
    EXPECT_EQ(Studios().StudioGetGain(record, 1, 0, &gain), S_OK);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    ULONG words = 0;
    EXPECT_EQ(link.SetDither(handle, 16), S_OK);
    EXPECT_EQ(link.GetDither(handle, &words), S_OK);
    EXPECT_EQ(words, 16u);
    FLOAT level = -1.0f;
    EXPECT_EQ(Studios().StudioSynchronizeLevels(record, 5), S_OK);
    // Only the success of the read is checked; the level itself depends on the engine and is left
    // open.
    EXPECT_EQ(Studios().StudioGetLevel(record, 5, 0, &level), S_OK);

    LONG platform = 0;
    // The two null arguments are told apart: a missing output is E_INVALIDARG, a missing studio is
    // E_FAIL.
    EXPECT_EQ(Studios().GetStudioPlatformType(record, nullptr), E_INVALIDARG);
    EXPECT_EQ(Studios().GetStudioPlatformType(nullptr, &platform), E_FAIL);
    EXPECT_EQ(Studios().GetStudioPlatformType(record, &platform), S_OK);
    EXPECT_EQ(platform, kernel::kPlatformDspCards);

    // The studio's own listings, through the board that holds its kernel.
    ComPtr<ITarnSources> sources;
    // The output is untyped, so the caller has to pass a pointer of the interface that these two
    // flags select, here the sources.
    EXPECT_EQ(Studios().StudioListResources(record, true, false,
                                            reinterpret_cast<void**>(sources.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_NE(sources.Get(), nullptr);

    EXPECT_EQ(manager_->StopStudio(studio.Get()), S_OK);
    // Asked of the board directly, so the answer comes from the kernel's side and not from the
    // manager.
    EXPECT_EQ(Board(0)->IsStudioRunning(k, &running), S_OK);
    EXPECT_EQ(running, 0);

    // An engine that refuses the graph fails the run.
    static_cast<kernel::testing::TestControl*>(FactoryOf(Board(0))->Control())->status = 1;
    // The same studio ran before, when the engine's status was 0; with 1 the run fails, and the
    // kernel must not be left marked as running.
    EXPECT_EQ(manager_->RunStudio(studio.Get()), E_FAIL);
    EXPECT_EQ(Board(0)->IsStudioRunning(k, &running), S_OK);
    EXPECT_EQ(running, 0);
}

}  // namespace
}  // namespace tarn::com
