// Settings of the wrong JSON kind: every settings path refuses a value of another kind than it
// takes, names the setting and the kind in the refusal, stores nothing of the message, and the
// device goes on answering and saving the settings that follow.

#include "ravenna/device/tests/tessel_fixture.h"

#include <fstream>
#include <map>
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
    // Read as its JSON text: only an array or an object has none.
    if (expected == "any text") return kind != "array" && kind != "object";
    if (expected == "boolean") return kind == "bool";
    if (expected == "integer") return kind == "int" || kind == "uint";
    if (expected == "unsigned integer") return kind == "uint";
    if (expected == "array of integers") return kind == "array";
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
    const std::string kind = r.expected == "any text" ? "text" : r.expected;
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
        {"$.identity.name", "", "$.identity.name", "any text"},
        {"$", R"({"clockDomain":{"domain":1},"identity":{"name":@}})", "$.identity.name",
         "any text"},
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

// A clock domain is read as an unsigned number: what reads as one is applied and saved; what
// does not, like a domain of none of the groups, cannot be applied, and the sender is answered
// with the domain in force.
TEST_F(SettingsTypesTest, AClockDomainThatCannotBeAppliedIsAnsweredWithTheCurrentOne) {
    make_device();
    ASSERT_EQ(Send("$.clockDomain", Parse(R"({"domain":3})")), "");
    unsigned current = 3;
    const std::map<std::string, int> applied = {{"null", 0}, {"bool", 1}, {"uint", 7}, {"real", 2}};
    int good = 0;
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.kind);
        Json::Value value(Json::objectValue);
        value["domain"] = s.value;
        // 7 reads as a number, yet names no group.
        const auto found = applied.find(s.kind);
        const bool applies = found != applied.end() && found->second < 4;
        const std::string before = Text(state());
        EXPECT_EQ(Send("$.clockDomain", value), "");
        if (applies) {
            current = static_cast<unsigned>(found->second);
            const Json::Value domain = state()["clockDomain"]["domain"];
            EXPECT_TRUE(domain.isUInt() && domain.asUInt() == current) << Text(domain);
            EXPECT_EQ(Parse(ReadFile(config()))["clockDomain"]["domain"].asUInt(), current);
            for (const auto& m : Published(*a)) EXPECT_NE(m["path"], "$.clockDomain");
        } else {
            EXPECT_TRUE(Text(state()) == before) << "the state changed";
            EXPECT_EQ(Parse(ReadFile(config()))["clockDomain"]["domain"].asUInt(), current);
            Json::Value answer = Parse(R"({"path":"$.clockDomain","value":{"domain":0}})");
            answer["value"]["domain"] = current;
            const auto published = Published(*a);
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(Text(published[0]), Text(answer));
        }
        const std::string name = "Studio " + std::to_string(++good);
        EXPECT_EQ(Send("$.identity.name", name), "");
        EXPECT_EQ(Parse(ReadFile(config()))["identity"]["name"].asString(), name);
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
    // What a refused message leaves: the sessions and the state as they were, nothing logged by a
    // session, nothing published.
    struct Before {
        std::string sessions, doc;
    };
    Before Take() {
        Json::Value st;
        dev->state(st);
        return {Text(st["sessions"]), Text(dev->doc())};
    }
    void ExpectNothingStored(const Before& before) {
        Json::Value after;
        dev->state(after);
        EXPECT_EQ(Text(after["sessions"]), before.sessions);
        EXPECT_TRUE(Text(dev->doc()) == before.doc) << "the state changed";
        EXPECT_TRUE(dev->log.empty()) << dev->log.front();
        EXPECT_TRUE(b->messages().empty());
    }
};

// How a session reads a member, and what it gives for each kind of value: "" when it reads
// the kind, else the refusal.
std::string SessionRefusal(const std::string& reader, const std::string& kind,
                           const std::string& setting) {
    auto type = [&](const char* expected) {
        return "Invalid type for " + setting + ": " + expected + " expected.";
    };
    const bool container = kind == "array" || kind == "object";
    if (reader == "text") return container ? type("text") : "";
    if (reader == "address") {
        if (container) return type("text");
        return kind == "null" ? "" : "Invalid address for " + setting +
                                         ": not an address a stream may be sent to.";
    }
    if (reader == "integer") return container || kind == "string" ? type("integer") : "";
    if (reader == "delay") {
        if (kind == "string") return "Invalid value for " + setting + ": a whole number expected.";
        return container ? type("integer") : "";
    }
    if (reader == "map") return kind == "null" || kind == "array" ? "" : type("array of integers");
    if (reader == "map entry")
        return container || kind == "string" ? type("array of integers") : "";
    return "unknown reader " + reader;
}

TEST_F(SessionSettingsTypesTest, AValueASessionCannotReadReachesNoSession) {
    const std::string sink = "$.sessions.sinks[?(@.id==9)][0]";
    const std::string source = "$.sessions.sources[?(@.id==7)][0]";
    const std::string new_sink = "$.sessions.sinks[?(@.id==0)][0]";
    const std::string new_source = "$.sessions.sources[?(@.id==0)][0]";
    // The setting's path, where the sample goes, the setting named, and how it is read.
    std::vector<Row> rows;
    for (const char* member : {"io", "name", "source"})
        rows.push_back({sink, std::string(R"({"delay":64,")") + member + R"(":@})",
                        sink + "." + member, "text"});
    rows.push_back({sink, R"({"delay":@})", sink + ".delay", "delay"});
    rows.push_back({sink, R"({"streams":[{"map":@}]})", sink + ".streams[0].map", "map"});
    rows.push_back({sink + ".streams[0]", R"({"map":@})", sink + ".streams[0].map", "map"});
    rows.push_back({sink + ".streams[0]", R"({"map":[0,@]})", sink + ".streams[0].map",
                    "map entry"});
    rows.push_back({new_sink, R"({"name":"n","source":@})", new_sink + ".source", "text"});
    rows.push_back({new_sink, R"({"map":@})", new_sink + ".map", "map"});
    for (const char* member : {"io", "name"})
        rows.push_back(
            {source, std::string(R"({")") + member + R"(":@})", source + "." + member, "text"});
    rows.push_back({source + ".streams[0]", R"({"address":@})", source + ".streams[0].address",
                    "address"});
    rows.push_back(
        {source + ".streams[0]", R"({"codec":@})", source + ".streams[0].codec", "text"});
    rows.push_back({source, R"({"streams":[{"frameSize":@}]})", source + ".streams[0].frameSize",
                    "integer"});
    rows.push_back({source + ".streams[0]", R"({"map":@})", source + ".streams[0].map", "map"});
    rows.push_back({new_source, R"({"io":@})", new_source + ".io", "text"});
    rows.push_back({new_source, R"({"name":@})", new_source + ".name", "text"});

    unsigned delay = 0;
    for (const Row& r : rows) {
        for (const Sample& s : Samples()) {
            const std::string refusal = SessionRefusal(r.expected, s.kind, r.setting);
            SCOPED_TRACE(r.path + " " + r.place + " with " + s.kind);
            const Before before = Take();
            EXPECT_EQ(Send(r.path, Place(r, s.value)), refusal);
            if (!refusal.empty()) {
                ExpectNothingStored(before);
            } else {
                EXPECT_FALSE(dev->log.empty()) << "no session was given the setting";
            }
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

// No text that goes into a description or a request may end its line or add one: a name, a
// source, a codec or an address with a control character is refused whole, naming the setting,
// and so is an address no stream may be sent to.
TEST_F(SessionSettingsTypesTest, ATextThatWouldForgeALineOrAnAddressNoStreamGoesToIsRefused) {
    using namespace std::string_literals;
    const std::string sink = "$.sessions.sinks[?(@.id==9)][0]";
    const std::string source = "$.sessions.sources[?(@.id==7)][0]";
    const std::string new_source = "$.sessions.sources[?(@.id==0)][0]";
    struct Case {
        std::string path, member;  // member: the value is {member: text}
        std::string text;
        std::string refusal;  // "" when taken; else "text" or "address"
    };
    const std::vector<std::string> forged = {
        "Main\r\na=x-injected:1", "Main\na=x", "Main\r", "Ma\0in"s, "Tab\tbed", "Esc\x1b[0m",
        "Del\x7f"};
    std::vector<Case> cases;
    for (const auto& text : forged) {
        cases.push_back({source, "name", text, "text"});
        cases.push_back({new_source, "name", text, "text"});
        cases.push_back({source + ".streams[0]", "codec", text, "text"});
        cases.push_back({source + ".streams[0]", "address", "239.1.2.3" + text, "text"});
        cases.push_back({sink, "name", text, "text"});
        cases.push_back({sink, "source", text, "text"});
        cases.push_back({sink, "source", "rtsp://192.0.2.1/by-name/" + text, "text"});
        cases.push_back({"$.identity", "name", text, "text"});
    }
    for (const char* address : {"224.0.0.1", "224.0.0.251:5353", "255.255.255.255", "0.0.0.0",
                                "127.0.0.1:5004", "240.1.2.3", "239.1.2.3:0", "239.1.2.3:x",
                                "239.1.2", "studio.example"})
        cases.push_back({source + ".streams[0]", "address", address, "address"});
    // Names of any script, and every address a stream may go to, are taken.
    for (const char* name : {"Caf\xc3\xa9 \xe2\x80\x93 Main", "Main: a=1 / 2"}) {
        cases.push_back({source, "name", name, ""});
        cases.push_back({sink, "name", name, ""});
    }
    for (const char* address :
         {"239.1.2.3:5004", "224.0.1.10", "233.252.0.1:5004", "192.0.2.10:5004", ""})
        cases.push_back({source + ".streams[0]", "address", address, ""});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + "." + c.member + " = " + Json::Value(c.text).toStyledString());
        Json::Value value(Json::objectValue);
        value[c.member] = c.text;
        const std::string setting =
            (c.path == "$.identity" ? "$.identity" : c.path) + "." + c.member;
        const Before before = Take();
        const std::string error = Send(c.path, value);
        if (c.refusal == "text") {
            EXPECT_EQ(error, "Invalid text for " + setting +
                                 ": line ends and control characters are not allowed.");
        } else if (c.refusal == "address") {
            EXPECT_EQ(error, "Invalid address for " + setting +
                                 ": not an address a stream may be sent to.");
        } else {
            EXPECT_EQ(error, "");
        }
        if (!c.refusal.empty()) ExpectNothingStored(before);
        clear();
    }
}

}  // namespace
}  // namespace device::testing::settings_kinds
