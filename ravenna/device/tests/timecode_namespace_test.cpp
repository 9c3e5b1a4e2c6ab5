// The engine's timecode ports against real mDNS daemons: the peer's browse tool lists the three
// ports, the peer offers a timecode source with the publish tool, and the chosen source becomes
// the engine's guest with the peer's MAC address from the kernel's neighbour table.

#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/zeroconf/avahi_client.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/tessel_device_timecode.h"
#include "ravenna/device/tests/manager_double.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace device {
namespace {

using namespace std::chrono_literals;
using platform::testing::NetNamespaces;
using platform::testing::WaitForFileText;

// Polls `done` every 50 ms. The last call after the deadline catches a condition that turned true
// during the final sleep. `limit` bounds the loop and not a single call, so a slow `done` can
// overrun it.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// "aa:bb:..." of the peer end of the link.
std::vector<uint8_t> PeerMAC(NetNamespaces& spaces) {
    // An empty vector stands for every failure here: the tool did not run, its output has no
    // Ethernet address, or fewer than six hex fields were read. The caller tells them apart from
    // success by the size 6.
    std::string out;
    if (!spaces.CaptureInPeer({"ip", "-o", "link", "show", NetNamespaces::kPeerInterface}, &out))
        return {};
    const auto at = out.find("link/ether ");
    if (at == std::string::npos) return {};
    unsigned b[6];
    // 11 is the length of "link/ether ", so the scan starts at the first hex digit. `%x` needs an
    // `unsigned` target, hence the narrowing to bytes afterwards.
    if (std::sscanf(out.c_str() + at + 11, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
        6)
        return {};
    return {uint8_t(b[0]), uint8_t(b[1]), uint8_t(b[2]), uint8_t(b[3]), uint8_t(b[4]), uint8_t(b[5])};
}

TEST(TimecodePortsDnsSdTest, ThePortsAreListedAndAPublishedSourceBecomesTheGuest) {
    std::string why;
    auto spaces = NetNamespaces::Create(&why);
    if (!spaces) GTEST_SKIP() << why;
    ASSERT_TRUE(spaces->AddLocalAddress("192.0.2.2/24"));
    const std::string localBus = spaces->StartDnsSdInLocal("tarnnode", &why);
    ASSERT_FALSE(localBus.empty()) << why;
    const std::string peerBus = spaces->StartDnsSdInPeer("tarnpeer", &why);
    ASSERT_FALSE(peerBus.empty()) << why;
    // The D-Bus library reads this variable to find the system bus, so it has to be set before the
    // DNS-SD client is made. The peer's tools get their own bus through the environment passed to
    // each of them.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", localBus.c_str(), 1);

    testing::manager_double manager;
    testing::timecode_forward engine{manager};
    // Network namespaces belong to threads on Linux, and a new thread inherits the one of its
    // creator. Entering first makes the `if_nametoindex` below see the link's local end, and
    // threads started from here on stay in the same namespace.
    ASSERT_TRUE(spaces->EnterLocal());
    auto context = std::make_shared<timecode_context>();
    context->callback = &engine;
    context->zeroconf = std::make_shared<zeroconf::avahi_client>(
        static_cast<int>(if_nametoindex(NetNamespaces::kLocalInterface)),
        zeroconf::avahi_settings{5000ms});
    context->neighbour = [](uint32_t local, uint32_t peer, uint16_t port, uint8_t* mac) {
        return platform::net::KernelNeighbourMAC(local, peer, port, mac, 1s);
    };
    context->host_name = platform::net::HostName().value_or(std::string());
    auto timecode = std::make_unique<Ctessel_device_timecode>(context);
    ::testing::internal::CaptureStdout();
    // What `init` prints is captured and shown just when it fails.
    const bool initialised = timecode->init("192.0.2.2");
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(initialised) << printed;

    // The peer lists the three ports under the type and the vendor's sub-type.
    auto browse = [&](const std::string& type) {
        std::string out;
        // The flags resolve each entry, end after the current list and print fields separated by
        // semicolons. One call is therefore a snapshot, which is why the checks below repeat it
        // until the row turns up.
        spaces->CaptureInPeer({"avahi-browse", "-rtp", type}, &out,
                              {"DBUS_SYSTEM_BUS_ADDRESS=" + peerBus});
        return out;
    };
    const std::string host = platform::net::HostName().value_or(std::string());
    for (const auto& [port, name] : {std::pair{5014, "LTC_in"}, {5010, "TC_ref"}, {5012, "LTC_out"}}) {
        const std::string row = ";IPv4;" + host + "_" + name + ";_apple-midi._udp;local;" +
                                "tarnnode.local;192.0.2.2;" + std::to_string(port) + ";";
        EXPECT_TRUE(Eventually([&] { return browse("_apple-midi._udp").find(row) != std::string::npos; }))
            << name << "\n" << browse("_apple-midi._udp");
        EXPECT_TRUE(Eventually([&] {
            return browse("_corvane._sub._apple-midi._udp").find(row) != std::string::npos;
        })) << name;
    }

    // The peer offers a source; sink 0 (TC_ref) chooses it.
    const std::string log = spaces->Directory() + "/publish.log";
    const pid_t publisher = spaces->StartInPeer(
        {"avahi-publish-service", "Desk TC", "_apple-midi._udp", "5004"}, log,
        {"DBUS_SYSTEM_BUS_ADDRESS=" + peerBus});
    ASSERT_GT(publisher, 0);
    ASSERT_TRUE(WaitForFileText(log, "Established under name", 15000));
    // Forgets what the start sent, so that the guest found below can only come from this choice.
    manager.clear();
    Json::Value value;
    value["sinks"][0]["id"] = 0;
    value["sinks"][0]["source"] = "Desk TC";
    EXPECT_TRUE(timecode->set_state("", value));

    const std::vector<uint8_t> mac = PeerMAC(*spaces);
    ASSERT_EQ(mac.size(), 6u);
    std::vector<uint8_t> guest = {1};
    guest.insert(guest.end(), mac.begin(), mac.end());
    guest.insert(guest.end(), {0x01, 0x02, 0x00, 0xC0, 0x8C, 0x13});
    auto has = [&](uint32_t command, const std::vector<uint8_t>& bytes) {
        for (const auto& c : manager.commands())
            if (c.command == command && c.input == bytes) return true;
        return false;
    };
    ASSERT_TRUE(Eventually([&] { return has(52, guest); }));

    // The kernel's table, as the namespace's own tool shows it, holds the same address.
    std::string neighbours;
    ASSERT_TRUE(spaces->CaptureInLocal({"ip", "neigh", "show", "192.0.2.1"}, &neighbours));
    char text[18];
    // The buffer holds 17 characters and the terminator. The tool prints lower-case hex with two
    // digits per byte, so `%02x` is needed for the texts to match.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    EXPECT_NE(neighbours.find(text), std::string::npos) << neighbours;

    // The source leaves DNS-SD: the guest goes.
    ASSERT_TRUE(spaces->Stop(publisher, SIGTERM));
    // The removal has to carry the same 13 bytes as the command that set the guest.
    EXPECT_TRUE(Eventually([&] { return has(53, guest); }));

    ::testing::internal::CaptureStdout();
    // The ports go first, while the daemon's bus, the namespace and `engine`, which the context
    // holds as a bare pointer, are still there. Dropping the context then gives up the test's hold
    // on the DNS-SD client.
    timecode.reset();
    ::testing::internal::GetCapturedStdout();
    context.reset();
    spaces->LeaveLocal();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace device
