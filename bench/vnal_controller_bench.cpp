// Round-trip latency of the VNAL controller channel: the host sends a request to a target in
// a second process and waits for its answer, with 0 and 2048 bytes of payload each way.
// Reports the median and the 99th percentile of single round trips. BM_BesideBareFutex runs,
// in every repetition, a batch of empty round trips and a batch of a bare two-process futex
// ping-pong (the machine's limit for the same hand-over) one after the other, and reports the
// ratios of that repetition.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/futex_pingpong.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/vnal/vnal_controller.h"

namespace {

// Set by main before the benchmarks run, since the registered functions take no arguments of their
// own.
CVNAL_RTXFullDuplexController* g_controller = nullptr;
bench::PingPongWord* g_word = nullptr;
// The last turn number reached. It lives outside the benchmark because the shared word keeps
// counting across iterations and repetitions; starting again from 0 would break step with the
// peer.
std::uint32_t g_turn = 0;

// Sorts in place and picks the element at size * p, held to the last one. For 10,000 samples the
// p99 is element 9900. The vector must not be empty, which the caller checks first.
double Percentile(std::vector<double>& values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                            static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void BM_ControllerRoundTrip(benchmark::State& state) {
    const DWORD length = static_cast<DWORD>(state.range(0));
    // Both buffers have the channel's full payload size, so the length taken from the benchmark
    // argument must stay within it.
    std::vector<BYTE> input(VNAL_CONTROLLER_PAYLOAD_SIZE, 0x5A), output(VNAL_CONTROLLER_PAYLOAD_SIZE);
    std::vector<double> microseconds;
    microseconds.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const HRESULT result = g_controller->SendCommandArg(1, 0, length, input.data(), length,
                                                            output.data(), length);
        const auto end = std::chrono::steady_clock::now();
        if (result != S_OK) {
            // The library requires the loop to be left after SkipWithError, hence the break.
            state.SkipWithError("the target did not answer");
            break;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // Guards the percentile code, where size() - 1 would wrap around if the first request had
    // already failed.
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    auto percentile = [&](double p) {
        return microseconds[std::min(microseconds.size() - 1,
                                     static_cast<std::size_t>(p * static_cast<double>(microseconds.size())))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    // The payload travels both ways, so each round trip counts as twice the length: 4096 bytes for
    // the 2048-byte case.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length * 2);
}
BENCHMARK(BM_ControllerRoundTrip)->Arg(0)->Arg(2048)->MinTime(1.0)->UseRealTime();

void BM_BesideBareFutex(benchmark::State& state) {
    constexpr int kBatch = 2000;
    std::vector<double> channel, bare;
    channel.reserve(kBatch * 64);
    bare.reserve(kBatch * 64);
    BYTE input[16] = {}, output[16] = {};
    for (auto _ : state) {
        // The two batches follow each other within one iteration, so both meet much the same load
        // and clock speed and their ratio stays meaningful on a busy machine.
        for (int i = 0; i < kBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (g_controller->SendCommandArg(1, 0, 0, input, 0, output, 0) != S_OK) {
                state.SkipWithError("the target did not answer");
                return;
            }
            channel.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        for (int i = 0; i < kBatch; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // Each exchange takes two turn numbers: this side gives the odd one and waits for the
            // peer's even one. From 0 it gives 1 and awaits 2, then gives 3 and awaits 4.
            bench::GiveTurn(*g_word, g_turn + 1);
            if (!bench::AwaitTurn(*g_word, g_turn + 2)) {
                state.SkipWithError("the ping-pong peer is gone");
                return;
            }
            // Moves on only after the peer has answered, so g_turn stays even between exchanges.
            g_turn += 2;
            bare.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    if (channel.empty() || bare.empty()) return;
    const double channel50 = Percentile(channel, 0.50), channel99 = Percentile(channel, 0.99);
    const double bare50 = Percentile(bare, 0.50), bare99 = Percentile(bare, 0.99);
    state.counters["channel_p50_us"] = channel50;
    state.counters["channel_p99_us"] = channel99;
    state.counters["bare_p50_us"] = bare50;
    state.counters["bare_p99_us"] = bare99;
    state.counters["ratio_p50"] = bare50 > 0 ? channel50 / bare50 : 0;
    state.counters["ratio_p99"] = bare99 > 0 ? channel99 / bare99 : 0;
}
// Five iterations of 2000 exchanges give 10,000 samples of each kind per repetition, and each
// repetition reports its own ratios.
BENCHMARK(BM_BesideBareFutex)->Iterations(5)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Our own object names, apart from any other run.
    const std::string prefix = "vnal_bench." + std::to_string(getpid());
    // Set before the controller, the shared memory and the two child processes are created, so
    // that they come under the same prefix.
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    CVNAL_RTXFullDuplexController controller(true, 1, 0);
    // The channel has to exist before the target process is started to answer on it.
    if (!controller.Start()) {
        std::fprintf(stderr, "cannot create the channel\n");
        return 1;
    }
    auto target = platform::Process::Start(VNAL_CONTROLLER_TARGET, {"1"});
    if (!target) {
        std::fprintf(stderr, "cannot start %s\n", VNAL_CONTROLLER_TARGET);
        controller.Stop(false);
        return 1;
    }
    g_controller = &controller;
    auto shared = platform::SharedMemory::Create(u"bench_pingpong", sizeof(bench::PingPongWord));
    std::unique_ptr<platform::Process> peer;
    if (shared) {
        // The word is constructed in the shared block before the peer starts, so the peer does not
        // meet raw memory.
        g_word = new (shared->Data()) bench::PingPongWord;
        peer = platform::Process::Start(VNAL_CONTROLLER_TARGET, {"pingpong"});
    }
    // Also covers a failed shared block, since peer is then still null. The target is already
    // running here, so it is stopped and waited for before the program leaves.
    if (!peer) {
        std::fprintf(stderr, "cannot start the ping-pong peer\n");
        controller.Stop(true);
        target->Wait(std::chrono::seconds(10));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The flag is stored before the wake, so a peer that sleeps on the turn word finds it set when
    // it wakes. Without the wake it could sleep on, as no further turn comes.
    g_word->quit.store(1, std::memory_order_release);
    bench::SharedFutexWake(g_word->turn);
    peer->Wait(std::chrono::seconds(10));
    const bool quit = controller.Stop(true);
    target->Wait(std::chrono::seconds(10));
    // Success needs both a stop that reported true and a target that exited with 0, so a target
    // that ended badly makes the whole run fail.
    return quit && target->ExitCode() == 0 ? 0 : 1;
}
