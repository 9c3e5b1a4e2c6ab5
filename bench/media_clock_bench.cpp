// The media clock's TIC: its lateness beside a bare absolute clock_nanosleep loop at the same
// real-time priority and period, and the TIC count arithmetic in Int128 beside unsigned __int128.
//
// Lateness is the same measure for both: the time a wake-up is seen minus the absolute time that
// was armed for it, one sample per wake-up. Both run at once in the same process, for the same
// number of wake-ups (10 s worth unless `--seconds=N` or MEDIA_CLOCK_BENCH_SECONDS says
// otherwise), on the same processor (the last one the process may use unless `--cpu=N` or
// MEDIA_CLOCK_BENCH_CPU says otherwise; -1 for anywhere), and the bare loop wakes half a period
// after each expiry the clock arms: so the two sample the same stretches of time, and the
// machine's stalls fall on both alike, yet neither wakes at the other's instant. When a TIC comes
// too late to arm the next one on its grid, the clock re-arms itself further out (today a second
// later), and the bare loop follows it there. A wake-up after such a gap (more than a period and
// a half since the expiry before), the clock's first TIC a second after StartFrameTimer among
// them, wakes an idle processor and is left out of both; their number is printed. The bare loop
// runs as the timer's thread does: the timer's priority and a timer slack of 1 ns. The p50, p99
// and max ratios TIC / bare follow the run, with the goal beside them.
//
// Without real-time rights (no CAP_SYS_NICE) both loops run at normal priority, and the log says
// so.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtx/clock.h"
#include "platform/rtx/priority.h"
#include "platform/sync/thread_ref.h"
#include "ravenna/audio_streamer/audio_streamer_clock.h"

namespace {

constexpr DWORD kFrameSize = 64;
constexpr DWORD kRate = 48000;
constexpr LONGLONG kPeriodUnits = 13'333;
constexpr long long kPeriodNs = 1'000'000'000LL * kFrameSize / kRate;
constexpr double kGoal = 1.5;
// A wake-up this long after the expiry before it follows a gap (the clock re-arming itself
// further out): a period and a half.
constexpr LONGLONG kGapUnits = kPeriodUnits * 3 / 2;
constexpr long long kGapNs = kPeriodNs * 3 / 2;

// Seconds of TICs to measure: --seconds=N, else MEDIA_CLOCK_BENCH_SECONDS, else 10.
double g_seconds = 10;
// The processor both loops run on: --cpu=N, else MEDIA_CLOCK_BENCH_CPU, else the last one the
// process may use; -1 leaves them where the scheduler puts them.
int g_cpu = -2;

// Pins the process (and so every thread it starts from now on) as g_cpu says. The processor
// pinned to, or -1.
int PinProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (g_cpu == -1 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    int cpu = g_cpu;
    if (cpu < 0) {
        for (int k = 0; k < CPU_SETSIZE; ++k) {
            if (CPU_ISSET(k, &allowed)) cpu = k;
        }
    }
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

std::size_t Samples() {
    return static_cast<std::size_t>(std::max(1.0, g_seconds * kRate / kFrameSize));
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t overPeriod = 0;  // wake-ups later than one whole period
};

Figures Summarise(std::vector<double> lateUs) {
    Figures f;
    if (lateUs.empty()) return f;
    std::sort(lateUs.begin(), lateUs.end());
    auto at = [&](double q) { return lateUs[static_cast<std::size_t>(q * (lateUs.size() - 1))]; };
    f.p50 = at(0.50);
    f.p99 = at(0.99);
    f.max = lateUs.back();
    f.overPeriod = static_cast<std::size_t>(
        lateUs.end() - std::upper_bound(lateUs.begin(), lateUs.end(), kPeriodNs / 1000.0));
    return f;
}

// Records how late each TIC ran against the expiry last armed before it fired. Only Now and
// ArmTimer are replaced: the TIC's first reading of the clock at or past the armed time is its
// wake-up; later readings in the same TIC, and arming refused (which leaves the timer as it
// was), do not count. Arming may happen more than once per TIC: the last accepted time wins.
class MeasuredClock : public ravenna::Caudio_streamer_clock_PTP {
public:
    MeasuredClock(ravenna::IAudioFrameListener* owner, std::size_t samples)
        : Caudio_streamer_clock_PTP(owner, nullptr), lateUs_(samples) {}

    // Samples recorded so far (the TICs after a gap left out).
    std::size_t Recorded() const {
        return std::min(recorded_.load(std::memory_order_acquire), lateUs_.size());
    }
    // Once the timer is gone.
    std::vector<double> Lateness() const {
        const auto end = lateUs_.begin() + static_cast<std::ptrdiff_t>(Recorded());
        return std::vector<double>(lateUs_.begin(), end);
    }
    // TICs left out for coming after a gap; once the timer is gone.
    std::size_t Gaps() const { return gaps_; }
    // The expiry last armed, on CLOCK_MONOTONIC in ns; 0 before any.
    long long ArmedNs() const {
        const ULONGLONG armed = accepted_.load(std::memory_order_acquire);
        if (armed == 0) return 0;
        const auto at = platform::rtx::TimePointFromClockTime(static_cast<LONGLONG>(armed));
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }

protected:
    bool ArmTimer(ULONGLONG at) override {
        const ULONGLONG previous = armedFor_.load(std::memory_order_relaxed);
        const bool wasPending = pending_.load(std::memory_order_relaxed);
        // Set before arming: the timer may fire on its own thread before arming returns.
        armedFor_.store(at, std::memory_order_relaxed);
        pending_.store(true, std::memory_order_release);
        if (Caudio_streamer_clock_PTP::ArmTimer(at)) {
            accepted_.store(at, std::memory_order_release);
            return true;
        }
        armedFor_.store(previous, std::memory_order_relaxed);
        pending_.store(wasPending, std::memory_order_release);
        return false;
    }
    ULONGLONG Now() override {
        const ULONGLONG now = Caudio_streamer_clock_PTP::Now();
        if (pending_.load(std::memory_order_acquire)) {
            const ULONGLONG armed = armedFor_.load(std::memory_order_relaxed);
            if (now >= armed) {
                pending_.store(false, std::memory_order_relaxed);
                const bool afterGap = armed - lastFired_ > kGapUnits;
                lastFired_ = armed;
                if (afterGap) {
                    ++gaps_;
                } else {
                    const std::size_t k = recorded_.load(std::memory_order_relaxed);
                    if (k < lateUs_.size()) {
                        lateUs_[k] = static_cast<double>(now - armed) / 10.0;
                        recorded_.store(k + 1, std::memory_order_release);
                    }
                }
            }
        }
        return now;
    }

private:
    std::vector<double> lateUs_;
    std::atomic<std::size_t> recorded_{0};
    std::atomic<ULONGLONG> armedFor_{0};
    std::atomic<bool> pending_{false};
    ULONGLONG lastFired_ = 0;  // the expiry of the TIC before
    std::size_t gaps_ = 0;
    std::atomic<ULONGLONG> accepted_{0};  // for the bare loop
};

class NoListener : public ravenna::IAudioFrameListener {
public:
    void OnAudioFrame() override {}
};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The bare loop: `samples` wake-ups, each half a period after the expiry `clock` last armed (the
// first a second out, from StartFrameTimer, which has run). When the clock has not armed its
// next expiry by then (its TIC is itself late, or stopped), the next one on the loop's own grid
// of periods.
std::vector<double> BareNanosleepLateness(const MeasuredClock& clock, std::size_t samples,
                                          std::size_t& gaps) {
    platform::rtx::SetRealTimePriority(platform::CurrentThreadRef(),
                                       ravenna::Caudio_streamer_clock_PTP::kTimerPriority);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<double> lateUs;
    lateUs.reserve(samples);
    long long armed = clock.ArmedNs() + kPeriodNs / 2;
    long long before = 0;  // the expiry before
    while (lateUs.size() < samples) {
        const timespec at{static_cast<time_t>(armed / 1'000'000'000),
                          static_cast<long>(armed % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
        }
        const long long now = MonotonicNs();
        if (armed - before > kGapNs) {
            ++gaps;
        } else {
            lateUs.push_back(static_cast<double>(now - armed) / 1000.0);
        }
        before = armed;
        const long long next = clock.ArmedNs() + kPeriodNs / 2;
        if (next > now) {
            armed = next;
        } else {
            armed += kPeriodNs;
            if (armed <= now) armed += kPeriodNs * ((now - armed) / kPeriodNs + 1);
        }
    }
    return lateUs;
}

void Report(benchmark::State& state, const char* prefix, const Figures& f) {
    state.counters[std::string(prefix) + "p50_us"] = f.p50;
    state.counters[std::string(prefix) + "p99_us"] = f.p99;
    state.counters[std::string(prefix) + "max_us"] = f.max;
    state.counters[std::string(prefix) + "late_periods"] = static_cast<double>(f.overPeriod);
}

// Both loops at once; counters tic_* and bare_*.
void BM_TICLateness(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t samples = Samples();
        NoListener listener;
        MeasuredClock clock(&listener, samples);
        clock.Start();
        // The first TIC comes a second later; the bare loop starts from it.
        if (!clock.StartFrameTimer(kFrameSize, kRate)) {
            state.SkipWithError("the clock's timer could not be made");
            break;
        }
        std::vector<double> bare;
        std::size_t bareGaps = 0;
        std::thread bareThread([&] { bare = BareNanosleepLateness(clock, samples, bareGaps); });
        while (clock.Recorded() < samples) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        clock.StopFrameTimer();
        bareThread.join();
        Report(state, "tic_", Summarise(clock.Lateness()));
        Report(state, "bare_", Summarise(std::move(bare)));
        state.counters["samples"] = static_cast<double>(samples);
        state.counters["tic_gaps"] = static_cast<double>(clock.Gaps());
        state.counters["bare_gaps"] = static_cast<double>(bareGaps);
    }
}
BENCHMARK(BM_TICLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Prints the ratios after the runs.
int main(int argc, char** argv) {
    if (const char* env = std::getenv("MEDIA_CLOCK_BENCH_SECONDS")) g_seconds = std::atof(env);
    if (const char* env = std::getenv("MEDIA_CLOCK_BENCH_CPU")) g_cpu = std::atoi(env);
    benchmark::Initialize(&argc, argv);
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--seconds=", 10) == 0) {
            g_seconds = std::atof(argv[k] + 10);
        } else if (std::strncmp(argv[k], "--cpu=", 6) == 0) {
            g_cpu = std::atoi(argv[k] + 6);
        } else {
            argv[kept++] = argv[k];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!(g_seconds > 0)) {
        std::fprintf(stderr, "--seconds / MEDIA_CLOCK_BENCH_SECONDS must be positive\n");
        return 1;
    }
    const int cpu = PinProcessor();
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
    if (const auto* late = find("BM_TICLateness/iterations:1/real_time")) {
        const auto& c = late->counters;
        if (cpu >= 0) {
            std::printf("Both loops on processor %d (--cpu=-1: anywhere)\n", cpu);
        } else {
            std::printf("Both loops wherever the scheduler puts them\n");
        }
        std::printf("Wake-ups after a gap left out: TIC %.0f, bare %.0f\n", c.at("tic_gaps").value,
                    c.at("bare_gaps").value);
        std::printf("Lateness over %.0f wake-ups each (%.1f s), us: TIC p50 %.1f p99 %.1f max %.1f "
                    "(%.0f over a period); bare nanosleep p50 %.1f p99 %.1f max %.1f (%.0f over a "
                    "period)\n",
                    c.at("samples").value, c.at("samples").value * kFrameSize / kRate,
                    c.at("tic_p50_us").value, c.at("tic_p99_us").value, c.at("tic_max_us").value,
                    c.at("tic_late_periods").value, c.at("bare_p50_us").value,
                    c.at("bare_p99_us").value, c.at("bare_max_us").value,
                    c.at("bare_late_periods").value);
        for (const char* key : {"p50", "p99", "max"}) {
            const double tic = c.at(std::string("tic_") + key + "_us");
            const double bare = c.at(std::string("bare_") + key + "_us");
            const double ratio = bare > 0 ? tic / bare : 0.0;
            // The goal is for p99 and the worst; p50 is for information.
            if (std::strcmp(key, "p50") == 0) {
                std::printf("TIC / bare nanosleep lateness %s: %.2fx\n", key, ratio);
            } else {
                std::printf("TIC / bare nanosleep lateness %s: %.2fx  (goal <= %.1fx: %s)\n", key,
                            ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
            }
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
