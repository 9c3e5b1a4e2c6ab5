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
#include "tarn/com/tests/road_machine.h"
#include "tarn/kernel/rtx/rtx_native_factory.h"
#include "vncommon/channel/io_devices_layout.h"

namespace tarn::com::road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryKey;
using platform::com::ComPtr;
using platform::com::MakeObject;
using platform::com::Object;
using platform::testing::NetNamespaces;

// Stands a whole machine up for each test and takes it down again. SetUp goes from the namespaces
// to the drivers to the registry keys, since each stage uses the one before. It leaves manager_
// null: a test must create the manager itself before InitPlatform or EngineDevices, which
// dereference it unchecked.
class RoadFixture : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        // No mDNS daemon in these namespaces: the scripted client stands in.
        device::tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        std::string whyNot;
        machine_ = RoadMachine::Create(&whyNot);
        // A skip returns from SetUp before IpcTest::SetUp has run, yet gtest still calls TearDown;
        // the null machine_ is what tells TearDown to do nothing then.
        if (!machine_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        spaces_ = &machine_->Spaces();
        root_ = machine_->Directory();
        IpcTest::SetUp();
        std::string why;
        ASSERT_TRUE(machine_->Join(&why)) << why;
        // Both sinks are process-wide, so the old ones are kept for TearDown. The message box sink
        // answers IDOK at once, so no test waits for someone to press a button.
        previousEvents_ = platform::SetEventSink([](const platform::EventRecord&) {});
        previousBoxes_ = platform::SetMessageBoxSink(
            [](const platform::MessageBoxRequest&) { return platform::IDOK; }, false);

        ASSERT_TRUE(machine_->Install({VORAK_BINARY, NIC_DRIVER_BINARY, DRIVER_FILES_DIR}, &why))
            << why;
        // The flag is kept apart from the previous maker because a null maker alone would not tell
        // whether the registration was reached.
        previousFactory_ = kernel::RegisterRtxNativeFactory();
        factoryRegistered_ = true;
        ASSERT_TRUE(machine_->WriteSettings(&config_, &home_, &why)) << why;

        // The faked services must describe the same card that Join set up, hence the shared
        // address constant.
        services_->nicPresent = true;
        services_->adapterAddress = kCardAddress;
        services_->realNode = true;
    }

    void TearDown() override {
        if (!machine_) return;
        // The masters are stopped first, while spaces_ still points at live namespaces.
        for (pid_t pid : peers_) spaces_->Stop(pid, SIGKILL);
        // The manager is released while the drivers and namespaces it works with still exist;
        // machine_.reset() below takes those away.
        manager_.Reset();
        if (factoryRegistered_) kernel::SetFactoryMaker(kernel::kPlatformTessel, previousFactory_);
        platform::SetEventSink(std::move(previousEvents_));
        platform::SetMessageBoxSink(std::move(previousBoxes_), false);
        spaces_ = nullptr;
        machine_.reset();  // the drivers, the namespaces and their folder
        IpcTest::TearDown();
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // A failed start gives -1, which is returned but not recorded, so TearDown stops only
    // processes that did start.
    pid_t StartMaster() {
        const pid_t pid = machine_->StartMaster();
        if (pid > 0) peers_.push_back(pid);
        return pid;
    }

    HRESULT InitPlatform() {
        // The cast is needed because combining the flags with | yields an integer, not the enum.
        const auto type = static_cast<tagTarnPlateformType>(TarnPT_RTXNATIVE | TarnPT_IODEVICES |
                                                            TarnPT_RAVENNA);
        return manager_->InitPlatforms(TarnMT_STANDARD, type, nullptr, 0, &config_, &home_,
                                       nullptr);
    }
    // The pointer is borrowed from the manager's state and is null while there is no Tessel
    // handler.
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
        // No device manager, a failed call and a record not marked valid all give the same empty
        // name.
        if (hr != S_OK || record[channel::kLiveInfoValidOffset] != 1) return {};
        return std::string(reinterpret_cast<const char*>(record));
    }

    platform::testing::TempRegistry registry_;
    testing::ServicesScope services_;
    std::unique_ptr<RoadMachine> machine_;
    // Borrowed from machine_, which owns the namespaces.
    NetNamespaces* spaces_ = nullptr;
    std::string root_;
    std::vector<pid_t> peers_;
    // Filled by WriteSettings and handed to the manager by InitPlatform.
    RegistryKey config_, home_;
    kernel::FactoryMaker previousFactory_ = nullptr;
    bool factoryRegistered_ = false;
    ComPtr<Object<CManager>> manager_;
    platform::EventSink previousEvents_;
    platform::MessageBoxSink previousBoxes_;
};

}  // namespace tarn::com::road
