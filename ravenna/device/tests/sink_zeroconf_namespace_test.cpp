// Receiving sessions find their sources through real mDNS daemons: the sink runs in the local
// namespace with its daemon; in the peer namespace the scripted RTSP source listens and the
// daemon's publishing tool offers it under a name or a sub-type, moves it and withdraws it.
#include "platform/sdk/tools/resolver.h"
#include "platform/sdk/zeroconf/avahi_client.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/tests/sink_host_double.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using platform::testing::NetNamespaces;
using platform::testing::WaitForFileText;
using sink_test::Message;
using namespace std::chrono_literals;

// Shared by the whole suite: the namespaces and both daemons are set up once. A null g_spaces
// means the set-up did not succeed, and SetUp then skips the test with the text in g_why.
std::unique_ptr<NetNamespaces> g_spaces;
std::string g_why;
std::string g_localBus;
std::string g_peerBus;

// The device double, resolving through the node's DNS-SD client as a node does.
class AvahiHost : public sink_test::HostDouble {
public:
    zeroconf::handle resolve(const std::string& name, const std::string& type,
                             const std::string& subtype,
                             std::shared_ptr<zeroconf::resolve_listener> listener) override {
        // The qualified call bypasses virtual dispatch, so device::sink_host's own lookup runs and
        // reaches the client that SetUp registers.
        return device::sink_host::resolve(name, type, subtype, std::move(listener));
    }
};

class SinkDnsSdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_spaces = NetNamespaces::Create(&g_why);
        if (!g_spaces) return;
        if (!g_spaces->AddLocalAddress("192.0.2.2/24")) {
            g_why = "no address on the link";
            g_spaces.reset();
            return;
        }
        // The peer's daemon is started after the local one, and not at all if that one gave no bus
        // address. One missing address drops the namespaces, since a sink and its publisher need a
        // daemon on both sides.
        g_localBus = g_spaces->StartDnsSdInLocal("tarnsink", &g_why);
        g_peerBus = g_localBus.empty() ? "" : g_spaces->StartDnsSdInPeer("tarnsource", &g_why);
        if (g_localBus.empty() || g_peerBus.empty()) g_spaces.reset();
    }
    static void TearDownTestSuite() { g_spaces.reset(); }

    void SetUp() override {
        if (!g_spaces) GTEST_SKIP() << g_why;
        // Must come before the avahi_client is built below, so that this process talks to the
        // local daemon. The publishing tool gets the peer's bus through its own environment in
        // Publish().
        setenv("DBUS_SYSTEM_BUS_ADDRESS", g_localBus.c_str(), 1);
        // The client's connections and the DNS-SD client belong to the local namespace.
        ASSERT_TRUE(g_spaces->EnterLocal());
        // Set after the namespace was really entered, so that TearDown() does not leave one it is
        // not in.
        entered_ = true;
        tools::resolver::register_instance<zeroconf::client>(
            std::make_shared<zeroconf::avahi_client>(-1, zeroconf::avahi_settings{5000ms}));
        host_.io = io_;
        host_.factory = std::make_shared<httprtsp::client_factory>(io_);
        // A new thread inherits the network namespace of the thread that creates it, so this has
        // to follow EnterLocal(). The work guard keeps run() from returning while no operation is
        // pending.
        thread_ = std::thread([this] { io_->run(); });
    }
    // Runs after a skipped or failed SetUp() too, hence the checks on thread_, g_spaces and
    // entered_. The sinks stop while the io thread still runs and the client is still registered.
    // The thread is joined before the factory and the namespace go.
    void TearDown() override {
        for (auto& s : sinks_) s->stop();
        sinks_.clear();
        tools::resolver::unregister<zeroconf::client>();
        work_.reset();
        io_->stop();
        if (thread_.joinable()) thread_.join();
        host_.io.reset();
        host_.factory.reset();
        if (g_spaces) {
            for (pid_t pid : started_) g_spaces->Stop(pid, SIGTERM);
            if (entered_) g_spaces->LeaveLocal();
        }
    }

    // A scripted RTSP source on the peer's address; its port, or 0.
    int StartSource(const std::string& name) {
        const std::string out = g_spaces->Directory() + "/" + name + ".out";
        const pid_t pid = g_spaces->StartInPeer(
            {"python3", std::string(DEVICE_TEST_FIXTURES) + "/rtsp_source.py",
             std::string(DEVICE_TEST_FIXTURES) + "/sinks/eight_channels.sdp", Log(name),
             "--bind", NetNamespaces::kPeerAddress},
            out);
        if (pid < 0) return 0;
        started_.push_back(pid);
        // The script prints its port as a line. Waiting for the line end, not just for some text,
        // keeps a half-written number from being read. If nothing readable is there, port stays 0
        // and the caller's ASSERT_GT fails.
        if (!WaitForFileText(out, "\n", 15000)) return 0;
        std::ifstream in(out);
        int port = 0;
        in >> port;
        return port;
    }
    std::string Log(const std::string& source) const {
        return g_spaces->Directory() + "/" + source + ".log";
    }
    // One entry per line of the source's log, in order, to be compared with Describe(). A log that
    // does not exist yields an empty list, the same as a source nobody has asked.
    std::vector<std::string> Requests(const std::string& source) const {
        std::vector<std::string> out;
        std::ifstream in(Log(source));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Offers `name` of "_rtsp._tcp" on the peer, under `subtype` unless it is empty; the
    // publisher's pid, or -1.
    pid_t Publish(const std::string& name, const std::string& subtype, int port) {
        // The running number gives each publisher a file of its own, so the wait below cannot be
        // satisfied by what an earlier publisher of the same name wrote.
        const std::string file = g_spaces->Directory() + "/publish" +
                                 std::to_string(published_++) + ".log";
        std::vector<std::string> argv = {"avahi-publish-service"};
        // The sub-type "_drums" becomes "--subtype=_drums._sub._rtsp._tcp".
        if (!subtype.empty()) argv.push_back("--subtype=" + subtype + "._sub._rtsp._tcp");
        argv.insert(argv.end(), {name, "_rtsp._tcp", std::to_string(port)});
        const pid_t pid =
            g_spaces->StartInPeer(argv, file, {"DBUS_SYSTEM_BUS_ADDRESS=" + g_peerBus});
        if (pid < 0) return -1;
        // Recorded before the wait: a publisher that is not established in time gives -1 here, yet
        // TearDown() still stops it.
        started_.push_back(pid);
        return WaitForFileText(file, "Established under name", 15000) ? pid : -1;
    }
    void Withdraw(pid_t pid) {
        // Forgotten first, so that TearDown() does not signal a process already stopped here.
        std::erase(started_, pid);
        g_spaces->Stop(pid, SIGTERM);
    }

    // Ids count up from 1 with the number of sinks made. The sink is configured with its source
    // alone, which is what starts the search for a publisher.
    std::shared_ptr<device::rtp_session_sink> Sink(const std::string& source) {
        auto s = host_.make(static_cast<uint32_t>(sinks_.size() + 1));
        sinks_.push_back(s);
        Json::Value value;
        value["source"] = source;
        s->configure(Message("$.sessions.sinks", value));
        return s;
    }
    // Waits until a publication after the first `from` carries `code`.
    bool Published(int code, std::size_t from) {
        // Leaving out the first `from` publications keeps a code seen in an earlier step from
        // passing for the answer to a later one.
        return host_.wait([&] {
            for (std::size_t i = from; i < host_.published.size(); ++i)
                if (host_.published[i]["value"]["state"]["code"].asInt() == code) return true;
            return false;
        });
    }
    std::size_t Publications() {
        std::lock_guard guard(host_.lock_);
        return host_.published.size();
    }
    // The log line expected for a request. For port 5004, path "by-id/3" and cseq 1 it ends in
    // ":5004/by-id/3 1".
    std::string Describe(int port, const std::string& path, int cseq) const {
        return "DESCRIBE rtsp://" + std::string(NetNamespaces::kPeerAddress) + ":" +
               std::to_string(port) + "/" + path + " " + std::to_string(cseq);
    }

    AvahiHost host_;
    // Declared before work_, whose initializer takes this context's executor.
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        io_->get_executor()};
    std::thread thread_;
    bool entered_ = false;
    std::vector<pid_t> started_;
    int published_ = 0;
    std::vector<std::shared_ptr<device::rtp_session_sink>> sinks_;
};

TEST_F(SinkDnsSdTest, ASessionSinkFollowsItsPublisherAndStopsWhenItLeaves) {
    const int first = StartSource("first");
    const int second = StartSource("second");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    pid_t publisher = Publish("Desk 1", "_ravenna_session", first);
    ASSERT_GT(publisher, 0);

    // The name after the colon is the published instance. It reappears in the request path as
    // by-name/Desk%201, with the blank percent-encoded.
    auto s = Sink("ravenna_session:Desk 1");
    ASSERT_TRUE(Published(3, 0));
    EXPECT_EQ(s->rtsp_host(), NetNamespaces::kPeerAddress);
    EXPECT_NE(s->stream_id(), 0u);
    EXPECT_EQ(Requests("first"), std::vector<std::string>{Describe(first, "by-name/Desk%201", 1)});

    // The publisher comes back on another port: the sink leaves, then asks there.
    Withdraw(publisher);
    std::size_t from = Publications();
    ASSERT_TRUE(Published(0, from));
    EXPECT_EQ(s->status(), 0);
    EXPECT_EQ(s->stream_id(), 0u);
    from = Publications();
    publisher = Publish("Desk 1", "_ravenna_session", second);
    ASSERT_GT(publisher, 0);
    ASSERT_TRUE(Published(3, from));
    // The sequence number is 1 again at the second source, and the first source's log has not
    // grown: the sink did not go back to the old port.
    EXPECT_EQ(Requests("second"),
              std::vector<std::string>{Describe(second, "by-name/Desk%201", 1)});
    EXPECT_EQ(Requests("first").size(), 1u);

    // The publisher leaves for good.
    from = Publications();
    Withdraw(publisher);
    ASSERT_TRUE(Published(0, from));
    EXPECT_EQ(s->status(), 0);
    EXPECT_EQ(s->stream_id(), 0u);
    EXPECT_EQ(s->sdp(), nullptr);
}

TEST_F(SinkDnsSdTest, AContentSinkTakesTheFirstInstanceOfItsSubType) {
    const int bass = StartSource("bass");
    const int kitA = StartSource("kitA");
    const int kitB = StartSource("kitB");
    ASSERT_GT(bass, 0);
    ASSERT_GT(kitA, 0);
    ASSERT_GT(kitB, 0);
    // A decoy under another sub-type. Its log must still be empty at the end.
    ASSERT_GT(Publish("Bass", "_bass", bass), 0);
    const pid_t a = Publish("Kit A", "_drums", kitA);
    ASSERT_GT(a, 0);

    auto s = Sink("ravenna_content:drums");
    ASSERT_TRUE(Published(3, 0));
    // The path names the content the sink asked for, "drums", and not the instance "Kit A" that
    // answered.
    EXPECT_EQ(Requests("kitA"), std::vector<std::string>{Describe(kitA, "by-name/drums", 1)});

    // A second instance is only a stand-by; it is taken when the first leaves.
    ASSERT_GT(Publish("Kit B", "_drums", kitB), 0);
    // Counted after Kit B is up and before Kit A goes, so both the loss and the new connection
    // have to be published after this point.
    std::size_t from = Publications();
    Withdraw(a);
    ASSERT_TRUE(Published(0, from));
    ASSERT_TRUE(Published(3, from));
    EXPECT_EQ(Requests("kitB"), std::vector<std::string>{Describe(kitB, "by-name/drums", 1)});
    EXPECT_EQ(Requests("kitA").size(), 1u);
    EXPECT_TRUE(Requests("bass").empty());
}

TEST_F(SinkDnsSdTest, ANodeSinkAsksTheNamedNodeForItsPath) {
    const int other = StartSource("other");
    const int rack = StartSource("rack");
    ASSERT_GT(other, 0);
    ASSERT_GT(rack, 0);
    // Nodes are published without a sub-type, so the instance name alone tells the two racks
    // apart.
    ASSERT_GT(Publish("Other Rack", "", other), 0);
    ASSERT_GT(Publish("Stage Rack", "", rack), 0);
    // The text splits into the node "Stage Rack" and the path "by-id/3", which is requested
    // unchanged.
    auto s = Sink("ravenna_node:Stage Rack:by-id/3");
    ASSERT_TRUE(Published(3, 0));
    EXPECT_EQ(Requests("rack"), std::vector<std::string>{Describe(rack, "by-id/3", 1)});
    EXPECT_TRUE(Requests("other").empty());
}

}  // namespace
