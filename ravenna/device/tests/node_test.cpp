/*
 * Runs a whole node inside the test process: starts it, fetches pages from it over HTTP, stops it,
 * and checks what it leaves behind. The fixture's Init creates the node if there is none, starts
 * it and keeps what it printed in `output`; the tests then compare the registry's contents, the
 * process's thread count and GetRavennaDevice() with what they expect. The registry and the thread
 * count belong to the whole process, so the order in which helpers are made, counted, unregistered
 * and released matters. A scripted RTSP peer and a hand-written configuration file cover stopping
 * in the middle of a request and keeping session ids over a restart.
 */
#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/io_service_helper.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/threads.h"
#include "ravenna/device/collaborators.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tests/node_fixture.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace device {
namespace {

using tools::resolver;

using platform::testing::ThreadCount;

// Which of the node's services the registry holds, as one text.
std::string Registered() {
    // Names appear in the order of the calls below, not in order of registration, so a test can
    // compare the whole text at once. An empty registry gives "".
    std::string out;
    auto add = [&out](bool yes, const char* name) {
        if (yes) out += std::string(out.empty() ? "" : " ") + name;
    };
    add(resolver::is_registered<tools::io_service_helper>(), "io_helper");
    add(resolver::is_registered<boost::asio::io_context>(), "io");
    add(resolver::is_registered<cometd::handler>(), "cometd");
    add(resolver::is_registered<zeroconf::client>(), "zeroconf");
    add(resolver::is_registered<httprtsp::server>(), "server");
    add(resolver::is_registered<httprtsp::request_handler>(), "router");
    add(resolver::is_registered<httprtsp::file_request_handler>(), "files");
    add(resolver::is_registered<clock_group_membership>(), "igmp");
    add(resolver::is_registered<listening_endpoint>(), "endpoint");
    add(resolver::is_registered<adservice>(), "ads");
    add(resolver::is_registered<standard_network>(), "network");
    add(resolver::is_registered<device>(), "device");
    return out;
}

// Returns the body, a bar and the status code, such as "<p>node</p>|200". With --path-as-is curl
// sends "/../" unchanged; otherwise it would fold the path itself and the server would never see
// it. The URL stands between single quotes in a shell command, so it must not contain one.
std::string Curl(const std::string& url) {
    const std::string command = "curl -s -q --path-as-is -w '|%{http_code}' '" + url + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    // The bytes are appended with their count, so a short last read or a zero byte in the body is
    // kept exactly.
    std::array<char, 1024> chunk{};
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    ::pclose(pipe);
    return out;
}

class NodeTest : public testing::NodeFolderTest {
protected:
    void SetUp() override {
        NodeFolderTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked for here.
        if (HasFatalFailure()) return;
        // Placed beside the web folder, not in it: a server that followed "/../secret.txt" out of
        // its root would return this text.
        std::ofstream(folder + "/secret.txt") << "secret";
        // Taken before a test starts anything, as the level to which the count must return.
        threads_before = ThreadCount();
    }
    // Port "0" lets the system choose a free port, which a test then reads back through
    // ServerEndpoint().
    bool Init(const std::string& address = "127.0.0.1", const std::string& port = "0",
              int index = 11) {
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = index;
        card.m_strAddress = address;
        // An existing node is kept, so a second call runs Init again on the same object, whether
        // it is running, stopped or failed to start. A test that wants a new one resets `node`
        // first.
        if (!node) node = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        const bool ok = node->Init({&manager, nullptr}, card, port, folder + "/web", folder + "/cfg");
        // Replaces the text of the previous call, so `output` describes the latest Init only.
        output = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    std::size_t threads_before = 0;
    std::string output;
};

TEST_F(NodeTest, StartsServesAndStopsWithTheRegistryAsItFoundIt) {
    struct Case {
        const char* name;
        bool helper_before;  // a one-thread I/O helper registered before Init
        bool cometd_before;
        bool port_held;
        bool second_init;
        bool result;
        // A node that makes everything itself adds 3 threads, one that finds a helper adds 1, and
        // one that finds a cometd handler adds 2. A failed start must add none.
        std::size_t new_threads;  // while running, beyond those registered before
        // Also checked after a failed start. Stop after a successful start empties the registry,
        // even of a helper or handler registered beforehand, while a failed start leaves those two
        // in place.
        const char* after_stop;
    };
    for (const Case& c : {
             Case{"plain", false, false, false, false, true, 3, ""},
             Case{"helper registered", true, false, false, false, true, 1, ""},
             Case{"cometd registered", false, true, false, false, true, 2, ""},
             Case{"second init", false, false, false, true, true, 3, ""},
             Case{"port held", false, false, true, false, false, 0, ""},
             Case{"port held, both registered", true, true, true, false, false, 0,
                  "io_helper cometd"},
         }) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<tools::io_service_helper> helper;
        if (c.helper_before) {
            helper = std::make_shared<tools::io_service_helper>(1);
            resolver::register_instance(helper);
        }
        std::shared_ptr<cometd::handler> handler;
        if (c.cometd_before) {
            handler = std::make_shared<cometd::handler>();
            resolver::register_instance(handler);
        }
        // Counted after the helper and handler exist, so that their threads are not taken for the
        // node's.
        const std::size_t base = ThreadCount();
        // Never run, so it adds no thread. It is declared before the holder, which uses it and is
        // therefore destroyed first.
        boost::asio::io_context io;
        std::optional<httprtsp::server> holder;
        std::string port = "0";
        if (c.port_held) {
            // Takes a free port, which is then given to the node, so the node's own bind to it has
            // to fail.
            holder.emplace("127.0.0.1", "0", nullptr, io);
            port = std::to_string(holder->local_endpoint().port());
        }
        ASSERT_EQ(Init("127.0.0.1", port), c.result) << output;
        if (c.second_init) {
            // Init on a running node must succeed without starting anything twice: the thread
            // count below is still base + 3.
            ASSERT_TRUE(Init("127.0.0.1", port)) << output;
        }
        EXPECT_EQ(ThreadCount(), base + c.new_threads);
        EXPECT_EQ(node->initialised(), c.result);
        if (c.result) {
            EXPECT_EQ(Registered(),
                      "io_helper io cometd zeroconf server router files igmp endpoint ads network "
                      "device");
            EXPECT_NE(GetRavennaDevice(), nullptr);
            if (c.cometd_before) {
                // Compares pointers: the node must use the registered instance, not put another in
                // its place.
                EXPECT_EQ(resolver::resolve<cometd::handler>(), handler);
            }
            if (c.helper_before) {
                EXPECT_EQ(resolver::resolve<tools::io_service_helper>(), helper);
            }
            // Copied while the server runs, because the probe after Stop still needs it.
            const auto endpoint = ServerEndpoint();
            EXPECT_EQ(endpoint.address().to_string(), "127.0.0.1");
            const std::string url = "http://127.0.0.1:" + std::to_string(endpoint.port());
            EXPECT_EQ(Curl(url + "/"), "<p>node</p>|200");
            EXPECT_EQ(Curl(url + "/../secret.txt"), "404 Not Found\n|404");
            EXPECT_TRUE(node->Stop());
            EXPECT_TRUE(std::filesystem::exists(folder + "/cfg/Tessel_RAVENNA.cfg"));
            // Nothing listens any more.
            boost::asio::ip::tcp::socket probe(io);
            // Receives the failure as a value; the connect overload without it would throw.
            boost::system::error_code refused;
            probe.connect(endpoint, refused);
            EXPECT_TRUE(refused);
        } else {
            EXPECT_NE(output.find("runtime error while tolan_base::Init: "), std::string::npos)
                << output;
            // Registered() alone would not show a thread left over from a start that was abandoned
            // halfway.
            EXPECT_EQ(ThreadCount(), base);
        }
        EXPECT_EQ(Registered(), c.after_stop);
        EXPECT_EQ(GetRavennaDevice(), nullptr);
        holder.reset();
        // Needed after "port held, both registered", where both are still there; the next case
        // must begin with an empty registry. The local pointers are released as well, so that no
        // owner keeps a thread alive when the count is compared.
        resolver::unregister<tools::io_service_helper>();
        resolver::unregister<cometd::handler>();
        helper.reset();
        handler.reset();
        // Makes the next case's Init build a new node.
        node.reset();
        EXPECT_EQ(ThreadCount(), threads_before);
        // Otherwise the next case would start from the configuration this one saved.
        std::filesystem::remove_all(folder + "/cfg");
    }
}

TEST_F(NodeTest, RefusesAnAddressOfEveryInterfaceAndPrintsItsLines) {
    ASSERT_FALSE(Init("0.0.0.0", "8080", 11));
    EXPECT_NE(output.find("names no interface; refusing to listen on every interface"),
              std::string::npos)
        << output;
    EXPECT_EQ(Registered(), "");
    // An address the machine does not hold: the server's bind fails after the lines.
    ASSERT_FALSE(Init("192.0.2.20", "8080", 11));
    // The same node is tried again after its first failure, and this time gets far enough to print
    // its settings. The 11 in the address line is the interface index passed to Init.
    EXPECT_NE(output.find("line "), std::string::npos);
    EXPECT_NE(output.find("Address: 192.0.2.20:8080, 11\n"), std::string::npos) << output;
    EXPECT_NE(output.find("WebApp path: " + folder + "/web\n"), std::string::npos);
    EXPECT_NE(output.find("Exception while constructing httprtsp::server for 192.0.2.20:8080"),
              std::string::npos);
    // The server fails after other parts of the start have run, so this checks that they were
    // undone.
    EXPECT_EQ(Registered(), "");
    EXPECT_EQ(ThreadCount(), threads_before);
}

TEST_F(NodeTest, StopOnAFreshNodeTouchesNothing) {
    auto helper = std::make_shared<tools::io_service_helper>(1);
    resolver::register_instance(helper);
    CTessel_Tolan fresh;
    // Without an Init before it, Stop succeeds and leaves the registered helper alone, whereas
    // after a successful start it would remove it.
    EXPECT_TRUE(fresh.Stop());
    EXPECT_EQ(Registered(), "io_helper");
    EXPECT_EQ(GetRavennaDevice(), nullptr);
}

TEST_F(NodeTest, ADeviceThatCannotBeMadeFailsTheStart) {
    CNetworkInterfaceInfo card;
    card.m_strAddress = "127.0.0.1";
    // A local node, because the fixture's Init passes a manager each time and this test needs both
    // collaborators to be null.
    CTessel_Tolan n;
    ::testing::internal::CaptureStdout();
    // The failure must come back as false with a printed line, not as an exception.
    EXPECT_FALSE(n.Init({nullptr, nullptr}, card, "0", folder + "/web", folder + "/cfg"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("while tolan_base::Init"), std::string::npos) << out;
    EXPECT_EQ(Registered(), "");
    EXPECT_EQ(ThreadCount(), threads_before);
}

// `value` is JSON text and is parsed into the message, so it arrives as an object and not as a
// string. EXPECT is used because ASSERT cannot return from a function that yields a value.
Json::Value SettingsMessage(const std::string& path, const std::string& value) {
    Json::Value message(Json::objectValue);
    message["path"] = path;
    std::string error;
    EXPECT_TRUE(ParseJson(value, message["value"], error)) << error;
    return message;
}

// An RTSP server that takes one connection, hears one request and never answers it: the node
// must still end that connection when it stops. Runs on the test's thread, a step at a time.
class SilentPeer {
public:
    // The acceptor listens from here on, so the node can connect at once, but the handlers run
    // only inside serve_until.
    SilentPeer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        acceptor_.async_accept(socket_, [this](const boost::system::error_code& e) {
            if (e) return;
            boost::asio::async_read_until(
                socket_, heard_, "\r\n\r\n",
                [this](const boost::system::error_code& e, std::size_t) {
                    if (e) return;
                    // Copied once the blank line that ends the headers has arrived, so a request
                    // that is not empty has complete headers.
                    request_.assign(boost::asio::buffers_begin(heard_.data()),
                                    boost::asio::buffers_end(heard_.data()));
                    // With no read pending, the end of the connection would go unnoticed.
                    drain();
                });
        });
    }
    std::string url() const {
        return "rtsp://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               "/by-id/1";
    }
    // Serves until `done` holds, for at most a generous bound (a failing node must not hang
    // the test); says whether it holds.
    bool serve_until(const std::function<bool()>& done) {
        // At most 1000 steps of 10 ms, about ten seconds, with the condition checked before each.
        for (int step = 0; step < 1000 && !done(); ++step) {
            // A context that ran out of work is stopped, and run_for would then return without
            // running anything.
            io_.restart();
            io_.run_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    const std::string& request() const { return request_; }
    bool closed() const { return closed_; }

private:
    // Discards what arrives and starts the next read from each completion, until an error such as
    // end of file marks the connection as closed.
    void drain() {
        socket_.async_read_some(boost::asio::buffer(chunk_),
                                [this](const boost::system::error_code& e, std::size_t) {
                                    if (e) {
                                        closed_ = true;
                                        return;
                                    }
                                    drain();
                                });
    }

    // Declared first because the acceptor and the socket are built on it and must be destroyed
    // before it.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket socket_{io_};
    boost::asio::streambuf heard_;
    std::array<char, 256> chunk_{};
    std::string request_;
    bool closed_ = false;
};

TEST_F(NodeTest, StoppingWhileASinkWaitsForItsDescriptionLeavesNeitherBehind) {
    SilentPeer peer;
    ASSERT_TRUE(Init()) << output;
    auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    dev->configure(SettingsMessage(
        "$.sessions.sinks[?(@.id==0)][0]",
        R"({"io":"Audio Device","name":"waits","source":")" + peer.url() + R"("})"));
    // Once the request is here and unanswered, the sink is known to be waiting when Stop is
    // called.
    ASSERT_TRUE(peer.serve_until([&] { return !peer.request().empty(); }));
    // rfind from position 0 returns 0 only if the text starts with this line.
    EXPECT_EQ(peer.request().rfind("DESCRIBE " + peer.url() + " RTSP/1.0\r\n", 0), 0u)
        << peer.request();
    // A weak pointer, so the test itself does not keep the sink alive.
    std::weak_ptr<session_sink_base> sink;
    {
        // This local copy shares ownership of the sink; the block ends its life before Stop, or
        // expired() could not become true.
        const auto sinks = dev->sinks();
        ASSERT_EQ(sinks.size(), 1u);
        sink = sinks.begin()->second;
    }

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(node->Stop());
    ::testing::internal::GetCapturedStdout();
    // The reply it waited for held the sink, and the sink its connection: both are gone, and
    // the peer sees the connection end.
    EXPECT_TRUE(sink.expired());
    // The peer learns of the closing only while its context runs, so it is served again after
    // Stop.
    EXPECT_TRUE(peer.serve_until([&] { return peer.closed(); }));
}

TEST_F(NodeTest, SessionsKeepTheirStoredIdsOverARestart) {
    // Opening the file below would not create its folder.
    std::filesystem::create_directories(folder + "/cfg");
    // Ids with gaps, a sink that cannot load between them, and ids that cannot be kept.
    std::ofstream(folder + "/cfg/Tessel_RAVENNA.cfg") << R"({"sessions": {
      "sources": [
        {"id": 4, "io": "Audio Device", "name": "Four",
         "streams": [{"address": "239.1.2.4", "codec": "L24", "map": [0, 1]}]},
        {"id": 9, "io": "Audio Device", "name": "Nine",
         "streams": [{"address": "239.1.2.9", "codec": "L24", "map": [2, 3]}]}],
      "sinks": [
        {"id": 6, "io": "Audio Device", "name": "bad", "source": "ravenna_node:a:b:c"},
        {"id": 9, "io": "Audio Device", "name": "id taken", "source": "rtsp://127.0.0.1:1/x"},
        {"id": 0, "io": "Audio Device", "name": "no id", "source": "rtsp://127.0.0.1:1/y"},
        {"id": 2147483648, "io": "Audio Device", "name": "beyond paths",
         "source": "rtsp://127.0.0.1:1/a"},
        {"id": 18446744073709551615, "io": "Audio Device", "name": "huge",
         "source": "rtsp://127.0.0.1:1/b"},
        {"id": "7", "io": "Audio Device", "name": "text", "source": "rtsp://127.0.0.1:1/z"}]}})";
    // Sinks are listed with the name directly after the id, as in "10id taken", to show which
    // stored entry received which id.
    const auto ids = [] {
        auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
        std::string out = "sources";
        for (const auto& [id, s] : dev->sources()) out += " " + std::to_string(id);
        out += ", sinks";
        for (const auto& [id, s] : dev->sinks()) out += " " + std::to_string(id) + s->name();
        return out;
    };
    // Sources and sinks share one range of ids. The sources keep 4 and 9, and sink 6 does not
    // load. The other five have an id that is taken, zero, too large or text, so they get new ones
    // in file order, counting up from the highest in use: 10 to 14.
    const std::string expected =
        "sources 4 9, sinks 10id taken 11no id 12beyond paths 13huge 14text";
    // The folder and the node stay between the rounds, so the second start reads what the first
    // one left. Equal lists mean that the ids given out in the first round were stored and not
    // assigned afresh.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "restart");
        ASSERT_TRUE(Init()) << output;
        EXPECT_EQ(ids(), expected);
        // A peer's address of a source names the same source after the restart.
        const std::string url = "http://127.0.0.1:" + std::to_string(ServerEndpoint().port());
        const std::string description = Curl(url + "/by-id/9");
        // The o= line of the session description carries the source's id, here 9, as its session
        // number.
        EXPECT_EQ(description.rfind("v=0\r\no=- 9 ", 0), 0u) << description;
        EXPECT_NE(description.find("c=IN IP4 239.1.2.9\r\n"), std::string::npos) << description;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(node->Stop());
        ::testing::internal::GetCapturedStdout();
    }
}

}  // namespace
}  // namespace device
