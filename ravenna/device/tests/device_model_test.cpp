/*
 * Drives a device through the fixture and judges it by what it leaves behind: the log of session
 * hooks, the JSON document, and the messages that reach the clients a and b. Where a test compares
 * a whole log or counts messages, it calls clear() after its setup so that entries from the setup
 * stay out. Some collaborators are not passed to the device but found through the resolver, so a
 * test that registers a double there also unregisters it.
 */
#include "ravenna/device/tests/device_fixture.h"

#include <thread>

namespace device::testing {
namespace {

// Ids 5 and 9 make the first new id 10. From then on the sequence ignores what is present:
// clearing the sessions or adding sink 40 does not move it, and a second device continues it with
// 13.
TEST_F(DeviceTest, FirstIdFollowsTheLargestPresentAndLaterIdsNeverRepeat) {
    dev->add_source(5);
    dev->add_sink(9);
    EXPECT_EQ(dev->new_session_id(), 10u);
    dev->ClearSessions();
    EXPECT_EQ(dev->new_session_id(), 11u);
    dev->add_sink(40);  // the sequence is seeded once
    EXPECT_EQ(dev->new_session_id(), 12u);
    auto other = make_device();
    EXPECT_EQ(other->new_session_id(), 13u);
}

// Each thread writes only its own vector, so the id sequence is what the threads contend for. 4000
// distinct ids from 1 to 4000 mean no repeat and no gap; the exact ends need a sequence that
// starts afresh for this test.
TEST_F(DeviceTest, TwoDevicesOnTwoThreadsNeverShareAnId) {
    auto other = make_device();
    std::vector<uint32_t> ids[2];
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) ids[0].push_back(dev->new_session_id());
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) ids[1].push_back(other->new_session_id());
    });
    t1.join();
    t2.join();
    std::set<uint32_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 4000u);
}

TEST_F(DeviceTest, RateChange) {
    dev->add_source(1);
    dev->add_sink(2);
    clear();
    dev->ChangeSamplingRate(48000);  // the current rate
    EXPECT_TRUE(dev->log.empty());
    EXPECT_TRUE(a->messages().empty());

    dev->ChangeSamplingRate(96000);
    // Sinks go down before sources and come back before them, and the new rate is applied while
    // both are stopped.
    EXPECT_EQ(dev->log, (Log{"sink 2 stop", "source 1 stopped", "apply 96000", "sink 2 apply_sdp",
                             "source 1 started"}));
    EXPECT_EQ(dev->doc()["ios"][0]["configuration"]["sampleRate"].asUInt(), 96000u);
    // One rate change makes one message per client, and its value carries the changed member
    // alone, not the whole configuration.
    for (auto& c : {a, b}) {
        ASSERT_EQ(c->messages().size(), 1u);
        EXPECT_EQ(
            Text(c->messages()[0]["data"]),
            R"({"path":"$.ios[?(@.id==\"Audio Device\")][0].configuration","value":{"sampleRate":96000}})");
    }

    // A rate the engine refuses stops and restarts the sessions and publishes the rate kept.
    clear();
    dev->ChangeSamplingRate(192000);
    EXPECT_EQ(dev->doc()["ios"][0]["configuration"]["sampleRate"].asUInt(), 96000u);
    ASSERT_EQ(a->messages().size(), 1u);
    EXPECT_EQ(a->messages()[0]["data"]["value"]["sampleRate"].asUInt(), 96000u);
}

TEST_F(DeviceTest, CapabilityListHolds44100Before48000UpToTimes256) {
    struct Case {
        std::set<unsigned> supported;
        std::vector<unsigned> listed;
    };
    std::set<unsigned> every;
    std::vector<unsigned> every_listed;
    // Nine doublings, from 1 to 256, with the two families side by side: 44100, 48000, 88200,
    // 96000 and so on up to 11289600 and 12288000.
    for (unsigned f = 1; f <= 256; f *= 2) {
        every.insert({44100 * f, 48000 * f});
        every_listed.insert(every_listed.end(), {44100 * f, 48000 * f});
    }
    every.insert(44100 * 512);  // beyond the last factor: never listed
    // One device goes through all the cases, so a refresh has to replace the previous list, not
    // add to it. With nothing supported the list is empty, yet the configured 48000 stays.
    for (const Case& c :
         {Case{every, every_listed}, Case{{48000, 88200}, {48000, 88200}}, Case{{}, {}}}) {
        dev->supported = c.supported;
        dev->RefreshCapabilities();
        Json::Value doc = dev->doc();
        ASSERT_EQ(doc["ios"].size(), 1u);
        std::vector<unsigned> listed;
        for (const auto& r : doc["ios"][0]["capabilities"]["sampleRate"])
            listed.push_back(r.asUInt());
        EXPECT_EQ(listed, c.listed);
        EXPECT_TRUE(doc["ios"][0]["configured"].asBool());
        EXPECT_EQ(doc["ios"][0]["configuration"]["sampleRate"].asUInt(), 48000u);
    }
}

TEST_F(DeviceTest, StateLayout) {
    // Added as 3, then 1, to show that the state lists sources by id and not in the order of
    // adding.
    dev->add_source(3, Parse(R"({"name":"s3"})"));
    dev->add_source(1, Parse(R"({"name":"s1"})"));
    dev->add_sink(2, Parse(R"({"name":"k2"})"));
    Json::Value st;
    dev->state(st);
    std::vector<std::string> members = st.getMemberNames();
    EXPECT_EQ(members, (std::vector<std::string>{"_buildnr", "ios", "network", "sessions"}));
    EXPECT_EQ(st["_buildnr"].asString(), "vesk 1.0-0 (0)");
    EXPECT_EQ(st["network"]["hostname"].asString(), "node");
    ASSERT_EQ(st["sessions"]["sources"].size(), 2u);
    EXPECT_EQ(st["sessions"]["sources"][0]["name"].asString(), "s1");
    EXPECT_EQ(st["sessions"]["sources"][1]["name"].asString(), "s3");
    EXPECT_EQ(st["sessions"]["sinks"][0]["name"].asString(), "k2");
    // Only identity, clockDomain and ios live in the document; the rest is added to the copy.
    EXPECT_FALSE(dev->doc().isMember("_buildnr"));
    EXPECT_FALSE(dev->doc().isMember("sessions"));
}

TEST_F(DeviceTest, SessionHooks) {
    dev->add_source(1, Parse(R"({"name":"same"})"));
    dev->add_source(2, Parse(R"({"name":"same"})"));
    EXPECT_EQ(dev->find_source_by_name("same")->id(), 2u);  // the last equal name wins
    EXPECT_FALSE(dev->find_source_by_name("other"));
    dev->add_sink(3);
    clear();
    // Both sources are stopped before the first of them is announced.
    dev->StopSessions(true);
    EXPECT_EQ(dev->log, (Log{"sink 3 stop", "source 1 stopped", "source 2 stopped",
                             "source 1 announce", "source 2 announce"}));
    clear();
    EXPECT_TRUE(dev->RestartSources());
    EXPECT_EQ(dev->log, (Log{"source 1 restart", "source 2 restart"}));
}

class recording_membership : public clock_group_membership {
public:
    bool JoinMulticastGroup(const std::string&) override { return true; }
    bool LeaveMulticastGroup(const std::string& group) override {
        // Recorded before the throw, so that a failed leave still counts as an attempt.
        left.push_back(group);
        if (fail) throw std::runtime_error("leave failed");
        return true;
    }
    std::vector<std::string> left;
    bool fail = false;
};

TEST_F(DeviceTest, ClearSessionsLeavesTheJoinedGroupOnceAndSwallowsItsError) {
    auto membership = std::make_shared<recording_membership>();
    membership->fail = true;
    tools::resolver::register_instance<clock_group_membership>(membership);
    dev->add_source(1);
    dev->set_joined_clock_group("224.0.1.129");
    dev->ClearSessions();
    // The group must be forgotten even though leaving it threw; otherwise this second call would
    // record it again.
    dev->ClearSessions();
    tools::resolver::unregister<clock_group_membership>();
    EXPECT_EQ(membership->left, std::vector<std::string>{"224.0.1.129"});
    EXPECT_TRUE(dev->sources().empty());
}

class fixed_endpoint : public listening_endpoint {
public:
    std::string local_address() override { return "192.0.2.171"; }
};

TEST_F(DeviceTest, SsrcCarriesACounterAndTheNodeAddressLowHalf) {
    tools::resolver::register_instance<listening_endpoint>(std::make_shared<fixed_endpoint>());
    // The address ends in 2 and 171, which is 02 and AB in hex. With the counter in the upper 16
    // bits the results are 0x000102AB and then 0x000202AB.
    EXPECT_EQ(dev->NewSsrc(), (1u << 16) + 0x02ABu);
    EXPECT_EQ(dev->NewSsrc(), (2u << 16) + 0x02ABu);
    tools::resolver::unregister<listening_endpoint>();
    // The address is looked up anew for this call: once the endpoint is unregistered, nothing
    // remembered from the earlier calls stands in for it.
    EXPECT_THROW(dev->NewSsrc(), std::runtime_error);
}

}  // namespace
}  // namespace device::testing
