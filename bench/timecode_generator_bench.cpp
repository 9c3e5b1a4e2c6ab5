// Tick lateness of the software timecode generator at 30 fps: how long after each frame tick's
// deadline its client is called, as p50, p99 and max, beside a bare loop that sleeps to the same
// absolute deadlines (clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME) on a thread of the same
// priority. The generator's run prints the ratio of its percentiles to the bare loop's.
//
// Each benchmark iteration is one frame (1/30 s); run the bare loop first (the default order).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sync/event.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "tarn/streaming/timecode_generator.h"
#include "tarn/streaming/timecode_schedule.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarn::studio::CHalfFrameSchedule;

constexpr std::int64_t kFrames = 150;  // five seconds at 30 fps
constexpr auto kWait = std::chrono::seconds(5);

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};
Percentiles g_bare;

Percentiles Report(benchmark::State& state, std::vector<std::int64_t> lateNs) {
    Percentiles out;
    if (lateNs.empty()) return out;
    std::sort(lateNs.begin(), lateNs.end());
    const auto at = [&](double p) {
        return static_cast<double>(
                   lateNs[static_cast<std::size_t>(p * static_cast<double>(lateNs.size() - 1))]) /
               1000.0;
    };
    out = {at(0.50), at(0.99), static_cast<double>(lateNs.back()) / 1000.0};
    state.counters["p50_us"] = out.p50;
    state.counters["p99_us"] = out.p99;
    state.counters["max_us"] = out.max;
    return out;
}

std::int64_t Ns(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The reference: sleep to each half-frame deadline, note the frame ticks' lateness.
void BM_BareAbsoluteSleepLoop(benchmark::State& state) {
    const auto period = *tarn::studio::HalfFramePeriodOf(TarnFR_SMPTENODROP);
    const CHalfFrameSchedule schedule(Clock::now(), period);
    std::vector<std::int64_t> late(kFrames * 2);
    std::atomic<std::int64_t> frames{0};
    std::atomic<bool> stop{false};
    platform::Event frame(platform::ResetMode::Auto);
    auto thread = platform::Thread::Start(
        [&]() -> DWORD {
            for (std::uint64_t k = 1; !stop.load(); ++k) {
                const auto due = schedule.Deadline(k);
                const auto ns = Ns(due.time_since_epoch());
                const timespec at{static_cast<time_t>(ns / 1'000'000'000),
                                  static_cast<long>(ns % 1'000'000'000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
                }
                if (k % 2 == 1) {
                    const std::int64_t n = frames.load();
                    if (static_cast<std::size_t>(n) < late.size())
                        late[static_cast<std::size_t>(n)] = Ns(Clock::now() - due);
                    frames.store(n + 1);
                    frame.Set();
                }
            }
            return 0;
        },
        platform::ThreadOptions().Suspended().Name("bare-loop"));
    thread->SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    thread->Resume();
    for (auto _ : state) platform::WaitOne(frame, kWait);
    stop.store(true);
    thread->Join();
    late.resize(std::min<std::size_t>(late.size(), static_cast<std::size_t>(frames.load())));
    g_bare = Report(state, std::move(late));
}
BENCHMARK(BM_BareAbsoluteSleepLoop)->Iterations(kFrames)->UseRealTime();

// A client that notes when each frame tick reaches it.
class StampClient : public ITarnSyncClient {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG count) override {
        const auto now = Clock::now();
        if (n < stamps.size()) stamps[n++] = {count, now};
        frame.Set();
        return S_OK;
    }
    HRESULT OnIdle() override { return S_OK; }

    struct Stamp {
        ULONG count;
        Clock::time_point at;
    };
    std::vector<Stamp> stamps = std::vector<Stamp>(kFrames * 2);
    std::size_t n = 0;
    platform::Event frame{platform::ResetMode::Auto};
};

void BM_GeneratorTickLateness(benchmark::State& state) {
    platform::com::ComPtr<ITarnTimeCode> tc;
    tarn::studio::CreateTimeCodeInstance(nullptr, IID_ITarnTimeCode,
                                         tc.ReleaseAndGetVoidAddressOf());
    auto* generator = static_cast<tarn::studio::CTarnTimeCode*>(tc.Get());
    StampClient client;
    generator->RegisterClient(&client);
    tc->SetFrameRate(TarnFR_SMPTENODROP);  // starts it
    const CHalfFrameSchedule schedule(*generator->ScheduleStart(),
                                      *tarn::studio::HalfFramePeriodOf(TarnFR_SMPTENODROP));
    for (auto _ : state) platform::WaitOne(client.frame, kWait);
    tc->Stop();
    generator->RevokeClient(&client);
    // Frame c is tick 2c - 1 of the schedule (frames passed over count too).
    std::vector<std::int64_t> late;
    for (std::size_t i = 0; i < client.n; ++i) {
        const auto& s = client.stamps[i];
        late.push_back(Ns(s.at - schedule.Deadline(2 * std::uint64_t{s.count} - 1)));
    }
    const Percentiles mine = Report(state, std::move(late));
    if (g_bare.p50 > 0) state.counters["p50_ratio"] = mine.p50 / g_bare.p50;
    if (g_bare.p99 > 0) state.counters["p99_ratio"] = mine.p99 / g_bare.p99;
}
BENCHMARK(BM_GeneratorTickLateness)->Iterations(kFrames)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
