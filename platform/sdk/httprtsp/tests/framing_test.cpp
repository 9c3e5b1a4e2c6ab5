// Framing of requests as RFC 9112 and RFC 2326 readers frame them, through the real server on
// loopback: a message that another reader could frame differently (two lengths, a bare CR or LF,
// a chunk line that is not one) is refused whole, whatever the segments it arrived in.

#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httprtsp {
namespace {

// Answers every request with what it saw and keeps the same line.
class echo : public handler {
public:
    void request(const httprtsp::request& in, reply& out) override {
        out.body = in.method + " " + in.path() + " " + in.body;
        std::lock_guard guard(lock);
        seen.push_back(out.body);
    }
    std::vector<std::string> take() {
        std::lock_guard guard(lock);
        return std::exchange(seen, {});
    }
    std::mutex lock;
    std::vector<std::string> seen;
};

const std::string kChunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n";

// A chunk of "abc" whose size line, extension included, is `length` bytes before its CR LF.
std::string ChunkWithLine(std::size_t length) {
    return "3;" + std::string(length - 2, 'e') + "\r\nabc\r\n0\r\n\r\n";
}

struct Case {
    const char* name;
    std::string text;
    const char* replies;  // "status body" of each reply, joined by "|"
};

std::vector<Case> Cases() {
    return {
        {"two lengths, then a request hidden in the second's body",
         "POST /a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 27\r\n\r\n"
         "GET /smuggled HTTP/1.1\r\nConnection: close\r\n\r\n",
         "400 400 Bad Request\n"},
        {"the same length twice",
         "POST /a HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 3\r\nConnection: close\r\n\r\n"
         "abc",
         "200 POST /a abc"},
        {"a length beside a chunked body",
         "POST /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 400 Bad Request\n"},
        {"two encodings",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n"
         "0\r\n\r\n",
         "400 400 Bad Request\n"},
        {"LF in the CSeq echoed into the reply",
         "OPTIONS /s RTSP/1.0\r\nCSeq: 7\nInjected: yes\r\nConnection: close\r\n\r\n",
         "400 400 Bad Request\n"},
        {"CR in the CSeq echoed into the reply",
         "OPTIONS /s RTSP/1.0\r\nCSeq: 7\rInjected: yes\r\nConnection: close\r\n\r\n",
         "400 400 Bad Request\n"},
        {"NUL in a value",
         std::string("GET /s HTTP/1.1\r\nX: a") + '\0' + "b\r\nConnection: close\r\n\r\n",
         "400 400 Bad Request\n"},
        {"a line ended by LF alone", "GET /s HTTP/1.1\nConnection: close\r\n\r\n",
         "400 400 Bad Request\n"},
        {"a clean CSeq", "OPTIONS /s RTSP/1.0\r\nCSeq: 7\r\nConnection: close\r\n\r\n",
         "200 OPTIONS /s "},
        {"CR inside a last chunk's line", kChunked + "0\r;x\r\n\r\n", "400 400 Bad Request\n"},
        {"LF inside a chunk extension", kChunked + "3;x\nabc\r\nabc\r\n0\r\n\r\n",
         "400 400 Bad Request\n"},
        {"CR inside a trailer", kChunked + "3\r\nabc\r\n0\r\nX: 1\r2\r\n\r\n",
         "400 400 Bad Request\n"},
        {"a chunked body with extension and trailer",
         kChunked + "3;x=y\r\nabc\r\n0\r\nX: 1\r\n\r\n", "200 POST /c abc"},
        {"a chunk line of 1,024 bytes", kChunked + ChunkWithLine(1024), "200 POST /c abc"},
        {"a chunk line of 1,025 bytes", kChunked + ChunkWithLine(1025),
         "413 413 Payload Too Large\n"},
    };
}

// The reader itself: every prefix of a message (the part that one segment brought) waits for
// more or is refused as the whole is, never read another way.
TEST(Framing, EveryPrefixWaitsOrIsRefusedAsTheWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        limits bounds;
        request whole;
        std::size_t consumed = 0;
        const parse_status status = parse_request(c.text, bounds, whole, consumed);
        for (std::size_t n = 0; n < c.text.size(); ++n) {
            request part;
            std::size_t used = 0;
            const parse_status s = parse_request(c.text.substr(0, n), bounds, part, used);
            if (s == parse_status::incomplete) continue;
            ASSERT_EQ(s, status) << "prefix of " << n << " bytes";
            ASSERT_NE(s, parse_status::complete) << "prefix of " << n << " bytes";
        }
    }
}

// One reader fed the message in parts, asked after each as a connection asks, reads it as a
// reader given the whole: the same answer, the same request.
TEST(Framing, AReaderFedInPartsReadsAsOneGivenTheWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const limits bounds;
        request whole;
        std::size_t consumed = 0;
        const parse_status expected = parse_request(c.text, bounds, whole, consumed);
        for (const std::size_t cut : {std::size_t(1), std::size_t(2), std::size_t(5)}) {
            request_reader reader(bounds);
            request out;
            parse_status s = parse_status::incomplete;
            std::size_t used = 0;
            for (std::size_t at = 0; at < c.text.size() && s == parse_status::incomplete;
                 at += cut) {
                reader.append(std::string_view(c.text).substr(at, cut));
                s = reader.next(out, &used);
            }
            ASSERT_EQ(s, expected) << cut << " at a time";
            if (s != parse_status::complete) continue;
            EXPECT_EQ(used, consumed);
            EXPECT_EQ(out.method + " " + out.uri + " " + out.body,
                      whole.method + " " + whole.uri + " " + whole.body);
            EXPECT_EQ(out.headers, whole.headers);
        }
    }
}

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        router->add("/", seen);
        srv = std::make_unique<server>("127.0.0.1", "0", router, io);
        work.emplace(io.get_executor());
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void TearDown() override {
        srv->close();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
    }

    // Sends `text` on a new connection, cut once at `cut` (in two writes), and reads what the
    // server answers until it closes; each reply as "status body", joined by "|".
    std::string Exchange(const std::string& text, std::size_t cut) {
        boost::asio::io_context client_io;
        boost::asio::ip::tcp::socket s(client_io);
        s.connect(srv->local_endpoint());
        s.set_option(boost::asio::ip::tcp::no_delay(true));
        boost::system::error_code e;
        boost::asio::write(s, boost::asio::buffer(text.data(), cut), e);
        if (cut < text.size())
            boost::asio::write(s, boost::asio::buffer(text.data() + cut, text.size() - cut), e);
        std::string raw;
        std::array<char, 4096> chunk{};
        for (e = {}; !e;) raw.append(chunk.data(), s.read_some(boost::asio::buffer(chunk), e));
        last_raw = raw;
        std::string out;
        limits bounds;
        while (!raw.empty()) {
            request r;
            std::size_t used = 0;
            if (parse_request(raw, bounds, r, used) != parse_status::complete || !r.response)
                return out + "|unreadable: " + raw;
            out += (out.empty() ? "" : "|") + r.uri + " " + r.body;
            raw.erase(0, used);
        }
        return out;
    }

    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::shared_ptr<request_handler> router = std::make_shared<request_handler>();
    std::shared_ptr<echo> seen = std::make_shared<echo>();
    std::unique_ptr<server> srv;
    std::string last_raw;
};

TEST_F(FramingTest, AMessageOtherReadersCouldFrameOtherwiseIsRefusedWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(c.text, c.text.size()), c.replies);
        // A refused message reaches no handler, and nothing after it is read.
        const auto served = seen->take();
        const bool refused = std::string(c.replies).rfind("4", 0) == 0;
        EXPECT_EQ(served.size(), refused ? 0u : 1u);
        EXPECT_EQ(last_raw.find("Injected"), std::string::npos) << last_raw;
    }
}

TEST_F(FramingTest, AChunkLineGetsOneAnswerWhereverTheSegmentEnds) {
    for (const std::size_t length : {std::size_t(1024), std::size_t(1025)}) {
        const std::string text = kChunked + ChunkWithLine(length);
        const char* expected = length == 1024 ? "200 POST /c abc" : "413 413 Payload Too Large\n";
        // Every cut from the line's first byte to the one after its LF, CR and LF apart too.
        for (std::size_t cut = kChunked.size(); cut <= kChunked.size() + length + 2; ++cut) {
            ASSERT_EQ(Exchange(text, cut), expected) << length << " bytes, cut at " << cut;
            seen->take();
        }
    }
}

// The peer reads no body after a reply to HEAD: one sent anyway would be read as the start of
// the next reply.
TEST_F(FramingTest, AReplyToHeadCarriesNoBodyWhateverTheHandlerPutThere) {
    const std::string two = "HEAD /h HTTP/1.1\r\n\r\nGET /g HTTP/1.1\r\nConnection: close\r\n\r\n";
    Exchange(two, two.size());
    EXPECT_EQ(seen->take(), (std::vector<std::string>{"HEAD /h ", "GET /g "}));
    const auto head_end = last_raw.find("\r\n\r\n") + 4;
    EXPECT_NE(last_raw.substr(0, head_end).find("\r\nContent-Length: 8\r\n"), std::string::npos)
        << last_raw;
    EXPECT_EQ(last_raw.substr(head_end).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << last_raw;
}

}  // namespace
}  // namespace httprtsp
