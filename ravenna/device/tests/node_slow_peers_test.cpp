// The node's one HTTP/RTSP port against peers that are slow on purpose: requests that trickle in
// a byte at a time from many connections keep neither the descriptions, the web pages nor the
// cometd channel from a new peer, and a long poll is no slow request. And against crowds of
// addresses: cometd clients that come and go keep no web client from its own, connections that
// never speak keep no sink from its source. TARN_CROWD_SECONDS sets how long a crowd lasts.
#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/receiving_session.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tests/node_fixture.h"

#include <gtest/gtest.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace device {
namespace {

using tools::resolver;
using tcp = boost::asio::ip::tcp;
using testing::exchange;
using testing::kHandshake;
using testing::Post;

using NodeSlowPeersTest = testing::NodeOnLoopbackTest;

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

// ---- crowds of addresses ---------------------------------------------------------------------

double cpu_seconds(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::chrono::milliseconds crowd_time() {
    const char* text = std::getenv("TARN_CROWD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 && seconds <= 600 ? seconds : 8);
}

std::string client_id(const std::string& answer) {
    const auto at = answer.find(R"("clientId":")");
    if (at == std::string::npos || answer.find(R"("successful":true)") == std::string::npos)
        return "";
    return answer.substr(at + 12, answer.find('"', at + 12) - at - 12);
}

std::string ConnectBody(const std::string& id, int timeout) {
    return R"([{"channel":"/meta/connect","connectionType":"long-polling","clientId":")" + id +
           R"(","advice":{"timeout":)" + std::to_string(timeout) + "}}]";
}

// Threads that play a crowd until told to stop, and what their processor time was.
class crowd {
public:
    ~crowd() { stop(); }
    void add(std::function<void(const std::atomic<bool>&)> member) {
        threads_.emplace_back([this, member = std::move(member)] {
            member(stopping_);
            const double used = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
            std::lock_guard guard(lock_);
            cpu_ += used;
        });
    }
    void stop() {
        stopping_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    double cpu() {
        std::lock_guard guard(lock_);
        return cpu_;
    }

private:
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    std::mutex lock_;
    double cpu_ = 0;
};

class NodeCrowdTest : public NodeSlowPeersTest {
protected:
    double test_before = 0;  // the test thread's own processor time when the crowd came
    // A fresh DESCRIBE, GET and handshake from an address of no crowd: the answers that are
    // not what they should be.
    std::vector<std::string> NewcomerUnanswered() {
        const std::string from = "127.0.0.250";
        std::vector<std::string> wrong;
        const std::string describe =
            exchange(endpoint, from, "DESCRIBE rtsp://127.0.0.1:" + port() +
                                         "/by-id/9 RTSP/1.0\r\nCSeq: 5\r\n\r\n");
        if (describe.rfind("RTSP/1.0 200 OK\r\n", 0) != 0 ||
            describe.find("\r\n\r\nv=0\r\n") == std::string::npos)
            wrong.push_back("DESCRIBE: " + describe);
        const std::string page =
            exchange(endpoint, from, "GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n");
        if (page.find("\r\n\r\n<p>node</p>") == std::string::npos) wrong.push_back("GET: " + page);
        const std::string handshake = exchange(endpoint, from, Post("/cometd/handshake", kHandshake));
        if (client_id(handshake).empty()) wrong.push_back("handshake: " + handshake);
        return wrong;
    }
    void ExpectANewcomerServed() {
        for (const auto& answer : NewcomerUnanswered()) ADD_FAILURE() << answer;
    }
    // A sink of the node's own source 9, connected. What it prints is the caller's to capture.
    std::shared_ptr<standard_session_sink> OwnSink() {
        auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
        if (dev == nullptr) return nullptr;
        Json::Value message;
        message["path"] = "$.sessions.sinks[?(@.id==0)][0]";
        message["value"]["io"] = "Audio Device";
        message["value"]["name"] = "own";
        message["value"]["source"] = "rtsp://127.0.0.1:" + port() + "/by-id/9";
        dev->configure(message);
        const auto sinks = dev->sinks();
        if (sinks.size() != 1) return nullptr;
        auto sink = std::dynamic_pointer_cast<standard_session_sink>(sinks.begin()->second);
        for (int i = 0; sink && i < 10000 && !Connected(*sink); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return sink && Connected(*sink) ? sink : nullptr;
    }
    static bool Connected(standard_session_sink& sink) {
        return sink.sdp() != nullptr && !sink.rtsp_host().empty();
    }
    // The node's processor time over `wall` seconds: the process's less the crowd's and the test's.
    void Report(const char* what, double process_before, double wall, double others) {
        const double node_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before - others -
                                (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - test_before);
        std::printf("%s: node processor time %.2f s over %.1f s (%.0f %% of one core)\n", what,
                    node_cpu, wall, 100.0 * node_cpu / wall);
        std::fflush(stdout);
    }
};

// Forty addresses of one cometd client each, each connect answered after 0.9 s and renewed at
// once, a client the node drops handshaking again: a long-polling web client that was there first
// keeps its client, its connects answered and its settings change applied.
TEST_F(NodeCrowdTest, ACrowdOfCometdClientsKeepsNoWebClientFromItsOwn) {
    Init();
    const auto transport = resolver::resolve<cometd::bayeux_transport>();
    const std::string me = "127.0.0.200";
    std::string id = client_id(exchange(endpoint, me, Post("/cometd/handshake", kHandshake)));
    ASSERT_FALSE(id.empty());
    const std::string subscribe = R"([{"channel":"/meta/subscribe","subscription":"/ravenna/settings","clientId":")" + id + R"("}])";
    ASSERT_NE(exchange(endpoint, me, Post("/cometd/subscribe", subscribe)).find(R"("successful":true)"),
              std::string::npos);
    ASSERT_NE(exchange(endpoint, me, Post("/cometd/connect", ConnectBody(id, 0))).find(R"("successful":true)"),
              std::string::npos);

    test_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto started = std::chrono::steady_clock::now();
    crowd others;
    std::atomic<std::size_t> crowd_connects{0}, crowd_refused{0};
    for (int i = 0; i < 40; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        others.add([&, from](const std::atomic<bool>& stopping) {
            std::string mine;
            while (!stopping) {
                if (mine.empty()) {
                    mine = client_id(exchange(endpoint, from, Post("/cometd/handshake", kHandshake)));
                    if (mine.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                const std::string r = exchange(endpoint, from, Post("/cometd/connect", ConnectBody(mine, 900)));
                ++crowd_connects;
                if (r.find("402::Unknown client") != std::string::npos || r.empty()) {
                    ++crowd_refused;
                    mine.clear();
                }
            }
        });
    }
    // The web client: long polls of a second, one of them with a settings change in its batch,
    // as a web client sends them. A newcomer asks meanwhile.
    std::size_t answered = 0, refused = 0;
    bool changed = false;
    std::string change_answer;
    std::thread newcomer;
    const auto end = started + crowd_time();
    while (std::chrono::steady_clock::now() < end) {
        std::string body = ConnectBody(id, 1000);
        const bool change = !changed && std::chrono::steady_clock::now() > started + crowd_time() / 2;
        if (change) {
            body = R"([{"channel":"/service/ravenna/settings","clientId":")" + id +
                   R"(","data":{"path":"$.identity.name","value":"Crowded"}},)" + body.substr(1);
            newcomer = std::thread([this] { ExpectANewcomerServed(); });
        }
        const std::string r = exchange(endpoint, me, Post("/cometd/connect", body));
        if (change) {
            changed = true;
            change_answer = r;
        }
        if (r.find(R"("channel":"/meta/connect")") != std::string::npos &&
            r.find("402::Unknown client") == std::string::npos) {
            ++answered;
        } else {
            ++refused;
            id = client_id(exchange(endpoint, me, Post("/cometd/handshake", kHandshake)));
        }
    }
    if (newcomer.joinable()) newcomer.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    others.stop();
    Report("forty cometd clients", process_before, wall, others.cpu());
    std::printf("web client: %zu of %zu connects answered (%.1f %%); the crowd: %zu connects, %zu "
                "refused\n",
                answered, answered + refused, 100.0 * answered / std::max<std::size_t>(1, answered + refused),
                crowd_connects.load(), crowd_refused.load());
    std::fflush(stdout);

    EXPECT_GE(answered * 100, (answered + refused) * 95);
    EXPECT_GE(answered, 3u);
    {
        Json::Value replies;
        std::string error;
        const auto body = change_answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << change_answer;
        ASSERT_TRUE(ParseJson(change_answer.substr(body + 4), replies, error)) << error;
        bool applied = false;
        for (const auto& r : replies)
            applied = applied || (r["channel"] == "/service/ravenna/settings" && r["successful"] == true);
        EXPECT_TRUE(applied) << change_answer;
    }
    Json::Value state;
    ASSERT_NE(dynamic_cast<tessel_device*>(GetRavennaDevice()), nullptr);
    dynamic_cast<tessel_device*>(GetRavennaDevice())->state(state);
    EXPECT_EQ(state["identity"]["name"], "Crowded");
    EXPECT_GT(crowd_refused.load(), 0u);  // the crowd was more than the table
    EXPECT_LE(transport->client_count(), transport->limits().max_clients);
}

// Seventy addresses whose connections never say anything, each reopened every 0.9 s: the node's
// own sink of its own source keeps its connection.
TEST_F(NodeCrowdTest, ConnectionsThatNeverSpeakKeepNoSinkFromItsSource) {
    Init();
    ::testing::internal::CaptureStdout();
    const auto sink = OwnSink();
    if (!sink) ::testing::internal::GetCapturedStdout();
    ASSERT_NE(sink, nullptr);
    const auto connected = [&] { return Connected(*sink); };

    test_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto started = std::chrono::steady_clock::now();
    crowd others;
    std::atomic<std::size_t> opened{0};
    for (int i = 0; i < 70; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        others.add([&, from](const std::atomic<bool>& stopping) {
            boost::asio::io_context io;
            while (!stopping) {
                boost::system::error_code e;
                tcp::socket s = testing::connect_from(io, from, endpoint, e);
                opened += !e;
                for (int t = 0; t < 9 && !stopping; ++t)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    std::size_t samples = 0, with = 0;
    const auto end = started + crowd_time();
    bool probed = false;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++samples;
        with += connected();
        if (!probed && std::chrono::steady_clock::now() > started + crowd_time() / 2) {
            probed = true;
            ExpectANewcomerServed();
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    others.stop();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    Report("seventy silent addresses", process_before, wall, others.cpu());
    std::printf("sink connected in %zu of %zu samples (%.1f %%); %zu connections opened\n", with,
                samples, 100.0 * with / std::max<std::size_t>(1, samples), opened.load());
    std::fflush(stdout);
    EXPECT_GE(with * 100, samples * 90);
    EXPECT_GT(opened.load(), 70u);
    (void)printed;
}

// Two addresses of fifty connections each that send one GET and then stay open, each reopened
// every 0.3 s, so that the server stays full and the crowd's newest have not yet been read: a
// newcomer's DESCRIBE, GET and handshake, over and over, are answered, and the node's own sink
// keeps its connection.
TEST_F(NodeCrowdTest, ARequestIsNotEndedByTheArrivalsOfACrowdThatHasSpoken) {
    Init();
    ::testing::internal::CaptureStdout();
    const auto sink = OwnSink();
    if (!sink) ::testing::internal::GetCapturedStdout();
    ASSERT_NE(sink, nullptr);

    test_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto started = std::chrono::steady_clock::now();
    crowd others;
    std::atomic<std::size_t> opened{0}, crowd_answered{0};
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        for (int i = 0; i < 50; ++i)
            others.add([&, from](const std::atomic<bool>& stopping) {
                boost::asio::io_context io;
                while (!stopping) {
                    boost::system::error_code e;
                    tcp::socket s = testing::connect_from(io, from, endpoint, e);
                    opened += !e;
                    boost::asio::write(
                        s, boost::asio::buffer(std::string("GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n")), e);
                    boost::asio::streambuf in;
                    boost::asio::read_until(s, in, "\r\n\r\n", e);
                    crowd_answered += !e;
                    for (int t = 0; t < 3 && !stopping; ++t)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    std::atomic<std::size_t> samples{0}, with{0};
    others.add([&](const std::atomic<bool>& stopping) {
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++samples;
            with += Connected(*sink);
        }
    });
    std::size_t asked = 0;
    std::vector<std::string> unanswered;
    const auto end = started + crowd_time();
    while (std::chrono::steady_clock::now() < end) {
        const auto wrong = NewcomerUnanswered();
        asked += 3;
        unanswered.insert(unanswered.end(), wrong.begin(), wrong.end());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    others.stop();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    Report("two addresses of fifty spoken connections", process_before, wall, others.cpu());
    std::printf("newcomer: %zu of %zu answered; sink connected in %zu of %zu samples (%.1f %%); "
                "%zu connections opened, %zu answered\n",
                asked - unanswered.size(), asked, with.load(), samples.load(),
                100.0 * with.load() / std::max<std::size_t>(1, samples.load()), opened.load(),
                crowd_answered.load());
    std::fflush(stdout);
    EXPECT_GE(asked, 3u);
    // By count, a request the node has received but not read by the eighth arrival after it is
    // one that never spoke: rare, on a loaded host; without the arrival count, one in sixty.
    EXPECT_LE(unanswered.size() * 200, asked)
        << unanswered.size() << " of " << asked
        << ", the first: " << (unanswered.empty() ? "" : unanswered.front());
    EXPECT_GE(with.load() * 100, samples.load() * 90);
    EXPECT_GT(opened.load(), 100u);  // the crowd reopened beyond the server's places
    (void)printed;
}

}  // namespace
}  // namespace device
