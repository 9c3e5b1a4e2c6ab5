/*
 * Checks which boards each studio operation is sent to, and with which kernel and arguments. An
 * observer set on the manager notes every call in global lists and supplies the answer, so tests
 * compare what was sent and what came back without real kernels. A test first attaches boards in
 * chosen processing modes, then builds a studio record by hand from those boards, and only then
 * makes the call. The lists are shared by all tests: SetUp empties them, and a test that makes
 * several rounds clears them in between.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryScope;
using testing::MakeHandler;

// Made-up addresses, 16 bytes apart: Kernel(0) is 0x2000 and Kernel(2) is 0x2020. They exist to be
// told apart and must never be dereferenced.
kernel::CStudioKernel* Kernel(int n) {
    return reinterpret_cast<kernel::CStudioKernel*>(static_cast<std::uintptr_t>(0x2000 + 16 * n));
}

// One call that reached a handler.
struct Sent {
    kernel::CKernelHandler* handler;
    kernel::CStudioKernel* kernel;
    std::string name;
    std::vector<StudioOpArg> args;
    // Compares all four members, so comparing two lists checks the order of the calls too. Pointer
    // arguments are equal only if they hold the same address, which proves that the caller's own
    // output variable was passed on.
    bool operator==(const Sent&) const = default;
};

using Args = std::vector<StudioOpArg>;
// Arguments of the handler's exact types.
constexpr ULONG U(ULONG v) { return v; }
// A variant's equality looks at the type held as well as the value, so U(1) and L(1) differ. An
// expected argument of the wrong signedness makes the comparison fail.
constexpr LONG L(LONG v) { return v; }
using Noise = __tagTarnMTrDitherNoiseType;
using Filter = __tagTarnMTrDitherFilterType;

// An effect with channel ranges and a place; it counts what it is asked.
class RangedEffect : public ITarnEffect {
public:
    // The ranges are kept as the studio numbers them until a caller rewrites them through SetInput
    // and SetOutput.
    ULONG firstIn = 0, lastIn = 0, firstOut = 0, lastOut = 0;
    LONG postMix = 0;
    // The result of IsPostMix; a failure here plays an effect that cannot tell its place.
    HRESULT placeAnswer = S_OK;
    HRESULT setAnswer = S_OK;
    // Counts the range getters and IsPostMix. The setters are left out, so zero means that nobody
    // asked about channels or place.
    int questions = 0;

    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Tests keep effects on the stack, so the count is fixed and Release frees nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT SetInput(ULONG first, ULONG last) override {
        if (FAILED(setAnswer)) return setAnswer;
        firstIn = first;
        lastIn = last;
        return S_OK;
    }
    HRESULT GetInput(ULONG* first, ULONG* last) override {
        ++questions;
        *first = firstIn;
        *last = lastIn;
        return S_OK;
    }
    HRESULT SetOutput(ULONG first, ULONG last) override {
        firstOut = first;
        lastOut = last;
        return S_OK;
    }
    HRESULT GetOutput(ULONG* first, ULONG* last) override {
        ++questions;
        *first = firstOut;
        *last = lastOut;
        return S_OK;
    }
    HRESULT IsPostMix(LONG* flag) override {
        ++questions;
        *flag = postMix;
        // The flag is written even when the answer is a failure, so a caller has to go by the
        // result and not by the flag.
        return placeAnswer;
    }
    // Everything from here on refuses. An operation that came to depend on one of these would meet
    // a failure instead of a made-up value.
    HRESULT GetUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetShortName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceUID(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstanceName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetInstancePlace(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetUserInterfaceUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetProcessingDelay(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxInput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxOutput(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxControl(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetControl(ULONG, ITarnEffect*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetControl(ULONG, ITarnEffect**, ULONG*) override { return E_NOTIMPL; }
    HRESULT SetPostMix(LONG) override { return E_NOTIMPL; }
    HRESULT SetPriority(ULONG) override { return E_NOTIMPL; }
    HRESULT GetPriority(ULONG*) override { return E_NOTIMPL; }
    HRESULT SetProcessingMode(tagTarnEffectProcessingMode) override { return E_NOTIMPL; }
    HRESULT GetProcessingMode(tagTarnEffectProcessingMode*) override { return E_NOTIMPL; }
    HRESULT Bypass(LONG) override { return E_NOTIMPL; }
    HRESULT IsBypassed(LONG*) override { return E_NOTIMPL; }
    HRESULT EnableAutoGain(LONG) override { return E_NOTIMPL; }
    HRESULT IsAutoGainEnabled(LONG*) override { return E_NOTIMPL; }
    HRESULT GetSamplingRate(ULONG*) override { return E_NOTIMPL; }
    HRESULT ResetParameters() override { return E_NOTIMPL; }
};

// The observer is a free function with no context argument, so what it collects and what it
// answers have to live outside the fixture.
std::vector<Sent> g_sent;
HRESULT g_answer = S_OK;
// The ranges an effect showed while a board took it.
std::vector<std::vector<ULONG>> g_rangesSeen;

// Stands at the end of the path from studio to board. It notes the call and, for an effect
// argument, copies the ranges at that very moment, because the studio puts its own back
// afterwards. The cast holds because the tests here pass no other effect class than RangedEffect.
HRESULT Record(const StudioOpSent& sent) {
    g_sent.push_back({sent.handler, sent.kernel, std::string(sent.name), sent.args});
    for (const StudioOpArg& arg : sent.args) {
        auto* const* effect = std::get_if<ITarnEffect*>(&arg);
        // Skips arguments of other types as well as a null effect.
        if (effect == nullptr || *effect == nullptr) continue;
        auto* e = static_cast<RangedEffect*>(*effect);
        g_rangesSeen.push_back({e->firstIn, e->lastIn, e->firstOut, e->lastOut});
    }
    return g_answer;
}

class StudioOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        // The observer belongs to this one manager, so each new manager needs it set before the
        // first operation.
        manager_->Studios().SetStudioOpObserver(&Record);
        g_sent.clear();
        g_rangesSeen.clear();
        g_answer = S_OK;
    }
    void Boards(std::vector<LONG> modes) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    }
    kernel::CKernelHandler* Board(ULONG i) { return manager_->State().BoardHandler(i); }
    // Builds a record that spans every attached board, so Boards has to be called first. Each
    // board gets its handler and a kernel of the same index, which lets a test name the expected
    // pair as Board(i) and Kernel(i).
    CStudioData* MultiBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        for (ULONG i = 0; i < manager_->State().BoardCount(); ++i) {
            s->m_pHandlers[i] = Board(i);
            s->m_pStudioKernels[i] = Kernel(static_cast<int>(i));
        }
        s->m_nInputSize = 80;
        s->m_nBusSize = 6;
        // Inputs 0..39 on board 0, 40..79 on board 1, each from index 0.
        for (ULONG i = 0; i < 80; ++i) s->m_pInputMap.push_back({static_cast<LONG>(i / 40), i % 40});
        // The manager takes ownership; the pointer it returns is what tests use as the studio from
        // then on.
        return manager_->Studios().AddStudioData(std::move(s));
    }
    // Uses board 0 alone, however many are attached. It sets no sizes and no input map, so
    // operations on it cannot lean on either.
    CStudioData* SingleBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        s->m_bSingleBoard = true;
        s->m_pHandlers[0] = Board(0);
        s->m_pStudioKernels[0] = Kernel(0);
        return manager_->Studios().AddStudioData(std::move(s));
    }
    // Changes the figure on board 0's fake engine only.
    void FrameSize(ULONG frame) {
        static_cast<kernel::testing::TestControl*>(testing::FactoryOf(Board(0))->Control())
            ->frameSize = frame;
    }

    platform::testing::TempRegistry registry_;
    FactoryScope factories_;
    ComPtr<Object<CManager>> manager_;
};

// Boards in modes 1, 2 and 4 give every rule its own answer: the mixer rules take board 2,
// the post-mix rules board 1, the partition list board 1, "one" board 0, "each" all three.
TEST_F(StudioOpsTest, EveryOperationReachesItsBoardWithItsArguments) {
    Boards({1, 2, 4});
    const CStudioData* studio = MultiBoardStudio();
    auto& link = manager_->Studios().StudioLink();
    CManagerStudios& studios = manager_->Studios();
    // The link's methods take the studio as an integer handle, while Route takes the record
    // itself; the table uses both.
    const auto h = reinterpret_cast<ULONG_PTR>(studio);
    using H = kernel::CKernelHandler;
    // Only the addresses of these matter: the observer writes nothing through them, and the rows
    // expect the same pointers back.
    LONG l = 0;
    ULONG u = 0;
    FLOAT f = 0;
    Noise n{};
    Filter t{};
    __tagTarnMixingMode mm{};
    // All bits set. As a signed argument it reaches SetRoutingMixing as -1, while SetBusDither
    // gets it unsigned and unchanged.
    const ULONG none = static_cast<ULONG>(-1);
    const auto N = [](int v) { return static_cast<Noise>(v); };
    const auto F = [](int v) { return static_cast<Filter>(v); };
    // The values are the board indexes themselves, so a row's rule can be compared directly with
    // the loop's board number; All is -1 to stay outside them.
    enum Where { Mixer = 2, Post = 1, First = 0, All = -1 };
    struct Row {
        const char* name;
        // The calls capture the variables above by reference, so the table has to be used while
        // those are still in scope.
        std::function<HRESULT()> call;
        Args args;
        int where;
    };
    const Row rows[] = {
        {"SetDelay", [&] { return link.SetDelay(h, 3, 1, 480); }, {U(3), U(1), U(480)}, Mixer},
        {"GetDelay", [&] { return link.GetDelay(h, 3, 1, &u); }, {U(3), U(1), &u}, Mixer},
        {"GetMaxDelay", [&] { return link.GetMaxDelay(h, &u); }, {&u}, Mixer},
        {"GetMasterGain", [&] { return link.GetMasterGain(h, 2, &f); }, {U(2), &f}, Post},
        {"GetOutputSlotGain",
         [&] { return link.GetOutputSlotGain(h, 2, 1, &f); },
         {U(2), U(1), &f},
         Post},
        {"EnableDither", [&] { return link.EnableDither(h, 1, 1); }, {U(1), L(1)}, Post},
        {"IsDitherEnabled", [&] { return link.IsDitherEnabled(h, 1, &l); }, {U(1), &l}, Post},
        {"SetMixingMode",
         [&] { return link.SetMixingMode(h, static_cast<__tagTarnMixingMode>(1)); },
         {L(1)},
         Mixer},
        {"GetMixingMode",
         [&] { return link.GetMixingMode(h, &mm); },
         {reinterpret_cast<LONG*>(&mm)},
         Mixer},
        {"SetRoutingMixing",
         [&] { return link.SetRoutingMixing(h, 7, none); },
         {U(7), L(-1)},
         Mixer},
        {"GetRoutingMixing",
         [&] { return link.GetRoutingMixing(h, 7, &u); },
         {U(7), reinterpret_cast<LONG*>(&u)},
         Mixer},
        {"PurgeSilentCrosspoints", [&] { return link.StudioPurgeSilentCrosspoints(h); }, {}, Mixer},
        {"UpdateActiveCrosspoint",
         [&] {
             // This row and the others that use Route give the rule, the handler's method and the
             // arguments directly. Nothing converts the arguments on the way, so they need the
             // exact types.
             return studios.Route(studio, kRouteUpdateActiveCrosspoint, &H::UpdateActiveCrosspoint,
                                  U(4), U(2), L(1));
         },
         {U(4), U(2), L(1)},
         Mixer},
        {"IsCrosspointActive",
         [&] {
             return studios.Route(studio, kRouteIsCrosspointActive, &H::IsCrosspointActive, U(4),
                                  U(2), &l);
         },
         {U(4), U(2), &l},
         Mixer},
        {"SetBusPartition",
         [&] { return studios.Route(studio, kRouteSetBusPartition, &H::SetBusPartition, U(3)); },
         {U(3)},
         Post},
        {"SetStripGroup",
         [&] { return studios.Route(studio, kRouteSetStripGroup, &H::SetStripGroup, U(5), L(-1)); },
         {U(5), L(-1)},
         Mixer},
        {"GetStripGroup",
         [&] { return studios.Route(studio, kRouteGetStripGroup, &H::GetStripGroup, U(5), &l); },
         {U(5), &l},
         Mixer},
        {"SetBusDither", [&] { return link.SetBusDither(h, 24, none); }, {U(24), none}, Post},
        {"SetDither", [&] { return link.SetDither(h, 16); }, {U(16)}, Post},
        {"GetBusDither", [&] { return link.GetBusDither(h, &u, 2); }, {&u, U(2)}, Post},
        {"GetDither", [&] { return link.GetDither(h, &u); }, {&u}, Post},
        {"SetBusDitherMode", [&] { return link.SetBusDitherMode(h, 1, 2); }, {L(1), U(2)}, Post},
        {"SetDitherMode", [&] { return link.SetDitherMode(h, 1); }, {L(1)}, Post},
        {"GetBusDitherMode", [&] { return link.GetBusDitherMode(h, &l, 2); }, {&l, U(2)}, Post},
        {"GetDitherMode", [&] { return link.GetDitherMode(h, &l); }, {&l}, Post},
        {"SetBusNoiseType", [&] { return link.SetBusNoiseType(h, N(3), 2); }, {N(3), U(2)}, Post},
        {"SetNoiseType", [&] { return link.SetNoiseType(h, N(3)); }, {N(3)}, Post},
        {"GetBusNoiseType", [&] { return link.GetBusNoiseType(h, &n, 2); }, {&n, U(2)}, Post},
        {"GetNoiseType", [&] { return link.GetNoiseType(h, &n); }, {&n}, Post},
        {"SetBusFilterType", [&] { return link.SetBusFilterType(h, F(1), 2); }, {F(1), U(2)}, Post},
        {"SetFilterType", [&] { return link.SetFilterType(h, F(1)); }, {F(1)}, Post},
        {"GetBusFilterType", [&] { return link.GetBusFilterType(h, &t, 2); }, {&t, U(2)}, Post},
        {"GetFilterType", [&] { return link.GetFilterType(h, &t); }, {&t}, Post},
        {"SetBusDitherOption",
         [&] { return link.SetBusDitherOption(h, 2, 2); },
         {L(2), U(2)},
         Post},
        {"SetDitherOption", [&] { return link.SetDitherOption(h, 2); }, {L(2)}, Post},
        {"GetBusDitherOption", [&] { return link.GetBusDitherOption(h, &l, 2); }, {&l, U(2)}, Post},
        {"GetDitherOption", [&] { return link.GetDitherOption(h, &l); }, {&l}, Post},
        {"GetDitherBusCount", [&] { return link.GetDitherBusCount(h, &u); }, {&u}, Post},
        {"SetStudioPriority", [&] { return link.SetStudioPriority(h, 15); }, {U(15)}, All},
        {"IsStudioRunning", [&] { return link.IsStudioRunning(h, &l); }, {&l}, First},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_sent.clear();
        // S_FALSE is a success that differs from the S_OK set in SetUp, so getting it back shows
        // that the board's own answer was returned.
        g_answer = S_FALSE;
        EXPECT_EQ(row.call(), S_FALSE);
        std::vector<Sent> expected;
        // Builds the expected calls in board order. SetDelay expects one entry, for board 2;
        // SetStudioPriority expects three, for boards 0, 1 and 2.
        for (int b = 0; b < 3; ++b)
            if (row.where == All || row.where == b)
                expected.push_back({Board(b), Kernel(b), row.name, row.args});
        EXPECT_EQ(g_sent, expected);
    }
}

TEST_F(StudioOpsTest, RampsAreWholeFrames) {
    Boards({6});
    FrameSize(256);
    const CStudioData* studio = MultiBoardStudio();
    struct Case {
        ULONG ramp;
        ULONG sent;
    };
    // A ramp is cut down to whole frames of 256 but never below one: 700 holds two, giving 512,
    // while 100 and 0 are raised to 256.
    for (const Case c : {Case{100, 256}, Case{700, 512}, Case{256, 256}, Case{0, 256}}) {
        g_sent.clear();
        EXPECT_EQ(manager_->Studios().StudioSetMasterGain(studio, 1, 0.5f, c.ramp), S_OK);
        EXPECT_EQ(manager_->Studios().StudioSetOutputSlotGain(studio, 1, 2, 0.5f, c.ramp), S_OK);
        EXPECT_EQ(manager_->Studios().StudioSetGain(studio, 3, 1, 0.5f, c.ramp), S_OK);
        ASSERT_EQ(g_sent.size(), 3u);
        // The ramp is the last argument of all three gain calls, so one check serves them all.
        for (const Sent& s : g_sent) EXPECT_EQ(s.args.back(), StudioOpArg(c.sent)) << c.ramp;
    }
    g_sent.clear();
    // The one-block forms take no ramp; the length sent is one engine frame, here 256.
    EXPECT_EQ(manager_->Studios().StudioSetMasterGainOneBlock(studio, 1, 0.25f), S_OK);
    EXPECT_EQ(manager_->Studios().StudioSetOutputSlotGainOneBlock(studio, 1, 2, 0.25f), S_OK);
    EXPECT_EQ(manager_->Studios().StudioSetGainOneBlock(studio, 3, 1, 0.25f), S_OK);
    const std::vector<Sent> expected = {
        {Board(0), Kernel(0), "SetMasterGain", {U(1), 0.25f, U(256)}},
        {Board(0), Kernel(0), "SetOutputSlotGain", {U(1), U(2), 0.25f, U(256)}},
        {Board(0), Kernel(0), "SetGain", {U(3), U(1), 0.25f, U(256)}},
    };
    EXPECT_EQ(g_sent, expected);
}

TEST_F(StudioOpsTest, MixingModeIsRefusedInDsdAndMixerTypeChecksItsPointers) {
    Boards({6});
    const CStudioData* studio = MultiBoardStudio();
    manager_->State().m_nAudioMode = static_cast<tagTarnAudioMode>(3);
    EXPECT_EQ(manager_->Studios().StudioSetMixingMode(studio, 1), E_FAIL);
    // The refusal comes before any board is asked. The same call goes through once the mode is
    // PCM, so it was the audio mode that stopped it.
    EXPECT_TRUE(g_sent.empty());
    manager_->State().m_nAudioMode = TarnAM_PCM;
    EXPECT_EQ(manager_->Studios().StudioSetMixingMode(studio, 1), S_OK);
    EXPECT_EQ(g_sent.size(), 1u);

    ULONG strips = 0, buses = 0;
    // A null pointer gives E_POINTER, whichever of the two it is, and an unknown studio gives
    // E_FAIL. The figures at the end are the input and bus sizes that MultiBoardStudio put in the
    // record.
    EXPECT_EQ(manager_->Studios().StudioGetMixerType(studio, nullptr, &buses), E_POINTER);
    EXPECT_EQ(manager_->Studios().StudioGetMixerType(studio, &strips, nullptr), E_POINTER);
    EXPECT_EQ(manager_->Studios().StudioGetMixerType(nullptr, &strips, &buses), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioGetMixerType(studio, &strips, &buses), S_OK);
    EXPECT_EQ(strips, 80u);
    EXPECT_EQ(buses, 6u);
}

TEST_F(StudioOpsTest, LevelsReachTheBoardThatCarriesTheSource) {
    Boards({1, 1, 2});
    CStudioData* studio = MultiBoardStudio();
    // Empties the map, so that only the two inputs set next are carried by a board.
    studio->m_pInputMap.assign(80, StudioInputMapEntry{});
    studio->m_pInputMap[5] = {0, 5};
    // Studio input 70 is index 6 on board 1, so a level asked for input 70 must reach that board
    // as 6.
    studio->m_pInputMap[70] = {1, 6};
    FLOAT level = 0;
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 3, 70, &level), S_OK);
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 4, 5, &level), S_OK);
    // Input 9 has no entry in the map, yet type 6 succeeds: it goes to the mode 2 board with its
    // number unchanged, so this type does not use the map.
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 6, 9, &level), S_OK);
    const std::vector<Sent> expected = {
        {Board(1), Kernel(1), "GetLevel", {L(3), U(6), &level}},
        {Board(0), Kernel(0), "GetLevel", {L(4), U(5), &level}},
        {Board(2), Kernel(2), "GetLevel", {L(6), U(9), &level}},
    };
    EXPECT_EQ(g_sent, expected);
    g_sent.clear();
    // Nothing asked is no level: an input no board carries, a type outside the taps.
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 3, 40, &level), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 8, 5, &level), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioSynchronizeLevels(studio, 8), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(manager_->Studios().StudioSynchronizeLevels(studio, 3), S_OK);
    // Two calls for the two mode 1 boards; only the number is checked, not which boards they were.
    EXPECT_EQ(g_sent.size(), 2u);
}

// In a studio over several boards neither mode 1 nor mode 2 counts as mixing, so gains have
// nowhere to go and the call fails without sending anything.
TEST_F(StudioOpsTest, GainsReachEveryMixingBoardOnly) {
    Boards({2, 1});
    const CStudioData* multi = MultiBoardStudio();
    FLOAT gain = 0;
    EXPECT_EQ(manager_->Studios().StudioSetGain(multi, 1, 1, 0.5f, 64), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioGetGain(multi, 1, 1, &gain), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    // On a single board, mode 2 mixes as well.
    const CStudioData* single = SingleBoardStudio();
    // The same board 0 in mode 2 that was passed over a moment ago now takes the call, because the
    // studio has no other board.
    EXPECT_EQ(manager_->Studios().StudioGetGain(single, 1, 1, &gain), S_OK);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(StudioOpsTest, GainsAskEveryMixerAndReportTheLast) {
    Boards({3, 5, 4});
    const CStudioData* studio = MultiBoardStudio();
    FLOAT gain = 0;
    g_answer = S_FALSE;
    // Modes 3, 4 and 5 all mix, so each board is asked in turn, and the output pointer is handed
    // to all of them.
    EXPECT_EQ(manager_->Studios().StudioGetGain(studio, 2, 0, &gain), S_FALSE);
    EXPECT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent.back().handler, Board(2));
}

TEST_F(StudioOpsTest, ListingsRefuseUnknownStudiosAndKernelsTheHandlerDoesNotHold) {
    Boards({6});
    const CStudioData* studio = MultiBoardStudio();
    // A non-null start value shows that the output is cleared even when the call fails.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager_->Studios().StudioListResources(nullptr, true, false, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager_->Studios().StudioListResources(studio, true, false, nullptr), E_INVALIDARG);
    out = reinterpret_cast<void*>(1);
    // The studio is known this time, but its kernel is one of the made-up addresses, so the
    // handler does not find it and the listing is refused.
    EXPECT_EQ(manager_->Studios().StudioListResources(studio, false, true, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

// ---- effects ----

struct EffectCase {
    const char* name;
    // One processing mode per board, in board order; "board" below is an index into this list.
    std::vector<LONG> modes;
    LONG postMix;
    std::vector<ULONG> ranges;  // first in, last in, first out, last out (studio ids)
    int board;                  // -1: refused
    std::vector<ULONG> seen;    // what the board saw; empty: the studio-wide ranges
};

TEST_F(StudioOpsTest, EffectsGoToTheBoardThatProcessesTheirChannels) {
    // Inputs 0 to 39 sit on board 0 and 40 to 79 on board 1. The range 41 to 42 therefore belongs
    // to board 1 alone, 38 to 41 crosses the border, and 95 is beyond the 80 inputs. In the last
    // case the mode 3 board does not take a post-mix effect, though it counts as a mixer for
    // gains.
    const EffectCase cases[] = {
        {"post-mix on modes 1 and 2", {1, 2}, 1, {0, 1, 0, 1}, 1, {}},
        {"post-mix on a mixing board", {1, 5}, 1, {0, 1, 0, 1}, 1, {}},
        {"pre-mix on the first input board, local ranges", {1, 1, 5}, 0, {4, 5, 4, 5}, 0, {}},
        {"pre-mix on the second input board", {1, 1, 5}, 0, {41, 42, 43, 44}, 1, {1, 2, 3, 4}},
        {"pre-mix spanning two input boards", {1, 1, 5}, 0, {38, 41, 38, 41}, -1, {}},
        {"pre-mix spanning, a mode-4 board takes it", {1, 1, 4}, 0, {38, 41, 38, 41}, 2, {}},
        {"pre-mix past the input map", {1, 1, 5}, 0, {78, 95, 78, 79}, -1, {}},
        {"post-mix without an output board", {1, 1, 3}, 1, {0, 1, 0, 1}, -1, {}},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs other boards, so it gets a manager of its own. In the first round this
        // replaces the one the test framework had already set up.
        SetUp();
        Boards(c.modes);
        const CStudioData* studio = MultiBoardStudio();
        // Adding and removing must choose the same board; otherwise a removal would reach a board
        // that never had the effect. Each pass starts with a fresh effect.
        for (bool add : {true, false}) {
            RangedEffect e;
            e.postMix = c.postMix;
            e.firstIn = c.ranges[0];
            e.lastIn = c.ranges[1];
            e.firstOut = c.ranges[2];
            e.lastOut = c.ranges[3];
            g_sent.clear();
            g_rangesSeen.clear();
            const HRESULT hr = add ? manager_->Studios().StudioAddEffect(studio, &e)
                                   : manager_->Studios().StudioRemoveEffect(studio, &e);
            // A refused effect fails the same way for adding and removing, and no board hears of
            // it.
            if (c.board < 0) {
                EXPECT_EQ(hr, E_FAIL);
                EXPECT_TRUE(g_sent.empty());
                continue;
            }
            EXPECT_EQ(hr, S_OK);
            const std::vector<Sent> expected = {{Board(c.board), Kernel(c.board),
                                                 add ? "AddEffect" : "RemoveEffect",
                                                 {static_cast<ITarnEffect*>(&e)}}};
            EXPECT_EQ(g_sent, expected);
            // Removing never touches the ranges; adding shows the board its own, then the
            // studio's again.
            std::vector<ULONG> seen = c.ranges;
            // Only a mode 1 board numbers channels from its own first input. The remainder by 40
            // mirrors the map: 4 stays 4 on board 0, and 41 becomes 1 on board 1. A mode 4 board
            // sees 38 to 41 as they are.
            if (add && c.modes[c.board] == 1) {
                seen = c.seen.empty() ? std::vector<ULONG>{c.ranges[0] % 40, c.ranges[1] % 40,
                                                           c.ranges[2] % 40, c.ranges[3] % 40}
                                      : c.seen;
            }
            ASSERT_EQ(g_rangesSeen.size(), 1u);
            EXPECT_EQ(g_rangesSeen[0], seen);
            // Whatever the board was shown, the caller's effect ends with the studio's numbers.
            EXPECT_EQ((std::vector<ULONG>{e.firstIn, e.lastIn, e.firstOut, e.lastOut}), c.ranges);
        }
        TearDown();
        // Lets go of this case's manager, so that the next round's SetUp starts from an empty
        // pointer.
        manager_.Reset();
    }
}

TEST_F(StudioOpsTest, AFailedEffectAddStillRestoresTheStudioRanges) {
    Boards({1, 1, 5});
    const CStudioData* studio = MultiBoardStudio();
    RangedEffect e;
    e.firstIn = 41;
    e.lastIn = 42;
    e.firstOut = 41;
    e.lastOut = 42;
    // The board refuses after the ranges were already changed for it, which is the moment when
    // putting them back could be missed.
    g_answer = E_OUTOFMEMORY;
    EXPECT_EQ(manager_->Studios().StudioAddEffect(studio, &e), E_OUTOFMEMORY);
    ASSERT_EQ(g_rangesSeen.size(), 1u);
    // 41 and 42 less the 40 inputs of board 0: the board did see its own numbers before it failed.
    EXPECT_EQ(g_rangesSeen[0], (std::vector<ULONG>{1, 2, 1, 2}));
    EXPECT_EQ((std::vector<ULONG>{e.firstIn, e.lastIn, e.firstOut, e.lastOut}),
              (std::vector<ULONG>{41, 42, 41, 42}));

    // An effect that will not say where it sits goes nowhere.
    g_sent.clear();
    e.placeAnswer = E_UNEXPECTED;
    // The observer would still answer E_OUTOFMEMORY and the effect says E_UNEXPECTED, so E_FAIL is
    // the studio's own refusal and neither of those passed on.
    EXPECT_EQ(manager_->Studios().StudioAddEffect(studio, &e), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioRemoveEffect(studio, &e), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(manager_->Studios().StudioAddEffect(nullptr, &e), E_FAIL);
}

// With a single board there is nothing to choose and no channel to renumber, so the effect goes
// straight to board 0.
TEST_F(StudioOpsTest, AStudioOnOneBoardTakesEffectsWithoutAskingThem) {
    Boards({1, 2});
    const CStudioData* studio = SingleBoardStudio();
    RangedEffect e;
    EXPECT_EQ(manager_->Studios().StudioAddEffect(studio, &e), S_OK);
    EXPECT_EQ(manager_->Studios().StudioRemoveEffect(studio, &e), S_OK);
    // Neither place nor ranges were read, for adding or for removing.
    EXPECT_EQ(e.questions, 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].handler, Board(0));
    EXPECT_EQ(g_sent[1].name, "RemoveEffect");
}

TEST_F(StudioOpsTest, UnPatchingAHandleNeverAcquiredFails) {
    Boards({6});
    const CStudioData* studio = MultiBoardStudio();
    // The studio is known, so the refusal is due to the handle; the last check passes no studio at
    // all and fails with the same code.
    EXPECT_EQ(manager_->Resources().StudioUnPatchSource(studio, 0x1234), E_FAIL);
    EXPECT_EQ(manager_->Resources().StudioUnPatchTarget(studio, 0x1234), E_FAIL);
    EXPECT_EQ(manager_->Resources().StudioUnPatchSource(nullptr, 0x1234), E_FAIL);
}

}  // namespace
}  // namespace tarn::com
