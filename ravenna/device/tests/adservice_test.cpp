// The advertisement service over the scripted DNS-SD client: which registrations it makes,
// keeps and withdraws, and the set of sessions other nodes offer.

#include "ravenna/device/adservice.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace device {
namespace {

using Lines = std::vector<std::string>;

class AdserviceTest : public ::testing::Test {
protected:
    // The calls made after the constructor's browse.
    Lines Calls() {
        Lines all = client->calls();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mark));
        mark += all.size();
        return all;
    }

    std::size_t mark = 0;
    std::shared_ptr<zeroconf::scripted_client> client =
        std::make_shared<zeroconf::scripted_client>(4);
    std::unique_ptr<zeroconf_adservice> ads = [this] {
        auto a = std::make_unique<zeroconf_adservice>(client, 8080);
        EXPECT_EQ(client->calls(), Lines{"browse _ravenna_session._sub._rtsp._tcp"});
        mark = 1;
        return a;
    }();
};

TEST_F(AdserviceTest, NodeRegistrationsCarryThePortAndTheSubTypes) {
    ads->register_node_subtypes("V P (on h)", {"_corvane_tessel"});
    ads->register_node("N");
    EXPECT_EQ(Calls(), (Lines{"register V P (on h) _http._tcp 8080 _ravenna _corvane_tessel",
                              "register V P (on h) _rtsp._tcp 8080 _ravenna _corvane_tessel",
                              "register N _http._tcp 8080", "register N _rtsp._tcp 8080"}));
    // An empty vendor (or extra sub-type) is left out.
    ads->register_node_subtypes("V P (on h)", {""});
    auto session = ads->register_session("S", "", nullptr);
    auto tagged = ads->register_session("T", "_extra", nullptr);
    EXPECT_EQ(Calls(),
              (Lines{"register V P (on h) _http._tcp 8080 _ravenna",
                     "register V P (on h) _rtsp._tcp 8080 _ravenna",
                     "withdraw V P (on h) _http._tcp 8080 _ravenna _corvane_tessel",
                     "withdraw V P (on h) _rtsp._tcp 8080 _ravenna _corvane_tessel",
                     "register S _rtsp._tcp 8080 _ravenna_session (answer later)",
                     "register T _rtsp._tcp 8080 _ravenna_session _extra (answer later)"}));
    session.reset();
    EXPECT_EQ(Calls(), Lines{"withdraw S _rtsp._tcp 8080 _ravenna_session"});
}

TEST_F(AdserviceTest, ARenameReplacesThePlainPairAndAnEmptyNameWithdrawsIt) {
    ads->register_node_subtypes("Sub", {});
    ads->register_node("Old");
    Calls();
    ads->register_node("Old");  // the pair holds it already: registering again would collide
    EXPECT_EQ(Calls(), Lines{});
    ads->register_node("New");
    EXPECT_EQ(Calls(), (Lines{"register New _http._tcp 8080", "register New _rtsp._tcp 8080",
                              "withdraw Old _http._tcp 8080", "withdraw Old _rtsp._tcp 8080"}));
    ads->register_node("");
    EXPECT_EQ(Calls(), (Lines{"withdraw New _http._tcp 8080", "withdraw New _rtsp._tcp 8080"}));
    ads.reset();  // the sub-typed pair lived until now, and the browse with it
    EXPECT_EQ(Calls(), (Lines{"withdraw Sub _http._tcp 8080 _ravenna",
                              "withdraw Sub _rtsp._tcp 8080 _ravenna",
                              "end browse _ravenna_session._sub._rtsp._tcp"}));
}

TEST_F(AdserviceTest, AFailedRegistrationKeepsThePreviousOnes) {
    ads->register_node_subtypes("Sub", {});
    ads->register_node("Old");
    Calls();

    // Plain pair: the new "_http._tcp" one is withdrawn again, the old pair stays.
    client->fail_type = "_rtsp._tcp";
    EXPECT_THROW(ads->register_node("New"), std::runtime_error);
    EXPECT_EQ(Calls(), (Lines{"register New _http._tcp 8080", "register New _rtsp._tcp 8080",
                              "withdraw New _http._tcp 8080"}));
    // Sub-typed pair: each is kept once registered.
    EXPECT_THROW(ads->register_node_subtypes("Sub2", {}), std::runtime_error);
    EXPECT_EQ(Calls(), (Lines{"register Sub2 _http._tcp 8080 _ravenna",
                              "register Sub2 _rtsp._tcp 8080 _ravenna",
                              "withdraw Sub _http._tcp 8080 _ravenna"}));

    client->fail_type.clear();
    ads->register_node("Old");  // still held: nothing to do
    EXPECT_EQ(Calls(), Lines{});
}

TEST_F(AdserviceTest, EmptyNamesAreRefusedAndNothingIsRegistered) {
    EXPECT_THROW(ads->register_node_subtypes("", {"_v"}), std::runtime_error);
    try {
        ads->register_session("", "", nullptr);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "'session_name' must not be empty");
    }
    EXPECT_EQ(Calls(), Lines{});
}

TEST_F(AdserviceTest, SessionsAreCountedPerNameAndInterface) {
    EXPECT_EQ(ads->session_names(), Lines{});
    struct Step {
        const char* event;
        const char* name;
        int iface;
        Lines names;
    };
    const Step steps[] = {
        {"+", "b", 2, {"b"}},
        {"+", "B", 2, {"B", "b"}},
        {"+", "a", 2, {"B", "a", "b"}},  // byte order
        {"+", "a", 3, {"B", "a", "b"}},  // seen on a second interface: held once
        {"-", "a", 2, {"B", "a", "b"}},  // still offered on interface 3
        {"-", "a", 3, {"B", "b"}},
        {"-", "a", 3, {"B", "b"}},  // unknown removal changes nothing
        {"-", "B", 2, {"b"}},
    };
    for (const auto& s : steps) {
        if (s.event[0] == '+')
            client->appear(s.name, s.iface);
        else
            client->disappear(s.name, s.iface);
        EXPECT_EQ(ads->session_names(), s.names) << s.event << s.name << s.iface;
    }
}

}  // namespace
}  // namespace device
