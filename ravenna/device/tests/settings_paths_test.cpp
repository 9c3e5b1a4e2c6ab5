/*
 * Checks what a settings update does to the device, from the path it names to the replies and
 * publications that follow. One table test calls the path resolver on its own. The others share a
 * fixture in which client a sends updates through the handler and client b only listens, so a test
 * can compare what the sender and the others are told. Effects are read from the device's log and
 * JSON state, and from what the network and ads objects recorded.
 */
#include "ravenna/device/tests/device_fixture.h"

namespace device::testing {
namespace {

// The resolver gets a value and the path where that value sits, and answers with the part of it
// that the pattern names. With the pattern $.identity.name and the path $.identity only .name is
// left to look up, so {"name":"N"} gives "N".
TEST(ResolvePath, Table) {
    struct Case {
        const char* pattern;
        const char* path;
        const char* value;
        const char* found;  // compact text, or nullptr for no answer
    };
    // The $.iden row shows that a path must end on a whole step: as plain text it begins the
    // pattern, and the rest would even be found in the value. An index past the end, an index too
    // long for an integer, a filter id of another JSON type and a filter over an object all give
    // no answer.
    const Case cases[] = {
        {"$.identity.name", "$", R"({"identity":{"name":"N"}})", R"("N")"},
        {"$.identity.name", "$.identity", R"({"name":"N"})", R"("N")"},
        {"$.identity.name", "$.identity.name", R"("N")", R"("N")"},
        {"$.identity.name", "$.network", R"({"name":"N"})", nullptr},
        {"$.identity.name", "$.identity", R"({"vendor":"V"})", nullptr},
        {"$.identity.name", "$.iden", R"({"tity":{"name":"N"}})", nullptr},
        {"$.identity.name", "", R"({"identity":{"name":"N"}})", nullptr},
        {"$.clockDomain.domain", "$", R"({"clockDomain":{"domain":4}})", "4"},
        {"$.ios[1].name", "$.ios", R"([{"name":"a"},{"name":"b"}])", R"("b")"},
        {"$.ios[2].name", "$.ios", R"([{"name":"a"},{"name":"b"}])", nullptr},
        {"$.ios[99999999999999999999].name", "$.ios", R"([{"name":"a"}])", nullptr},
        {"$.s[?(@.id==7)][0].name", "$", R"({"s":[{"id":3,"name":"a"},{"id":7,"name":"b"}]})",
         R"("b")"},
        {"$.s[?(@.id==7)][0].name", "$.s", R"([{"id":"7","name":"a"}])", nullptr},
        {"$.s[?(@.id==7)][0].name", "$", R"({"s":{"id":7}})", nullptr},
    };
    for (const Case& c : cases) {
        const Json::Value value = Parse(c.value);
        const Json::Value* got = standard_device::resolve_path(c.pattern, value, c.path);
        if (c.found == nullptr) {
            EXPECT_EQ(got, nullptr) << c.pattern << " at " << c.path;
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the pointer. A null
            // here ends the test and skips the remaining rows.
            ASSERT_NE(got, nullptr) << c.pattern << " at " << c.path;
            EXPECT_EQ(Text(*got), c.found) << c.pattern << " at " << c.path;
        }
    }
}

class SettingsTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        dev->add_source(7, Parse(R"({"name":"seven","io":"Audio Device"})"));
        dev->add_source(8, Parse(R"({"name":"eight","io":"Audio Device"})"));
        dev->add_sink(9, Parse(R"({"name":"nine"})"));
        // Comes last, so that messages recorded during set-up are not counted as effects of a
        // test's own update.
        clear();
    }
    // Sends the update from client a; returns the error of an unsuccessful reply, if any.
    std::string Send(const std::string& path, const Json::Value& value) {
        // Nothing is cleared beforehand, so the loop below can meet the reply to an earlier Send
        // first. Call clear() between sends when the returned error matters.
        handler->handle(a, Cometd("/service/ravenna/settings", Settings(path, value)));
        for (const auto& m : a->messages()) {
            // The first message with this member decides. A reply without an error text gives an
            // empty string too, so "" means either accepted or not answered.
            if (m.isMember("successful")) return m["error"].asString();
        }
        return "";
    }
    size_t Published(const std::shared_ptr<cometd::testing::recording_client>& c) {
        size_t n = 0;
        for (const auto& m : c->messages()) n += m["channel"].asString() == "/ravenna/settings";
        return n;
    }
};

TEST_F(SettingsTest, PathsAndTheirEffects) {
    struct Case {
        std::string path;
        const char* value;
        // Compared whole, so an empty log asserts that no session was touched.
        Log log;
        // Publications each client gets. A channel rename expects 0 and 1, as the sender is not
        // told of its own change, while a deleted session expects 1 and 1.
        size_t to_sender, to_others;
        bool refused;
    };
    const char* in = R"($.ios[?(@.id=="Audio Device")][0])";
    // An id that matches nothing, such as Other or 17, is accepted without effect, but an index or
    // id out of range is refused. 4294967296 is 2^32, one past the largest unsigned 32-bit value,
    // and 2147483648 is 2^31, one past the largest signed one.
    const Case cases[] = {
        // I/O channel names through the id filter (any quoted id) or the array position.
        {std::string(in) + ".ins[1]",
         R"({"name":"Vox"})",
         {"input renamed Audio Device 1 Vox"},
         0,
         1,
         false},
        {"$.ios[?(@.id=='Audio Device')][0].outs[0]",
         R"({"name":"Main L"})",
         {"output renamed Audio Device 0 Main L"},
         0,
         1,
         false},
        {R"($.ios[?(@.id=="Other")][0].ins[1])", R"({"name":"Vox"})", {}, 0, 0, false},
        {std::string(in) + ".ins[1]", R"({"label":"Vox"})", {}, 0, 0, false},
        {std::string(in) + ".ins[2000000000]", R"({"name":"Vox"})", {}, 0, 0, true},
        {"$.ios[0].ins[1]", R"({"name":"Vox"})", {}, 0, 1, false},
        {"$.ios[0].outs[2]", R"({"name":"Vox"})", {}, 0, 0, true},
        {"$.ios[0].ins[99999999999999999999]", R"({"name":"Vox"})", {}, 0, 0, true},
        {in, R"({"configured":false})", {}, 0, 1, false},
        // Sessions: change, delete, create, and ids out of range.
        {"$.sessions.sources[?(@.id==7)][0].streams[0]",
         R"({"codec":"L16"})",
         {"source 7 configure $.sessions.sources[?(@.id==7)][0].streams[0]",
          "source 8 configure null"},
         0,
         0,
         false},
        {"$.sessions.sources[?(@.id==7)][0].name", R"("x")", {}, 0, 0, false},
        {"$.sessions.sources[?(@.id==17)][0]", "null", {}, 0, 0, false},
        {"$.sessions.sources[?(@.id==17)][0]", R"({"name":"x"})", {}, 0, 0, false},
        {"$.sessions.sources[?(@.id==7)][0]",
         "null",
         {"source 7 stopped", "source 7 announce"},
         1,
         1,
         false},
        {"$.sessions.sinks[?(@.id==9)][0]", "null", {"sink 9 stop"}, 1, 1, false},
        {"$.sessions.sinks[?(@.id==9)][0]",
         R"({"delay":64})",
         {"sink 9 configure $.sessions.sinks[?(@.id==9)][0]"},
         0,
         0,
         false},
        {"$.sessions.sources[?(@.id==4294967296)][0]", "null", {}, 0, 0, true},
        {"$.sessions.sinks[?(@.id==2147483648)][0]", R"({"name":"x"})", {}, 0, 0, true},
        // Accepted and changing nothing.
        {"$.frame_size_at_1FS", "256", {}, 0, 0, false},
        {"$.nothing.here", "1", {}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " = " + c.value);
        // Rows delete and rename things that other rows address, so each gets a fresh device. This
        // call pairs with the SetUp the framework has already run, and the framework's final
        // TearDown pairs with the last SetUp here.
        TearDown();
        SetUp();
        const std::string before = Text(dev->doc());
        const std::string error = Send(c.path, Parse(c.value));
        EXPECT_EQ(!error.empty(), c.refused) << error;
        EXPECT_EQ(dev->log, c.log);
        EXPECT_EQ(Published(a), c.to_sender);
        EXPECT_EQ(Published(b), c.to_others);
        // A refusal must leave the state as it was. Accepted rows are not compared, since many of
        // them are meant to change it.
        if (c.refused) {
            EXPECT_EQ(Text(dev->doc()), before);
        }
    }
}

TEST_F(SettingsTest, NamesAndConfiguredLandInTheState) {
    Send(R"($.ios[?(@.id=="Audio Device")][0].ins[1])", Parse(R"({"name":"Vox"})"));
    Send("$.ios[0].outs[1]", Parse(R"({"name":"Mon"})"));
    Send(R"($.ios[?(@.id=="Audio Device")][0])", Parse(R"({"configured":false})"));
    const Json::Value io = dev->doc()["ios"][0];
    EXPECT_EQ(io["ins"][1]["name"].asString(), "Vox");
    EXPECT_EQ(io["outs"][1]["name"].asString(), "Mon");
    EXPECT_FALSE(io["configured"].asBool());
    // Writing to ins[1] must change the existing entry and not lengthen the array.
    EXPECT_EQ(io["ins"].size(), 2u);
    EXPECT_EQ(Text(b->messages()[0]["data"]),
              R"({"path":"$.ios[?(@.id==\"Audio Device\")][0].ins[1]","value":{"name":"Vox"}})");
}

TEST_F(SettingsTest, CreatedSessionsTakeTheNextIdAndArePublishedAsOneElementArrays) {
    // No session has id 0; an update addressed to it asks for a new one.
    Send("$.sessions.sinks[?(@.id==0)][0]", Parse(R"({"name":"new sink"})"));
    Send("$.sessions.sources[?(@.id==0)][0].streams[0]", Parse(R"({"name":"new source"})"));
    ASSERT_EQ(dev->sinks().size(), 2u);
    // Sources and sinks draw on one sequence of ids: 7, 8 and 9 are taken, so the sink gets 10 and
    // the source created after it gets 11.
    EXPECT_EQ(dev->sinks().rbegin()->first, 10u);
    EXPECT_EQ(dev->sources().rbegin()->first, 11u);
    // The new session is configured with the path of its collection, then the existing ones of the
    // same kind with null. A new sink does not touch the sources, nor a new source the sinks.
    EXPECT_EQ(dev->log, (Log{"sink 10 configure $.sessions.sinks", "sink 9 configure null",
                             "source 11 initialize", "source 11 configure $.sessions.sources",
                             "source 7 configure null", "source 8 configure null"}));
    ASSERT_EQ(b->messages().size(), 2u);
    EXPECT_EQ(
        Text(b->messages()[0]["data"]),
        R"({"path":"$.sessions.sinks","value":[{"id":10,"name":"new sink","state":{"code":0}}]})");
    EXPECT_EQ(b->messages()[1]["data"]["path"].asString(), "$.sessions.sources");

    // A session that refuses its first settings is not kept.
    clear();
    dev->fail_sinks = true;
    // The reply carries the sink's own error text, and the count below stays at 2, which is sinks
    // 9 and 10.
    EXPECT_EQ(Send("$.sessions.sinks[?(@.id==0)][0]", Parse("{}")), "no sink here");
    EXPECT_EQ(dev->sinks().size(), 2u);
}

TEST_F(SettingsTest, IdentityNameIsRegisteredStoredAndPublishedUnlessRegistrationFails) {
    ads->fail = true;
    ::testing::internal::CaptureStdout();
    // A failed registration is printed and not returned to the sender, so the reply holds no error
    // and the captured output is the only sign of it.
    EXPECT_EQ(Send("$", Parse(R"({"identity":{"name":"Lost"}})")), "");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "runtime error while standard_device::configure: Service registration failed.\n"),
              std::string::npos);
    EXPECT_FALSE(dev->doc()["identity"].isMember("name"));
    EXPECT_FALSE(dev->identity_name_configured());
    EXPECT_EQ(Published(b), 0u);

    ads->fail = false;
    Send("$.identity", Parse(R"({"name":"Studio C"})"));
    // Holds one entry, so the failed attempt with "Lost" left nothing behind.
    EXPECT_EQ(ads->registered, std::vector<std::string>{"Studio C"});
    EXPECT_EQ(dev->doc()["identity"]["name"].asString(), "Studio C");
    EXPECT_TRUE(dev->identity_name_configured());
    EXPECT_EQ(Published(a), 0u);
    EXPECT_EQ(Published(b), 1u);
}

TEST_F(SettingsTest, NetworkUpdatesAnnounceSourcesOnlyWhenTheClockDescriptionChanges) {
    Send("$.network", Parse(R"({"clock":{"domain":"0"}})"));
    // The network gets the update even when the clock stays the same; the count is cumulative and
    // reaches 2 after the second one.
    EXPECT_EQ(network->messages.size(), 1u);
    EXPECT_TRUE(dev->log.empty());
    Send("$.network.clock", Parse(R"({"clock":{"domain":"5"}})"));
    EXPECT_EQ(network->messages.size(), 2u);
    EXPECT_EQ(dev->log, (Log{"source 7 announce", "source 8 announce"}));
}

TEST_F(SettingsTest, RateByPathChangesTheEngineAndPublishesOnce) {
    Send(R"($.ios[?(@.id=="Audio Device")][0].configuration)", Parse(R"({"sampleRate":88200})"));
    EXPECT_EQ(dev->rate, 88200u);
    // Unlike a channel rename, a rate change is published to the sender as well.
    EXPECT_EQ(Published(a), 1u);
    EXPECT_EQ(Published(b), 1u);
    clear();
    Send(R"($.ios[?(@.id=="Audio Device")][0].configuration)", Parse(R"({"sampleRate":88200})"));
    // The same rate again is no change. The counts are unsigned, so a sum of 0 means neither
    // client got anything.
    EXPECT_EQ(Published(a) + Published(b), 0u);
    EXPECT_TRUE(dev->log.empty());
}

}  // namespace
}  // namespace device::testing
