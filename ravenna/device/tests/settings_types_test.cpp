// Settings of the wrong JSON kind: every settings path refuses a value of another kind than it
// takes, names the setting and the kind in the refusal, stores nothing of the message, and the
// device goes on answering and saving the settings that follow.

#include "ravenna/device/tests/tessel_fixture.h"

#include <fstream>
#include <sstream>

namespace device::testing::settings_kinds {
namespace {

// One value of each JSON kind.
struct Sample {
    const char* kind;
    Json::Value value;
};
std::vector<Sample> Samples() {
    Json::Value array(Json::arrayValue);
    array.append(1);
    Json::Value object(Json::objectValue);
    object["x"] = 1;
    return {{"null", Json::Value()},   {"bool", Json::Value(true)}, {"int", Json::Value(-3)},
            {"uint", Json::Value(7u)}, {"real", Json::Value(2.5)},  {"string", Json::Value("x")},
            {"array", array},          {"object", object}};
}

// Which kinds a setting takes.
bool Takes(const std::string& expected, const std::string& kind) {
    if (expected == "text") return kind == "string";
    if (expected == "boolean") return kind == "bool";
    if (expected == "integer") return kind == "int" || kind == "uint";
    if (expected == "unsigned integer") return kind == "uint";
    if (expected == "array of integers") return kind == "array";
    if (expected == "delay") return kind == "null" || kind == "string" || kind == "uint";
    return false;
}

// A settings path, where in the value the sample goes, the setting the refusal names and
// the kind it takes.
struct Row {
    std::string path;
    std::string place;  // "" : the value is the sample; else a JSON text with "@" for it
    std::string setting;
    std::string expected;
};

Json::Value Place(const Row& r, const Json::Value& sample) {
    if (r.place.empty()) return sample;
    const auto at = r.place.find('@');
    return Parse(r.place.substr(0, at) + WriteCompactJson(sample) + r.place.substr(at + 1));
}

std::string Refusal(const Row& r) {
    const std::string kind = r.expected == "delay" ? "unsigned integer" : r.expected;
    return "Invalid type for " + r.setting + ": " + kind + " expected.";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The error of the unsuccessful reply client c got, or "" when it got none.
std::string Error(const cometd::testing::recording_client& c) {
    for (const auto& m : c.messages())
        if (m.isMember("successful") && !m["successful"].asBool()) return m["error"].asString();
    return "";
}

class SettingsTypesTest : public TesselDeviceTest {
protected:
    std::string Send(const std::string& path, const Json::Value& value) {
        a->clear();
        handler->handle(a, Cometd("/service/ravenna/settings", Settings(path, value)));
        return Error(*a);
    }
    std::string config() const { return folder + "/Tessel_RAVENNA.cfg"; }
};

TEST_F(SettingsTypesTest, AValueOfAnotherKindIsRefusedNamedAndNothingOfItStays) {
    make_device();
    const std::string ins = R"($.ios[?(@.id=="Audio Device")][0])";
    const std::vector<Row> rows = {
        {"$.network.interfaces[0].address", "", "$.network.interfaces[0].address", "text"},
        {"$.network.interfaces[0]", R"({"address":@})", "$.network.interfaces[0].address", "text"},
        {"$.network", R"({"interfaces":[{"netmask":"255.0.0.0","gateway":@}]})",
         "$.network.interfaces[0].gateway", "text"},
        {"$.network.interfaces[0].netmask", "", "$.network.interfaces[0].netmask", "text"},
        {"$.network.interfaces[0].config", "", "$.network.interfaces[0].config", "integer"},
        {"$.network.hostname", "", "$.network.hostname", "text"},
        {"$.network.qos.dscp", "", "$.network.qos.dscp", "unsigned integer"},
        {"$.network.clock", R"({"prio1":100,"domain":@})", "$.network.clock.domain",
         "unsigned integer"},
        {"$.network.clock.prio1", "", "$.network.clock.prio1", "unsigned integer"},
        {"$.network.clock.prio2", "", "$.network.clock.prio2", "unsigned integer"},
        {"$.network.clock.announce", "", "$.network.clock.announce", "integer"},
        {"$.network.clock.request", "", "$.network.clock.request", "integer"},
        {"$.network.clock.slaveOnly", "", "$.network.clock.slaveOnly", "boolean"},
        {"$.network.clock.delayMechanism", "", "$.network.clock.delayMechanism",
         "unsigned integer"},
        {"$.network.clock.dscp", "", "$.network.clock.dscp", "unsigned integer"},
        {"$.identity.name", "", "$.identity.name", "text"},
        {"$", R"({"clockDomain":{"domain":1},"identity":{"name":@}})", "$.identity.name", "text"},
        {"$.clockDomain", R"({"domain":@})", "$.clockDomain.domain", "unsigned integer"},
        {ins + ".ins[1]", R"({"name":@})", ins + ".ins[1].name", "text"},
        {ins + ".outs[0]", R"({"name":@})", ins + ".outs[0].name", "text"},
        {"$.ios[0].ins[1]", R"({"name":@})", "$.ios[0].ins[1].name", "text"},
        {"$.ios[0].outs[0]", R"({"name":@})", "$.ios[0].outs[0].name", "text"},
        {ins, R"({"configured":@})", ins + ".configured", "boolean"},
        {ins + ".configuration", R"({"sampleRate":@})", ins + ".configuration.sampleRate",
         "unsigned integer"},
        {"$._timecode_ports.sinks[?(@.id==1)][0]", R"({"source":@})",
         "$._timecode_ports.sinks[?(@.id==1)][0].source", "text"},
        {"$._timecode_ports", R"({"sinks":[{"id":1,"source":@}]})",
         "$._timecode_ports.sinks[0].source", "text"},
    };
    int good = 0;
    for (const Row& r : rows) {
        for (const Sample& s : Samples()) {
            if (Takes(r.expected, s.kind)) continue;
            SCOPED_TRACE(r.path + " with " + s.kind);
            const std::string before = Text(state());
            const std::string file = ReadFile(config());
            timecode->calls.clear();
            EXPECT_EQ(Send(r.path, Place(r, s.value)), Refusal(r));
            EXPECT_TRUE(Text(state()) == before) << "the state changed";
            EXPECT_EQ(ReadFile(config()), file);
            EXPECT_TRUE(timecode->calls.empty());
            // The next setting is applied, answered and saved.
            const std::string name = "Studio " + std::to_string(++good);
            EXPECT_EQ(Send("$.identity.name", name), "");
            EXPECT_EQ(Parse(ReadFile(config()))["identity"]["name"].asString(), name);
        }
    }
}

// The sessions' settings, through the device model with sessions that record what reaches them.
class SessionSettingsTypesTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dev->add_source(7, Parse(R"({"name":"seven","io":"Audio Device"})"));
        dev->add_sink(9, Parse(R"({"name":"nine","io":"Audio Device","source":"a"})"));
        clear();
    }
    std::string Send(const std::string& path, const Json::Value& value) {
        a->clear();
        handler->handle(a, Cometd("/service/ravenna/settings", Settings(path, value)));
        return Error(*a);
    }
};

TEST_F(SessionSettingsTypesTest, AValueOfAnotherKindReachesNoSession) {
    const std::string sink = "$.sessions.sinks[?(@.id==9)][0]";
    const std::string source = "$.sessions.sources[?(@.id==7)][0]";
    const std::string new_sink = "$.sessions.sinks[?(@.id==0)][0]";
    const std::string new_source = "$.sessions.sources[?(@.id==0)][0]";
    std::vector<Row> rows;
    for (const char* member : {"io", "name", "source"})
        rows.push_back({sink, std::string(R"({"delay":64,")") + member + R"(":@})",
                        sink + "." + member, "text"});
    rows.push_back({sink, R"({"delay":@})", sink + ".delay", "delay"});
    rows.push_back(
        {sink, R"({"streams":[{"map":@}]})", sink + ".streams[0].map", "array of integers"});
    rows.push_back(
        {sink + ".streams[0]", R"({"map":@})", sink + ".streams[0].map", "array of integers"});
    rows.push_back({new_sink, R"({"name":"n","source":@})", new_sink + ".source", "text"});
    rows.push_back({new_sink, R"({"map":@})", new_sink + ".map", "array of integers"});
    for (const char* member : {"io", "name"})
        rows.push_back(
            {source, std::string(R"({")") + member + R"(":@})", source + "." + member, "text"});
    for (const char* member : {"address", "codec"})
        rows.push_back({source + ".streams[0]", std::string(R"({")") + member + R"(":@})",
                        source + ".streams[0]." + member, "text"});
    rows.push_back({source, R"({"streams":[{"frameSize":@}]})", source + ".streams[0].frameSize",
                    "unsigned integer"});
    rows.push_back(
        {source + ".streams[0]", R"({"map":@})", source + ".streams[0].map", "array of integers"});
    rows.push_back({new_source, R"({"io":@})", new_source + ".io", "text"});
    // A map holding anything but integers is no map of channels.
    rows.push_back(
        {sink + ".streams[0]", R"({"map":[0,@]})", sink + ".streams[0].map", "array of integers"});

    unsigned delay = 0;
    for (const Row& r : rows) {
        for (const Sample& s : Samples()) {
            const bool in_map = r.place == R"({"map":[0,@]})";
            if (in_map ? (s.kind == std::string("int") || s.kind == std::string("uint"))
                       : Takes(r.expected, s.kind))
                continue;
            SCOPED_TRACE(r.path + " " + r.place + " with " + s.kind);
            const std::string before = Text(dev->doc());
            Json::Value st;
            dev->state(st);
            EXPECT_EQ(Send(r.path, Place(r, s.value)), Refusal(r));
            Json::Value after;
            dev->state(after);
            EXPECT_EQ(Text(after["sessions"]), Text(st["sessions"]));
            EXPECT_TRUE(Text(dev->doc()) == before) << "the state changed";
            EXPECT_TRUE(dev->log.empty()) << dev->log.front();
            EXPECT_TRUE(b->messages().empty());
            // The next setting is taken and saved.
            delay += 32;
            Json::Value good(Json::objectValue);
            good["delay"] = delay;
            EXPECT_EQ(Send(sink, good), "");
            ASSERT_TRUE(dev->SaveConfiguration(config));
            Json::Value saved;
            std::string error;
            ASSERT_TRUE(ParseJson(
                [&] {
                    std::ifstream in(config);
                    return std::string(std::istreambuf_iterator<char>(in), {});
                }(),
                saved, error));
            EXPECT_EQ(saved["sessions"]["sinks"][0]["delay"].asUInt(), delay);
            clear();
        }
    }
}

}  // namespace
}  // namespace device::testing::settings_kinds
