// A node in a process of its own, started over a file of 300 sessions while a web client sends
// settings from the first moment its port answers, killed during its start or just after it, and
// started again over what it left: the file it leaves never holds fewer sessions than it loaded.
#include "ravenna/device/device_base.h"
#include "ravenna/device/device_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

// Kills a node at chosen moments and compares its configuration file before and after. The fixture
// owns a scratch folder and one runner process at a time; the runner reports back through marker
// files in that folder, while settings reach it as Bayeux messages over HTTP. One test loops over
// spawn, send, kill and count, each start loading the file the previous kill left; the other
// starts twice on one port. A runner must be killed and reaped before the file is counted or the
// port is bound again.
extern char** environ;

namespace device {
namespace {

constexpr int kSources = 300;

// Starts (and kills) per run: a setting, small by default; the scripted check runs 20.
int Starts() {
    const char* text = std::getenv("TARN_NODE_KILLED_STARTS");
    // atoi gives 0 for text without a leading number, so that, zero and negatives all fall back to
    // 3.
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A free port of 127.0.0.1, as the kernel gives one.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    // The probe socket is closed before the number is handed out so that the runner can bind it;
    // nothing reserves it in between. 0 means bind or getsockname failed.
    return port;
}

// One request on a new connection, its whole answer; empty when none came (refused, ended, or
// nothing within the patience).
std::string Exchange(int port, const std::string& request) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    // MSG_NOSIGNAL turns a send to a node that has gone into an error instead of a SIGPIPE that
    // would end the test process.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        for (;;) {
            pollfd p{s, POLLIN, 0};
            // The 10 seconds bound each wait for more bytes, not the whole answer.
            if (::poll(&p, 1, 10000) != 1) break;
            char chunk[8192];
            const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(n));
            // The length decides the end, as the server may keep the connection open. With the
            // blank line found at 80 and a Content-Length of 50, the answer is whole at 80 + 4 +
            // 50 = 134 bytes. Until both are found, reading goes on to the close or the timeout.
            const auto head = answer.find("\r\n\r\n");
            const auto at = answer.find("Content-Length: ");
            if (head != std::string::npos && at != std::string::npos && at < head &&
                answer.size() >= head + 4 + std::stoul(answer.substr(at + 16)))
                break;
        }
    }
    ::close(s);
    return answer;
}

std::string Post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: node\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Null when the header never ended or the body does not parse, so callers treat a refused
// connection and a cut answer alike.
Json::Value Body(const std::string& answer) {
    Json::Value v;
    std::string error;
    const auto at = answer.find("\r\n\r\n");
    if (at == std::string::npos || !ParseJson(answer.substr(at + 4), v, error))
        return Json::Value();
    return v;
}

class NodeKilledStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/node_killed_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        std::filesystem::create_directories(folder + "/web");
        std::filesystem::create_directories(folder + "/cfg");
        std::ofstream(folder + "/web/index.html") << "<p>node</p>";
    }
    void TearDown() override {
        Kill();
        std::ifstream pid(folder + "/child");
        // The program started by the runner is not a child of this process, so it is found by the
        // id in the file, which must be read before the folder goes. The check for a positive id
        // matters: kill with 0 would signal the test's own process group.
        if (pid_t orphan = 0; pid >> orphan && orphan > 0) ::kill(orphan, SIGKILL);
        std::filesystem::remove_all(folder);
    }
    // Bounded: a runner that neither starts nor ends fails the test.
    bool WaitStartedOrEnded() {
        // 3000 looks 10 ms apart, about 30 seconds. The marker is checked first, so a runner that
        // wrote it and then ended still counts as started.
        for (int i = 0; i < 3000; ++i) {
            if (std::filesystem::exists(folder + "/started")) return true;
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                // waitpid has reaped it, and the id may be reused; clearing it keeps Kill from
                // signalling a stranger.
                child = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Spawn(int port, bool with_child = false) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = folder + "/runner.log";
        // Appending keeps the output of earlier starts in the same log; stderr then joins stdout.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string p = std::to_string(port);
        // Without "child" the first nullptr ends the list early, so the runner sees argc 3 instead
        // of 4.
        char* args[] = {const_cast<char*>(NODE_RUNNER), folder.data(), const_cast<char*>(p.c_str()),
                        with_child ? const_cast<char*>("child") : nullptr, nullptr};
        ASSERT_EQ(::posix_spawn(&child, NODE_RUNNER, &actions, nullptr, args, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Returns with the process reaped, so it can no longer write the file or hold its port. A
    // second call does nothing.
    void Kill() {
        if (child <= 0) return;
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = 0;
    }
    std::string config() const { return folder + "/cfg/Tessel_RAVENNA.cfg"; }
    // -1 for a file that does not parse, which is below any loaded count, so a half-written file
    // fails the comparison too.
    int Sessions() const {
        Json::Value v;
        std::string error;
        if (!ParseJson(ReadFile(config()), v, error)) return -1;
        return static_cast<int>(v["sessions"]["sources"].size() + v["sessions"]["sinks"].size());
    }

    std::string folder;
    // 0 when there is no runner left to kill or reap.
    pid_t child = 0;
};

TEST_F(NodeKilledStartTest, AKilledStartNeverLeavesAFileWithFewerSessions) {
    std::string sources;
    for (int i = 1; i <= kSources; ++i) {
        sources += std::string(i > 1 ? ",\n" : "") + R"({"id": )" + std::to_string(i) +
                   R"(, "io": "Audio Device", "name": "Source )" + std::to_string(i) +
                   R"(", "streams": [{"address": "239.1.)" + std::to_string(i / 256) + "." +
                   std::to_string(i % 256) + R"(", "codec": "L24", "map": [0, 1]}]})";
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first runner reads it.
    std::ofstream(config()) << R"({"sessions": {"sources": [)" << sources << "]}}";

    const int starts = Starts();
    int taken_in_start = 0, refused = 0, taken_after = 0, killed_in_start = 0;
    for (int start = 0; start < starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const int loaded = Sessions();
        ASSERT_GE(loaded, kSources);
        // A marker left by the previous start would make this one look started at once.
        std::filesystem::remove(folder + "/started");
        const int port = FreePort();
        ASSERT_GT(port, 0);
        Spawn(port);
        // Every other start is killed after a few answers while it starts, the others (and any
        // that started before) after two answers once started.
        const int early = start % 2 == 0 ? 1 + (start / 2) % 5 : -1;
        int answers = 0, after = 0;
        std::string client;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int message = 0; std::chrono::steady_clock::now() < deadline; ++message) {
            // Read before the request goes out, so a setting counted as taken in the start may be
            // answered just after the marker appears.
            const bool started = std::filesystem::exists(folder + "/started");
            // For starts 0, 2, 4, 6 and 8 early is 1, 2, 3, 4 and 5, then 1 again at start 10. Odd
            // starts have -1 and so are not killed before the marker.
            if (started ? after >= 2 : early > 0 && answers >= early) {
                if (!started) ++killed_in_start;
                break;
            }
            if (client.empty()) {
                const Json::Value r =
                    Body(Exchange(port, Post("/cometd/handshake",
                                             R"([{"channel":"/meta/handshake","version":"1.0",)"
                                             R"("supportedConnectionTypes":["long-polling"]}])")));
                client = r[0]["clientId"].asString();
                if (client.empty()) std::this_thread::yield();
                // The port may not answer yet; trying again without a pause lets the client in as
                // early as possible.
                continue;
            }
            Json::Value m(Json::objectValue);
            m["channel"] = "/service/ravenna/settings";
            m["clientId"] = client;
            m["id"] = std::to_string(message);
            m["data"]["path"] = "$.identity.name";
            m["data"]["value"] = "Node " + std::to_string(start) + "." + std::to_string(message);
            Json::Value batch(Json::arrayValue);
            batch.append(m);
            const Json::Value r = Body(Exchange(port, Post("/cometd", WriteCompactJson(batch))));
            // No usable reply counts as no answer; the next round sends a new message under a new
            // id.
            if (!r.isArray() || r.empty()) continue;
            const bool taken = r[0]["successful"].asBool();
            const std::string error = r[0]["error"].asString();
            // A client that lapsed while the node was busy starting hands shakes again.
            if (!taken && error.rfind("402::", 0) == 0) {
                client.clear();
                continue;
            }
            // Refusals count as well, so an early kill can fall before any setting was taken.
            ++answers;
            if (!taken) {
                // Being still in its start is the one refusal accepted here; any other fails the
                // test.
                if (error != device_base::kStarting) {
                    ADD_FAILURE() << WriteCompactJson(r);
                    break;
                }
                ++refused;
            } else if (started) {
                ++taken_after;
                ++after;
            } else {
                ++taken_in_start;
            }
        }
        // The count must follow the kill, or a save still running could change the file while it
        // is read.
        Kill();
        const int saved = Sessions();
        EXPECT_GE(saved, loaded) << ReadFile(folder + "/runner.log").substr(0, 2000);
        std::cout << "start " << start << ": loaded " << loaded << ", file after the kill " << saved
                  << ", answers " << answers << "\n";
        // Further starts would load the damaged file and blur which kill caused it.
        if (HasFailure()) break;
    }
    std::cout << starts << " starts, " << killed_in_start << " killed during the start; "
              << "settings refused " << refused
              << ", taken before the runner marked its start done " << taken_in_start
              << ", taken after " << taken_after << "\n";
}

// A program the node's process started outlives the node killed: it holds neither the port nor
// anything else of the node, and the next start binds the same port.
TEST_F(NodeKilledStartTest, AProgramOutlivingAKilledNodeKeepsNotItsPort) {
    std::ofstream(config()) << R"({"sessions": {"sources": []}})";
    const int port = FreePort();
    ASSERT_GT(port, 0);
    Spawn(port, true);
    // The runner writes the child's id before this marker, so the file checked next is there once
    // the start is seen.
    ASSERT_TRUE(WaitStartedOrEnded()) << ReadFile(folder + "/runner.log");
    ASSERT_TRUE(std::filesystem::exists(folder + "/child"));
    Kill();
    std::filesystem::remove(folder + "/started");
    // The same port on purpose, while the first runner's program still lives: had it inherited the
    // listening socket, this bind would fail, the runner would exit and the wait would return
    // false.
    Spawn(port);
    EXPECT_TRUE(WaitStartedOrEnded()) << ReadFile(folder + "/runner.log");
}

}  // namespace
}  // namespace device
