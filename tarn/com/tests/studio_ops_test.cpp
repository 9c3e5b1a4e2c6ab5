#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager_studios.h"
#include "tarn/com/tests/manager_fakes.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using testing::FactoryScope;
using testing::MakeHandler;

kernel::CStudioKernel* Kernel(int n) {
    return reinterpret_cast<kernel::CStudioKernel*>(static_cast<std::uintptr_t>(0x2000 + 16 * n));
}

// One call that reached a handler.
struct Sent {
    kernel::CKernelHandler* handler;
    kernel::CStudioKernel* kernel;
    StudioOp op;
    StudioOpArgs args;
    bool operator==(const Sent&) const = default;
};

std::vector<Sent> g_sent;
HRESULT g_answer = S_OK;

HRESULT Record(kernel::CKernelHandler& h, kernel::CStudioKernel* k, StudioOp op,
               const StudioOpArgs& args) {
    g_sent.push_back({&h, k, op, args});
    return g_answer;
}

class StudioOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        manager_->Studios().SetStudioOpForwarder(&Record);
        g_sent.clear();
        g_answer = S_OK;
    }
    void Boards(std::vector<LONG> modes) {
        std::vector<std::unique_ptr<kernel::CKernelHandler>> handlers;
        for (LONG mode : modes) handlers.push_back(MakeHandler(kernel::kPlatformDspCards, mode));
        ASSERT_EQ(manager_->Platform().AttachHandlers(std::move(handlers), nullptr), S_OK);
    }
    kernel::CKernelHandler* Board(ULONG i) { return manager_->State().BoardHandler(i); }
    CStudioData* MultiBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        for (ULONG i = 0; i < manager_->State().BoardCount(); ++i) {
            s->m_pHandlers[i] = Board(i);
            s->m_pStudioKernels[i] = Kernel(static_cast<int>(i));
        }
        s->m_nInputSize = 80;
        s->m_nBusSize = 6;
        return manager_->Studios().AddStudioData(std::move(s));
    }
    CStudioData* SingleBoardStudio() {
        auto s = std::make_unique<CStudioData>();
        s->m_bSingleBoard = true;
        s->m_pHandlers[0] = Board(0);
        s->m_pStudioKernels[0] = Kernel(0);
        return manager_->Studios().AddStudioData(std::move(s));
    }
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
    LONG out = 0;
    enum Where { Mixer = 2, Post = 1, First = 0, All = -1 };
    struct Row {
        StudioOp op;
        StudioOpArgs args;
        int where;
    };
    const Row rows[] = {
        {StudioOp::SetDelay, {.a = 3, .b = 1, .c = 480}, Mixer},
        {StudioOp::GetDelay, {.a = 3, .b = 1, .out = &out}, Mixer},
        {StudioOp::GetMaxDelay, {.out = &out}, Mixer},
        {StudioOp::GetMasterGain, {.a = 2, .out = &out}, Post},
        {StudioOp::GetOutputSlotGain, {.a = 2, .b = 1, .out = &out}, Post},
        {StudioOp::EnableDither, {.a = 1, .b = 1}, Post},
        {StudioOp::IsDitherEnabled, {.a = 1, .out = &out}, Post},
        {StudioOp::SetMixingMode, {.a = 1}, Mixer},
        {StudioOp::GetMixingMode, {.out = &out}, Mixer},
        {StudioOp::SetRoutingMixing, {.a = 7, .b = -1}, Mixer},
        {StudioOp::GetRoutingMixing, {.a = 7, .out = &out}, Mixer},
        {StudioOp::PurgeSilentCrosspoints, {}, Mixer},
        {StudioOp::UpdateActiveCrosspoint, {.a = 4, .b = 2, .c = 1}, Mixer},
        {StudioOp::IsCrosspointActive, {.a = 4, .b = 2, .out = &out}, Mixer},
        {StudioOp::SetBusPartition, {.a = 3}, Post},
        {StudioOp::SetStripGroup, {.a = 5, .b = -1}, Mixer},
        {StudioOp::GetStripGroup, {.a = 5, .out = &out}, Mixer},
        {StudioOp::SetBusDither, {.a = -1, .b = 24}, Post},
        {StudioOp::SetDither, {.a = 16}, Post},
        {StudioOp::GetBusDither, {.a = 2, .out = &out}, Post},
        {StudioOp::GetDither, {.out = &out}, Post},
        {StudioOp::SetBusDitherMode, {.a = 2, .b = 1}, Post},
        {StudioOp::SetDitherMode, {.a = 1}, Post},
        {StudioOp::GetBusDitherMode, {.a = 2, .out = &out}, Post},
        {StudioOp::GetDitherMode, {.out = &out}, Post},
        {StudioOp::SetBusNoiseType, {.a = 2, .b = 3}, Post},
        {StudioOp::SetNoiseType, {.a = 3}, Post},
        {StudioOp::GetBusNoiseType, {.a = 2, .out = &out}, Post},
        {StudioOp::GetNoiseType, {.out = &out}, Post},
        {StudioOp::SetBusFilterType, {.a = 2, .b = 1}, Post},
        {StudioOp::SetFilterType, {.a = 1}, Post},
        {StudioOp::GetBusFilterType, {.a = 2, .out = &out}, Post},
        {StudioOp::GetFilterType, {.out = &out}, Post},
        {StudioOp::SetBusDitherOption, {.a = 2, .b = 2}, Post},
        {StudioOp::SetDitherOption, {.a = 2}, Post},
        {StudioOp::GetBusDitherOption, {.a = 2, .out = &out}, Post},
        {StudioOp::GetDitherOption, {.out = &out}, Post},
        {StudioOp::GetDitherBusCount, {.out = &out}, Post},
        {StudioOp::SetStudioPriority, {.a = 15}, All},
        {StudioOp::IsStudioRunning, {.out = &out}, First},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.op));
        g_sent.clear();
        g_answer = S_FALSE;
        EXPECT_EQ(manager_->Studios().StudioCall(studio, row.op, row.args), S_FALSE);
        std::vector<Sent> expected;
        for (int b = 0; b < 3; ++b)
            if (row.where == All || row.where == b)
                expected.push_back({Board(b), Kernel(b), row.op, row.args});
        EXPECT_EQ(g_sent, expected);
    }
    // Gains and levels walk the boards themselves.
    EXPECT_EQ(manager_->Studios().StudioCall(studio, StudioOp::SetGain, {}), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioCall(studio, StudioOp::GetLevel, {}), E_FAIL);
}

TEST_F(StudioOpsTest, RampsAreWholeFrames) {
    Boards({6});
    FrameSize(256);
    const CStudioData* studio = MultiBoardStudio();
    struct Case {
        ULONG ramp;
        ULONG sent;
    };
    for (const Case c : {Case{100, 256}, Case{700, 512}, Case{256, 256}, Case{0, 256}}) {
        g_sent.clear();
        EXPECT_EQ(manager_->Studios().StudioSetMasterGain(studio, 1, 0.5f, c.ramp), S_OK);
        EXPECT_EQ(manager_->Studios().StudioSetOutputSlotGain(studio, 1, 2, 0.5f, c.ramp), S_OK);
        EXPECT_EQ(manager_->Studios().StudioSetGain(studio, 3, 1, 0.5f, c.ramp), S_OK);
        ASSERT_EQ(g_sent.size(), 3u);
        for (const Sent& s : g_sent) EXPECT_EQ(s.args.ramp, c.sent) << c.ramp;
    }
    g_sent.clear();
    EXPECT_EQ(manager_->Studios().StudioSetMasterGainOneBlock(studio, 1, 0.25f), S_OK);
    EXPECT_EQ(manager_->Studios().StudioSetOutputSlotGainOneBlock(studio, 1, 2, 0.25f), S_OK);
    EXPECT_EQ(manager_->Studios().StudioSetGainOneBlock(studio, 3, 1, 0.25f), S_OK);
    const std::vector<Sent> expected = {
        {Board(0), Kernel(0), StudioOp::SetMasterGain, {.a = 1, .gain = 0.25f, .ramp = 256}},
        {Board(0), Kernel(0), StudioOp::SetOutputSlotGain,
         {.a = 1, .b = 2, .gain = 0.25f, .ramp = 256}},
        {Board(0), Kernel(0), StudioOp::SetGain, {.a = 3, .b = 1, .gain = 0.25f, .ramp = 256}},
    };
    EXPECT_EQ(g_sent, expected);
}

TEST_F(StudioOpsTest, MixingModeIsRefusedInDsdAndMixerTypeChecksItsPointers) {
    Boards({6});
    const CStudioData* studio = MultiBoardStudio();
    manager_->State().m_nAudioMode = static_cast<tagTarnAudioMode>(3);
    EXPECT_EQ(manager_->Studios().StudioSetMixingMode(studio, 1), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    manager_->State().m_nAudioMode = TarnAM_PCM;
    EXPECT_EQ(manager_->Studios().StudioSetMixingMode(studio, 1), S_OK);
    EXPECT_EQ(g_sent.size(), 1u);

    ULONG strips = 0, buses = 0;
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
    studio->m_pInputMap.resize(80);
    studio->m_pInputMap[5] = {0, 5};
    studio->m_pInputMap[70] = {1, 6};
    FLOAT level = 0;
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 3, 70, &level), S_OK);
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 4, 5, &level), S_OK);
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 6, 9, &level), S_OK);
    const std::vector<Sent> expected = {
        {Board(1), Kernel(1), StudioOp::GetLevel, {.a = 3, .b = 6, .out = &level}},
        {Board(0), Kernel(0), StudioOp::GetLevel, {.a = 4, .b = 5, .out = &level}},
        {Board(2), Kernel(2), StudioOp::GetLevel, {.a = 6, .b = 9, .out = &level}},
    };
    EXPECT_EQ(g_sent, expected);
    g_sent.clear();
    // Nothing asked is no level: an input no board carries, a type outside the taps.
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 3, 40, &level), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioGetLevel(studio, 8, 5, &level), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioSynchronizeLevels(studio, 8), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(manager_->Studios().StudioSynchronizeLevels(studio, 3), S_OK);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(StudioOpsTest, GainsReachEveryMixingBoardOnly) {
    Boards({2, 1});
    const CStudioData* multi = MultiBoardStudio();
    FLOAT gain = 0;
    EXPECT_EQ(manager_->Studios().StudioSetGain(multi, 1, 1, 0.5f, 64), E_FAIL);
    EXPECT_EQ(manager_->Studios().StudioGetGain(multi, 1, 1, &gain), E_FAIL);
    EXPECT_TRUE(g_sent.empty());
    // On a single board, mode 2 mixes as well.
    const CStudioData* single = SingleBoardStudio();
    EXPECT_EQ(manager_->Studios().StudioGetGain(single, 1, 1, &gain), S_OK);
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(StudioOpsTest, GainsAskEveryMixerAndReportTheLast) {
    Boards({3, 5, 4});
    const CStudioData* studio = MultiBoardStudio();
    FLOAT gain = 0;
    g_answer = S_FALSE;
    EXPECT_EQ(manager_->Studios().StudioGetGain(studio, 2, 0, &gain), S_FALSE);
    EXPECT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(g_sent.back().handler, Board(2));
}

TEST_F(StudioOpsTest, ListingsRefuseUnknownStudiosAndKernelsTheHandlerDoesNotHold) {
    Boards({6});
    const CStudioData* studio = MultiBoardStudio();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager_->Studios().StudioListResources(nullptr, true, false, &out), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager_->Studios().StudioListResources(studio, true, false, nullptr), E_INVALIDARG);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(manager_->Studios().StudioListResources(studio, false, true, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace tarn::com
