// Command round trips over the host-to-core channel to a running vorak, as Tarn sends them:
// a command without payload, and one with 2048 bytes each way. Reports round trips per second
// (items_per_second) and the median and 99th percentile of single round trips.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/named_event.h"
#include "platform/ipc/process.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/rtx_full_duplex_controller.h"
#include "vncommon/channel/rtx_command_block.h"

namespace {

tarn::kernel::CRtxFullDuplexController* g_channel = nullptr;

void BM_CommandRoundTrip(benchmark::State& state) {
    const auto length = static_cast<DWORD>(state.range(0));
    std::vector<BYTE> input(channel::kRtxPayloadSize, 0x5A), output(channel::kRtxPayloadSize);
    std::vector<double> microseconds;
    microseconds.reserve(1 << 18);
    // 36 answers success and does nothing else: the cost is the channel's own.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const LONG result =
            g_channel->SendCommand(channel::RTX_MSG_CONTROLLER_SYNC_SAMPLING_RATE, 0, input.data(),
                                   length, output.data(), length);
        const auto end = std::chrono::steady_clock::now();
        if (result != S_OK) {
            state.SkipWithError("vorak did not answer");
            break;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    auto percentile = [&](double p) {
        const auto at = static_cast<std::size_t>(p * static_cast<double>(microseconds.size()));
        return microseconds[std::min(microseconds.size() - 1, at)];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length * 2);
}
BENCHMARK(BM_CommandRoundTrip)->Arg(0)->Arg(2048)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Our own object names, apart from any other run.
    const std::string prefix = "vorak_bench." + std::to_string(getpid());
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);

    auto ready = platform::NamedEvent::Create(channel::kReadyEventName, platform::ResetMode::Auto,
                                              false);
    tarn::kernel::CRtxFullDuplexController channel(0);
    channel.SetAllocatorSize(16u << 20);
    if (!ready || !channel.Start(true)) {
        std::fprintf(stderr, "cannot create the channel\n");
        return 1;
    }
    auto vorak = platform::Process::Start(VORAK_BINARY);
    if (!vorak || platform::WaitOne(*ready, std::chrono::seconds(10)).status !=
                      platform::WaitStatus::Signaled) {
        std::fprintf(stderr, "vorak did not become ready\n");
        if (vorak) vorak->Terminate(1);
        return 1;
    }
    channel.SetPeerCheck([&vorak] { return !vorak->HasEnded(); });
    g_channel = &channel;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const HRESULT stopped = channel.Stop();
    vorak->Wait(std::chrono::seconds(10));
    return stopped == S_OK && vorak->ExitCode() == 0 ? 0 : 1;
}
