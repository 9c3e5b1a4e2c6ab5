// The node's one HTTP/RTSP port against peers that are slow on purpose: requests that trickle in
// a byte at a time from many connections keep neither the descriptions, the web pages nor the
// cometd channel from a new peer, and a long poll is no slow request. And against crowds of
// addresses, however they behave: no one who holds a place loses it, and every newcomer is
// answered. TARN_CROWD_SECONDS sets how long a crowd lasts (3 s by default).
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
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
    // Forty from one peer, eight beyond its bound of 32, and sixteen from each of two more: each
    // sends the start of a request head and then a byte at a time, and never ends it.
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

    const auto server = resolver::resolve<httprtsp::server>();
    EXPECT_LE(server->connection_count(), server->bounds().max_connections);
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

// A peer at its bound of held connects is refused a further client, and those it holds stay held
// while other peers come in.
TEST_F(NodeSlowPeersTest, HeldConnectsKeepToTheirPeersBound) {
    auto bounds = std::make_shared<cometd::bayeux_limits>();
    bounds->max_clients_per_peer = 4;
    resolver::register_instance<cometd::bayeux_limits>(bounds);
    Init();
    const auto transport = resolver::resolve<cometd::bayeux_transport>();
    ASSERT_EQ(transport->limits().max_clients_per_peer, 4u);
    const auto handshake = [&](const char* from) {
        return exchange(endpoint, from, Post("/cometd/handshake", kHandshake));
    };
    std::vector<tcp::socket> polls;
    for (std::size_t i = 0; i < bounds->max_clients_per_peer; ++i) {
        const std::string answer = handshake("127.0.0.2");
        const auto at = answer.find(R"("clientId":")");
        ASSERT_NE(at, std::string::npos) << answer;
        const std::string id = answer.substr(at + 12, answer.find('"', at + 12) - at - 12);
        polls.push_back(connect_from("127.0.0.2"));
        boost::asio::write(polls.back(),
                           boost::asio::buffer(Post("/cometd/connect",
                                                    R"([{"channel":"/meta/connect","clientId":")" +
                                                        id + R"(","connectionType":"long-polling"}])")));
    }
    const auto held = [&](std::size_t n) {
        for (int i = 0; i < 10000 && transport->held_count() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return transport->held_count() == n;
    };
    ASSERT_TRUE(held(bounds->max_clients_per_peer));
    EXPECT_NE(handshake("127.0.0.2").find("503::too many clients"), std::string::npos);
    for (const char* peer : {"127.0.0.4", "127.0.0.5", "127.0.0.6"})
        EXPECT_NE(handshake(peer).find(R"("successful":true)"), std::string::npos) << peer;
    EXPECT_EQ(transport->held_count(), bounds->max_clients_per_peer);
    EXPECT_EQ(transport->client_count(), bounds->max_clients_per_peer + 3);
}

// ---- crowds of addresses ---------------------------------------------------------------------

double cpu_seconds(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The process's resident memory in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

std::chrono::milliseconds crowd_time() {
    const char* text = std::getenv("TARN_CROWD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 && seconds <= 600 ? std::chrono::milliseconds(seconds * 1000)
                                         : std::chrono::milliseconds(3000);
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

// A non-blocking loopback connection from `from` to the node; -1 when none could be made.
int open_from(const std::string& from, const tcp::endpoint& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::inet_pton(AF_INET, to.address().to_string().c_str(), &remote.sin_addr);
    remote.sin_port = htons(to.port());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
         errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One connection of a crowd or of a peer that checks the node: what it sent and what came back.
struct peer_connection {
    int fd = -1;
    std::string in;
    bool waiting = false;  // a request is out, its answer not yet whole
    ~peer_connection() { shut(); }
    void shut() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        in.clear();
        waiting = false;
    }
    bool send(const std::string& text) {
        std::size_t sent = 0;
        for (int i = 0; fd >= 0 && sent < text.size() && i < 1000; ++i) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINPROGRESS || errno == ENOTCONN)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else {
                return false;
            }
        }
        waiting = sent == text.size();
        return waiting;
    }
    // Reads what there is; false once the node ended the connection.
    bool pump() {
        if (fd < 0) return false;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                in.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == ENOTCONN)) return true;
            return false;
        }
    }
    // The first whole answer, taken from what was read; empty while it is not whole.
    std::string take() {
        const auto head = in.find("\r\n\r\n");
        if (head == std::string::npos) return "";
        std::size_t length = 0;
        if (auto at = in.find("Content-Length: "); at != std::string::npos && at < head)
            length = std::stoul(in.substr(at + 16));
        if (in.size() < head + 4 + length) return "";
        std::string whole = in.substr(0, head + 4 + length);
        in.erase(0, head + 4 + length);
        waiting = false;
        return whole;
    }
};

// One request on a new connection from `from`, answered within `patience`: the answer, or
// "ended" when the node ended the connection without one, or "no answer" past the patience.
std::string ask_within(const tcp::endpoint& to, const std::string& from, const std::string& text,
                       std::chrono::milliseconds patience) {
    peer_connection c;
    c.fd = open_from(from, to);
    if (c.fd < 0 || !c.send(text)) return "ended";
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{c.fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        const bool open = c.pump();
        if (std::string whole = c.take(); !whole.empty()) return whole;
        if (!open) return "ended";
    }
    return "no answer";
}

enum class behaviour { silent, speak_once, reopen, churn, cometd };

const char* name_of(behaviour b) {
    switch (b) {
        case behaviour::silent: return "silent";
        case behaviour::speak_once: return "speak once and idle";
        case behaviour::reopen: return "reopen every 0.9 s";
        case behaviour::churn: return "churn at full speed";
        case behaviour::cometd: return "cometd clients with real connects";
    }
    return "";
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

// One address of a crowd: its connections, each a place it tries to hold, played as `b` asks.
void play(behaviour b, const std::string& from, const tcp::endpoint& to, std::size_t places,
          const std::string& describe, const std::atomic<bool>& stopping) {
    std::vector<peer_connection> held(places);
    std::vector<std::string> ids(places);  // cometd clients
    // A refused handshake is tried again a tenth of a second later.
    std::vector<std::chrono::steady_clock::time_point> retry(places);
    auto opened = std::chrono::steady_clock::now();
    while (!stopping) {
        if (b == behaviour::reopen && std::chrono::steady_clock::now() - opened > std::chrono::milliseconds(900)) {
            for (auto& c : held) c.shut();
            opened = std::chrono::steady_clock::now();
        }
        std::vector<pollfd> waits;
        for (std::size_t i = 0; i < places; ++i) {
            peer_connection& c = held[i];
            if (c.fd >= 0 && !c.pump()) c.shut();
            if (c.fd < 0) {
                c.fd = open_from(from, to);
                if (c.fd < 0) continue;
                if (b == behaviour::speak_once)
                    c.send(i % 2 ? describe : "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
            }
            if (b == behaviour::cometd) {
                const std::string answer = c.take();
                if (!answer.empty() && ids[i].empty()) {
                    ids[i] = client_id(answer);
                    if (ids[i].empty())
                        retry[i] = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                }
                if (!answer.empty() && answer.find("402::Unknown client") != std::string::npos)
                    ids[i].clear();
                if (!c.waiting && std::chrono::steady_clock::now() >= retry[i])
                    c.send(ids[i].empty() ? Post("/cometd/handshake", kHandshake)
                                          : Post("/cometd/connect", ConnectBody(ids[i], 30000)));
            }
            waits.push_back({c.fd, POLLIN, 0});
        }
        ::poll(waits.data(), waits.size(), 50);
    }
}

// A web client on one kept-alive connection, as a browser holds it: long polls of a second.
class web_client {
public:
    web_client(tcp::endpoint to, std::string from) : to_(to), from_(std::move(from)) {}
    // Handshakes and subscribes: false when the node refused or did not answer.
    bool join() {
        reply_ = exchange_on(Post("/cometd/handshake", kHandshake));
        id_ = client_id(reply_);
        if (id_.empty()) return false;
        return exchange_on(Post("/cometd/subscribe",
                                R"([{"channel":"/meta/subscribe","subscription":"/ravenna/settings","clientId":")" +
                                    id_ + R"("}])"))
                   .find(R"("successful":true)") != std::string::npos;
    }
    // One connect, with a settings change in its batch when `name` is given: whether it was
    // answered (and the change applied).
    bool connect(const std::string& name = "") {
        std::string body = ConnectBody(id_, 1000);
        if (!name.empty())
            body = R"([{"channel":"/service/ravenna/settings","clientId":")" + id_ +
                   R"(","data":{"path":"$.identity.name","value":")" + name + R"("}},)" +
                   body.substr(1);
        reply_ = exchange_on(Post("/cometd/connect", body));
        const bool answered = reply_.find(R"("channel":"/meta/connect")") != std::string::npos &&
                              reply_.find("402::Unknown client") == std::string::npos;
        if (name.empty() || !answered) return answered;
        Json::Value replies;
        std::string error;
        const auto at = reply_.find("\r\n\r\n");
        if (at == std::string::npos || !ParseJson(reply_.substr(at + 4), replies, error))
            return false;
        for (const auto& r : replies)
            if (r["channel"] == "/service/ravenna/settings" && r["successful"] == true) return true;
        return false;
    }
    const std::string& reply() const { return reply_; }
    std::size_t reopened = 0;  // times its connection had to be made again

private:
    std::string exchange_on(const std::string& text) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (c_.fd < 0) {
                c_.fd = open_from(from_, to_);
                reopened += attempt > 0 || opened_;
                opened_ = true;
            }
            if (!c_.send(text)) {
                c_.shut();
                continue;
            }
            // As long as a newcomer waits: far longer than any answer takes.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < end) {
                pollfd p{c_.fd, POLLIN, 0};
                ::poll(&p, 1, 20);
                const bool open = c_.pump();
                if (std::string whole = c_.take(); !whole.empty()) return whole;
                if (!open) break;
            }
            c_.shut();
        }
        return "";
    }

    const tcp::endpoint to_;
    const std::string from_;
    peer_connection c_;
    std::string id_, reply_;
    bool opened_ = false;
};

struct crowd_case {
    std::size_t addresses;
    behaviour kind;
};

class NodeCrowdTest : public testing::NodeOnLoopbackTest,
                      public ::testing::WithParamInterface<crowd_case> {
protected:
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
};

// Beside a crowd of addresses, however it behaves: a web client that was there first has every
// connect answered and its settings change applied; one that arrives during the crowd is served
// while the tables have room and is otherwise refused with a named reply; the node's own sink
// and a sink of another address that waits for announcements keep their connections; and a
// fresh DESCRIBE, GET and handshake from another address every two seconds are answered, served
// or refused by name, never ended without a reply.
TEST_P(NodeCrowdTest, KeepsThoseWhoHoldTheirPlacesAndAnswersEveryNewcomer) {
    const crowd_case c = GetParam();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const httprtsp::limits server_bounds;
    const cometd::bayeux_limits table_bounds;
    // The crowd's sockets and the node's in one process.
    const std::size_t places = server_bounds.max_connections_per_peer + 2;
    const std::size_t wanted = c.addresses * places + server_bounds.max_connections + 1024;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < wanted) GTEST_SKIP() << "descriptor limit " << files.rlim_cur;
    Init();
    ::testing::internal::CaptureStdout();
    const auto sink = OwnSink();
    if (!sink) ::testing::internal::GetCapturedStdout();
    ASSERT_NE(sink, nullptr);
    const std::string describe =
        "DESCRIBE rtsp://127.0.0.1:" + port() + "/by-id/9 RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    // The other node's sink: its connection DESCRIBEd and now only listens.
    peer_connection remote_sink;
    remote_sink.fd = open_from("127.0.0.240", endpoint);
    ASSERT_TRUE(remote_sink.send(describe));
    for (int i = 0; i < 1000 && remote_sink.pump() && remote_sink.take().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(remote_sink.pump());
    web_client first(endpoint, "127.0.0.241");
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(first.connect());

    const long memory_before = resident_kib();
    const double test_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    crowd others;
    const std::size_t players = c.kind == behaviour::churn ? std::min<std::size_t>(c.addresses, 8)
                                                           : c.addresses;
    for (std::size_t i = 0; i < players; ++i) {
        others.add([&, i](const std::atomic<bool>& stopping) {
            if (c.kind != behaviour::churn) {
                play(c.kind, "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(10 + i % 200),
                     endpoint, c.kind == behaviour::cometd ? table_bounds.max_clients_per_peer + 2 : places,
                     describe, stopping);
                return;
            }
            // A few threads churn for all the addresses.
            for (std::size_t n = i; !stopping; n += players) {
                const std::size_t a = n % c.addresses;
                const int fd = open_from("127.0." + std::to_string(1 + a / 200) + "." +
                                             std::to_string(10 + a % 200),
                                         endpoint);
                if (fd >= 0) {
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 100);
                    ::close(fd);
                }
            }
        });
    }
    // The crowd's time runs once its threads are made.
    const auto started = std::chrono::steady_clock::now();
    const auto end = started + crowd_time();
    // Sampled meanwhile: the sinks' connections.
    std::atomic<std::size_t> samples{0}, own_with{0}, remote_with{0}, most_clients{0},
        most_connections{0};
    const auto server = resolver::resolve<httprtsp::server>();
    const auto transport = resolver::resolve<cometd::bayeux_transport>();
    others.add([&](const std::atomic<bool>& stopping) {
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++samples;
            own_with += Connected(*sink);
            remote_with += remote_sink.pump();
            most_clients = std::max(most_clients.load(), transport->client_count());
            most_connections = std::max(most_connections.load(), server->connection_count());
        }
    });
    // The newcomers of another address, every two seconds, each request on its own connection.
    std::vector<std::string> unanswered;
    std::size_t asked = 0, refused_by_name = 0;
    long long slowest = 0;  // ms, of the newcomers' answers
    std::mutex newcomer_lock;
    others.add([&](const std::atomic<bool>& stopping) {
        for (int round = 0; !stopping; ++round) {
            const std::string from = "127.0.0." + std::to_string(242 + round % 8);
            // Far longer than any answer takes: a request left without one shows as "no answer".
            const auto patience = std::chrono::seconds(30);
            const std::string texts[] = {describe, "GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n",
                                         Post("/cometd/handshake", kHandshake)};
            std::string answers[3];
            for (int k = 0; k < 3; ++k) {
                const auto asked_at = std::chrono::steady_clock::now();
                answers[k] = ask_within(endpoint, from, texts[k], patience);
                const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - asked_at)
                                           .count();
                std::lock_guard guard(newcomer_lock);
                slowest = std::max(slowest, took);
            }
            std::lock_guard guard(newcomer_lock);
            const char* kinds[] = {"DESCRIBE", "GET", "handshake"};
            for (int k = 0; k < 3; ++k) {
                const std::string& a = answers[k];
                ++asked;
                const bool served = a.find(" 200 OK\r\n") != std::string::npos &&
                                    (a.find("\r\n\r\nv=0\r\n") != std::string::npos ||
                                     a.find("<p>node</p>") != std::string::npos ||
                                     !client_id(a).empty());
                const bool named = a.find(" 503 Service Unavailable\r\n") != std::string::npos ||
                                   a.find("503::too many clients") != std::string::npos;
                refused_by_name += named;
                if (!served && !named) unanswered.push_back(std::string(kinds[k]) + ": " + a.substr(0, 200));
            }
            for (int t = 0; t < 100 && !stopping; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The web clients: the first long-polls throughout and changes a setting a third in; the
    // second arrives a quarter in and long-polls from then on.
    std::atomic<std::size_t> late_answered{0}, late_missed{0};
    std::atomic<bool> late_joined{false};
    std::string late_refusal;
    web_client late(endpoint, "127.0.0.250");
    others.add([&](const std::atomic<bool>& stopping) {
        while (!stopping && std::chrono::steady_clock::now() < started + crowd_time() / 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopping) return;
        if (!late.join()) {
            late_refusal = late.reply().empty() ? "no answer" : late.reply();
            return;
        }
        late_joined = true;
        // One connect at least, however late the crowd let it join.
        do (late.connect() ? late_answered : late_missed) += 1;
        while (!stopping && std::chrono::steady_clock::now() < end);
    });
    std::size_t answered = 0, missed = 0;
    bool changed = false;
    // Until the crowd's time is over and the change made, however slowly a loaded host answers.
    while ((std::chrono::steady_clock::now() < end || !changed) && answered + missed < 100) {
        const bool change = !changed && std::chrono::steady_clock::now() > started + crowd_time() / 3;
        const bool ok = first.connect(change ? "Crowded" : "");
        if (change) {
            changed = true;
            EXPECT_TRUE(ok) << first.reply();
        }
        (ok ? answered : missed) += 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long memory_during = resident_kib();
    others.stop();
    // What the node prints of the requests still in hand goes with the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    (void)printed;
    const double node_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_before - others.cpu() -
                            (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - test_before);
    std::printf("%zu addresses, %s: node processor time %.2f s over %.1f s (%.0f %% of one core), "
                "resident memory %+ld KiB (%ld KiB); first web client %zu of %zu connects; late one "
                "%s, %zu of %zu; own sink %zu, remote sink %zu of %zu samples; newcomers %zu "
                "unanswered, %zu refused by name, of %zu, the slowest answered in %lld ms; at most "
                "%zu clients and %zu connections%s%s\n",
                c.addresses, name_of(c.kind), node_cpu, wall, 100.0 * node_cpu / wall,
                memory_during - memory_before, memory_during, answered, answered + missed,
                late_joined ? "joined" : "refused", late_answered.load(),
                late_answered.load() + late_missed.load(),
                own_with.load(), remote_with.load(), samples.load(), unanswered.size(),
                refused_by_name, asked, slowest, most_clients.load(), most_connections.load(),
                late_refusal.empty() ? "" : "; the late one was told: ",
                late_refusal.substr(0, late_refusal.find("\r\n")).c_str());
    std::fflush(stdout);

    EXPECT_EQ(missed, 0u) << first.reply();
    EXPECT_GE(answered, 2u);
    EXPECT_EQ(first.reopened, 0u);
    Json::Value state;
    ASSERT_NE(dynamic_cast<tessel_device*>(GetRavennaDevice()), nullptr);
    dynamic_cast<tessel_device*>(GetRavennaDevice())->state(state);
    EXPECT_EQ(state["identity"]["name"], "Crowded");
    EXPECT_GE(own_with.load() * 100, samples.load() * 99);
    EXPECT_GE(remote_with.load() * 100, samples.load() * 99);
    EXPECT_GE(asked, 3u);
    EXPECT_TRUE(unanswered.empty()) << unanswered.size() << " of " << asked << ", the first: "
                                    << (unanswered.empty() ? "" : unanswered.front());
    if (c.addresses <= 80) {
        // The tables have room for every place such a crowd can hold.
        EXPECT_TRUE(late_joined) << late_refusal;
        EXPECT_GE(late_answered.load(), 1u);
        EXPECT_EQ(late_missed.load(), 0u);
        EXPECT_EQ(refused_by_name, 0u);
    } else if (!late_joined) {
        EXPECT_TRUE(late_refusal.find("503::too many clients") != std::string::npos ||
                    late_refusal.find(" 503 Service Unavailable\r\n") != std::string::npos)
            << late_refusal;
    }
}

std::string CrowdName(const ::testing::TestParamInfo<crowd_case>& info) {
    static const char* const names[] = {"Silent", "SpeakOnce", "Reopen", "Churn", "Cometd"};
    return names[static_cast<int>(info.param.kind)] + std::to_string(info.param.addresses);
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, NodeCrowdTest,
    ::testing::Values(crowd_case{40, behaviour::silent}, crowd_case{40, behaviour::speak_once},
                      crowd_case{40, behaviour::reopen}, crowd_case{40, behaviour::churn},
                      crowd_case{40, behaviour::cometd}, crowd_case{80, behaviour::silent},
                      crowd_case{80, behaviour::speak_once}, crowd_case{80, behaviour::reopen},
                      crowd_case{80, behaviour::churn}, crowd_case{80, behaviour::cometd},
                      crowd_case{200, behaviour::silent}, crowd_case{200, behaviour::speak_once},
                      crowd_case{200, behaviour::reopen}, crowd_case{200, behaviour::churn},
                      crowd_case{200, behaviour::cometd}),
    CrowdName);

}  // namespace
}  // namespace device
