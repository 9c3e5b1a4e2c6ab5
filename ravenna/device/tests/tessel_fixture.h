/*
 * Gives each test its own device surroundings and keeps what happens in them readable afterwards.
 * SetUp registers the server and the group recorder with the resolver and subscribes two clients
 * to /ravenna/settings, but makes no device; a test calls make_device for that, which builds,
 * starts and publishes it through the handler. Results are then read from the recorders' logs, the
 * clients' messages and the device state. TearDown takes the device out of the handler first and
 * then withdraws the resolver entries, which are not owned by the fixture.
 */
#pragma once
// A Tessel device over the manager double, a real network settings object and a listening
// HTTP/RTSP server on loopback, with recorded clock-group membership and timecode ports.

#include "platform/sdk/cometd/tests/recording_client.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_network.h"
#include "ravenna/device/tests/device_fixture.h"
#include "ravenna/device/tests/manager_double.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace device::testing {

// Both calls report success, and the shared log keeps joins and leaves in the order they came, so
// a test can check that order too.
class recording_groups : public clock_group_membership {
public:
    bool JoinMulticastGroup(const std::string& group) override {
        log.push_back("join " + group);
        return true;
    }
    bool LeaveMulticastGroup(const std::string& group) override {
        log.push_back("leave " + group);
        return true;
    }
    std::vector<std::string> log;
};

class recording_timecode : public tessel_device_timecode {
public:
    bool init(const std::string& address) override {
        calls.push_back("init " + address);
        return init_result;
    }
    bool set_state(const std::string& part, const Json::Value& value) override {
        calls.push_back("set_state '" + part + "' " + WriteCompactJson(value));
        return changes;
    }
    port get_port(const std::string& id) override {
        // Fixed answers that ignore what init and set_state received. An id other than LTC_out and
        // TC_ref gets the LTC in port.
        if (id == "LTC_out") return {"LTC out", "", 2};
        if (id == "TC_ref") return {"Reference", "Desk TC", 0};
        return {"LTC in", "Tape", 1};
    }
    std::vector<std::string> calls;
    bool init_result = true;
    bool changes = true;
};

class TesselDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        standard_device::reset_session_ids_for_tests();
        // mkdtemp writes the unique name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/tessel_device_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // the number is read back from local_endpoint().
        server = std::make_shared<httprtsp::server>("127.0.0.1", "0", nullptr, io);
        tools::resolver::register_instance<httprtsp::server>(server);
        tools::resolver::register_instance<clock_group_membership>(groups);
        network = std::make_shared<tessel_network>(handler);
        for (auto& c : {a, b}) {
            handler->add_client(c);
            c->subscribe("/ravenna/settings");
        }
    }
    void TearDown() override {
        // dev is null in tests that never call make_device, such as those of the network settings
        // alone.
        if (dev) handler->remove_service(dev);
        dev.reset();
        tools::resolver::unregister<clock_group_membership>();
        tools::resolver::unregister<httprtsp::server>();
        std::filesystem::remove_all(folder);
    }
    // Made and started as the node does it.
    void make_device(bool with_timecode = true) {
        dev = std::make_shared<tessel_device>(
            &manager, nullptr, folder + "/Tessel_RAVENNA.cfg", "", handler, ads, nullptr, network,
            [this, with_timecode](
                Ctessel_device_timecode_callback*) -> std::unique_ptr<tessel_device_timecode> {
                if (!with_timecode) return nullptr;
                auto t = std::make_unique<recording_timecode>();
                // The plain pointer is taken before ownership moves to the caller, so it is valid
                // only as long as the returned object lives. It stays null when the device is made
                // without timecode.
                timecode = t.get();
                return t;
            });
        // Set before start(), so the double already has its device for whatever start-up sends it.
        manager.device = dev.get();
        dev->start();
        handler->add_service(dev);
    }
    Json::Value state() {
        Json::Value out;
        dev->state(out);
        return out;
    }
    // The /ravenna/settings messages a client got.
    static std::vector<Json::Value> Published(const cometd::testing::recording_client& c) {
        std::vector<Json::Value> out;
        for (const auto& m : c.messages())
            if (m["channel"] == "/ravenna/settings") out.push_back(m["data"]);
        return out;
    }

    boost::asio::io_context io;
    std::shared_ptr<httprtsp::server> server;
    std::shared_ptr<recording_groups> groups = std::make_shared<recording_groups>();
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads = std::make_shared<recording_adservice>();
    std::shared_ptr<tessel_network> network;
    std::shared_ptr<cometd::testing::recording_client> a =
        std::make_shared<cometd::testing::recording_client>("a");
    std::shared_ptr<cometd::testing::recording_client> b =
        std::make_shared<cometd::testing::recording_client>("b");
    manager_double manager;
    recording_timecode* timecode = nullptr;
    std::string folder;
    // Declared after manager, to which the device holds a plain pointer, and so destroyed before
    // it.
    std::shared_ptr<tessel_device> dev;
};

}  // namespace device::testing
