// Wake-up latency of the engine master thread: how late after the start of each period the
// master is running, over 10,000 periods of 32 samples at 48 kHz, with a kernel spread over
// every processor. Beside it, in the same run, a bare clock_nanosleep loop at the same priority
// on the same processor: what the machine allows at best. Reported as p50, p99 and max in
// microseconds, with the engine's figures over the bare loop's as ratios, taken per
// repetition. The two take turns in chunks of 1,000 periods (the engine held between its
// chunks), so that both see the same load on a shared machine.
//
// The fan-out: the master handing a stub job to N working threads and waiting for all of them,
// beside a bare per-worker futex hand-off of the same shape in the same repetition.
//
// Each runs again ("streams") with a network node whose period work runs in the master's and
// a thread adding a sink and a source to it and removing them again every 5 ms, as commands
// come: neither ratio should move.
//
// Without real-time rights (no CAP_SYS_NICE) both run at normal priority and say so in the log.

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "iodevices/iodn_ravenna.h"
#include "iodevices/tests/ravenna_node_support.h"
#include "platform/rtx/affinity.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread.h"
#include "ravenna/audio_streamer/ravenna_node_parts.h"
#include "ravenna/audio_streamer/tests/rtp_test_support.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vorak/engine_master.h"
#include "vorak/tests/host_kernel.h"
#include "vorak/tests/fake_io_devices_manager.h"

namespace {

constexpr std::size_t kPeriods = 10'000;
constexpr std::size_t kChunk = 1'000;
constexpr std::int64_t kPeriodNs = 32LL * 1'000'000'000 / 48'000;

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

int QuietPrint(const char*, ...) { return 0; }

// A network node (its period work in `devices`' periods, when given) and a thread adding a
// sink and a source to it and removing them again every 5 ms while this lives.
class StreamChurn {
public:
    StreamChurn(vorak::test::FakeIODevicesManager* devices, bool on) : devices_(devices) {
        if (!on) return;
        VNAL_SetPrintRoutine(&QuietPrint);
        node_ = std::make_unique<iodevices::CIODN_Ravenna>(owner_, 0, nic_,
                                                           ravenna::RavennaNodeParts());
        node_->MemAllocLives();
        if (devices_) devices_->node.store(node_.get());
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                using ravenna::testing::MakeInfo;
                ULONGLONG sink = 0, source = 0;
                Command(channel::kNodeAddStream, MakeInfo(false, "L24", 2), &sink);
                Command(channel::kNodeAddStream, MakeInfo(true, "L24", 2), &source);
                Command(channel::kNodeRemoveStream, sink);
                Command(channel::kNodeRemoveStream, source);
                rounds_.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~StreamChurn() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (devices_) devices_->node.store(nullptr);
    }
    std::uint64_t Rounds() const { return rounds_.load(); }

private:
    void Command(BYTE code, const CRTP_stream_info& info, ULONGLONG* handle) {
        node_->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, code,
                         reinterpret_cast<const BYTE*>(&info), CRTP_stream_info::kSize,
                         reinterpret_cast<BYTE*>(handle), 8, 500);
    }
    void Command(BYTE code, ULONGLONG handle) {
        node_->IOControl(0, 0, channel::CONDUVA_IOCONTROL_NODE, code,
                         reinterpret_cast<const BYTE*>(&handle), 8, nullptr, 0, 500);
    }

    vorak::test::FakeIODevicesManager* const devices_;
    iodevices::test::FixedNodeOwner owner_{32};
    iodevices::test::CountingNIC nic_;
    std::unique_ptr<iodevices::CIODN_Ravenna> node_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> rounds_{0};
    std::thread thread_;
};

Figures Summarise(std::vector<std::int64_t> samples) {
    Figures f;
    if (samples.empty()) return f;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return static_cast<double>(samples[static_cast<std::size_t>(q * (samples.size() - 1))]) / 1000.0;
    };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = static_cast<double>(samples.back()) / 1000.0;
    return f;
}

unsigned Processor() {
    DWORD_PTR mask = 1;
    platform::rtx::RtGetProcessAffinityMask(&mask, nullptr);
    return static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(mask)));
}

void Report(benchmark::State& state, const char* prefix, const Figures& f) {
    state.counters[std::string(prefix) + "p50_us"] = f.p50;
    state.counters[std::string(prefix) + "p99_us"] = f.p99;
    state.counters[std::string(prefix) + "max_us"] = f.max;
}

void ReportRatios(benchmark::State& state, const char* what, const Figures& engine,
                  const Figures& bare) {
    const double p50 = bare.p50 > 0 ? engine.p50 / bare.p50 : 0;
    const double p99 = bare.p99 > 0 ? engine.p99 / bare.p99 : 0;
    const double max = bare.max > 0 ? engine.max / bare.max : 0;
    state.counters["p50_ratio"] = p50;
    state.counters["p99_ratio"] = p99;
    state.counters["max_ratio"] = max;
    std::printf("%s p50 %.1f us, p99 %.1f us, max %.1f us; bare p50 %.1f us, p99 %.1f us, max "
                "%.1f us; ratio p50 %.2f, p99 %.2f, max %.2f\n",
                what, engine.p50, engine.p99, engine.max, bare.p50, bare.p99, bare.max, p50, p99,
                max);
}

// The machine's limit: one thread sleeping to each period's start and nothing else, for
// `periods` periods; their lateness is appended to `lateness`.
void RunBareLoop(std::size_t periods, std::vector<std::int64_t>& lateness) {
    const std::size_t first = lateness.size();
    lateness.resize(first + periods);
    auto thread = platform::Thread::Start(
        [&]() -> DWORD {
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (std::size_t i = first; i < first + periods; ++i) {
                next.tv_nsec += kPeriodNs;
                while (next.tv_nsec >= 1'000'000'000) {
                    next.tv_nsec -= 1'000'000'000;
                    ++next.tv_sec;
                }
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                lateness[i] = (now.tv_sec - next.tv_sec) * 1'000'000'000LL +
                              (now.tv_nsec - next.tv_nsec);
            }
            return 0;
        },
        platform::ThreadOptions().Suspended().Name("bare loop"));
    platform::rtx::PinThreadToProcessor(thread->Ref(), Processor());
    platform::rtx::SetRealTimePriority(thread->Ref(), vorak::CNativeAudioEngine::kMasterPriority);
    thread->Resume();
    thread->Join();
}

// The engine's master thread, woken by the paced manager, running a kernel over every core.
void BM_EngineMasterWake(benchmark::State& state) {
    Figures engine;
    Figures bare;
    for (auto _ : state) {
        vorak::test::FakeIODevicesLog log;
        vorak::test::FakeIODevicesManager devices(log);
        const BYTE setup[vorak::kIODevicesSetupSize] = {};
        devices.Init({}, setup, 32);
        devices.RecordLatencies(kPeriods);
        devices.HoldAfter(kChunk);

        // The kernel's memory outlives the engine that reads it.
        vorak::test::HostMemory host;
        vorak::test::HostKernel kernel(host,
                                       dsp::kStageInputPatchLevels | dsp::kStageMixer |
                                           dsp::kStageOutputGain,
                                       64, 64);
        vorak::NativeAudioEngineOptions options;
        options.stages = &vorak::test::RecordingStages();
        options.masterProcessor = Processor();
        // The wake-up figures are of a kernel spread over every processor.
        options.splitCostPerThread = 1;
        vorak::CNativeAudioEngine master(options);
        if (master.Init(&devices) != S_OK) {
            state.SkipWithError("the engine did not start");
            return;
        }
        master.AddKernel(kernel.address, 1);
        StreamChurn churn(&devices, state.range(0) != 0);
        devices.Start();
        std::vector<std::int64_t> engineLateness, bareLateness;
        std::size_t seen = 0;
        for (std::size_t given = kChunk;; given += kChunk) {
            if (!devices.WaitHeld(std::chrono::minutes(5))) {
                state.SkipWithError("the periods did not end");
                return;
            }
            const auto latencies = devices.Latencies();
            // A chunk's first period after a hold starts as late as the hold was long.
            for (std::size_t i = seen == 0 ? 0 : seen + 1; i < latencies.size(); ++i)
                engineLateness.push_back(latencies[i]);
            seen = latencies.size();
            RunBareLoop(kChunk, bareLateness);
            if (given >= kPeriods) break;
            devices.Allow(kChunk);
        }
        engine = Summarise(std::move(engineLateness));
        bare = Summarise(std::move(bareLateness));
        state.counters["overruns"] = static_cast<double>(master.Overruns());
        state.counters["stream_rounds"] = static_cast<double>(churn.Rounds());
    }
    Report(state, "", engine);
    Report(state, "bare_", bare);
    ReportRatios(state, "master wake-up", engine, bare);
}

// ---- fan-out ----------------------------------------------------------------------------------

constexpr int kRoundTrips = 20'000;

inline void Relax() { __builtin_ia32_pause(); }

long Futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op | FUTEX_PRIVATE_FLAG,
                   value, nullptr, nullptr, 0);
}

// The bare peer: each worker has a go word and a done word, spins a little, then sleeps.
struct BareWorker {
    alignas(64) std::atomic<std::uint32_t> go{0};
    std::atomic<std::uint32_t> sleeping{0};
    alignas(64) std::atomic<std::uint32_t> done{0};
    std::atomic<std::uint32_t> masterSleeping{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    void Run() {
        std::uint32_t seen = 0;
        while (!stop.load(std::memory_order_acquire)) {
            std::uint32_t next = go.load(std::memory_order_acquire);
            for (int i = 0; i < 256 && next == seen; ++i) {
                Relax();
                next = go.load(std::memory_order_acquire);
            }
            if (next == seen) {
                sleeping.store(1, std::memory_order_seq_cst);
                if (go.load(std::memory_order_seq_cst) == seen && !stop.load()) {
                    Futex(go, FUTEX_WAIT, seen);
                }
                sleeping.store(0, std::memory_order_relaxed);
                continue;
            }
            seen = next;
            done.store(seen, std::memory_order_seq_cst);
            if (masterSleeping.load(std::memory_order_seq_cst) != 0) Futex(done, FUTEX_WAKE, 1);
        }
    }
};

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

Figures BareFanOut(int workers) {
    std::vector<std::unique_ptr<BareWorker>> pool;
    for (int i = 0; i < workers; ++i) {
        pool.push_back(std::make_unique<BareWorker>());
        pool.back()->thread = std::thread([w = pool.back().get()] { w->Run(); });
    }
    std::vector<std::int64_t> trips(kRoundTrips);
    for (int round = 1; round <= kRoundTrips; ++round) {
        const std::int64_t start = NowNs();
        for (auto& w : pool) {
            w->go.store(static_cast<std::uint32_t>(round), std::memory_order_seq_cst);
            if (w->sleeping.load(std::memory_order_seq_cst) != 0) Futex(w->go, FUTEX_WAKE, 1);
        }
        for (auto& w : pool) {
            int spin = 0;
            while (w->done.load(std::memory_order_acquire) != static_cast<std::uint32_t>(round)) {
                if (++spin < 256) {
                    Relax();
                    continue;
                }
                w->masterSleeping.store(1, std::memory_order_seq_cst);
                const std::uint32_t now = w->done.load(std::memory_order_seq_cst);
                if (now != static_cast<std::uint32_t>(round)) Futex(w->done, FUTEX_WAIT, now);
                w->masterSleeping.store(0, std::memory_order_relaxed);
            }
        }
        trips[static_cast<std::size_t>(round - 1)] = NowNs() - start;
    }
    for (auto& w : pool) {
        w->stop.store(true);
        w->go.fetch_add(1);
        Futex(w->go, FUTEX_WAKE, 1);
        w->thread.join();
    }
    return Summarise(trips);
}

// The engine's own working threads with a job that does nothing (no instance to work on).
Figures EngineFanOut(int workers) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<vorak::CNativeAudioEngineWorkingThread>> pool;
    for (int i = 0; i < workers; ++i) {
        pool.push_back(std::make_unique<vorak::CNativeAudioEngineWorkingThread>());
        pool.back()->Start(static_cast<unsigned>(i + 1) % processors, nullptr, false);
    }
    std::vector<std::int64_t> trips(kRoundTrips);
    for (int round = 0; round < kRoundTrips; ++round) {
        const std::int64_t start = NowNs();
        for (auto& w : pool) w->RunDecimation(32, 0, 0);
        for (auto& w : pool) w->WaitDone(std::chrono::milliseconds(1000));
        trips[static_cast<std::size_t>(round)] = NowNs() - start;
    }
    pool.clear();
    return Summarise(trips);
}

void BM_FanOut(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    Figures engine;
    Figures bare;
    for (auto _ : state) {
        bare = BareFanOut(workers);
        StreamChurn churn(nullptr, state.range(1) != 0);
        engine = EngineFanOut(workers);
        state.counters["stream_rounds"] = static_cast<double>(churn.Rounds());
    }
    Report(state, "", engine);
    Report(state, "bare_", bare);
    char what[64];
    std::snprintf(what, sizeof what, "fan-out to %d workers and back", workers);
    ReportRatios(state, what, engine, bare);
}

BENCHMARK(BM_EngineMasterWake)->ArgName("streams")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FanOut)->ArgNames({"workers", "streams"})->ArgsProduct({{1, 2, 4, 7}, {0, 1}})
    ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
