// Settings updates by JSON path as a web client sends them: the first line is the path, the
// rest the value (JSON, or else the text itself). The device takes or refuses each one without
// a fault; refusals come back as unsuccessful replies.
#include "ravenna/device/tests/device_fixture.h"

#include <json/reader.h>

#include <cstdint>
#include <string>

namespace {

using namespace device::testing;

struct world {
    world() {
        char pattern[] = "/tmp/settings_fuzz_XXXXXX";
        if (::mkdtemp(pattern)) folder = pattern;
        reset();
    }
    ~world() {
        if (dev) handler->remove_service(dev);
        std::filesystem::remove_all(folder);
    }
    void reset() {
        if (dev) handler->remove_service(dev);
        device::standard_device::reset_session_ids_for_tests();
        dev = std::make_shared<test_device>(folder + "/Tessel_RAVENNA.cfg", "", handler, ads,
                                            nullptr, network);
        dev->start();
        handler->add_service(dev);
        handler->add_client(a);
        a->subscribe("/ravenna/settings");
        dev->add_source(7, Parse(R"({"name":"seven","io":"Audio Device"})"));
        dev->add_sink(9, Parse(R"({"name":"nine"})"));
        runs = 0;
    }
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<recording_adservice> ads = std::make_shared<recording_adservice>();
    std::shared_ptr<recording_network> network = std::make_shared<recording_network>(handler);
    std::shared_ptr<cometd::testing::recording_client> a =
        std::make_shared<cometd::testing::recording_client>("a");
    std::shared_ptr<test_device> dev;
    std::string folder;
    int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world w;
    // Created sessions pile up; a fresh device now and then keeps a long run small.
    if (++w.runs > 256) w.reset();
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
    Json::Value message(Json::objectValue);
    message["channel"] = "/service/ravenna/settings";
    message["data"] = settings;
    w.handler->handle(w.a, message);
    w.a->clear();
    return 0;
}
