// Receiving sessions fetch their descriptions from a scripted RTSP source (Python, on loopback):
// every answer a server can give, ANNOUNCE on the same connection, a lost connection that comes
// back with the same description, a source that moves, and the back-off after descriptions that
// cannot be used, with the delays played by the test. The source texts and what DNS-SD is asked.
#include "ravenna/device/tests/sink_host_double.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using sink_test::HostDouble;
using sink_test::Message;

// The scripted source in a process of its own, ended with the object.
class ScriptedSource {
public:
    explicit ScriptedSource(const std::string& log) : log_(log) {
        int out[2];
        if (::pipe(out) != 0) return;
        const std::string script = std::string(DEVICE_TEST_FIXTURES) + "/rtsp_source.py";
        const std::string sdp = std::string(DEVICE_TEST_FIXTURES) + "/sinks/eight_channels.sdp";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("python3", "python3", script.c_str(), sdp.c_str(), log.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        if (in) {
            if (std::fscanf(in, "%d", &port_) != 1) port_ = 0;
            std::fclose(in);
        }
    }
    ~ScriptedSource() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& name) const {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + "/by-name/" + name;
    }
    // "METHOD URI CSeq" of every request so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class SinkRtspTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sink_rtsp_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        source.emplace(folder + "/source.log");
        ASSERT_GT(source->port(), 0);
        host.io = io;
        host.factory = std::make_shared<httprtsp::client_factory>(io);
        thread = std::thread([this] { io->run(); });
    }
    void TearDown() override {
        sinks.clear();
        work.reset();
        io->stop();
        if (thread.joinable()) thread.join();
        host.io.reset();
        host.factory.reset();
        io.reset();
        source.reset();
        other.reset();
        std::filesystem::remove_all(folder);
    }
    std::shared_ptr<device::rtp_session_sink> sink(const std::string& source_text) {
        auto s = host.make(static_cast<uint32_t>(sinks.size() + 1));
        sinks.push_back(s);
        Json::Value value;
        value["source"] = source_text;
        s->configure(Message("$.sessions.sinks", value));
        return s;
    }
    // Waits until a publication after the first `from` carries `code`.
    bool published(int code, std::size_t from = 0) {
        return host.wait([&] {
            for (std::size_t i = from; i < host.published.size(); ++i)
                if (host.published[i]["value"]["state"]["code"].asInt() == code) return true;
            return false;
        });
    }
    std::size_t publications() {
        std::lock_guard guard(host.lock_);
        return host.published.size();
    }
    // What the sink asked of the device, without the connections it made.
    std::vector<std::string> commands() {
        std::lock_guard guard(host.lock_);
        std::vector<std::string> out;
        for (const auto& l : host.log)
            if (l.rfind("connect ", 0) != 0) out.push_back(l);
        return out;
    }
    std::size_t describes(const ScriptedSource& s) {
        std::size_t n = 0;
        for (const auto& r : s.requests()) n += r.rfind("DESCRIBE ", 0) == 0;
        return n;
    }

    std::string folder;
    HostDouble host;
    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        io->get_executor()};
    std::thread thread;
    std::optional<ScriptedSource> source, other;
    std::vector<std::shared_ptr<device::rtp_session_sink>> sinks;
};

TEST_F(SinkRtspTest, EveryAnswerOfTheServerSetsTheStatus) {
    const std::vector<std::string> streaming = {"join 239.69.1.10", "add Stage Box 1", "started"};
    struct Row {
        const char* name;
        int code;
        std::vector<std::string> commands;
        bool connection_kept;
        std::size_t retries;  // delayed looks at the source asked for
    };
    const std::vector<Row> rows = {
        {"sdp", 3, streaming, true, 0},    {"empty", -10, {}, false, 0},
        {"missing", -10, {}, true, 0},     {"error", -1, {}, false, 1},
        {"close", -1, {}, false, 1},       {"garbage", 0, {}, false, 1},
        {"announce", 3, streaming, true, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard guard(host.lock_);
            host.log.clear();
            host.published.clear();
            host.delays.clear();
        }
        auto s = sink(source->url(r.name));
        if (r.retries) {
            ASSERT_TRUE(host.wait([&] { return host.delays.size() == r.retries; }));
        } else {
            ASSERT_TRUE(published(r.code));
        }
        EXPECT_EQ(s->status(), r.code);
        {
            std::lock_guard guard(host.lock_);
            EXPECT_EQ(host.delays.size(), r.retries);
        }
        EXPECT_EQ(commands(), r.commands);
        EXPECT_EQ(!s->rtsp_host().empty(), r.connection_kept);
        if (r.connection_kept) {
            EXPECT_EQ(s->rtsp_host(), "127.0.0.1");
        }
        // Stopped here: the sink's last reference may go on an I/O thread, later.
        s->stop();
        s.reset();
        sinks.clear();
    }
    for (const auto& r : source->requests()) EXPECT_EQ(r.substr(r.size() - 2), " 1") << r;
}

TEST_F(SinkRtspTest, AnUnchangedDescriptionAfterALostConnectionKeepsTheStream) {
    auto s = sink("ravenna_session:drop");
    EXPECT_EQ(host.dns_sd.calls(),
              std::vector<std::string>{"resolve drop _ravenna_session._sub._rtsp._tcp"});
    host.dns_sd.resolved("drop", "127.0.0.1", static_cast<unsigned short>(source->port()));
    // Streaming, then the server hangs up: the stream stays, the status says so.
    ASSERT_TRUE(published(1));
    EXPECT_EQ(s->status(), 1);
    EXPECT_NE(s->stream_id(), 0u);
    EXPECT_EQ(s->sdp(), nullptr);
    const uint64_t stream = s->stream_id();
    const auto before = commands();
    const std::size_t from = publications();
    host.dns_sd.resolved("drop", "127.0.0.1", static_cast<unsigned short>(source->port()));
    ASSERT_TRUE(published(3, from));
    EXPECT_EQ(commands(), before);  // no remove, no add
    EXPECT_EQ(s->stream_id(), stream);
    EXPECT_EQ(describes(*source), 2u);
}

// A server that ends the connection (it restarted, or made room for another peer) leaves the
// sink no way to hear changes: it asks again after the first delay, each time, and an
// unchanged description leaves the stream as it was.
TEST_F(SinkRtspTest, ALostConnectionIsAskedAgainAfterTheDelay) {
    auto s = sink(source->url("drop"));
    ASSERT_TRUE(published(1));
    const uint64_t stream = s->stream_id();
    const auto before = commands();
    for (std::size_t lost = 1; lost <= 3; ++lost) {
        ASSERT_TRUE(host.wait([&] { return host.delays.size() == lost; })) << lost;
        const std::size_t from = publications();
        ASSERT_TRUE(host.fire_timer());
        ASSERT_TRUE(published(3, from)) << lost;
    }
    EXPECT_EQ(describes(*source), 4u);
    // The fourth end may already have asked for its delay: the first three are compared.
    std::lock_guard guard(host.lock_);
    EXPECT_EQ(std::vector<long long>(host.delays.begin(), host.delays.begin() + 3),
              (std::vector<long long>{1000, 1000, 1000}));
    EXPECT_EQ(commands(), before);  // no remove, no add
    EXPECT_EQ(s->stream_id(), stream);
}

TEST_F(SinkRtspTest, ASecondResolutionAsksAgainOnTheSameConnection) {
    auto s = sink("ravenna_session:missing");
    for (int i = 0; i < 2; ++i) {
        const std::size_t from = publications();
        host.dns_sd.resolved("missing", "127.0.0.1", static_cast<unsigned short>(source->port()));
        ASSERT_TRUE(published(-10, from));
    }
    const std::string base = "DESCRIBE " + source->url("missing");
    EXPECT_EQ(source->requests(), (std::vector<std::string>{base + " 1", base + " 2"}));
    std::lock_guard guard(host.lock_);
    EXPECT_EQ(std::count(host.log.begin(), host.log.end(),
                         "connect 127.0.0.1:" + std::to_string(source->port())),
              1);
}

TEST_F(SinkRtspTest, AMovedSourceIsFollowed) {
    other.emplace(folder + "/other.log");
    ASSERT_GT(other->port(), 0);
    auto s = sink("Desk 1@stage");
    EXPECT_EQ(s->source(), "ravenna_session:Desk 1@stage");
    host.dns_sd.resolved("Desk 1@stage", "127.0.0.1", static_cast<unsigned short>(source->port()));
    ASSERT_TRUE(published(3));
    std::size_t from = publications();
    host.dns_sd.resolved("Desk 1@stage", "127.0.0.1", static_cast<unsigned short>(other->port()));
    ASSERT_TRUE(published(3, from));
    EXPECT_EQ(source->requests(),
              std::vector<std::string>{"DESCRIBE " + source->url("Desk%201%40stage") + " 1"});
    EXPECT_EQ(other->requests(),
              std::vector<std::string>{"DESCRIBE " + other->url("Desk%201%40stage") + " 1"});
    std::lock_guard guard(host.lock_);
    EXPECT_NE(std::find(host.log.begin(), host.log.end(),
                        "connect 127.0.0.1:" + std::to_string(other->port())),
              host.log.end());
}

TEST_F(SinkRtspTest, DescriptionsThatCannotBeUsedAreAskedForLessAndLessOften) {
    auto s = sink(source->url("garbage"));
    ASSERT_TRUE(host.wait([&] { return host.delays.size() == 1; }));
    for (std::size_t fired = 1; fired <= 6; ++fired) {
        ASSERT_TRUE(host.fire_timer());
        ASSERT_TRUE(host.wait([&] { return host.delays.size() == fired + 1; }));
    }
    EXPECT_EQ(host.delays, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(describes(*source), 7u);
    // On the played clock: the asks at 0, 1, 3 and 7 s fall in the first 10 s.
    long long at = 0;
    std::size_t within = 1;
    for (auto d : host.delays) {
        at += d;
        within += at < 10000;
    }
    EXPECT_EQ(within, 4u);
    s.reset();
    sinks.clear();

    // A usable description resets the delay.
    auto f = sink("ravenna_session:flaky");
    {
        std::lock_guard guard(host.lock_);
        host.delays.clear();
    }
    const auto port = static_cast<unsigned short>(source->port());
    host.dns_sd.resolved("flaky", "127.0.0.1", port);  // garbage
    ASSERT_TRUE(host.wait([&] { return host.delays.size() == 1; }));
    std::size_t from = publications();
    // The timer looks again: a new resolution, answered with the description.
    while (host.fire_timer()) {
    }
    host.dns_sd.resolved("flaky", "127.0.0.1", port);
    ASSERT_TRUE(published(3, from));
    host.dns_sd.resolved("flaky", "127.0.0.1", port);  // garbage again
    ASSERT_TRUE(host.wait([&] { return host.delays.size() == 2; }));
    EXPECT_EQ(host.delays, (std::vector<long long>{1000, 1000}));
}

// Without a server: what each source text asks of DNS-SD, and where a resolution leads.
TEST(SinkSourceTest, SourceTextsAndTheirResolution) {
    struct Row {
        const char* text;
        const char* stored;
        const char* resolution;  // empty: none; "!": "Not a valid session source."
        std::size_t posted;      // connections posted at once
    };
    const Row rows[] = {
        {"Stage Box", "ravenna_session:Stage Box",
         "resolve Stage Box _ravenna_session._sub._rtsp._tcp", 0},
        {"ravenna_session:Stage Box", "ravenna_session:Stage Box",
         "resolve Stage Box _ravenna_session._sub._rtsp._tcp", 0},
        {"ravenna_node:Desk:by-id/3", "ravenna_node:Desk:by-id/3", "resolve Desk _rtsp._tcp", 0},
        {"ravenna_content:drums", "ravenna_content:drums", "resolve  _drums._sub._rtsp._tcp", 0},
        {"rtsp://192.0.2.20/by-id/1", "rtsp://192.0.2.20/by-id/1", "", 1},
        {"", "", "", 0},
        {"ravenna_node:Desk:by-id:3", "ravenna_node:Desk:by-id:3", "!", 0},
        {"ravenna_session:a:b", "ravenna_session:a:b", "!", 0},
        {"Stage:Box", "ravenna_session:Stage:Box", "!", 0},
        {"ravenna_contentx:y", "ravenna_session:ravenna_contentx:y", "!", 0},
        {"ravenna_node:Desk", "ravenna_node:Desk", "!", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        HostDouble host;
        auto s = host.make(1);
        Json::Value value;
        value["source"] = r.text;
        if (std::string(r.resolution) == "!") {
            try {
                s->configure(Message("$.sessions.sinks", value));
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Not a valid session source.");
            }
        } else {
            s->configure(Message("$.sessions.sinks", value));
        }
        EXPECT_EQ(s->source(), r.stored);
        const auto calls = host.dns_sd.calls();
        if (*r.resolution && std::string(r.resolution) != "!")
            EXPECT_EQ(calls, std::vector<std::string>{r.resolution});
        else
            EXPECT_TRUE(calls.empty());
        EXPECT_EQ(host.posted.size(), r.posted);
    }
}

TEST(SinkSourceTest, AnIPv6ResolutionOpensNothingAndANodeNotReadyConnectsNowhere) {
    HostDouble host;
    auto s = host.make(1);
    Json::Value value;
    value["source"] = "Stage Box";
    s->configure(Message("$.sessions.sinks", value));
    ::testing::internal::CaptureStdout();
    host.dns_sd.resolved("Stage Box", "fe80::1", 554);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Bonjour Add(Stage Box) address null IPV6 for Sink ravenna_session:Stage Box"),
              std::string::npos)
        << out;
    EXPECT_TRUE(host.posted.empty());

    host.dns_sd.resolved("Stage Box", "192.0.2.20", 8080);
    ASSERT_EQ(host.posted.size(), 1u);
    host.is_ready = false;
    ::testing::internal::CaptureStdout();
    host.run_posted();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("In standard_session_sink, line "), std::string::npos) << out;
    EXPECT_NE(out.find("(ravenna_session:Stage Box) not ready\n"), std::string::npos) << out;
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(host.posted.empty());  // nothing retries it

    // Ready, but the node has no client factory: the error is printed and the status is -10.
    host.is_ready = true;
    host.dns_sd.resolved("Stage Box", "192.0.2.20", 8080);
    ::testing::internal::CaptureStdout();
    host.run_posted();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("runtime error while connecting to RTSP server: not registered"),
              std::string::npos)
        << out;
    EXPECT_EQ(host.log, std::vector<std::string>{"connect 192.0.2.20:8080"});
    EXPECT_EQ(s->status(), -10);

    // Gone from DNS-SD: posted, then the sink forgets the description.
    host.dns_sd.gone("Stage Box");
    ASSERT_EQ(host.posted.size(), 1u);
    host.run_posted();
    EXPECT_EQ(s->status(), 0);
}

}  // namespace
