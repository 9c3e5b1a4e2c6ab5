// The shared heap against the real Vorak, on both of its blocks: "SMM_Allocator" (the core
// address asked with command 10) and the memory driver's heap block (the core address from the
// driver's record). Bytes Tarn writes at core address a are what Vorak reads at a through its
// checked conversion (command 240 reads the word at a + 4).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/tessel_memory.h"
#include "tarn/kernel/tests/vorak_fixture.h"

namespace tarn::kernel {
namespace {

using namespace ::channel;
using namespace std::chrono_literals;

class SharedHeapVorakTest : public testing::VorakFixture<CHostRtxController> {
protected:
    bool Launch(const TesselControlConfig* config) {
        if (!host_.Init(config)) return false;
        vorak_ = platform::Process::Start(VORAK_BINARY);
        if (!vorak_) return false;
        host_.SetPeerCheck([this] { return !vorak_->HasEnded(); });
        return platform::WaitOne(*ready_, 10s).status == platform::WaitStatus::Signaled;
    }

    // Blocks from several threads; each carries a word Vorak must read back.
    void ExpectVorakReadsWhatTarnWrote() {
        std::vector<std::uint32_t> blocks(8);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < blocks.size(); ++t) {
            threads.emplace_back([&, t] { blocks[t] = host_.Alloc(28 + 8 * t); });
        }
        for (auto& thread : threads) thread.join();
        for (std::size_t t = 0; t < blocks.size(); ++t) {
            SCOPED_TRACE(t);
            const std::uint32_t a = blocks[t];
            ASSERT_NE(a, 0u);
            auto* host = static_cast<BYTE*>(host_.Map(a, 28));
            ASSERT_NE(host, nullptr);
            EXPECT_NE(reinterpret_cast<std::uintptr_t>(host), a);  // two address spaces
            EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host)),
                      a + host_.GetOffset());
            const DWORD word = 0x5A000000u + static_cast<DWORD>(t);
            std::memcpy(host + 4, &word, 4);
            DWORD read = 0;
            ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0, &a, 4,
                                        &read, 4),
                      S_OK);
            EXPECT_EQ(read, word);
            host_.Free(a);
        }
        EXPECT_EQ(host_.Heap().UsedBytes(), 0u);
        // Outside the block Vorak refuses to read.
        const DWORD outside = 0x10;
        DWORD read = 0;
        EXPECT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_CHANNEL_AUDIO_DATA_FORMAT, 0, &outside,
                                    4, &read, 4),
                  E_INVALIDARG);
    }
};

TEST_F(SharedHeapVorakTest, OverTheAllocatorBlockTheCoreAddressComesFromVorak) {
    ASSERT_TRUE(Launch(nullptr));
    ExpectVorakReadsWhatTarnWrote();
    // Vorak's answer is the one Tarn cached.
    DWORD core = 0;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &core, 4),
              S_OK);
    const auto host = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(host_.AllocatorHeap()));
    EXPECT_EQ(host_.GetOffset(), host - core);
    EXPECT_EQ(host_.Stop(), S_OK);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

TEST_F(SharedHeapVorakTest, OverTheDriversBlockTheRecordGivesTheCoreAddress) {
    platform::devices::tesselmemory::TesselMemoryLayout layout;
    layout.heapSize = 2u << 20;
    layout.hostInsertSize = 64u << 10;
    layout.thirdSize = 4096;
    auto driver = platform::devices::tesselmemory::TesselMemoryDriver::Install(layout);
    ASSERT_NE(driver, nullptr);
    const auto windows = std::filesystem::temp_directory_path() /
                         ("windows-vorak-" + std::to_string(getpid()));
    std::filesystem::create_directories(windows / "system32" / "drivers");
    std::filesystem::copy_file(std::filesystem::path(DRIVER_FILES_DIR) / "v1_4_0_0.sys",
                               windows / "system32" / "drivers" / "TesselMemory.sys",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(setenv("TARN_WINDOWS_DIR", windows.c_str(), 1), 0);
    CTesselMemory client;
    TesselMemoryRecord record{};
    const TesselControlConfig config = ReadTesselMemoryConfig(client, &record);
    unsetenv("TARN_WINDOWS_DIR");
    std::filesystem::remove_all(windows);
    ASSERT_EQ(config.heapSize, layout.heapSize);

    ASSERT_TRUE(Launch(&config));
    EXPECT_EQ(host_.AllocatorHeap(), nullptr);  // no "SMM_Allocator"
    ExpectVorakReadsWhatTarnWrote();
    // Vorak has no allocator block of its own to name: Tarn never needed to ask.
    DWORD core = 1;
    ASSERT_EQ(host_.SendCommand(RTX_MSG_CONTROLLER_GET_ALLOCATOR_ADDRESS, 0, nullptr, 0, &core, 4),
              S_OK);
    EXPECT_EQ(core, 0u);
    EXPECT_EQ(host_.Stop(), S_OK);
    ASSERT_EQ(vorak_->Wait(10s), platform::WaitStatus::Signaled);
    EXPECT_EQ(vorak_->ExitCode(), 0u);
}

}  // namespace
}  // namespace tarn::kernel
