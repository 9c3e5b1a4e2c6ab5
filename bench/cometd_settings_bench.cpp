// One settings round trip of a web client at 384 channels, with 0, 32 and 128 sessions (half
// sources, half sinks): a Bayeux batch in (an input renamed, then "save"), the publication out
// to a second client's connect, the configuration file written. Beside it the floor: jsoncpp
// writing the same state document alone; "vs_jsoncpp" is the round trip's time over the
// floor's. Requests go to the transport in-process, without sockets. The device's diagnostics go
// to /dev/null; the report to standard output.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/sdk/cometd/bayeux.h"
#include "platform/sdk/httprtsp/server.h"
#include "platform/sdk/tools/resolver.h"
#include "ravenna/device/node_services.h"
#include "ravenna/device/tessel_device.h"
#include "ravenna/device/tessel_network.h"
#include "ravenna/device/tests/manager_double.h"
#include "ravenna/device/zeroconf_client.h"

namespace {

// A complete device runs in this process and is driven by two Bayeux clients through plain
// function calls. Node registers the services the device depends on, starts it, configures the
// sessions and shakes hands as client a, which sends, and client b, which listens. Each timed
// round posts a rename and a save as a, then connects as b and searches the reply for the new
// name. FloorSeconds afterwards times jsoncpp on the state of that same node. Because services are
// registered by type with the resolver, only one Node should exist at a time.
class no_groups : public device::clock_group_membership {
public:
    bool JoinMulticastGroup(const std::string&) override { return true; }
    bool LeaveMulticastGroup(const std::string&) override { return true; }
};

// Drops whatever the device registers and reports no session names, so nothing is advertised
// through it during a run.
class no_ads : public device::adservice {
public:
    void register_node(const std::string&) override {}
    void register_node_subtypes(const std::string&, const std::vector<std::string>&) override {}
    std::vector<std::string> session_names() override { return {}; }
};

struct Node {
    explicit Node(int sessions) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/cometd_settings_bench_XXXXXX";
        folder = ::mkdtemp(pattern);
        using tools::resolver;
        resolver::register_instance<httprtsp::server>(
            std::make_shared<httprtsp::server>("127.0.0.1", "0", nullptr, io));
        resolver::register_instance<device::clock_group_membership>(std::make_shared<no_groups>());
        // The endpoint is built from the server resolved here, so the server must have been
        // registered first.
        resolver::register_instance<device::listening_endpoint>(
            std::make_shared<device::server_listening_endpoint>(
                resolver::resolve<httprtsp::server>()));
        resolver::register_instance<zeroconf::client>(
            std::make_shared<zeroconf::scripted_client>(1));
        resolver::register_instance<boost::asio::io_context>(names);
        dev = std::make_shared<device::tessel_device>(
            &manager, nullptr, folder + "/Tessel_RAVENNA.cfg", "", handler,
            std::make_shared<no_ads>(), nullptr, std::make_shared<device::tessel_network>(handler));
        // The manager holds a plain pointer, so it can be set only once the device exists, and it
        // is set before start.
        manager.device = dev.get();
        dev->start();
        handler->add_service(dev);
        for (int i = 0; i < sessions; ++i) {
            Json::Value message;
            // Even numbers become sources and odd ones sinks, so 32 sessions are 16 of each.
            const bool source = i % 2 == 0;
            message["path"] = source ? "$.sessions.sources[?(@.id==0)][0]"
                                     : "$.sessions.sinks[?(@.id==0)][0]";
            message["value"]["io"] = "Audio Device";
            message["value"]["name"] = "session " + std::to_string(i);
            if (source) {
                message["value"]["streams"][0]["address"] =
                    "239.4." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + ":5004";
                // Two neighbouring channels per source. The last source of 128 sessions, i = 126,
                // takes 252 and 253, well inside the 384 channels.
                for (int c = 0; c < 2; ++c) message["value"]["streams"][0]["map"].append(2 * i + c);
            }
            dev->configure(message);
        }
        // The clients subscribe only after the sessions are configured, so what that set-up
        // publishes comes before their subscriptions.
        a = handshake();
        b = handshake();
    }
    // Tears down from the outside in: the transport stops, the handler and this struct give up the
    // device, and only then are the services unregistered, in the reverse order of their
    // registration. The folder goes last, when the device no longer needs its configuration file.
    ~Node() {
        transport->stop();
        handler->remove_service(dev);
        dev.reset();
        using tools::resolver;
        resolver::unregister<boost::asio::io_context>();
        resolver::unregister<zeroconf::client>();
        resolver::unregister<device::listening_endpoint>();
        resolver::unregister<device::clock_group_membership>();
        resolver::unregister<httprtsp::server>();
        std::filesystem::remove_all(folder);
    }

    std::string post(const std::string& body) {
        httprtsp::request in;
        in.method = "POST";
        in.version = "HTTP/1.1";
        in.body = body;
        httprtsp::reply out;
        transport->request(in, out);
        return out.body;
    }
    std::string handshake() {
        const std::string r = post(R"([{"channel":"/meta/handshake","version":"1.0"}])");
        // The searched text is 12 characters long, so the id starts right behind it. This relies
        // on a reply without a space after the colon and on ids of exactly 32 characters.
        const std::string id = r.substr(r.find("\"clientId\":\"") + 12, 32);
        post(R"([{"channel":"/meta/subscribe","clientId":")" + id +
             R"(","subscription":"/ravenna/settings"}])");
        return id;
    }

    std::string folder;
    boost::asio::io_context io;
    std::shared_ptr<boost::asio::io_context> names = std::make_shared<boost::asio::io_context>();
    device::testing::manager_double manager;
    // Must stand above transport, which is constructed from it.
    std::shared_ptr<cometd::handler> handler = std::make_shared<cometd::handler>();
    std::shared_ptr<cometd::bayeux_transport> transport =
        std::make_shared<cometd::bayeux_transport>(handler);
    std::shared_ptr<device::tessel_device> dev;
    std::string a, b;
};

// What jsoncpp alone takes to write the node's state document, per write.
double FloorSeconds(device::tessel_device& dev, std::int64_t iterations) {
    Json::Value state;
    // The state is fetched once, before the clock starts, so only the writing is measured.
    dev.state(state);
    Json::StreamWriterBuilder builder;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < iterations; ++i) {
        std::string text = Json::writeString(builder, state);
        benchmark::DoNotOptimize(text);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(iterations);
}

void BM_SettingsRoundTrip(benchmark::State& state) {
    // Built before the clock starts, so starting the device and configuring the sessions stay out
    // of the result.
    Node n(static_cast<int>(state.range(0)));
    const std::string file = n.folder + "/Tessel_RAVENNA.cfg";
    // A timeout of 0 asks the server to answer the connect at once instead of holding it open as a
    // long poll, which would add waiting time to each round.
    const std::string connect = R"([{"channel":"/meta/connect","clientId":")" + n.b +
                                R"(","connectionType":"long-polling","advice":{"timeout":0}}])";
    std::int64_t count = 0;
    bool delivered = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Alternates between "Vox 0" and "Vox 1", so each rename really changes the value and the
        // name searched for differs from the previous round's.
        const std::string name = "Vox " + std::to_string(count++ % 2);
        // Both messages travel in one POST, so a round covers one batch with the rename ahead of
        // the save.
        n.post(R"([{"channel":"/service/ravenna/settings","clientId":")" + n.a +
               R"(","data":{"path":"$.ios[?(@.id==\"Audio Device\")][0].ins[1]","value":{"name":")" +
               name + R"("}}},{"channel":"/service/ravenna/commands","clientId":")" + n.a +
               R"(","data":{"command":"save"}}])");
        const std::string out = n.post(connect);
        // Once a round misses its name, delivered stays false, and the whole run is reported as an
        // error after the loop.
        delivered = delivered && out.find(name) != std::string::npos;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    if (!delivered || !std::filesystem::exists(file)) state.SkipWithError("no round trip");
    // Both figures are seconds per operation, the floor averaged over 200 writes. A round of 3 ms
    // over a floor of 1 ms gives 3.
    state.counters["vs_jsoncpp"] = seconds / FloorSeconds(*n.dev, 200);
    state.SetLabel(std::to_string(state.range(0)) + " sessions, 384 channels");
}
BENCHMARK(BM_SettingsRoundTrip)->Arg(0)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The report keeps the original standard output; the device's diagnostics go nowhere.
    const int report = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    // Text still buffered has to go out before descriptor 1 is replaced, or it would end up in
    // /dev/null.
    std::fflush(stdout);
    ::dup2(null, 1);
    ::close(null);
    // Opens the saved descriptor by its path, for instance /dev/fd/3, because a standard ofstream
    // cannot be built from a descriptor number.
    std::ofstream out("/dev/fd/" + std::to_string(report));
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter console;
    // Without this the reporter would write to the standard output, which now leads to /dev/null.
    console.SetOutputStream(&out);
    console.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
