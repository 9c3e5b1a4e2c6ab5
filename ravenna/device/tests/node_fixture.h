#pragma once
// The whole node on loopback: a Tessel node over a scratch folder with the web application's page,
// its printed lines kept from the test's output, and whole requests to its one HTTP/RTSP port.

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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace device::testing {

inline const std::string kHandshake =
    R"([{"channel":"/meta/handshake","version":"1.0","supportedConnectionTypes":["long-polling"]}])";

inline std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A connection to `to` from the loopback address `from`, on `io`; `e` says whether it was made.
inline boost::asio::ip::tcp::socket connect_from(boost::asio::io_context& io,
                                                 const std::string& from,
                                                 const boost::asio::ip::tcp::endpoint& to,
                                                 boost::system::error_code& e) {
    boost::asio::ip::tcp::socket s(io);
    s.open(boost::asio::ip::tcp::v4(), e);
    if (!e) s.bind({boost::asio::ip::make_address(from), 0}, e);
    if (!e) s.connect(to, e);
    return s;
}

// One whole exchange on a new connection from `from`; empty when the server ends it first. Safe
// from any thread: the connection has an I/O context of its own.
inline std::string exchange(const boost::asio::ip::tcp::endpoint& to, const std::string& from,
                            const std::string& text) {
    boost::asio::io_context io;
    boost::system::error_code e;
    boost::asio::ip::tcp::socket s = connect_from(io, from, to, e);
    if (e) return "";
    boost::asio::write(s, boost::asio::buffer(text), e);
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

// A scratch folder with web/index.html, and the node a test starts over it. No mDNS daemon here:
// the scripted client stands in (the daemon's tests are apart).
class NodeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        standard_device::reset_session_ids_for_tests();
        char pattern[] = "/tmp/tolan_node_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder + "/web");
        std::ofstream(folder + "/web/index.html") << "<p>node</p>";
    }
    void TearDown() override {
        node.reset();
        tools::resolver::unregister<httprtsp::limits>();
        tools::resolver::unregister<cometd::bayeux_limits>();
        tools::resolver::unregister<tools::io_service_helper>();
        tools::resolver::unregister<cometd::handler>();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    manager_double manager;
    std::unique_ptr<CTessel_Tolan> node;
};

// The node started on 127.0.0.1 at a free port, over a stored source 9 (two channels, L24); the
// end of the test stops it.
class NodeOnLoopbackTest : public NodeFolderTest {
protected:
    void SetUp() override {
        NodeFolderTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(folder + "/cfg");
        std::ofstream(config()) << R"({"sessions": {"sources": [
          {"id": 9, "io": "Audio Device", "name": "Nine",
           "streams": [{"address": "239.1.2.9", "codec": "L24", "map": [0, 1]}]}]}})";
    }
    void TearDown() override {
        Stop();
        NodeFolderTest::TearDown();
    }
    // Starts `node`, a CTessel_Tolan unless the test made another, and keeps its port.
    void Init() {
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = 11;
        card.m_strAddress = "127.0.0.1";
        if (!node) node = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        const bool ok =
            node->Init({&manager, nullptr}, card, "0", folder + "/web", folder + "/cfg");
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
        endpoint = ServerEndpoint();
    }
    void Stop() {
        if (!node) return;
        ::testing::internal::CaptureStdout();
        node->Stop();
        ::testing::internal::GetCapturedStdout();
    }
    std::string config() const { return folder + "/cfg/Tessel_RAVENNA.cfg"; }
    std::string port() const { return std::to_string(endpoint.port()); }
    // A connection from `address`, left open for the test to speak on.
    boost::asio::ip::tcp::socket connect_from(const char* address) {
        boost::asio::ip::tcp::socket s(io);
        s.open(boost::asio::ip::tcp::v4());
        s.bind({boost::asio::ip::make_address(address), 0});
        s.connect(endpoint);
        return s;
    }
    // The whole answer to `request` on a new connection from `from`; empty when the server ends
    // the connection instead.
    std::string ask(const std::string& request, const char* from = "127.0.0.1") {
        return exchange(endpoint, from, request);
    }

    boost::asio::ip::tcp::endpoint endpoint;
    boost::asio::io_context io;
};

}  // namespace device::testing
