// Client connections as an RTSP receiver uses them: requests numbered per connection, replies
// matched by their CSeq (in order without one), the server's own requests handed on and
// acknowledged between the replies, and every way a connection can end reported once.
// URL parsing and percent coding.

#include "platform/sdk/httprtsp/client.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace httprtsp {
namespace {

TEST(UrlTest, ParsesWhatAReceiverIsGiven) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
        const char* path;
    };
    // A missing port falls back to the scheme's, 554 or 80, and a missing path to "/". The
    // brackets of an IPv6 host are dropped, while the query and percent codes stay in the path.
    // Ports 0 and 65536 lie just outside the accepted range.
    for (const Case& c : {
             Case{"rtsp://192.0.2.20/by-name/Stage%20Box", true, "192.0.2.20", "554",
                  "/by-name/Stage%20Box"},
             Case{"rtsp://192.0.2.20:8080/by-id/3", true, "192.0.2.20", "8080", "/by-id/3"},
             Case{"RTSP://node.local", true, "node.local", "554", "/"},
             Case{"http://192.0.2.20/", true, "192.0.2.20", "80", "/"},
             Case{"rtsp://[2001:db8::1]:9000/x", true, "2001:db8::1", "9000", "/x"},
             Case{"rtsp://192.0.2.20:99/x?a=1", true, "192.0.2.20", "99", "/x?a=1"},
             Case{"rtsp://", false, "", "", ""},
             Case{"rtsp://:554/x", false, "", "", ""},
             Case{"rtsp://192.0.2.20:/x", false, "", "", ""},
             Case{"rtsp://192.0.2.20:0/x", false, "", "", ""},
             Case{"rtsp://192.0.2.20:65536/x", false, "", "", ""},
             Case{"rtsp://192.0.2.20:55x/x", false, "", "", ""},
             Case{"rtsp://[2001:db8::1/x", false, "", "", ""},
             Case{"rtsp://bad host/x", false, "", "", ""},
             Case{"ftp://192.0.2.20/x", false, "", "", ""},
             Case{"192.0.2.20/x", false, "", "", ""},
         }) {
        url u;
        ASSERT_EQ(parse_url(c.text, u), c.ok) << c.text;
        // After a refusal the contents of u are not checked, so the empty strings in those rows
        // are only fillers.
        if (!c.ok) continue;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
    }
}

// Slashes pass through uncoded, which keeps a path's folders. Other reserved characters and
// non-ASCII bytes are coded one byte at a time in uppercase hex, so a two-byte UTF-8 letter gives
// two codes.
TEST(UrlTest, PercentCodingKeepsTheFoldersAndRoundTrips) {
    EXPECT_EQ(percent_encode("by-name/Stage Box 1@stage"), "by-name/Stage%20Box%201%40stage");
    EXPECT_EQ(percent_encode("a:b?c#d%e"), "a%3Ab%3Fc%23d%25e");
    EXPECT_EQ(percent_encode("\xC3\xA9t\xC3\xA9"), "%C3%A9t%C3%A9");
    EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
    // The plus sign must come back as a plus, not a space, and the line break must survive too.
    const std::string odd = "Mix \"1\"+2/3\r\n";
    std::string back;
    ASSERT_TRUE(percent_decode(percent_encode(odd), back));
    EXPECT_EQ(back, odd);
}

// Records what a connection hands its handler.
class recorder : public request_handler_base {
public:
    // Called on the io thread while the test thread reads the same fields, hence the lock. A null
    // request marks the end of the connection.
    void handle_request(const std::shared_ptr<client_connection>&, const request* in) override {
        std::lock_guard guard(lock);
        if (in)
            requests.push_back(in->method + " " + in->body);
        else
            ++ends;
        changed.notify_all();
    }
    // The predicate runs with the lock held, so it reads the fields directly and must not lock
    // again. An event that never comes gives false after ten seconds instead of a hang.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), done);
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> requests;
    int ends = 0;
};

// The client under test runs on its own thread through io, while the test thread plays the server
// with blocking calls on acceptor and peer. Blocking calls need no running context, so peer_io is
// never run.
class ClientTest : public ::testing::Test {
public:
    void SetUp() override {
        acceptor.open(boost::asio::ip::tcp::v4());
        // Port 0 lets the system choose a free one, read back below. Listening starts here, so a
        // client can connect before the test calls accept().
        acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        port = std::to_string(acceptor.local_endpoint().port());
        thread = std::thread([this] { io->run(); });
    }
    void TearDown() override {
        boost::system::error_code ignored;
        peer.close(ignored);
        work.reset();
        // stop() makes run() return even with operations pending; releasing the work guard alone
        // would wait for them. The thread must be joined before its destructor runs, or the
        // process terminates.
        io->stop();
        thread.join();
    }
    // Returns exactly one message. read_until may fetch bytes past the blank line, and these stay
    // in the buffer for the body or the next call.
    std::string read_message() {
        boost::asio::read_until(peer, in, "\r\n\r\n");
        std::string all(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
        const auto end = all.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        // A match at or past end belongs to the body or a later message, so it is ignored. The 16
        // skips the header name, colon and space.
        if (auto at = all.find("Content-Length: "); at != std::string::npos && at < end)
            length = std::stoul(all.substr(at + 16));
        // Only the part not yet buffered is read: with a 40-byte head, a length of 3 and 41 bytes
        // held, 2 more are fetched.
        if (all.size() < end + length)
            boost::asio::read(peer, in, boost::asio::transfer_exactly(end + length - all.size()));
        std::string message(boost::asio::buffers_begin(in.data()),
                            boost::asio::buffers_begin(in.data()) + end + length);
        in.consume(end + length);
        return message;
    }
    void write(const std::string& text) { boost::asio::write(peer, boost::asio::buffer(text)); }
    static request describe(const std::string& uri) {
        request r;
        r.method = "DESCRIBE";
        r.uri = uri;
        r.version = "RTSP/1.0";
        // A number the connection has to replace, so a request sent with 0 shows up in the
        // comparison.
        r.headers = {{"CSeq", "0"}};
        return r;
    }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    // Keeps run() from returning while no client has work queued. Declared after io, from which it
    // is initialised.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        io->get_executor()};
    std::thread thread;
    boost::asio::io_context peer_io;
    boost::asio::ip::tcp::acceptor acceptor{peer_io};
    boost::asio::ip::tcp::socket peer{peer_io};
    boost::asio::streambuf in;
    std::string port;
    std::shared_ptr<recorder> heard = std::make_shared<recorder>();
    limits bounds;
};

TEST_F(ClientTest, RepliesFindTheirRequestsByNumberAndTheServersRequestsAreAnswered) {
    auto c = client_factory(io, bounds).create("127.0.0.1", port, heard);
    std::promise<std::string> first, second, third;
    // Flattens a reply to "status body", or "none" for a null one. A second call for the same
    // request would throw, as a promise can be set only once.
    auto keep = [](std::promise<std::string>& p) {
        return [&p](const response* r) {
            p.set_value(r ? std::to_string(r->status) + " " + r->body : "none");
        };
    };
    // All three are sent before any reply is written, so several requests wait at once and the
    // matching is really exercised.
    c->send(describe("rtsp://127.0.0.1/a"), keep(first));
    c->send(describe("rtsp://127.0.0.1/b"), keep(second));
    c->send(describe("rtsp://127.0.0.1/c"), keep(third));
    acceptor.accept(peer);
    // Numbered from 1 whatever the caller put in.
    for (const char* expected : {"DESCRIBE rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                                 "DESCRIBE rtsp://127.0.0.1/b RTSP/1.0\r\nCSeq: 2\r\n\r\n",
                                 "DESCRIBE rtsp://127.0.0.1/c RTSP/1.0\r\nCSeq: 3\r\n\r\n"})
        EXPECT_EQ(read_message(), expected);
    EXPECT_EQ(c->remote_address(), "127.0.0.1");

    // Out of order, one request of the server's own in between, then one reply without CSeq.
    write("RTSP/1.0 404 Not Found\r\nCSeq: 2\r\nContent-Length: 1\r\n\r\nB");
    write("ANNOUNCE rtsp://127.0.0.1/a RTSP/1.0\r\nCSeq: 41\r\nContent-Length: 3\r\n\r\nv=0");
    write("RTSP/1.0 200 OK\r\nCSeq: 99\r\n\r\n");  // answers nothing we asked: ignored
    // Without a number it goes to the oldest request still waiting. Number 2 is answered and 99
    // took nobody's place, so that is the first one, leaving 3 for the last reply.
    write("RTSP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nA");
    write("RTSP/1.0 500 Internal Server Error\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(second.get_future().get(), "404 B");
    EXPECT_EQ(first.get_future().get(), "200 A");
    EXPECT_EQ(third.get_future().get(), "500 ");
    // The recorder sends nothing back, so this answer comes from the connection itself. It carries
    // 41, the server's own numbering, which is separate from the client's 1 to 3.
    const std::string ack = read_message();
    EXPECT_EQ(ack.rfind("RTSP/1.0 200 OK\r\nCSeq: 41\r\n", 0), 0u) << ack;
    {
        std::lock_guard guard(heard->lock);
        // Read without waiting: the third reply was written after the ANNOUNCE on the same stream
        // and has already been delivered.
        EXPECT_EQ(heard->requests, std::vector<std::string>{"ANNOUNCE v=0"});
        EXPECT_EQ(heard->ends, 0);
    }
    EXPECT_TRUE(c->is_open());
}

// Each round leaves one request unanswered, ends the connection in a different way, and expects a
// null reply, one reported end and a connection that refuses further sends.
TEST_F(ClientTest, EveryEndFailsWhatWaitsAndIsHeardOnce) {
    struct Case {
        const char* name;
        std::function<void(ClientTest&, client_connection&)> end;
    };
    for (const Case& e : {
             Case{"server closes", [](ClientTest& t, client_connection&) { t.peer.close(); }},
             Case{"garbage", [](ClientTest& t, client_connection&) { t.write("\x01\x02 x\r\n\r\n"); }},
             Case{"caller closes", [](ClientTest&, client_connection& c) { c.close(); }},
         }) {
        SCOPED_TRACE(e.name);
        // A fresh recorder for each round, so the count of ends starts from zero.
        heard = std::make_shared<recorder>();
        auto c = client_factory(io, bounds).create("127.0.0.1", port, heard);
        std::promise<bool> got;
        c->send(describe("rtsp://127.0.0.1/a"), [&](const response* r) { got.set_value(r != nullptr); });
        acceptor.accept(peer);
        // Waits until the request has arrived, so the end always meets a request that is waiting
        // for its reply.
        read_message();
        e.end(*this, *c);
        EXPECT_FALSE(got.get_future().get());
        EXPECT_TRUE(heard->wait([&] { return heard->ends == 1; }));
        EXPECT_FALSE(c->is_open());
        EXPECT_THROW(c->send(describe("rtsp://127.0.0.1/a"), nullptr), std::runtime_error);
        c->close();
        boost::system::error_code ignored;
        // accept() needs a closed socket to accept into, and bytes left in the buffer would be
        // taken for the start of the next round's message.
        peer.close(ignored);
        in.consume(in.size());
    }
    // In the last round close() was called twice, yet one end is counted.
    EXPECT_EQ(heard->ends, 1);
}

TEST_F(ClientTest, NoServerAndAQuietServerEndTheConnection) {
    acceptor.close();  // nobody listens on that port now
    std::promise<bool> refused;
    auto c = client_factory(io, bounds).create("127.0.0.1", port, heard);
    c->send(describe("rtsp://127.0.0.1/a"), [&](const response* r) { refused.set_value(r != nullptr); });
    // The failed connect is reported through the reply callback and the recorder, not by create().
    EXPECT_FALSE(refused.get_future().get());
    EXPECT_TRUE(heard->wait([&] { return heard->ends == 1; }));

    // A server that takes the request and never answers: the reply time-out ends it.
    boost::asio::ip::tcp::acceptor quiet(peer_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Set before the second factory is built, so the short wait applies to q and not to c.
    bounds.idle_timeout = std::chrono::milliseconds(50);
    auto q = client_factory(io, bounds)
                 .create("127.0.0.1", std::to_string(quiet.local_endpoint().port()), heard);
    std::promise<bool> unanswered;
    q->send(describe("rtsp://127.0.0.1/a"), [&](const response* r) { unanswered.set_value(r != nullptr); });
    // The accepted socket is held open in silence, so only the client's own timer can end this
    // connection.
    quiet.accept(peer);
    EXPECT_FALSE(unanswered.get_future().get());
    // Both connections share one recorder, so the second end brings the count to 2.
    EXPECT_TRUE(heard->wait([&] { return heard->ends == 2; }));
}

}  // namespace
}  // namespace httprtsp
