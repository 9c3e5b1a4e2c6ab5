// The DSP-card driver link on the simulated board driver: the per-interrupt state batch (the
// images read when processing stops, written back when it starts) and a playback packet's
// submit-to-completion latency, both against the 1.33 ms period of 64 samples at 48 kHz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/devices/device/device.h"
#include "platform/devices/dspcard/dsp_driver.h"
#include "platform/sync/event.h"
#include "platform/sync/wait.h"

namespace {

namespace dev = platform::devices;
namespace code = platform::devices::dspcard::driver_codes;
// 64 * 1,000,000 / 48,000 gives about 1333.3 microseconds. Report divides the p99 by this, so a
// p99_of_period of 0.1 means that the p99 sample took a tenth of the time the card needs for 64
// samples.
constexpr double kPeriodMicroseconds = 64.0 * 1e6 / 48000.0;

// One simulated card with its registration and an open handle. The benchmarks check file before
// use, because the constructor does not report a failed open itself.
struct Board {
    std::shared_ptr<dev::dspcard::DspDriver> driver = std::make_shared<dev::dspcard::DspDriver>();
    std::unique_ptr<dev::DeviceRegistration> registration;
    std::unique_ptr<dev::DeviceFile> file;
    Board() {
        // The factory lambda holds its own shared_ptr and returns the same object on each call, so
        // the handle opened below and the driver member lead to one driver.
        // BM_PacketSubmitToCompletion depends on that when its card thread calls RunPeriod
        // directly.
        auto d = driver;
        registration = dev::RegisterDevice(u"TMOndBench", [d] { return d; });
        // The name must be registered before it is opened. The overlapped flag goes with the
        // Overlapped structure that both benchmarks pass to each request.
        file = dev::CreateFileW(u"\\\\.\\TMOndBench", 0, 0, 4, dev::FILE_FLAG_OVERLAPPED);
    }
    // Sends one control request and blocks until it has finished, so callers see a synchronous
    // call. The event and the Overlapped live on this stack frame, which is why the function must
    // not return while the request is still pending.
    bool Control(DWORD c, const void* in, DWORD inLength, void* out, DWORD outLength) {
        platform::Event done(platform::ResetMode::Manual);
        dev::Overlapped request;
        request.event = &done;
        DWORD returned = 0;
        // A FALSE result with ERROR_IO_PENDING means the request was accepted and will finish
        // later, so it goes on to the wait. Any other error means there is nothing to wait for.
        if (!dev::DeviceIoControl(file.get(), c, in, inLength, out, outLength, &returned, &request) &&
            ::GetLastError() != dev::ERROR_IO_PENDING)
            return false;
        // The TRUE argument makes this wait for completion, and its result becomes the result of
        // the whole call.
        return dev::GetOverlappedResult(file.get(), &request, &returned, TRUE) != FALSE;
    }
};

// Sorts the caller's samples in place and publishes the percentiles by index. With 2000 samples
// the p50 is element 1000 and the p99 is element 2000 * 99 / 100 = 1980. An empty vector returns
// early, before size() - 1 could wrap around.
void Report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const double p50 = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["p99_of_period"] = p99 / kPeriodMicroseconds;
}

// What StopPlaybackProcessing reads and StartPlaybackProcessing writes, once per interrupt.
void BM_StateBatch(benchmark::State& state) {
    Board board;
    if (!board.file) {
        state.SkipWithError("driver not opened");
        return;
    }
    std::vector<std::uint8_t> flags(152), recordFlags(128), positions(1216), values(1024);
    // Each row is a control code and its reply length. The replies share the flags buffer, so no
    // length here may exceed its 152 bytes.
    const DWORD reads[][2] = {{code::kReadEnabled, 152}, {code::kReadVarispeed, 152},
                              {code::kReadFilter, 152}, {code::kReadRecordEnabled, 128}};
    const DWORD writes[] = {code::kSecondPositions, code::kFirstPositions, code::kWriteEnabled,
                            code::kWriteVarispeed,  code::kWriteFilter,    code::kRecordFirstValues,
                            code::kRecordMaxAlignment, code::kRecordAlignment,
                            code::kWriteRecordEnabled};
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& r : reads) board.Control(r[0], nullptr, 0, flags.data(), r[1]);
        for (DWORD w : writes) {
            // The image is chosen by code: 1216 bytes for the two position writes, 1024 for the
            // three record value writes, 128 for the record flags and 152 for the rest. The length
            // sent is the size of the chosen vector, so changing a vector's size changes the
            // request.
            const bool wide = w == code::kSecondPositions || w == code::kFirstPositions;
            const bool record = w == code::kRecordFirstValues || w == code::kRecordMaxAlignment ||
                                w == code::kRecordAlignment;
            const auto& image = wide ? positions : record ? values
                                : w == code::kWriteRecordEnabled ? recordFlags : flags;
            board.Control(w, image.data(), static_cast<DWORD>(image.size()), nullptr, 0);
        }
        // One sample covers the whole batch of four reads and nine writes, not a single request.
        micros.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start).count());
    }
    Report(state, micros);
}
BENCHMARK(BM_StateBatch)->UseRealTime()->Iterations(2000);

// A packet handed over until its event is set, with the card taking each period as soon as a
// packet is held (the driver's overhead, not the period's wait).
void BM_PacketSubmitToCompletion(benchmark::State& state) {
    Board board;
    if (!board.file) {
        state.SkipWithError("driver not opened");
        return;
    }
    // The card thread reads this flag between periods, and it must be cleared before the join
    // below.
    std::atomic<bool> running{true};
    std::thread card([&] {
        while (running.load()) {
            // The 20 ms limit lets the loop look at running again when no packet is held, so the
            // thread can end after the last packet.
            if (board.driver->WaitHeld(1, std::chrono::milliseconds(20))) board.driver->RunPeriod(64);
        }
    });
    std::vector<std::byte> packet(68 + 256);
    std::vector<double> micros;
    platform::Event done(platform::ResetMode::Manual);
    for (auto _ : state) {
        // A new Overlapped for each packet. GetOverlappedResult waits for completion before the
        // end of the loop body, so the structure and the packet buffer are not reused while a
        // request is under way.
        dev::Overlapped request;
        request.event = &done;
        DWORD returned = 0;
        const auto start = std::chrono::steady_clock::now();
        dev::DeviceIoControl(board.file.get(), code::kPlaybackPacket, nullptr, 0, packet.data(),
                             static_cast<DWORD>(packet.size()), &returned, &request);
        dev::GetOverlappedResult(board.file.get(), &request, &returned, TRUE);
        micros.push_back(std::chrono::duration<double, std::micro>(
                             std::chrono::steady_clock::now() - start).count());
    }
    running.store(false);
    card.join();
    Report(state, micros);
}
BENCHMARK(BM_PacketSubmitToCompletion)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
