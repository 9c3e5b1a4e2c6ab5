// The node's AppleMIDI port on loopback: messages per second and p99 latency from
// AddRTPMIDICommand to the datagram received by 1 and 8 participants, beside a bare sendto
// loop of the same datagrams (the limit); heap allocations on the send path (must be 0); and
// decoding of 1024-byte command lists.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/testing/allocation_counter.h"
#include "ravenna/applemidi/applemidi_session.h"
#include "ravenna/applemidi/udp_applemidi_port.h"

namespace {

// Each benchmark plays both ends inside this process. Setup binds a pair of sockets per
// participant, answers the port's invitations through ProcessPacket and reports whether every
// participant is synchronized; PortSend then times one command up to the last participant's
// receive. BareSendto times one send and one receive without the port, and DecodeList hands a
// ready-made section straight to the parser. RatioReporter picks the message rates out of the
// finished runs, so main prints their quotient only after all benchmarks have run.
constexpr DWORD kLoopback = 0x7F000001;

// The port needs a user to call back. This one only counts messages, so DecodeList times the
// parser with next to no cost for handling what it found.
class NullUser : public CMIDIPort_transport_callback {
public:
    void BeginReceivedList() override {}
    void EndReceivedList() override {}
    void ReceiveRTPMIDIPacket(BYTE, const BYTE*, DWORD, DWORD, ULONGLONG) override { ++messages; }
    void ReceiveSysEx(BYTE, const BYTE*, DWORD, DWORD, ULONGLONG) override { ++messages; }
    void ParticipantConnected() override {}
    void ParticipantDisconnected() override {}
    std::size_t messages = 0;
};

// Returns a descriptor the caller must close, or -1 when the port is taken. A failed socket()
// needs no test of its own: bind on -1 fails too and ends in the same return.
int Bind(WORD port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // 4 << 20 is 4194304 bytes. The kernel may grant less, and the benchmark goes on with what it
    // gets.
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return fd;
}

// A port on loopback with `n` participants, each a pair of sockets of this process.
struct Setup {
    // Declaration order matters: port is created from io, user and time, so they must stand above
    // it. They are also destroyed after it.
    boost::asio::io_context io;
    NullUser user;
    CMonotonicMIDITime time;
    std::shared_ptr<CBoost_AppleMIDIPort> port = CBoost_AppleMIDIPort::Create(io, 0, &user, &time);
    std::vector<int> control, data;

    bool Build(int n) {
        // Gives each process its own stretch of 20 ports: pid 1234 yields 30000 + 234 * 20 =
        // 34680. Eight participants then take 34682 to 34697, which still fits below the next
        // stretch at 34700. When Init fails, the base moves up by two.
        WORD base = static_cast<WORD>(30000 + (getpid() % 1000) * 20);
        while (!port->Init(kLoopback, base, "bench")) base = static_cast<WORD>(base + 2);
        WORD peer = static_cast<WORD>(base + 2);
        for (int i = 0; i < n; ++i, peer = static_cast<WORD>(peer + 2)) {
            // Both sockets are bound before Invite, so the invitations wait in their queues and
            // the blocking recv calls below find them.
            const int c = Bind(peer), d = Bind(static_cast<WORD>(peer + 1));
            if (c < 0 || d < 0) return false;
            control.push_back(c);
            data.push_back(d);
            AppleMIDIEndPoint e;
            e.m_ui32IP = kLoopback;
            e.m_ui16Port = peer;
            if (!port->Invite(e)) return false;
            BYTE in[128];
            // The reply must echo the four bytes at offset 8 of the invitation, so anything
            // shorter than 16 bytes is refused before they are read.
            if (recv(c, in, sizeof in, 0) < 16) return false;
            BYTE ok[128];
            const DWORD len =
                applemidi::WriteSessionCommand(ok, sizeof ok, applemidi::kInvitationAccepted,
                                               applemidi::ReadU32(in + 8), 0x01020304, "peer");
            port->ProcessPacket(0, e, ok, len);
            // It must leave the queue here. PortSend reads one datagram per data socket for each
            // command, and a leftover would put each read one datagram behind.
            recv(d, in, sizeof in, 0);  // the data invitation
            // The same reply is delivered a second time, now on index 1 and from the peer's data
            // port, one above its control port.
            e.m_ui16Port = static_cast<WORD>(peer + 1);
            port->ProcessPacket(1, e, ok, len);
        }
        return port->AreAllParticipantsSynchronized();
    }
    ~Setup() {
        port->Destroy();
        for (int fd : control) close(fd);
        for (int fd : data) close(fd);
    }
};

// Sorts the caller's vector in place. With 200 samples it returns index 200 * 99 / 100 = 198, the
// second largest; below 100 samples it is the largest.
double P99(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

void PortSend(benchmark::State& state) {
    Setup s;
    if (!s.Build(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const BYTE cc[] = {0xB0, 0x07, 0x40};
    BYTE buffer[1500];
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    std::size_t allocations = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            // The counter lives only around the send, so a growth of latencies or anything recv
            // does is not charged to the port.
            platform::testing::CountAllocations count;
            s.port->AddRTPMIDICommand(cc, 3, 0);
            allocations += count.Count();
        }
        // Blocks until each participant has its datagram, so with eight of them the latency is
        // that of the whole fan-out.
        for (int fd : s.data) recv(fd, buffer, sizeof buffer, 0);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["p99_us"] = P99(latencies);
    state.counters["allocations"] = static_cast<double>(allocations);
    // kIsRate divides by the elapsed time. One command counts as one message however many
    // participants receive it. RatioReporter looks the counter up by this name.
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same datagram straight from a socket: what the kernel allows.
void BareSendto(benchmark::State& state) {
    // Ports 29000 to 29499 lie below the range Setup starts from, so the two cannot collide.
    const int to = Bind(static_cast<WORD>(29000 + getpid() % 500));
    const int from = socket(AF_INET, SOCK_DGRAM, 0);
    if (to < 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(to, reinterpret_cast<sockaddr*>(&a), &n);
    BYTE packet[16] = {0x80, 0x61};
    BYTE buffer[1500];
    std::vector<double> latencies;
    latencies.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sendto(from, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        recv(to, buffer, sizeof buffer, 0);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["p99_us"] = P99(latencies);
    state.counters["msgs_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    close(to);
    close(from);
}

void DecodeList(benchmark::State& state) {
    boost::asio::io_context io;
    NullUser user;
    CMonotonicMIDITime time;
    auto port = CBoost_AppleMIDIPort::Create(io, 0, &user, &time);
    // The low four bits of 0x84 and the following byte form the list length: 4 * 256 + 0 = 1024.
    std::vector<BYTE> section = {0x84, 0x00};  // 1024-byte list
    while (section.size() < 2 + 1024 - 4) section.insert(section.end(), {0x90, 0x40, 0x7F, 0x00});
    // The loop above stops at 2 + 255 * 4 = 1022 bytes. This last group, with another note, brings
    // the section to 1026, so the resize leaves it as it is.
    section.insert(section.end(), {0x90, 0x41, 0x7F, 0x00});
    section.resize(2 + 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(port->ParseCommandSection(section.data(), 1026, 1, 0));
    // Counts the list alone, without its two header bytes.
    state.SetBytesProcessed(state.iterations() * 1024);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // DecodeList sets no such counter, so its runs are passed over here and only printed.
            const auto it = r.counters.find("msgs_per_s");
            if (it == r.counters.end()) continue;
            if (r.benchmark_name() == "PortSend/1") port_ = it->second;
            if (r.benchmark_name() == "BareSendto") bare_ = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Stays silent when a filter left out either benchmark, which also avoids a division by zero.
    void PrintRatio() const {
        if (port_ > 0 && bare_ > 0)
            std::printf("port (1 participant) / bare sendto: %.2f\n", port_ / bare_);
    }

private:
    double port_ = 0, bare_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("PortSend", PortSend)
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareSendto", BareSendto)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DecodeList1024", DecodeList);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio();
    benchmark::Shutdown();
    return 0;
}
