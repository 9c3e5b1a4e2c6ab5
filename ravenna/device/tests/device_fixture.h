/*
 * Runs a device without a real network object, service registration or audio engine, and records
 * what it asks of them. The engine hooks of the device read and set plain fields, and the sessions
 * it creates write into the device's own log, so calls on the device and on its sessions form one
 * ordered list. Because they hold that log by reference, sessions must not be used after their
 * device is gone. The fixture connects a started device to a cometd handler with two clients, and
 * the small JSON builders shape the messages that tests send or expect.
 */
#pragma once
// Recording doubles of the device's collaborators and sessions, and a device over them whose
// engine is a few fields.

#include "platform/sdk/cometd/tests/recording_client.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_base.h"
#include "ravenna/device/device_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace device::testing {

using Log = std::vector<std::string>;

class recording_network : public standard_network {
public:
    using standard_network::standard_network;
    // Keeps the whole message but acts on value.clock.domain alone; without one the earlier domain
    // stays. A domain of 5 becomes the text "5", and clock_domain then answers "PTPv2 5".
    void configure(const Json::Value& message) override {
        messages.push_back(message);
        const Json::Value& v = Member(Member(Member(message, "value"), "clock"), "domain");
        if (!v.isNull()) domain = v.asString();
    }
    void state(Json::Value& out) override { out["network"]["hostname"] = "node"; }
    std::string clock_domain() override { return "PTPv2 " + domain; }
    int dscp() override { return 46; }
    // Read as the network object reads it: text, or a failure.
    std::string address() override { return node_address.asString(); }

    std::vector<Json::Value> messages;
    std::string domain = "0";
    // Held as JSON rather than as text so that a test can put an object or array here, on which
    // asString throws.
    Json::Value node_address = "192.0.2.17";
};

class recording_adservice : public adservice {
public:
    // Throws before recording, so a failed registration leaves nothing in `registered`.
    void register_node(const std::string& name) override {
        if (fail) throw std::runtime_error("Service registration failed.");
        registered.push_back(name);
    }
    // The name comes first, then its subtypes in order, each indented by two spaces to tell them
    // from names.
    void register_node_subtypes(const std::string& name,
                                const std::vector<std::string>& subtypes) override {
        if (fail) throw std::runtime_error("Service registration failed.");
        registered.push_back(name);
        for (const auto& s : subtypes) registered.push_back("  " + s);
    }
    // Answers what the test put into `found`; registering a name does not add it.
    std::vector<std::string> session_names() override { return found; }

    bool fail = false;
    std::vector<std::string> registered;
    std::vector<std::string> found;
};

// Keeps its state as the value members it was configured with.
template <class Base>
class recording_session : public Base {
public:
    // The log and the kind are kept by reference and pointer, so both must outlive the session;
    // the kinds passed here are string literals.
    recording_session(uint32_t id, Log& log, const char* kind) : Base(id), log_(log), kind_(kind) {
        state_["id"] = id;
        state_["state"]["code"] = 0;
    }
    std::string name() const override { return state_.get("name", "").asString(); }
    // A null message is logged and changes nothing. Otherwise each member of `value` replaces the
    // one held under the same key as a whole: a new "streams" array drops the old one instead of
    // merging with it.
    void configure(const Json::Value& message) override {
        if (message.isNull()) {
            note("configure null");
            return;
        }
        note("configure " + message["path"].asString());
        // Thrown after the call is logged and before any member is stored, so a test sees the
        // attempt and the old state.
        if (fail_configure) throw std::runtime_error("bad session settings");
        for (const auto& key : message["value"].getMemberNames())
            state_[key] = message["value"][key];
    }
    void get_state(Json::Value& out) const override { out = state_; }

    Json::Value state_{Json::objectValue};
    bool fail_configure = false;

protected:
    // Source 3 being restarted gives the line "source 3 restart". `this->` is needed because id()
    // comes from a base that depends on the template parameter.
    void note(const std::string& what) {
        log_.push_back(std::string(kind_) + " " + std::to_string(this->id()) + " " + what);
    }

private:
    Log& log_;
    const char* kind_;
};

class recording_source : public recording_session<session_source_base> {
public:
    recording_source(uint32_t id, Log& log) : recording_session(id, log, "source") {}
    void initialize() override { note("initialize"); }
    void started() override { note("started"); }
    void stopped() override { note("stopped"); }
    void restart() override { note("restart"); }
    void announce() override { note("announce"); }
};

class recording_sink : public recording_session<session_sink_base> {
public:
    recording_sink(uint32_t id, Log& log) : recording_session(id, log, "sink") {}
    void apply_sdp() override { note("apply_sdp"); }
    void stop() override { note("stop"); }
};

class test_device : public device_base {
public:
    using device_base::device_base;
    using device_base::set_joined_clock_group;

    // Adds one entry with two inputs and two outputs, named from 1: index 0 of "ins" is "ins 1".
    // Each call appends another entry.
    void UpdateIOs() override {
        Json::Value io(Json::objectValue);
        io["id"] = "Audio Device";
        io["name"] = "Audio Device";
        for (const char* side : {"ins", "outs"}) {
            for (int i = 0; i < 2; ++i)
                io[side][i]["name"] = std::string(side) + " " + std::to_string(i + 1);
        }
        document()["ios"].append(io);
    }
    bool UpdateClockDomain(const Json::Value&) override { return true; }
    bool IsSamplingRateSupported(unsigned rate) override { return supported.count(rate) != 0; }
    // Logged before the check, so refused rates show as well: 192000 leaves "apply 192000" in the
    // log, returns false and keeps `rate` as it was.
    bool ApplySamplingRate(unsigned r) override {
        log.push_back("apply " + std::to_string(r));
        if (!IsSamplingRateSupported(r)) return false;
        rate = r;
        return true;
    }
    unsigned GetSamplingRate() override { return rate; }
    unsigned GetFrameSize() override { return frame_size; }
    // Initializes the source at once, so every creation through here leaves an "initialize" line.
    std::shared_ptr<session_source_base> create_source(uint32_t id) override {
        auto s = std::make_shared<recording_source>(id, log);
        s->initialize();
        return s;
    }
    std::shared_ptr<session_sink_base> create_sink(uint32_t id) override {
        // Thrown before a sink exists, so the log gets no line from it.
        if (fail_sinks) throw std::runtime_error("no sink here");
        return std::make_shared<recording_sink>(id, log);
    }
    void OnInputNameChanged(std::string io, int32_t channel, std::string name) override {
        log.push_back("input renamed " + io + " " + std::to_string(channel) + " " + name);
    }
    void OnOutputNameChanged(std::string io, int32_t channel, std::string name) override {
        log.push_back("output renamed " + io + " " + std::to_string(channel) + " " + name);
    }
    // Counts the attempt, whatever its outcome, and still writes through the base, so tests can
    // read the file too.
    bool WriteConfigurationFile(const std::string& path, const std::string& text) override {
        ++writes;
        return device_base::WriteConfigurationFile(path, text);
    }
    // These three only leave a line in the log, so a test can ask for a shutdown or reboot and
    // carry on.
    void OnShutdown() override { log.push_back("shutdown"); }
    void OnReboot() override { log.push_back("reboot"); }
    void OnRebootRescue() override { log.push_back("reboot_rescue"); }

    // Puts a session under a chosen id, as a loaded configuration would.
    std::shared_ptr<recording_source> add_source(
        uint32_t id, const Json::Value& st = Json::Value(Json::objectValue)) {
        // Bypasses create_source, so nothing is logged. The state is filled before the entry is
        // published under the lock, and a source already held under this id is replaced. An "id"
        // member in `st` changes the reported state but not id().
        auto s = std::make_shared<recording_source>(id, log);
        for (const auto& key : st.getMemberNames()) s->state_[key] = st[key];
        std::lock_guard guard(lock());
        source_entries()[id] = s;
        return s;
    }
    std::shared_ptr<recording_sink> add_sink(
        uint32_t id, const Json::Value& st = Json::Value(Json::objectValue)) {
        auto s = std::make_shared<recording_sink>(id, log);
        for (const auto& key : st.getMemberNames()) s->state_[key] = st[key];
        std::lock_guard guard(lock());
        sink_entries()[id] = s;
        return s;
    }
    // The copy is made while the lock is held, so the result does not follow later changes of the
    // device.
    Json::Value doc() {
        std::lock_guard guard(lock());
        return document();
    }
    // The state as it is held, for what no settings message may store.
    Json::Value& held_state() { return document(); }

    Log log;
    std::set<unsigned> supported{44100, 48000, 88200, 96000};
    unsigned rate = 48000;
    unsigned frame_size = 64;
    int writes = 0;
    bool fail_sinks = false;
};

// Bad text marks the test as failed but does not stop it; the caller still gets a value back.
inline Json::Value Parse(const std::string& text) {
    Json::Value v;
    std::string error;
    if (!ParseJson(text, v, error)) ADD_FAILURE() << "bad test JSON: " << error << " in " << text;
    return v;
}

// Compares by compact text, so that 5 and 5u are the same and a failure prints readably.
inline std::string Text(const Json::Value& v) {
    return WriteCompactJson(v);
}

inline Json::Value Settings(const std::string& path, const Json::Value& value) {
    Json::Value m(Json::objectValue);
    m["path"] = path;
    m["value"] = value;
    return m;
}

inline Json::Value Cometd(const std::string& channel, const Json::Value& data) {
    Json::Value m(Json::objectValue);
    m["channel"] = channel;
    m["data"] = data;
    return m;
}

// A started device with two subscribed web clients, a and b, and a scratch folder.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Restarts the numbering, so the ids a test expects do not depend on the tests run before
        // it in the same process.
        standard_device::reset_session_ids_for_tests();
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/device_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // The folder is new, so there is no configuration file at this path when the device is
        // built.
        config = folder + "/Tessel_RAVENNA.cfg";
        dev = make_device();
        dev->start();
        handler->add_service(dev);
        for (auto& c : {a, b}) {
            handler->add_client(c);
            c->subscribe("/ravenna/settings");
            c->subscribe("/ravenna/query");
        }
    }
    void TearDown() override {
        handler->remove_service(dev);
        std::filesystem::remove_all(folder);
    }
    // The result is neither started nor added to the handler; SetUp does both for `dev`. Further
    // devices made in one test share the configuration path, handler, advertising and network
    // recorders, but each has its own log.
    std::shared_ptr<test_device> make_device() {
        return std::make_shared<test_device>(config, "", handler, ads, nullptr, network);
    }
    // Empties the clients and the device log only; the network's messages, the registered names
    // and the write count go on accumulating.
    void clear() {
        a->clear();
        b->clear();
        dev->log.clear();
    }

    // Declared before `network`, whose initializer uses it.
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads = std::make_shared<recording_adservice>();
    std::shared_ptr<recording_network> network = std::make_shared<recording_network>(handler);
    std::shared_ptr<cometd::testing::recording_client> a =
        std::make_shared<cometd::testing::recording_client>("a");
    std::shared_ptr<cometd::testing::recording_client> b =
        std::make_shared<cometd::testing::recording_client>("b");
    std::string folder;
    std::string config;
    std::shared_ptr<test_device> dev;
};

}  // namespace device::testing
