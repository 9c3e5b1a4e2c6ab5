// The node's HTTP and RTSP answers about its sources, over a real connection: the answer table,
// path forms, the clients a source keeps for its announcements, and the announcement itself.

#include "ravenna/device/tests/description_fixture.h"
#include "ravenna/device/tests/sink_host_double.h"

namespace device::testing {
namespace {

struct Row {
    const char* request;  // method, path and version; CSeq 5 added when `cseq`
    bool cseq;
    int status;
    std::vector<std::string> headers;  // expected "Name: value" lines
    const char* body;                  // "sdp N": source N's description; else the exact body
    std::vector<std::string> absent = {};
};

std::string Header(const std::string& message, const std::string& name) {
    const auto at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    const auto start = at + 4 + name.size();
    return message.substr(start, message.find("\r\n", start) - start);
}

// A client of a source that stands for a connection the server holds.
struct fake_client : source_client {
    std::string local_address() override { return "127.0.0.1"; }
    uint16_t local_port() override { return 1; }
    void send(const std::string&) override {}
    void close() override { closed = true; }
    bool is_open() override { return !closed; }
    bool closed = false;
};

TEST_F(DescriptionTest, AnswersByProtocolMethodAndPath) {
    const std::string sdp_type = "Content-Type: application/sdp; charset=utf-8";
    const std::string public_list = "Public: DESCRIBE, SETUP, TEARDOWN, PLAY";
    const std::vector<Row> rows = {
        {"OPTIONS * RTSP/1.0", true, 200, {public_list, "CSeq: 5"}, ""},
        {"OPTIONS rtsp://127.0.0.1/by-id/1 RTSP/1.0", false, 200, {public_list}, "", {"CSeq"}},
        {"DESCRIBE rtsp://127.0.0.1/by-id/1 RTSP/1.0", true, 200, {sdp_type, "CSeq: 5"}, "sdp 1"},
        {"DESCRIBE /by-id/1/ RTSP/1.0", true, 200, {sdp_type}, "sdp 1"},
        {"DESCRIBE /by-name/Desk%201 RTSP/1.0", true, 200, {sdp_type}, "sdp 1"},
        {"DESCRIBE /by-name/Desk+1/ RTSP/1.0", true, 200, {sdp_type}, "sdp 1"},
        {"DESCRIBE /by-name/Twin RTSP/1.0", true, 200, {sdp_type}, "sdp 3"},  // the higher id
        {"DESCRIBE /by-name/a%3Fb%25 RTSP/1.0", true, 200, {sdp_type}, "sdp 4"},
        {"DESCRIBE /by-name/a?b% RTSP/1.0", true, 404, {"CSeq: 5"}, ""},
        {"DESCRIBE /by-id/99 RTSP/1.0", true, 404, {"CSeq: 5"}, ""},
        {"DESCRIBE /by-id/x1 RTSP/1.0", true, 400, {"CSeq: 5"}, ""},
        {"DESCRIBE /by-id/4294967296 RTSP/1.0", true, 400, {"CSeq: 5"}, ""},
        {"DESCRIBE /by-id/ RTSP/1.0", true, 404, {"CSeq: 5"}, ""},
        {"DESCRIBE /elsewhere RTSP/1.0", true, 404, {"CSeq: 5"}, ""},
        {"SETUP /by-id/1 RTSP/1.0",
         true,
         200,
         {"Session: 0", "Transport: RTP/AVP;multicast;destination=239.3.0.1;port=5678-5679"},
         ""},
        {"SETUP /by-id/99 RTSP/1.0", true, 200, {"Session: 0"}, "", {"Transport"}},
        {"PLAY /by-id/1 RTSP/1.0", true, 200, {"CSeq: 5"}, ""},
        {"TEARDOWN /by-id/1 RTSP/1.0", true, 200, {"CSeq: 5"}, ""},
        {"RECORD /by-id/1 RTSP/1.0", true, 404, {"CSeq: 5"}, ""},
        {"GET /by-id/2 HTTP/1.1", false, 200, {sdp_type}, "sdp 2"},
        {"GET /by-name/Desk%201 HTTP/1.1", false, 200, {sdp_type}, "sdp 1"},
        {"GET /by-id/5/ HTTP/1.1", false, 404, {}, "404 Not Found\n"},  // to the files: none
        {"GET /index.html HTTP/1.1", false, 200, {"Content-Type: text/html"}, "<p>node</p>"},
        {"GET /by-id/zz HTTP/1.1", false, 400, {}, ""},
        {"POST /by-id/1 HTTP/1.1", false, 404, {}, ""},
        {"DESCRIBE /by-id/1 HTTP/1.1", false, 404, {}, ""},
    };
    // Names are unique when given; a shared one comes only from a registration falling back.
    source(3)->set_name("Twin");
    raw_client client(served->local_endpoint());
    for (const Row& r : rows) {
        const std::string reply =
            client.ask(std::string(r.request) + "\r\n" + (r.cseq ? "CSeq: 5\r\n" : "") +
                       (std::string(r.request).find("POST") == 0 ? "Content-Length: 0\r\n" : "") +
                       "\r\n");
        const std::string version = std::string(r.request).substr(std::string(r.request).rfind(' ') + 1);
        EXPECT_EQ(reply.substr(0, version.size() + 4), version + " " + std::to_string(r.status))
            << r.request;
        for (const auto& h : r.headers) {
            const auto colon = h.find(": ");
            EXPECT_EQ(Header(reply, h.substr(0, colon)), h.substr(colon + 2)) << r.request;
        }
        for (const auto& h : r.absent) EXPECT_EQ(Header(reply, h), "<none>") << r.request;
        const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
        std::string expected = r.body;
        if (expected.rfind("sdp ", 0) == 0)
            expected = source(std::stoul(expected.substr(4)))->get_sdp("127.0.0.1", false);
        EXPECT_EQ(body, expected) << r.request;
    }
    // Only the found sources kept the connection, once each however often it asked.
    std::vector<std::size_t> kept;
    for (uint32_t id = 1; id <= 4; ++id) kept.push_back(source(id)->client_count());
    EXPECT_EQ(kept, (std::vector<std::size_t>{1, 0, 1, 1}));
    EXPECT_EQ(dev->sources().count(99), 0u);

    // A protocol that is neither: 404, as the handler sees it.
    httprtsp::request other;
    other.method = "GET";
    other.uri = "/by-id/1";
    other.version = "SIP/2.0";
    httprtsp::reply out;
    router->request(other, out);
    EXPECT_EQ(out.status, 404);
}

TEST_F(DescriptionTest, AClosedClientIsForgottenAndASourceKeepsABoundedNumber) {
    {
        raw_client client(served->local_endpoint());
        client.ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        EXPECT_EQ(source(1)->client_count(), 1u);
        client.close();
    }
    while (served->connection_count() != 0) std::this_thread::yield();
    EXPECT_EQ(source(1)->client_count(), 0u);

    std::vector<std::shared_ptr<fake_client>> fakes;
    for (std::size_t i = 0; i < standard_session_source::kMaxClients; ++i) {
        fakes.push_back(std::make_shared<fake_client>());
        ASSERT_TRUE(source(1)->add_client(fakes.back()));
    }
    EXPECT_TRUE(source(1)->add_client(fakes.front()));  // known already
    // Full: the newcomer is refused, and no one kept is ended for it.
    raw_client client(served->local_endpoint());
    const std::string reply = client.ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(reply.rfind("RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n", 0), 0u) << reply;
    EXPECT_EQ(source(1)->client_count(), standard_session_source::kMaxClients);
    for (const auto& f : fakes) EXPECT_FALSE(f->closed);
    // One leaves, and the next one has its place.
    fakes.back()->closed = true;
    raw_client next(served->local_endpoint());
    EXPECT_EQ(next.ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 3\r\n\r\n").rfind("RTSP/1.0 200 OK", 0), 0u);
}

TEST_F(DescriptionTest, AClientThatDescribedHearsTheNextDescriptionOnItsConnection) {
    raw_client client(served->local_endpoint());
    const std::string first = client.ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    Json::Value value;
    value["streams"][0]["codec"] = "L16";
    dev->configure(Message(SourcePath(1), value));
    const std::string announce = client.read_message();
    const std::string url = "rtsp://127.0.0.1:" + served_port() + "/by-id/1";
    EXPECT_EQ(announce.rfind("ANNOUNCE " + url + " RTSP/1.0\r\nCSeq: 1\r\n", 0), 0u) << announce;
    EXPECT_EQ(Header(announce, "Content-Type"), "application/sdp");
    const std::string body = announce.substr(announce.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, source(1)->get_sdp("127.0.0.1", false));
    EXPECT_NE(body.find("L16/48000/2"), std::string::npos) << body;
    // Its answer is taken quietly and the connection serves on.
    client.send("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(client.ask("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n").rfind("RTSP/1.0 200 OK", 0), 0u);
    (void)first;
}

// HEAD is GET without its body, for descriptions and the web application's files alike.
TEST_F(DescriptionTest, HeadAnswersAsGetWithoutTheBody) {
    raw_client client(served->local_endpoint());
    for (const std::string path : {"/index.html", "/", "/by-id/2", "/by-name/Desk%201"}) {
        const std::string get = client.ask("GET " + path + " HTTP/1.1\r\n\r\n");
        client.send("HEAD " + path + " HTTP/1.1\r\n\r\n");
        boost::asio::read_until(client.socket, client.in, "\r\n\r\n");
        const std::string buffered(boost::asio::buffers_begin(client.in.data()),
                                   boost::asio::buffers_end(client.in.data()));
        const std::string head = buffered.substr(0, buffered.find("\r\n\r\n") + 4);
        client.in.consume(head.size());
        EXPECT_EQ(head, get.substr(0, get.find("\r\n\r\n") + 4)) << path;
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    }
    // Nothing followed the heads: the next answer is read from its first byte.
    EXPECT_EQ(client.ask("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n").rfind("RTSP/1.0 200 OK", 0), 0u);
}

// Kept connections from loopback addresses, on a server of a small per-address bound.
class SourcePlacesTest : public DescriptionTest {
protected:
    void SetUp() override {
        serve_bounds.max_connections = 64;
        serve_bounds.max_connections_per_peer = 4;
        DescriptionTest::SetUp();
    }
    // A connection from `from` that fetched source 1's description.
    std::unique_ptr<raw_client> describer(const char* from) {
        auto c = std::make_unique<raw_client>(served->local_endpoint(), from);
        status = c->ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n").substr(0, 12);
        return c;
    }

    std::string status;  // of the last describer's answer
};

// A peer at its bound is refused, however it asks, and gives up none of its own places; it keeps
// no other peer's DESCRIBE out.
TEST_F(SourcePlacesTest, APeerAtItsBoundIsRefusedAndKeepsWhatItHolds) {
    std::vector<std::unique_ptr<raw_client>> a;
    for (std::size_t i = 0; i < serve_bounds.max_connections_per_peer; ++i) {
        a.push_back(describer("127.0.0.2"));
        ASSERT_EQ(status, "RTSP/1.0 200") << i;
    }
    for (int i = 0; i < 3; ++i) {
        auto more = describer("127.0.0.2");
        EXPECT_EQ(status, "RTSP/1.0 503");
    }
    auto b = describer("127.0.0.3");
    EXPECT_EQ(status, "RTSP/1.0 200");
    EXPECT_EQ(source(1)->client_count(), serve_bounds.max_connections_per_peer + 1);
    for (auto& kept : a)
        EXPECT_EQ(kept->ask("OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n").substr(0, 12), "RTSP/1.0 200");
}

// A sink of this node's source, on a node of its own: it only listens once it has the
// description, and the server, which ends connections that send nothing for its idle time,
// keeps this one, so a change the source makes long after the sink connected reaches it.
class RemoteSinkTest : public DescriptionTest {
protected:
    void SetUp() override {
        serve_bounds.idle_timeout = std::chrono::milliseconds(100);
        DescriptionTest::SetUp();
        host.io = sink_io;
        host.factory = std::make_shared<httprtsp::client_factory>(sink_io);
        sink_thread = std::thread([this] { sink_io->run(); });
    }
    void TearDown() override {
        if (sink) sink->close_connection();
        sink.reset();
        host.factory->close_all(std::chrono::seconds(5));
        sink_work.reset();
        sink_io->stop();
        sink_thread.join();
        host.factory.reset();
        host.io.reset();
        DescriptionTest::TearDown();
    }
    // The description the sink holds, as its state shows it.
    Json::Value held() {
        Json::Value state;
        sink->get_state(state);
        return state["state"]["sdp"];
    }
    // Whether a publication after the first `from` says the sink streams.
    bool streaming_since(std::size_t from) {
        return host.wait([&] {
            for (std::size_t i = from; i < host.published.size(); ++i)
                if (host.published[i]["value"]["state"]["code"].asInt() == 3) return true;
            return false;
        });
    }
    std::size_t publications() {
        std::lock_guard guard(host.lock_);
        return host.published.size();
    }

    sink_test::HostDouble host;
    std::shared_ptr<boost::asio::io_context> sink_io = std::make_shared<boost::asio::io_context>();
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        sink_work{sink_io->get_executor()};
    std::thread sink_thread;
    std::shared_ptr<rtp_session_sink> sink;
};

TEST_F(RemoteSinkTest, ASinkHearsItsSourcesChangesLongAfterItConnected) {
    sink = host.make(1);
    Json::Value value;
    value["source"] = "rtsp://127.0.0.1:" + served_port() + "/by-id/1";
    sink->configure(Message("$.sessions.sinks", value));
    ASSERT_TRUE(streaming_since(0));
    EXPECT_EQ(held()["channelCount"].asInt(), 2);
    // Three connections opened after the sink's, one after the other, are ended for their
    // silence: three idle times have passed since the sink last spoke.
    for (int i = 0; i < 3; ++i) {
        raw_client idle(served->local_endpoint());
        boost::system::error_code e;
        std::array<char, 64> chunk{};
        while (!e) idle.socket.read_some(boost::asio::buffer(chunk), e);
    }
    // The sink's connection is still there; it did not have to ask again.
    EXPECT_EQ(sink->rtsp_host(), "127.0.0.1");
    {
        std::lock_guard guard(host.lock_);
        EXPECT_TRUE(host.delays.empty());
    }
    Json::Value change;
    change["streams"][0]["codec"] = "L16";
    change["streams"][0]["map"] = Map(4);
    change["streams"][0]["address"] = "239.3.0.9";
    dev->configure(Message(SourcePath(1), change));
    ASSERT_NE(source(1)->get_sdp("127.0.0.1", false).find("L16/48000/4"), std::string::npos);
    // Announced on the connection the sink kept.
    const auto heard = [&] {
        const Json::Value d = held();
        return d["payload"].asString().find("L16/48000/4") != std::string::npos &&
               d["channelCount"].asInt() == 4 && d["address"] == "239.3.0.9";
    };
    host.wait(heard);
    EXPECT_TRUE(heard()) << held().toStyledString();
}

// Two peers hold every place their bound allows and keep reconnecting; the node's own sink still
// gets its description, keeps its place, and hears the source's change.
class CrowdedSourceSinkTest : public RemoteSinkTest {
protected:
    void SetUp() override {
        serve_bounds.max_connections = 64;
        serve_bounds.max_connections_per_peer = 8;
        RemoteSinkTest::SetUp();
    }
};

TEST_F(CrowdedSourceSinkTest, PeersHoldingEveryPlaceKeepNoSinkFromItsSource) {
    std::vector<std::unique_ptr<raw_client>> others;
    for (const char* peer : {"127.0.0.2", "127.0.0.3"})
        for (std::size_t i = 0; i < serve_bounds.max_connections_per_peer; ++i) {
            others.push_back(std::make_unique<raw_client>(served->local_endpoint(), peer));
            others.back()->ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        }
    sink = host.make(1);
    Json::Value value;
    value["source"] = "rtsp://127.0.0.1:" + served_port() + "/by-id/1";
    sink->configure(Message("$.sessions.sinks", value));
    ASSERT_TRUE(streaming_since(0));
    // The peers come back, again and again, and ask.
    for (int i = 0; i < 40; ++i) {
        others.push_back(std::make_unique<raw_client>(served->local_endpoint(),
                                                      i % 2 ? "127.0.0.2" : "127.0.0.3"));
        EXPECT_EQ(others.back()->ask("DESCRIBE /by-id/1 RTSP/1.0\r\nCSeq: 1\r\n\r\n").substr(0, 12),
                  "RTSP/1.0 503");
    }
    Json::Value change;
    change["streams"][0]["codec"] = "L16";
    dev->configure(Message(SourcePath(1), change));
    const auto heard = [&] {
        return held()["payload"].asString().find("L16/48000/2") != std::string::npos;
    };
    host.wait(heard);
    EXPECT_TRUE(heard()) << held().toStyledString();
    std::lock_guard guard(host.lock_);
    EXPECT_TRUE(host.delays.empty());
}

}  // namespace
}  // namespace device::testing
