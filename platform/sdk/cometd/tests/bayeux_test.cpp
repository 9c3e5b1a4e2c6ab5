#include "platform/sdk/cometd/bayeux.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <map>
#include <stdexcept>

namespace {

using clock_type = cometd::bayeux_transport::clock;

// The server's end of a connection, keeping the deferred replies a transport completes.
class recording_connection : public httprtsp::server_connection {
public:
    explicit recording_connection(std::string peer = "127.0.0.1") : peer_(std::move(peer)) {}
    std::string local_address() const override { return "127.0.0.1"; }
    uint16_t local_port() const override { return 8080; }
    std::string remote_address() const override { return peer_; }
    bool send(std::string) override { return true; }
    bool is_open() const override { return true; }
    void close() override {}
    void complete(httprtsp::reply out) override {
        std::lock_guard guard(lock_);
        completed_.push_back(std::move(out));
    }
    std::vector<httprtsp::reply> completed() {
        std::lock_guard guard(lock_);
        return completed_;
    }

private:
    const std::string peer_;
    std::mutex lock_;
    std::vector<httprtsp::reply> completed_;
};

// Publishes what it gets on "/service/echo" to every "/echo" subscriber but the sender, answers
// "/service/ask" to the sender alone and fails on "/service/fail".
class echo_ask_service : public cometd::service {
public:
    explicit echo_ask_service(cometd::handler& h) : handler_(h) {
        for (const char* c : {"/service/echo", "/service/ask", "/service/fail"}) subscribe(c);
    }
    void message(const std::shared_ptr<cometd::client>& from, const Json::Value& m) override {
        ++calls;
        const std::string channel = m["channel"].asString();
        if (channel == "/service/fail") throw std::runtime_error("Unknown command.");
        if (channel == "/service/ask")
            from->deliver("/answer", m["data"]);
        else
            handler_.publish("/echo", m["data"], false);
    }
    std::atomic<int> calls{0};

private:
    cometd::handler& handler_;
};

Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

class BayeuxTest : public ::testing::Test {
protected:
    void SetUp() override { Make({}); }

    void Make(cometd::bayeux_limits bounds) {
        if (transport_) transport_->stop();
        bounds.timeout = std::chrono::milliseconds(30000);
        bounds.max_interval = std::chrono::milliseconds(10000);
        transport_ = std::make_shared<cometd::bayeux_transport>(handler_, bounds);
        transport_->set_clock([this] { return now_; });
    }

    // Posts a body; the reply of a held connect is null until completed.
    httprtsp::reply Post(const std::string& body,
                         std::shared_ptr<recording_connection> on = nullptr) {
        httprtsp::request in;
        in.method = "POST";
        in.uri = "/cometd/connect";
        in.version = "HTTP/1.1";
        in.body = body;
        in.connection = on ? on : std::make_shared<recording_connection>();
        httprtsp::reply out;
        transport_->request(in, out);
        return out;
    }
    Json::Value PostJson(const std::string& body) {
        const auto out = Post(body);
        EXPECT_EQ(out.status, 200) << out.body;
        return Parse(out.body);
    }
    std::string Handshake() {
        const auto r = PostJson(R"([{"channel":"/meta/handshake","version":"1.0","id":"1"}])");
        EXPECT_TRUE(r[0]["successful"].asBool()) << r;
        return r[0]["clientId"].asString();
    }
    void Subscribe(const std::string& id, const std::string& channel) {
        const auto r = PostJson(R"([{"channel":"/meta/subscribe","clientId":")" + id +
                                R"(","subscription":")" + channel + R"("}])");
        ASSERT_TRUE(r[0]["successful"].asBool()) << r;
    }
    static std::string Publish(const std::string& id, const std::string& channel,
                               const std::string& data) {
        return R"([{"channel":")" + channel + R"(","clientId":")" + id + R"(","data":)" + data +
               R"(,"id":"7"}])";
    }
    static std::string Connect(const std::string& id, int timeout = -1) {
        std::string advice = timeout < 0 ? "" : R"(,"advice":{"timeout":)" +
                                                    std::to_string(timeout) + "}";
        return R"([{"channel":"/meta/connect","clientId":")" + id +
               R"(","connectionType":"long-polling")" + advice + "}]";
    }

    std::shared_ptr<cometd::handler> handler_ = std::make_shared<cometd::handler>();
    std::shared_ptr<echo_ask_service> service_ = std::make_shared<echo_ask_service>(*handler_);
    std::shared_ptr<cometd::bayeux_transport> transport_;
    clock_type::time_point now_ = clock_type::time_point() + std::chrono::hours(1);

    void TearDown() override { transport_->stop(); }
};

TEST_F(BayeuxTest, HeldConnectCarriesWhatOthersPublish) {
    handler_->add_service(service_);
    const std::string a = Handshake(), b = Handshake();
    ASSERT_NE(a, b);
    Subscribe(a, "/echo");
    Subscribe(b, "/echo");

    // The first connect (timeout 0) is answered at once; the next one is held.
    auto first = PostJson(Connect(b, 0));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0]["successful"].asBool());
    auto connection = std::make_shared<recording_connection>();
    EXPECT_TRUE(Post(Connect(b), connection).deferred);
    EXPECT_TRUE(connection->completed().empty());

    // a publishes: the service answers a with a success and b's held connect comes back.
    const auto reply = PostJson(Publish(a, "/service/echo", R"({"x":1})"));
    ASSERT_EQ(reply.size(), 1u) << reply;
    EXPECT_TRUE(reply[0]["successful"].asBool());
    EXPECT_EQ(reply[0]["id"], "7");
    ASSERT_EQ(connection->completed().size(), 1u);
    const auto held = Parse(connection->completed()[0].body);
    ASSERT_EQ(held.size(), 2u) << held;
    EXPECT_EQ(held[0]["channel"], "/echo");
    EXPECT_EQ(held[0]["data"]["x"], 1);
    EXPECT_EQ(held[1]["channel"], "/meta/connect");
    EXPECT_TRUE(held[1]["successful"].asBool());

    // The sender was left out: its next connect holds nothing queued and ends at the timeout.
    auto mine = std::make_shared<recording_connection>();
    EXPECT_TRUE(Post(Connect(a), mine).deferred);
    now_ += std::chrono::milliseconds(30001);
    transport_->sweep();
    ASSERT_EQ(mine->completed().size(), 1u);
    EXPECT_EQ(Parse(mine->completed()[0].body).size(), 1u);
}

TEST_F(BayeuxTest, AnswersAndFailuresReachTheSenderAlone) {
    handler_->add_service(service_);
    const std::string a = Handshake(), b = Handshake();
    Subscribe(a, "/answer");
    Subscribe(b, "/answer");
    EXPECT_TRUE(PostJson(Publish(a, "/service/ask", R"({"q":2})"))[0]["successful"].asBool());
    const auto mine = PostJson(Connect(a, 0));
    ASSERT_EQ(mine.size(), 2u) << mine;
    EXPECT_EQ(mine[0]["data"]["q"], 2);
    EXPECT_EQ(PostJson(Connect(b, 0)).size(), 1u);

    const auto failed = PostJson(Publish(a, "/service/fail", "{}"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_FALSE(failed[0]["successful"].asBool());
    EXPECT_EQ(failed[0]["error"], "Unknown command.");
    EXPECT_EQ(failed[0]["id"], "7");
}

TEST_F(BayeuxTest, RefusedBatchesApplyNothing) {
    handler_->add_service(service_);
    const std::string a = Handshake();
    cometd::bayeux_limits bounds;
    const auto one = [](const std::string& id) {
        return R"({"channel":"/service/echo","clientId":")" + id + R"(","data":{}})";
    };
    std::string too_many = "[" + one(a);
    for (std::size_t i = 0; i < bounds.max_messages_per_batch; ++i) too_many += "," + one(a);
    too_many += "]";
    struct {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"broken JSON", R"([{"channel":"/service/echo","clientId":")" + a + R"(","data":{)", 400},
        {"not a message", R"([1,2])", 400},
        {"no channel", R"([{"clientId":")" + a + R"("}])", 400},
        {"trailing text", Publish(a, "/service/echo", "{}") + "x", 400},
        {"nested too deeply", Publish(a, "/service/echo", std::string(200, '[') +
                                                             std::string(200, ']')),
         400},
        {"too many messages", too_many, 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post(c.body).status, c.status) << c.name;
    }
    // A batch naming an unknown client is refused whole, also its known client's part.
    const auto r = PostJson("[" + one(a) + "," + one("nobody") + "]");
    ASSERT_EQ(r.size(), 1u) << r;
    EXPECT_FALSE(r[0]["successful"].asBool());
    EXPECT_EQ(r[0]["error"], "402::Unknown client");
    EXPECT_EQ(r[0]["advice"]["reconnect"], "handshake");
    EXPECT_EQ(service_->calls.load(), 0);

    httprtsp::request get;
    get.method = "GET";
    get.version = "HTTP/1.1";
    httprtsp::reply out;
    transport_->request(get, out);
    EXPECT_EQ(out.status, 405);
}

TEST_F(BayeuxTest, AFullTableMakesRoomForAHandshakeUnlessEveryClientIsInUse) {
    cometd::bayeux_limits bounds;
    bounds.max_clients = 2;
    Make(bounds);
    const std::string a = Handshake();
    now_ += std::chrono::milliseconds(100);
    const std::string b = Handshake();
    // The idlest goes for the newcomer, and its next message is told to handshake again.
    const std::string c = Handshake();
    EXPECT_FALSE(transport_->has_client(a));
    EXPECT_TRUE(transport_->has_client(b));
    EXPECT_EQ(transport_->client_count(), 2u);
    const auto gone = PostJson(Connect(a, 0));
    EXPECT_EQ(gone[0]["error"], "402::Unknown client");
    // Clients whose connects are held are in use: with every one held, a handshake is refused.
    auto on_b = std::make_shared<recording_connection>();
    auto on_c = std::make_shared<recording_connection>();
    EXPECT_TRUE(Post(Connect(b), on_b).deferred);
    EXPECT_TRUE(Post(Connect(c), on_c).deferred);
    const auto refused =
        PostJson(R"([{"channel":"/meta/handshake","version":"1.0","id":"9"}])");
    EXPECT_FALSE(refused[0]["successful"].asBool());
    EXPECT_EQ(refused[0]["error"], "503::too many clients");
    // One leaves, the next one comes in.
    PostJson(R"([{"channel":"/meta/disconnect","clientId":")" + b + R"("}])");
    EXPECT_FALSE(transport_->has_client(b));
    Handshake();
    EXPECT_EQ(transport_->client_count(), 2u);
}

// One peer handshakes a full table's worth of clients and keeps every one of them fresh with a
// batch of connects; another peer's handshakes still get in, each time, and the first peer
// keeps no more than its share.
TEST_F(BayeuxTest, APeerHoldingItsShareCannotKeepAnotherPeersHandshakeOut) {
    const cometd::bayeux_limits bounds;
    const auto greedy = [](const std::string& body) {
        httprtsp::request in;
        in.method = "POST";
        in.uri = "/cometd";
        in.version = "HTTP/1.1";
        in.body = body;
        in.connection = std::make_shared<recording_connection>("192.0.2.66");
        return in;
    };
    std::string handshakes = "[";
    for (std::size_t i = 0; i < bounds.max_clients; ++i)
        handshakes += std::string(i ? "," : "") + R"({"channel":"/meta/handshake","version":"1.0"})";
    handshakes += "]";
    httprtsp::reply out;
    transport_->request(greedy(handshakes), out);
    std::vector<std::string> ids;
    for (const auto& r : Parse(out.body))
        if (r["successful"].asBool()) ids.push_back(r["clientId"].asString());
    EXPECT_EQ(ids.size(), bounds.max_clients);

    auto other = std::make_shared<recording_connection>("198.51.100.7");
    std::size_t admitted = 0;
    for (int round = 0; round < 15; ++round) {
        now_ += std::chrono::seconds(5);
        std::string connects = "[";
        for (std::size_t i = 0; i < ids.size(); ++i)
            connects += std::string(i ? "," : "") + R"({"channel":"/meta/connect","clientId":")" +
                        ids[i] + R"(","connectionType":"long-polling","advice":{"timeout":0}})";
        connects += "]";
        httprtsp::reply ignored;
        transport_->request(greedy(connects), ignored);
        transport_->request(greedy(handshakes), ignored);
        const auto r = Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", other).body);
        admitted += r[0]["successful"].asBool();
    }
    EXPECT_EQ(admitted, 15u);
    EXPECT_LE(transport_->client_count(), bounds.max_clients);
}

// Clients whose connects are held keep to their peer's bound, and the peer holding the most
// gives way to a peer holding fewer: among peers holding as many, the newest client goes, its
// connect answered.
TEST_F(BayeuxTest, HeldConnectsKeepToTheirPeersBound) {
    struct Case {
        const char* name;
        std::size_t max_clients, per_peer;
        std::vector<std::pair<std::string, std::size_t>> holding;  // peers and their held clients
        std::string newcomer;
        bool admitted;
        std::string loser;  // the peer whose client goes
    };
    const std::string x = "192.0.2.1", y = "192.0.2.2", z = "192.0.2.3";
    for (const Case& c : {
             Case{"a peer at its bound, every client held", 32, 4, {{x, 4}}, x, false, ""},
             Case{"the same, while another peer's client is idle", 5, 4, {{x, 4}}, x, false, ""},
             Case{"the peer holding the most gives way", 4, 16, {{x, 3}, {y, 1}}, z, true, x},
             Case{"two peers of held connects fill the table", 4, 2, {{x, 2}, {y, 2}}, z, true, y},
             Case{"the newcomer's own peer holds the most", 4, 16, {{x, 3}, {y, 1}}, x, false, ""},
             Case{"a peer holding as many keeps its held connects", 4, 16, {{x, 2}, {y, 2}}, y,
                  false, ""},
         }) {
        SCOPED_TRACE(c.name);
        cometd::bayeux_limits bounds;
        bounds.max_clients = c.max_clients;
        bounds.max_clients_per_peer = c.per_peer;
        Make(bounds);
        const auto handshake = [&](const std::string& peer) {
            auto on = std::make_shared<recording_connection>(peer);
            return Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", on).body)[0];
        };
        std::map<std::string, std::shared_ptr<recording_connection>> held;  // client -> poll
        std::map<std::string, std::string> peer_of;
        std::string newest;  // of the peer that gives way
        for (const auto& [peer, count] : c.holding)
            for (std::size_t i = 0; i < count; ++i) {
                now_ += std::chrono::milliseconds(10);
                const std::string id = handshake(peer)["clientId"].asString();
                ASSERT_FALSE(id.empty());
                held[id] = std::make_shared<recording_connection>(peer);
                peer_of[id] = peer;
                ASSERT_TRUE(Post(Connect(id), held[id]).deferred);
                if (peer == c.loser) newest = id;
            }
        std::size_t before = transport_->client_count();
        // One idle client of another peer where the table has room for it.
        if (before < c.max_clients) {
            handshake(z);
            ++before;
        }
        now_ += std::chrono::milliseconds(10);
        const Json::Value r = handshake(c.newcomer);
        EXPECT_EQ(r["successful"].asBool(), c.admitted) << r;
        if (!c.admitted) {
            EXPECT_EQ(r["error"], "503::too many clients");
            EXPECT_EQ(transport_->client_count(), before);
            for (const auto& [id, on] : held) {
                EXPECT_TRUE(transport_->has_client(id));
                EXPECT_TRUE(on->completed().empty());
            }
            continue;
        }
        EXPECT_LE(transport_->client_count(), c.max_clients);
        for (const auto& [id, on] : held) {
            EXPECT_EQ(transport_->has_client(id), id != newest) << peer_of[id];
            EXPECT_EQ(on->completed().size(), id == newest ? 1u : 0u) << peer_of[id];
        }
        EXPECT_EQ(PostJson(Connect(newest, 0))[0]["error"], "402::Unknown client");
    }
}

// Which client a full table gives up for a handshake of a new peer. Every peer holds one client
// here, so none gives way for holding more: a client that has lapsed goes first, then the newest
// of those that have connected, and a new one (not yet connected) last, unless the new ones
// reach max_new_clients: then the oldest new one.
TEST_F(BayeuxTest, WhichClientMakesRoom) {
    enum kind { fresh, held, answered };  // handshake only; connect held; connect answered
    struct entry {
        const char* name;
        long long at;  // ms: its handshake and connect
        kind k;
    };
    struct Case {
        const char* name;
        std::size_t max_new;
        std::vector<entry> clients;
        long long newcomer_at;
        const char* goes;
    };
    for (const Case& c : {
             Case{"a new client is not the first to go",
                  4,
                  {{"a", 0, held}, {"b", 10, held}, {"c", 20, held}, {"new", 30, fresh}},
                  40, "c"},
             Case{"a long poll held the longest keeps its client",
                  4,
                  {{"poller", 0, held}, {"b", 5000, held}, {"c", 5000, held}, {"d", 5010, held}},
                  5100, "d"},
             Case{"between two connects a client is in use, the newest still goes",
                  4,
                  {{"a", 0, answered}, {"b", 100, held}, {"c", 200, held}, {"d", 300, held}},
                  900, "d"},
             Case{"one that stopped connecting has lapsed and goes first",
                  4,
                  {{"a", 0, answered}, {"b", 1900, held}, {"c", 1900, held}, {"d", 1950, held}},
                  2000, "a"},
             Case{"a new one that never connects lapses too",
                  4,
                  {{"new", 0, fresh}, {"b", 1900, held}, {"c", 1900, held}, {"d", 1950, held}},
                  2000, "new"},
             Case{"a crowd of new ones takes from itself, the oldest first",
                  2,
                  {{"a", 0, held}, {"b", 10, held}, {"new1", 100, fresh}, {"new2", 200, fresh}},
                  300, "new1"},
         }) {
        SCOPED_TRACE(c.name);
        cometd::bayeux_limits bounds;
        bounds.max_clients = c.clients.size();
        bounds.max_new_clients = c.max_new;
        bounds.first_connect_time = std::chrono::milliseconds(1000);
        Make(bounds);
        const auto start = now_;
        std::map<std::string, std::string> ids;  // name -> client
        std::vector<std::shared_ptr<recording_connection>> polls;
        int address = 10;
        const auto handshake = [&] {
            auto on = std::make_shared<recording_connection>("192.0.2." + std::to_string(++address));
            return Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", on).body)[0];
        };
        for (const entry& e : c.clients) {
            now_ = start + std::chrono::milliseconds(e.at);
            const std::string id = handshake()["clientId"].asString();
            ASSERT_FALSE(id.empty()) << e.name;
            ids[e.name] = id;
            if (e.k == held) {
                polls.push_back(std::make_shared<recording_connection>());
                ASSERT_TRUE(Post(Connect(id), polls.back()).deferred) << e.name;
            } else if (e.k == answered) {
                ASSERT_TRUE(PostJson(Connect(id, 0))[0]["successful"].asBool()) << e.name;
            }
        }
        now_ = start + std::chrono::milliseconds(c.newcomer_at);
        const Json::Value r = handshake();
        EXPECT_TRUE(r["successful"].asBool()) << r;
        for (const auto& [name, id] : ids)
            EXPECT_EQ(transport_->has_client(id), name != c.goes) << name;
    }
}

// Forty addresses of one client each, each connect asking to be answered within 0.9 s and
// renewed at once, a client that is dropped handshaking again: a long-polling client that was
// there before them keeps its client and its connects are answered; a newcomer's handshake is
// answered too. Then a crowd of addresses that handshake and never connect: it takes its places
// from itself and pushes neither the long poller nor the other established clients out.
TEST_F(BayeuxTest, ACrowdOfAddressesKeepsNoEstablishedClientOut) {
    handler_->add_service(service_);
    const cometd::bayeux_limits bounds;
    struct member {
        std::string peer, id;
        std::shared_ptr<recording_connection> poll;
    };
    const auto handshake = [&](member& m) {
        auto on = std::make_shared<recording_connection>(m.peer);
        const auto r = Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", on).body)[0];
        m.id = r["successful"].asBool() ? r["clientId"].asString() : std::string();
        m.poll.reset();
    };
    // Answered: renews the connect at once; told it is unknown: handshakes again and connects,
    // after every answered connect has been renewed.
    std::size_t answered = 0, refused = 0;
    const auto renew = [&](member& m, int timeout, bool count) {
        if (m.id.empty()) return;
        if (m.poll) {
            if (m.poll->completed().empty()) return;
            const auto r = Parse(m.poll->completed().back().body);
            answered += count && r[r.size() - 1]["successful"].asBool();
        }
        m.poll = std::make_shared<recording_connection>(m.peer);
        if (Post(Connect(m.id, timeout), m.poll).deferred) return;
        refused += count;
        m.id.clear();
    };
    const auto rejoin = [&](member& m, int timeout) {
        if (!m.id.empty()) return;
        handshake(m);
        if (m.id.empty()) return;
        m.poll = std::make_shared<recording_connection>(m.peer);
        if (!Post(Connect(m.id, timeout), m.poll).deferred) m.id.clear();
    };
    member poller{"198.51.100.1", "", nullptr};
    handshake(poller);
    ASSERT_FALSE(poller.id.empty());
    Subscribe(poller.id, "/echo");
    const std::string first = poller.id;
    std::vector<member> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back({"192.0.2." + std::to_string(10 + i), "", nullptr});
    const auto step = [&] {
        now_ += std::chrono::milliseconds(100);
        transport_->sweep();
        renew(poller, -1, true);
        for (auto& m : crowd) renew(m, 900, false);
        rejoin(poller, -1);
        for (auto& m : crowd) rejoin(m, 900);
    };
    // A minute, a publish every ten seconds to end the long poll early now and then.
    for (int i = 0; i < 600; ++i) {
        step();
        if (i % 100 == 50) {
            member other{"198.51.100.2", "", nullptr};
            handshake(other);
            ASSERT_FALSE(other.id.empty());
            PostJson(Publish(other.id, "/service/echo", "1"));
        }
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_GE(answered, 6u);
    EXPECT_EQ(poller.id, first);
    EXPECT_TRUE(transport_->has_client(poller.id));
    EXPECT_EQ(transport_->client_count(), bounds.max_clients);
    member newcomer{"198.51.100.3", "", nullptr};
    handshake(newcomer);
    EXPECT_FALSE(newcomer.id.empty());

    // Those of the forty without a place leave, the others keep polling; a hundred more
    // addresses handshake every step and never connect.
    std::erase_if(crowd, [&](const member& m) { return m.id.empty() || !transport_->has_client(m.id); });
    std::size_t standing = crowd.size();
    EXPECT_GE(standing + 2, bounds.max_clients - 1);
    std::vector<std::string> before;
    for (const auto& m : crowd) before.push_back(m.id);
    std::size_t handshakes = 0;
    for (int i = 0; i < 50; ++i) {
        step();
        for (int j = 0; j < 100; ++j) {
            member m{"198.51.100." + std::to_string(100 + j), "", nullptr};
            handshake(m);
            handshakes += !m.id.empty();
        }
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_TRUE(transport_->has_client(poller.id));
    std::size_t kept = 0;
    for (const auto& id : before) kept += transport_->has_client(id);
    // At most max_new_clients of them, the newest, made way for the crowd.
    EXPECT_GE(kept + bounds.max_new_clients, standing);
    EXPECT_GT(handshakes, 0u);
}

TEST_F(BayeuxTest, AFallenBehindClientLosesTheOldestAndStartsAgain) {
    cometd::bayeux_limits bounds;
    bounds.max_queued_per_client = 3;
    Make(bounds);
    handler_->add_service(service_);
    const std::string a = Handshake(), b = Handshake();
    Subscribe(b, "/echo");
    for (int i = 0; i < 5; ++i) PostJson(Publish(a, "/service/echo", std::to_string(i)));
    const auto r = PostJson(Connect(b));
    ASSERT_EQ(r.size(), 4u) << r;
    EXPECT_EQ(r[0]["data"], 2);  // 0 and 1 were dropped
    EXPECT_EQ(r[2]["data"], 4);
    EXPECT_FALSE(r[3]["successful"].asBool());
    EXPECT_EQ(r[3]["advice"]["reconnect"], "handshake");
    EXPECT_FALSE(transport_->has_client(b));
    EXPECT_TRUE(transport_->has_client(a));
}

TEST_F(BayeuxTest, AnAbandonedClientIsDroppedWithItsSubscriptions) {
    handler_->add_service(service_);
    const std::string a = Handshake(), b = Handshake();
    Subscribe(b, "/echo");
    // b holds a connect: it stays however long that takes.
    auto connection = std::make_shared<recording_connection>();
    EXPECT_TRUE(Post(Connect(b), connection).deferred);
    now_ += std::chrono::milliseconds(10001);
    transport_->sweep();
    EXPECT_FALSE(transport_->has_client(a));
    EXPECT_TRUE(transport_->has_client(b));
    // Its connect ends at the timeout; then it stops connecting.
    now_ += std::chrono::milliseconds(20000);
    transport_->sweep();
    ASSERT_EQ(connection->completed().size(), 1u);
    now_ += std::chrono::milliseconds(10000);
    transport_->sweep();
    EXPECT_TRUE(transport_->has_client(b));
    now_ += std::chrono::milliseconds(2);
    transport_->sweep();
    EXPECT_FALSE(transport_->has_client(b));
    EXPECT_EQ(transport_->client_count(), 0u);
    const auto r = PostJson(Connect(b, 0));
    EXPECT_EQ(r[0]["error"], "402::Unknown client");
}

TEST(BayeuxParse, TakesOneObjectOrAnArray) {
    cometd::bayeux_limits bounds;
    std::vector<Json::Value> out;
    std::string error;
    EXPECT_TRUE(cometd::parse_batch(R"({"channel":"/a"})", bounds, out, error));
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(cometd::parse_batch(R"([{"channel":"/a"},{"channel":"/b","id":3}])", bounds, out,
                                    error));
    EXPECT_EQ(out.size(), 2u);
    for (const char* bad : {"", "[]", "{}", R"({"channel":"a"})", R"({"channel":1})",
                            R"([{"channel":"/a","clientId":5}])", R"({"channel":"/a","channel":"/b"})"})
        EXPECT_FALSE(cometd::parse_batch(bad, bounds, out, error)) << bad;
}

}  // namespace
