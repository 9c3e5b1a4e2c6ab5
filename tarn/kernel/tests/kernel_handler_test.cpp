/*
 * Runs CKernelHandler against recording fake factories and compares what it passes on, returns and
 * keeps. The fixture registers a maker for three platform codes; Init on a handler runs the one
 * for its code, which copies the g_next settings into a new fake and leaves its address in g_made.
 * So a test sets the globals first, calls Init, then reads the fake's init arguments and call
 * list. Tables generated from macro lists call the forwarding methods with made-up arguments and
 * compare them with what the fake recorded. Later tests cover the handler's own state, its COM
 * identity and the Tessel engine.
 */
#include "tarn/kernel/kernel_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
// Its own, so that its helpers meet no other test's where sources are compiled together.
namespace kernel_handler_test {
namespace {

using testing::Call;
using testing::FakeFactory;
using testing::Word;

// The factory the next Init makes, whatever the platform: the test keeps a pointer to it.
FakeFactory* g_made = nullptr;
// Platform code of the maker instance that ran last. SetUp puts it back to 0, so a leftover from
// an earlier test is not taken for a new call.
LONG g_madeFor = 0;
// Copied into the fake when it is made, as is the control flag below, so both must be set before
// Init; a fake already made does not follow later changes.
HRESULT g_nextInitResult = S_OK;
bool g_nextWithControl = true;
// Unlike the two settings above, these are read at the time of each SendDCCommand. The hook that
// reads them is installed only if one of them differs from S_OK when the fake is made.
HRESULT g_nextInputSelectionAnswer = S_OK;
HRESULT g_nextOutputSelectionAnswer = S_OK;

// A maker is a plain function that is told the rate and the mode but not the platform. One
// instance per code lets the fake and g_madeFor show which registration was used.
template <LONG Platform>
std::unique_ptr<CAbstractFactory> MakeFake(tagTarnSamplingRate, tagTarnAudioMode) {
    auto factory = std::make_unique<FakeFactory>(Platform);
    factory->control = std::make_unique<testing::TestControl>();
    factory->initResult = g_nextInitResult;
    factory->withControl = g_nextWithControl;
    // An entry here replaces the answer the fake otherwise gives under that name. Init on the DSP
    // cards sends this command and fails when the answer is a failure, so the normal case has to
    // start from S_OK.
    factory->answers["SendDCCommand"] = S_OK;
    if (g_nextInputSelectionAnswer != S_OK || g_nextOutputSelectionAnswer != S_OK) {
        // The card's answers to its input- and output-selection questions.
        FakeFactory* made = factory.get();
        // The hook changes the answer for the very call being made, so it relies on the fake
        // running it before looking the answer up. It holds a raw pointer to the fake that stores
        // it; a shared owner here would keep the fake alive for ever.
        factory->onCall = [made](const Call& call) {
            if (call.name == "SendDCCommand" && !call.args.empty())
                made->answers["SendDCCommand"] =
                    call.args[0] == kDCCommandInputSelection    ? g_nextInputSelectionAnswer
                    : call.args[0] == kDCCommandOutputSelection ? g_nextOutputSelectionAnswer
                                                                : S_OK;
        };
    }
    // Taken before the return hands ownership to the caller. The object itself does not move, so
    // the address stays good for as long as the handler keeps its factory.
    g_made = factory.get();
    g_madeFor = Platform;
    return factory;
}

// Makers are registered for the whole process, so the fixture puts its own in for the length of a
// test and the earlier ones back afterwards.
class KernelHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SetFactoryMaker returns the maker it displaces; keeping it is what makes TearDown
        // possible. The index in previous_ must match between the two methods.
        previous_[0] = SetFactoryMaker(kPlatformNativeHost, &MakeFake<kPlatformNativeHost>);
        previous_[1] = SetFactoryMaker(kPlatformDspCards, &MakeFake<kPlatformDspCards>);
        previous_[2] = SetFactoryMaker(kPlatformTessel, &MakeFake<kPlatformTessel>);
        g_made = nullptr;
        g_madeFor = 0;
        g_nextInitResult = S_OK;
        g_nextWithControl = true;
        g_nextInputSelectionAnswer = S_OK;
        g_nextOutputSelectionAnswer = S_OK;
    }
    void TearDown() override {
        // This also undoes a maker that a test body installed itself, such as the null one or
        // MakeLive, because the saved ones date from before the body ran.
        SetFactoryMaker(kPlatformNativeHost, previous_[0]);
        SetFactoryMaker(kPlatformDspCards, previous_[1]);
        SetFactoryMaker(kPlatformTessel, previous_[2]);
    }

    // The numbers differ from one another, apart from the equal first and last board, so a field
    // that lands in the wrong place of FactoryInitArgs gives a wrong value rather than a lucky
    // match.
    static HandlerInitArgs Args(LONG platform) {
        HandlerInitArgs args;
        args.firstBoard = 1;
        args.lastBoard = 1;
        args.platform = platform;
        args.boardIndex = 3;
        args.position = 2;
        args.valueA = 11;
        args.studioType = 6;
        args.valueB = 12;
        args.valueC = 13;
        args.frameSize = 64;
        return args;
    }

    // As a member it exists before SetUp and until after TearDown, so it covers the Init calls,
    // which read the settings key.
    platform::testing::TempRegistry registry_;
    FactoryMaker previous_[3]{};
};

TEST_F(KernelHandlerTest, InitSelectsTheBackEndOfEachPlatformCode) {
    struct Case {
        LONG platform;
        ULONG capacity;
        ULONG playback, record;
        LONG boardIndex;
        ULONG valueB, dsp1, dsp2, dspFlag;
    };
    // The DSP cards receive the caller's board index 3 and value 12 and have the DSP values filled
    // in. The native host gets 0 and 1 in those two places. Tessel gets board index 0 but keeps
    // the 12. The track counts are multiples of eight, such as 152 = 19 * 8.
    const Case cases[] = {
        {kPlatformNativeHost, 1024, 152, 256, 0, 1, 0, 0, 0},
        {kPlatformDspCards, 128, 0, 0, 3, 12, 128, 144, 1},
        {kPlatformTessel, 768, 408, 384, 0, 12, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        CKernelHandler handler;
        ASSERT_EQ(handler.Init(Args(c.platform)), S_OK);
        ASSERT_NE(g_made, nullptr);
        // g_made is not cleared between rounds, so from the second round on it is this check,
        // together with the next one, that shows a new fake was made for this row.
        EXPECT_EQ(g_madeFor, c.platform);
        EXPECT_EQ(handler.Factory(), g_made);
        EXPECT_EQ(handler.PlatformType(), c.platform);
        EXPECT_EQ(handler.BoardPosition(), 2);
        EXPECT_EQ(handler.InputCapacity(), c.capacity);
        EXPECT_EQ(handler.OutputCapacity(), c.capacity);
        const FactoryInitArgs& f = g_made->initArgs;
        EXPECT_EQ(f.firstBoard, 1);
        EXPECT_EQ(f.boardIndex, c.boardIndex);
        EXPECT_EQ(f.playbackTracks, c.playback);
        EXPECT_EQ(f.recordTracks, c.record);
        EXPECT_EQ(f.valueA, 11u);
        EXPECT_EQ(f.studioType, 6);
        EXPECT_EQ(f.valueB, c.valueB);
        EXPECT_EQ(f.valueC, 13u);
        EXPECT_EQ(f.frameSize, 64u);
        EXPECT_EQ(f.dspValue1, c.dsp1);
        EXPECT_EQ(f.dspValue2, c.dsp2);
        EXPECT_EQ(f.dspFlag, c.dspFlag);
        // The handler reports the index it gave the factory, not the one it was given: 0 on the
        // native host and Tessel although the arguments said 3.
        EXPECT_EQ(handler.GetDSPIndex(), c.boardIndex);
    }
}

TEST_F(KernelHandlerTest, DspCardInitAsksTheCardForItsSelections) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kPlatformDspCards)), S_OK);
    std::vector<ULONG> dc;
    for (const Call& call : g_made->calls)
        if (call.name == "SendDCCommand") dc.push_back(static_cast<ULONG>(call.args[0]));
    // Then the default names ask once for each card kind.
    ASSERT_GE(dc.size(), 2u);
    // Order matters here: the input selection is asked first, then the output selection. The test
    // of unanswered questions depends on that order too.
    EXPECT_EQ(std::vector<ULONG>(dc.begin(), dc.begin() + 2),
              (std::vector<ULONG>{kDCCommandInputSelection, kDCCommandOutputSelection}));
    for (size_t i = 2; i < dc.size(); ++i) EXPECT_EQ(dc[i], kDCCommandIsPresent);
    // Two selection questions and seven presence questions make nine.
    EXPECT_EQ(dc.size(), 9u);
}

TEST_F(KernelHandlerTest, HostTrackCountsCanOnlyBeLoweredAndAreRoundedToEight) {
    auto settings = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(settings);
    // The playback setting of 100 is below the native host's 152, so it is taken and rounded up to
    // 13 * 8 = 104. The record setting of 1000 is above 256, so 256 stands. Both must be written
    // before Init, which reads them.
    settings.value.SetDword(u"MaxPlaybackChannels", 100);
    settings.value.SetDword(u"MaxRecordChannels", 1000);
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kPlatformNativeHost)), S_OK);
    EXPECT_EQ(g_made->initArgs.playbackTracks, 104u);
    EXPECT_EQ(g_made->initArgs.recordTracks, 256u);

    HandlerInitArgs render = Args(kPlatformNativeHost);
    // With this option the capacity and the record limit rise to 384. The setting of 1000 is still
    // above that, so 384 is passed on, while playback stays at the lowered 104.
    render.option = 1;
    CKernelHandler large;
    ASSERT_EQ(large.Init(render), S_OK);
    EXPECT_EQ(large.InputCapacity(), 384u);
    EXPECT_EQ(g_made->initArgs.playbackTracks, 104u);
    EXPECT_EQ(g_made->initArgs.recordTracks, 384u);
    EXPECT_EQ(g_made->RenderMode(), 1);
}

TEST_F(KernelHandlerTest, UnknownPlatformFailsAndAMissingBackEndIsNotImplemented) {
    CKernelHandler unknown;
    // Code 2 belongs to no platform, so Init gives up before any maker runs and g_made keeps the
    // null from SetUp.
    EXPECT_EQ(unknown.Init(Args(2)), E_FAIL);
    EXPECT_EQ(g_made, nullptr);

    // A null maker takes the registration away. The code is still a known one, so the answer is
    // E_NOTIMPL and not the E_FAIL of an unknown code.
    SetFactoryMaker(kPlatformTessel, nullptr);
    CKernelHandler none;
    EXPECT_EQ(none.Init(Args(kPlatformTessel)), E_NOTIMPL);
    EXPECT_EQ(none.Factory(), nullptr);
}

TEST_F(KernelHandlerTest, AFailedFactoryInitLeavesNoFactory) {
    g_nextInitResult = E_OUTOFMEMORY;
    CKernelHandler handler;
    EXPECT_EQ(handler.Init(Args(kPlatformDspCards)), E_OUTOFMEMORY);
    // g_made is not read from here on: the handler kept no factory, so the fake it pointed to may
    // be gone.
    EXPECT_EQ(handler.Factory(), nullptr);
    LONG flag = 0;
    // After a failed Init the handler answers as one that was never initialised.
    EXPECT_EQ(handler.IsTimeCodePresent(&flag), E_FAIL);
}

// A back-end whose Init succeeds but which cannot complete its start (no control, so no stop
// event and no timecode event) fails the handler's Init on every platform: the DSP card's
// answer to its selection questions must not hide it.
TEST_F(KernelHandlerTest, ABackEndThatCannotCompleteItsStartFailsInitAndIsNotKept) {
    for (LONG platform : {kPlatformNativeHost, kPlatformDspCards, kPlatformTessel}) {
        SCOPED_TRACE(platform);
        // The fake's own Init still returns S_OK, so the E_FAIL below comes from a later step of
        // the handler's Init.
        g_nextWithControl = false;
        CKernelHandler handler;
        EXPECT_EQ(handler.Init(Args(platform)), E_FAIL);
        EXPECT_EQ(handler.Factory(), nullptr);
        LONG flag = 0;
        EXPECT_EQ(handler.IsTimeCodePresent(&flag), E_FAIL);
    }
}

TEST_F(KernelHandlerTest, ACardThatDoesNotAnswerASelectionQuestionFailsInit) {
    struct Case {
        HRESULT input, output, init;
    };
    // The first failing answer in the order input, output becomes the result of Init: in the last
    // row E_FAIL from the input question wins over E_ACCESSDENIED from the output question.
    for (const Case& c : {Case{S_OK, E_ACCESSDENIED, E_ACCESSDENIED},
                          Case{E_ACCESSDENIED, S_OK, E_ACCESSDENIED},
                          Case{E_FAIL, E_ACCESSDENIED, E_FAIL}}) {
        SCOPED_TRACE(::testing::Message() << c.input << " " << c.output);
        g_nextInputSelectionAnswer = c.input;
        g_nextOutputSelectionAnswer = c.output;
        CKernelHandler handler;
        EXPECT_EQ(handler.Init(Args(kPlatformDspCards)), c.init);
        EXPECT_EQ(handler.Factory(), nullptr);
    }
}

// Distinct arguments for each position, so that a swapped or dropped one shows.
template <typename T>
T MakeArg(std::size_t i) {
    // Position 0 gives 0x1000, position 1 gives 0x2000. These addresses are not null but point at
    // nothing, so a method in the tables must hand them on without reading or writing through
    // them.
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(0x1000 * (i + 1)));
    } else if constexpr (std::is_floating_point_v<T>) {
        // The half shows up a value that passed through an integer on its way: position 1 sends
        // 1.5, which would arrive as 1.
        return static_cast<T>(i) + static_cast<T>(0.5);
    } else {
        // Gives 3, 10, 17 and so on. The cast also serves enumerations, whose value may then match
        // no named constant.
        return static_cast<T>(i * 7 + 3);
    }
}

// The result of one call beside the arguments it was given, encoded with the same Word the tests
// compare against, so the list can be checked directly against the fake's record.
struct Forwarded {
    HRESULT hr;
    std::vector<std::uint64_t> sent;
};

// The index sequence gives every parameter its position, from which MakeArg derives its value. The
// tuple keeps the values so that the ones sent and the ones noted are the same.
template <typename... A, std::size_t... I>
Forwarded InvokeWith(CKernelHandler& h, HRESULT (CKernelHandler::*fn)(A...),
                     std::index_sequence<I...>) {
    std::tuple<A...> args{MakeArg<A>(I)...};
    Forwarded f{(h.*fn)(std::get<I>(args)...), {}};
    (f.sent.push_back(Word(std::get<I>(args))), ...);
    return f;
}

// Deduces the parameter types from the method pointer. For a method taking two integers it sends 3
// and 10.
template <typename... A>
Forwarded Invoke(CKernelHandler& h, HRESULT (CKernelHandler::*fn)(A...)) {
    return InvokeWith(h, fn, std::index_sequence_for<A...>{});
}

// A plain function pointer is enough because the lambdas in the tables capture nothing. The name
// comes from the macro's argument and is what the fake is expected to record.
struct ForwarderCase {
    const char* name;
    Forwarded (*call)(CKernelHandler&);
};

// Uses the name alone of the four arguments. Taking the method's address this way needs a name
// without overloads, or the parameter types could not be deduced.
#define TARN_CASE(base, name, params, args) \
    {#name, [](CKernelHandler& h) { return Invoke(h, &CKernelHandler::name); }},
// The lists are kept apart because they follow different rules. On a back-end other than the DSP
// cards, the DSP operations return E_NOTIMPL and the direct I/O operations return S_OK, both
// without a call to the factory.
const ForwarderCase kForwarders[] = {TARN_FACTORY_FORWARDERS(TARN_CASE)};
const ForwarderCase kDspOperations[] = {TARN_FACTORY_DSP_OPERATIONS(TARN_CASE)};
const ForwarderCase kManagerOperations[] = {TARN_FACTORY_MANAGER_OPERATIONS(TARN_CASE)};
const ForwarderCase kDirectIOOperations[] = {TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_CASE)};
#undef TARN_CASE

TEST_F(KernelHandlerTest, EveryForwarderPassesItsArgumentsAndTheFactoryResultUnchanged) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kPlatformDspCards)), S_OK);
    // Init needed SendDCCommand to answer S_OK. With that entry gone, each name gives its
    // AnswerFor value again, which shows that the result really came from the factory.
    g_made->answers.clear();
    std::vector<ForwarderCase> forwarders(std::begin(kForwarders), std::end(kForwarders));
    forwarders.insert(forwarders.end(), std::begin(kManagerOperations),
                      std::end(kManagerOperations));
    for (const ForwarderCase& c : forwarders) {
        SCOPED_TRACE(c.name);
        g_made->calls.clear();
        const Forwarded f = c.call(handler);
        // Exactly one call: a forwarder that asked the factory something else on the way would
        // fail here. ASSERT also guards the index 0 used below.
        ASSERT_EQ(g_made->calls.size(), 1u);
        EXPECT_EQ(g_made->calls[0].name, c.name);
        EXPECT_EQ(g_made->calls[0].args, f.sent);
        EXPECT_EQ(f.hr, testing::AnswerFor(c.name));
    }
    for (const ForwarderCase& c : kDspOperations) {
        SCOPED_TRACE(c.name);
        g_made->calls.clear();
        const Forwarded f = c.call(handler);
        ASSERT_EQ(g_made->calls.size(), 1u);
        EXPECT_EQ(g_made->calls[0].args, f.sent);
        EXPECT_EQ(f.hr, testing::AnswerFor(c.name));
    }
}

TEST_F(KernelHandlerTest, DspOperationsAreNotImplementedOnOtherBackEnds) {
    for (LONG platform : {kPlatformNativeHost, kPlatformTessel}) {
        CKernelHandler handler;
        ASSERT_EQ(handler.Init(Args(platform)), S_OK);
        for (const ForwarderCase& c : kDspOperations) {
            SCOPED_TRACE(c.name);
            g_made->calls.clear();
            // The refusal comes from the handler itself, as the empty call list on the next line
            // shows.
            EXPECT_EQ(c.call(handler).hr, E_NOTIMPL);
            EXPECT_TRUE(g_made->calls.empty());
        }
        EXPECT_EQ(handler.IsBoardMonitoringAvailable(), 0);
    }
}

// Direct I/O reaches the card's driver on the DSP cards and does nothing, successfully, on
// the other back-ends.
TEST_F(KernelHandlerTest, DirectIOOperationsReachTheDspCardsAloneAndFailWithoutBackEnd) {
    for (LONG platform : {kPlatformDspCards, kPlatformNativeHost, kPlatformTessel}) {
        SCOPED_TRACE(platform);
        CKernelHandler handler;
        ASSERT_EQ(handler.Init(Args(platform)), S_OK);
        for (const ForwarderCase& c : kDirectIOOperations) {
            SCOPED_TRACE(c.name);
            g_made->calls.clear();
            const Forwarded f = c.call(handler);
            if (platform == kPlatformDspCards) {
                ASSERT_EQ(g_made->calls.size(), 1u);
                EXPECT_EQ(g_made->calls[0].name, c.name);
                EXPECT_EQ(g_made->calls[0].args, f.sent);
                EXPECT_EQ(f.hr, testing::AnswerFor(c.name));
            } else {
                EXPECT_TRUE(g_made->calls.empty());
                EXPECT_EQ(f.hr, S_OK);
            }
        }
    }
    // Without a back-end even these operations fail, although they succeed as no-ops on the native
    // host and Tessel.
    CKernelHandler none;
    for (const ForwarderCase& c : kDirectIOOperations) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(none).hr, E_FAIL);
    }
}

TEST_F(KernelHandlerTest, WithoutBackEndEveryOperationReportsFailure) {
    CKernelHandler handler;
    for (const ForwarderCase& c : kForwarders) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handler).hr, E_FAIL);
    }
    for (const ForwarderCase& c : kManagerOperations) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handler).hr, E_FAIL);
    }
    for (const ForwarderCase& c : kDspOperations) {
        SCOPED_TRACE(c.name);
        // The missing back-end is noticed before the platform is considered, so this is E_FAIL and
        // not E_NOTIMPL.
        EXPECT_EQ(c.call(handler).hr, E_FAIL);
    }
    const auto pcm = TarnAM_PCM;
    EXPECT_EQ(handler.SetSamplingRate(TarnSR_48000, pcm), E_FAIL);
    // Methods that return no HRESULT have a fixed value for this state: 7 here, and further down
    // 0, false and -1.
    EXPECT_EQ(handler.SamplingRate(), 7);
    EXPECT_EQ(handler.SetTdmSlotModeA(1, 2), E_FAIL);
    EXPECT_EQ(handler.SetTdmSlotModeB(1, 2), E_FAIL);
    EXPECT_EQ(handler.SetAudioMode(pcm), E_FAIL);
    EXPECT_EQ(handler.StartTimeCode(), E_FAIL);
    EXPECT_EQ(handler.SetFrameRate(TarnFR_PAL), E_FAIL);
    EXPECT_EQ(handler.EnumerateResources(1, 2, 3, 4, 5, 6), E_FAIL);
    EXPECT_EQ(handler.SetInputSelection(TarnDCIS_ADAT), E_FAIL);
    EXPECT_EQ(handler.EnableMasterSync(1), E_FAIL);
    EXPECT_EQ(handler.RefreshChannelFormats(), E_FAIL);
    EXPECT_EQ(handler.IsBoardMonitoringAvailable(), 0);
    EXPECT_FALSE(handler.CheckCommunicationOverload());
    ULONG frame = 0;
    EXPECT_EQ(handler.GetFrameSize(&frame), E_FAIL);
    EXPECT_EQ(handler.GetDSPIndex(), -1);
}

TEST_F(KernelHandlerTest, SamplingRateChoosesTheFormatPairByMode) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kPlatformTessel)), S_OK);
    const auto rate = TarnSR_192000;
    g_made->calls.clear();
    EXPECT_EQ(handler.SetSamplingRate(rate, TarnAM_DSD256),
              testing::AnswerFor("SetSamplingRate"));
    ASSERT_EQ(g_made->calls.size(), 1u);
    // The words are the rate, the mode and then the pair of formats. TarnAM_DSD256 has the value 4
    // and brings 4 for both formats.
    EXPECT_EQ(g_made->calls[0].args, (std::vector<std::uint64_t>{0, 4, 4, 4}));
    tagTarnAudioDataFormat format{};
    EXPECT_EQ(handler.GetInputAudioDataFormat(TarnAM_DSD64, &format), S_OK);
    EXPECT_EQ(format, 4);
    // A failed change keeps the old rate.
    EXPECT_EQ(handler.SamplingRate(), 7);

    g_made->calls.clear();
    handler.SetSamplingRate(rate, static_cast<tagTarnAudioMode>(7));
    // Mode value 7 is passed on as it is and gives 7 for both formats.
    EXPECT_EQ(g_made->calls[0].args, (std::vector<std::uint64_t>{0, 7, 7, 7}));
}

TEST_F(KernelHandlerTest, AudioDataFormatRules) {
    // There is no Init here: the format rules work on the handler's own state and need no
    // back-end.
    CKernelHandler handler;
    const auto pcm = TarnAM_PCM, dxd = TarnAM_DXD, dsd128 = TarnAM_DSD128;
    const auto f0 = TarnADF_PCM, f1 = TarnADF_DXD;
    EXPECT_EQ(handler.SetInputAudioDataFormat(pcm, f1), E_INVALIDARG);
    EXPECT_EQ(handler.SetInputAudioDataFormat(pcm, f0), S_OK);
    EXPECT_EQ(handler.SetInputAudioDataFormat(dxd, f0), E_INVALIDARG);
    EXPECT_EQ(handler.SetInputAudioDataFormat(dxd, f1), S_OK);
    // For DSD128 the setter reports success whatever the outcome; the getter below still reads 2,
    // not the 1 given here.
    EXPECT_EQ(handler.SetInputAudioDataFormat(dsd128, f1), S_OK);
    tagTarnAudioDataFormat got{};
    EXPECT_EQ(handler.GetInputAudioDataFormat(dxd, &got), S_OK);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(handler.GetInputAudioDataFormat(dsd128, &got), S_OK);
    EXPECT_EQ(got, 2);  // DSD128 set nothing
    // Input and output formats are stored separately: the input side holds 1 for DXD by now, the
    // output side still 2.
    EXPECT_EQ(handler.GetOutputAudioDataFormat(dxd, &got), S_OK);
    EXPECT_EQ(got, 2);
}

TEST_F(KernelHandlerTest, BankNamesBeyondTheFirstEightAreRefused) {
    CKernelHandler handler;
    // Makes a new block for each call, because the setter takes the text over and frees it;
    // passing one block twice would free it twice. Four characters are three letters and the
    // terminator.
    auto text = [] {
        auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
        p[0] = u'A', p[1] = u'D', p[2] = u'A', p[3] = 0;
        return p;
    };
    const auto before = platform::com::GetTaskMemoryStats();
    // Eight banks mean indexes 0 to 7, so 8 is the first one refused.
    EXPECT_EQ(handler.SetInputBankName(8, text()), E_INVALIDARG);
    EXPECT_EQ(handler.SetInputBankName(7, text()), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(handler.GetInputBankName(7, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"ADA");
    // The getter's text belongs to the caller. Without this the count of live blocks below would
    // be one too high.
    CoTaskMemFree(name);
    // Every text given to a setter was freed, refused or not.
    EXPECT_EQ(platform::com::GetTaskMemoryStats().liveBlocks, before.liveBlocks);
}

// A native host device of three inputs in two banks, the second input not usable, and one
// channel whose bank lies beyond the handler's banks.
class LiveFactory : public FakeFactory {
public:
    LiveFactory() : FakeFactory(kPlatformNativeHost) {}
    // Four inputs and no outputs, so input channel 4 is the first that is not on the device.
    ULONG GetLiveChannelCount(bool input) override { return input ? 4 : 0; }
    // Channels 0 and 1 fall in bank 0 and channel 2 in bank 1, by integer division by two. Channel
    // 3 reports bank 99, past the handler's banks. Channel 1 has a name but is marked unusable.
    HRESULT GetLiveChannelName(bool, ULONG channel, std::u16string* name, bool* usable,
                               LONG* bank) override {
        *name = u"In " + platform::Utf8ToUtf16(std::to_string(channel + 1));
        *usable = channel != 1;
        *bank = channel == 3 ? 99 : static_cast<LONG>(channel / 2);
        return S_OK;
    }
    std::u16string GetLiveBankName(bool input, ULONG bank) override {
        return (input ? u"Bank in " : u"Bank out ") + platform::Utf8ToUtf16(std::to_string(bank));
    }
};

// Leaves g_made alone, so a test using this maker has to work through the handler.
std::unique_ptr<CAbstractFactory> MakeLive(tagTarnSamplingRate, tagTarnAudioMode) {
    auto factory = std::make_unique<LiveFactory>();
    factory->control = std::make_unique<testing::TestControl>();
    return factory;
}

TEST_F(KernelHandlerTest, TheNativeHostNamesTheDevicesChannelsAndBanks) {
    SetFactoryMaker(kPlatformNativeHost, &MakeLive);
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kPlatformNativeHost)), S_OK);
    struct Expected {
        ULONG channel;
        HRESULT result;
        std::u16string name, bank;
    };
    // An unusable channel is still a success: its name is replaced but its bank is given. A bank
    // out of range makes the whole question fail, although the device did name the channel.
    for (const Expected& e : {Expected{0, S_OK, u"In 1", u"Bank in 0"},
                              Expected{1, S_OK, u"Not usable", u"Bank in 0"},
                              Expected{2, S_OK, u"In 3", u"Bank in 1"},
                              Expected{3, E_FAIL, u"", u""},  // its bank is out of range
                              Expected{4, E_FAIL, u"", u""}}) {  // not on the device
        SCOPED_TRACE(e.channel);
        LPWSTR name = nullptr, bank = nullptr;
        ASSERT_EQ(handler.GetInputChannelName(e.channel, &name, &bank), e.result);
        if (e.result != S_OK) continue;
        EXPECT_EQ(std::u16string(name), e.name);
        EXPECT_EQ(std::u16string(bank), e.bank);
        CoTaskMemFree(name);
        CoTaskMemFree(bank);
    }
    LPWSTR bank = nullptr;
    // Bank names are asked of the device by number; the device having no output channels does not
    // matter.
    ASSERT_EQ(handler.GetOutputBankName(5, &bank), S_OK);
    EXPECT_EQ(std::u16string(bank), u"Bank out 5");
    CoTaskMemFree(bank);
}

TEST_F(KernelHandlerTest, MasterSyncOnOneBoardTurnsItOffOnTheOthersFirst) {
    CKernelHandler boards[3];
    FakeFactory* factories[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(boards[i].Init(Args(kPlatformDspCards)), S_OK);
        // g_made is overwritten by the next Init, so each board's fake has to be saved at once.
        factories[i] = g_made;
    }
    CKernelHandler* list[3] = {&boards[0], &boards[1], &boards[2]};
    for (auto& b : boards) b.SetHandlerList(list, 3);
    for (auto* f : factories) f->calls.clear();
    boards[1].EnableMasterSync(1);
    for (int i : {0, 2}) {
        ASSERT_EQ(factories[i]->calls.size(), 0u);  // not through the recording forwarders
        // Starts as the opposite of the expected answer, so that the 0 must have been written by
        // the call.
        LONG on = 1;
        factories[i]->IsMasterSyncEnabled(&on);
        EXPECT_EQ(on, 0);
    }
    LONG on = 0;
    factories[1]->IsMasterSyncEnabled(&on);
    EXPECT_EQ(on, 1);
}

TEST_F(KernelHandlerTest, EnumerationLimitsFollowTheDefaultStudioType) {
    struct Case {
        LONG studioType;
        ULONG inputs, outputs;
    };
    // The request below asks for 5 inputs and 6 outputs. Types 1 and 4 keep the 5 and raise the
    // outputs to 128, the capacity of the DSP cards. Types 2 and 5 do the reverse, type 3 raises
    // both and type 6 keeps both.
    for (const Case& c : {Case{1, 5, 128}, Case{4, 5, 128}, Case{2, 128, 6}, Case{5, 128, 6},
                          Case{3, 128, 128}, Case{6, 5, 6}}) {
        SCOPED_TRACE(c.studioType);
        HandlerInitArgs args = Args(kPlatformDspCards);
        args.studioType = c.studioType;
        CKernelHandler handler;
        ASSERT_EQ(handler.Init(args), S_OK);
        g_made->calls.clear();
        handler.EnumerateResources(5, 6, 7, 8, 9, 10);
        ASSERT_EQ(g_made->calls.size(), 1u);
        // The four other numbers pass unchanged, and the studio type given at Init is added as a
        // seventh word.
        EXPECT_EQ(g_made->calls[0].args,
                  (std::vector<std::uint64_t>{c.inputs, c.outputs, 7, 8, 9, 10,
                                              static_cast<std::uint64_t>(c.studioType)}));
    }
}

TEST_F(KernelHandlerTest, ComIdentityAndLifetimeFollowTheOwner) {
    // Counts references without ever deleting itself, since it lives on the stack.
    struct Owner : IUnknown {
        LONG refs = 1;
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return static_cast<ULONG>(++refs); }
        ULONG Release() override { return static_cast<ULONG>(--refs); }
    } owner;
    CKernelHandler handler;
    handler.SetOwner(&owner);
    void* unknown = nullptr;
    void* dc = nullptr;
    void* dcEx = nullptr;
    ASSERT_EQ(handler.QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(handler.QueryInterface(IID_ITarnDC, &dc), S_OK);
    ASSERT_EQ(handler.QueryInterface(IID_ITarnDCEx, &dcEx), S_OK);
    EXPECT_EQ(unknown, dc);
    EXPECT_EQ(dc, dcEx);
    // The first reference plus one for each of the three successful queries. The handler sends its
    // counting to the owner.
    EXPECT_EQ(owner.refs, 4);
    // Starts non-null so that the check below proves a failed query clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler.QueryInterface(IID_ITarnDC1, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    for (void* p : {unknown, dc, dcEx}) static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(owner.refs, 1);
}

TEST_F(KernelHandlerTest, TesselEngineIsOnePerSession) {
    // The process id keeps the shared names of test runs going on at the same time apart.
    const std::string prefix = "tarn-khtest-" + std::to_string(::getpid());
    ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    {
        CRTXKernelHandler first;
        // The arguments carry platform 0; InitEngine settles on Tessel itself, as the next check
        // shows.
        EXPECT_EQ(first.InitEngine(Args(0)), S_OK);
        EXPECT_EQ(first.PlatformType(), kPlatformTessel);
        CRTXKernelHandler second;
        EXPECT_EQ(second.InitEngine(Args(0)), E_ABORT);
        EXPECT_EQ(second.Factory(), nullptr);
    }
    // Works because the first handler was destroyed with its scope and gave the session's engine
    // up.
    CRTXKernelHandler again;
    EXPECT_EQ(again.InitEngine(Args(0)), S_OK);
}

}  // namespace
}  // namespace kernel_handler_test
}  // namespace tarn::kernel
