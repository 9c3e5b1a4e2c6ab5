/*
 * Checks the manager's rate, audio-mode, varispeed, sync and bus-routing calls against fake
 * back-ends instead of hardware. SetUp registers makers that build RateFactory objects, Engine
 * attaches boards with or without the Tessel engine, and a test then sets state by hand, calls the
 * manager and compares results, state and log. Fakes and bus write to one shared log, so the order
 * of its lines is the order of the calls. The fakes are listed as raw pointers that must be
 * dropped before the handlers owning them go. Board can be used after Engine has attached
 * handlers, and another Engine call brings fresh fakes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/rtx/io_devices_interfaces.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::Log;

// A back-end that logs the three phases of a rate change and answers the clock questions.
class RateFactory : public testing::LoggingFactory {
public:
    using LoggingFactory::LoggingFactory;

    // Logs before it looks at phase1Result, so a refused first phase still leaves its line, while
    // the rate is stored on success alone. TarnSR_48000 with TarnAM_PCM on board0 reads "board0.1
    // 6 0": name, phase, then the two enumerators' values.
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode, tagTarnAudioDataFormat,
                            tagTarnAudioDataFormat) override {
        Log().Add(name + ".1 " + std::to_string(rate) + " " + std::to_string(mode));
        if (FAILED(phase1Result)) return phase1Result;
        StoreSamplingRate(rate);
        return S_OK;
    }
    HRESULT SyncSamplingRate(tagTarnSamplingRate rate) override {
        Log().Add(name + ".2 " + std::to_string(rate));
        return S_OK;
    }
    HRESULT CommitSamplingRate(tagTarnSamplingRate rate) override {
        Log().Add(name + ".3 " + std::to_string(rate));
        return S_OK;
    }
    // A supported rate answers 7, not 1: a caller that compared with 1 instead of testing for
    // nonzero would take it as unsupported.
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) override {
        *supported = rates.count(rate) != 0 ? 7 : 0;
        return S_OK;
    }
    // Leaves the reason pointer as the caller passed it. Modes up to TarnAM_DSD256 in enumerator
    // order are accepted.
    HRESULT IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR*) override {
        *supported = mode <= TarnAM_DSD256 ? 1 : 0;
        return S_OK;
    }
    // Lists `offered` mixer-strip inputs on each enumeration.
    HRESULT EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b, ULONG c, ULONG d,
                               LONG studioType) override {
        // Appends without emptying the list first, so two enumerations with offered at 3 give 6
        // entries unless the list is cleared in between. The routing test relies on that to tell a
        // relisting from a doubling.
        for (ULONG i = 0; i < offered; ++i) {
            kernel::ResourceRecord record;
            record.kind = kernel::kKindMixerStripInput;
            record.number = static_cast<LONG>(i);
            ResourceList()->Append(record);
        }
        return LoggingFactory::EnumerateResources(inputs, outputs, a, b, c, d, studioType);
    }
    HRESULT EnablePlaybackTrackVarispeed(ULONG track, LONG enable) override {
        // A set counts a track that is turned off twice once, so a size of 408 means that tracks 0
        // to 407 were each turned off. Calls that enable a track, or name one past 407, leave no
        // trace.
        if (enable == 0 && track < 408) varispeedOff.insert(track);
        return S_OK;
    }
    HRESULT IsMasterSyncEnabled(LONG* enabled) override {
        *enabled = master ? 1 : 0;
        return S_OK;
    }
    // Pairs with IsSyncSourceSupported, which says yes for selection 3 alone: a caller has to hand
    // on the selection it read here to have a source accepted.
    HRESULT GetInputSelection(tagTarnDCInputSelection* selection) override {
        *selection = static_cast<tagTarnDCInputSelection>(3);
        return S_OK;
    }
    // The source itself is not looked at; acceptsSource lets a test make the board refuse whatever
    // it is offered.
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection selection, tagTarnSyncSource,
                                  LONG* supported) override {
        *supported = selection == 3 && acceptsSource ? 1 : 0;
        return S_OK;
    }
    HRESULT SetSyncSource(tagTarnSyncSource source) override {
        Log().Add(name + ".SetSyncSource " + std::to_string(source));
        return S_OK;
    }
    // Signal and lock are set separately, so boards can contradict each other and a test can tell
    // which board each half of the result came from.
    HRESULT GetSyncStatus(tagTarnInputSignal* signal, LONG* locked) override {
        *signal = ownSignal;
        *locked = ownLock;
        return S_OK;
    }

    // Rates a board accepts until a test replaces the set. 32000 is not among them, which makes it
    // a refused rate under the defaults.
    std::set<LONG> rates{TarnSR_44100, TarnSR_48000, TarnSR_88200, TarnSR_96000, TarnSR_352800};
    HRESULT phase1Result = S_OK;
    std::set<ULONG> varispeedOff;
    // Inputs added by each EnumerateResources call; at 0 the listing is left to the base class.
    ULONG offered = 0;
    bool master = false;
    bool acceptsSource = true;
    tagTarnInputSignal ownSignal = TarnIS_NONE;
    LONG ownLock = 0;
};

// Fakes in the order they were made, both platforms mixed. The pointers do not own: the handlers
// hold the factories, so the list has to be emptied before those are destroyed, or the next
// MakeRateFactory would read platform_ of a dead object.
std::vector<RateFactory*>& RateFactories() {
    static std::vector<RateFactory*> made;
    return made;
}

// One instantiation per platform serves as its maker; the rate and mode it is given are ignored.
template <LONG Platform>
std::unique_ptr<kernel::CAbstractFactory> MakeRateFactory(tagTarnSamplingRate, tagTarnAudioMode) {
    const char* prefix = Platform == kernel::kPlatformTessel ? "tessel" : "board";
    int n = 0;
    // Numbers count up per platform: two boards and an engine are named board0, board1 and
    // tessel0. Clearing the list starts the numbers at 0 again.
    for (RateFactory* f : RateFactories()) n += f->platform_ == Platform;
    auto factory = std::make_unique<RateFactory>(Platform, prefix + std::to_string(n));
    factory->control = std::make_unique<testing::LoggingControl>(factory->name);
    // The raw pointer stays valid after the return, since moving a unique_ptr does not move the
    // object.
    RateFactories().push_back(factory.get());
    return factory;
}

// Records what the routing asks of the bus.
class LoggingBus : public IBusRouting {
public:
    HRESULT ResetBusRouting() override {
        Log().Add("bus.Reset");
        return S_OK;
    }
    HRESULT ConfigureTesselBoards(ULONG word, const RoutingTable&, const RoutingTable&) override {
        Log().Add("bus.TesselBoards " + std::to_string(word));
        return S_OK;
    }
    // The links flag is printed as 0 or 1, so a line reads in, out, word, links, as in
    // "bus.Configure 13 13 13 0".
    HRESULT ConfigureBus(LONG in, LONG out, ULONG word, bool links) override {
        Log().Add("bus.Configure " + std::to_string(in) + " " + std::to_string(out) + " " +
                  std::to_string(word) + " " + std::to_string(links));
        return S_OK;
    }
    // Logs a single cell of the input table, [0][0], as a mark of which routing set was handed
    // over; the output table is not logged.
    HRESULT ApplyBusRouting(ULONG word, const RoutingTable& in, const RoutingTable&) override {
        Log().Add("bus.Apply " + std::to_string(word) + " " + std::to_string(in[0][0]));
        return S_OK;
    }
};

class RateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::UseOwnIpcScope();
        Log().Clear();
        RateFactories().clear();
        // Installed before a handler is made, since handlers get their factories from these
        // makers. The earlier makers are kept for TearDown, because the registration outlives the
        // test.
        previous_[0] = kernel::SetFactoryMaker(kernel::kPlatformDspCards,
                                               &MakeRateFactory<kernel::kPlatformDspCards>);
        previous_[1] = kernel::SetFactoryMaker(kernel::kPlatformTessel,
                                               &MakeRateFactory<kernel::kPlatformTessel>);
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    }
    void TearDown() override {
        // Goes first, while the fakes' makers are still registered. The list of raw pointers is
        // emptied last, and nothing in between reads it.
        manager_ = nullptr;
        kernel::SetFactoryMaker(kernel::kPlatformDspCards, previous_[0]);
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous_[1]);
        RateFactories().clear();
    }

    // `boards` DSP boards, with or without the Tessel engine.
    void Engine(ULONG boards, bool tessel) {
        // The handlers held so far go with their factories below.
        RateFactories().clear();
        // The engine of the previous case gives its session up first.
        ASSERT_EQ(manager_->Platform().AttachHandlers({}, nullptr), S_OK);
        // Engine does not itself reset the rate, the varispeed ratio, the sync source or the
        // running mode, so a test that calls it in a loop sets those it depends on.
        State().m_nAudioMode = TarnAM_PCM;
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        // Boards are made in index order after the list was cleared, so the board at index 1 is
        // named board1, and Board(1) and the log agree.
        for (ULONG i = 0; i < boards; ++i)
            handlers.push_back(testing::MakeHandler(kernel::kPlatformDspCards, 6));
        std::unique_ptr<kernel::CRTXKernelHandler> engine;
        if (tessel) {
            engine = std::make_unique<kernel::CRTXKernelHandler>();
            kernel::HandlerInitArgs args;
            args.studioType = 6;
            ASSERT_EQ(engine->InitEngine(args), S_OK);
        }
        // Ownership of the handlers passes to the platform; from here on they are reached through
        // the state.
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), std::move(engine)),
                  S_OK);
        State().m_nPlateformType = tessel ? TarnPT_RTXNATIVE : TarnPT_ONDREL;
        // The last step, because lines logged while attaching would otherwise show up in the lists
        // the tests compare.
        Log().Clear();
    }
    // The cast holds because both makers installed in SetUp return RateFactory objects.
    RateFactory* Factory(kernel::CKernelHandler* h) {
        return static_cast<RateFactory*>(h->Factory());
    }
    RateFactory* Board(ULONG i) { return Factory(State().BoardHandler(i)); }
    CManagerState& State() { return manager_->State(); }
    CManagerPlatform& Platform() { return manager_->Platform(); }
    void AddStudio() {
        auto s = std::make_unique<CStudioData>();
        manager_->Studios().AddStudioData(std::move(s));
    }
    // An empty record is enough: the tests use its presence in the list, not its content.
    void Acquire() { State().m_lstResourceData.push_back(std::make_unique<ResourceData>()); }

    platform::testing::TempRegistry registry_;
    ComPtr<Object<CManager>> manager_;
    // Index 0 holds the earlier maker for the DSP cards, index 1 the one for Tessel.
    kernel::FactoryMaker previous_[2]{};
};

// The range is closed: 0.875 and 1.125 pass, 0.87 and 1.13 do not. NaN is a case of its own
// because ordered comparisons with it are false, so a check written as "below the minimum or above
// the maximum" would let it through.
TEST_F(RateTest, VarispeedRatioRefusesWhatIsOutOfRangeOrNoNumber) {
    Engine(2, false);
    std::vector<std::pair<LONG, LONG>> sent;
    // Takes the place of the path to the boards and records code and value in call order, with the
    // boards sharing one list.
    Platform().SetBoardVarispeedSetter([&](kernel::CKernelHandler&, LONG code, LONG value) {
        sent.push_back({code, value});
        return S_OK;
    });
    const FLOAT nan = std::numeric_limits<FLOAT>::quiet_NaN();
    const FLOAT inf = std::numeric_limits<FLOAT>::infinity();
    struct Case {
        FLOAT ratio;
        HRESULT expected;
    };
    for (const Case& c : {Case{0.875f, S_OK}, Case{1.125f, S_OK}, Case{0.87f, E_INVALIDARG},
                          Case{1.13f, E_INVALIDARG}, Case{nan, E_INVALIDARG},
                          Case{inf, E_INVALIDARG}, Case{-inf, E_INVALIDARG}}) {
        sent.clear();
        // Back to a known value, so a refused ratio shows as 1.0 and not as what the previous case
        // left.
        State().m_fVarispeedRatio = 1.0f;
        EXPECT_EQ(manager_->SetVarispeedRatio(c.ratio), c.expected) << c.ratio;
        if (c.expected == S_OK) {
            EXPECT_EQ(State().m_fVarispeedRatio, c.ratio);
            // Each board: the ratio's bits, then the mode.
            const LONG bits = std::bit_cast<LONG>(c.ratio);
            const LONG mode = State().m_nVarispeedMode;
            // Two boards give four pairs. The float travels as its bit pattern in a LONG: 1.125
            // goes out as 0x3F900000 under code 6, not as a rounded 1.
            EXPECT_EQ(sent, (std::vector<std::pair<LONG, LONG>>{
                                {6, bits}, {7, mode}, {6, bits}, {7, mode}}));
        } else {
            EXPECT_EQ(State().m_fVarispeedRatio, 1.0f);
            EXPECT_TRUE(sent.empty());
        }
    }
    // On a RAVENNA platform both setters answer E_NOTIMPL before any check.
    State().m_nPlateformType = static_cast<tagTarnPlateformType>(TarnPT_ONDREL | TarnPT_RAVENNA);
    EXPECT_EQ(manager_->SetVarispeedRatio(nan), E_NOTIMPL);
    EXPECT_EQ(manager_->SetVarispeedRatio(1.0f), E_NOTIMPL);
    EXPECT_EQ(manager_->SetVarispeedMode(TarnVM_PULLDOWN), E_NOTIMPL);
    // The factor of each mode.
    State().m_fVarispeedRatio = 1.1f;
    // The stored 1.1 plays no part in pulldown, whose factor is fixed at 1/1.001, about 0.999001.
    State().m_nVarispeedMode = TarnVM_PULLDOWN;
    EXPECT_FLOAT_EQ(Platform().GetVarispeedFactor(), 0.999001f);
    State().m_nVarispeedMode = TarnVM_VARISPEED;
    EXPECT_FLOAT_EQ(Platform().GetVarispeedFactor(), 1.1f);
    // A value outside the modes above falls back to 1.0, and again the stored ratio is ignored.
    State().m_nVarispeedMode = static_cast<tagTarnVarispeedMode>(9);
    EXPECT_FLOAT_EQ(Platform().GetVarispeedFactor(), 1.0f);
}

// The refusal that names ZORMI needs both the flag and a second board: DXD passes with one board
// or with the flag off, and fails with two boards and the flag on. That refusal is a regular
// answer, S_OK with flag 0, while DSD128 and BESTCHOICE give E_INVALIDARG, also with flag 0.
TEST_F(RateTest, AudioModeSupportOnTheDspCards) {
    struct Case {
        ULONG boards;
        bool zorma;
        tagTarnAudioMode mode;
        bool render;
        LONG flag;
        std::u16string reasonStart;  // empty: an empty reason
        HRESULT hr;
    };
    const std::vector<Case> cases = {
        {1, true, TarnAM_PCM, false, 1, u"", S_OK},
        {2, true, TarnAM_PCM, false, 1, u"", S_OK},
        {1, true, TarnAM_DXD, false, 1, u"", S_OK},
        {2, false, TarnAM_DXD, false, 1, u"", S_OK},
        {2, true, TarnAM_DXD, false, 0, u"DXD Mixing projects are only supported in ZORMI", S_OK},
        {2, true, TarnAM_DSD64, false, 0, u"DSD projects are only supported in ZORMI", S_OK},
        {1, false, TarnAM_DSD64, false, 1, u"", S_OK},
        {1, false, TarnAM_DSD128, false, 0, u"BAD ARGUMENT\n", E_INVALIDARG},
        {2, true, TarnAM_BESTCHOICE, false, 0, u"BAD ARGUMENT\n", E_INVALIDARG},
        {2, true, TarnAM_DSD256, true, 1, u"untouched", S_OK},
    };
    for (const Case& c : cases) {
        Engine(c.boards, false);
        State().m_bZormaMode = c.zorma;
        State().m_nRunningMode = c.render ? TarnRM_RENDER : TarnRM_REALTIME;
        // Neither 0 nor 1, so a flag that was not written would show.
        LONG flag = 5;
        // In the render case the pointer must come back unchanged, and its text then still reads
        // "untouched".
        std::u16string untouched = u"untouched";
        LPWSTR reason = untouched.data();
        EXPECT_EQ(manager_->IsAudioModeSupported(c.mode, &flag, &reason), c.hr);
        EXPECT_EQ(flag, c.flag);
        ASSERT_NE(reason, nullptr);
        const std::u16string text(reason);
        // rfind at position 0 is a prefix test, so the reason may go on after the expected start.
        // An empty start matches any text, hence the separate check for emptiness.
        EXPECT_EQ(text.rfind(c.reasonStart, 0), 0u) << platform::Utf16ToUtf8(text);
        if (c.reasonStart.empty()) {
            EXPECT_TRUE(text.empty());
        }
        // A reason the manager wrote belongs to the caller and goes back to the COM task
        // allocator. The pointer to the local string did not come from there and must not be
        // freed.
        if (reason != untouched.data()) CoTaskMemFree(reason);
        // Without a reason to fill the answer is the same.
        flag = 5;
        EXPECT_EQ(manager_->IsAudioModeSupported(c.mode, &flag, nullptr), c.hr);
        EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(manager_->IsAudioModeSupported(TarnAM_PCM, nullptr, nullptr), E_INVALIDARG);
    // The audio mode never changes alone, not even before initialisation.
    EXPECT_EQ(manager_->SetAudioMode(TarnAM_DXD), E_FAIL);
}

// Boards are visited in index order; the master gets the requested source and the others get 8192,
// while TarnSS_INTERNAL goes to all three as 0. In the last case board 1 is master and refuses:
// board 0 has its 8192 already, board 2 gets nothing.
TEST_F(RateTest, SyncSourceGoesToTheMasterAndTheBusToTheOthers) {
    struct Case {
        ULONG master;
        tagTarnSyncSource source;
        bool masterAccepts;
        std::vector<std::string> sent;
        HRESULT hr;
        tagTarnSyncSource stored;
    };
    const auto wc = static_cast<tagTarnSyncSource>(2);
    const std::vector<Case> cases = {
        {0,
         wc,
         true,
         {"board0.SetSyncSource 2", "board1.SetSyncSource 8192", "board2.SetSyncSource 8192"},
         S_OK,
         wc},
        {1,
         TarnSS_INTERNAL,
         true,
         {"board0.SetSyncSource 0", "board1.SetSyncSource 0", "board2.SetSyncSource 0"},
         S_OK,
         TarnSS_INTERNAL},
        // A refusing master stops at once: later boards untouched, the stored source kept.
        {1, wc, false, {"board0.SetSyncSource 8192"}, E_FAIL, TarnSS_INTERNAL},
    };
    for (const Case& c : cases) {
        Engine(3, false);
        // Engine does not reset the source, and the case of the refusing master compares with this
        // starting value.
        State().m_nSyncSource = TarnSS_INTERNAL;
        // Engine has just made new fakes, so no other board still claims to be master from the
        // previous case.
        Board(c.master)->master = true;
        Board(c.master)->acceptsSource = c.masterAccepts;
        EXPECT_EQ(manager_->SetSyncSource(c.source), c.hr);
        EXPECT_EQ(Log().Only({"board"}), c.sent);
        tagTarnSyncSource stored{};
        EXPECT_EQ(manager_->GetSyncSource(&stored), S_OK);
        EXPECT_EQ(stored, c.stored);
    }
    // Render mode and no boards.
    State().m_nRunningMode = TarnRM_RENDER;
    EXPECT_EQ(manager_->SetSyncSource(wc), E_FAIL);
    Engine(0, false);
    State().m_nRunningMode = TarnRM_REALTIME;
    EXPECT_EQ(manager_->SetSyncSource(wc), E_FAIL);
    // The loop ended with TarnSS_INTERNAL stored, so here a call that answered E_FAIL has stored
    // its source, unlike the refusing master in the loop.
    EXPECT_EQ(State().m_nSyncSource, wc);
}

// The two halves come from different boards: with board 2 as master reporting word clock and no
// lock, and board 0 reporting optical A and a lock, the answer is word clock with locked at 1.
TEST_F(RateTest, SyncStatusTakesTheSignalOfTheMasterAndTheLockOfBoardZero) {
    Engine(3, false);
    tagTarnInputSignal signal{};
    LONG locked = 9;
    // Both outputs are defined even though the call fails: locked goes from 9 to 0.
    EXPECT_EQ(manager_->GetSyncStatus(&signal, &locked), E_FAIL);  // no master
    EXPECT_EQ(signal, TarnIS_NONE);
    EXPECT_EQ(locked, 0);
    Board(2)->master = true;
    Board(2)->ownSignal = TarnIS_WORDCLOCK;
    Board(2)->ownLock = 0;
    Board(0)->ownSignal = TarnIS_OPTICALA;
    Board(0)->ownLock = 1;
    EXPECT_EQ(manager_->GetSyncStatus(&signal, &locked), S_OK);
    EXPECT_EQ(signal, TarnIS_WORDCLOCK);
    EXPECT_EQ(locked, 1);
    // Board 2 keeps its word clock signal but is no longer master, so optical A in the answer
    // shows that the master is looked up again on each call.
    Board(2)->master = false;
    Board(0)->master = true;
    EXPECT_EQ(manager_->GetSyncStatus(&signal, &locked), S_OK);
    EXPECT_EQ(signal, TarnIS_OPTICALA);
    EXPECT_EQ(manager_->GetSyncStatus(nullptr, &locked), E_INVALIDARG);
}

// There is no Engine call: platform, flag and rate in the state decide. On TarnPT_ONDREL 128
// channels drop to 64 at 96000 or with the ZORMA flag, while TarnPT_HOST has 128 with the flag on.
// TarnPT_RTXNATIVE goes from 768 at 44100 to 96 at 384000, an eighth, as 384000 is eight times
// 48000.
TEST_F(RateTest, MaxChannelCountByPlatformZormaAndRate) {
    struct Case {
        LONG platform;
        bool zorma;
        tagTarnSamplingRate rate;
        ULONG expected;
    };
    for (const Case& c :
         {Case{TarnPT_ONDREL, false, TarnSR_96000, 64}, Case{TarnPT_ONDREL, true, TarnSR_48000, 64},
          Case{TarnPT_ONDREL, false, TarnSR_44100, 128}, Case{TarnPT_HOST, true, TarnSR_48000, 128},
          Case{TarnPT_RTXNATIVE, true, TarnSR_384000, 96},
          Case{TarnPT_RTXNATIVE | 3, false, TarnSR_44100, 768}}) {
        // Needed for an answer at all: with the flag off the call gives E_FAIL, as the end of the
        // test shows.
        State().m_bInitialised = true;
        State().m_nPlateformType = static_cast<tagTarnPlateformType>(c.platform);
        State().m_bZormaMode = c.zorma;
        State().m_nSamplingRate = c.rate;
        ULONG in = 0, out = 0;
        EXPECT_EQ(manager_->GetMaxChannelCount(&in, &out), S_OK);
        EXPECT_EQ(in, c.expected) << c.platform << " " << c.rate;
        EXPECT_EQ(out, c.expected);
    }
    State().m_bInitialised = false;
    ULONG in = 0, out = 0;
    EXPECT_EQ(manager_->GetMaxChannelCount(&in, &out), E_FAIL);
}

// BESTCHOICE keeps the current rate if it is supported and fits the mode; otherwise another is
// searched. From 32000, with 176400 and 48000 supported, it takes 176400, which comes earlier in
// the order. For DXD it moves from 48000 to 352800. DONTCHANGE keeps its half, so 88200 with it
// stays in PCM.
TEST_F(RateTest, BestChoiceAndDontChangeResolve) {
    struct Case {
        tagTarnSamplingRate current;
        std::set<LONG> supported;
        tagTarnSamplingRate rate;
        tagTarnAudioMode mode;
        HRESULT hr;
        tagTarnSamplingRate rateAfter;
        tagTarnAudioMode modeAfter;
    };
    // A refused combination leaves rate and mode as they were. 48000 with DSD64 is E_INVALIDARG
    // although the board supports that rate, because the rate does not go with the mode, and the
    // state still reads 48000 and PCM.
    const std::vector<Case> cases = {
        {TarnSR_48000,
         {TarnSR_48000},
         TarnSR_BESTCHOICE,
         TarnAM_BESTCHOICE,
         S_OK,
         TarnSR_48000,
         TarnAM_PCM},
        {TarnSR_48000,
         {TarnSR_48000, TarnSR_352800},
         TarnSR_BESTCHOICE,
         TarnAM_DXD,
         S_OK,
         TarnSR_352800,
         TarnAM_DXD},
        {TarnSR_48000,
         {TarnSR_48000},
         TarnSR_48000,
         TarnAM_DSD64,
         E_INVALIDARG,
         TarnSR_48000,
         TarnAM_PCM},
        {TarnSR_48000,
         {TarnSR_48000, TarnSR_88200},
         TarnSR_88200,
         TarnAM_DONTCHANGE,
         S_OK,
         TarnSR_88200,
         TarnAM_PCM},
        {TarnSR_48000,
         {TarnSR_48000, TarnSR_96000},
         TarnSR_DONTCHANGE,
         TarnAM_BESTCHOICE,
         S_OK,
         TarnSR_48000,
         TarnAM_PCM},
        // The current rate unsupported: the first supported of the fixed order.
        {TarnSR_32000,
         {TarnSR_176400, TarnSR_48000},
         TarnSR_BESTCHOICE,
         TarnAM_PCM,
         S_OK,
         TarnSR_176400,
         TarnAM_PCM},
        // None supported: the search ends at 384000, which is refused.
        {TarnSR_32000, {}, TarnSR_BESTCHOICE, TarnAM_PCM, E_INVALIDARG, TarnSR_32000, TarnAM_PCM},
        {TarnSR_48000,
         {TarnSR_48000},
         TarnSR_96000,
         TarnAM_PCM,
         E_INVALIDARG,
         TarnSR_48000,
         TarnAM_PCM},
    };
    for (const Case& c : cases) {
        Engine(1, false);
        // Set after Engine, which makes new fakes with the default rates.
        Board(0)->rates = c.supported;
        State().m_nSamplingRate = c.current;
        State().m_nAudioMode = TarnAM_PCM;
        EXPECT_EQ(manager_->ApplySamplingRateChange(c.rate, c.mode), c.hr)
            << c.rate << "/" << c.mode;
        EXPECT_EQ(State().m_nSamplingRate, c.rateAfter) << c.rate << "/" << c.mode;
        EXPECT_EQ(State().m_nAudioMode, c.modeAfter);
    }
    // Both BESTCHOICE or both DONTCHANGE: nothing at all.
    Log().Clear();
    // Not even a first phase reaches the board. The log was cleared just before, since the loop's
    // last case may have left lines.
    EXPECT_EQ(manager_->ApplySamplingRateChange(TarnSR_DONTCHANGE, TarnAM_DONTCHANGE), S_OK);
    EXPECT_TRUE(Log().Only({"board"}).empty());
    // The setter is the change with the mode kept.
    Board(0)->rates = {TarnSR_44100};
    EXPECT_EQ(manager_->SetSamplingRate(TarnSR_44100), S_OK);
    tagTarnSamplingRate rate{};
    EXPECT_EQ(manager_->GetSamplingRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnSR_44100);
}

// In the first phase boards 1 and up come first, then the engine, and board 0 last, so its refusal
// comes before any second phase. With several boards the second phase runs over boards and engine
// before the third begins. A single board instead finishes phases two and three before the engine
// starts its own.
TEST_F(RateTest, PhasesRunInOrderAcrossBoardsAndTheEngine) {
    struct Case {
        ULONG boards;
        bool tessel;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {1, false, {"board0.1 6 0", "board0.2 6", "board0.3 6"}},
        {1,
         true,
         {"tessel0.1 6 0", "board0.1 6 0", "board0.2 6", "board0.3 6", "tessel0.2 6",
          "tessel0.3 6"}},
        {0, true, {"tessel0.1 6 0", "tessel0.2 6", "tessel0.3 6"}},
        {2,
         false,
         {"board1.1 6 0", "board0.1 6 0", "board0.2 6", "board1.2 6", "board0.3 6", "board1.3 6"}},
        {3,
         true,
         {"board1.1 6 0", "board2.1 6 0", "tessel0.1 6 0", "board0.1 6 0", "board0.2 6",
          "board1.2 6", "board2.2 6", "tessel0.2 6", "board0.3 6", "board1.3 6", "board2.3 6",
          "tessel0.3 6"}},
    };
    for (const Case& c : cases) {
        RateFactories().clear();
        Engine(c.boards, c.tessel);
        // 44100 and 48000 belong to one family, so the change runs the phases without a new
        // routing.
        State().m_nSamplingRate = TarnSR_44100;
        EXPECT_EQ(manager_->SetSamplingRate(TarnSR_48000), S_OK);
        EXPECT_EQ(Log().Only({"board", "tessel"}), c.order) << c.boards << " " << c.tessel;
        EXPECT_EQ(State().m_nSamplingRate, TarnSR_48000);
    }
}

// The manager turns the board's E_ACCESSDENIED into E_FAIL. With two boards, board 1 has been
// through its first phase by then, because board 0 is asked last; the stored rate and the later
// phases of board 0 are what must stay untouched.
TEST_F(RateTest, BoardZeroRefusingKeepsTheRateAndMode) {
    for (ULONG boards : {1u, 2u}) {
        Engine(boards, false);
        State().m_nSamplingRate = TarnSR_44100;
        Board(0)->phase1Result = E_ACCESSDENIED;
        EXPECT_EQ(manager_->SetSamplingRate(TarnSR_48000), E_FAIL);
        EXPECT_EQ(State().m_nSamplingRate, TarnSR_44100);
        EXPECT_FALSE(Log().Contains("board0.2 6"));
        EXPECT_FALSE(Log().Contains("board0.3 6"));
        // The engine lock was given back: another thread changes the rate.
        Board(0)->phase1Result = S_OK;
        HRESULT other = E_FAIL;
        // A lock that its owner may take again would let this thread in even while held, so a
        // second thread has to try. join comes before other is read, so its result is complete,
        // and other starts as E_FAIL, so a call that did not run would show.
        std::thread([&] { other = manager_->SetSamplingRate(TarnSR_48000); }).join();
        EXPECT_EQ(other, S_OK);
        EXPECT_EQ(State().m_nSamplingRate, TarnSR_48000);
        // A refused combination gives the lock back as well.
        EXPECT_EQ(manager_->SetSamplingRate(TarnSR_32000), E_INVALIDARG);
        std::thread([&] { other = manager_->SetSamplingRate(TarnSR_44100); }).join();
        EXPECT_EQ(other, S_OK);
    }
}

// 44100 and 48000 are one family, 96000 another. A studio allows a change within the family and
// forbids one across it; an acquired resource allows both but, like a studio, no change of mode.
// With both present the change within the family still passes.
TEST_F(RateTest, StudiosAndAcquisitionsForbidChanges) {
    struct Case {
        bool studio;
        bool acquired;
        tagTarnSamplingRate rate;
        tagTarnAudioMode mode;
        HRESULT hr;
    };
    // From PCM 44100.
    const std::vector<Case> cases = {
        {true, false, TarnSR_48000, TarnAM_PCM, S_OK},     // same family
        {true, false, TarnSR_96000, TarnAM_PCM, E_FAIL},   // family changes
        {false, true, TarnSR_96000, TarnAM_PCM, S_OK},     // acquisitions allow a family
        {false, true, TarnSR_352800, TarnAM_DXD, E_FAIL},  // but not a mode
        {true, false, TarnSR_352800, TarnAM_DXD, E_FAIL},
        {false, false, TarnSR_352800, TarnAM_DSD64, S_OK},
        {true, true, TarnSR_48000, TarnAM_PCM, S_OK},
    };
    for (const Case& c : cases) {
        Engine(1, false);
        State().m_nSamplingRate = TarnSR_44100;
        State().m_nAudioMode = TarnAM_PCM;
        if (c.studio) AddStudio();
        if (c.acquired) Acquire();
        EXPECT_EQ(manager_->ApplySamplingRateChange(c.rate, c.mode), c.hr)
            << c.studio << c.acquired << " " << c.rate << "/" << c.mode;
        EXPECT_EQ(State().m_nSamplingRate, c.hr == S_OK ? c.rate : TarnSR_44100);
        // A refusal has to come before the first phase, so board 0 must have logged none.
        if (c.hr != S_OK) {
            EXPECT_TRUE(Log().Only({"board0.1"}).empty());
        }
        {
            // Emptied for the next case, which could otherwise be refused because of this case's
            // studio. The list is changed under its lock, held for this block alone.
            std::unique_lock lock(State().m_lockStudioList);
            State().m_lstStudios.clear();
        }
        State().m_lstResourceData.clear();
    }
}

// The routing set is chosen by family and mode. From set 0 at PCM 44100, 96000 leads to set 1 and
// PCM 352800 to set 3; at the same 352800, DSD64 leads to set 4 and DXD to set 5.
TEST_F(RateTest, RoutingSetFollowsTheFamilyAndMode) {
    struct Case {
        tagTarnSamplingRate rate;
        tagTarnAudioMode mode;
        ULONG word;  // the set's word: set index + 10
    };
    // From PCM 44100 (set 0) on the DSP cards.
    for (const Case& c :
         {Case{TarnSR_96000, TarnAM_PCM, 11}, Case{TarnSR_352800, TarnAM_PCM, 13},
          Case{TarnSR_352800, TarnAM_DSD64, 14}, Case{TarnSR_352800, TarnAM_DXD, 15}}) {
        Engine(2, false);
        auto bus = std::make_unique<LoggingBus>();
        Platform().SetBusRouting(std::move(bus));
        // Gives each set two marks, its word and the cell that LoggingBus prints. Set 3 has 13 and
        // 103, so its last line is "bus.Apply 13 103"; the expected cell is the word plus 90.
        for (size_t set = 0; set < kRoutingSetCount; ++set) {
            State().m_nRoutingOffset[set] = static_cast<ULONG>(10 + set);
            Platform().Routing()[set].input[0][0] = static_cast<ULONG>(100 + set);
        }
        State().m_nSamplingRate = TarnSR_44100;
        State().m_nAudioMode = TarnAM_PCM;
        ASSERT_EQ(manager_->ApplySamplingRateChange(c.rate, c.mode), S_OK);
        const std::string w = std::to_string(c.word);
        // The order counts: the bus is reset, then configured, then given the tables.
        EXPECT_EQ(
            Log().Only({"bus"}),
            (std::vector<std::string>{"bus.Reset", "bus.Configure " + w + " " + w + " " + w + " 0",
                                      "bus.Apply " + w + " " + std::to_string(c.word + 90)}));
        EXPECT_EQ(State().m_nInputBusAllocation, static_cast<LONG>(c.word));
        // Each board's list, emptied, is enumerated again with the set's allocations.
        for (ULONG b = 0; b < 2; ++b) {
            const auto& calls = Board(b)->calls;
            ASSERT_FALSE(calls.empty());
            // back() is the latest recorded call, so an enumeration followed by another recorded
            // call would fail here. args[0] is the input allocation, equal to the set's word.
            EXPECT_EQ(calls.back().name, "EnumerateResources");
            EXPECT_EQ(calls.back().args[0], c.word);
        }
    }
    // A list already filled is emptied and listed again, not listed twice.
    for (const bool tessel : {false, true}) {
        SCOPED_TRACE(tessel ? "Tessel" : "DSP cards");
        Engine(1, tessel);
        Platform().SetBusRouting(std::make_unique<LoggingBus>());
        std::vector<kernel::CKernelHandler*> handlers{State().BoardHandler(0)};
        if (tessel) handlers.push_back(State().m_pTesselHandler.get());
        for (kernel::CKernelHandler* h : handlers) {
            Factory(h)->offered = 3;
            // Fills the list by hand, so that the step from 44100 to 96000, a change of family,
            // has something to empty: listing again on top of it would give 6.
            h->EnumerateResources(0, 0, 1, 1, 1, 1);
            ASSERT_EQ(h->GetResourceList()->Count(), 3u);
        }
        State().m_nSamplingRate = TarnSR_44100;
        ASSERT_EQ(manager_->SetSamplingRate(TarnSR_96000), S_OK);
        for (kernel::CKernelHandler* h : handlers) {
            EXPECT_EQ(h->GetResourceList()->Count(), 3u);
        }
        // A list with an acquired resource keeps it: its handle must go on naming it.
        LONG handle = -1;
        kernel::CResourceList* list = handlers[0]->GetResourceList();
        ASSERT_EQ(list->Acquire(kernel::kKindMixerStripInput, 1, kernel::kOwnerShared, &handle),
                  S_OK);
        // Going back to 44100 changes the family again, yet this list is neither emptied nor added
        // to. Emptying would lose the entry behind the handle, and listing on top would give 6.
        ASSERT_EQ(manager_->SetSamplingRate(TarnSR_44100), S_OK);
        EXPECT_EQ(list->Count(), 3u);
        EXPECT_EQ(list->Release(handle), S_OK);
    }
    // Within a family the routing stays.
    Engine(2, false);
    // With a bus in place an empty log means that the routing was skipped, not that there was no
    // bus to log it.
    Platform().SetBusRouting(std::make_unique<LoggingBus>());
    State().m_nSamplingRate = TarnSR_44100;
    ASSERT_EQ(manager_->SetSamplingRate(TarnSR_48000), S_OK);
    EXPECT_TRUE(Log().Only({"bus"}).empty());
}

TEST_F(RateTest, ChangeToDsdTurnsVarispeedOffOnEveryTrackOfEveryHandler) {
    Engine(2, true);
    State().m_nSamplingRate = TarnSR_44100;
    ASSERT_EQ(manager_->ApplySamplingRateChange(TarnSR_352800, TarnAM_DSD64), S_OK);
    // Two boards and the engine make three fakes; the check keeps the loops below from passing on
    // a short list.
    ASSERT_EQ(RateFactories().size(), 3u);
    for (RateFactory* f : RateFactories()) EXPECT_EQ(f->varispeedOff.size(), 408u) << f->name;
    EXPECT_EQ(State().m_nAudioMode, TarnAM_DSD64);
    // DSD to DXD is no change to DSD: nothing turned off again.
    for (RateFactory* f : RateFactories()) f->varispeedOff.clear();
    // The trigger is the step into DSD. This change starts in DSD64, so the sets cleared above
    // must stay empty.
    ASSERT_EQ(manager_->ApplySamplingRateChange(TarnSR_352800, TarnAM_DXD), S_OK);
    for (RateFactory* f : RateFactories()) EXPECT_TRUE(f->varispeedOff.empty());
}

// Board index 5 does not exist with two boards. The two Ex calls differ on failure: the signal
// query writes 0 to the flag, the interface query leaves the 3 it was given.
TEST_F(RateTest, FacadesForwardToTheirBoard) {
    Engine(2, false);
    LONG flag = 3;
    EXPECT_EQ(manager_->IsInputSignalPresentEx(5, TarnIS_WORDCLOCK, &flag), E_FAIL);
    EXPECT_EQ(flag, 0);
    flag = 3;
    EXPECT_EQ(manager_->IsAudioInterfacePresentEx(5, static_cast<tagTarnAudioInterface>(1), &flag),
              E_FAIL);
    EXPECT_EQ(flag, 3);
    ULONG frame = 0;
    EXPECT_EQ(manager_->GetFrameSize(&frame), S_OK);
    // Without a board the calls that take no index fail too, as they have nothing to forward to.
    Engine(0, false);
    EXPECT_EQ(manager_->GetFrameSize(&frame), E_FAIL);
    EXPECT_EQ(manager_->IsInputSignalPresent(TarnIS_WORDCLOCK, &flag), E_FAIL);
    EXPECT_EQ(manager_->EnableWorkClock2FS(1), E_FAIL);
}

TEST_F(RateTest, TheIODevicesSinkAppliesTheRoutingWhileIdleAndIsDetachedAtTeardown) {
    Engine(1, false);
    Platform().SetBusRouting(std::make_unique<LoggingBus>());
    Platform().SetIODevicesAdviser(nullptr);
    EXPECT_EQ(Platform().AdviseIODevices(), E_NOTIMPL);  // nobody to advise
    IIODevicesManagerAdviseSink* sink = nullptr;
    Platform().SetIODevicesAdviser([&](IUnknown* s) {
        // The cast is needed because the sink's QueryInterface answers E_NOTIMPL, even for
        // IID_IUnknown. The reference added here is released at the end of the test and lets the
        // sink outlive the manager.
        sink = static_cast<IIODevicesManagerAdviseSink*>(s);
        sink->AddRef();  // the I/O devices manager keeps it
        return S_OK;
    });
    ASSERT_EQ(Platform().AdviseIODevices(), S_OK);
    ASSERT_NE(sink, nullptr);
    // Starts as a non-null pointer, so that the null written by QueryInterface shows.
    void* other = &sink;
    EXPECT_EQ(sink->QueryInterface(IID_IUnknown, &other), E_NOTIMPL);
    EXPECT_EQ(other, nullptr);
    // A board refusing its audio mode ends the routing there.
    EXPECT_EQ(sink->OnIODevicesChanged(), E_FAIL);
    EXPECT_EQ(Log().Only({"bus"}), std::vector<std::string>{"bus.Reset"});
    Log().Clear();
    // Status 0 makes the control accept, and the same call now goes on to the apply step. The
    // words in the log are 0 because this test sets no routing offsets.
    static_cast<kernel::testing::TestControl*>(Board(0)->Control())->status = 0;
    EXPECT_EQ(sink->OnIODevicesChanged(), S_OK);
    EXPECT_EQ(Log().Only({"bus"}),
              (std::vector<std::string>{"bus.Reset", "bus.Configure 0 0 0 0", "bus.Apply 0 0"}));
    Log().Clear();
    // A studio in the list blocks the routing before the reset, so the log stays empty.
    AddStudio();
    EXPECT_EQ(sink->OnIODevicesChanged(), E_FAIL);
    EXPECT_TRUE(Log().Only({"bus"}).empty());
    // The manager goes first: the sink it leaves behind reaches nothing.
    manager_ = nullptr;
    // The object is still alive through the reference taken in the adviser. Release then returns
    // 0: the manager has given up its own reference, and this was the last one.
    EXPECT_EQ(sink->OnIODevicesChanged(), E_FAIL);
    EXPECT_EQ(sink->Release(), 0u);
}

// Both options read 0 while the mode is 2; the mode itself is returned as stored.
TEST_F(RateTest, DsdSettingsAndTheLtcOutput) {
    Engine(1, false);
    State().m_nDsdMode = 2;
    LONG value = -1;
    EXPECT_EQ(manager_->Platform().GetDsdOptionA(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(manager_->Platform().GetDsdOptionB(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(manager_->Platform().GetDsdMode(&value), S_OK);
    EXPECT_EQ(value, 2);
    // The LTC record reaches the main board.
    const auto& calls = Board(0)->calls;
    // Earlier calls may be in the list already, so a new one has to make it longer; that check
    // also keeps back() off an empty list. The reference to calls ends with the board's factory at
    // Engine(0, false).
    const size_t before = calls.size();
    // The product, 8128512000000, is far beyond 32 bits; the LL suffix makes the multiplication a
    // 64-bit one.
    EXPECT_EQ(manager_->TimeCode().OutputLTCTimeCode(2257920000LL * 3600), S_OK);
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls.back().name, "OutputLTCTimeCode");
    Engine(0, false);
    EXPECT_EQ(manager_->TimeCode().OutputLTCTimeCode(0), E_FAIL);
}

}  // namespace
}  // namespace tarn::com
