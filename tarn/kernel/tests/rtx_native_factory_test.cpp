// The Tessel back-end as a kernel handler uses it: Init starts the real Vorak beside the
// network driver's real process, and Uninit stops Vorak again.

#include "tarn/kernel/rtx_native_factory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/registry/registry.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::tesselmemory::TesselMemoryDriver;
using platform::devices::tesselmemory::TesselMemoryLayout;
using namespace std::chrono_literals;

class RtxNativeFactoryTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() / ("rtx-factory-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(root_ / "registry");
        fs::create_directories(root_ / "rtx");
        fs::create_directories(root_ / "windows" / "system32" / "drivers");
        setenv("TARN_REGISTRY_DIR", (root_ / "registry").c_str(), 1);
        setenv("TARN_WINDOWS_DIR", (root_ / "windows").c_str(), 1);
        setenv("TARN_NIC_DRIVER_LOG", (root_ / "driver.log").c_str(), 1);
        unsetenv("TARN_NIC_DRIVER_SILENT");
        fs::create_symlink(NIC_DRIVER_BINARY, root_ / "rtx" / kTesselNicProgram);
        std::ofstream(root_ / "rtx" / kTesselNicLibrary) << "library";
        fs::create_symlink(VORAK_BINARY, root_ / "rtx" / kVorakProgram);
        // The memory driver of the required version, with a small heap block.
        TesselMemoryLayout layout;
        layout.heapSize = 4u << 20;
        layout.hostInsertSize = 64u << 10;
        layout.thirdSize = 4096;
        memoryDriver_ = TesselMemoryDriver::Install(layout);
        ASSERT_NE(memoryDriver_, nullptr);
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / "v1_4_0_0.sys",
                      root_ / "windows" / "system32" / "drivers" / "TesselMemory.sys");
        auto rtx = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\RTX");
        ASSERT_TRUE(rtx);
        const std::string folder = (root_ / "rtx").string();
        ASSERT_EQ(rtx.value.SetString(u"Path", std::u16string(folder.begin(), folder.end())), ERROR_SUCCESS);
        // The network driver, started as a machine's earlier start left it; the test ends it.
        driverLauncher_.SetMemoryReader([](TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        ASSERT_EQ(driverLauncher_.Open(), S_OK);
        ASSERT_TRUE(driverLauncher_.StartDriver());
        previous_ = RegisterRtxNativeFactory();
    }
    void TearDown() override {
        SetFactoryMaker(kPlatformTessel, previous_);
        memoryDriver_.reset();
        if (auto* driver = driverLauncher_.DriverProcess(); driver != nullptr && !driver->HasEnded()) {
            kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        driverLauncher_.Close();
        unsetenv("TARN_NIC_DRIVER_LOG");
        unsetenv("TARN_WINDOWS_DIR");
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(root_);
        IpcTest::TearDown();
    }

    static HandlerInitArgs TesselArgs() {
        HandlerInitArgs args;
        args.platform = kPlatformTessel;
        args.frameSize = 64;
        return args;
    }

    fs::path root_;
    FactoryMaker previous_ = nullptr;
    std::unique_ptr<TesselMemoryDriver> memoryDriver_;
    CTesselNICLauncher driverLauncher_;
};

TEST_F(RtxNativeFactoryTest, AHandlerOnTesselStartsAndStopsTheRealVorak) {
    CKernelHandler handler;
    ASSERT_EQ(handler.Init(TesselArgs()), S_OK);
    auto* factory = dynamic_cast<CRTXNativeFactory*>(handler.Factory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetPlatformType(), kPlatformTessel);
    platform::Process* vorak = factory->VorakProcess();
    ASSERT_NE(vorak, nullptr);
    EXPECT_FALSE(vorak->HasEnded());
    ASSERT_NE(factory->RtxControl(), nullptr);
    EXPECT_EQ(factory->Control(), static_cast<CHostBaseControl*>(factory->RtxControl()));
    EXPECT_EQ(factory->MemoryAllocator(), static_cast<CHostBaseMemoryAllocator*>(factory->RtxControl()));
    EXPECT_EQ(handler.GetIODevicesManager(), static_cast<iodevices::CIODevicesManagerBase*>(factory->RtxControl()));
    // Vorak answers on the channel: the heap's place in its address space.
    LONG offset = 0;
    EXPECT_EQ(factory->RtxControl()->GetHeapMappingOffset(&offset), S_OK);

    // The running network driver was used, not started twice.
    EXPECT_FALSE(factory->NicLauncher().StartedDriver());

    const pid_t pid = static_cast<pid_t>(vorak->Id());
    handler.Uninit();
    EXPECT_EQ(handler.Factory(), nullptr);
    // Vorak's process ended and was reaped.
    EXPECT_NE(kill(pid, 0), 0);
}

TEST_F(RtxNativeFactoryTest, WithoutTheRtxFolderInitFailsAndStartsNothing) {
    ASSERT_EQ(platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\RTX").value.DeleteValue(u"Path"),
              ERROR_SUCCESS);
    CKernelHandler handler;
    EXPECT_EQ(handler.Init(TesselArgs()), E_FAIL);
    EXPECT_EQ(handler.Factory(), nullptr);
}

// A Vorak that ends at once, and one that never says it is ready (one that sleeps): Init fails within the ready time-out and leaves no process behind.
TEST_F(RtxNativeFactoryTest, AVorakThatEndsOrIsNeverReadyFailsInitAndIsStopped) {
    auto settings = platform::RegistryKey::LocalMachine().Create(u"Software\\Corvane\\Tarn\\Settings");
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings.value.SetDword(u"VorakReadyTimeout", 300), ERROR_SUCCESS);
    for (const char* script : {"exit 0", "exec sleep 600"}) {
        SCOPED_TRACE(script);
        const fs::path vorak = root_ / "rtx" / kVorakProgram;
        fs::remove(vorak);
        std::ofstream(vorak) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(vorak, fs::perms::owner_all);
        CRTXNativeFactory factory(TarnSR_48000, TarnAM_PCM);
        FactoryInitArgs args;
        args.frameSize = 64;
        EXPECT_EQ(factory.Init(args), E_FAIL);
        EXPECT_EQ(factory.VorakProcess(), nullptr);
        EXPECT_EQ(factory.RtxControl(), nullptr);
        EXPECT_EQ(factory.Control(), nullptr);
    }
}

}  // namespace
}  // namespace tarn::kernel
