// The studios' engine-load reading and the host's own load readings each read the engine
// through a reader of their own, so that none takes another's peak or overload mark. The
// engine here keeps its readers as Vorak's load command does.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/com/manager.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;

// One core; every reader has its own peak since its previous read and its own view of the
// overloads: a read restarts only the reader's own peak, and each reader sees each overload
// once.
class ReaderEngine final : public ITesselEngineCommands {
public:
    void Period(FLOAT load) {
        for (FLOAT& peak : peaks) peak = std::max(peak, load);
    }
    void Overload() { ++overloads; }

    HRESULT GetReaderCoreLoad(kernel::CKernelHandler&, ULONG reader, ULONG core, FLOAT* load,
                              FLOAT* background) override {
        if (reader >= peaks.size() || core != 0) return E_INVALIDARG;
        readers.push_back(reader);
        *load = std::exchange(peaks[reader], 0.0f);
        *background = 0.0f;
        if (seen[reader] != overloads) {
            seen[reader] = overloads;
            *load = 10.0f;
        }
        return S_OK;
    }
    HRESULT GetEngineLoadFigure(kernel::CKernelHandler& tessel, FLOAT* figure) override {
        FLOAT background = 0.0f;
        return GetReaderCoreLoad(tessel, kernel::kEngineFigureReader, 0, figure, &background);
    }

    std::array<FLOAT, 4> peaks{};
    std::array<ULONG, 4> seen{};
    ULONG overloads = 0;
    std::vector<ULONG> readers;
};

class OneWorker final : public IHostInsertWorkers {
public:
    ULONG WorkerCount() override { return 1; }
    HRESULT GetPeakLoad(ULONG, LONG, FLOAT* load) override {
        *load = 0.25f;
        return S_OK;
    }
    bool AnyStudioLinked() override { return true; }
    bool IsLoadWindowShown() override { return false; }
};

class OneCoreFactory final : public kernel::testing::FakeFactory {
public:
    OneCoreFactory() : FakeFactory(kernel::kPlatformTessel) {
        control = std::make_unique<kernel::testing::TestControl>();
    }
    HRESULT GetCoreCount(ULONG* count) override {
        *count = 1;
        return S_OK;
    }
};

class EngineLoadReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
        const auto previous = kernel::SetFactoryMaker(
            kernel::kPlatformTessel,
            [](tagTarnSamplingRate, tagTarnAudioMode) -> std::unique_ptr<kernel::CAbstractFactory> {
                return std::make_unique<OneCoreFactory>();
            });
        auto tessel = std::make_unique<kernel::CRTXKernelHandler>();
        const HRESULT init = tessel->InitEngine({});
        kernel::SetFactoryMaker(kernel::kPlatformTessel, previous);
        ASSERT_EQ(init, S_OK);
        ASSERT_EQ(manager_->Platform().AttachHandlers({}, std::move(tessel)), S_OK);
        manager_->Monitoring().SetTesselCommands(&engine_);
        manager_->Monitoring().SetHostInsertWorkers(&workers_);
    }
    void TearDown() override {
        manager_->Monitoring().SetHostInsertWorkers(nullptr);
        manager_->Monitoring().SetTesselCommands(nullptr);
    }

    // The host's core-load reading of core 0.
    std::pair<FLOAT, LONG> HostCoreLoad() {
        FLOAT load = -1.0f, background = -1.0f;
        LONG overload = -1;
        EXPECT_EQ(manager_->Monitoring().GetCoreLoad(0, 0, &load, &background, &overload), S_OK);
        return {load, overload};
    }
    // The host-insert window's reading of its last worker, which carries the engine figure.
    LONG HostInsertOverload() {
        FLOAT load = -1.0f;
        LONG overload = -1;
        EXPECT_EQ(manager_->Monitoring().GetHostInsertThreadLoad(0, 0, &load, &overload), S_OK);
        return overload;
    }
    std::pair<FLOAT, FLOAT> StudioEngineLoad() {
        FLOAT current = -1.0f, peak = -1.0f;
        EXPECT_EQ(manager_->Studios().StudioLink().GetEngineLoad(&current, &peak), S_OK);
        return {current, peak};
    }

    platform::testing::TempRegistry registry_;
    ComPtr<Object<CManager>> manager_;
    ReaderEngine engine_;
    OneWorker workers_;
};

TEST_F(EngineLoadReadersTest, TheStudioAndTheHostEachKeepTheirPeaksAndSeeEveryOverload) {
    // Settle every reader (the first host-insert reading after an idle spell shows nothing).
    HostCoreLoad();
    HostInsertOverload();
    StudioEngineLoad();
    engine_.readers.clear();

    // A busy period: the host reads first; the studio still sees the peak since its own read.
    engine_.Period(0.75f);
    engine_.Period(0.125f);
    EXPECT_EQ(HostCoreLoad(), (std::pair<FLOAT, LONG>{0.75f, 0}));
    EXPECT_EQ(StudioEngineLoad(), (std::pair<FLOAT, FLOAT>{0.75f, 0.25f}));
    // and the other way round.
    engine_.Period(0.5f);
    EXPECT_EQ(StudioEngineLoad(), (std::pair<FLOAT, FLOAT>{0.5f, 0.25f}));
    EXPECT_EQ(HostCoreLoad(), (std::pair<FLOAT, LONG>{0.5f, 0}));

    // An overload: the studio's reading shows a full engine, and the host's core-load reading
    // and the host-insert window's figure still each find it, once.
    engine_.Overload();
    EXPECT_EQ(StudioEngineLoad().first, 1.0f);
    EXPECT_EQ(HostCoreLoad().second, 1);
    EXPECT_EQ(HostInsertOverload(), 1);
    EXPECT_EQ(HostCoreLoad().second, 0);
    EXPECT_EQ(HostInsertOverload(), 0);
    EXPECT_EQ(StudioEngineLoad().first, 0.0f);
    // and found by the host first, the studio still sees it.
    engine_.Overload();
    EXPECT_EQ(HostCoreLoad().second, 1);
    EXPECT_EQ(HostInsertOverload(), 1);
    EXPECT_EQ(StudioEngineLoad().first, 1.0f);

    // The studio reads through its own reader only: never the host's nor the engine figure's.
    const std::vector<ULONG>& readers = engine_.readers;
    EXPECT_EQ(std::count(readers.begin(), readers.end(), kernel::kStudioLoadReader), 5);
    EXPECT_EQ(std::count(readers.begin(), readers.end(), kernel::kCoreLoadReader), 5);
    EXPECT_EQ(std::count(readers.begin(), readers.end(), kernel::kEngineFigureReader), 3);
}

}  // namespace
}  // namespace tarn::com
