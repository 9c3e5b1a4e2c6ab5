// The DNS-SD client against real mDNS daemons: one in the local namespace (the client's, on its
// own system bus), one in the peer namespace where the daemon's own tools publish and browse.

#include "platform/sdk/zeroconf/avahi_client.h"
#include "platform/testing/net_namespaces.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::testing::NetNamespaces;
using namespace std::chrono_literals;

// Shared by the whole suite. It is null when the namespaces, the address or a daemon could not be
// set up, and g_why then holds the reason the tests are skipped with.
std::unique_ptr<NetNamespaces> g_spaces;
std::string g_why;
std::string g_peerBus;
pid_t g_localDaemon = -1;
pid_t g_peerDaemon = -1;

// Bounded poll of something outside the process (a peer's view).
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look after the deadline, since the sleep may have run past it just as the condition
    // came true.
    return done();
}

std::string PeerBrowse(const std::string& type) {
    std::string out;
    // -r resolves each entry, -t ends once the known entries are listed, -p prints
    // semicolon-separated lines and -k keeps the type as it is instead of a descriptive name.
    g_spaces->CaptureInPeer({"avahi-browse", "-rtpk", type}, &out,
                            {"DBUS_SYSTEM_BUS_ADDRESS=" + g_peerBus});
    return out;
}

// SessionOne, 9101 and _ravenna_session give: avahi-publish-service
// --subtype=_ravenna_session._sub._rtsp._tcp SessionOne _rtsp._tcp 9101. A pid is returned only
// once the tool's log shows the name as established, so callers may count on it being taken;
// without that within 15 seconds the result is -1.
pid_t PeerPublish(const std::string& name, unsigned port, const std::string& subtype,
                  const std::string& log) {
    std::vector<std::string> argv = {"avahi-publish-service"};
    if (!subtype.empty()) argv.push_back("--subtype=" + subtype + "._sub._rtsp._tcp");
    argv.insert(argv.end(), {name, "_rtsp._tcp", std::to_string(port)});
    const std::string file = g_spaces->Directory() + "/" + log;
    const pid_t pid = g_spaces->StartInPeer(argv, file, {"DBUS_SYSTEM_BUS_ADDRESS=" + g_peerBus});
    if (!platform::testing::WaitForFileText(file, "Established under name", 15000)) return -1;
    return pid;
}

// Collects events from the DNS-SD thread.
class events {
public:
    void add(std::string line) {
        {
            std::lock_guard guard(lock_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    // Lines are kept, so one that came before the call is found too. The whole line has to match.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = 15s) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            for (const auto& l : lines_)
                if (l == line) return true;
            return false;
        });
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

struct browse_events : zeroconf::browser_listener, events {
    void added(const std::string& name, int iface) override {
        // An index that is not positive changes the line, so a test waiting for the plain one
        // fails.
        add("added " + name + (iface > 0 ? "" : " (no interface)"));
    }
    void removed(const std::string& name, int) override { add("removed " + name); }
};

struct resolve_events : zeroconf::resolve_listener, events {
    void resolved(const std::string& name, const std::string& address,
                  unsigned short port) override {
        add(name + " at " + address + ":" + std::to_string(port));
    }
    void removed(const std::string& name) override { add("removed " + name); }
};

class AvahiClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_spaces = NetNamespaces::Create(&g_why);
        if (!g_spaces) return;
        if (!g_spaces->AddLocalAddress("192.0.2.2/24")) {
            g_why = "no address on the link";
            g_spaces.reset();
            return;
        }
        const std::string local = g_spaces->StartDnsSdInLocal("tarnnode", &g_why, &g_localDaemon);
        // The peer's daemon is not tried after a local failure, so g_why keeps the first reason.
        g_peerBus = local.empty() ? "" : g_spaces->StartDnsSdInPeer("tarnpeer", &g_why, &g_peerDaemon);
        if (local.empty() || g_peerBus.empty()) {
            g_spaces.reset();
            return;
        }
        // The client library reads the bus address from the environment when a client is created,
        // so this has to come before SetUp builds one.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", local.c_str(), 1);
    }
    static void TearDownTestSuite() { g_spaces.reset(); }

    void SetUp() override {
        if (!g_spaces) GTEST_SKIP() << g_why;
        // -1 ("none") must mean every interface, not this host only: the peer would see nothing.
        client_ = std::make_unique<zeroconf::avahi_client>(-1, zeroconf::avahi_settings{5000ms});
    }

    std::unique_ptr<zeroconf::avahi_client> client_;
};

TEST_F(AvahiClientTest, RegistrationWithSubTypesIsSeenByThePeerAndWithdrawnWithItsHandle) {
    // The empty sub-type has to be passed over without failing the registration or the sub-type
    // after it.
    auto handle = client_->register_service("NodeSub", "_http._tcp", 8080,
                                            {"_ravenna", "", "_corvane_tessel"});
    ASSERT_TRUE(handle);
    // The fields are the mark of a resolved entry, interface, protocol, name, type, domain, host,
    // address and port. A browse by sub-type reports the main type as well, so one record serves
    // all three browses.
    const std::string record =
        "=;peer0;IPv4;NodeSub;_http._tcp;local;tarnnode.local;192.0.2.2;8080;";
    for (const char* type :
         {"_http._tcp", "_ravenna._sub._http._tcp", "_corvane_tessel._sub._http._tcp"}) {
        EXPECT_TRUE(Eventually([&] { return PeerBrowse(type).find(record) != std::string::npos; }))
            << type << "\n"
            << PeerBrowse(type);
    }
    // No workstation or other record of the daemon's own: only what was registered.
    EXPECT_EQ(PeerBrowse("_workstation._tcp"), "");

    // Releasing the handle frees the entry group, and the daemon then withdraws the name from the
    // network.
    handle.reset();
    EXPECT_TRUE(
        Eventually([&] { return PeerBrowse("_http._tcp").find("NodeSub") == std::string::npos; }));
}

// What a process of this user may take ahead of the machine's other work: real-time priority,
// else a negative nice value; asked in a child, which keeps it.
enum class Ahead { realTime, nice, none };
// The child tries on itself, so this process keeps its own priority. The exit code carries the
// result: 0 for real-time, 1 for a nice value of -10, 2 for neither. A child that could not be
// started or did not exit normally counts as none.
Ahead AheadAllowed() {
    const pid_t child = fork();
    if (child == 0) {
        const sched_param lowest{1};
        // _exit rather than exit, so that the child does not run the exit handlers or flush the
        // buffers it copied from this process.
        if (sched_setscheduler(0, SCHED_RR, &lowest) == 0) _exit(0);
        _exit(setpriority(PRIO_PROCESS, 0, -10) == 0 ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Ahead::none;
    return WEXITSTATUS(status) == 0 ? Ahead::realTime
           : WEXITSTATUS(status) == 1 ? Ahead::nice
                                      : Ahead::none;
}

// The daemons answer probes within the protocol's quarter seconds, and the peer's tools act,
// however busy the machine: a daemon answering late lets a taken name pass as free.
TEST_F(AvahiClientTest, TheDaemonsAndThePeersRunAheadOfTheMachinesOtherWork) {
    const Ahead allowed = AheadAllowed();
    if (allowed == Ahead::none) GTEST_SKIP() << "this user may not run anything ahead";
    const pid_t publisher = PeerPublish("Ahead", 9002, "", "ahead.log");
    ASSERT_GT(publisher, 0);
    for (const auto& [what, pid] : {std::pair{"the local daemon", g_localDaemon},
                                    std::pair{"the peer's daemon", g_peerDaemon},
                                    std::pair{"a peer's tool", publisher}}) {
        if (allowed == Ahead::realTime) {
            EXPECT_EQ(sched_getscheduler(pid), SCHED_RR) << what;
        } else {
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), -10) << what;
        }
    }
    g_spaces->Stop(publisher, SIGTERM);
}

TEST_F(AvahiClientTest, ANameAnotherHostHoldsIsAConflictNeverARename) {
    ASSERT_GT(PeerPublish("Studio", 9000, "", "studio.log"), 0);

    EXPECT_THROW(
        {
            try {
                client_->register_service("Studio", "_rtsp._tcp", 8080, {});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Service registration failed.");
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        std::runtime_error);

    // Declared before the handle and so destroyed after it, because the callback holds a reference
    // to it.
    events states;
    auto handle = client_->register_service(
        "Studio", "_rtsp._tcp", 8080, {"_ravenna_session"}, [&](zeroconf::registration_state s) {
            states.add(s == zeroconf::registration_state::name_conflict ? "conflict"
                       : s == zeroconf::registration_state::registered  ? "registered"
                                                                        : "failed");
        });
    EXPECT_TRUE(states.wait_for("conflict"));
    // Exactly one answer is expected: no registered before the conflict, and none after it from a
    // changed name.
    EXPECT_EQ(states.lines(), std::vector<std::string>{"conflict"});
    const std::string seen = PeerBrowse("_rtsp._tcp");
    EXPECT_EQ(seen.find("tarnnode.local"), std::string::npos) << seen;

    // A free name registers through the same callback.
    events fine;
    auto other = client_->register_service("Studio B", "_rtsp._tcp", 8080, {},
                                           [&](zeroconf::registration_state s) {
                                               if (s == zeroconf::registration_state::registered)
                                                   fine.add("registered");
                                           });
    EXPECT_TRUE(fine.wait_for("registered"));
}

TEST_F(AvahiClientTest, AConflictCallbackMayDropItsRegistrationAndFallBackToAnotherName) {
    ASSERT_GT(PeerPublish("Taken", 9001, "", "taken.log"), 0);
    events states;
    std::mutex lock;
    zeroconf::handle current;
    // Runs on the DNS-SD thread, where the waiting overload would throw std::logic_error, so the
    // fallback uses the one with a callback.
    auto fallback = [&](zeroconf::registration_state s) {
        if (s != zeroconf::registration_state::name_conflict) return;
        std::lock_guard guard(lock);
        // Drops the registration whose answer this is, on the DNS-SD thread.
        current = client_->register_service("Fallback", "_rtsp._tcp", 8080, {},
                                            [&](zeroconf::registration_state t) {
                                                if (t == zeroconf::registration_state::registered)
                                                    states.add("fallback registered");
                                            });
    };
    {
        // Held until current has the first handle. The callback takes the same lock, so a quick
        // conflict cannot store the Fallback handle first and have it overwritten here.
        std::lock_guard guard(lock);
        current = client_->register_service("Taken", "_rtsp._tcp", 8080, {}, fallback);
    }
    EXPECT_TRUE(states.wait_for("fallback registered"));
    EXPECT_TRUE(Eventually([&] {
        return PeerBrowse("_rtsp._tcp")
                   .find("=;peer0;IPv4;Fallback;_rtsp._tcp;local;tarnnode.local") !=
               std::string::npos;
    }));
    std::lock_guard guard(lock);
    current.reset();
}

TEST_F(AvahiClientTest, BrowsingBySubTypeReportsArrivalAndRemoval) {
    auto listener = std::make_shared<browse_events>();
    auto handle = client_->browse("_rtsp._tcp", "_ravenna_session", "", listener);
    // PlainOne is established before SessionOne starts, so a browse that ignored the sub-type
    // would be expected to report it ahead of SessionOne.
    const pid_t plain = PeerPublish("PlainOne", 9100, "", "plain.log");
    const pid_t session = PeerPublish("SessionOne", 9101, "_ravenna_session", "session.log");
    ASSERT_GT(plain, 0);
    ASSERT_GT(session, 0);

    EXPECT_TRUE(listener->wait_for("added SessionOne"));
    ASSERT_TRUE(g_spaces->Stop(session, SIGTERM));
    EXPECT_TRUE(listener->wait_for("removed SessionOne"));
    g_spaces->Stop(plain, SIGTERM);
    for (const auto& line : listener->lines()) EXPECT_EQ(line.find("PlainOne"), std::string::npos);
}

TEST_F(AvahiClientTest, ResolutionFollowsTheInstanceAcrossRemovalAndANewPort) {
    auto listener = std::make_shared<resolve_events>();
    // Mover has not been published yet: resolve only starts a browse, and the resolver is created
    // when the name appears.
    auto handle = client_->resolve("Mover", "_rtsp._tcp", "", listener);
    pid_t publisher = PeerPublish("Mover", 5004, "_ravenna_session", "mover1.log");
    ASSERT_GT(publisher, 0);
    EXPECT_TRUE(listener->wait_for("Mover at 192.0.2.1:5004"));

    g_spaces->Stop(publisher, SIGTERM);
    EXPECT_TRUE(listener->wait_for("removed Mover"));
    // The removal emptied followed, so the new arrival of the same name is resolved afresh. The
    // port tells this answer from the earlier one, whose line is still stored in the listener.
    publisher = PeerPublish("Mover", 5006, "_ravenna_session", "mover2.log");
    ASSERT_GT(publisher, 0);
    EXPECT_TRUE(listener->wait_for("Mover at 192.0.2.1:5006"));

    handle.reset();
    g_spaces->Stop(publisher, SIGTERM);
}

TEST_F(AvahiClientTest, AnEmptyNameResolvesTheFirstInstanceOfTheSubType) {
    // Both are established before resolve starts, NotTagged first, so a browse of plain _rtsp._tcp
    // could pick the wrong one. The empty name accepts whatever the sub-type browse reports.
    const pid_t plain = PeerPublish("NotTagged", 6000, "", "untagged.log");
    const pid_t tagged = PeerPublish("Tagged", 6002, "_ravenna_content", "tagged.log");
    ASSERT_GT(plain, 0);
    ASSERT_GT(tagged, 0);
    auto listener = std::make_shared<resolve_events>();
    auto handle = client_->resolve("", "_rtsp._tcp", "_ravenna_content", listener);
    EXPECT_TRUE(listener->wait_for("Tagged at 192.0.2.1:6002"));
    for (const auto& line : listener->lines()) EXPECT_EQ(line.find("NotTagged"), std::string::npos);
    g_spaces->Stop(plain, SIGTERM);
    g_spaces->Stop(tagged, SIGTERM);
}

TEST_F(AvahiClientTest, AStalledDaemonFailsAWaitingRegistrationAtTheTimeOut) {
    zeroconf::avahi_client quick(-1, zeroconf::avahi_settings{300ms});
    // A stopped process keeps its bus connection, so calls to it hang instead of failing, and the
    // 300 ms time-out is what ends the wait.
    ASSERT_EQ(kill(g_localDaemon, SIGSTOP), 0);
    EXPECT_THROW(quick.register_service("Stalled", "_http._tcp", 8080, {}), std::runtime_error);
    // A failed EXPECT_THROW does not end the test, so the daemon is woken in either case and later
    // tests find it running.
    ASSERT_EQ(kill(g_localDaemon, SIGCONT), 0);
    // Answering again, the daemon takes the next one.
    EXPECT_NO_THROW(client_->register_service("Awake", "_http._tcp", 8080, {}));
}

TEST(AvahiClientStart, WithoutADaemonTheClientRefusesToStart) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because the setenv below may change or free the text that saved points to;
    // afterwards saved is only tested for null.
    const std::string keep = saved ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarn-no-bus", 1);
    // The bus cannot be reached at that path, so creating the client fails before the 200 ms wait
    // begins.
    EXPECT_THROW(zeroconf::avahi_client(3, zeroconf::avahi_settings{200ms}), std::runtime_error);
    if (saved)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
