// Independent clients fetch what the node serves about its sources: curl over HTTP, a libcurl
// RTSP client (which checks every reply's CSeq itself), and a Python client that keeps its
// connection after DESCRIBE and hears the ANNOUNCE of a changed description.

#include "ravenna/device/tests/description_fixture.h"

#include <curl/curl.h>

namespace device::testing {
namespace {

// libcurl hands over the bytes without a terminating zero, so they are appended by length. The
// return value has to equal what was offered: a smaller one makes libcurl abort the transfer with
// a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One RTSP session of libcurl: its requests share a connection and a CSeq sequence.
class rtsp_session {
public:
    // The handle keeps the addresses of `head` and `body`, so a session has to stay where it was
    // built for as long as it performs requests.
    explicit rtsp_session(const std::string& url) : curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &head);
        // Ten seconds bound each transfer, so a server that never answers fails the test instead
        // of hanging it.
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    }
    ~rtsp_session() { curl_easy_cleanup(curl_); }
    // Both buffers are emptied first, so they hold the last reply only. The URI set here goes into
    // the request line, while CURLOPT_URL names the server to connect to; that is how one session
    // can ask about "*" and about several sources.
    CURLcode perform(long request, const std::string& uri) {
        body.clear();
        head.clear();
        curl_easy_setopt(curl_, CURLOPT_RTSP_REQUEST, request);
        curl_easy_setopt(curl_, CURLOPT_RTSP_STREAM_URI, uri.c_str());
        return curl_easy_perform(curl_);
    }
    // Stays 0 when no reply has been received.
    long status() {
        long code = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    std::string head, body;

private:
    CURL* curl_;
};

TEST_F(DescriptionTest, CurlFetchesDescriptionsByIdAndByName) {
    const std::string base = "http://127.0.0.1:" + served_port();
    struct Case {
        std::string args;
        std::string expected;
    };
    const std::string sdp_type = "application/sdp; charset=utf-8";
    // curl's -w text follows the body, so each expected string reads body|status|type. In the
    // paths %3F stands for ? and %25 for %, which makes a%3Fb%25 the name a?b%. The -d row turns
    // the request into a POST, refused with neither body nor type.
    const std::vector<Case> cases = {
        {"'" + base + "/by-id/2'", source(2)->get_sdp("127.0.0.1", false) + "|200|" + sdp_type},
        {"'" + base + "/by-id/2/'", source(2)->get_sdp("127.0.0.1", false) + "|200|" + sdp_type},
        {"'" + base + "/by-name/Desk%201'",
         source(1)->get_sdp("127.0.0.1", false) + "|200|" + sdp_type},
        {"'" + base + "/by-name/a%3Fb%25'",
         source(4)->get_sdp("127.0.0.1", false) + "|200|" + sdp_type},
        {"'" + base + "/by-name/Nobody'", "404 Not Found\n|404|text/plain"},
        {"'" + base + "/'", "<p>node</p>|200|text/html"},
        {"-d x '" + base + "/by-id/1'", "|404|"},
        {"'" + base + "/by-id/-1'", "|400|"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Output("curl -s -q --path-as-is -w '|%{http_code}|%{content_type}' " + c.args +
                         " 2>&1"),
                  c.expected)
            << c.args;
}

TEST_F(DescriptionTest, LibcurlAsksOptionsAndDescribeWithMatchingCSeqs) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = "rtsp://127.0.0.1:" + served_port();
    {
        // The inner block ends the session, and with it the handle, before curl_global_cleanup
        // runs.
        rtsp_session session(url + "/by-id/1");
        ASSERT_EQ(session.perform(CURL_RTSPREQ_OPTIONS, "*"), CURLE_OK);
        EXPECT_EQ(session.status(), 200);
        EXPECT_NE(session.head.find("Public: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n"),
                  std::string::npos);
        ASSERT_EQ(session.perform(CURL_RTSPREQ_DESCRIBE, url + "/by-name/Desk%201"), CURLE_OK);
        EXPECT_EQ(session.status(), 200);
        EXPECT_EQ(session.body, source(1)->get_sdp("127.0.0.1", false));
        EXPECT_NE(session.head.find("Content-Type: application/sdp; charset=utf-8\r\n"),
                  std::string::npos);
        // Refusals are numbered as well: libcurl would fail the transfer otherwise.
        ASSERT_EQ(session.perform(CURL_RTSPREQ_DESCRIBE, url + "/by-id/99"), CURLE_OK);
        EXPECT_EQ(session.status(), 404);
        ASSERT_EQ(session.perform(CURL_RTSPREQ_DESCRIBE, url + "/by-id/abc"), CURLE_OK);
        EXPECT_EQ(session.status(), 400);
        ASSERT_EQ(session.perform(CURL_RTSPREQ_OPTIONS, url + "/by-id/1"), CURLE_OK);
        EXPECT_EQ(session.status(), 200);
        // Checked while the session is alive, because its open connection is the one client being
        // counted.
        EXPECT_EQ(source(1)->client_count(), 1u);
    }
    curl_global_cleanup();
}

TEST_F(DescriptionTest, APythonClientHearsTheAnnouncementOfANewCodec) {
    const std::string url = "rtsp://127.0.0.1:" + served_port() + "/by-id/1";
    // The client gives up by its own time-out, and sooner when the server closes.
    FILE* client = ::popen(("python3 " + std::string(DEVICE_TEST_FIXTURES) +
                            "/announce_client.py " + url + " 10 2>&1")
                               .c_str(),
                           "r");
    ASSERT_NE(client, nullptr);
    char line[1024] = {};
    // Blocks until the client has printed its DESCRIBE reply. Changing the codec before that could
    // publish the new description while the source has no client to tell.
    const bool described = std::fgets(line, sizeof line, client) != nullptr;
    const std::string first = line;
    std::string second;
    if (described) {
        Json::Value value;
        value["streams"][0]["codec"] = "L16";
        dev->configure(Message(SourcePath(1), value));
        if (std::fgets(line, sizeof line, client)) second = line;
    }
    ::pclose(client);
    // Asserted only after pclose, so a failure here leaves no child process behind.
    ASSERT_TRUE(described);
    EXPECT_EQ(first, "RTSP/1.0 200 OK 1 o=- 1 0 IN IP4 127.0.0.1\n");
    EXPECT_EQ(second, "ANNOUNCE " + url + " RTSP/1.0 1 application/sdp o=- 1 1 IN IP4 127.0.0.1\n");
}

}  // namespace
}  // namespace device::testing
