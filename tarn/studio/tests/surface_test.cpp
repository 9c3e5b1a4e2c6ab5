/*
 * Checks what a studio object answers at its COM interfaces by running it against a fake manager
 * that writes down the calls it gets. A studio is built with a handle and, where a test needs one,
 * a manager; a method is called, and its result code is compared together with the manager's list
 * of operation names, handles and arguments. Methods that just pass their arguments on are driven
 * from one table, with and without a manager, and the metering interface from a macro list. The
 * remaining tests take methods with rules of their own: refused arguments, answers that depend on
 * whether the studio runs, and remembered values. Answers are set on the fake before the call
 * under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/studio/studio.h"
#include "tarn/studio/tests/fake_studio_manager.h"

namespace tarn::studio {
namespace {

using platform::com::ComPtr;
using FakeManager = fakes::FakeStudioManager;
using Args = FakeManager::SurfaceArgs;

// Make stores this in the studio, and recorded calls are compared with it. It is not zero, so a
// forwarder that lost the handle and sent 0 would be noticed.
constexpr ULONG_PTR kHandle = 0x40;
constexpr HRESULT kDispatchAnswer = 0x2A;  // a distinct success the forwarder must pass back

// gtest builds a new fixture for each test, so the registry and manager_ start fresh. Studios are
// locals of the test body and are gone before these members are destroyed.
class SurfaceTest : public ::testing::Test {
protected:
    // Builds a studio ready for calls; a null manager leaves it unattached, which is how the
    // E_FAIL cases are set up. The checks are EXPECT and not ASSERT because a gtest ASSERT returns
    // without a value and does not compile in a function that returns one.
    ComPtr<ITarnStudio> Make(FakeManager* m) {
        ComPtr<ITarnStudio> s;
        EXPECT_EQ(CreateStudioInstance(nullptr, IID_ITarnStudio, s.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        // The handle is set with or without a manager, so an unattached studio differs from an
        // attached one in nothing but the missing manager.
        Impl(s)->SetData(kHandle);
        if (m != nullptr) {
            EXPECT_EQ(Impl(s)->Attach(m), S_OK);
        }
        Impl(s)->Transport().SetStopWaitTimeout(0);
        return s;
    }
    // The cast is unchecked. It holds because the pointers given to it come from
    // CreateStudioInstance; an ITarnStudio implemented by another class would be undefined
    // behaviour here.
    static CStudio* Impl(const ComPtr<ITarnStudio>& s) { return static_cast<CStudio*>(s.Get()); }

    platform::testing::TempRegistry registry_;
    // Shared by the tests that need one manager for their whole length. Tests that loop over cases
    // make a local one per case instead, so that results and recorded calls do not carry over.
    FakeManager manager_;
};

// ---- every forwarder, in interface order ------------------------------------------------------

struct Forwarder {
    // Appears in failure messages only; the comparison uses op.
    const char* name;
    // Takes the whole studio, so that a row can also reach the methods behind Mixer() and
    // HostInsert().
    std::function<HRESULT(CStudio&)> call;
    // The manager operation the method must end in, which can differ from name: SetGainRamped is
    // expected as SetGain. It is also the key under which the test plants the manager's answer.
    std::string op;
    // What the manager must have received. Fields that a row does not name keep the struct's own
    // defaults.
    Args args;
};

// These variables have static storage because a row uses their addresses twice, in the call and in
// the expected Args, after Forwarders() has returned. Locals of that function would be dangling by
// then. They also let the lambdas do without captures.
tagTarnSOURCE g_source{};
tagTarnTARGET g_target{};
ITarnSources* g_sources = nullptr;
ITarnTargets* g_targets = nullptr;
ULONG_PTR g_handleOut = 0;
LONG g_long = 0;
// GetMixerType has two outputs, so it needs two variables: with different addresses, swapped
// pointers show up as a mismatch of out and out2.
ULONG g_ulong = 0, g_ulong2 = 0;
FLOAT g_float = 0;
tagTarnAudioDataFormat g_format{};
__tagTarnMixingMode g_mixing{};
__tagTarnMTrDitherNoiseType g_noise{};
__tagTarnMTrDitherFilterType g_filter{};
// A made-up address that must not be dereferenced. The row compares the pointer value alone, so a
// forwarder that called a method on the client, even AddRef, would crash the test.
IUnknown* const g_client = reinterpret_cast<IUnknown*>(0x1234);

// Builds the table that both forwarder tests walk. To cover a new forwarder, add a row with the
// call, the operation it ends in and the arguments the manager should see; both tests then pick it
// up.
std::vector<Forwarder> Forwarders() {
    using N = __tagTarnMTrDitherNoiseType;
    using F = __tagTarnMTrDitherFilterType;
    // Several rows share an operation and differ in an argument: GetSources and GetUsedSources
    // both expect ListStudioSources, with a as 0 and 1. The recorded order is not the parameter
    // order everywhere: GetResourceState2 takes its output first, yet its 9 is still expected in
    // a. A ramp of 100 lands in c when two indexes precede it and in b for SetMasterGainRamped,
    // which has one. The record format row asks for 383 because 384 is refused.
    return {
        // ITarnStudio
        {"GetSources", [](CStudio& s) { return s.GetSources(&g_sources); }, "ListStudioSources", {.a = 0, .out = &g_sources}},
        {"GetTargets", [](CStudio& s) { return s.GetTargets(&g_targets); }, "ListStudioTargets", {.a = 0, .out = &g_targets}},
        {"GetUsedSources", [](CStudio& s) { return s.GetUsedSources(&g_sources); }, "ListStudioSources", {.a = 1, .out = &g_sources}},
        {"GetUsedTargets", [](CStudio& s) { return s.GetUsedTargets(&g_targets); }, "ListStudioTargets", {.a = 1, .out = &g_targets}},
        {"AcquireSource", [](CStudio& s) { return s.AcquireSource(&g_source, &g_handleOut); }, "AcquireStudioSource", {.in = &g_source, .out = &g_handleOut}},
        {"AcquireTarget", [](CStudio& s) { return s.AcquireTarget(&g_target, &g_handleOut); }, "AcquireStudioTarget", {.in = &g_target, .out = &g_handleOut}},
        {"ReleaseSource", [](CStudio& s) { return s.ReleaseSource(7); }, "ReleaseStudioResource", {.a = 7}},
        {"ReleaseTarget", [](CStudio& s) { return s.ReleaseTarget(0); }, "ReleaseStudioResource", {.a = 0}},
        {"PlaybackRecordPrePatch", [](CStudio& s) { return s.PlaybackRecordPrePatch(3, 4, 1); }, "PlaybackRecordPrePatch", {.a = 3, .b = 4, .c = 1}},
        {"Patch", [](CStudio& s) { return s.Patch(3, 4); }, "Patch", {.a = 3, .b = 4}},
        {"UnPatch", [](CStudio& s) { return s.UnPatch(3, 4); }, "UnPatch", {.a = 3, .b = 4}},
        {"UnPatchSource", [](CStudio& s) { return s.UnPatchSource(3); }, "UnPatchByHandle", {.a = 3}},
        {"UnPatchTarget", [](CStudio& s) { return s.UnPatchTarget(4); }, "UnPatchByHandle", {.a = 4}},
        {"ResetPatches", [](CStudio& s) { return s.ResetPatches(); }, "ResetPatches", {}},
        {"GetCurrentRecordStreamAudioDataFormat", [](CStudio& s) { return s.GetCurrentRecordStreamAudioDataFormat(383, &g_format); }, "GetCurrentRecordStreamAudioDataFormat", {.a = 383, .out = &g_format}},
        {"GetBufferingDelay", [](CStudio& s) { return s.GetBufferingDelay(&g_ulong); }, "GetStudioBufferingDelay", {.out = &g_ulong}},
        // ITarnStudioPrivate2
        {"GetResourceState", [](CStudio& s) { return s.GetResourceState(9, &g_long); }, "GetResourceState", {.a = 9, .out = &g_long}},
        {"GetResourceState2", [](CStudio& s) { return s.GetResourceState2(&g_long, 9); }, "GetResourceState2", {.a = 9, .out = &g_long}},
        {"GetOutputLatency", [](CStudio& s) { return s.GetOutputLatency(&g_ulong); }, "GetOutputLatency", {.out = &g_ulong}},
        // ITarnMixer2
        {"GetMixerType", [](CStudio& s) { return s.Mixer().GetMixerType(&g_ulong, &g_ulong2); }, "GetMixerType", {.out = &g_ulong, .out2 = &g_ulong2}},
        {"GetGain", [](CStudio& s) { return s.Mixer().GetGain(1, 2, &g_float); }, "GetGain", {.a = 1, .b = 2, .out = &g_float}},
        {"SetDelay", [](CStudio& s) { return s.Mixer().SetDelay(1, 2, 30); }, "SetDelay", {.a = 1, .b = 2, .c = 30}},
        {"GetDelay", [](CStudio& s) { return s.Mixer().GetDelay(1, 2, &g_ulong); }, "GetDelay", {.a = 1, .b = 2, .out = &g_ulong}},
        {"GetMaxDelay", [](CStudio& s) { return s.Mixer().GetMaxDelay(&g_ulong); }, "GetMaxDelay", {.out = &g_ulong}},
        {"GetMasterGain", [](CStudio& s) { return s.Mixer().GetMasterGain(2, &g_float); }, "GetMasterGain", {.a = 2, .out = &g_float}},
        {"EnableDither", [](CStudio& s) { return s.Mixer().EnableDither(2, 1); }, "EnableDither", {.a = 2, .b = 1}},
        {"IsDitherEnabled", [](CStudio& s) { return s.Mixer().IsDitherEnabled(2, &g_long); }, "IsDitherEnabled", {.a = 2, .out = &g_long}},
        {"SetMixingMode", [](CStudio& s) { return s.Mixer().SetMixingMode(static_cast<__tagTarnMixingMode>(1)); }, "SetMixingMode", {.a = 1}},
        {"GetMixingMode", [](CStudio& s) { return s.Mixer().GetMixingMode(&g_mixing); }, "GetMixingMode", {.out = &g_mixing}},
        {"SetRoutingMixing", [](CStudio& s) { return s.Mixer().SetRoutingMixing(5, 6); }, "SetRoutingMixing", {.a = 5, .b = 6}},
        {"GetRoutingMixing", [](CStudio& s) { return s.Mixer().GetRoutingMixing(5, &g_ulong); }, "GetRoutingMixing", {.a = 5, .out = &g_ulong}},
        {"GetOutputSlotGain", [](CStudio& s) { return s.Mixer().GetOutputSlotGain(2, 3, &g_float); }, "GetOutputSlotGain", {.a = 2, .b = 3, .out = &g_float}},
        {"SetGainRamped", [](CStudio& s) { return s.Mixer().SetGainRamped(1, 2, 0.5f, 100); }, "SetGain", {.a = 1, .b = 2, .c = 100, .gain = 0.5f}},
        {"SetMasterGainRamped", [](CStudio& s) { return s.Mixer().SetMasterGainRamped(2, 0.5f, 100); }, "SetMasterGain", {.a = 2, .b = 100, .gain = 0.5f}},
        {"SetOutputSlotGainRamped", [](CStudio& s) { return s.Mixer().SetOutputSlotGainRamped(2, 3, 0.5f, 100); }, "SetOutputSlotGain", {.a = 2, .b = 3, .c = 100, .gain = 0.5f}},
        // ITarnDitherEx (ITarnMixer's dither methods are the same entries)
        {"SetBusDither", [](CStudio& s) { return s.Mixer().SetBusDither(16, 2); }, "SetBusDither", {.a = 16, .b = 2}},
        {"SetDither", [](CStudio& s) { return s.Mixer().SetDither(16); }, "SetDither", {.a = 16}},
        {"GetBusDither", [](CStudio& s) { return s.Mixer().GetBusDither(&g_ulong, 2); }, "GetBusDither", {.a = 2, .out = &g_ulong}},
        {"GetDither", [](CStudio& s) { return s.Mixer().GetDither(&g_ulong); }, "GetDither", {.out = &g_ulong}},
        {"SetBusDitherMode", [](CStudio& s) { return s.Mixer().SetBusDitherMode(1, 2); }, "SetBusDitherMode", {.a = 1, .b = 2}},
        {"SetDitherMode", [](CStudio& s) { return s.Mixer().SetDitherMode(1); }, "SetDitherMode", {.a = 1}},
        {"GetBusDitherMode", [](CStudio& s) { return s.Mixer().GetBusDitherMode(&g_long, 2); }, "GetBusDitherMode", {.a = 2, .out = &g_long}},
        {"GetDitherMode", [](CStudio& s) { return s.Mixer().GetDitherMode(&g_long); }, "GetDitherMode", {.out = &g_long}},
        {"SetBusNoiseType", [](CStudio& s) { return s.Mixer().SetBusNoiseType(static_cast<N>(1), 2); }, "SetBusNoiseType", {.a = 1, .b = 2}},
        {"SetNoiseType", [](CStudio& s) { return s.Mixer().SetNoiseType(static_cast<N>(1)); }, "SetNoiseType", {.a = 1}},
        {"GetBusNoiseType", [](CStudio& s) { return s.Mixer().GetBusNoiseType(&g_noise, 2); }, "GetBusNoiseType", {.a = 2, .out = &g_noise}},
        {"GetNoiseType", [](CStudio& s) { return s.Mixer().GetNoiseType(&g_noise); }, "GetNoiseType", {.out = &g_noise}},
        {"SetBusFilterType", [](CStudio& s) { return s.Mixer().SetBusFilterType(static_cast<F>(1), 2); }, "SetBusFilterType", {.a = 1, .b = 2}},
        {"SetFilterType", [](CStudio& s) { return s.Mixer().SetFilterType(static_cast<F>(1)); }, "SetFilterType", {.a = 1}},
        {"GetBusFilterType", [](CStudio& s) { return s.Mixer().GetBusFilterType(&g_filter, 2); }, "GetBusFilterType", {.a = 2, .out = &g_filter}},
        {"GetFilterType", [](CStudio& s) { return s.Mixer().GetFilterType(&g_filter); }, "GetFilterType", {.out = &g_filter}},
        {"SetBusDitherOption", [](CStudio& s) { return s.Mixer().SetBusDitherOption(1, 2); }, "SetBusDitherOption", {.a = 1, .b = 2}},
        {"SetDitherOption", [](CStudio& s) { return s.Mixer().SetDitherOption(1); }, "SetDitherOption", {.a = 1}},
        {"GetBusDitherOption", [](CStudio& s) { return s.Mixer().GetBusDitherOption(&g_long, 2); }, "GetBusDitherOption", {.a = 2, .out = &g_long}},
        {"GetDitherOption", [](CStudio& s) { return s.Mixer().GetDitherOption(&g_long); }, "GetDitherOption", {.out = &g_long}},
        {"GetDitherBusCount", [](CStudio& s) { return s.Mixer().GetBusCount(&g_ulong); }, "GetDitherBusCount", {.out = &g_ulong}},
        // ITarnHostInsertProcess
        {"SetHostInsertClient", [](CStudio& s) { return s.HostInsert().SetHostInsertClient(g_client); }, "SetHostInsertClient", {.in = g_client}},
        {"ClearHostInsertClient", [](CStudio& s) { return s.HostInsert().ClearHostInsertClient(); }, "ClearHostInsertClient", {}},
        {"SetInsertInput", [](CStudio& s) { return s.HostInsert().SetInsertInput(5, 3, 1); }, "SetInsertInput", {.a = 5, .b = 3, .c = 1}},
        {"ClearInsertInput", [](CStudio& s) { return s.HostInsert().ClearInsertInput(3); }, "ClearInsertInput", {.b = 3}},
        {"SetInsertOutput", [](CStudio& s) { return s.HostInsert().SetInsertOutput(5, 3, 1); }, "SetInsertOutput", {.a = 5, .b = 3, .c = 1}},
        {"ClearInsertOutput", [](CStudio& s) { return s.HostInsert().ClearInsertOutput(3); }, "ClearInsertOutput", {.b = 3}},
        {"ResetHostInsert", [](CStudio& s) { return s.HostInsert().ResetHostInsert(); }, "ResetHostInsert", {}},
    };
}

// Plants an unusual success code under the row's operation, so a forwarder that answered a fixed
// S_OK instead of the manager's result would fail.
TEST_F(SurfaceTest, EveryForwarderPassesItsHandleAndArgumentsAndAnswersTheDispatch) {
    for (const Forwarder& f : Forwarders()) {
        // Declared before the studio and therefore destroyed after it, since locals go in reverse
        // order. Keep this order: the studio was attached to a plain pointer to this object.
        FakeManager m;
        auto s = Make(&m);
        // Set after Make, so the planted answer cannot affect the attaching itself.
        m.surfaceResults[f.op] = kDispatchAnswer;
        // Emptied so that the count below is that of the row's own call.
        m.surfaceCalls.clear();
        EXPECT_EQ(f.call(*Impl(s)), kDispatchAnswer) << f.name;
        // Must be an ASSERT: the lines below index element 0, which does not exist if the
        // forwarder made no call.
        ASSERT_EQ(m.surfaceCalls.size(), 1u) << f.name;
        EXPECT_EQ(m.surfaceCalls[0].handle, kHandle) << f.name;
        EXPECT_EQ(m.surfaceCalls[0].op, f.op) << f.name;
        EXPECT_TRUE(m.surfaceCalls[0].args == f.args) << f.name;
    }
}

// Runs the same table on unattached studios. A new row therefore also promises E_FAIL when there
// is no manager.
TEST_F(SurfaceTest, EveryForwarderFailsWithoutAManager) {
    for (const Forwarder& f : Forwarders()) {
        auto s = Make(nullptr);
        EXPECT_EQ(f.call(*Impl(s)), E_FAIL) << f.name;
    }
}

// The studio's update of its playback tracks is opened once and closed once however often it
// is asked: 0 for the manager's S_OK or nothing to do, 1 for any other answer.
TEST_F(SurfaceTest, APlaybackUpdateOpensAndClosesOnceAndAnswersZeroOrOne) {
    auto s = Make(&manager_);
    CStudioPlayer& player = Impl(s)->Player();
    // The steps form one sequence on one player, so each starts in the state the previous one
    // left. Moving or removing a row changes what the later rows should expect.
    const struct {
        const char* step;
        bool begin;
        // Planted before each step, but without effect where op is null, because the manager is
        // not asked then.
        HRESULT answer;
        LONG result;
        const char* op;  // the manager's call, none when there is nothing to do
    } steps[] = {
        {"open", true, S_OK, 0, "BeginPlaybackUpdate"},
        {"open while open", true, S_OK, 0, nullptr},
        {"close, the manager answering S_FALSE", false, S_FALSE, 1, "EndPlaybackUpdate"},
        {"close while closed", false, S_OK, 0, nullptr},
        {"open refused", true, E_FAIL, 1, "BeginPlaybackUpdate"},
        {"the refused open counts as open", true, S_OK, 0, nullptr},
        {"close", false, S_OK, 0, "EndPlaybackUpdate"},
    };
    // The refused open shows the least obvious rule: the manager answers E_FAIL and the result is
    // 1, yet the update counts as open. The next open therefore makes no call and answers 0, and
    // the last close does reach the manager.
    for (const auto& step : steps) {
        manager_.calls.clear();
        manager_.playbackUpdateResult = step.answer;
        const LONG result =
            step.begin ? player.BeginPlaybackUpdateOnce() : player.EndPlaybackUpdateOnce();
        EXPECT_EQ(result, step.result) << step.step;
        // Stays empty when there is nothing to do. Comparing whole lists catches a surplus call as
        // well as a missing one.
        std::vector<fakes::KernelCall> expected;
        if (step.op != nullptr)
            expected.push_back(
                {step.op, FakeManager::kNoStream, static_cast<LONGLONG>(kHandle), 0});
        EXPECT_EQ(manager_.calls, expected) << step.step;
    }
    // Without a manager both methods answer E_FAIL, a negative number, which a caller can tell
    // from the 0 and 1 above.
    auto lone = Make(nullptr);
    EXPECT_EQ(Impl(lone)->Player().BeginPlaybackUpdateOnce(), E_FAIL);
    EXPECT_EQ(Impl(lone)->Player().EndPlaybackUpdateOnce(), E_FAIL);
}

// The gains without a ramp take one engine frame, 64 samples when the manager has none.
TEST_F(SurfaceTest, GainsWithoutARampUseTheEngineFrame) {
    // The failing case still offers a frame of 256, so the expected 64 proves that the result code
    // decides and not the number the manager would have supplied.
    struct Case {
        HRESULT frameResult;
        ULONG frame;
        LONGLONG expectedRamp;
    } cases[] = {{S_OK, 256, 256}, {E_FAIL, 256, 64}};
    for (const Case& c : cases) {
        FakeManager m;
        m.frameSize = c.frame;
        auto s = Make(&m);
        m.surfaceResults["GetScaledFrameSize"] = c.frameResult;
        Impl(s)->Mixer().SetGain(1, 2, 0.25f);
        Impl(s)->Mixer().SetMasterGain(2, 0.25f);
        Impl(s)->Mixer().SetOutputSlotGain(2, 3, 0.25f);
        // Three gains make six calls: each asks for the frame size and then sets its gain, which
        // puts the gains at positions 1, 3 and 5. The list is not emptied after Make, so the count
        // also shows that attaching adds nothing to it.
        ASSERT_EQ(m.surfaceCalls.size(), 6u);
        EXPECT_EQ(m.surfaceCalls[1].args.c, c.expectedRamp);
        // The ramp is in b here and in c for the other two, because the master gain has one index
        // where they have two.
        EXPECT_EQ(m.surfaceCalls[3].args.b, c.expectedRamp);
        EXPECT_EQ(m.surfaceCalls[5].args.c, c.expectedRamp);
    }
}

// Calls the methods of the metering interface by way of a macro list that gives each one a
// position. The manager must receive those positions in the same order, which catches two methods
// wired to each other's forwarder.
TEST_F(SurfaceTest, EveryMeteringMethodGoesToTheForwarderOfItsPosition) {
    FakeManager m;
    auto s = Make(&m);
    auto n = Make(nullptr);
    // The calls go through the interface pointer and so through virtual dispatch, as a COM
    // client's would.
    ITarnPellixMetering* meter = &Impl(s)->Mixer();
    ITarnPellixMetering* unattached = &Impl(n)->Mixer();
    m.pellixResult = kDispatchAnswer;
    std::vector<ULONG> expected;
    // Takes the parameter types from the method pointer, so one helper can call methods of
    // different signatures without listing their arguments.
    const auto callDefault = []<typename... A>(ITarnPellixMetering* target,
                                               HRESULT (ITarnPellixMetering::*method)(A...)) {
        // A{} is a zero or null value of each parameter type: a pointer becomes null and an
        // integer 0. A parameter type without such a value, a reference for example, would not
        // compile here.
        return (target->*method)(A{}...);
    };
// Expanded once per listed method. It notes the expected position, then calls the method on the
// attached studio and on the unattached one; tag, params and args are part of the list's format
// and are not needed here.
#define TARN_TEST_PELLIX(position, tag, name, params, args)                                     \
    expected.push_back(position);                                                             \
    EXPECT_EQ(callDefault(meter, &ITarnPellixMetering::name), kDispatchAnswer) << #name;       \
    EXPECT_EQ(callDefault(unattached, &ITarnPellixMetering::name), E_FAIL) << #name;
    TARN_PELLIX_METERING_METHODS(TARN_TEST_PELLIX)
#undef TARN_TEST_PELLIX
    ASSERT_EQ(expected.size(), 98u);
    // Sizes are compared before the loop indexes both lists. The literal 98 above is needed as
    // well, because a method dropped from the macro list would shorten both sides alike and this
    // line would still hold.
    ASSERT_EQ(m.pellixCalls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m.pellixCalls[i].first, kHandle);
        EXPECT_EQ(m.pellixCalls[i].second, expected[i]);
    }
}

// ---- the result rules of single methods -----------------------------------------------------

TEST_F(SurfaceTest, AZeroSourceHandleFailsWithoutACallWhileAZeroTargetGoesThrough) {
    // Both methods end in the same manager operation, as the table shows, but a source handle of 0
    // is turned away before the manager is asked, while a target handle of 0 is passed on.
    auto s = Make(&manager_);
    EXPECT_EQ(s->ReleaseSource(0), E_FAIL);
    EXPECT_TRUE(manager_.surfaceCalls.empty());
    EXPECT_EQ(s->ReleaseTarget(0), S_OK);
    ASSERT_EQ(manager_.surfaceCalls.size(), 1u);
    EXPECT_EQ(manager_.surfaceCalls[0].op, "ReleaseStudioResource");
}

// The table sends 383 through to the manager; 384 is answered by the studio itself, so the
// manager's list stays empty.
TEST_F(SurfaceTest, TheRecordFormatOfStream384FailsWithoutACall) {
    auto s = Make(&manager_);
    tagTarnAudioDataFormat format{};
    EXPECT_EQ(s->GetCurrentRecordStreamAudioDataFormat(384, &format), E_FAIL);
    EXPECT_TRUE(manager_.surfaceCalls.empty());
}

TEST_F(SurfaceTest, SynchronizeNeverSucceeds) {
    // The running query picks the error: a running studio gives E_NOTIMPL and a stopped one
    // E_ACCESSDENIED.
    struct Case {
        LONG running;
        HRESULT expected;
    } cases[] = {{1, E_NOTIMPL}, {0, E_ACCESSDENIED}};
    for (const Case& c : cases) {
        FakeManager m;
        m.studioRunning = c.running;
        auto s = Make(&m);
        EXPECT_EQ(Impl(s)->Mixer().SynchronizeAllData(tagTarnSynchronizeDataType{}), c.expected);
        EXPECT_EQ(Impl(s)->Mixer().SynchronizeData(), c.expected);
    }
    // When the running query itself fails, its code is returned in place of either answer above.
    manager_.surfaceResults["IsStudioRunning"] = E_UNEXPECTED;
    auto s = Make(&manager_);
    EXPECT_EQ(Impl(s)->Mixer().SynchronizeAllData(tagTarnSynchronizeDataType{}), E_UNEXPECTED);
}

TEST_F(SurfaceTest, LevelsNeedARunningStudio) {
    FLOAT level = 0;
    auto s = Make(&manager_);
    EXPECT_EQ(Impl(s)->Mixer().GetLevel(tagTarnSourceType{}, 2, &level), E_ACCESSDENIED);
    EXPECT_EQ(Impl(s)->Mixer().SynchronizeData(tagTarnSourceType{}), E_ACCESSDENIED);
    manager_.studioRunning = 1;
    // Drops what the two refused calls recorded, so that positions 0 and 1 belong to the GetLevel
    // call below.
    manager_.surfaceCalls.clear();
    EXPECT_EQ(Impl(s)->Mixer().GetLevel(static_cast<tagTarnSourceType>(3), 2, &level), S_OK);
    ASSERT_EQ(manager_.surfaceCalls.size(), 2u);
    EXPECT_EQ(manager_.surfaceCalls[1].op, "GetLevel");
    // The extra parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas inside Args{...} would otherwise split the macro's argument.
    EXPECT_TRUE((manager_.surfaceCalls[1].args == Args{.a = 3, .b = 2, .out = &level}));
}

TEST_F(SurfaceTest, PeekReadsAChangeOnceWhenAskedToClear) {
    auto s = Make(&manager_);
    CStudio& studio = *Impl(s);
    studio.Transport().OnEffectChanged();
    // Starts at a value that is neither answer, so the first check also proves that the flag was
    // written.
    LONG flag = -1;
    EXPECT_EQ(studio.PeekEffectChangedFlag(0, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    // The first argument decides whether reading clears. One change read with 0, 1 and 1 gives 1,
    // 1 and 0: the first read leaves the flag, the second returns it and clears it, and the third
    // finds nothing.
    EXPECT_EQ(studio.PeekEffectChangedFlag(1, &flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(studio.PeekEffectChangedFlag(1, &flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(studio.PeekEffectChangedFlag(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(studio.GetEffectChangedFlag(nullptr), E_INVALIDARG);
}

TEST_F(SurfaceTest, TheDirectStreamIsRefusedOnTheRealTimeCorePlatforms) {
    // The values sit on both sides of each edge: 0x1FFFF passes, 0x20000 and 0x2FFFF are refused
    // and 0x30000 passes again. So the refused values tested are those whose upper 16 bits are 2.
    struct Case {
        LONG platform;
        HRESULT expected;
    } cases[] = {{1, S_OK},          {4, S_OK},          {0x1FFFF, S_OK},
                 {0x20000, E_NOINTERFACE}, {0x2FFFF, E_NOINTERFACE}, {0x30000, S_OK}};
    for (const Case& c : cases) {
        FakeManager m;
        // Set before Make, so the value is in place whether it is read while attaching or at the
        // query.
        m.platform = c.platform;
        auto s = Make(&m);
        ComPtr<ITarnDirectStream> direct;
        EXPECT_EQ(s->QueryInterface(IID_ITarnDirectStream, direct.ReleaseAndGetVoidAddressOf()),
                  c.expected)
            << std::hex << c.platform;
    }
}

TEST_F(SurfaceTest, PriorityIsStoredAndSentOnlyToARunningStudio) {
    auto s = Make(&manager_);
    EXPECT_EQ(s->SetPriority(5), S_OK);
    ULONG priority = 0;
    EXPECT_EQ(s->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, 5u);
    ASSERT_EQ(manager_.surfaceCalls.size(), 1u);  // only the running query: stopped
    EXPECT_EQ(manager_.surfaceCalls[0].op, "IsStudioRunning");
    // A failing running query makes SetPriority fail with the same code, and the 6 is not kept:
    // the read below still gives 5.
    manager_.surfaceResults["IsStudioRunning"] = E_UNEXPECTED;
    EXPECT_EQ(s->SetPriority(6), E_UNEXPECTED);
    s->GetPriority(&priority);
    EXPECT_EQ(priority, 5u);
}

TEST_F(SurfaceTest, AudioRunsWhenRecordingOrPlayingReadyOrLockedWhileChasing) {
    auto s = Make(&manager_);
    ComPtr<ITarnPlayback2> playback;
    ASSERT_EQ(s->QueryInterface(IID_ITarnPlayback2, playback.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<ITarnPlayback> first;
    ASSERT_EQ(s->QueryInterface(IID_ITarnPlayback, first.ReleaseAndGetVoidAddressOf()), S_OK);
    // Asking for the older interface must give the same pointer as converting the newer one to its
    // base, so both are served by one object.
    EXPECT_EQ(static_cast<ITarnPlayback*>(playback.Get()), first.Get());
    CStudio& studio = *Impl(s);
    struct Case {
        LONG mode;
        LONG expected;
    } cases[] = {{TarnSM_RECORD, 1}, {TarnSM_PLAY, 0}, {TarnSM_STOP, 0}};
    for (const Case& c : cases) {
        // Sets the mode directly on the transport, without going through the studio's own SetMode.
        studio.Transport().StoreMode(static_cast<tagTarnSyncMode>(c.mode));
        LONG running = -1;
        EXPECT_EQ(playback->IsAudioRunning(&running), S_OK);
        EXPECT_EQ(running, c.expected) << c.mode;  // never ready here: no interrupt ran
    }
    // Recording alone answered 1 in the loop above. With a chase mode set the same mode answers 0,
    // so the chase condition is required in addition to recording.
    studio.Transport().StoreMode(TarnSM_RECORD);
    studio.Transport().SetChaseMode(TarnCM_VARI);
    LONG running = -1;
    playback->IsAudioRunning(&running);
    EXPECT_EQ(running, 0);  // chasing, not locked
    LONG option = -1;
    EXPECT_EQ(playback->GetJogOption(&option), S_OK);
    EXPECT_EQ(option, 0);
}

}  // namespace
}  // namespace tarn::studio
