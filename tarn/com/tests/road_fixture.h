// The main road as a host takes it: the library linked in process, the manager on the real-time
// platform with network I/O on Vorak's card, inside a network namespace of the card's own;
// ptp4l is master in the peer namespace.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "platform/com/object.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/eventlog/eventlog.h"
#include "platform/eventlog/message_box.h"
#include "platform/ipc/tests/ipc_test_support.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"
#include "tarn/com/manager.h"
#include "tarn/com/tests/manager_fakes.h"
#include "tarn/kernel/rtx_native_factory.h"
#include "tarn/kernel/tessel_nic.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/rtp_stream_info.h"

namespace tarn::com::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::devices::tesselmemory::TesselMemoryDriver;
using platform::devices::tesselmemory::TesselMemoryLayout;
using platform::testing::NetNamespaces;

inline constexpr const char* kCardAddress = "192.0.2.2";
inline constexpr DWORD kCardAddressWord = 0xC0000202;
// The adapter the platform's services report: the card's MAC.
inline constexpr const char* kCardMac = "00:1b:21:0a:ff:03";

inline std::string ReadAll(const std::string& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline RegistryKey CreateKey(const RegistryKey& root, std::u16string_view path) {
    auto key = root.Create(path);
    EXPECT_TRUE(key.ok());
    return std::move(key.value);
}

// A stream as the node's sessions describe one: L24, two channels, 48-sample packets.
inline CRTP_stream_info StreamInfo(bool source, const char* name, DWORD group, WORD port,
                            DWORD firstLive) {
    CRTP_stream_info info;
    info.SetName(name);
    info.Source = source ? 1 : 0;
    info.PlayOutDelay = source ? 0 : 480;
    info.FrameSize = 64;
    info.PacketSamples = 48;
    info.DSCP = 34;
    info.RTCPSrcIP = kCardAddressWord;
    info.SrcIP = source ? kCardAddressWord : 0;
    info.DestIP = group;
    info.UDPPort = port;
    info.PayloadType = 98;
    info.SSRC = source ? 0x1919 : 0;
    info.SSRCValid = source ? 1 : 0;
    info.SetCodec("L24");
    info.Channels = 2;
    for (DWORD i = 0; i < 2; ++i) info.SetRouting(i, firstLive + i);
    return info;
}


class RoadFixture : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        // No mDNS daemon in these namespaces: the scripted client stands in.
        device::tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        IpcTest::SetUp();
        ASSERT_EQ(spaces_->RunInLocal({"ip", "link", "set", "dev", NetNamespaces::kLocalInterface,
                                       "address", kCardMac}),
                  0);
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kCardAddress) + "/24"));
        ASSERT_TRUE(spaces_->EnterLocal());
        setenv(platform::devices::nic::kInterfacesVariable, NetNamespaces::kLocalInterface, 1);
        previousEvents_ = platform::SetEventSink([](const platform::EventRecord&) {});
        previousBoxes_ = platform::SetMessageBoxSink(
            [](const platform::MessageBoxRequest&) { return platform::IDOK; }, false);

        root_ = spaces_->Directory();
        InstallMachine();
        if (HasFatalFailure()) return;

        CreateKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\Application Specific")
            .SetDword(u"No Scheduling Priority Message", 1);
        config_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host\\Engine");
        home_ = CreateKey(RegistryKey::CurrentUser(), u"Software\\Host");
        CreateKey(config_, u"Tessel").SetDword(u"Tessel Latency", 2);  // 64-sample periods
        const std::string web = root_ + "/web";
        fs::create_directories(web);
        std::ofstream(web + "/index.html") << "<p>web app</p>";
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        RegistryKey ravenna =
            CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Ravenna");
        ravenna.SetString(u"WebAppPath", std::u16string(web.begin(), web.end()));
        ravenna.SetString(u"HTTPRTSPPort", u"8080");

        services_->nicPresent = true;
        services_->adapterAddress = kCardAddress;
        services_->realNode = true;
    }

    // The Tessel machine without boards: the memory driver, the network driver's process and
    // Vorak, in the folders the back-end looks in.
    void InstallMachine() {
        const fs::path root = root_;
        fs::create_directories(root / "rtx");
        fs::create_directories(root / "windows" / "system32" / "drivers");
        setenv("TARN_WINDOWS_DIR", (root / "windows").c_str(), 1);
        setenv("TARN_NIC_DRIVER_LOG", (root / "driver.log").c_str(), 1);
        fs::create_symlink(NIC_DRIVER_BINARY, root / "rtx" / kernel::kTesselNicProgram);
        std::ofstream(root / "rtx" / kernel::kTesselNicLibrary) << "library";
        fs::create_symlink(VORAK_BINARY, root / "rtx" / kernel::kVorakProgram);
        TesselMemoryLayout layout;
        layout.heapSize = 4u << 20;
        layout.hostInsertSize = 4u << 20;
        layout.thirdSize = 4096;
        memoryDriver_ = TesselMemoryDriver::Install(layout);
        ASSERT_NE(memoryDriver_, nullptr);
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / "v1_4_0_0.sys",
                      root / "windows" / "system32" / "drivers" / "TesselMemory.sys");
        RegistryKey rtx = CreateKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\RTX");
        const std::string folder = (root / "rtx").string();
        ASSERT_EQ(rtx.SetString(u"Path", std::u16string(folder.begin(), folder.end())),
                  ERROR_SUCCESS);
        driverLauncher_.SetMemoryReader([](kernel::TesselMemoryRecord*, bool* haveRecord) {
            *haveRecord = false;
            return S_OK;
        });
        ASSERT_EQ(driverLauncher_.Open(), S_OK);
        ASSERT_TRUE(driverLauncher_.StartDriver());
        previousFactory_ = kernel::RegisterRtxNativeFactory();
        factoryRegistered_ = true;
    }

    void TearDown() override {
        if (!spaces_) return;
        for (pid_t pid : peers_) spaces_->Stop(pid, SIGKILL);
        manager_.Reset();
        if (factoryRegistered_) kernel::SetFactoryMaker(kernel::kPlatformTessel, previousFactory_);
        memoryDriver_.reset();
        if (auto* driver = driverLauncher_.DriverProcess();
            driver != nullptr && !driver->HasEnded()) {
            kill(static_cast<pid_t>(driver->Id()), SIGTERM);
            if (driver->Wait(10s) != platform::WaitStatus::Signaled) driver->Terminate(1);
        }
        driverLauncher_.Close();
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("TARN_NIC_DRIVER_LOG");
        unsetenv("TARN_WINDOWS_DIR");
        unsetenv(platform::devices::nic::kInterfacesVariable);
        spaces_.reset();  // the namespaces and their folder
        IpcTest::TearDown();
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    pid_t StartMaster() {
        std::ofstream(Path("ptp4l.conf"))
            << "[global]\n"
            << "domainNumber 0\nnetwork_transport UDPv4\ntime_stamping software\n"
            << "twoStepFlag 1\nfree_running 1\nmasterOnly 1\nlogSyncInterval -3\n"
            << "logAnnounceInterval -3\nannounceReceiptTimeout 2\n"
            << "uds_address " << Path("ptp4l.sock") << "\n";
        const pid_t pid = spaces_->StartInPeer({"ptp4l", "-f", Path("ptp4l.conf"), "-i",
                                                NetNamespaces::kPeerInterface, "-m", "-q"},
                                               Path("ptp4l.log"));
        if (pid > 0) peers_.push_back(pid);
        return pid;
    }

    HRESULT InitPlatform() {
        const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES |
                                                            TarnPT_RAVENNA);
        return manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_,
                                       nullptr);
    }
    iodevices::CIODevicesManagerBase* EngineDevices() {
        kernel::CRTXKernelHandler* tessel = manager_->State().m_pTesselHandler.get();
        return tessel != nullptr ? tessel->GetIODevicesManager() : nullptr;
    }
    // The name the engine gives live `index` of its inputs or outputs.
    std::string LiveName(bool input, DWORD index) {
        BYTE record[channel::kLiveInfoRecordSize] = {};
        iodevices::CIODevicesManagerBase* devices = EngineDevices();
        if (devices == nullptr) return {};
        const HRESULT hr = input ? devices->GetLiveInInfo(index, record)
                                 : devices->GetLiveOutInfo(index, record);
        if (hr != S_OK || record[channel::kLiveInfoValidOffset] != 1) return {};
        return std::string(reinterpret_cast<const char*>(record));
    }

    platform::testing::TempRegistry registry_;
    testing::ServicesScope services_;
    std::unique_ptr<NetNamespaces> spaces_;
    std::string root_;
    std::vector<pid_t> peers_;
    RegistryKey config_, home_;
    std::unique_ptr<TesselMemoryDriver> memoryDriver_;
    kernel::CTesselNICLauncher driverLauncher_;
    kernel::FactoryMaker previousFactory_ = nullptr;
    bool factoryRegistered_ = false;
    ComPtr<Object<CManager>> manager_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
};

}  // namespace tarn::com::road
