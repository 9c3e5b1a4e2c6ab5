// The load window's and the DSP-card monitors' sources over a kernel handler.

#include "tarn/kernel/windows/board_window_sources.h"

#include <gtest/gtest.h>

#include <bit>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"
#include "tarn/monitoring/load_sources.h"

namespace tarn::kernel {
namespace {

constexpr LONG kHostPlatform = 1;

// A back-end with loads and sensors of its own.
class BoardFactory : public testing::FakeFactory {
public:
    explicit BoardFactory(LONG platform) : FakeFactory(platform) {
        control = std::make_unique<testing::TestControl>();
        answers["SendDCCommand"] = S_OK;
    }
    HRESULT GetCoreCount(ULONG* count) override {
        *count = 4;
        return S_OK;
    }
    // The load depends on the core, 0.3 for core 3, so a source that passes on the wrong index is
    // noticed; the second figure is the same for each core.
    HRESULT GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) override {
        *load = 0.1f * static_cast<float>(core);
        *load2 = 0.05f;
        return S_OK;
    }
    // A parameter's word carries the bits of a float, not a rounded number: 38.5f is stored as
    // 0x421A0000.
    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override {
        // 1 is S_FALSE, which SUCCEEDED accepts. A source that tested only for failure codes would
        // take this for a reading, although `value` was not written.
        if (parameter == 73) return 1;  // the board does not answer
        *value = std::bit_cast<LONG>(parameter == 71 ? 38.5f : 0.0f);
        return S_OK;
    }
    HRESULT GetDMALoad(FLOAT* load) override {
        *load = 10.0f;
        return S_OK;
    }
};

// A maker is called with a rate and a mode but no platform, so the platform comes in as a template
// argument and each platform gets a function of its own.
template <LONG Platform>
std::unique_ptr<CAbstractFactory> MakeBoard(tagTarnSamplingRate, tagTarnAudioMode) {
    return std::make_unique<BoardFactory>(Platform);
}

class BoardWindowSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The makers that were registered before are kept, so that TearDown can put them back for
        // tests that run later.
        cards_ = SetFactoryMaker(kPlatformDspCards, &MakeBoard<kPlatformDspCards>);
        host_ = SetFactoryMaker(kHostPlatform, &MakeBoard<kHostPlatform>);
    }
    void TearDown() override {
        SetFactoryMaker(kPlatformDspCards, cards_);
        SetFactoryMaker(kHostPlatform, host_);
    }
    static HandlerInitArgs Args(LONG platform) {
        HandlerInitArgs args;
        args.platform = platform;
        // The sensor source is expected to report this position as its owner's board index.
        args.position = 1;
        return args;
    }

    platform::testing::TempRegistry registry_;
    FactoryMaker cards_ = nullptr;
    FactoryMaker host_ = nullptr;
};

// The sources are made before the handler starts and stay alive past Uninit. The same objects must
// go from empty to live figures and back, so they cannot keep a back-end they once found.
TEST_F(BoardWindowSourcesTest, ABoardsLoadsAndSensorsComeFromItsStartedBackEnd) {
    CKernelHandler handler;
    CHandlerCoreLoadSource cores(handler);
    CHandlerBoardSensorSource sensors(handler);
    CHandlerDmaLoadSource dma(handler);
    CHandlerPciMeterSource pci(handler);
    // Nothing started: nothing to read.
    EXPECT_EQ(cores.ProcessorCount(), 0u);
    EXPECT_EQ(cores.Read(0).realTime, 0.0f);
    EXPECT_FALSE(sensors.Sensor(71));
    EXPECT_EQ(dma.Load(), 0.0f);

    ASSERT_EQ(handler.Init(Args(kPlatformDspCards)), S_OK);
    EXPECT_EQ(cores.ProcessorCount(), 4u);
    const monitoring::CoreLoadReading third = cores.Read(3);
    EXPECT_FLOAT_EQ(third.realTime, 0.3f);
    EXPECT_FLOAT_EQ(third.background, 0.05f);
    ASSERT_TRUE(sensors.Sensor(71));
    EXPECT_EQ(*sensors.Sensor(71), 38.5f);  // a float's bits in the parameter's word
    EXPECT_FALSE(sensors.Sensor(73));
    EXPECT_EQ(dma.Load(), 10.0f);
    EXPECT_EQ(sensors.Owner().boardIndex, 1);
    // A recording back-end is no DSP card's driver: no PCI channel to read.
    EXPECT_EQ(pci.Load(), 0.0f);
    EXPECT_FALSE(pci.OverloadCount());
    EXPECT_FALSE(pci.DropCount());

    handler.Uninit();
    EXPECT_EQ(cores.ProcessorCount(), 0u);
    EXPECT_FALSE(sensors.Sensor(71));
}

// The back-end here is the same BoardFactory, which would answer 38.5 for parameter 71 and 10 for
// the DMA load. The empty answers therefore come from the platform, not from missing data; the
// core count is still given.
TEST_F(BoardWindowSourcesTest, AnotherBackEndHasNoBoardFigures) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args(kHostPlatform)), S_OK);
    EXPECT_EQ(CHandlerCoreLoadSource(handler).ProcessorCount(), 4u);
    EXPECT_FALSE(CHandlerBoardSensorSource(handler).Sensor(71));
    EXPECT_EQ(CHandlerDmaLoadSource(handler).Load(), 0.0f);
    handler.Uninit();
}

// No Init is called: sources can be made for a handler that has not started. A dynamic_cast of a
// null pointer gives null, so one check catches both a missing source and one of the wrong type.
TEST_F(BoardWindowSourcesTest, TheHandlerMakesEachWindowsSource) {
    CKernelHandler handler;
    using monitoring::WindowKind;
    EXPECT_NE(dynamic_cast<monitoring::ICoreLoadSource*>(
                  handler.WindowSource(WindowKind::CoreLoad).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<monitoring::IBoardSensorSource*>(
                  handler.WindowSource(WindowKind::BoardMonitoring).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<monitoring::IPciMeterSource*>(
                  handler.WindowSource(WindowKind::CommunicationMeter).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<monitoring::IDmaLoadSource*>(handler.WindowSource(WindowKind::DMALoad).get()),
        nullptr);
}

}  // namespace
}  // namespace tarn::kernel
