// Settings updates by JSON path as a web client sends them: the first line is the path, the
// rest the value (JSON, or else the text itself). The device takes or refuses each one without
// a fault; refusals come back as unsuccessful replies.
#include "fuzz/device_world.h"

#include <json/reader.h>

#include <cstdint>
#include <string>

namespace {

using namespace device::testing;

// The client whose settings messages the device answers; one source and one sink to name.
std::shared_ptr<cometd::testing::recording_client> Client() {
    static const auto a = std::make_shared<cometd::testing::recording_client>("a");
    return a;
}

void Prepare(fuzz::DeviceWorld& w) {
    w.handler->add_client(Client());
    Client()->subscribe("/ravenna/settings");
    w.dev->add_source(7, Parse(R"({"name":"seven","io":"Audio Device"})"));
    w.dev->add_sink(9, Parse(R"({"name":"nine"})"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::DeviceWorld w("settings_fuzz", Prepare);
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
    Json::Value message(Json::objectValue);
    message["channel"] = "/service/ravenna/settings";
    message["data"] = settings;
    w.handler->handle(Client(), message);
    Client()->clear();
    return 0;
}
