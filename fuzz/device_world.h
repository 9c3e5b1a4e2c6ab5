#pragma once
// A started node device with recording services in a folder of its own, for the targets that
// feed the device. Created sessions pile up over a long run, so `Renew` replaces the device
// every `kRunsPerDevice` inputs; `Prepare` is what a target adds to each new device.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ravenna/device/tests/device_fixture.h"

namespace fuzz {

class DeviceWorld {
public:
    static constexpr int kRunsPerDevice = 256;

    explicit DeviceWorld(const char* name,
                         std::function<void(DeviceWorld&)> prepare = nullptr)
        : prepare_(std::move(prepare)) {
        std::string pattern = "/tmp/" + std::string(name) + "_XXXXXX";
        if (::mkdtemp(pattern.data())) folder = pattern;
        Reset();
    }
    ~DeviceWorld() {
        if (dev) handler->remove_service(dev);
        std::filesystem::remove_all(folder);
    }
    // Counts one input; a fresh device once the current one has taken enough.
    void Renew() {
        if (++runs_ > kRunsPerDevice) Reset();
    }

    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<device::testing::recording_adservice> ads =
        std::make_shared<device::testing::recording_adservice>();
    std::shared_ptr<device::testing::recording_network> network =
        std::make_shared<device::testing::recording_network>(handler);
    std::shared_ptr<device::testing::test_device> dev;
    std::string folder;

private:
    void Reset() {
        if (dev) handler->remove_service(dev);
        device::standard_device::reset_session_ids_for_tests();
        dev = std::make_shared<device::testing::test_device>(folder + "/Tessel_RAVENNA.cfg", "",
                                                             handler, ads, nullptr, network);
        dev->start();
        handler->add_service(dev);
        if (prepare_) prepare_(*this);
        runs_ = 0;
    }

    std::function<void(DeviceWorld&)> prepare_;
    int runs_ = 0;
};

}  // namespace fuzz
