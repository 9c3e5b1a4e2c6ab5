// Settings updates by JSON path as a web client sends them: the first line is the path, the
// rest the value (JSON, or else the text itself). The device, with the node's own network
// settings, takes or refuses each one without a fault; refusals come back as unsuccessful
// replies. After each one the device saves, and a device started again from the saved file
// takes a plain setting, answers it as done and saves it: a message that leaves anything
// stored which a later save or load cannot read is a finding.
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/tessel_network.h"
#include "ravenna/device/tests/device_fixture.h"

#include <json/reader.h>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace device::testing;

// What every run starts from: one source and one sink for the seeds to name.
constexpr const char* kStartingFile =
    R"({"sessions":{"sources":[{"id":7,"io":"Audio Device","name":"seven"}],)"
    R"("sinks":[{"id":9,"io":"Audio Device","name":"nine","source":"rtsp://x/y"}]}})";

// The services a device of the node needs, made once: its network settings read the address
// the HTTP/RTSP server listens on (loopback, never served).
struct World {
    static constexpr int kRunsPerFile = 256;

    World() {
        std::string pattern = "/tmp/settings_fuzz_XXXXXX";
        if (::mkdtemp(pattern.data())) folder = pattern;
        file = folder + "/Tessel_RAVENNA.cfg";
        server = std::make_shared<httprtsp::server>("127.0.0.1", "0", nullptr, io);
        tools::resolver::register_instance<httprtsp::server>(server);
        handler->add_client(client);
        client->subscribe("/ravenna/settings");
    }
    ~World() {
        tools::resolver::unregister<httprtsp::server>();
        std::filesystem::remove_all(folder);
    }
    // Sessions created by the inputs pile up in the file: it starts again now and then.
    void Renew() {
        if (runs_++ % kRunsPerFile == 0) std::ofstream(file) << kStartingFile;
    }
    // A device started as the node starts one: new network settings, the file loaded.
    std::shared_ptr<test_device> Start() {
        device::standard_device::reset_session_ids_for_tests();
        auto network = std::make_shared<device::tessel_network>(handler);
        auto dev = std::make_shared<test_device>(file, "", handler, ads, nullptr, network);
        dev->start();
        dev->LoadConfiguration(file, false, false);
        handler->add_service(dev);
        return dev;
    }
    void Stop(const std::shared_ptr<test_device>& dev) {
        handler->remove_service(dev);
        dev->ClearSessions();
        ads->registered.clear();
    }
    // The error of the reply to a settings message, "" when it was taken.
    std::string Send(const Json::Value& settings) {
        client->clear();
        Json::Value message(Json::objectValue);
        message["channel"] = "/service/ravenna/settings";
        message["data"] = settings;
        handler->handle(client, message);
        std::string error;
        for (const auto& m : client->messages())
            if (m.isMember("successful") && !m["successful"].asBool())
                error = m["error"].asString();
        client->clear();
        return error;
    }

    boost::asio::io_context io;
    std::shared_ptr<httprtsp::server> server;
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads = std::make_shared<recording_adservice>();
    std::shared_ptr<cometd::testing::recording_client> client =
        std::make_shared<cometd::testing::recording_client>("a");
    std::string folder;
    std::string file;

private:
    int runs_ = 0;
};

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "settings_path_fuzz: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    w.Renew();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto eol = text.find('\n');
    Json::Value settings(Json::objectValue);
    settings["path"] = text.substr(0, eol);
    const std::string rest = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    Json::Value value;
    Json::CharReaderBuilder b;
    b["stackLimit"] = 32;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    try {
        if (!r->parse(rest.data(), rest.data() + rest.size(), &value, &errors)) value = rest;
    } catch (const std::exception&) {
        value = rest;
    }
    settings["value"] = value;

    // Whatever the message did, the device goes on taking plain settings and saving them, and
    // so does the device started again from what it saved.
    auto dev = w.Start();
    w.Send(settings);
    for (int run = 0; run < 2; ++run) {
        const std::string when = run == 0 ? "after the message" : "after a restart";
        for (const auto& [path, plain] : {std::pair{"$.identity.name", Json::Value("after")},
                                          std::pair{"$.network.clock.prio1", Json::Value(100)}}) {
            Json::Value m(Json::objectValue);
            m["path"] = path;
            m["value"] = plain;
            if (const std::string error = w.Send(m); !error.empty())
                Finding(std::string(path) + " was refused " + when + ": " + error);
        }
        if (!dev->SaveConfiguration(w.file)) Finding("the save failed " + when);
        w.Stop(dev);
        if (run == 0) dev = w.Start();
    }
    return 0;
}
