#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace httprtsp {
namespace {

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
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1100, 'a'),
                  parse_status::bad},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
                  parse_status::bad},
             Case{"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/2.0\r\n\r\n", parse_status::bad},
             Case{"GET /\r\n\r\n", parse_status::bad},
             Case{"GET / HTTP/1.1\r\nno colon\r\n\r\n", parse_status::bad},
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

TEST_F(ServingTest, AnIdleConnectionIsClosed) {
    limits bounds;
    bounds.idle_timeout = std::chrono::milliseconds(20);
    start(bounds);
    boost::asio::io_context client_io;
    boost::asio::ip::tcp::socket idle(client_io);
    idle.connect(srv->local_endpoint());
    // Half a request, then silence: the server gives up on it.
    boost::asio::write(idle, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    EXPECT_EQ(read_until_closed(idle), "");
}

TEST_F(ServingTest, TheConnectionCountIsBounded) {
    // A long idle time so that the kept-alive connection cannot close under a loaded machine.
    limits bounds;
    bounds.idle_timeout = std::chrono::seconds(60);
    bounds.max_connections = 1;
    start(bounds);
    boost::asio::io_context client_io;
    const auto endpoint = srv->local_endpoint();
    boost::asio::ip::tcp::socket first(client_io), second(client_io);
    first.connect(endpoint);
    boost::asio::write(first, boost::asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
    std::array<char, 256> chunk{};
    const std::size_t n = first.read_some(boost::asio::buffer(chunk));
    EXPECT_EQ(std::string(chunk.data(), n).substr(0, 15), "HTTP/1.1 200 OK");
    // The first is still open (kept alive): a second is closed at once.
    second.connect(endpoint);
    EXPECT_EQ(read_until_closed(second), "");
    EXPECT_EQ(srv->connection_count(), 1u);
    srv->close();
    EXPECT_EQ(read_until_closed(first), "");
}

}  // namespace
}  // namespace httprtsp
