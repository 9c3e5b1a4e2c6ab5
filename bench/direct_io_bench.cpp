// Direct I/O: from the driver's block event through the client's call to the output signal,
// beside a bare event round trip between two threads. p50 and p99 over 10,000 blocks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/event.h"
#include "platform/sync/wait.h"
#include "tarn/com/direct_io/direct_io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 10000;
constexpr unsigned kSamples = 64;

// Plays the driver's side: the benchmark sets `block` to announce a block, and SignalOutput sets
// `done` once the client's samples have been copied out.
struct Board final : tarn::com::IDirectIOBoard {
    // Auto reset lets one Set release one wait and then clears the event, so a round cannot pass
    // on the signal of the round before.
    platform::Event block{platform::ResetMode::Auto};
    platform::Event done{platform::ResetMode::Auto};
    float buffers[2][kSamples] = {};
    float out[kSamples] = {};
    HRESULT SetFirstRing(ULONG, ULONG) override { return S_OK; }
    HRESULT SetSecondRing(ULONG, ULONG) override { return S_OK; }
    HRESULT Open(tagTarnDirectIODescriptor&) override { return S_OK; }
    HRESULT Close(tagTarnDirectIODescriptor&) override { return S_OK; }
    HRESULT GetInfo(tagTarnDirectIODescriptor& d) override {
        d.dwWords[6] = kSamples;
        return S_OK;
    }
    HRESULT SignalInput(tagTarnDirectIODescriptor&) override { return S_OK; }
    HRESULT SignalOutput(tagTarnDirectIODescriptor& d) override {
        // The low bit of word 5 selects the buffer, so 0, 1, 2, 3 give 0, 1, 0, 1. The client uses
        // the same rule to write. The copy precedes the signal and so counts in the measured time.
        std::copy(buffers[d.dwWords[5] & 1], buffers[d.dwWords[5] & 1] + kSamples, out);
        done.Set();
        return S_OK;
    }
    HRESULT SendDCCommand(ULONG, ULONG) override { return S_OK; }
    platform::Waitable* BlockEvent() override { return &block; }
};

struct Client final : ITarnDirectIOClient {
    Board* board = nullptr;
    std::atomic<int> refs{1};
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is kept but never frees anything: the client lives on the benchmark's stack, and
    // its scope ends its life.
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG Release() override { return static_cast<ULONG>(--refs); }
    HRESULT OnDirectIOBlock(tagTarnDirectIODescriptor* d) override {
        float* b = board->buffers[d->dwWords[5] & 1];
        for (unsigned i = 0; i < kSamples; ++i) b[i] = static_cast<float>(i);
        return S_OK;
    }
};

// Sorts the caller's samples in place and needs at least one. With 10,000 of them, p50 is element
// 5000 and p99 element 9900.
void Report(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void BM_DirectIOBlock(benchmark::State& state) {
    Board board;
    Client client;
    client.board = &board;
    tarn::com::CDirectIORunner runner;
    runner.Start(&client, &board, tagTarnDirectIODescriptor{});
    std::vector<double> us;
    us.reserve(kBlocks);
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kBlocks; ++i) {
            const auto t0 = Clock::now();
            // One block is in flight at a time, since the next is announced only after `done` has
            // been seen.
            board.block.Set();
            platform::WaitOne(board.done);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    // Stopped while the client and the board still exist, as the runner was given pointers to
    // both.
    runner.Stop();
    Report(state, us);
}
// A single iteration already holds all 10,000 blocks, so the time shown is that of the whole pass
// and the percentiles are in the counters.
BENCHMARK(BM_DirectIOBlock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEventRoundTrip(benchmark::State& state) {
    platform::Event ping{platform::ResetMode::Auto};
    platform::Event pong{platform::ResetMode::Auto};
    std::atomic<bool> run{true};
    std::thread peer([&] {
        while (true) {
            platform::WaitOne(ping);
            // Checked after each wake-up, because the last ping announces the end and gets no
            // pong.
            if (!run.load()) break;
            pong.Set();
        }
    });
    std::vector<double> us;
    us.reserve(kBlocks);
    for (auto _ : state) {
        us.clear();
        for (int i = 0; i < kBlocks; ++i) {
            const auto t0 = Clock::now();
            ping.Set();
            platform::WaitOne(pong);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    // The flag is cleared before the ping. The peer is blocked on that event, and in the other
    // order it could wake, still see true, answer and wait again, leaving the join stuck.
    run = false;
    ping.Set();
    peer.join();
    Report(state, us);
}
BENCHMARK(BM_BareEventRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
