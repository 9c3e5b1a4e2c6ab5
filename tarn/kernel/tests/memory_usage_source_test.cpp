// The memory usage window's source over a kernel handler.

#include "tarn/kernel/windows/memory_usage_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/registry/tests/temp_registry.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/tests/fake_factory.h"
#include "tarn/kernel/tests/test_control.h"

namespace tarn::kernel {
namespace {

// A back-end with engine allocation memory of its own.
class MemoryFactory : public testing::FakeFactory {
public:
    explicit MemoryFactory(LONG platform) : FakeFactory(platform) {
        control = std::make_unique<testing::TestControl>();
        answers["SendDCCommand"] = S_OK;
    }
    // A number other than 0 shows that the board number came from the back-end, since 0 is what an
    // owner without one reports.
    HRESULT GetBoardNumber(LONG* number) override {
        *number = 4711;
        return S_OK;
    }
    HRESULT GetSharedMemoryUsed(ULONG* bytes) override {
        *bytes = used;
        return S_OK;
    }
    // 256u << 20 is 268435456 bytes, so total and used (3u << 20, or 3145728) cannot be mistaken
    // for each other in the checks.
    HRESULT GetSharedMemorySize(ULONG* bytes) override {
        *bytes = 256u << 20;
        return S_OK;
    }
    std::atomic<ULONG> used{3u << 20};
};

// The platform is a template argument because the maker is handed over as a plain function address
// and its own parameters carry only the rate and mode, both ignored here.
template <LONG Platform>
std::unique_ptr<CAbstractFactory> MakeMemory(tagTarnSamplingRate, tagTarnAudioMode) {
    return std::make_unique<MemoryFactory>(Platform);
}

class MemoryUsageSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The maker registration outlives a single test, so the previous one is kept and put back
        // in TearDown; otherwise later tests in this process would still be given a MemoryFactory.
        previous_ = SetFactoryMaker(kPlatformDspCards, &MakeMemory<kPlatformDspCards>);
    }
    void TearDown() override { SetFactoryMaker(kPlatformDspCards, previous_); }

    static HandlerInitArgs Args() {
        HandlerInitArgs args;
        args.platform = kPlatformDspCards;
        args.position = 2;
        return args;
    }

    platform::testing::TempRegistry registry_;
    FactoryMaker previous_ = nullptr;
};

TEST_F(MemoryUsageSourceTest, ABoardReadsItsBackEnd) {
    CKernelHandler handler;
    // Built before Init on purpose: the same source object must follow the handler through start
    // and stop, reading 0, then the back-end's figures, then 0 again.
    CHandlerMemoryUsageSource source(handler);
    // Before its back-end starts there is nothing to read.
    EXPECT_EQ(source.Total(), 0u);
    EXPECT_EQ(source.Used(), 0u);

    ASSERT_EQ(handler.Init(Args()), S_OK);
    handler.SetProcessingMode(kProcessingMix);
    const monitoring::MemoryOwner owner = source.Owner();
    EXPECT_FALSE(owner.core);
    EXPECT_EQ(owner.boardNumber, 4711);
    EXPECT_EQ(owner.boardIndex, 2);
    EXPECT_EQ(owner.boardMode, kProcessingMix);
    EXPECT_EQ(source.Total(), 256u << 20);
    EXPECT_EQ(source.Used(), 3u << 20);

    handler.Uninit();
    EXPECT_EQ(source.Total(), 0u);
    EXPECT_EQ(source.Used(), 0u);
}

TEST_F(MemoryUsageSourceTest, TheCoreIsToldApartByItsHandler) {
    CRTXKernelHandler core;
    CHandlerMemoryUsageSource source(core);
    EXPECT_TRUE(source.Owner().core);
    // Without a back-end the board number stays as preset.
    EXPECT_EQ(source.Owner().boardNumber, 0);
    EXPECT_EQ(source.Total(), 0u);
}

TEST_F(MemoryUsageSourceTest, ReadingWhileTheBackEndIsReplacedNeverReachesAGoneOne) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(Args()), S_OK);
    CHandlerMemoryUsageSource source(handler);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const ULONG used = source.Used();
            // Either the back-end's figure or nothing, never a torn one.
            if (used != (3u << 20)) {
                EXPECT_EQ(used, 0u);
            }
        }
    });
    for (int round = 0; round < 50; ++round) {
        handler.Uninit();
        // EXPECT and not ASSERT: a return from here would destroy a thread that is still joinable,
        // which ends the process through std::terminate.
        EXPECT_EQ(handler.Init(Args()), S_OK);
    }
    // The back-end goes away while the reader is still running, so the last removal is raced as
    // well. The join then comes before source and handler leave scope.
    handler.Uninit();
    stop = true;
    reader.join();
    EXPECT_EQ(source.Used(), 0u);
}

}  // namespace
}  // namespace tarn::kernel
