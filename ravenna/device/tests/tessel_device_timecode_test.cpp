// The engine's timecode ports as the engine and DNS-SD see them: the records of every command
// the manager double receives, with the scripted DNS-SD client and a neighbour table of the test.
#include "ravenna/device/tessel_device_timecode.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <map>
#include <string>
#include <vector>

namespace device::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// Fills the rest of a fixed-width field with zeros. A name of size characters or more would come
// out without a closing zero, so the expected records use short names.
Bytes Name(const std::string& s, size_t size) {
    Bytes b(s.begin(), s.end());
    b.resize(size, 0);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The payload expected of command 54, 66 bytes: the port index, a flag that is 1 when a source is
// set, and the name in 64 bytes. An empty name gives flag 0 and a field of zeros.
Bytes Source(uint8_t index, const std::string& name) {
    if (name.empty()) return Cat({{index, 0}, Bytes(64, 0)});
    return Cat({{index, 1}, Name(name, 64)});
}

const Bytes kMac = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
Bytes Guest(uint8_t index, uint8_t last, uint16_t port) {
    return Cat({{index}, kMac, {last, 2, 0, 192}, {uint8_t(port), uint8_t(port >> 8)}});
}

class TimecodePortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = std::make_shared<timecode_context>();
        c->callback = &engine;
        c->zeroconf = dns;
        c->neighbour = [this](uint32_t local, uint32_t peer, uint16_t, uint8_t* mac) {
            asked.push_back({local, peer});
            // Tested with count() because neighbours[peer] would insert an empty entry for an
            // unknown peer. The false result stands for a peer without a MAC.
            if (neighbours.count(peer) == 0) return false;
            std::copy(neighbours[peer].begin(), neighbours[peer].end(), mac);
            return true;
        };
        c->host_name = "deck";
        timecode = std::make_unique<Ctessel_device_timecode>(c);
    }
    // The commands since the last call, as (number, bytes).
    std::vector<std::pair<uint32_t, Bytes>> Commands() {
        std::vector<std::pair<uint32_t, Bytes>> out;
        for (const auto& c : manager.commands()) out.emplace_back(c.command, c.input);
        manager.clear();
        return out;
    }

    manager_double manager;
    timecode_forward engine{manager};
    std::shared_ptr<zeroconf::scripted_client> dns = std::make_shared<zeroconf::scripted_client>(3);
    std::map<uint32_t, Bytes> neighbours;
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    // Declared last and so destroyed first: its context holds a plain pointer to engine and a
    // callback that uses asked and neighbours.
    std::unique_ptr<Ctessel_device_timecode> timecode;
};

TEST_F(TimecodePortsTest, InitCreatesTheThreePortsAndAdvertisesThem) {
    ASSERT_TRUE(timecode->init("192.0.2.2"));
    const Bytes address = {0x02, 0x02, 0x00, 0xC0};
    // Each payload is 72 bytes: index, a zero, address, port and name. Ports are low byte first:
    // 96 13 is 0x1396 or 5014, 92 13 is 5010 and 94 13 is 5012, the same numbers the registrations
    // below must carry.
    EXPECT_EQ(Commands(), (std::vector<std::pair<uint32_t, Bytes>>{
                              {50, Cat({{0, 0}, address, {0x96, 0x13}, Name("deck_LTC_in", 64)})},
                              {50, Cat({{1, 0}, address, {0x92, 0x13}, Name("deck_TC_ref", 64)})},
                              {50, Cat({{2, 0}, address, {0x94, 0x13}, Name("deck_LTC_out", 64)})},
                          }));
    EXPECT_EQ(dns->calls(), (std::vector<std::string>{
                                "register deck_LTC_in _apple-midi._udp 5014 _corvane",
                                "register deck_TC_ref _apple-midi._udp 5010 _corvane",
                                "register deck_LTC_out _apple-midi._udp 5012 _corvane",
                            }));
    EXPECT_EQ(timecode->get_port("TC_ref").name, "deck_TC_ref");
    EXPECT_EQ(timecode->get_port("TC_ref").index, 1);

    timecode->destroy();
    EXPECT_EQ(Commands(), (std::vector<std::pair<uint32_t, Bytes>>{{51, {0}}, {51, {1}}, {51, {2}}}));
    EXPECT_EQ(dns->calls().back(), "withdraw deck_LTC_out _apple-midi._udp 5012 _corvane");
}

TEST_F(TimecodePortsTest, ARefusedPortStopsInitAndAFailedAdvertisementDoesNot) {
    engine.refuse_create = 2;
    dns->fail_registration = true;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(timecode->init("192.0.2.2"));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("failed to register deck_LTC_in AppleMIDI service in Bonjour"),
              std::string::npos);
    // A single registration shows the order of work: LTC_in was created, its advertisement failed
    // and init still went on, then the refused port ended init before another name was registered.
    EXPECT_EQ(dns->calls().size(), 1u);
    EXPECT_FALSE(timecode->init("not an address"));
}

TEST_F(TimecodePortsTest, SinkSourcesBecomeSourcesAndGuestsAtTheEngine) {
    neighbours[0xC0000207] = kMac;
    struct Step {
        const char* what;
        std::function<bool()> act;  // the changed flag
        bool changed;
        std::vector<std::pair<uint32_t, Bytes>> commands;
    };
    auto set = [this](std::string path, std::string value) {
        // path and value are captured by copy because the step runs later, in the loop, when the
        // parameters of set are gone.
        return [this, path, value] { return timecode->set_state(path, Parse(value)); };
    };
    auto event = [](std::function<void()> f) {
        return [f] {
            f();
            return false;
        };
    };
    const std::vector<Step> steps = {
        {"sink 0 chooses Desk", set("", R"({"sinks":[{"id":0,"source":"Desk"}]})"), true,
         {{54, Source(1, "Desk")}}},
        {"the same source again", set("", R"({"sinks":[{"id":0,"source":"Desk"}]})"), false, {}},
        {"Desk resolves", event([this] { dns->resolved("Desk", "192.0.2.7", 5004); }), false,
         {{52, Guest(1, 7, 5004)}}},
        {"a text that is no address", event([this] { dns->resolved("Desk", "desk.local", 5004); }),
         false, {}},
        {"sink 0 changes source by path",
         set("sinks[?(@.id==0)][0]", R"({"source":"Other"})"), true,
         {{53, Guest(1, 7, 5004)}, {54, Source(1, "")}, {54, Source(1, "Other")}}},
        {"a late event of the old search",
         event([this] { dns->resolved("Desk", "192.0.2.7", 5004); }), false, {}},
        {"no MAC for Other", event([this] { dns->resolved("Other", "192.0.2.8", 5004); }), false,
         {}},
        {"Other leaves", event([this] { dns->gone("Other"); }), false, {{53, Bytes(13, 0)}}},
        {"sink 1 is LTC_in", set("sinks[?(@.id==1)][0]", R"({"source":"Tape"})"), true,
         {{54, Source(0, "Tape")}}},
        {"sink 2 and a bad id are ignored",
         set("", R"({"sinks":[{"id":2,"source":"X"},{"id":"1","source":"Y"},{"source":"Z"}]})"),
         false, {}},
        {"an empty source without guest only ends the search",
         set("", R"({"sinks":[{"id":1,"source":""}]})"), true, {}},
        {"Desk again for sink 0", set("", R"({"sinks":[{"id":0,"source":"Desk"}]})"), true,
         {{54, Source(1, "Desk")}}},
        {"Desk resolves", event([this] { dns->resolved("Desk", "192.0.2.7", 5004); }), false,
         {{52, Guest(1, 7, 5004)}}},
        {"an empty source with a guest clears it at the engine",
         set("", R"({"sinks":[{"id":0,"source":""}]})"), true,
         {{53, Guest(1, 7, 5004)}, {54, Source(1, "")}}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.act(), s.changed) << s.what;
        EXPECT_EQ(Commands(), s.commands) << s.what;
    }
    // Each search was one resolution of the chosen name; none runs after the last step.
    const auto calls = dns->calls();
    // Desk is searched for in the first row and again near the end; repeating the same source
    // opens no new search. One search ends through the change to Other, the second through the
    // empty source.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resolve Desk _apple-midi._udp"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "resolve Other _apple-midi._udp"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "end resolve Desk"), 2);
    EXPECT_EQ(timecode->get_port("TC_ref").source, "");
    EXPECT_EQ(timecode->get_port("LTC_in").source, "");
}

TEST(TimecodeRecords, NamesAreCutAt63Characters) {
    const std::string longName(80, 'n');
    const auto port = TimecodePortRecord(2, 0, 0x01020304, 0x1234, longName);
    // The name starts at byte 8 here and at byte 2 in the source record. Of the 80 characters 63
    // fit, the last at offset 62, and offset 63 stays zero as the terminator.
    EXPECT_EQ(port[8 + 62], 'n');
    EXPECT_EQ(port[8 + 63], 0);
    const auto source = TimecodeSourceRecord(1, true, longName);
    EXPECT_EQ(source[2 + 62], 'n');
    EXPECT_EQ(source[2 + 63], 0);
}

}  // namespace
}  // namespace device::testing
