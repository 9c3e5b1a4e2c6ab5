// Server connections as an RTSP server uses them: every request answered once with its CSeq,
// messages the server starts itself written on the same connection between the replies, and the
// peer's answers to them taken without a reply.

#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <optional>
#include <thread>

namespace httprtsp {
namespace {

// Keeps the connection of the last request; "/boom" raises.
class keeper : public handler {
public:
    void request(const httprtsp::request& in, reply& out) override {
        if (in.path() == "/boom") throw std::runtime_error("boom");
        std::lock_guard guard(lock);
        last = in.connection;
        out.body = in.method + " " + in.path();
    }
    std::shared_ptr<server_connection> connection() {
        std::lock_guard guard(lock);
        return last;
    }
    std::mutex lock;
    std::shared_ptr<server_connection> last;
};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        router->add("/s", kept);
        router->add("/boom", kept);
        srv = std::make_unique<server>("127.0.0.1", "0", router, io);
        work.emplace(io.get_executor());
        thread = std::thread([this] { io.run(); });
        client.connect(srv->local_endpoint());
    }
    void TearDown() override {
        boost::system::error_code ignored;
        client.close(ignored);
        srv->close();
        work.reset();
        io.stop();
        thread.join();
    }
    // One message (head and a body of Content-Length) from the server.
    std::string read_message() {
        boost::asio::read_until(client, in, "\r\n\r\n");
        std::string all(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
        const auto end = all.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        if (auto at = all.find("Content-Length: "); at != std::string::npos && at < end)
            length = std::stoul(all.substr(at + 16));
        if (all.size() < end + length)
            boost::asio::read(client, in, boost::asio::transfer_exactly(end + length - all.size()));
        std::string message(boost::asio::buffers_begin(in.data()),
                            boost::asio::buffers_begin(in.data()) + end + length);
        in.consume(end + length);
        return message;
    }
    void send(const std::string& text) { boost::asio::write(client, boost::asio::buffer(text)); }

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::thread thread;
    std::shared_ptr<request_handler> router = std::make_shared<request_handler>();
    std::shared_ptr<keeper> kept = std::make_shared<keeper>();
    std::unique_ptr<server> srv;
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket client{client_io};
    boost::asio::streambuf in;
};

TEST_F(ConnectionTest, EveryRtspReplyCarriesTheRequestsCSeq) {
    struct Case {
        const char* request;
        const char* status_line;
    };
    for (const Case& c : {
             Case{"OPTIONS /s RTSP/1.0\r\nCSeq: 7\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 7\r\n"},
             Case{"DESCRIBE /none RTSP/1.0\r\nCSeq: 8\r\n\r\n",
                  "RTSP/1.0 404 Not Found\r\nCSeq: 8\r\n"},
             Case{"SETUP /boom RTSP/1.0\r\nCSeq: 9\r\n\r\n",
                  "RTSP/1.0 500 Internal Server Error\r\nCSeq: 9\r\n"},
         }) {
        send(c.request);
        const std::string reply = read_message();
        EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << reply;
    }
    send("GET /s HTTP/1.1\r\nCSeq: 3\r\n\r\n");  // only RTSP numbers its messages
    EXPECT_EQ(read_message().find("CSeq"), std::string::npos);
}

TEST_F(ConnectionTest, TheServerSendsItsOwnRequestsOnTheConnectionAndTakesTheAnswers) {
    send("DESCRIBE /s RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(read_message().rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u);
    auto c = kept->connection();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->local_address(), "127.0.0.1");
    EXPECT_EQ(c->local_port(), srv->local_endpoint().port());
    EXPECT_EQ(c->remote_address(), "127.0.0.1");
    EXPECT_TRUE(c->is_open());

    const std::string announce =
        "ANNOUNCE rtsp://127.0.0.1/s RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 3\r\n\r\nv=0";
    ASSERT_TRUE(c->send(announce));
    ASSERT_TRUE(c->send(announce));
    EXPECT_EQ(read_message(), announce);
    EXPECT_EQ(read_message(), announce);
    // The client's answers are not requests: no 400, the connection serves on.
    send("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 454 Session Not Found\r\nCSeq: 1\r\n"
         "Content-Length: 2\r\n\r\nno");
    send("OPTIONS /s RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(read_message().rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u);
    // A status line that is not one stays a bad message, refused in the peer's protocol.
    send("RTSP/1.0 2x0 OK\r\n\r\n");
    EXPECT_EQ(read_message().rfind("RTSP/1.0 400", 0), 0u);

    // Once the peer is gone the connection says so and takes nothing more.
    client.close();
    while (c->is_open()) std::this_thread::yield();
    EXPECT_FALSE(c->send(announce));
    EXPECT_EQ(srv->connection_count(), 0u);
}

}  // namespace
}  // namespace httprtsp
