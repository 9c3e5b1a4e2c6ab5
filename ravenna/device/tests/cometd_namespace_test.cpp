// The node's web clients over HTTP: two CometD JavaScript clients under Node.js in the peer
// namespace reach the device at "/cometd"; curl posts raw Bayeux batches for the refusals.

#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/tools/resolver.h"
#include "platform/testing/net_namespaces.h"
#include "ravenna/device/standard_device.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/tolan_base.h"
#include "ravenna/device/zeroconf_client.h"

#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace device {
namespace {

using platform::testing::NetNamespaces;

constexpr const char* kNodeAddress = "192.0.2.2";
constexpr const char* kPort = "8080";
const std::string kUrl = std::string("http://") + kNodeAddress + ":" + kPort + "/cometd";

// Text that does not parse comes back as a null value, so a caller sees the failure as isObject()
// being false or as a member that is missing.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    if (!r->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
    return v;
}

// The messages of one client on a channel whose "data"."path" is `path`.
std::vector<Json::Value> WithPath(const Json::Value& seen, const std::string& path) {
    // A null `seen` iterates as empty, so a client that reported nothing gives an empty vector and
    // the size checks fail cleanly instead of throwing.
    std::vector<Json::Value> out;
    for (const auto& m : seen)
        if (m["channel"] == "/ravenna/settings" && m["data"]["path"] == path) out.push_back(m);
    return out;
}

// SetUp prepares the namespaces and the folder but builds no node. A test calls Start() itself,
// which leaves it room to register its own transport first.
class CometdNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory is replaced before a node exists, so the node gets scripted zeroconf clients
        // from its first use on.
        tolan_base::set_zeroconf_factory(
            [](int i) { return std::make_shared<zeroconf::scripted_client>(i); });
        standard_device::reset_session_ids_for_tests();
        std::string whyNot;
        spaces_ = NetNamespaces::Create(&whyNot);
        // A skip here still runs TearDown, which therefore has to cope with `spaces_` and `node_`
        // being null.
        if (!spaces_) GTEST_SKIP() << "no network namespaces: " << whyNot;
        // The address must exist before the node is started on it in Start(), and the thread
        // enters the local namespace before that too.
        ASSERT_TRUE(spaces_->AddLocalAddress(std::string(kNodeAddress) + "/24"));
        ASSERT_TRUE(spaces_->EnterLocal());
        folder_ = spaces_->Directory();
        std::filesystem::create_directories(folder_ + "/web");
        std::ofstream(folder_ + "/web/index.html") << "<p>node</p>";
    }
    void TearDown() override {
        // The node goes first, while the transport and handler it used are still registered, and
        // the namespaces go last. The resolver outlives a test: a transport left in it would be
        // picked up by the next test's node, just as RefusedInputChangesNothing hands over its
        // own.
        node_.reset();
        tools::resolver::unregister<cometd::bayeux_transport>();
        tools::resolver::unregister<cometd::handler>();
        spaces_.reset();
    }

    void Start() {
        CNetworkInterfaceInfo card;
        card.m_nIfIndex = 2;
        card.m_strAddress = kNodeAddress;
        node_ = std::make_unique<CTessel_Tolan>();
        ::testing::internal::CaptureStdout();
        // What the node prints while starting is captured and shown just when Init fails.
        const bool ok =
            node_->Init({&manager_, nullptr}, card, kPort, folder_ + "/web", folder_ + "/cfg");
        const std::string output = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << output;
    }

    // curl from the peer namespace: the body, then "|" and the status.
    std::string Post(const std::string& body, const std::string& path = "/cometd") {
        // The body goes through a file because --data-binary sends its bytes unchanged, line
        // breaks included, and a body of 70 KiB stays off the command line.
        const std::string file = folder_ + "/body.json";
        std::ofstream(file, std::ios::binary) << body;
        std::string out;
        // -q keeps a user's curl configuration out of the request, and the empty Expect header
        // stops curl from asking for "100 Continue" before a larger body. --max-time bounds the
        // wait if the node does not answer.
        spaces_->CaptureInPeer({"curl", "-q", "-s", "--max-time", "10", "-H",
                                "Content-Type: application/json", "-H", "Expect:", "--data-binary", "@" + file,
                                "-w", "|%{http_code}",
                                std::string("http://") + kNodeAddress + ":" + kPort + path},
                               &out);
        return out;
    }
    Json::Value PostJson(const std::string& body, const std::string& path = "/cometd") {
        // The status follows the last '|', so the search runs from the end and a '|' inside the
        // body does no harm: `[{"id":"1"}]|200` splits into the JSON array and "|200".
        const std::string out = Post(body, path);
        EXPECT_EQ(out.substr(out.rfind('|')), "|200") << out;
        return Parse(out.substr(0, out.rfind('|')));
    }
    // Returns the client id the node issued, which later messages must carry to be accepted.
    std::string Handshake() {
        const auto r = PostJson(R"([{"channel":"/meta/handshake","version":"1.0",)"
                                R"("supportedConnectionTypes":["long-polling"],"id":"1"}])",
                                "/cometd/handshake");
        EXPECT_TRUE(r[0]["successful"].asBool()) << r;
        return r[0]["clientId"].asString();
    }
    // Reads the name from the device object itself, not over HTTP, so a check does not depend on
    // the web path it is testing.
    std::string NodeName() {
        Json::Value state;
        std::dynamic_pointer_cast<standard_device>(tools::resolver::resolve<device>())->state(state);
        return state["identity"]["name"].asString();
    }

    std::unique_ptr<NetNamespaces> spaces_;
    std::string folder_;
    testing::manager_double manager_;
    std::unique_ptr<CTessel_Tolan> node_;
};

// One script run plays both clients and prints a single JSON object: the messages seen by "a" and
// by "b", and the replies by step name. The checks below look at that record after the run.
TEST_F(CometdNamespaceTest, TwoWebClientsAskCommandAndChangeSessions) {
    Start();
    std::string out;
    spaces_->CaptureInPeer({COMETD_PEER_NODE, COMETD_PEER_SCRIPT, COMETD_PEER_MODULES, kUrl}, &out);
    const Json::Value seen = Parse(out);
    // Output that is not JSON, such as an error from Node.js, parses to null and stops the test
    // here with the text shown.
    ASSERT_TRUE(seen.isObject()) << out;
    const Json::Value& a = seen["a"];
    const Json::Value& b = seen["b"];
    const Json::Value& replies = seen["replies"];

    // "update" answers the sender alone with the full state.
    EXPECT_TRUE(replies["update"]["successful"].asBool());
    const auto full = WithPath(a, "$");
    ASSERT_EQ(full.size(), 1u) << a;
    EXPECT_EQ(full[0]["data"]["value"]["_buildnr"], "vesk 1.0-0 (0)");
    EXPECT_TRUE(WithPath(b, "$").empty()) << b;

    // The expectation inside the loop would pass if no answer had come, so the flag proves that
    // one did.
    bool delays = false;
    for (const auto& m : a)
        if (m["channel"] == "/ravenna/query" && m["data"]["query"] == "sessionSinkDelays") {
            delays = true;
            // The written forms are compared, so the delays must match in value and in order.
            EXPECT_EQ(Json::writeString(Json::StreamWriterBuilder(), m["data"]["result"]),
                      Json::writeString(Json::StreamWriterBuilder(),
                                        Parse("[0, 128, 192, 256, 320, 1024, 2048]")));
        }
    EXPECT_TRUE(delays) << a;
    // A query is answered to its sender alone, as "update" is: "a" asked, so "b" must see nothing
    // on this channel.
    for (const auto& m : b) EXPECT_NE(m["channel"], "/ravenna/query") << m;

    EXPECT_FALSE(replies["unknown"]["successful"].asBool());
    EXPECT_EQ(replies["unknown"]["error"], "Unknown command.");

    // A created session is published to every client, the sender included.
    for (const auto* client : {&a, &b}) {
        const auto sources = WithPath(*client, "$.sessions.sources");
        // Exactly one message is expected for each kind of session, so a change published twice
        // fails as well as one not published.
        ASSERT_EQ(sources.size(), 1u) << *client;
        EXPECT_EQ(sources[0]["data"]["value"][0]["name"], "webcast");
        const auto sinks = WithPath(*client, "$.sessions.sinks");
        ASSERT_EQ(sinks.size(), 1u) << *client;
        EXPECT_EQ(sinks[0]["data"]["value"][0]["source"], "rtsp://192.0.2.1:8554/by-name/far");
    }
    for (const char* r : {"source", "address", "sink", "last"})
        EXPECT_TRUE(replies[r]["successful"].asBool()) << r << replies;

    // The source with its address is described over HTTP.
    std::string description;
    // The session made over CometD must be visible to a plain HTTP request: its name becomes the
    // s= line and its multicast address the c= line of the SDP text.
    spaces_->CaptureInPeer({"curl", "-q", "-s", "--max-time", "10",
                            std::string("http://") + kNodeAddress + ":" + kPort +
                                "/by-name/webcast"},
                           &description);
    EXPECT_NE(description.find("s=webcast"), std::string::npos) << description;
    EXPECT_NE(description.find("c=IN IP4 239.3.0.9"), std::string::npos) << description;

    // Both clients said goodbye.
    EXPECT_EQ(tools::resolver::resolve<cometd::bayeux_transport>()->client_count(), 0u);
    EXPECT_TRUE(node_->Stop());
}

// The refusals come first and the name must survive them. Then the same message in an acceptable
// form must work, which shows that the client id was good throughout, and at last the client is
// left to expire.
TEST_F(CometdNamespaceTest, RefusedInputChangesNothing) {
    // The test's own transport: its clock says when a client is abandoned.
    auto handler = std::make_shared<cometd::handler>();
    // Registered before Start(), so the node takes this transport instead of one of its own. The
    // has_client() check at the end relies on that.
    tools::resolver::register_instance<cometd::handler>(handler);
    auto transport = std::make_shared<cometd::bayeux_transport>(handler);
    auto now = cometd::bayeux_transport::clock::now();
    // `now` is captured by reference: adding to it below moves the transport's clock without
    // waiting.
    transport->set_clock([&now] { return now; });
    tools::resolver::register_instance<cometd::bayeux_transport>(transport);
    Start();
    const std::string before = NodeName();
    const std::string id = Handshake();

    // The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
    const auto rename = [](const std::string& client, const std::string& name) {
        return R"({"channel":"/service/ravenna/settings","clientId":")" + client +
               R"(","data":{"path":"$.identity.name","value":")" + name + R"("}})";
    };
    // An unknown client: a Bayeux error that asks for a handshake.
    const auto unknown = PostJson("[" + rename("0123456789abcdef", "intruder") + "]");
    // PostJson also expects status 200 here: an unknown client is refused inside the Bayeux reply,
    // while the malformed or oversized posts below are refused by HTTP status.
    EXPECT_EQ(unknown[0]["error"], "402::Unknown client") << unknown;
    EXPECT_EQ(unknown[0]["advice"]["reconnect"], "handshake");

    // One message plus as many as the limit allows makes the smallest batch over it: a limit of
    // 100 would give 101 messages.
    std::string batch = "[" + rename(id, "batched");
    for (std::size_t i = 0; i < transport->limits().max_messages_per_batch; ++i)
        batch += "," + rename(id, "batched");
    batch += "]";
    // Each case carries the valid client id, so the refusal can come from the shape of the post
    // alone. The first name has 71,680 characters, the second body lacks its closing bracket, and
    // the third has one message too many.
    struct {
        const char* name;
        std::string body;
        const char* status;
    } cases[] = {
        {"body over the limit", "[" + rename(id, std::string(70 * 1024, 'x')) + "]", "|413"},
        {"broken JSON", "[" + rename(id, "broken"), "|400"},
        {"batch over the limit", batch, "|400"},
    };
    for (const auto& c : cases) {
        const std::string out = Post(c.body);
        EXPECT_EQ(out.substr(out.rfind('|')), c.status) << c.name << ": " << out;
    }
    EXPECT_EQ(NodeName(), before);

    // The same update within bounds is applied.
    EXPECT_TRUE(PostJson("[" + rename(id, "renamed") + "]")[0]["successful"].asBool());
    EXPECT_EQ(NodeName(), "renamed");

    // The client stops connecting: after maxInterval it is gone.
    now += transport->limits().max_interval + std::chrono::milliseconds(1);
    // Sweeping by hand right after moving the clock drops the client at once, with no timer to
    // wait for.
    transport->sweep();
    EXPECT_FALSE(transport->has_client(id));
    // An expired id is answered like one that was never issued.
    const auto gone = PostJson(R"([{"channel":"/meta/connect","clientId":")" + id +
                               R"(","connectionType":"long-polling"}])");
    EXPECT_EQ(gone[0]["error"], "402::Unknown client") << gone;
    EXPECT_TRUE(node_->Stop());
}

}  // namespace
}  // namespace device
