// The preamp manager over sets of sinks, on a link of its own: device addresses on the local end
// where the test listens as each device's AppleMIDI control port, the device sessions' sockets on
// the node's address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/net_namespaces.h"
#include "ravenna/preamp/preamp_manager.h"

namespace {

using namespace std::chrono_literals;
using platform::testing::NetNamespaces;

constexpr DWORD kNode = 0xC0000202;  // 192.0.2.2

// Polls every 5 ms, and tests the condition before the deadline so that it runs at least once. The
// sessions send from another thread, so the tests wait for packets this way instead of expecting
// them at once.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string Address(int n) { return "192.0.2." + std::to_string(n); }
// The same host number as Address, in the host byte order the manager uses for its keys: 10 gives
// 0xC000020A, which is 192.0.2.10.
DWORD Ip(int n) { return 0xC0000200u + static_cast<DWORD>(n); }

// A device's control port as the test sees it: the session commands it got ("IN", "BY").
class DevicePort {
public:
    // The socket is non-blocking so that Commands can empty it without waiting. The bind fails if
    // the address is not on the link or the port is taken; tests check bound() first, since a
    // later missing packet would otherwise look like a manager error.
    DevicePort(int host, WORD port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(Ip(host));
        a.sin_port = htons(port);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~DevicePort() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Reads whatever has arrived and appends it to got_, so the result covers everything since the
    // socket was opened, not just the news since the last call. The loop ends at the first recv
    // error, which is the normal sign of an empty queue.
    std::vector<std::string> Commands() {
        unsigned char b[512];
        for (;;) {
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n < 0) break;
            // An AppleMIDI session command starts with two 0xFF bytes followed by two letters.
            // Other packets are recorded as "data", so a test expecting silence notices them too.
            if (n >= 4 && b[0] == 0xFF && b[1] == 0xFF)
                got_.push_back(std::string(reinterpret_cast<char*>(b + 2), 2));
            else
                got_.push_back("data");
        }
        return got_;
    }
    // A running total: after one "IN" has been seen, a second invitation makes this 2, not 1.
    size_t Count(const std::string& command) {
        size_t n = 0;
        for (const auto& c : Commands()) n += c == command;
        return n;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::vector<std::string> got_;
};

// Builds a sink that can be served: status 3 is above the minimum of 2 and all description flags
// are set. The port keeps its default of 5040. pre and map must have equal lengths, entry i of one
// belonging to entry i of the other.
CPreampSink Sink(int host, DWORD channel, std::vector<DWORD> pre, std::vector<int32_t> map) {
    CPreampSink s;
    s.status = 3;
    s.hasDescription = s.hasMedia = s.hasMidiPre = true;
    s.midiChannel = channel;
    s.preChannels = std::move(pre);
    s.map = std::move(map);
    s.originAddress = Address(host);
    return s;
}

// All tests share one network namespace, entered once by the thread that runs them, so each socket
// they or the manager open lands on that link. If the setup fails, reason is filled in and SetUp
// skips each test.
class PreampManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        // Ownership moves to the static pointer, and TearDownTestSuite deletes it. After a failed
        // Create it stays null, which delete accepts.
        net = NetNamespaces::Create(&why).release();
        if (!net) {
            reason = why;
            return;
        }
        // The &= operator does not short-circuit, so the remaining steps still run after one
        // fails. Hosts 10 to 20 make eleven device addresses, one more than there are local ports.
        bool ok = net->AddLocalAddress("192.0.2.2/24");
        for (int h = 10; h <= 20; ++h)
            ok &= net->RunInLocal({"ip", "addr", "add", Address(h) + "/24", "dev",
                                   NetNamespaces::kLocalInterface}) == 0;
        ok &= net->EnterLocal();
        if (!ok) reason = "the link's addresses could not be set";
    }
    static void TearDownTestSuite() {
        delete net;
        net = nullptr;
    }
    void SetUp() override {
        if (!reason.empty()) GTEST_SKIP() << reason;
    }
    // An empty clock means the system clock, and the default tick is one second. The manager gets
    // no host callback here, as these tests only look at sessions, tables and packets.
    std::unique_ptr<CPreampManager> Make(std::function<ULONGLONG()> clock = {},
                                         ULONGLONG tick = 1000000) {
        CPreampManager::settings s;
        s.localAddress = [] { return kNode; };
        s.clock = std::move(clock);
        s.tickMicroseconds = tick;
        return std::make_unique<CPreampManager>(nullptr, std::move(s));
    }

    static inline NetNamespaces* net = nullptr;
    static inline std::string reason;
};

TEST_F(PreampManagerTest, SinksOfOneDeviceShareASessionThatLastsWhileADeviceSinkRemains) {
    // Both device ports are open before the first update, so the invitations have a socket to
    // arrive at.
    DevicePort a(10, 5040), b(11, 6000);
    ASSERT_TRUE(a.bound() && b.bound());
    auto m = Make();
    CPreampSinks sinks{{1, Sink(10, 2, {0, 1}, {100, 101})}, {2, Sink(10, 2, {2}, {102})}};
    ASSERT_TRUE(m->UpdateSessions(sinks));
    ASSERT_EQ(m->SessionCount(), 1u);
    auto session = m->SessionOf(Ip(10));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Port()->BoundPort(0), 5040);
    // Two sinks with the same origin address share a session, which has one listener per source
    // key: two from sink 1 and one from sink 2.
    EXPECT_EQ(session->ListenerCount(), 3u);
    for (DWORD key : {100u, 101u, 102u}) {
        std::shared_ptr<CMyMIDI_PRE> s;
        BYTE channel = 0, pre = 0;
        ASSERT_TRUE(m->ChannelOf(key, &s, &channel, &pre)) << key;
        EXPECT_EQ(s, session);
        EXPECT_EQ(channel, 2);
        // The keys were chosen as 100 plus the preamp channel, so key 102 must lead to channel 2.
        EXPECT_EQ(pre, key - 100);
    }
    // A "midi-pre" without a port: the device's 5040.
    EXPECT_TRUE(Eventually([&] { return a.Count("IN") >= 1; }));

    // Unchanged: the same session and port, the tables built again.
    ASSERT_TRUE(m->UpdateSessions(sinks));
    EXPECT_EQ(m->SessionOf(Ip(10)), session);
    EXPECT_EQ(session->Port()->BoundPort(0), 5040);
    // Still 3 and not 6: the listeners of the earlier update are replaced, not added to.
    EXPECT_EQ(session->ListenerCount(), 3u);

    // One sink of the device gone: still the same session.
    sinks.erase(2);
    ASSERT_TRUE(m->UpdateSessions(sinks));
    EXPECT_EQ(m->SessionOf(Ip(10)), session);
    EXPECT_EQ(m->ChannelCount(), 2u);
    bool present = true;
    // An unknown key returns false and also clears the flag, which is why present starts as true.
    // A null pointer returns false even for key 100, which is mapped.
    EXPECT_FALSE(m->IsPresent(102, &present));
    EXPECT_FALSE(present);
    EXPECT_FALSE(m->IsPresent(100, nullptr));

    // The device's last sink goes: its session ends with BY; another device on its own port.
    session.reset();
    CPreampSink other = Sink(11, 0, {0}, {200});
    other.port = 6000;
    ASSERT_TRUE(m->UpdateSessions({{3, other}}));
    EXPECT_EQ(m->SessionCount(), 1u);
    EXPECT_TRUE(Eventually([&] { return a.Count("BY") == 1; }));
    EXPECT_TRUE(Eventually([&] { return b.Count("IN") >= 1; }));
    EXPECT_FALSE(m->SessionOf(Ip(10)));
}

// Each case starts from a sink that could be served and changes one thing, so that change alone
// explains the refusal. The update as a whole still succeeds; the sink simply adds no session and
// no channel.
TEST_F(PreampManagerTest, SinksThatCannotBeServedContributeNothing) {
    struct Case {
        const char* what;
        CPreampSink sink;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        CPreampSink s = Sink(12, 1, {0, 1}, {300, 301});
        change(s);
        cases.push_back({what, s});
    };
    add("not streaming", [](CPreampSink& s) { s.status = 1; });
    add("no sink object", [](CPreampSink& s) { s.present = false; });
    add("no description", [](CPreampSink& s) { s.hasDescription = false; });
    add("no media", [](CPreampSink& s) { s.hasMedia = false; });
    add("no midi-pre", [](CPreampSink& s) { s.hasMidiPre = false; });
    add("counts differ", [](CPreampSink& s) { s.map.push_back(302); });
    add("MIDI channel 16", [](CPreampSink& s) { s.midiChannel = 16; });
    // Only the second channel is out of range, yet the expected channel count is 0: one bad entry
    // drops the whole sink, not just that entry.
    add("preamp channel 16", [](CPreampSink& s) { s.preChannels[1] = 16; });
    add("loopback origin", [](CPreampSink& s) { s.originAddress = "127.0.0.1"; });
    add("origin 0", [](CPreampSink& s) { s.originAddress = "0.0.0.0"; });
    add("broadcast origin", [](CPreampSink& s) { s.originAddress = "255.255.255.255"; });
    add("multicast origin", [](CPreampSink& s) { s.originAddress = "239.1.2.3"; });
    add("a host name", [](CPreampSink& s) { s.originAddress = "device.local"; });
    auto m = Make();
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(m->UpdateSessions({{1, c.sink}})) << c.what;
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(m->SessionCount(), 0u) << c.what;
        EXPECT_EQ(m->ChannelCount(), 0u) << c.what;
        // The message is looked for only where the map has three entries against two preamp
        // channels. Output from the other cases is captured but not compared.
        if (std::string(c.what) == "counts differ") {
            EXPECT_NE(printed.find("midi-pre error: map size != pre_channel size!\n"),
                      std::string::npos);
        }
    }
}

// The pool holds ten base ports, 5040 to 5058 in steps of two. Sinks are kept in a std::map and so
// are visited in ascending order: hosts 10 to 19 take the ports and host 20 finds none left, while
// the update still returns true.
TEST_F(PreampManagerTest, TheEleventhDeviceIsSkippedAndUnknownKeysSendNothing) {
    auto m = Make();
    CPreampSinks sinks;
    for (int h = 10; h <= 20; ++h)
        sinks[h] = Sink(h, 0, {0}, {static_cast<int32_t>(h)});
    ASSERT_TRUE(m->UpdateSessions(sinks));
    EXPECT_EQ(m->SessionCount(), 10u);
    bool present = false;
    EXPECT_TRUE(m->IsPresent(19, &present));
    EXPECT_FALSE(m->IsPresent(20, &present));
    WORD port = 0;
    // The pool belongs to the process, not to the manager, so a direct request fails as well.
    EXPECT_FALSE(CPreampManager::AllocateLocalPort(&port));

    DevicePort idle(20, 5040);
    ASSERT_TRUE(idle.bound());
    // Key 20 appears in a sink but has no session, and key 999 appears nowhere. Both are refused
    // alike, and nothing reaches the device address of the skipped sink.
    EXPECT_FALSE(m->SetGain(20, 100));
    EXPECT_FALSE(m->SetPad(999, true));
    EXPECT_FALSE(m->RequestState(999));
    EXPECT_TRUE(m->VisitSessions());
    EXPECT_TRUE(idle.Commands().empty());

    // Every port goes back with the manager.
    m.reset();
    EXPECT_TRUE(CPreampManager::AllocateLocalPort(&port));
    EXPECT_EQ(port, 5040);
    // The port is given back so that later tests in this process find 5040 free again. The two
    // refused values lie just outside the pool, past 5058 and before 5040.
    EXPECT_TRUE(CPreampManager::ReleaseLocalPort(port));
    EXPECT_FALSE(CPreampManager::ReleaseLocalPort(5060));
    EXPECT_FALSE(CPreampManager::ReleaseLocalPort(5039));
}

// The sessions are ticked with the time of day, which falls from 23:30 (84,600,000 ms) to 00:30
// (1,800,000 ms) at midnight. A cycle that waited for the old time to be passed again would stall
// for almost a day; the third invitation shows that it runs at the first expiry instead.
TEST_F(PreampManagerTest, PastMidnightTheSessionsRunTheirCyclesAtOnce) {
    DevicePort silent(13, 5040);
    ASSERT_TRUE(silent.bound());
    // 22:30 UTC; a one-hour grid, so that only the test's own expiries run.
    const ULONGLONG day = 20000ull * 86400000000ull;
    const ULONGLONG hour = 3600000000ull;
    // The clock always returns 22:30, so the later times come from the expiry itself, which moves
    // on by one interval with each call. The one-hour interval also keeps the manager's own timer
    // from firing during the test.
    auto m = Make([=] { return day + 22 * hour + hour / 2; }, hour);
    ASSERT_TRUE(m->UpdateSessions({{1, Sink(13, 0, {0}, {1})}}));
    // The first invitation goes out with the update, before any expiry. The port never answers, so
    // later expiries keep inviting.
    ASSERT_TRUE(Eventually([&] { return silent.Count("IN") == 1; }));

    m->OnTimer({});  // 23:30: the first cycle re-invites
    ASSERT_TRUE(Eventually([&] { return silent.Count("IN") == 2; }));
    m->OnTimer({});  // 00:30 the next day: the clock restarted at 0
    EXPECT_TRUE(Eventually([&] { return silent.Count("IN") == 3; }));
    // This is the error a cancelled wait delivers. The call only has to return; no packet count is
    // checked after it.
    m->OnTimer(boost::asio::error::operation_aborted);
}

}  // namespace
