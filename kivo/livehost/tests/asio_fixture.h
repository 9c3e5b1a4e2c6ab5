/*
 * Gives host ASIO tests a registry directory named after the process id and a simulated driver
 * that the test and the module under test share. SetUp fills the registry and takes a reference to
 * the driver. A test then adjusts the driver's Config and calls Create, which builds a module
 * whose hooks record into the fixture's vectors. TearDown undoes this in reverse, and tests also
 * call the pair by hand to start again.
 */
#pragma once
// The live module's test fixture: a registry hive of the test's own with the simulated driver
// listed under "software\\asio" and registered as a component, and an owner control.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo/livehost/host_asio.h"
#include "kivo/livehost/tests/owner_fixture.h"
#include "platform/com/runtime.h"
#include "platform/core/hresult.h"
#include "platform/devices/asio/simulated_driver.h"
#include "platform/registry/registry.h"

namespace kivo::asio_test {

namespace fs = std::filesystem;
namespace asio = platform::asio;

// {5E0A1C2B-7D34-4F61-9B8E-2A6C0D9F1E11}
constexpr CLSID kSimClsid{
    0x5E0A1C2B, 0x7D34, 0x4F61, {0x9B, 0x8E, 0x2A, 0x6C, 0x0D, 0x9F, 0x1E, 0x11}};

class HostAsioTest : public ::testing::Test {
protected:
    // The environment variable is set before the first key is touched, so the keys below land in
    // the test's directory. A failed ASSERT leaves driver_ null, and TearDown still runs.
    void SetUp() override {
        registry_ = fs::temp_directory_path() / ("livehost-" + std::to_string(getpid()));
        fs::create_directories(registry_);
        setenv("TARN_REGISTRY_DIR", registry_.c_str(), 1);
        auto list = platform::RegistryKey::LocalMachine().Create(u"software\\asio\\Simulated");
        ASSERT_TRUE(list);
        list.value.SetString(u"CLSID", platform::FormatGuidW(kSimClsid));
        auto device = platform::RegistryKey::CurrentUser().Create(u"Software\\LiveTest\\ASIO");
        ASSERT_TRUE(device);
        SetClsid(kSimClsid);
        // The simulated driver is a component of the hive like any installed driver.
        auto server = platform::RegistryKey::ClassesRoot().Create(
            u"CLSID\\" + platform::FormatGuidW(kSimClsid) + u"\\InprocServer32");
        ASSERT_TRUE(server);
        const std::string path = TARN_ASIO_SIMULATED_SERVER;
        server.value.SetString(u"", std::u16string(path.begin(), path.end()));
        void* object = nullptr;
        ASSERT_EQ(CoCreateInstance(kSimClsid, nullptr, CLSCTX_INPROC_SERVER,
                                   asio::IID_ISimulatedAsioDriver, &object),
                  S_OK);
        driver_ = static_cast<asio::CSimulatedAsioDriver*>(object);
    }
    // The module goes first, while the driver, the owner and the vectors its hooks write to still
    // exist. Nulling driver_ prevents a second Release when a later SetUp fails early.
    void TearDown() override {
        module_.reset();
        if (driver_ != nullptr) driver_->Release();
        driver_ = nullptr;
        unsetenv("TARN_REGISTRY_DIR");
        fs::remove_all(registry_);
    }
    // Stores the CLSID as its raw bytes. The ASIO sub-key must already exist, so SetUp creates it
    // before calling this.
    void SetClsid(const CLSID& clsid) {
        auto sub = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest\\ASIO",
                                                             platform::KEY_ALL_ACCESS);
        const auto* bytes = reinterpret_cast<const BYTE*>(&clsid);
        sub.value.SetBinary(u"ASIO Driver CLSID", std::span<const BYTE>(bytes, sizeof clsid));
    }
    CHostASIO& Module() {
        CHostASIO::Hooks hooks;
        hooks.report = [this](DWORD code) { reports_.push_back(code); };
        hooks.box = [this](const std::u16string& text, const std::u16string&, UINT) {
            boxes_.push_back(text);
        };
        // Records the wait without waiting, so retry delays cost the test no time.
        hooks.sleep = [this](ULONG ms) {
            slept_.push_back(ms);
            if (onSleep_) onSleep_(ms);
        };
        hooks.log = [this](bool, const std::string& line) { log_.push_back(line); };
        module_ = std::make_unique<CHostASIO>(&owner_, hooks);
        return *module_;
    }
    // The module stays in module_ even when Create fails, so a test can still query it.
    LONG Create(ULONG rate = 48000, LONG mode = 0) {
        auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest");
        return Module().Create(rate, mode, &key.value);
    }

    fs::path registry_;
    Owner owner_;
    asio::CSimulatedAsioDriver* driver_ = nullptr;
    std::unique_ptr<CHostASIO> module_;
    std::vector<DWORD> reports_;
    std::vector<std::u16string> boxes_;
    std::vector<ULONG> slept_;
    std::function<void(ULONG)> onSleep_;
    std::vector<std::string> log_;
};


}  // namespace kivo::asio_test
