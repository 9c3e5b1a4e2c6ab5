// The node's HTTP GET and RTSP DESCRIBE of a source description, with 1 and 32 connections, beside
// a bare responder on the same kit server and connection code (the limit of the serving path):
// "vs_bare" is the device path's rate over the bare one's. Then the time a settings message
// takes under the device lock while 32 connections keep DESCRIBing ("SettingsUnderLoad/32") and
// with no load ("/0"). The device's diagnostics go to /dev/null; the report to standard output.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sdk/httprtsp/request_handler.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/description_server.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/sending_session.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_network.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/zeroconf_client.h"

namespace {

using boost::asio::ip::tcp;

// Stands in for multicast membership: both calls report success and touch no socket, so the device
// starts without the host having to join a group.
class no_groups : public device::clock_group_membership {
public:
    bool JoinMulticastGroup(const std::string&) override { return true; }
    bool LeaveMulticastGroup(const std::string&) override { return true; }
};

// Registrations are dropped and the list of session names stays empty, so nothing is advertised
// while the benchmark runs.
class no_ads : public device::adservice {
public:
    void register_node(const std::string&) override {}
    void register_node_subtypes(const std::string&, const std::vector<std::string>&) override {}
    std::vector<std::string> session_names() override { return {}; }
};

// Answers every request with a fixed body the size of a description.
class bare : public httprtsp::handler {
public:
    void request(const httprtsp::request& in, httprtsp::reply& out) override {
        // RTSP pairs a reply with its request by CSeq, so the number is echoed. The GET request
        // carries none, and then no header is set.
        if (const std::string cseq = in.header("CSeq"); !cseq.empty()) out.set_header("CSeq", cseq);
        out.set_header("Content-Type", "application/sdp; charset=utf-8");
        out.body = std::string(420, 'x');
    }
};

// A Tessel device with one streaming source behind the manager double, served on loopback by
// the device handler ("/") and the bare one ("/bare"), with four I/O threads.
struct Node {
    Node() {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/description_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        using tools::resolver;
        // The port "0" lets the system pick a free one. This server is tied to `io`, which Node
        // never runs; the measured requests go to `served`, which has its own context and threads.
        resolver::register_instance<httprtsp::server>(
            std::make_shared<httprtsp::server>("127.0.0.1", "0", nullptr, io));
        resolver::register_instance<device::clock_group_membership>(std::make_shared<no_groups>());
        // Resolves the server registered just above, so this step has to follow that one.
        resolver::register_instance<device::listening_endpoint>(
            std::make_shared<device::server_listening_endpoint>(
                resolver::resolve<httprtsp::server>()));
        resolver::register_instance<zeroconf::client>(
            std::make_shared<zeroconf::scripted_client>(1));
        resolver::register_instance<boost::asio::io_context>(names);
        auto handler = std::make_shared<cometd::handler>();
        dev = std::make_shared<device::tessel_device>(
            &manager, nullptr, folder + "/Tessel_RAVENNA.cfg", "", handler,
            std::make_shared<no_ads>(), nullptr, std::make_shared<device::tessel_network>(handler));
        // The two refer to each other: the device was built with the manager's address, and the
        // manager now gets a raw pointer that owns nothing. `dev` holds the shared ownership.
        manager.device = dev.get();
        dev->start();
        // One message sets up the source that is described: the inputs 0 to 7 are appended to its
        // map, giving it eight entries.
        Json::Value message;
        message["path"] = "$.sessions.sources[?(@.id==0)][0]";
        message["value"]["io"] = "Audio Device";
        message["value"]["name"] = "Bench";
        for (int i = 0; i < 8; ++i) message["value"]["map"].append(i);
        dev->configure(message);
        // The id is read back from the device and not assumed to be the 0 in the path. begin() is
        // dereferenced without a check, so the message above must have created a source.
        id = dev->sources().begin()->first;

        router->add("/", std::make_shared<device::description_handler>(dev, nullptr));
        router->add("/bare", std::make_shared<bare>());
        httprtsp::limits bounds;
        // Leaves room above the 32 connections that the largest runs open at once.
        bounds.max_connections = 128;
        served = std::make_unique<httprtsp::server>("127.0.0.1", "0", router, serve_io, bounds);
        // Without the guard, run() would return as soon as there was no pending work, and the four
        // threads would end between requests.
        work.emplace(serve_io.get_executor());
        for (int i = 0; i < 4; ++i) threads.emplace_back([this] { serve_io.run(); });
    }
    // Serving ends first: the server is closed, the guard dropped and the context stopped, so that
    // every run() returns and the joins finish. Only then is the server released, when no I/O
    // thread can still be inside it. The resolver entries go in the reverse of the order in which
    // they were registered, and the folder goes last.
    ~Node() {
        served->close();
        work.reset();
        serve_io.stop();
        for (auto& t : threads) t.join();
        served.reset();
        dev.reset();
        using tools::resolver;
        resolver::unregister<boost::asio::io_context>();
        resolver::unregister<zeroconf::client>();
        resolver::unregister<device::listening_endpoint>();
        resolver::unregister<device::clock_group_membership>();
        resolver::unregister<httprtsp::server>();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    boost::asio::io_context io;
    std::shared_ptr<boost::asio::io_context> names = std::make_shared<boost::asio::io_context>();
    device::testing::manager_double manager;
    std::shared_ptr<device::tessel_device> dev;
    uint32_t id = 0;
    std::shared_ptr<httprtsp::request_handler> router = std::make_shared<httprtsp::request_handler>();
    // Declared before the guard, the threads and the server that use it. Members are destroyed in
    // reverse order, so the context outlives them.
    boost::asio::io_context serve_io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::unique_ptr<httprtsp::server> served;
};

// Built on the first call and shared by every benchmark here, so the set-up is paid once. Callers
// fetch it before their timed loop, which keeps that cost out of the figures.
Node& TheNode() {
    static Node node;
    return node;
}

// One keep-alive connection asking the same request over and over.
class asker {
public:
    // Connects synchronously and throws if that fails. Turning Nagle's algorithm off keeps small
    // requests from being held back, which would otherwise show up as latency.
    asker(const tcp::endpoint& to, std::string request) : request_(std::move(request)) {
        socket_.connect(to);
        socket_.set_option(tcp::no_delay(true));
    }
    // Sends the request and reads exactly one reply, headers first and then the rest of the body.
    // True means that the whole reply arrived with status 200; an I/O error or another status
    // gives false.
    bool ask() {
        boost::system::error_code e;
        boost::asio::write(socket_, boost::asio::buffer(request_), e);
        if (e) return false;
        // read_until may take in more than the headers. `head` counts the bytes up to and
        // including the blank line, and whatever follows stays in `in_` as the start of the body.
        const std::size_t head = boost::asio::read_until(socket_, in_, "\r\n\r\n", e);
        if (e) return false;
        // The headers are copied out because consume() below discards them, while the status is
        // still checked after it.
        const std::string text(boost::asio::buffers_begin(in_.data()),
                               boost::asio::buffers_begin(in_.data()) + head);
        std::size_t length = 0;
        // The name with its colon and space is 16 characters long, so the number starts at `at` +
        // 16. The match is case-sensitive, and without the header the body counts as empty.
        if (auto at = text.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(text.substr(at + 16));
        // Only the missing part is read. With 120 header bytes, a body of 420 and 300 bytes
        // already buffered, 540 - 300 = 240 remain; asking for more would block on a connection
        // that stays open.
        if (in_.size() < head + length)
            boost::asio::read(socket_, in_, boost::asio::transfer_exactly(head + length - in_.size()), e);
        // Removes this reply alone, so the next call starts at the beginning of a reply.
        in_.consume(head + length);
        return !e && text.find(" 200 ") != std::string::npos;
    }

private:
    boost::asio::io_context io_;
    // Initialised from `io_`, which must therefore stay declared above it. The calls are
    // synchronous, so that context is never run.
    tcp::socket socket_{io_};
    std::string request_;
    boost::asio::streambuf in_;
};

// Builds the full request text once per connection. For example, (true, false, 0) gives "DESCRIBE
// /by-id/0 RTSP/1.0" with CSeq 1, and the same CSeq is sent with each repeat.
std::string Request(bool rtsp, bool bare_path, uint32_t id) {
    const std::string path = bare_path ? "/bare" : "/by-id/" + std::to_string(id);
    return rtsp ? "DESCRIBE " + path + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                : "GET " + path + " HTTP/1.1\r\nHost: node\r\n\r\n";
}

// Written by the bare runs and read by the device runs with the same key. A device run without an
// earlier bare run, as when a filter leaves it out, reports no "vs_bare".
std::map<std::pair<bool, int>, double> g_bare_rates;  // (rtsp, connections) -> requests/s

// Each iteration: every connection asks 32 times, all at once.
void Serve(benchmark::State& state, bool rtsp, bool bare_path) {
    Node& node = TheNode();
    // The connections of the run before have gone, and with them their places at the source.
    while (node.served->connection_count() != 0) std::this_thread::yield();
    const int connections = static_cast<int>(state.range(0));
    constexpr int kPerIteration = 32;
    std::vector<std::unique_ptr<asker>> askers;
    // All connections are opened before the loop, so connecting is not part of the measured time.
    for (int i = 0; i < connections; ++i)
        askers.push_back(std::make_unique<asker>(node.served->local_endpoint(),
                                                 Request(rtsp, bare_path, node.id)));
    std::atomic<bool> failed{false};
    double seconds = 0;
    for (auto _ : state) {
        // The interval covers starting the client threads, their 32 requests each and the joins,
        // so it ends with the slowest connection.
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (auto& a : askers)
            clients.emplace_back([&a, &failed] {
                for (int k = 0; k < kPerIteration; ++k)
                    if (!a->ask()) failed = true;
            });
        for (auto& t : clients) t.join();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    if (failed) state.SkipWithError("a request failed");
    // With 32 connections one iteration makes 32 * 32 = 1024 requests.
    const double requests = static_cast<double>(state.iterations()) * connections * kPerIteration;
    state.SetItemsProcessed(static_cast<int64_t>(requests));
    const double rate = seconds > 0 ? requests / seconds : 0;
    // A repeated bare run overwrites its entry, so the device path is compared with the latest
    // rate for the same protocol and connection count.
    if (bare_path)
        g_bare_rates[{rtsp, connections}] = rate;
    else if (auto b = g_bare_rates.find({rtsp, connections}); b != g_bare_rates.end() && b->second > 0)
        state.counters["vs_bare"] = rate / b->second;
}

void BM_BareGet(benchmark::State& s) { Serve(s, false, true); }
void BM_Get(benchmark::State& s) { Serve(s, false, false); }
void BM_BareDescribe(benchmark::State& s) { Serve(s, true, true); }
void BM_Describe(benchmark::State& s) { Serve(s, true, false); }
// Benchmarks run in the order of registration, so each bare one has to stand before its device
// counterpart to have a rate ready for it. Manual time makes the library use the value from
// SetIterationTime.
BENCHMARK(BM_BareGet)->Arg(1)->Arg(32)->UseManualTime();
BENCHMARK(BM_Get)->Arg(1)->Arg(32)->UseManualTime();
BENCHMARK(BM_BareDescribe)->Arg(1)->Arg(32)->UseManualTime();
BENCHMARK(BM_Describe)->Arg(1)->Arg(32)->UseManualTime();

// A settings message that changes the source's stream (codec back and forth) and so takes the
// device lock for a restart, while `range(0)` connections DESCRIBE it without pause.
void BM_SettingsUnderLoad(benchmark::State& state) {
    Node& node = TheNode();
    while (node.served->connection_count() != 0) std::this_thread::yield();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < state.range(0); ++i)
        load.emplace_back([&node, &stop] {
            asker a(node.served->local_endpoint(), Request(true, false, node.id));
            while (!stop.load()) a.ask();
        });
    Json::Value message;
    // Addresses the existing source by its id, so each message alters that source.
    message["path"] = "$.sessions.sources[?(@.id==" + std::to_string(node.id) + ")][0]";
    bool l16 = false;
    for (auto _ : state) {
        // Flipping before each message makes consecutive messages of a run carry different codecs:
        // L16, L24, L16 and so on. Repeating one codec would leave the stream unchanged.
        l16 = !l16;
        message["value"]["streams"][0]["codec"] = l16 ? "L16" : "L24";
        node.dev->configure(message);
    }
    // The load threads loop until they see this flag, so it must be set before the joins.
    stop = true;
    for (auto& t : load) t.join();
}
// Wall time is used because time spent waiting for the lock costs the calling thread no CPU time
// and would otherwise be missed.
BENCHMARK(BM_SettingsUnderLoad)->Arg(0)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The report keeps the original standard output; the device's diagnostics go nowhere.
    const int report = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    // Text still buffered for the original output has to leave before descriptor 1 is redirected,
    // or it would end up in /dev/null.
    std::fflush(stdout);
    ::dup2(null, 1);
    ::close(null);
    // A file stream cannot adopt a descriptor, so the saved one is opened by its path under
    // /dev/fd.
    std::ofstream out("/dev/fd/" + std::to_string(report));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&out);
    console.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
