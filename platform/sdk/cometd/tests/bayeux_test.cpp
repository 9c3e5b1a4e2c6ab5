/*
 * Drives a bayeux_transport through its request call with a fake connection and a clock moved by
 * hand, so thirty seconds of polling need no sleep. Messages pass from Post through the transport
 * and handler to a small echo service, and what comes back is either the immediate reply or one
 * kept by the connection when the request was deferred. Where a held connect has to end, the test
 * moves now_ and then calls sweep. The tests cover delivery, refused batches, places in a full
 * client table, queue overflow, lapsed clients and batch parsing.
 */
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
    // The peer address can be chosen because the transport bounds clients per peer; connections
    // made without one all share the default.
    explicit recording_connection(std::string peer = "127.0.0.1") : peer_(std::move(peer)) {}
    std::string local_address() const override { return "127.0.0.1"; }
    uint16_t local_port() const override { return 8080; }
    std::string remote_address() const override { return peer_; }
    bool send(std::string) override { return true; }
    bool is_open() const override { return true; }
    void close() override {}
    // Takes the late reply to a request that came back with deferred set. completed() hands out a
    // copy under the same lock, so a test can read it while another thread completes a request.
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
        // Counted before the channel is looked at, so a failing call counts too and zero means no
        // message reached the service. It is atomic because the handler can also call from its
        // worker thread.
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

// Reports broken JSON with EXPECT_TRUE and still returns a value, because the fatal ASSERT macros
// work only in functions returning void. PostJson and Handshake are bound by the same rule.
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

    // Replaces the transport, stopping the earlier one first, and keeps the same handler. timeout
    // and max_interval are overwritten whatever the caller passes, so the 30000 ms hold and the
    // 10000 ms idle limit apply in each fixture test and a test sets only other bounds. The clock
    // lambda captures the fixture, so the transport has to be stopped while now_ still exists.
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
        // A request without a connection of its own gets a new one that the test cannot reach, so
        // a test that wants to read a deferred reply has to pass one in.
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
    // data is pasted in as JSON text, so it can be an object, a bare number or a deeply nested
    // array. The id is fixed at "7", which tests look for in the reply.
    static std::string Publish(const std::string& id, const std::string& channel,
                               const std::string& data) {
        return R"([{"channel":")" + channel + R"(","clientId":")" + id + R"(","data":)" + data +
               R"(,"id":"7"}])";
    }
    // A negative timeout leaves the advice out, so the transport's own 30000 ms applies; 0 adds an
    // advice with timeout 0 and asks for an answer at once, which is how tests collect what a
    // client has queued.
    static std::string Connect(const std::string& id, int timeout = -1) {
        std::string advice = timeout < 0 ? "" : R"(,"advice":{"timeout":)" +
                                                    std::to_string(timeout) + "}";
        return R"([{"channel":"/meta/connect","clientId":")" + id +
               R"(","connectionType":"long-polling")" + advice + "}]";
    }

    // service_ is built from *handler_, so handler_ has to be declared, and thus constructed,
    // first.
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
    // The reply carries the delivery first and the connect's own answer last, an order other tests
    // rely on when they read the last element.
    ASSERT_EQ(held.size(), 2u) << held;
    EXPECT_EQ(held[0]["channel"], "/echo");
    EXPECT_EQ(held[0]["data"]["x"], 1);
    EXPECT_EQ(held[1]["channel"], "/meta/connect");
    EXPECT_TRUE(held[1]["successful"].asBool());

    // The sender was left out: its next connect holds nothing queued and ends at the timeout.
    auto mine = std::make_shared<recording_connection>();
    EXPECT_TRUE(Post(Connect(a), mine).deferred);
    // One millisecond past the 30000 ms timeout; sweep then ends the held connect with its own
    // answer as the only message.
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
    // Both clients subscribed to /answer, so the subscription does not explain the difference: a
    // gets the data plus its connect reply, 2 messages, and b only its connect reply, because the
    // service calls deliver on the sender.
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
    // one(a) is already in the string, so the loop brings it to max_messages_per_batch + 1, the
    // smallest batch over the bound. bounds is default-built, like the one SetUp gave the
    // transport.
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
    // The cases that name a client use a's real id, so the 400 comes from the form of the body and
    // not from an unknown client. The nested one has as many closing as opening brackets and fails
    // on depth alone.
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

// Who has a place when a handshake comes to a table at a bound: a client keeps its place for as
// long as it keeps connecting, whether its connect is held, answered or not yet sent; only one
// whose maxInterval has passed since it was last seen makes room. Otherwise the newcomer is
// refused, and no one in the table is touched.
TEST_F(BayeuxTest, OnlyALapsedClientMakesRoom) {
    enum kind { fresh, held, answered };  // handshake only; connect held; connect answered
    struct entry {
        const char* name;
        const char* peer;
        long long at;  // ms: its handshake and connect
        kind k;
    };
    struct Case {
        const char* name;
        std::size_t max_clients, per_peer;
        std::vector<entry> clients;
        const char* newcomer;
        long long newcomer_at;
        const char* goes;  // null: the newcomer is refused
    };
    const char *x = "192.0.2.1", *y = "192.0.2.2", *z = "192.0.2.3";
    // With a max_interval of 10000 ms, at 10001 a client last seen at 0 has been idle 10001 ms and
    // lapses, while one from 5000 has 5001 ms and stays; at 9000 none has lapsed. The two rows
    // with bounds 8 and 2 fill only 2 of 8 places, so there the per-peer bound alone decides. In
    // the held row the newcomer comes at 60000, past the connect timeout too, but the test calls
    // no sweep and the held connects still keep their places.
    for (const Case& c : {
             Case{"established clients between connects keep their places", 3, 16,
                  {{"a", x, 0, answered}, {"b", y, 100, answered}, {"c", y, 200, answered}},
                  z, 9000, nullptr},
             Case{"held connects keep theirs", 3, 16,
                  {{"a", x, 0, held}, {"b", y, 100, held}, {"c", y, 200, held}}, z, 60000,
                  nullptr},
             Case{"new clients within their maxInterval keep theirs", 3, 16,
                  {{"a", x, 0, fresh}, {"b", y, 100, fresh}, {"c", z, 200, fresh}}, "192.0.2.4",
                  9000, nullptr},
             Case{"a client past its maxInterval makes room", 3, 16,
                  {{"a", x, 0, answered}, {"b", y, 5000, answered}, {"c", y, 5000, held}},
                  z, 10001, "a"},
             Case{"a new one that never connects lapses too", 3, 16,
                  {{"new", x, 0, fresh}, {"b", y, 5000, answered}, {"c", y, 5000, fresh}},
                  z, 10001, "new"},
             Case{"a peer at its bound is refused, its clients idle", 8, 2,
                  {{"a", x, 0, answered}, {"b", x, 100, fresh}}, x, 9000, nullptr},
             Case{"a peer at its bound has room once one of its own lapsed", 8, 2,
                  {{"a", x, 0, answered}, {"b", x, 5000, answered}}, x, 10001, "a"},
         }) {
        SCOPED_TRACE(c.name);
        cometd::bayeux_limits bounds;
        bounds.max_clients = c.max_clients;
        bounds.max_clients_per_peer = c.per_peer;
        Make(bounds);
        const auto start = now_;
        std::map<std::string, std::string> ids;  // name -> client
        std::map<std::string, std::shared_ptr<recording_connection>> polls;
        const auto handshake = [&](const char* peer) {
            auto on = std::make_shared<recording_connection>(peer);
            return Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", on).body)[0];
        };
        for (const entry& e : c.clients) {
            now_ = start + std::chrono::milliseconds(e.at);
            const std::string id = handshake(e.peer)["clientId"].asString();
            ASSERT_FALSE(id.empty()) << e.name;
            ids[e.name] = id;
            if (e.k == held) {
                polls[e.name] = std::make_shared<recording_connection>(e.peer);
                ASSERT_TRUE(Post(Connect(id), polls[e.name]).deferred) << e.name;
            } else if (e.k == answered) {
                ASSERT_TRUE(PostJson(Connect(id, 0))[0]["successful"].asBool()) << e.name;
            }
        }
        now_ = start + std::chrono::milliseconds(c.newcomer_at);
        const Json::Value r = handshake(c.newcomer);
        EXPECT_EQ(r["successful"].asBool(), c.goes != nullptr) << r;
        if (!c.goes) {
            EXPECT_EQ(r["error"], "503::too many clients");
            EXPECT_EQ(r["advice"]["reconnect"], "handshake");
        }
        for (const auto& [name, id] : ids) {
            // goes is tested for null first, because comparing a std::string with a null const
            // char* is undefined behaviour.
            const bool gone = c.goes && name == c.goes;
            EXPECT_EQ(transport_->has_client(id), !gone) << name;
            // A held connect must still be open: neither admitting nor refusing a newcomer may
            // answer someone else's poll.
            if (polls.count(name)) {
                EXPECT_TRUE(polls[name]->completed().empty()) << name;
            }
        }
        if (c.goes) {
            EXPECT_EQ(PostJson(Connect(ids[c.goes], 0))[0]["error"], "402::Unknown client");
        }
    }
}

// One peer handshakes batch after batch and keeps every client it got fresh with connects; it
// holds no more than its bound, and another peer's handshake gets in each time.
TEST_F(BayeuxTest, APeerHoldingItsShareCannotKeepAnotherPeersHandshakeOut) {
    // The total leaves 24 - 16 = 8 places beyond one peer's bound, enough for the other peer's six
    // handshakes even if none of its clients lapses: 16 + 6 = 22.
    cometd::bayeux_limits bounds;
    bounds.max_clients = 24;
    bounds.max_clients_per_peer = 16;
    Make(bounds);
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
    for (std::size_t i = 0; i < bounds.max_messages_per_batch; ++i)
        handshakes += std::string(i ? "," : "") + R"({"channel":"/meta/handshake","version":"1.0"})";
    handshakes += "]";
    std::vector<std::string> ids;
    auto other = std::make_shared<recording_connection>("198.51.100.7");
    std::size_t admitted = 0;
    for (int round = 0; round < 6; ++round) {
        // Five seconds is half of max_interval, so clients that connect in each round do not lapse
        // and the greedy peer frees no place by idling.
        now_ += std::chrono::seconds(5);
        httprtsp::reply out;
        transport_->request(greedy(handshakes), out);
        for (const auto& r : Parse(out.body))
            if (r["successful"].asBool()) ids.push_back(r["clientId"].asString());
        std::string connects = "[";
        for (std::size_t i = 0; i < ids.size(); ++i)
            connects += std::string(i ? "," : "") + R"({"channel":"/meta/connect","clientId":")" +
                        ids[i] + R"(","connectionType":"long-polling","advice":{"timeout":0}})";
        connects += "]";
        httprtsp::reply ignored;
        // With no ids the body would be an empty array, which parse_batch refuses.
        if (!ids.empty()) transport_->request(greedy(connects), ignored);
        const auto r = Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", other).body);
        admitted += r[0]["successful"].asBool();
    }
    EXPECT_EQ(ids.size(), bounds.max_clients_per_peer);
    EXPECT_EQ(admitted, 6u);
    EXPECT_LE(transport_->client_count(), bounds.max_clients);
}

// Forty addresses of one client each, each connect asking to be answered within 0.9 s and
// renewed at once, a client that is refused handshaking again, on a table with room for half of
// them: a long-polling client (connects of 5 s) that was there before them keeps its client and
// every connect of it is answered; those of the crowd that got in keep theirs, and a crowd of addresses that
// handshake and never connect takes no one's place.
TEST_F(BayeuxTest, ACrowdOfAddressesKeepsNoEstablishedClientOut) {
    handler_->add_service(service_);
    cometd::bayeux_limits bounds;
    // Forty crowd members and the poller want 20 places: the poller has one from the start, 19 go
    // to the crowd and 21 members stay out, asking again at each step.
    bounds.max_clients = 20;
    Make(bounds);
    struct member {
        std::string peer, id;
        std::shared_ptr<recording_connection> poll;
    };
    const auto handshake = [&](member& m) {
        auto on = std::make_shared<recording_connection>(m.peer);
        const auto r = Parse(Post(R"([{"channel":"/meta/handshake","version":"1.0"}])", on).body)[0];
        m.id = r["successful"].asBool() ? r["clientId"].asString() : std::string();
        m.poll.reset();
        return r;
    };
    // Answered: renews the connect at once; told it is unknown: handshakes again and connects.
    std::size_t answered = 0, refused = 0;
    // Does nothing while the connect is held. Once it is answered, the last message of the reply
    // is the connect's own result, and a new connect goes out. If that one is not deferred, the
    // client is taken as unknown and its id cleared, so that rejoin handshakes again. count is
    // true only for the poller, so answered and refused describe it alone.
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
    // One step is 100 ms. sweep ends the connects that are due, then members with an id renew
    // before those without one handshake, so answered clients are connected again before others
    // ask for a place.
    const auto step = [&] {
        now_ += std::chrono::milliseconds(100);
        transport_->sweep();
        renew(poller, 5000, true);
        for (auto& m : crowd) renew(m, 900, false);
        rejoin(poller, 5000);
        for (auto& m : crowd) rejoin(m, 900);
    };
    // Thirty seconds; a newcomer's handshake now and then is refused, the table being full.
    for (int i = 0; i < 300; ++i) {
        step();
        if (i % 100 == 50) {
            member other{"198.51.100.2", "", nullptr};
            EXPECT_EQ(handshake(other)["error"], "503::too many clients");
        }
    }
    EXPECT_EQ(refused, 0u);
    // A connect held for 5 s lasts 50 steps: sent at step 1, it is answered and renewed at about
    // steps 51, 101, 151, 201 and 251, five times within the 300.
    EXPECT_GE(answered, 5u);
    // An unchanged id shows the poller did not have to handshake again; has_client alone would not
    // tell, since rejoin could have got it a new client.
    EXPECT_EQ(poller.id, first);
    EXPECT_TRUE(transport_->has_client(poller.id));
    EXPECT_EQ(transport_->client_count(), bounds.max_clients);

    // Fifty more addresses handshake every step and never connect: refused, all of them.
    std::vector<std::string> before;
    for (const auto& m : crowd)
        if (!m.id.empty()) before.push_back(m.id);
    EXPECT_EQ(before.size(), bounds.max_clients - 1);
    std::size_t handshakes = 0;
    for (int i = 0; i < 20; ++i) {
        step();
        for (int j = 0; j < 50; ++j) {
            // A new member with no id each time, so the 20 steps make 20 * 50 = 1000 separate
            // handshakes, all of which must fail.
            member m{"198.51.100." + std::to_string(100 + j), "", nullptr};
            handshake(m);
            handshakes += !m.id.empty();
        }
    }
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(handshakes, 0u);
    EXPECT_TRUE(transport_->has_client(poller.id));
    for (const auto& id : before) EXPECT_TRUE(transport_->has_client(id));
}

TEST_F(BayeuxTest, AFallenBehindClientLosesTheOldestAndStartsAgain) {
    cometd::bayeux_limits bounds;
    bounds.max_queued_per_client = 3;
    Make(bounds);
    handler_->add_service(service_);
    const std::string a = Handshake(), b = Handshake();
    Subscribe(b, "/echo");
    // The queue keeps 3 of the five, so with the connect's reply the array has 4 elements.
    // Connect(b) leaves the timeout at 30000 ms, yet is answered at once because messages are
    // waiting; PostJson needs that, as it reads the immediate reply.
    for (int i = 0; i < 5; ++i) PostJson(Publish(a, "/service/echo", std::to_string(i)));
    const auto r = PostJson(Connect(b));
    ASSERT_EQ(r.size(), 4u) << r;
    EXPECT_EQ(r[0]["data"], 2);  // 0 and 1 were dropped
    EXPECT_EQ(r[2]["data"], 4);
    // Losing messages costs the client its place: the connect fails, advises a new handshake, and
    // the id is gone afterwards.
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
    // a was last seen at its handshake, 10001 ms ago, and lapses; b is just as old but has a
    // connect held.
    now_ += std::chrono::milliseconds(10001);
    transport_->sweep();
    EXPECT_FALSE(transport_->has_client(a));
    EXPECT_TRUE(transport_->has_client(b));
    // Its connect ends at the timeout; then it stops connecting.
    now_ += std::chrono::milliseconds(20000);
    transport_->sweep();
    ASSERT_EQ(connection->completed().size(), 1u);
    // The connect was answered at 30001 ms and the time is now 40001, so b has been idle for
    // exactly 10000 ms, which is still within max_interval. The count starts at the answer, not
    // when the connect was sent. Two more milliseconds make 10002 and b goes.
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
    // out still holds the first result here; a size of 2 and not 3 shows that parse_batch replaces
    // the contents.
    EXPECT_TRUE(cometd::parse_batch(R"([{"channel":"/a"},{"channel":"/b","id":3}])", bounds, out,
                                    error));
    EXPECT_EQ(out.size(), 2u);
    // Refused are empty text, an empty array, a message without a channel, a channel with no
    // leading slash or that is not a string, a clientId that is not a string, and the same key
    // given twice.
    for (const char* bad : {"", "[]", "{}", R"({"channel":"a"})", R"({"channel":1})",
                            R"([{"channel":"/a","clientId":5}])", R"({"channel":"/a","channel":"/b"})"})
        EXPECT_FALSE(cometd::parse_batch(bad, bounds, out, error)) << bad;
}

}  // namespace
