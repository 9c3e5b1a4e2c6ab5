#pragma once
// The Tessel device of tessel_fixture.h with what its sending sessions need of the node: the
// listening endpoint, a scripted DNS-SD client and an I/O context on which registrations are
// answered when the test lets them; helpers for the engine commands the manager double records.

#include "ravenna/device/node_services.h"
#include "ravenna/device/sending_session.h"
#include "ravenna/device/tests/tessel_fixture.h"
#include "ravenna/device/zeroconf_client.h"

#include <cstdio>
#include <fstream>

namespace device::testing {

inline std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

inline Json::Value Message(const std::string& path, Json::Value value) {
    Json::Value m(Json::objectValue);
    m["path"] = path;
    m["value"] = std::move(value);
    return m;
}

inline std::string SourcePath(uint32_t id) {
    return "$.sessions.sources[?(@.id==" + std::to_string(id) + ")][0]";
}

// A rename as the web application sends it: the member inside the source's object.
inline Json::Value Rename(uint32_t id, const std::string& name) {
    Json::Value value(Json::objectValue);
    value["name"] = name;
    return Message(SourcePath(id), value);
}

inline Json::Value Map(int channels) {
    Json::Value map(Json::arrayValue);
    for (int i = 0; i < channels; ++i) map.append(i);
    return map;
}

class TesselSourcesTest : public TesselDeviceTest {
protected:
    void SetUp() override {
        TesselDeviceTest::SetUp();
        tools::resolver::register_instance<listening_endpoint>(
            std::make_shared<server_listening_endpoint>(server));
        tools::resolver::register_instance<zeroconf::client>(names);
        tools::resolver::register_instance<boost::asio::io_context>(names_io);
    }
    void TearDown() override {
        TesselDeviceTest::TearDown();
        tools::resolver::unregister<boost::asio::io_context>();
        tools::resolver::unregister<zeroconf::client>();
        tools::resolver::unregister<listening_endpoint>();
    }
    // Lets the DNS-SD answers arrive.
    void answer_registrations() {
        names_io->restart();
        names_io->poll();
    }
    std::vector<IODeviceCommand> commands(uint32_t command) {
        std::vector<IODeviceCommand> out;
        for (auto& c : manager.commands())
            if (c.command == command) out.push_back(c);
        return out;
    }
    std::shared_ptr<rtp_session_source> source(uint32_t id) {
        auto sources = dev->sources();
        auto found = sources.find(id);
        return found == sources.end() ? nullptr
                                      : std::dynamic_pointer_cast<rtp_session_source>(found->second);
    }
    // Every command-5 payload, read by the independent reader, one line each.
    std::string read_records() {
        const std::string file = folder + "/records.bin";
        {
            std::ofstream out(file, std::ios::binary);
            for (const auto& c : commands(5))
                out.write(reinterpret_cast<const char*>(c.input.data()),
                          static_cast<std::streamsize>(c.input.size()));
        }
        return Output(std::string("python3 ") + DEVICE_TEST_FIXTURES + "/read_stream_record.py " +
                      file + " 2>&1");
    }
    std::string port() { return std::to_string(server->local_endpoint().port()); }

    std::shared_ptr<zeroconf::scripted_client> names =
        std::make_shared<zeroconf::scripted_client>(1);
    std::shared_ptr<boost::asio::io_context> names_io = std::make_shared<boost::asio::io_context>();
};

}  // namespace device::testing
