// The node's one HTTP/RTSP port against peers that are slow on purpose: requests that trickle in
// a byte at a time from many connections keep neither the descriptions, the web pages nor the
// cometd channel from a new peer, and a long poll is no slow request.
#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace device {
namespace {

using tools::resolver;
using tcp = boost::asio::ip::tcp;

class NodeSlowPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        standard_device::reset_session_ids_for_tests();
        char pattern[] = "/tmp/tolan_slow_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder + "/web");
        std::filesystem::create_directories(folder + "/cfg");
        std::ofstream(folder + "/web/index.html") << "<p>node</p>";
        std::ofstream(folder + "/cfg/Tessel_RAVENNA.cfg") << R"({"sessions": {"sources": [
          {"id": 9, "io": "Audio Device", "name": "Nine",
           "streams": [{"address": "239.1.2.9", "codec": "L24", "map": [0, 1]}]}]}})";
    }
    void TearDown() override {
        if (node) {
            ::testing::internal::CaptureStdout();
            node->Stop();
            ::testing::internal::GetCapturedStdout();
        }
        node.reset();
        resolver::unregister<httprtsp::limits>();
        resolver::unregister<tools::io_service_helper>();
        resolver::unregister<cometd::handler>();
        std::filesystem::remove_all(folder);
    }
    void Init() {
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = 11;
        card.m_strAddress = "127.0.0.1";
        node = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        const bool ok = node->Init({&manager, nullptr}, card, "0", folder + "/web", folder + "/cfg");
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        endpoint = ServerEndpoint();
    }
    tcp::socket connect_from(const char* address) {
        tcp::socket s(io);
        s.open(tcp::v4());
        s.bind({boost::asio::ip::make_address(address), 0});
        s.connect(endpoint);
        return s;
    }
    // The whole answer to `request` on a new connection from 127.0.0.1; empty when the server
    // ends the connection instead.
    std::string ask(const std::string& request) {
        tcp::socket s = connect_from("127.0.0.1");
        boost::system::error_code e;
        boost::asio::write(s, boost::asio::buffer(request), e);
        boost::asio::streambuf in;
        const std::size_t head = boost::asio::read_until(s, in, "\r\n\r\n", e);
        if (e) return "";
        std::string all(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
        std::size_t length = 0;
        if (auto at = all.find("Content-Length: "); at != std::string::npos && at < head)
            length = std::stoul(all.substr(at + 16));
        if (all.size() < head + length)
            boost::asio::read(s, in, boost::asio::transfer_exactly(head + length - all.size()), e);
        return std::string(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    }
    std::string port() const { return std::to_string(endpoint.port()); }

    std::string folder;
    testing::manager_double manager;
    std::unique_ptr<CTessel_Tolan> node;
    tcp::endpoint endpoint;
    boost::asio::io_context io;
};

const std::string kHandshake =
    R"([{"channel":"/meta/handshake","version":"1.0","supportedConnectionTypes":["long-polling"]}])";

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(NodeSlowPeersTest, TricklingPeersKeepNoNewPeerOut) {
    Init();
    // Forty from one peer, eight beyond its share of 32, and sixteen from each of two more,
    // beyond the 64 of the whole server: each sends the start of a request head and then a byte
    // at a time, and never ends it.
    std::vector<tcp::socket> slow;
    for (const char* peer : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < (peer[8] == '2' ? 40 : 16); ++i) {
            slow.push_back(connect_from(peer));
            boost::asio::write(slow.back(),
                               boost::asio::buffer(std::string("GET /index.html HTTP/1.1\r\nX: ")));
        }
    const auto trickle = [&] {
        for (auto& s : slow) {
            boost::system::error_code ignored;
            s.write_some(boost::asio::buffer("a", 1), ignored);
        }
    };
    trickle();

    const std::string describe = ask("DESCRIBE rtsp://127.0.0.1:" + port() +
                                     "/by-id/9 RTSP/1.0\r\nCSeq: 5\r\n\r\n");
    EXPECT_EQ(describe.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << describe;
    EXPECT_NE(describe.find("\r\nCSeq: 5\r\n"), std::string::npos) << describe;
    EXPECT_NE(describe.find("\r\n\r\nv=0\r\n"), std::string::npos) << describe;
    trickle();

    const std::string page = ask("GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("\r\n\r\n<p>node</p>"), std::string::npos) << page;
    trickle();

    const std::string handshake = ask(Post("/cometd/handshake", kHandshake));
    EXPECT_EQ(handshake.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << handshake;
    EXPECT_NE(handshake.find(R"("successful":true)"), std::string::npos) << handshake;

    EXPECT_LE(resolver::resolve<httprtsp::server>()->connection_count(), 64u);
}

TEST_F(NodeSlowPeersTest, ALongPollOutlivesTheRequestDeadline) {
    auto bounds = std::make_shared<httprtsp::limits>();
    bounds->idle_timeout = std::chrono::milliseconds(100);
    bounds->request_timeout = std::chrono::milliseconds(100);
    resolver::register_instance<httprtsp::limits>(bounds);
    Init();
    const std::string handshake = ask(Post("/cometd/handshake", kHandshake));
    const auto id_at = handshake.find(R"("clientId":")");
    ASSERT_NE(id_at, std::string::npos) << handshake;
    const std::string id = handshake.substr(id_at + 12, handshake.find('"', id_at + 12) - id_at - 12);

    // A connect held for a second, ten times the request deadline.
    tcp::socket poll = connect_from("127.0.0.1");
    boost::asio::write(poll, boost::asio::buffer(Post(
                                 "/cometd/connect",
                                 R"([{"channel":"/meta/connect","connectionType":"long-polling",)"
                                 R"("advice":{"timeout":1000},"clientId":")" +
                                     id + R"("}])")));
    // Meanwhile the deadline ends a request that does not come whole.
    tcp::socket slow = connect_from("127.0.0.2");
    boost::asio::write(slow, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nX: ")));
    boost::system::error_code e;
    std::array<char, 64> chunk{};
    EXPECT_EQ(slow.read_some(boost::asio::buffer(chunk), e), 0u);
    EXPECT_EQ(e, boost::asio::error::eof);

    boost::asio::streambuf in;
    boost::asio::read_until(poll, in, R"("channel":"/meta/connect")", e);
    ASSERT_FALSE(e) << e.message();
    const std::string answer(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
}

// Peers whose every cometd client holds a connect: each keeps to its bound, and the peer holding
// the most gives way to a handshake of a peer holding fewer.
TEST_F(NodeSlowPeersTest, HeldConnectsKeepToTheirPeersBound) {
    Init();
    const auto transport = resolver::resolve<cometd::bayeux_transport>();
    const auto bounds = transport->limits();
    const auto handshake = [&](const char* from) {
        tcp::socket s = connect_from(from);
        boost::asio::write(s, boost::asio::buffer(Post("/cometd/handshake", kHandshake)));
        boost::asio::streambuf in;
        boost::system::error_code e;
        boost::asio::read_until(s, in, "}]", e);
        return std::string(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    };
    std::vector<tcp::socket> polls;
    const auto hold_all = [&](const char* from) {
        for (std::size_t i = 0; i < bounds.max_clients_per_peer; ++i) {
            const std::string answer = handshake(from);
            const auto at = answer.find(R"("clientId":")");
            ASSERT_NE(at, std::string::npos) << answer;
            const std::string id = answer.substr(at + 12, answer.find('"', at + 12) - at - 12);
            polls.push_back(connect_from(from));
            boost::asio::write(polls.back(),
                               boost::asio::buffer(Post("/cometd/connect",
                                                        R"([{"channel":"/meta/connect","clientId":")" +
                                                            id + R"(","connectionType":"long-polling"}])")));
        }
    };
    const auto held = [&](std::size_t n) {
        for (int i = 0; i < 10000 && transport->held_count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return transport->held_count() == n;
    };
    hold_all("127.0.0.2");
    ASSERT_TRUE(held(bounds.max_clients_per_peer));
    EXPECT_NE(handshake("127.0.0.2").find("503::too many clients"), std::string::npos);
    EXPECT_EQ(transport->client_count(), bounds.max_clients_per_peer);
    EXPECT_NE(handshake("127.0.0.4").find(R"("successful":true)"), std::string::npos);

    hold_all("127.0.0.3");
    ASSERT_TRUE(held(2 * bounds.max_clients_per_peer - 1));
    for (const char* peer : {"127.0.0.4", "127.0.0.5", "127.0.0.6"})
        EXPECT_NE(handshake(peer).find(R"("successful":true)"), std::string::npos) << peer;
    EXPECT_LE(transport->client_count(), bounds.max_clients);
}

}  // namespace
}  // namespace device
