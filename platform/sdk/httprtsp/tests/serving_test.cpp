#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httprtsp {
namespace {

// Holds every request's reply until the test answers it, as a long poll does.
class holding : public handler {
public:
    void request(const httprtsp::request& in, reply& out) override {
        std::lock_guard guard(lock);
        held.push_back(in.connection);
        out.deferred = true;
        heard.notify_all();
    }
    bool wait_for(std::size_t count) {
        std::unique_lock guard(lock);
        return heard.wait_for(guard, std::chrono::seconds(10), [&] { return held.size() >= count; });
    }
    void answer_all() {
        std::lock_guard guard(lock);
        for (auto& c : held) {
            reply r;
            r.body = "held";
            c->complete(std::move(r));
        }
        held.clear();
    }

    std::mutex lock;
    std::condition_variable heard;
    std::vector<std::shared_ptr<server_connection>> held;
};

class named : public handler {
public:
    explicit named(std::string n) : name(std::move(n)) {}
    void request(const httprtsp::request& in, reply& out) override {
        out.body = name + " " + in.path();
        if (name == "throws") throw std::runtime_error("boom");
    }
    std::string name;
};

TEST(RequestRouter, LongestPrefixTakesTheRequest) {
    request_handler router;
    router.add("/", std::make_shared<named>("root"));
    router.add("/cometd", std::make_shared<named>("cometd"));
    router.add("/by-name/", std::make_shared<named>("names"));
    router.add("/boom", std::make_shared<named>("throws"));
    struct Case {
        const char* uri;
        int status;
        const char* body;
    };
    for (const Case& c : {Case{"/cometd", 200, "cometd /cometd"},
                          Case{"/cometd/connect?x=1", 200, "cometd /cometd/connect"},
                          Case{"/cometdx", 200, "root /cometdx"},
                          Case{"/by-name/a", 200, "names /by-name/a"},
                          Case{"rtsp://192.0.2.20:8080/by-name/b", 200, "names /by-name/b"},
                          Case{"/index.html", 200, "root /index.html"},
                          Case{"/boom", 500, "500 Internal Server Error\n"}}) {
        request in;
        in.uri = c.uri;
        in.version = "HTTP/1.1";
        reply out;
        router.request(in, out);
        EXPECT_EQ(out.status, c.status) << c.uri;
        EXPECT_EQ(out.body, c.body) << c.uri;
    }
    router.remove("/");
    router.remove("/cometd");
    request in;
    in.uri = "/cometd/connect";
    reply out;
    router.request(in, out);
    EXPECT_EQ(out.status, 404);
}

TEST(MessageReader, BoundsAndMalformedMessages) {
    limits bounds;
    bounds.max_header_bytes = 256;
    bounds.max_body_bytes = 8;
    struct Case {
        std::string text;
        parse_status status;
    };
    const std::string big(300, 'a');
    for (const Case& c : {
             Case{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", parse_status::complete},
             Case{"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", parse_status::complete},
             Case{"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", parse_status::incomplete},
             Case{"GET / HTTP/1.1\r\nHost: x\r\n", parse_status::incomplete},
             Case{"GET / HTTP/1.1\r\nX: " + big, parse_status::too_large},
             Case{"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n", parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                  parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", parse_status::bad},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                  parse_status::incomplete},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n",
                  parse_status::incomplete},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n"
                  "4\r\nfghi\r\n0\r\n\r\n",
                  parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "ffffffffffffffffffff\r\n",
                  parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", parse_status::bad},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
                  parse_status::bad},
             // A chunk line past its bound is framing too large, whatever its bytes.
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1100, 'a'),
                  parse_status::too_large},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
                  parse_status::bad},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/2.0\r\n\r\n", parse_status::bad},
             Case{"GET /\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/1.1\r\nno colon\r\n\r\n", parse_status::bad},
             // Control bytes: none in the target, only TAB in a field value.
             Case{"GET /b\t\x01x HTTP/1.1\r\n\r\n", parse_status::bad},
             Case{"GET /b\x01 HTTP/1.1\r\n\r\n", parse_status::bad},
             Case{"GET /b\x7f HTTP/1.1\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/1.1\r\nX: a\x01" "b\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/1.1\r\nX: a\tb\r\n\r\n", parse_status::complete},
         }) {
        request out;
        std::size_t consumed = 0;
        EXPECT_EQ(parse_request(c.text, bounds, out, consumed), c.status) << c.text.substr(0, 60);
    }
    request out;
    std::size_t consumed = 0;
    const std::string two = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\n";
    ASSERT_EQ(parse_request(two, bounds, out, consumed), parse_status::complete);
    EXPECT_EQ(out.body, "abc");
    EXPECT_EQ(two.substr(consumed), "GET /b HTTP/1.1\r\n\r\n");

    // A chunked body is joined; its trailers are dropped; what follows is the next request.
    const std::string chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                "3\r\nabc\r\n2;ext\r\nde\r\n0\r\nX-T: 1\r\n\r\nGET /d HTTP/1.1\r\n\r\n";
    ASSERT_EQ(parse_request(chunked, bounds, out, consumed), parse_status::complete);
    EXPECT_EQ(out.body, "abcde");
    EXPECT_EQ(chunked.substr(consumed), "GET /d HTTP/1.1\r\n\r\n");
}

// A body of one-byte chunks, each with an extension of `extension` bytes.
std::string ByteChunks(std::size_t bytes, std::size_t extension = 0) {
    std::string text = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk =
        "1" + (extension ? ";" + std::string(extension - 1, 'e') : std::string()) + "\r\nx\r\n";
    for (std::size_t i = 0; i < bytes; ++i) text += chunk;
    return text + "0\r\n\r\n";
}

// Feeds `text` to a reader `cut` bytes at a time, asking for the message after each part as a
// connection does; the first answer that is not incomplete, and what the reader examined.
parse_status Feed(request_reader& reader, const std::string& text, std::size_t cut,
                  request& out) {
    for (std::size_t at = 0; at < text.size(); at += cut) {
        reader.append(std::string_view(text).substr(at, cut));
        if (const auto s = reader.next(out); s != parse_status::incomplete) return s;
    }
    return parse_status::incomplete;
}

// The reader goes on where the last part left it: however finely a body is cut, the bytes it
// looks at stay a small multiple of the bytes it is sent.
TEST(MessageReader, WorkFollowsTheBytesHoweverTheyAreCut) {
    limits bounds;
    bounds.max_body_bytes = 4096;
    const std::string chunked = ByteChunks(bounds.max_body_bytes);
    const std::string sized = "POST /c HTTP/1.1\r\nContent-Length: " +
                              std::to_string(bounds.max_body_bytes) + "\r\n\r\n" +
                              std::string(bounds.max_body_bytes, 'x');
    for (const std::string* text : {&chunked, &sized}) {
        for (const std::size_t cut : {std::size_t(1), std::size_t(7), std::size_t(4096),
                                      text->size()}) {
            SCOPED_TRACE(std::to_string(text->size()) + " bytes, " + std::to_string(cut) +
                         " at a time");
            request_reader reader(bounds);
            request out;
            ASSERT_EQ(Feed(reader, *text, cut, out), parse_status::complete);
            EXPECT_EQ(out.body, std::string(bounds.max_body_bytes, 'x'));
            EXPECT_TRUE(reader.empty());
            EXPECT_LE(reader.examined(), 3 * text->size());
        }
    }
}

// Requests one behind the other, however they are cut, are read in order, each whole.
TEST(MessageReader, PipelinedRequestsInAnyPartsComeOutInOrder) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string body(static_cast<std::size_t>(i * 37 % 300), static_cast<char>('a' + i % 26));
        if (i % 3 == 0) {
            text += "POST /" + std::to_string(i) + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
            for (std::size_t at = 0; at < body.size(); at += 7) {
                const std::string part = body.substr(at, 7);
                text += std::to_string(part.size()) + "\r\n" + part + "\r\n";
            }
            text += "0\r\n\r\n";
        } else {
            text += "POST /" + std::to_string(i) + " HTTP/1.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        expected.push_back("/" + std::to_string(i) + " " + body);
    }
    for (const std::size_t cut : {std::size_t(1), std::size_t(13), std::size_t(4096), text.size()}) {
        SCOPED_TRACE(std::to_string(cut) + " at a time");
        request_reader reader;
        std::vector<std::string> read;
        for (std::size_t at = 0; at < text.size(); at += cut) {
            reader.append(std::string_view(text).substr(at, cut));
            request out;
            parse_status s;
            while ((s = reader.next(out)) == parse_status::complete)
                read.push_back(out.uri + " " + out.body);
            ASSERT_EQ(s, parse_status::incomplete);
        }
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(reader.empty());
        EXPECT_LE(reader.examined(), 3 * text.size());
    }
}

// The framing of a chunked body is bounded as well as what it decodes to: one-byte chunks
// fit, long extensions on them do not, and the answer does not depend on where parts end.
TEST(MessageReader, AChunkedBodyOfMostlyFramingIsTooLarge) {
    limits bounds;
    bounds.max_body_bytes = 1024;
    struct Case {
        const char* name;
        std::string text;
        parse_status status;
    };
    const std::string head = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const Case& c : {
             Case{"one-byte chunks", ByteChunks(1024), parse_status::complete},
             Case{"one-byte chunks with 20-byte extensions", ByteChunks(1024, 20),
                  parse_status::too_large},
             Case{"a few bytes with a thousand-byte extension each", ByteChunks(9, 1000),
                  parse_status::too_large},
             Case{"one chunk and a trailer block past the framing",
                  head + "1\r\nx\r\n0\r\n" + std::string(7, 'T') + ": " +
                      std::string(8200, 'v') + "\r\n\r\n",
                  parse_status::too_large},
         }) {
        for (const std::size_t cut : {std::size_t(1), std::size_t(100), c.text.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cut) + " at a time");
            request_reader reader(bounds);
            request out;
            EXPECT_EQ(Feed(reader, c.text, cut, out), c.status);
        }
    }
    // Nothing of it is read past the bound: the answer comes by the bound's bytes.
    request_reader reader(bounds);
    request out;
    EXPECT_EQ(Feed(reader, ByteChunks(100000, 1000), 4096, out), parse_status::too_large);
    EXPECT_LE(reader.buffered().size(), bounds.max_body_bytes * bounds.max_body_framing + 8192);
}

// A chunked request of chunks of `sizes` bytes (sizes written as `format` writes them), its data
// running through the alphabet; `body` is what it decodes to.
struct Chunked {
    std::string text;
    std::string body;
};
Chunked ChunksOf(const std::vector<std::size_t>& sizes, const char* format = "%zx") {
    Chunked c{"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", {}};
    for (const std::size_t size : sizes) {
        char line[32];
        std::snprintf(line, sizeof line, format, size);
        std::string data;
        for (std::size_t i = 0; i < size; ++i) {
            const char byte = static_cast<char>('a' + c.body.size() % 26);
            data += byte;
            c.body += byte;
        }
        c.text += std::string(line) + "\r\n" + data + "\r\n";
    }
    c.text += "0\r\n\r\n";
    return c;
}

std::vector<std::size_t> Repeat(std::size_t size, std::size_t times) {
    return std::vector<std::size_t>(times, size);
}

std::vector<std::size_t> Join(std::initializer_list<std::vector<std::size_t>> parts) {
    std::vector<std::size_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs of chunks as a buffer holds them whole read as they read a byte at a time, where each
// line is read on its own: the same answer, the same body, however a run is broken.
TEST(MessageReader, ChunksReadWholeReadAsChunksReadByteByByte) {
    limits bounds;
    bounds.max_body_bytes = 1024;
    struct Case {
        const char* name;
        std::string text;
        parse_status status;
        std::string body;  // when complete
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, const Chunked& c) {
        cases.push_back({name, c.text, parse_status::complete, c.body});
    };
    const auto refuse = [&](const char* name, std::string text, parse_status status) {
        cases.push_back({name, std::move(text), status, {}});
    };
    add("one-byte chunks broken by other sizes",
        ChunksOf(Join({Repeat(1, 40), {2}, Repeat(1, 40), {3, 3, 1}, Repeat(1, 40)})));
    add("chunks of 16 and 17 bytes, the sizes either side of a short copy",
        ChunksOf(Join({Repeat(16, 10), Repeat(17, 10), Repeat(15, 10), Repeat(16, 10)})));
    add("sizes in upper case, with leading zeros, and of three digits",
        ChunksOf(Join({Repeat(10, 8), {0x100}, Repeat(11, 8)}), "%zX"));
    add("four-digit sizes", ChunksOf(Repeat(12, 20), "%04zx"));
    add("five-digit sizes", ChunksOf(Repeat(12, 20), "%05zx"));
    add("exactly the body's bound in one-byte chunks", ChunksOf(Repeat(1, 1024)));
    const std::string run = ChunksOf(Repeat(1, 60)).text;
    const std::size_t first = run.find("\r\n\r\n") + 4;
    const std::size_t middle = first + 30 * 6;  // the 31st chunk
    const auto replaced = [&](std::size_t at, std::string_view with, std::size_t length) {
        std::string text = run;
        return text.replace(at, length, with);
    };
    refuse("one chunk in a run without its line end", replaced(middle + 4, "\rz", 2),
           parse_status::bad);
    refuse("one chunk in a run longer than its size", replaced(middle + 3, "xx", 1),
           parse_status::bad);
    refuse("one chunk in a run shorter than its size", replaced(middle, "2", 1),
           parse_status::bad);
    refuse("a bare LF after one size in a run", replaced(middle + 1, "\n", 2), parse_status::bad);
    refuse("a CR without LF after one size in a run", replaced(middle + 2, "z", 1),
           parse_status::bad);
    refuse("a CR without LF after the first size", replaced(first + 2, "z", 1),
           parse_status::bad);
    refuse("a size that is not hex in a run", replaced(middle, "g", 1), parse_status::bad);
    refuse("a body past its bound in the middle of a run", ChunksOf(Repeat(1, 1025)).text,
           parse_status::too_large);
    refuse("a body past its bound in one chunk after a run",
           ChunksOf(Join({Repeat(1, 1000), {25}})).text, parse_status::too_large);

    for (const Case& c : cases) {
        for (const std::size_t cut : {std::size_t(1), std::size_t(64), c.text.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(cut) + " at a time");
            request_reader reader(bounds);
            request out;
            ASSERT_EQ(Feed(reader, c.text, cut, out), c.status);
            if (c.status == parse_status::complete) {
                EXPECT_EQ(out.body, c.body);
            }
        }
    }

    // The framing bound falls in the middle of a run as well: one-byte chunks past it are
    // refused, larger chunks of the same body are not.
    bounds.max_body_framing = 2;
    for (const auto& [sizes, status] :
         {std::pair{Repeat(16, 64), parse_status::complete},
          std::pair{Repeat(1, 1024), parse_status::too_large}}) {
        const Chunked c = ChunksOf(sizes);
        for (const std::size_t cut : {std::size_t(1), c.text.size()}) {
            SCOPED_TRACE(std::to_string(sizes.front()) + "-byte chunks, " + std::to_string(cut) +
                         " at a time");
            request_reader reader(bounds);
            request out;
            ASSERT_EQ(Feed(reader, c.text, cut, out), status);
            if (status == parse_status::complete) {
                EXPECT_EQ(out.body, c.body);
            }
        }
    }
}

TEST(Url, PartsAndDefaultPorts) {
    struct Case {
        const char* text;
        const char* parts;  // scheme|host|port|path, or nullptr when refused
    };
    for (const Case& c : {
             Case{"rtsp://192.0.2.1/by-name/a", "rtsp|192.0.2.1|554|/by-name/a"},
             Case{"HTTP://node.local:8080", "http|node.local|8080|/"},
             Case{"rtsp://[fe80::1]:9000/x?y", "rtsp|fe80::1|9000|/x?y"},
             Case{"http://h?q", "http|h|80|/?q"},
             Case{"ftp://h/x", nullptr},
             Case{"rtsp://h:0/", nullptr},
             Case{"rtsp://h:65536/", nullptr},
             Case{"rtsp://h:/", nullptr},
             Case{"rtsp:///x", nullptr},
             Case{"rtsp://u@h/", nullptr},
             Case{"rtsp://h /", nullptr},
             Case{"//h/x", nullptr},
             Case{"rtsp://[fe80::1/", nullptr},
         }) {
        url u;
        const bool ok = parse_url(c.text, u);
        if (!c.parts) {
            EXPECT_FALSE(ok) << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(u.scheme + "|" + u.host + "|" + u.port + "|" + u.path, c.parts);
    }
    std::string back;
    ASSERT_TRUE(percent_decode(percent_encode("/a b/%/\xc3\xa9?#"), back));
    EXPECT_EQ(back, "/a b/%/\xc3\xa9?#");
    EXPECT_EQ(percent_encode("/a b"), "/a%20b");
}

// A folder served on loopback by the server with two I/O threads; requests come from curl.
class ServingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/httprtsp_serving_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        root = base / "web";
        std::filesystem::create_directories(root / "app");
        write(root / "index.html", "<p>home</p>");
        write(root / "app" / "main.js", "var a = 1;");
        write(root / "app" / "style.css", "p {}");
        write(root / "data.bin", "\x01\x02");
        write(base / "secret.txt", "secret");
        std::filesystem::create_symlink(base / "secret.txt", root / "link.txt");
        std::filesystem::create_symlink(base, root / "up");
        router = std::make_shared<request_handler>();
        router->add("/", std::make_shared<file_request_handler>(root));
        router->add("/poll", polls);
        start({});
    }
    void start(limits bounds) {
        stop();
        srv = std::make_unique<server>("127.0.0.1", "0", router, io, bounds);
        port = std::to_string(srv->local_endpoint().port());
        work.emplace(io.get_executor());
        io.restart();
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    }
    void stop() {
        // Held replies hold their connections: answered, so that nothing is left behind.
        polls->answer_all();
        if (srv) srv->close();
        work.reset();
        io.stop();
        for (auto& t : threads) t.join();
        threads.clear();
        srv.reset();
    }
    void TearDown() override {
        stop();
        std::filesystem::remove_all(base);
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // curl's output (status, type and body by -w) for `args`.
    std::string curl(const std::string& args) {
        const std::string command = "curl -s -q --path-as-is -w '|%{http_code}|%{content_type}' " +
                                    args + " 2>&1";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return "popen failed";
        std::array<char, 4096> chunk{};
        while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
        ::pclose(pipe);
        return out;
    }
    std::string url(const std::string& path) { return "'http://127.0.0.1:" + port + path + "'"; }

    std::filesystem::path base, root;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::shared_ptr<request_handler> router;
    std::shared_ptr<holding> polls = std::make_shared<holding>();
    std::unique_ptr<server> srv;
    std::string port;
};

TEST_F(ServingTest, FilesOfTheFolderWithTheirTypesAndNothingOutside) {
    struct Case {
        const char* path;
        const char* expected;
    };
    for (const Case& c : {
             Case{"/", "<p>home</p>|200|text/html"},
             Case{"/app/main.js", "var a = 1;|200|application/javascript"},
             Case{"/app/style.css?v=2", "p {}|200|text/css"},
             Case{"/app/%6Dain.js", "var a = 1;|200|application/javascript"},
             Case{"/data.bin", "\x01\x02|200|application/octet-stream"},
             Case{"/missing.html", "404 Not Found\n|404|text/plain"},
             Case{"/../secret.txt", "404 Not Found\n|404|text/plain"},
             Case{"/app/../../secret.txt", "404 Not Found\n|404|text/plain"},
             Case{"/%2e%2e/secret.txt", "404 Not Found\n|404|text/plain"},
             Case{"/app/%2E%2E%2f%2e%2e%2fsecret.txt", "404 Not Found\n|404|text/plain"},
             Case{"//etc/passwd", "404 Not Found\n|404|text/plain"},
             Case{"/link.txt", "404 Not Found\n|404|text/plain"},
             Case{"/up/secret.txt", "404 Not Found\n|404|text/plain"},
             Case{"/a%00b", "404 Not Found\n|404|text/plain"},
             Case{"/%zz", "404 Not Found\n|404|text/plain"},
         })
        EXPECT_EQ(curl(url(c.path)), c.expected) << c.path;
    EXPECT_EQ(curl("-X DELETE " + url("/index.html")), "405 Method Not Allowed\n|405|text/plain");
}

TEST_F(ServingTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    const std::string out = curl("-v " + url("/") + " " + url("/app/style.css"));
    EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
    EXPECT_NE(out.find("< Connection: Keep-Alive"), std::string::npos) << out;
    EXPECT_NE(out.find("p {}|200|text/css"), std::string::npos) << out;
}

TEST_F(ServingTest, OversizedHeaderBlockIsRefusedAndTheConnectionCloses) {
    const std::string big(20000, 'a');
    const std::string out = curl("-v -H 'X-Big: " + big + "' " + url("/"));
    EXPECT_NE(out.find("|431|"), std::string::npos) << out.substr(out.size() - 300);
    EXPECT_NE(out.find("< Connection: close"), std::string::npos);
    write(base / "body.bin", std::string(70000, 'b'));
    EXPECT_NE(curl("--data-binary @" + (base / "body.bin").string() + " " + url("/")).find("|413|"),
              std::string::npos);
}

// Reads from a raw connection until the server ends it.
std::string read_until_closed(boost::asio::ip::tcp::socket& s) {
    std::string out;
    boost::system::error_code e;
    std::array<char, 1024> chunk{};
    while (!e) {
        const std::size_t n = s.read_some(boost::asio::buffer(chunk), e);
        out.append(chunk.data(), n);
    }
    return out;
}

// Keeps every connection it answers, as a source keeps the connections it announces on.
class keeping : public handler {
public:
    void request(const httprtsp::request& in, reply& out) override {
        if (in.connection) in.connection->keep_open();
        std::lock_guard guard(lock);
        last_ = in.connection;
        out.body = "kept";
    }
    // The connection of the last request.
    std::shared_ptr<server_connection> last() {
        std::lock_guard guard(lock);
        return last_;
    }

private:
    std::mutex lock;
    std::shared_ptr<server_connection> last_;
};

// Reads one reply whose body is `body_size` bytes.
std::string read_reply(boost::asio::ip::tcp::socket& s, std::size_t body_size) {
    std::string out;
    boost::system::error_code e;
    std::array<char, 1024> chunk{};
    while (!e && (out.find("\r\n\r\n") == std::string::npos ||
                  out.size() < out.find("\r\n\r\n") + 4 + body_size))
        out.append(chunk.data(), s.read_some(boost::asio::buffer(chunk), e));
    return out;
}

TEST_F(ServingTest, AConnectionAHandlerKeepsOutlastsTheIdleTime) {
    router->add("/keep", std::make_shared<keeping>());
    limits bounds;
    bounds.idle_timeout = std::chrono::milliseconds(50);
    bounds.request_timeout = std::chrono::milliseconds(50);
    start(bounds);
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket kept(client_io);
    kept.connect(srv->local_endpoint());
    const std::string ask = "GET /keep HTTP/1.1\r\n\r\n";
    boost::asio::write(kept, boost::asio::buffer(ask));
    ASSERT_NE(read_reply(kept, 4).find("\r\n\r\nkept"), std::string::npos);
    // Two connections that spoke once after it, one after the other, are ended for their
    // idleness: two idle times have passed, and the kept one still serves.
    for (int i = 0; i < 2; ++i) {
        boost::asio::ip::tcp::socket idle(client_io);
        idle.connect(srv->local_endpoint());
        boost::asio::write(idle, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
        EXPECT_EQ(read_until_closed(idle).substr(0, 15), "HTTP/1.1 200 OK");
    }
    boost::asio::write(kept, boost::asio::buffer(ask));
    EXPECT_NE(read_reply(kept, 4).find("\r\n\r\nkept"), std::string::npos);
}

// What the server sends on `s` until it ends the connection, or "<open>" after it when it has
// not ended it within a few seconds.
std::string read_until_closed_within(boost::asio::ip::tcp::socket& s) {
    s.non_blocking(true);
    std::string got;
    for (int i = 0; i < 5000; ++i) {
        boost::system::error_code e;
        std::array<char, 256> chunk{};
        const std::size_t n = s.read_some(boost::asio::buffer(chunk), e);
        got.append(chunk.data(), n);
        if (e && e != boost::asio::error::would_block) {
            s.non_blocking(false);
            return got;
        }
        if (!n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.non_blocking(false);
    return got + "<open>";
}

// A connection that has not sent a whole request is ended at the request time-out from its
// acceptance, not at the longer idle time a kept-alive connection has between requests; one
// that has been served is ended at that idle time.
TEST_F(ServingTest, SilentAndIdleConnectionsEndAtTheirTimeOuts) {
    struct Case {
        const char* name;
        int request_ms, idle_ms;
        const char* first;  // sent at once
        const char* answer;  // the start of what comes back before the end
    };
    for (const Case& c : {
             Case{"silent from the start", 30, 600000, "", ""},
             Case{"a request head never ended", 30, 600000, "GET / HTTP/1.1\r\nX: a", ""},
             Case{"idle after a request", 600000, 30, "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
         }) {
        SCOPED_TRACE(c.name);
        limits bounds;
        bounds.request_timeout = std::chrono::milliseconds(c.request_ms);
        bounds.idle_timeout = std::chrono::milliseconds(c.idle_ms);
        start(bounds);
        boost::asio::io_context client_io;
        boost::asio::ip::tcp::socket s(client_io);
        s.connect(srv->local_endpoint());
        boost::asio::write(s, boost::asio::buffer(std::string(c.first)));
        const std::string got = read_until_closed_within(s);
        EXPECT_EQ(got.find("<open>"), std::string::npos);
        EXPECT_EQ(got.substr(0, std::string(c.answer).size()), c.answer);
        for (int i = 0; i < 10000 && srv->connection_count() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(srv->connection_count(), 0u);
    }
}

// A loopback socket whose peer address is `from` (any 127/8 address is this host).
boost::asio::ip::tcp::socket connect_from(boost::asio::io_context& io, const char* from,
                                          const boost::asio::ip::tcp::endpoint& to) {
    boost::asio::ip::tcp::socket s(io);
    s.open(boost::asio::ip::tcp::v4());
    s.bind({boost::asio::ip::make_address(from), 0});
    s.connect(to);
    return s;
}

// The status line of the answer to a GET of the root on `s`.
std::string get_root(boost::asio::ip::tcp::socket& s) {
    boost::system::error_code e;
    boost::asio::write(s, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")), e);
    std::array<char, 256> chunk{};
    const std::size_t n = s.read_some(boost::asio::buffer(chunk), e);
    const std::string text(chunk.data(), n);
    return text.substr(0, text.find("\r\n"));
}

// The whole answer on `s` to `request`, read until the server ends the connection.
std::string refused_answer(boost::asio::ip::tcp::socket& s, const std::string& request) {
    boost::system::error_code e;
    boost::asio::write(s, boost::asio::buffer(request), e);
    return read_until_closed_within(s);
}

// A full server, or a peer at its bound, refuses the newcomer: its first request is answered 503
// in its protocol and the connection closed. Connections that hold their places, idle between
// requests or held by a long poll, keep them, and a place is free again once one leaves.
TEST_F(ServingTest, AFullServerRefusesTheNewcomerAndKeepsWhoHoldsIt) {
    limits bounds;
    bounds.idle_timeout = std::chrono::seconds(60);
    bounds.max_connections = 3;
    bounds.max_connections_per_peer = 2;
    start(bounds);
    boost::asio::io_context client_io;
    const auto to = srv->local_endpoint();
    auto a1 = connect_from(client_io, "127.0.0.2", to);
    ASSERT_EQ(get_root(a1), "HTTP/1.1 200 OK");
    auto a2 = connect_from(client_io, "127.0.0.2", to);
    ASSERT_EQ(get_root(a2), "HTTP/1.1 200 OK");
    const std::string rtsp = "OPTIONS * RTSP/1.0\r\nCSeq: 4\r\n\r\n";
    {
        auto a3 = connect_from(client_io, "127.0.0.2", to);
        const std::string answer = refused_answer(a3, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    }
    auto b1 = connect_from(client_io, "127.0.0.3", to);
    EXPECT_EQ(get_root(b1), "HTTP/1.1 200 OK");
    // Full: a new peer is refused the same way, here in RTSP.
    {
        auto c1 = connect_from(client_io, "127.0.0.4", to);
        const std::string answer = refused_answer(c1, rtsp);
        EXPECT_EQ(answer.rfind("RTSP/1.0 503 Service Unavailable\r\nCSeq: 4\r\n", 0), 0u) << answer;
    }
    // Held long polls keep their places and their answers.
    boost::asio::write(b1, boost::asio::buffer(std::string("GET /poll HTTP/1.1\r\n\r\n")));
    ASSERT_TRUE(polls->wait_for(1));
    {
        auto d1 = connect_from(client_io, "127.0.0.5", to);
        EXPECT_EQ(refused_answer(d1, "GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 503");
    }
    polls->answer_all();
    std::array<char, 256> chunk{};
    const std::size_t n = b1.read_some(boost::asio::buffer(chunk));
    EXPECT_EQ(std::string(chunk.data(), n).substr(0, 15), "HTTP/1.1 200 OK");
    for (auto* s : {&a1, &a2}) EXPECT_EQ(get_root(*s), "HTTP/1.1 200 OK");
    EXPECT_EQ(srv->connection_count(), 3u);
    // One leaves: the next one has its place.
    a1.close();
    for (int i = 0; i < 10000 && srv->connection_count() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto c2 = connect_from(client_io, "127.0.0.4", to);
    EXPECT_EQ(get_root(c2), "HTTP/1.1 200 OK");
    srv->close();
    EXPECT_EQ(read_until_closed(c2), "");
}

// A crowd of addresses arriving at a full server, more of them than any count of arrivals a
// newcomer could be sheltered for, ends neither a newcomer that has not yet sent its request nor
// anyone else in the table; the crowd's refused connections wait for their 503 one an address,
// and past max_refused are closed at once.
TEST_F(ServingTest, ArrivalsAtAFullServerEndNoOneInIt) {
    limits bounds;
    bounds.max_connections = 8;
    bounds.max_connections_per_peer = 2;
    bounds.max_refused = 4;
    start(bounds);
    boost::asio::io_context client_io;
    const auto to = srv->local_endpoint();
    std::vector<boost::asio::ip::tcp::socket> spoken;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4",
                             "127.0.0.4", "127.0.0.5"}) {
        spoken.push_back(connect_from(client_io, from, to));
        ASSERT_EQ(get_root(spoken.back()), "HTTP/1.1 200 OK");
    }
    auto newcomer = connect_from(client_io, "127.0.0.9", to);
    for (int i = 0; i < 10000 && srv->connection_count() != 8; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(srv->connection_count(), 8u);
    // Thirty silent arrivals of thirty addresses: the first max_refused wait, the others end.
    std::vector<boost::asio::ip::tcp::socket> crowd;
    for (int i = 0; i < 30; ++i)
        crowd.push_back(connect_from(client_io, ("127.0.1." + std::to_string(10 + i)).c_str(), to));
    std::size_t ended = 0;
    for (std::size_t i = bounds.max_refused; i < crowd.size(); ++i)
        ended += read_until_closed_within(crowd[i]).empty();
    EXPECT_EQ(ended, crowd.size() - bounds.max_refused);
    for (std::size_t i = 0; i < bounds.max_refused; ++i)
        EXPECT_EQ(refused_answer(crowd[i], "GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(get_root(newcomer), "HTTP/1.1 200 OK");
    for (auto& s : spoken) EXPECT_EQ(get_root(s), "HTTP/1.1 200 OK");
}

// A kept connection's peer answers a request the server sent it, its answer cut in two: once
// whole, the answer ends the deadline its first bytes started, and the connection stays kept.
TEST_F(ServingTest, AKeptConnectionOutlivesAnAnswerThatCameInParts) {
    router->add("/keep", std::make_shared<keeping>());
    limits bounds;
    bounds.idle_timeout = std::chrono::milliseconds(200);
    bounds.request_timeout = std::chrono::milliseconds(200);
    start(bounds);
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket kept(client_io);
    kept.connect(srv->local_endpoint());
    const std::string ask = "GET /keep HTTP/1.1\r\n\r\n";
    boost::asio::write(kept, boost::asio::buffer(ask));
    ASSERT_NE(read_reply(kept, 4).find("\r\n\r\nkept"), std::string::npos);
    boost::asio::write(kept, boost::asio::buffer(std::string("RTSP/1.0 200 OK\r\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    boost::asio::write(kept, boost::asio::buffer(std::string("CSeq: 1\r\n\r\n")));
    // Three deadlines later a connection that slow spoken to has long been ended by now.
    for (int i = 0; i < 3; ++i) {
        boost::asio::ip::tcp::socket idle(client_io);
        idle.connect(srv->local_endpoint());
        EXPECT_EQ(read_until_closed_within(idle), "");
    }
    boost::asio::write(kept, boost::asio::buffer(ask));
    EXPECT_NE(read_reply(kept, 4).find("\r\n\r\nkept"), std::string::npos);
}

TEST_F(ServingTest, ARequestThatTricklesPastItsDeadlineIsClosed) {
    limits bounds;
    bounds.idle_timeout = std::chrono::seconds(60);
    bounds.request_timeout = std::chrono::milliseconds(100);
    start(bounds);
    struct Case {
        const char* name;
        std::string start;  // sent at once; then one byte at a time
    };
    for (const Case& c : {Case{"head", "GET /index.html HTTP/1.1\r\nX: "},
                          Case{"body", "POST / HTTP/1.1\r\nContent-Length: 60000\r\n\r\n"}}) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context client_io;
        boost::asio::ip::tcp::socket s(client_io);
        s.connect(srv->local_endpoint());
        boost::asio::write(s, boost::asio::buffer(c.start));
        s.non_blocking(true);
        // Far more bytes, and far longer, than the deadline allows; never a whole request.
        bool closed = false;
        std::string answer;
        for (int sent = 0; sent < 3000 && !closed; ++sent) {
            boost::system::error_code e;
            s.write_some(boost::asio::buffer("a", 1), e);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::array<char, 256> chunk{};
            const std::size_t n = s.read_some(boost::asio::buffer(chunk), e);
            answer.append(chunk.data(), n);
            closed = e && e != boost::asio::error::would_block;
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer, "");
    }
}

TEST_F(ServingTest, AHeldReplyOutlivesTheRequestDeadline) {
    limits bounds;
    bounds.idle_timeout = std::chrono::milliseconds(50);
    bounds.request_timeout = std::chrono::milliseconds(50);
    start(bounds);
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket poll(client_io), slow(client_io);
    poll.connect(srv->local_endpoint());
    boost::asio::write(poll, boost::asio::buffer(std::string("GET /poll HTTP/1.1\r\n\r\n")));
    ASSERT_TRUE(polls->wait_for(1));
    // The deadlines have run out once the server ends a request begun after the poll's.
    slow.connect(srv->local_endpoint());
    boost::asio::write(slow, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    EXPECT_EQ(read_until_closed(slow), "");
    polls->answer_all();
    std::array<char, 512> chunk{};
    const std::size_t n = poll.read_some(boost::asio::buffer(chunk));
    const std::string answer(chunk.data(), n);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("\r\n\r\nheld"), std::string::npos) << answer;
}

TEST_F(ServingTest, RefusedRequestsAreAnsweredInTheirProtocol) {
    struct Case {
        std::string request;
        const char* answer;  // status line, and the CSeq line when there is one
    };
    for (const Case& c : {
             Case{"DESCRIBE rtsp://h/x\x01 RTSP/1.0\r\nCSeq: 7\r\n\r\n",
                  "RTSP/1.0 400 Bad Request|CSeq: 7"},
             Case{"OPTIONS * RTSP/1.0\r\ncseq:  3 \r\nX: a\x01\r\n\r\n",
                  "RTSP/1.0 400 Bad Request|CSeq: 3"},
             Case{"OPTIONS *\t RTSP/1.0\r\nCSeq: 3\r\n\r\n", "RTSP/1.0 400 Bad Request|CSeq: 3"},
             // A CSeq that is no number is not echoed.
             Case{"OPTIONS * RTSP/1.0\r\nCSeq: 3\rX\r\nbad\r\n\r\n", "RTSP/1.0 400 Bad Request|"},
             Case{"SETUP rtsp://h/x RTSP/1.0\r\nno colon\r\n\r\n", "RTSP/1.0 400 Bad Request|"},
             Case{"GET /b\t\x01x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request|"},
             Case{"GET / HTTP/1.1\r\nX: \x01\r\nCSeq: 2\r\n\r\n", "HTTP/1.1 400 Bad Request|"},
         }) {
        boost::asio::io_context client_io;
        boost::asio::ip::tcp::socket s(client_io);
        s.connect(srv->local_endpoint());
        boost::asio::write(s, boost::asio::buffer(c.request));
        const std::string answer = read_until_closed(s);
        const auto cseq = answer.find("\r\nCSeq: ");
        const std::string seen =
            answer.substr(0, answer.find("\r\n")) + "|" +
            (cseq == std::string::npos ? ""
                                       : answer.substr(cseq + 2, answer.find("\r\n", cseq + 2) -
                                                                     cseq - 2));
        EXPECT_EQ(seen, c.answer) << c.request.substr(0, 40);
    }
    // A head too large is answered alike, from what has arrived of it.
    const reply large = refusal("OPTIONS * RTSP/1.0\r\nCSeq: 12\r\nX: aaaa", 431);
    EXPECT_EQ(large.to_string().rfind("RTSP/1.0 431 Request Header Fields Too Large\r\n", 0), 0u);
    EXPECT_NE(large.to_string().find("\r\nCSeq: 12\r\n"), std::string::npos);
    // TAB is the one control byte a field value may hold.
    EXPECT_EQ(curl("-H 'X-T: a\tb' " + url("/")), "<p>home</p>|200|text/html");
}

// A process may start with a descriptor limit below what the connections need: the soft limit
// is raised toward the hard one, and under a lower hard one the table shrinks to fit it.
TEST(ServerDescriptors, TheLimitIsRaisedOrTheTableFitsIt) {
    struct Case {
        const char* name;
        rlim_t soft, hard;
        rlim_t soft_after;
        std::size_t connections;
    };
    const limits defaults;
    const rlim_t wanted = defaults.max_connections + defaults.max_refused + 256;
    for (const Case& c : {
             Case{"raised as far as the table needs", 512, wanted + 1000, wanted,
                  defaults.max_connections},
             Case{"the table shrinks under a low hard limit", 512, 1024, 1024, 720},
         }) {
        const auto run = [&c] {
            rlimit r{};
            r.rlim_cur = c.soft;
            r.rlim_max = c.hard;
            if (::setrlimit(RLIMIT_NOFILE, &r) != 0) std::_Exit(2);
            boost::asio::io_context io;
            std::fflush(stdout);
            server s("127.0.0.1", "0", std::make_shared<request_handler>(), io);
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            std::_Exit(now.rlim_cur == c.soft_after && s.bounds().max_connections == c.connections
                           ? 0
                           : 1);
        };
        EXPECT_EXIT(run(),
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace httprtsp
