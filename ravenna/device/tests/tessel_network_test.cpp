// The node's network settings, the IPv4 texts and the rate labels.

#include "ravenna/device/tests/tessel_fixture.h"

#include <cctype>
#include <sstream>

namespace device::testing {
namespace {

TEST(TesselHelpers, Ipv4TextAndRateLabels) {
    struct Parse {
        const char* text;
        bool ok;
        uint32_t value;
    };
    for (const Parse& c :
         {Parse{"192.168.1.20", true, 0xC0A80114u}, Parse{"0.0.0.0", true, 0u},
          Parse{"255.255.255.255", true, 0xFFFFFFFFu}, Parse{"010.0.0.1", true, 0x0A000001u},
          Parse{"10.0.0", false, 0}, Parse{"1.2.3.300", false, 0}, Parse{" 7.1.1.1", false, 0},
          Parse{"7x.1.1.1", false, 0}, Parse{"-1.2.3.4", false, 0}, Parse{"+1.2.3.4", false, 0},
          Parse{"0001.2.3.4", false, 0}, Parse{"1.2.3.4.", false, 0}, Parse{"", false, 0}}) {
        // A marker no row expects as its value: a refused text must leave the output untouched,
        // which a start value of 0 could not tell from a parsed 0.0.0.0.
        uint32_t out = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4Address(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 0xDEADBEEF) << c.text;
    }
    struct Format {
        uint32_t value;
        const char* text;
    };
    for (const Format& c : {Format{0xC0A80114u, "192.168.1.20"}, Format{0, "0.0.0.0"},
                            Format{0xE0000181u, "224.0.1.129"}})
        EXPECT_EQ(FormatIPv4Address(c.value), c.text);
    struct Label {
        unsigned rate;
        const char* text;
    };
    // The digit after the k is the hundreds of hertz, cut and not rounded: 22050 leaves 50 above
    // 22000 and gives 22k0. A whole number of kilohertz has no digit, and 352800 has a name of its
    // own.
    for (const Label& c : {Label{44100, "44k1"}, Label{48000, "48k"}, Label{88200, "88k2"},
                           Label{22050, "22k0"}, Label{352800, "DXD/DSD"}, Label{384000, "384k"}})
        EXPECT_EQ(SamplingRateLabel(c.rate), c.text) << c.rate;
    // Only the .local at the end is removed; one inside the name stays.
    for (auto [name, shown] : {std::pair{"studio.local", "studio"}, std::pair{"studio", "studio"},
                               std::pair{"a.local.b.local", "a.local.b"}})
        EXPECT_EQ(NodeHostName(name), shown);
}

// Counts calls of the hook in place of the inherited reaction, so a test can tell a changed
// interface from a message that was merely accepted.
class counting_network : public tessel_network {
public:
    using tessel_network::tessel_network;
    void OnInterfaceChanged() override { ++changes; }
    int changes = 0;
};

class NetworkSettingsTest : public TesselDeviceTest {
protected:
    void SetUp() override {
        TesselDeviceTest::SetUp();
        // A second network object beside the inherited one, on the same handler, so what it
        // publishes reaches the subscribed clients a and b.
        net = std::make_shared<counting_network>(handler);
    }
    Json::Value doc() {
        Json::Value out;
        net->state(out);
        return out["network"];
    }
    std::shared_ptr<counting_network> net;
};

TEST_F(NetworkSettingsTest, Defaults) {
    const Json::Value d = doc();
    EXPECT_EQ(Text(d["interfaces"]),
              R"([{"address":"127.0.0.1","config":0,"gateway":"0.0.0.0","ifname":"eth0",)"
              R"("netmask":"255.255.255.0"}])");
    EXPECT_EQ(Text(d["clock"]),
              R"({"announce":0,"clock":{"accuracy":0,"class":0},"delayMechanism":0,"domain":0,)"
              R"("dscp":48,"id":"PTPv2","master":"0.0.0.0","offset":{"nsec":0,"sec":0},)"
              R"("prio1":128,"prio2":128,"slaveOnly":true,"state":0,"sync":0})");
    // The clock block and the qos block each have a dscp, 48 and 34 by default. dscp() below
    // returns the one from qos.
    EXPECT_EQ(d["qos"]["dscp"].asUInt(), 34u);
    EXPECT_EQ(d["hostname"].asString().find(".local"), std::string::npos);
    EXPECT_EQ(net->clock_domain(), "PTPv2 0");
    EXPECT_EQ(net->dscp(), 34);
    EXPECT_EQ(net->address(), "127.0.0.1");
}

TEST_F(NetworkSettingsTest, SettingsRows) {
    struct Row {
        const char* path;
        const char* value;
        const char* error;  // empty: accepted
        size_t publications;
        const char* member;  // a JSON path into the network document, then its expected text
        const char* expected;
    };
    // All rows act on one object, so later rows see earlier values: the domain 2 stored by the
    // fourth row is what the two refused blocks at the end must leave in place. Two members in a
    // clock block give two publications, a refused block none. For prio1, 254 is accepted and 255
    // refused.
    const std::vector<Row> rows = {
        {"$.network", R"({"clock":{"prio1":255}})", "Invalid priority.", 0, "clock.prio1", "128"},
        {"$.network.clock", R"({"prio2":300})", "Invalid priority.", 0, "clock.prio2", "128"},
        {"$.network.clock.prio1", "254", "", 1, "clock.prio1", "254"},
        {"$.network", R"({"clock":{"domain":2,"prio1":100}})", "", 2, "clock.domain", "2"},
        {"$.network.clock.request", "3", "", 1, "clock.sync", "3"},
        {"$.network.clock", R"({"delayMechanism":2})", "*", 0, "clock.delayMechanism", "0"},
        {"$.network.clock", R"({"slaveOnly":false,"dscp":46})", "", 2, "clock.slaveOnly", "false"},
        {"$.network.qos", R"({"dscp":26})", "", 1, "qos.dscp", "26"},
        {"$.network.hostname", R"("desk")", "", 0, "hostname", R"("desk")"},
        {"$.network.interfaces[0]", R"({"netmask":"255.255.0.0"})", "", 1, "interfaces.0.netmask",
         R"("255.255.0.0")"},
        {"$.network.interfaces[0].gateway", R"("0.0.0.0")", "", 1, "interfaces.0.gateway",
         R"("0.0.0.0")"},
        // A block refused for one of its members stores none of the others.
        {"$.network.clock", R"({"domain":5,"prio1":300})", "Invalid priority.", 0, "clock.domain",
         "2"},
        {"$.network", R"({"clock":{"domain":6,"delayMechanism":7}})", "Invalid delay mechanism.", 0,
         "clock.domain", "2"},
    };
    for (const Row& r : rows) {
        // Limits the count below to this row's publications.
        b->clear();
        const Json::Value message = Settings(r.path, Parse(r.value));
        if (*r.error) {
            try {
                net->configure(message);
                ADD_FAILURE() << r.path << " " << r.value << " was accepted";
            } catch (const std::runtime_error& e) {
                // A star accepts the exception whatever its text.
                if (*r.error != '*') {
                    EXPECT_STREQ(e.what(), r.error);
                }
            }
        } else {
            net->configure(message);
        }
        const auto published = Published(*b);
        EXPECT_EQ(published.size(), r.publications) << r.path << " " << r.value;
        // Each publication repeats the whole message as sent, even when it is one of two for the
        // same block.
        for (const auto& p : published) EXPECT_EQ(Text(p), Text(message));
        Json::Value at = doc();
        std::string step;
        std::istringstream steps(r.member);
        // Walks the path one step at a time: interfaces.0.netmask becomes a member, then array
        // index 0 because the step starts with a digit, then a member again.
        while (std::getline(steps, step, '.'))
            at = std::isdigit(step[0]) ? at[std::stoi(step)] : at[step];
        EXPECT_EQ(Text(at), r.expected) << r.path << " " << r.value;
    }
    // The value sent as request is shown as sync, 3 in its row, and must not appear under its own
    // name as well.
    EXPECT_FALSE(doc()["clock"].isMember("request"));
    EXPECT_EQ(net->clock_domain(), "PTPv2 2");
    // Only a differing interface value counts as a change of the interface.
    EXPECT_EQ(net->changes, 1);
}

}  // namespace
}  // namespace device::testing
