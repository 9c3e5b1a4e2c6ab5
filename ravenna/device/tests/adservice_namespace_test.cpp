// The node's advertisement against real mDNS daemons: the node runs in the local namespace with
// its daemon, and the peer namespace's daemon tools look at what it registers and offer sessions.

#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/sdk/zeroconf/avahi_client.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/adservice.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace device {
namespace {

using platform::testing::NetNamespaces;
using tools::resolver;
using namespace std::chrono_literals;

// Shared by the whole suite, because setting up namespaces and daemons is done once. A null
// pointer makes each test of the fixture skip, with g_why as the reason.
std::unique_ptr<NetNamespaces> g_spaces;
std::string g_why;
// Each namespace has its own daemon on its own bus: the node's client is pointed at the local one,
// the command line tools at the peer's.
std::string g_localBus;
std::string g_peerBus;

// Polls `done` every 50 ms until it holds or the limit passes. The limit is checked only between
// polls, so a slow `done` can overrun it.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look, so that a condition that came true during the final sleep still counts.
    return done();
}

// The browse tool's parsable lines with its \DDD escapes undone.
std::string PeerBrowse(const std::string& type) {
    std::string out;
    // "-a": every type.
    g_spaces->CaptureInPeer(type == "-a" ? std::vector<std::string>{"avahi-browse", "-artpk"}
                                         : std::vector<std::string>{"avahi-browse", "-rtpk", type},
                            &out, {"DBUS_SYSTEM_BUS_ADDRESS=" + g_peerBus});
    // The tool writes a space in a name as \032, so "Session\032One" has to become "Session One"
    // before a test can search for it.
    std::string plain;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && i + 3 < out.size() && isdigit(out[i + 1]) && isdigit(out[i + 2]) &&
            isdigit(out[i + 3])) {
            // The three digits are decimal, not octal: "032" gives 32, the space. Skipping 3 here
            // and 1 in the loop header passes the whole escape.
            plain += static_cast<char>(std::stoi(out.substr(i + 1, 3)));
            i += 3;
        } else if (out[i] == '\\' && i + 1 < out.size()) {
            // A backslash before anything else stands for that character itself, as in an escaped
            // dot.
            plain += out[++i];
        } else {
            plain += out[i];
        }
    }
    return plain;
}

// A resolved record of this node's host as the peer lists it.
std::string Record(const std::string& name, const std::string& type, unsigned port) {
    // The fields are the tool's own order: resolved mark, interface, protocol, name, type, domain,
    // host, address, port. The closing semicolon keeps port 80 from matching a line that says
    // 8080.
    return "=;peer0;IPv4;" + name + ";" + type + ";local;tarnnode.local;192.0.2.2;" +
           std::to_string(port) + ";";
}

bool PeerSees(const std::string& type, const std::string& text) {
    // Each poll runs the browse tool afresh, so a record that arrives late is found by a later
    // run.
    return Eventually([&] { return PeerBrowse(type).find(text) != std::string::npos; });
}

// Offers a service from the peer and returns the tool's process id, or -1 if the name is not
// established in 15 seconds. `session` adds the sub-type that makes it a session in the node's
// eyes.
pid_t PeerPublish(const std::string& name, unsigned port, bool session, const std::string& log) {
    std::vector<std::string> argv = {"avahi-publish-service"};
    if (session) argv.push_back("--subtype=_ravenna_session._sub._rtsp._tcp");
    argv.insert(argv.end(), {name, "_rtsp._tcp", std::to_string(port)});
    const std::string file = g_spaces->Directory() + "/" + log;
    const pid_t pid = g_spaces->StartInPeer(argv, file, {"DBUS_SYSTEM_BUS_ADDRESS=" + g_peerBus});
    // Waiting for this text means the peer really holds the name when the test goes on, which the
    // name collision test depends on.
    if (!platform::testing::WaitForFileText(file, "Established under name", 15000)) return -1;
    return pid;
}

// Runs each test against a fresh node in the local namespace, while the namespaces and both
// daemons last for the whole suite. What the node registers is judged from the peer's side, by
// comparing browse lines with those built from the node's own port, name and sub-typed name.
class NodeAdvertisementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_spaces = NetNamespaces::Create(&g_why);
        if (!g_spaces) return;
        // The link gets its address before the daemons start; Record expects this address in each
        // line.
        if (!g_spaces->AddLocalAddress("192.0.2.2/24")) {
            g_why = "no address on the link";
            g_spaces.reset();
            return;
        }
        g_localBus = g_spaces->StartDnsSdInLocal("tarnnode", &g_why);
        g_peerBus = g_localBus.empty() ? "" : g_spaces->StartDnsSdInPeer("tarnpeer", &g_why);
        // Both daemons are needed. Dropping the namespaces here turns a partial setup into a skip,
        // with the reason already in g_why.
        if (g_localBus.empty() || g_peerBus.empty()) g_spaces.reset();
    }
    static void TearDownTestSuite() { g_spaces.reset(); }

    void SetUp() override {
        // The skip leaves SetUp at once, but TearDown still runs, which is why it tests node_,
        // g_spaces and folder_ before using them.
        if (!g_spaces) GTEST_SKIP() << g_why;
        // Set before Init, so that the client the factory makes finds the local namespace's daemon
        // and not the machine's own.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", g_localBus.c_str(), 1);
        tolan_base::set_zeroconf_factory([](int i) {
            return std::make_shared<zeroconf::avahi_client>(i, zeroconf::avahi_settings{5000ms});
        });
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/tarn_ads_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::filesystem::create_directories(folder_ + "/web");
        // The node's sockets (and the threads that serve them) belong to the local namespace.
        ASSERT_TRUE(g_spaces->EnterLocal());
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = -1;  // "none": every interface, never this host only
        card.m_strAddress = "192.0.2.2";
        node_ = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        const bool ok =
            node_->Init({&manager_, nullptr}, card, "0", folder_ + "/web", folder_ + "/cfg");
        // The node's start-up output is kept aside and shown only if Init fails.
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        // The records must carry the port the server really listens on, so it is read back from
        // the server.
        port_ = resolver::resolve<httprtsp::server>()->local_endpoint().port();
        ads_ = resolver::resolve<adservice>();
        // A borrowed pointer: the device belongs to the node, and TearDown clears it before
        // stopping the node.
        device_ = dynamic_cast<standard_device*>(GetRavennaDevice());
        ASSERT_NE(device_, nullptr);
        Json::Value state;
        device_->state(state);
        name_ = state["identity"]["name"].asString();
        const std::string host = platform::net::HostName().value_or(std::string());
        // Rebuilds the name the node gives its sub-typed pair: vendor V, product P and host h make
        // "V P (on h)".
        subtyped_ = state["identity"]["vendor"].asString() + " " +
                    state["identity"]["product"].asString() + " (on " + host + ")";
    }
    // Undoes SetUp in reverse. The test's share of the advertisement service goes first, so that
    // it does not outlive Stop, and the namespace is left only after the node and its sockets are
    // gone.
    void TearDown() override {
        ads_.reset();
        device_ = nullptr;
        if (node_) {
            ::testing::internal::CaptureStdout();
            node_->Stop();
            ::testing::internal::GetCapturedStdout();
        }
        node_.reset();
        // The resolver is shared by the whole process, so these two are taken out before the next
        // test builds its node.
        resolver::unregister<tools::io_service_helper>();
        resolver::unregister<cometd::handler>();
        tolan_base::set_zeroconf_factory(nullptr);
        if (g_spaces) g_spaces->LeaveLocal();
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // Renames through a settings message, as a client would, so the test covers the device's
    // handling and not only the advertisement service.
    void Rename(const std::string& name) {
        Json::Value message;
        message["path"] = "$.identity.name";
        message["value"] = name;
        ::testing::internal::CaptureStdout();
        device_->configure(message);
        ::testing::internal::GetCapturedStdout();
    }
    std::string IdentityName() {
        Json::Value state;
        device_->state(state);
        return state["identity"]["name"].asString();
    }

    std::string folder_;
    testing::manager_double manager_;
    std::unique_ptr<CTessel_Tolan> node_;
    unsigned port_ = 0;
    std::shared_ptr<adservice> ads_;
    standard_device* device_ = nullptr;
    std::string name_;
    std::string subtyped_;
};

TEST_F(NodeAdvertisementTest, ThePeerSeesEveryRecordKindWithTheServersPort) {
    std::mutex lock;
    std::condition_variable answered;
    bool registered = false;
    // The handle is declared after the mutex, condition and flag its callback uses, so it is
    // released before they are destroyed.
    auto session = ads_->register_session("Session One", "", [&](zeroconf::registration_state s) {
        std::lock_guard guard(lock);
        // A failed registration leaves the flag false, so the wait below runs out its 15 seconds
        // and the expectation fails.
        registered = s == zeroconf::registration_state::registered;
        answered.notify_all();
    });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(answered.wait_for(guard, 15s, [&] { return registered; }));
    }
    // Left is the type the peer browses, right the line it must get. Browsing a sub-type lists the
    // service under its plain type, which is why the two differ.
    const std::pair<const char*, std::string> rows[] = {
        {"_ravenna._sub._http._tcp", Record(subtyped_, "_http._tcp", port_)},
        {"_corvane_tessel._sub._http._tcp", Record(subtyped_, "_http._tcp", port_)},
        {"_ravenna._sub._rtsp._tcp", Record(subtyped_, "_rtsp._tcp", port_)},
        {"_corvane_tessel._sub._rtsp._tcp", Record(subtyped_, "_rtsp._tcp", port_)},
        {"_http._tcp", Record(name_, "_http._tcp", port_)},
        {"_rtsp._tcp", Record(name_, "_rtsp._tcp", port_)},
        {"_ravenna_session._sub._rtsp._tcp", Record("Session One", "_rtsp._tcp", port_)},
    };
    for (const auto& [type, record] : rows)
        EXPECT_TRUE(PeerSees(type, record)) << type << "\n" << record;
    // The plain name is not tagged.
    EXPECT_EQ(PeerBrowse("_ravenna._sub._rtsp._tcp").find(";" + name_ + ";"), std::string::npos);
}

TEST_F(NodeAdvertisementTest, ARenameReplacesThePlainPairAndAnEmptyNameWithdrawsIt) {
    // One look at every service type per poll: the records that must be there, and must not.
    const auto peerShows = [&](const std::vector<std::string>& there,
                               const std::vector<std::string>& gone) {
        return Eventually([&] {
            // Both lists are checked against the same snapshot, so new records present and old
            // ones absent must hold together, not at two different moments.
            const std::string all = PeerBrowse("-a");
            for (const auto& r : there)
                if (all.find(r) == std::string::npos) return false;
            for (const auto& r : gone)
                if (all.find(r) != std::string::npos) return false;
            return true;
        });
    };
    const std::string subtypedHttp = Record(subtyped_, "_http._tcp", port_);
    const std::string subtypedRtsp = Record(subtyped_, "_rtsp._tcp", port_);
    // The old name must have been visible first; otherwise its absence after the rename would
    // prove nothing.
    ASSERT_TRUE(peerShows({Record(name_, "_rtsp._tcp", port_)}, {}));

    Rename("Renamed Node");
    EXPECT_EQ(IdentityName(), "Renamed Node");
    // The sub-typed pair is among the records that must remain: a rename touches only the plain
    // pair.
    EXPECT_TRUE(
        peerShows({Record("Renamed Node", "_http._tcp", port_),
                   Record("Renamed Node", "_rtsp._tcp", port_), subtypedHttp, subtypedRtsp},
                  {Record(name_, "_http._tcp", port_), Record(name_, "_rtsp._tcp", port_)}));

    // Goes to the service directly, since this is about the advertisement and not the device's
    // identity.
    ads_->register_node("");
    EXPECT_TRUE(
        peerShows({subtypedHttp, subtypedRtsp}, {Record("Renamed Node", "_http._tcp", port_),
                                                 Record("Renamed Node", "_rtsp._tcp", port_)}));
}

// When the peer already holds the new name, the registration fails and the rename must be undone
// as a whole: the identity keeps its old name and the old records stay visible.
TEST_F(NodeAdvertisementTest, ARenameToANameAPeerHoldsKeepsTheOldName) {
    ASSERT_GT(PeerPublish("Studio", 9000, false, "studio.log"), 0);
    Rename("Studio");
    EXPECT_EQ(IdentityName(), name_);
    for (const char* type : {"_http._tcp", "_rtsp._tcp"})
        EXPECT_TRUE(PeerSees(type, Record(name_, type, port_))) << type;
    // The peer holds "Studio" as _rtsp._tcp only, so the _http._tcp half could be registered
    // before the other collides. This checks that no such half is left behind.
    const std::string seen = PeerBrowse("_http._tcp");
    EXPECT_EQ(seen.find(Record("Studio", "_http._tcp", port_)), std::string::npos) << seen;
}

// Published as zeta then Alpha, the names must come back in sorted order. The third service has no
// session sub-type and must not appear, which the exact comparisons check at each stage.
TEST_F(NodeAdvertisementTest, APeersSessionsAreListedSortedUntilTheyLeave) {
    const pid_t zeta = PeerPublish("zeta", 5004, true, "zeta.log");
    const pid_t alpha = PeerPublish("Alpha", 5006, true, "alpha.log");
    const pid_t plain = PeerPublish("NotASession", 5008, false, "plain.log");
    ASSERT_GT(zeta, 0);
    ASSERT_GT(alpha, 0);
    ASSERT_GT(plain, 0);
    using Names = std::vector<std::string>;
    EXPECT_TRUE(Eventually([&] { return ads_->session_names() == Names{"Alpha", "zeta"}; }));
    g_spaces->Stop(zeta, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return ads_->session_names() == Names{"Alpha"}; }));
    g_spaces->Stop(alpha, SIGTERM);
    // The untagged service is still running here, so an empty list also shows that it was not
    // counted.
    EXPECT_TRUE(Eventually([&] { return ads_->session_names().empty(); }));
    g_spaces->Stop(plain, SIGTERM);
}

// Looks at the packets themselves instead of a daemon's view, which could come from its cache.
TEST_F(NodeAdvertisementTest, TheNewNamesRecordsGoOutOnTheLink) {
    const std::string log = g_spaces->Directory() + "/mdns.log";
    // Every mDNS answer the node's host sends, as it comes: the owner names and SRV ports.
    const pid_t shark =
        g_spaces->StartInPeer({"tshark", "-l", "-n", "-i", NetNamespaces::kPeerInterface, "-f",
                               "udp port 5353 and src host 192.0.2.2", "-Y", "mdns", "-T", "fields",
                               "-e", "dns.resp.name", "-e", "dns.srv.port"},
                              log);
    // The capture takes only what the node's host sends, so the peer's own traffic cannot satisfy
    // the checks. Output is flushed per packet, which lets the log be polled while the capture
    // runs.
    ASSERT_GT(shark, 0);
    // The rename must wait until the capture is running, or its announcements could pass unseen.
    ASSERT_TRUE(platform::testing::WaitForFileText(log, "Capturing on", 15000));
    Rename("Wire Name");
    for (const char* type : {"_http._tcp", "_rtsp._tcp"}) {
        EXPECT_TRUE(platform::testing::WaitForFileText(
            log, std::string("Wire Name.") + type + ".local", 15000))
            << type;
    }
    // The port is looked for as plain text anywhere in the log, where the SRV field prints it.
    EXPECT_TRUE(platform::testing::WaitForFileText(log, std::to_string(port_), 15000));
    g_spaces->Stop(shark, SIGTERM);
}

// The peer's session reaches the node over two links.
TEST(TwoLinksTest, ASessionSeenOnTwoInterfacesStaysUntilItHasLeftBoth) {
    std::string why;
    auto spaces = NetNamespaces::Create(&why);
    if (!spaces) GTEST_SKIP() << why;
    ASSERT_TRUE(spaces->AddLocalAddress("192.0.2.2/24"));
    // A second link between the same two namespaces, so one published service is seen once per
    // interface.
    ASSERT_TRUE(spaces->AddLink("tarn1", "peer1", "198.51.100.2/24", "198.51.100.1/24"));
    const std::string local = spaces->StartDnsSdInLocal("tarnnode", &why);
    ASSERT_FALSE(local.empty()) << why;
    const std::string peer = spaces->StartDnsSdInPeer("tarnpeer", &why);
    ASSERT_FALSE(peer.empty()) << why;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", local.c_str(), 1);
    // The -1 stands for no particular interface, so that events from both links arrive.
    auto client = std::make_shared<zeroconf::avahi_client>(-1, zeroconf::avahi_settings{5000ms});
    auto ads = std::make_unique<zeroconf_adservice>(client, 8080);
    // A second browse of the same kind tells when each interface's event has come.
    struct counter : zeroconf::browser_listener {
        // Atomic, so the test can poll the counts while the client delivers events.
        std::atomic<int> added_count{0}, removed_count{0};
        void added(const std::string&, int) override { ++added_count; }
        void removed(const std::string&, int) override { ++removed_count; }
    };
    auto seen = std::make_shared<counter>();
    auto browse = client->browse("_rtsp._tcp", "_ravenna_session", "", seen);

    const std::string file = spaces->Directory() + "/twice.log";
    const pid_t publisher =
        spaces->StartInPeer({"avahi-publish-service", "--subtype=_ravenna_session._sub._rtsp._tcp",
                             "Twice", "_rtsp._tcp", "5004"},
                            file, {"DBUS_SYSTEM_BUS_ADDRESS=" + peer});
    ASSERT_TRUE(platform::testing::WaitForFileText(file, "Established under name", 15000));
    using Names = std::vector<std::string>;
    // Two events for one service, one per link. The service must still list the name once.
    ASSERT_TRUE(Eventually([&] { return seen->added_count == 2; }));
    EXPECT_EQ(ads->session_names(), Names{"Twice"});

    // One link goes: the session is still offered on the other.
    ASSERT_EQ(spaces->RunInLocal({"ip", "link", "set", "tarn1", "down"}), 0);
    ASSERT_TRUE(Eventually([&] { return seen->removed_count == 1; }));
    EXPECT_EQ(ads->session_names(), Names{"Twice"});
    spaces->Stop(publisher, SIGTERM);
    // Stopping the publisher ends the sighting on the remaining link, and only then may the name
    // go.
    EXPECT_TRUE(Eventually([&] { return ads->session_names().empty(); }));
    // Both browses end here, while the client and the daemons are still up.
    browse.reset();
    ads.reset();
}

// With no bus to reach, Init must fail and take back by itself whatever it had registered, and no
// configuration may be written.
TEST(NodeWithoutDaemonTest, InitFailsAndLeavesNothingRunning) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied because the setenv below may invalidate what getenv returned. `saved` is used
    // afterwards only to tell whether the variable was set at all.
    const std::string keep = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarn-no-bus", 1);
    tolan_base::set_zeroconf_factory([](int i) {
        return std::make_shared<zeroconf::avahi_client>(i, zeroconf::avahi_settings{200ms});
    });
    char pattern[] = "/tmp/tarn_ads_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    testing::manager_double manager;
    CNetworkInterfaceInfo card;
    card.m_strAddress = "127.0.0.1";
    {
        // The inner block destroys the node before the folder is searched, so a file written by
        // its destructor would be found too.
        CTessel_Tolan node;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(node.Init({&manager, nullptr}, card, "0", folder + "/web", folder + "/cfg"));
        ::testing::internal::GetCapturedStdout();
        // Checked while the node still exists: the clean-up has to come from the failed Init, not
        // from the destructor.
        EXPECT_FALSE(resolver::is_registered<zeroconf::client>());
        EXPECT_FALSE(resolver::is_registered<httprtsp::server>());
        EXPECT_FALSE(resolver::is_registered<device>());
    }
    // A half-started node saves no configuration.
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. Directories may remain; regular files may not.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    std::filesystem::remove_all(folder);
    // The factory and the environment belong to the process, so both are put back for tests that
    // run later.
    tolan_base::set_zeroconf_factory(nullptr);
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace device
