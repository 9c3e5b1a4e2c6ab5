// The media clock's TIC: its lateness beside a bare absolute clock_nanosleep loop at the same
// real-time priority, and the TIC count arithmetic in Int128 beside unsigned __int128.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtx/clock.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread_ref.h"
#include "ravenna/audio_streamer/audio_streamer_clock.h"

namespace {

constexpr int kTICs = 750;  // one second at 64 samples, 48 kHz
constexpr LONGLONG kPeriodUnits = 13'333;

void Report(benchmark::State& state, std::vector<double> lateUs) {
    if (lateUs.empty()) return;
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["p50_us"] = lateUs[lateUs.size() / 2];
    state.counters["p99_us"] = lateUs[lateUs.size() * 99 / 100];
    state.counters["max_us"] = lateUs.back();
}

// Records how late each TIC ran against the expiry it was armed for.
class MeasuredClock : public ravenna::Caudio_streamer_clock_PTP {
public:
    using Caudio_streamer_clock_PTP::Caudio_streamer_clock_PTP;
    std::mutex lock;
    std::vector<double> lateUs;
    ULONGLONG armedFor = 0;
    std::atomic<int> tics{0};

protected:
    bool ArmTimer(ULONGLONG at) override {
        armedFor = at;
        return Caudio_streamer_clock_PTP::ArmTimer(at);
    }
    ULONGLONG Now() override {
        const ULONGLONG now = Caudio_streamer_clock_PTP::Now();
        if (armedFor != 0 && tics.fetch_add(1) > 0) {
            std::lock_guard guard(lock);
            lateUs.push_back(static_cast<double>(static_cast<LONGLONG>(now - armedFor)) / 10.0);
        }
        return now;
    }
};

class NoListener : public ravenna::IAudioFrameListener {
public:
    void OnAudioFrame() override {}
};

void BM_TICLateness(benchmark::State& state) {
    for (auto _ : state) {
        NoListener listener;
        MeasuredClock clock(&listener, nullptr);
        clock.Start();
        clock.StartFrameTimer(64, 48000);  // the first TIC comes a second later
        while (clock.tics.load() < kTICs + 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        clock.StopFrameTimer();
        std::lock_guard guard(clock.lock);
        Report(state, clock.lateUs);
    }
}
BENCHMARK(BM_TICLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareNanosleepLateness(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> late;
        late.reserve(kTICs);
        std::thread thread([&] {
            platform::rtx::SetRealTimePriority(platform::CurrentThreadRef(),
                                               ravenna::Caudio_streamer_clock_PTP::kTimerPriority);
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (int i = 0; i < kTICs; ++i) {
                next.tv_nsec += kPeriodUnits * 100;
                if (next.tv_nsec >= 1'000'000'000) {
                    next.tv_nsec -= 1'000'000'000;
                    ++next.tv_sec;
                }
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
                }
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                late.push_back(((now.tv_sec - next.tv_sec) * 1e9 + (now.tv_nsec - next.tv_nsec)) / 1000.0);
            }
        });
        thread.join();
        Report(state, late);
    }
}
BENCHMARK(BM_BareNanosleepLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The TIC count: PTP time x rate through Int128, and the same in unsigned __int128.
ULONGLONG NativeCount(ULONGLONG now, ULONGLONG offset, DWORD rate, DWORD frame, ULONGLONG last) {
    const ULONGLONG samples = static_cast<ULONGLONG>(
        static_cast<unsigned __int128>(now - offset) * (rate / 100) / 100'000);
    const ULONGLONG w = samples / frame, j = samples % frame, k = rate / 11025;
    if (j < k) return w + 1;
    if (j > frame - k) return w + 2;
    return last + 1;
}

void BM_TICCountInt128(benchmark::State& state) {
    ULONGLONG now = 17'000'000'000'000'000ULL, last = 0;
    for (auto _ : state) {
        last = ravenna::ComputeTICCount(now, 12345, 384000, 64, last);
        now += kPeriodUnits;
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_TICCountInt128);

void BM_TICCountNativeInt128(benchmark::State& state) {
    ULONGLONG now = 17'000'000'000'000'000ULL, last = 0;
    for (auto _ : state) {
        last = NativeCount(now, 12345, 384000, 64, last);
        now += kPeriodUnits;
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(BM_TICCountNativeInt128);

}  // namespace

// Prints each pair's ratio after the runs.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Ratios : benchmark::ConsoleReporter {
        std::vector<Run> runs;
        void ReportRuns(const std::vector<Run>& report) override {
            ConsoleReporter::ReportRuns(report);
            runs.insert(runs.end(), report.begin(), report.end());
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto find = [&](const std::string& name) -> const benchmark::BenchmarkReporter::Run* {
        for (const auto& r : reporter.runs) {
            if (r.benchmark_name() == name) return &r;
        }
        return nullptr;
    };
    const auto* tic = find("BM_TICLateness/iterations:1/real_time");
    const auto* bare = find("BM_BareNanosleepLateness/iterations:1/real_time");
    if (tic && bare) {
        for (const char* key : {"p50_us", "p99_us", "max_us"}) {
            const double b = bare->counters.at(key);
            std::printf("TIC / bare nanosleep lateness %s: %.2f\n", key, b > 0 ? tic->counters.at(key) / b : 0.0);
        }
    }
    const auto* ours = find("BM_TICCountInt128");
    const auto* native = find("BM_TICCountNativeInt128");
    if (ours && native) {
        std::printf("TIC count Int128 / unsigned __int128: %.2f\n",
                    ours->GetAdjustedCPUTime() / native->GetAdjustedCPUTime());
    }
    benchmark::Shutdown();
    return 0;
}
