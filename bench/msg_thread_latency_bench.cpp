// Post-to-dispatch latency of a message thread: the time from Post to the start of the handler,
// reported as the median and the 99th percentile.
//
//   isolated: one message at a time, so each one wakes the thread from its wait;
//   burst:    64 messages posted back to back, so later ones also wait for those before them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "vncommon/threads/msg_thread.h"

namespace {

// Each message carries its own posting time as its data word, and the handler on the message
// thread stores the time elapsed since then in a sample slot. The benchmark thread posts, then
// yields in WaitHandled until the handled count reaches the number posted, so nothing is
// outstanding when an iteration ends. The samples are plain memory published through the atomic
// count, so they must be read after that wait; Report does so once the loop is over.
constexpr DWORD MSG_STAMP = 3000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class LatencyThread : public CVNMsgThread {
public:
    // All slots exist before the thread starts, so the handler does not allocate and the vector
    // does not move under it.
    explicit LatencyThread(std::size_t capacity) : samples_(capacity) {}
    // Stops the thread while samples_ and handled_ still exist, since OnStamp writes to both; the
    // base destructor would run after they are gone.
    ~LatencyThread() override { Stop(); }

    std::size_t Handled() const { return handled_.load(std::memory_order_acquire); }
    const std::vector<std::int64_t>& Samples() const { return samples_; }

protected:
    VN_DECLARE_MESSAGE_MAP()

    void OnStamp(DWORD_PTR data, DWORD) {
        const std::int64_t latency = NowNs() - static_cast<std::int64_t>(data);
        // Relaxed is enough here because this handler is the counter's sole writer.
        const std::size_t n = handled_.load(std::memory_order_relaxed);
        // A sample past the capacity is dropped but still counted, so WaitHandled cannot hang on
        // it.
        if (n < samples_.size()) samples_[n] = latency;
        // Pairs with the acquire load in Handled: whoever sees n + 1 also sees samples_[n].
        handled_.store(n + 1, std::memory_order_release);
    }

    std::vector<std::int64_t> samples_;
    std::atomic<std::size_t> handled_{0};
};

VN_BEGIN_MESSAGE_MAP(LatencyThread, CVNMsgThread)
    VN_ON_MESSAGE(MSG_STAMP, OnStamp)
VN_END_MESSAGE_MAP()

void WaitHandled(const LatencyThread& thread, std::size_t count) {
    while (thread.Handled() < count) std::this_thread::yield();
}

void Report(benchmark::State& state, const LatencyThread& thread) {
    // Sorts a copy, cut to the slots really filled, because the count may exceed the capacity.
    std::vector<std::int64_t> samples(thread.Samples().begin(),
                                      thread.Samples().begin() +
                                          std::min(thread.Handled(), thread.Samples().size()));
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto percentile = [&](double p) {
        // The index is truncated: with 20000 samples, p = 0.99 gives 19799.01, so slot 19799.
        const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
        return static_cast<double>(samples[index]) / 1000.0;
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = static_cast<double>(samples.back()) / 1000.0;
}

void BM_PostToDispatchIsolated(benchmark::State& state) {
    LatencyThread thread(static_cast<std::size_t>(state.max_iterations));
    thread.Start();
    std::size_t posted = 0;
    for (auto _ : state) {
        thread.Post(MSG_STAMP, static_cast<DWORD_PTR>(NowNs()));
        WaitHandled(thread, ++posted);
    }
    Report(state, thread);
}
BENCHMARK(BM_PostToDispatchIsolated)->Iterations(20000)->UseRealTime();

void BM_PostToDispatchBurst(benchmark::State& state) {
    constexpr std::size_t kBurst = 64;
    // 2000 iterations of 64 messages need 128000 slots.
    LatencyThread thread(static_cast<std::size_t>(state.max_iterations) * kBurst);
    thread.Start();
    std::size_t posted = 0;
    for (auto _ : state) {
        // The clock is read anew for each message, so a stamp excludes the time spent posting its
        // predecessors.
        for (std::size_t i = 0; i < kBurst; ++i) thread.Post(MSG_STAMP, static_cast<DWORD_PTR>(NowNs()));
        posted += kBurst;
        WaitHandled(thread, posted);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(posted));
    Report(state, thread);
}
BENCHMARK(BM_PostToDispatchBurst)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
