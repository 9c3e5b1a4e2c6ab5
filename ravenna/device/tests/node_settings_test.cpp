// The whole node on loopback against settings a web client should never send: a value of every
// wrong kind is refused, the settings after it are answered, applied and saved, the node stays
// reachable, and its stop clears the sessions even when the last save fails.
#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/device_helpers.h"
#include "ravenna/device/receiving_session.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tests/node_fixture.h"
#include "ravenna/device/tolan_base.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace device {
namespace {

using tools::resolver;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    std::string error;
    EXPECT_TRUE(ParseJson(text, v, error)) << error << ": " << text;
    return v;
}

// A Tessel device whose configuration file cannot be written: every write throws.
class unwritable_device : public tessel_device {
public:
    using tessel_device::tessel_device;
    bool WriteConfigurationFile(const std::string&, const std::string&) override {
        throw std::runtime_error("the disk is gone");
    }
    void ClearSessions() override {
        ++cleared;
        tessel_device::ClearSessions();
    }
    int cleared = 0;
};

class unwritable_node : public CTessel_Tolan {
protected:
    device* CreateDevice(const tolan_callbacks* callbacks) override {
        return new unwritable_device(
            callbacks->manager, nullptr, m_strConfigurationFile, "",
            resolver::resolve<cometd::handler>(), resolver::resolve<adservice>(),
            resolver::resolve<boost::asio::io_context>(), resolver::resolve<standard_network>());
    }
};

// Where a start is held: the device's read of its configuration file waits until the test lets
// it go; the node's port already answers then.
struct start_hold {
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;

    // Bounded, so that a broken test ends.
    void hold() {
        std::unique_lock guard(lock);
        reached = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [this] { return released; });
    }
    bool wait_reached() {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [this] { return reached; });
    }
    void release() {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
};

class held_start_device : public tessel_device {
public:
    held_start_device(std::shared_ptr<start_hold> hold, Ctessel_device_callback* manager,
                      std::string file,
                      std::shared_ptr<cometd::handler> handler, std::shared_ptr<adservice> ads,
                      std::shared_ptr<boost::asio::io_context> io,
                      std::shared_ptr<standard_network> network)
        : tessel_device(manager, nullptr, std::move(file), "", std::move(handler), std::move(ads),
                        std::move(io), std::move(network)),
          hold_(std::move(hold)) {}
    bool ReadConfigurationFile(const std::string& path, std::string& text) override {
        hold_->hold();
        return tessel_device::ReadConfigurationFile(path, text);
    }

private:
    // Shared: the stop's save reads the file too, after the test's own scope has ended.
    std::shared_ptr<start_hold> hold_;
};

class held_start_node : public CTessel_Tolan {
public:
    explicit held_start_node(std::shared_ptr<start_hold> hold) : hold_(std::move(hold)) {}

protected:
    device* CreateDevice(const tolan_callbacks* callbacks) override {
        return new held_start_device(
            hold_, callbacks->manager, m_strConfigurationFile, resolver::resolve<cometd::handler>(),
            resolver::resolve<adservice>(), resolver::resolve<boost::asio::io_context>(),
            resolver::resolve<standard_network>());
    }

private:
    std::shared_ptr<start_hold> hold_;
};

class NodeSettingsTest : public testing::NodeOnLoopbackTest {
protected:
    Json::Value Saved() const {
        std::ifstream in(config());
        std::ostringstream text;
        text << in.rdbuf();
        Json::Value v;
        std::string error;
        EXPECT_TRUE(ParseJson(text.str(), v, error)) << error;
        return v;
    }
    // The client id of a new web client of `from`; empty when the handshake is refused.
    std::string handshake(const char* from = "127.0.0.1") {
        const std::string answer =
            ask(testing::Post("/cometd/handshake", testing::kHandshake), from);
        const auto at = answer.find(R"("clientId":")");
        if (at == std::string::npos) return "";
        return answer.substr(at + 12, answer.find('"', at + 12) - at - 12);
    }
    // Publishes on the channel as the web application does; the reply to it.
    Json::Value publish(const std::string& client, const std::string& channel,
                        const Json::Value& data) {
        Json::Value m(Json::objectValue);
        m["channel"] = channel;
        m["clientId"] = client;
        m["id"] = std::to_string(++sent);
        m["data"] = data;
        Json::Value batch(Json::arrayValue);
        batch.append(m);
        const std::string answer = ask(testing::Post("/cometd", WriteCompactJson(batch)));
        const auto body = answer.find("\r\n\r\n");
        Json::Value replies;
        std::string error;
        if (body == std::string::npos || !ParseJson(answer.substr(body + 4), replies, error))
            return Json::Value();
        for (const auto& r : replies)
            if (r["id"] == m["id"]) return r;
        return Json::Value();
    }
    Json::Value settings(const std::string& client, const std::string& path,
                         const Json::Value& value) {
        Json::Value data(Json::objectValue);
        data["path"] = path;
        data["value"] = value;
        return publish(client, "/service/ravenna/settings", data);
    }
    std::string FileText() const {
        std::ifstream in(config());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int sent = 0;
};

// While the start has not loaded the file, a web client's settings, its "update" and "save" are
// refused (each would save, or show, a node without the sessions it is about to load) and the
// file stays as it was; once loaded, the same settings are taken and saved with the sessions.
TEST_F(NodeSettingsTest, TheStartTakesNoSettingsBeforeItHasLoadedTheFile) {
    const auto held = std::make_shared<start_hold>();
    start_hold& hold = *held;
    node = std::make_unique<held_start_node>(held);
    const std::string before = FileText();
    struct starting {
        start_hold& hold;
        std::thread thread;
        ~starting() {
            hold.release();
            if (thread.joinable()) thread.join();
        }
    } start{hold, std::thread([this] { Init(); })};
    ASSERT_TRUE(hold.wait_reached());
    endpoint = ServerEndpoint();

    const std::string client = handshake();
    ASSERT_FALSE(client.empty());
    Json::Value sink(Json::objectValue);
    sink["io"] = "Audio Device";
    sink["name"] = "early";
    sink["source"] = "rtsp://127.0.0.1:1/by-name/none";
    Json::Value update(Json::objectValue), save(Json::objectValue);
    update["command"] = "update";
    save["command"] = "save";
    Json::Value name(Json::objectValue);
    name["path"] = "$.identity.name";
    name["value"] = "Early";
    Json::Value add(Json::objectValue);
    add["path"] = "$.sessions.sinks[?(@.id==0)][0]";
    add["value"] = sink;
    for (const Json::Value& data : {name, add, update, save}) {
        const std::string channel =
            data.isMember("command") ? "/service/ravenna/commands" : "/service/ravenna/settings";
        SCOPED_TRACE(WriteCompactJson(data));
        const Json::Value reply = publish(client, channel, data);
        EXPECT_FALSE(reply["successful"].asBool()) << WriteCompactJson(reply);
        EXPECT_EQ(reply["error"].asString(), tessel_device::kStarting);
    }
    EXPECT_EQ(FileText(), before);
    // A peer asking for a source the node is about to load is told to ask again, not that there
    // is none.
    const std::string describe =
        "DESCRIBE rtsp://127.0.0.1:" + port() + "/by-id/9 RTSP/1.0\r\nCSeq: 5\r\n\r\n";
    const std::string get = "GET /by-id/9 HTTP/1.1\r\nHost: node\r\n\r\n";
    EXPECT_EQ(ask(describe, "127.0.0.2").rfind("RTSP/1.0 503 ", 0), 0u);
    EXPECT_EQ(ask(get, "127.0.0.2").rfind("HTTP/1.1 503 ", 0), 0u);
    EXPECT_EQ(ask("GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
    auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->sinks().empty());

    hold.release();
    start.thread.join();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(settings(client, "$.identity.name", "Late")["successful"].asBool());
    const Json::Value saved = Saved();
    EXPECT_EQ(saved["identity"]["name"].asString(), "Late");
    ASSERT_EQ(saved["sessions"]["sources"].size(), 1u) << WriteCompactJson(saved);
    EXPECT_EQ(saved["sessions"]["sources"][0]["name"].asString(), "Nine");
    EXPECT_EQ(ask(describe, "127.0.0.2").rfind("RTSP/1.0 200 ", 0), 0u);
    EXPECT_EQ(ask("GET /by-id/8 HTTP/1.1\r\nHost: node\r\n\r\n").rfind("HTTP/1.1 404 ", 0), 0u);
}

TEST_F(NodeSettingsTest, AfterAValueOfEveryWrongKindTheNextSettingsAreAnsweredAndSaved) {
    Init();
    const std::string client = handshake();
    ASSERT_FALSE(client.empty());
    Json::Value array(Json::arrayValue);
    array.append(1);
    Json::Value object(Json::objectValue);
    object["x"] = 1;
    const std::vector<Json::Value> wrong = {Json::Value(),   Json::Value(true), Json::Value(-3),
                                            Json::Value(7u), Json::Value(2.5),  array,
                                            object};
    int n = 0;
    for (const Json::Value& value : wrong) {
        SCOPED_TRACE(WriteCompactJson(value));
        const Json::Value refused = settings(client, "$.network.interfaces[0].address", value);
        EXPECT_FALSE(refused["successful"].asBool()) << WriteCompactJson(refused);
        EXPECT_EQ(refused["error"].asString(),
                  "Invalid type for $.network.interfaces[0].address: text expected.");

        // A new name and a new sink: both answered, applied and in the file.
        const std::string name = "Node " + std::to_string(++n);
        EXPECT_TRUE(settings(client, "$.identity.name", name)["successful"].asBool());
        Json::Value sink(Json::objectValue);
        sink["io"] = "Audio Device";
        sink["name"] = "sink " + std::to_string(n);
        sink["source"] = "rtsp://127.0.0.1:1/by-name/none";
        EXPECT_TRUE(
            settings(client, "$.sessions.sinks[?(@.id==0)][0]", sink)["successful"].asBool());
        const Json::Value saved = Saved();
        EXPECT_EQ(saved["identity"]["name"].asString(), name);
        ASSERT_EQ(saved["sessions"]["sinks"].size(), static_cast<unsigned>(n));
        EXPECT_EQ(saved["sessions"]["sinks"][n - 1]["name"].asString(), sink["name"].asString());
    }
    // A codec change of the running source reaches the file too.
    Json::Value stream(Json::objectValue);
    stream["codec"] = "L16";
    EXPECT_TRUE(
        settings(client, "$.sessions.sources[?(@.id==9)][0].streams[0]", stream)["successful"]
            .asBool());
    EXPECT_EQ(Saved()["sessions"]["sources"][0]["streams"][0]["codec"].asString(), "L16");

    // A new peer is served: a description, a page and a web client of its own.
    const std::string describe =
        ask("DESCRIBE rtsp://127.0.0.1:" + std::to_string(endpoint.port()) +
                "/by-id/9 RTSP/1.0\r\nCSeq: 5\r\n\r\n",
            "127.0.0.2");
    EXPECT_EQ(describe.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << describe;
    EXPECT_NE(describe.find("\r\n\r\nv=0\r\n"), std::string::npos) << describe;
    const std::string page = ask("GET /index.html HTTP/1.1\r\nHost: node\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_FALSE(handshake("127.0.0.2").empty());

    // The stop saves, and the next start comes back with what was set.
    Stop();
    Init();
    auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    Json::Value st;
    dev->state(st);
    EXPECT_EQ(st["identity"]["name"].asString(), "Node 7");
    EXPECT_EQ(st["sessions"]["sinks"].size(), 7u);
}

// A session setting of any kind its session reads as text or as a number is taken in that
// reading, saved, and loaded again by the next start; what it cannot read, and a text that
// would add a line to a description, is refused whole and the next setting still goes through.
TEST_F(NodeSettingsTest, SessionSettingsAreTakenAsTheirSessionsReadThemAndComeBackAfterARestart) {
    Init();
    const std::string client = handshake();
    ASSERT_FALSE(client.empty());
    ASSERT_TRUE(settings(client, "$.sessions.sinks[?(@.id==0)][0]",
                         Parse(R"({"io":"Audio Device","name":"sink",)"
                               R"("source":"rtsp://127.0.0.1:1/by-name/none"})"))["successful"]
                    .asBool());
    auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->sinks().size(), 1u);
    const std::string sink =
        "$.sessions.sinks[?(@.id==" + std::to_string(dev->sinks().begin()->first) + ")][0]";
    const std::string source = "$.sessions.sources[?(@.id==9)][0]";

    struct Row {
        std::string path, value;
        const char* member;  // in the saved session: "io", or "streams.map" for streams[0].map
        std::string saved;   // as JSON; "" when the setting is kept but not reported
    };
    const std::vector<Row> rows = {
        {sink, R"({"io":null})", "io", R"("")"},
        {sink, R"({"io":7})", "io", R"("7")"},
        {sink, R"({"io":-3})", "io", R"("-3")"},
        {sink, R"({"io":true})", "io", R"("true")"},
        {sink, R"({"io":2.5})", "io", R"("2.5")"},
        {sink, R"({"io":"Audio Device"})", "io", R"("Audio Device")"},
        {sink, R"({"name":null})", "name", R"("")"},
        {sink, R"({"name":12})", "name", R"("12")"},
        {sink, R"({"source":null})", "source", R"("")"},
        {sink, R"({"source":42})", "source", R"("42")"},
        {sink, R"({"source":"studio"})", "source", R"("studio")"},
        {sink, R"({"delay":null})", "delay", "65535"},
        {sink, R"({"delay":-1})", "delay", "65535"},
        {sink, R"({"delay":-64})", "delay", "65472"},
        {sink, R"({"delay":"-2"})", "delay", "65534"},
        {sink, R"({"delay":"+48"})", "delay", "48"},
        {sink, R"({"delay":true})", "delay", "1"},
        {sink, R"({"delay":2.9})", "delay", "2"},
        {sink, R"({"delay":70000})", "delay", "4464"},
        {sink, R"({"delay":96})", "delay", "96"},
        {sink + ".streams[0]", R"({"map":null})", "streams.map", "[]"},
        {sink + ".streams[0]", R"({"map":[0,1.5,true,null,3]})", "streams.map", "[0,1,1,0,3]"},
        {source, R"({"io":null})", "io", R"("")"},
        {source, R"({"io":7})", "io", R"("7")"},
        {source, R"({"io":"Audio Device"})", "io", R"("Audio Device")"},
        {source, R"({"name":7})", "name", R"("")"},
        {source, R"({"name":null})", "name", R"("")"},
        {source, R"({"name":"Seven"})", "name", R"("Seven")"},
        {source + ".streams[0]", R"({"address":null})", "streams.address", R"("")"},
        {source + ".streams[0]", R"({"address":"239.1.2.3:5004"})", "streams.address",
         R"("239.1.2.3:5004")"},
        {source + ".streams[0]", R"({"codec":null})", "streams.codec", R"("")"},
        {source + ".streams[0]", R"({"codec":7})", "streams.codec", R"("7")"},
        {source + ".streams[0]", R"({"codec":"L24"})", "streams.codec", R"("L24")"},
        {source + ".streams[0]", R"({"frameSize":-64})", "", ""},
        {source + ".streams[0]", R"({"frameSize":null})", "", ""},
        {source + ".streams[0]", R"({"map":null})", "streams.map", "[]"},
        {source + ".streams[0]", R"({"map":[1.5,true]})", "streams.map", "[1,1]"},
    };
    auto member = [](const Json::Value& session, const std::string& name) {
        if (name.rfind("streams.", 0) == 0) return session["streams"][0][name.substr(8)];
        return session[name];
    };
    auto session = [&](const Json::Value& doc, const std::string& path) {
        return doc["sessions"][path == sink || path == sink + ".streams[0]" ? "sinks" : "sources"]
                  [0];
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path + " " + r.value);
        const Json::Value reply = settings(client, r.path, Parse(r.value));
        EXPECT_TRUE(reply["successful"].asBool()) << WriteCompactJson(reply);
        if (r.saved.empty()) continue;
        Json::Value st;
        dev->state(st);
        EXPECT_EQ(WriteCompactJson(member(session(st, r.path), r.member)), r.saved);
        EXPECT_EQ(WriteCompactJson(member(session(Saved(), r.path), r.member)), r.saved);
    }

    // A name that would add a line to the description is refused, and the description keeps
    // its lines.
    const Json::Value refused =
        settings(client, source, Parse(R"({"name":"Main\r\na=x-injected:1"})"));
    EXPECT_FALSE(refused["successful"].asBool());
    EXPECT_EQ(refused["error"].asString(),
              "Invalid text for " + source +
                  ".name: line ends and control characters are not allowed.");
    const std::string describe = ask("DESCRIBE rtsp://127.0.0.1:" + port() +
                                     "/by-id/9 RTSP/1.0\r\nCSeq: 5\r\n\r\n");
    EXPECT_NE(describe.find("\r\ns=Seven\r\n"), std::string::npos) << describe;
    EXPECT_EQ(describe.find("x-injected"), std::string::npos) << describe;
    // The node's name is read as text too.
    EXPECT_TRUE(settings(client, "$.identity.name", 12)["successful"].asBool());
    EXPECT_EQ(WriteCompactJson(Saved()["identity"]["name"]), R"("12")");
    EXPECT_TRUE(settings(client, "$.identity.name", "After")["successful"].asBool());
    EXPECT_EQ(Saved()["identity"]["name"].asString(), "After");

    Json::Value before;
    dev->state(before);
    Stop();
    Init();
    dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    Json::Value after;
    dev->state(after);
    for (const char* kind : {"sinks", "sources"}) {
        ASSERT_EQ(after["sessions"][kind].size(), 1u) << kind;
        for (const char* m : {"id", "io", "name", "source", "delay", "streams.map",
                              "streams.address", "streams.codec"}) {
            const Json::Value& was = before["sessions"][kind][0];
            EXPECT_EQ(WriteCompactJson(member(after["sessions"][kind][0], m)),
                      WriteCompactJson(member(was, m)))
                << kind << " " << m;
        }
    }
}

// The start reads the file: until the next save it must hold what it held, a node killed then
// comes back with its sessions.
TEST_F(NodeSettingsTest, TheStartLeavesTheFileItLoadsWhole) {
    std::ofstream(config()) << R"({"identity": {"name": "Named"}, "sessions": {"sources": [
      {"id": 9, "io": "Audio Device", "name": "Nine",
       "streams": [{"address": "239.1.2.9", "codec": "L24", "map": [0, 1]}]}]}})";
    Init();
    const Json::Value saved = Saved();
    EXPECT_EQ(saved["identity"]["name"].asString(), "Named");
    ASSERT_EQ(saved["sessions"]["sources"].size(), 1u) << WriteCompactJson(saved);
    EXPECT_EQ(saved["sessions"]["sources"][0]["name"].asString(), "Nine");
    Json::Value st;
    ASSERT_NE(dynamic_cast<tessel_device*>(GetRavennaDevice()), nullptr);
    dynamic_cast<tessel_device*>(GetRavennaDevice())->state(st);
    EXPECT_EQ(st["identity"]["name"].asString(), "Named");
    EXPECT_EQ(st["sessions"]["sources"].size(), 1u);
}

TEST_F(NodeSettingsTest, TheStopClearsTheSessionsWhenTheSaveThrows) {
    node = std::make_unique<unwritable_node>();
    Init();
    auto dev = std::dynamic_pointer_cast<unwritable_device>(resolver::resolve<device>());
    ASSERT_NE(dev, nullptr);
    Json::Value sink;
    std::string error;
    ASSERT_TRUE(ParseJson(R"({"path":"$.sessions.sinks[?(@.id==0)][0]",)"
                          R"("value":{"io":"Audio Device","name":"s",)"
                          R"("source":"rtsp://127.0.0.1:1/x"}})",
                          sink, error));
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(dev->configure(sink));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The sink is applied; its save is only printed.
    EXPECT_NE(printed.find("runtime error while device_base::SaveConfiguration: the disk is gone"),
              std::string::npos)
        << printed;
    ASSERT_EQ(dev->sinks().size(), 1u);
    std::filesystem::remove(config());

    Stop();
    EXPECT_EQ(dev->cleared, 1);
    EXPECT_TRUE(dev->sinks().empty());
    EXPECT_TRUE(dev->sources().empty());
}

// A program that the node's process starts holds none of the node's sockets: not its port, not a
// connection it accepted, not the one a sink of it opened, not its membership socket. A child
// that kept the port would make the node's next start fail to bind it.
TEST_F(NodeSettingsTest, AProgramTheNodesProcessStartsHoldsNoneOfItsSockets) {
    Init();
    // A connection of a peer, and a sink of the node on its own source.
    boost::asio::ip::tcp::socket peer = connect_from("127.0.0.2");
    ::fcntl(peer.native_handle(), F_SETFD, FD_CLOEXEC);
    auto* dev = dynamic_cast<tessel_device*>(GetRavennaDevice());
    ASSERT_NE(dev, nullptr);
    Json::Value sink(Json::objectValue);
    sink["io"] = "Audio Device";
    sink["name"] = "own";
    sink["source"] = "rtsp://127.0.0.1:" + port() + "/by-id/9";
    Json::Value message(Json::objectValue);
    message["path"] = "$.sessions.sinks[?(@.id==0)][0]";
    message["value"] = sink;
    ::testing::internal::CaptureStdout();
    dev->configure(message);
    ASSERT_EQ(dev->sinks().size(), 1u);
    auto own = std::dynamic_pointer_cast<standard_session_sink>(dev->sinks().begin()->second);
    ASSERT_NE(own, nullptr);
    auto server = resolver::resolve<httprtsp::server>();
    const auto connected = [&] {
        return server->connection_count() >= 2 && own->rtsp_host() == "127.0.0.1";
    };
    for (int i = 0; i < 1000 && !connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected());

    FILE* child = ::popen("ls -l /proc/$$/fd", "r");
    ASSERT_NE(child, nullptr);
    std::string listed;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, child)) listed.append(chunk, n);
    EXPECT_EQ(::pclose(child), 0) << listed;
    EXPECT_NE(listed.find(" 0 -> "), std::string::npos) << listed;
    EXPECT_EQ(listed.find("socket:["), std::string::npos) << listed;
}

}  // namespace
}  // namespace device
