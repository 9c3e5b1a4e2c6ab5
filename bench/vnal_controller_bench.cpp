// Round-trip latency of the VNAL controller channel: the host sends a request to a target in
// a second process and waits for its answer, with 0 and 2048 bytes of payload each way.
// Reports the median and the 99th percentile of single round trips.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ipc/process.h"
#include "vncommon/vnal/vnal_controller.h"

namespace {

CVNAL_RTXFullDuplexController* g_controller = nullptr;

void BM_ControllerRoundTrip(benchmark::State& state) {
    const DWORD length = static_cast<DWORD>(state.range(0));
    std::vector<BYTE> input(VNAL_CONTROLLER_PAYLOAD_SIZE, 0x5A), output(VNAL_CONTROLLER_PAYLOAD_SIZE);
    std::vector<double> microseconds;
    microseconds.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const HRESULT result = g_controller->SendCommandArg(1, 0, length, input.data(), length,
                                                            output.data(), length);
        const auto end = std::chrono::steady_clock::now();
        if (result != S_OK) {
            state.SkipWithError("the target did not answer");
            break;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (microseconds.empty()) return;
    std::sort(microseconds.begin(), microseconds.end());
    auto percentile = [&](double p) {
        return microseconds[std::min(microseconds.size() - 1,
                                     static_cast<std::size_t>(p * static_cast<double>(microseconds.size())))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length * 2);
}
BENCHMARK(BM_ControllerRoundTrip)->Arg(0)->Arg(2048)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Our own object names, apart from any other run.
    const std::string prefix = "vnal_bench." + std::to_string(getpid());
    setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    CVNAL_RTXFullDuplexController controller(true, 1, 0);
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool quit = controller.Stop(true);
    target->Wait(std::chrono::seconds(10));
    return quit && target->ExitCode() == 0 ? 0 : 1;
}
