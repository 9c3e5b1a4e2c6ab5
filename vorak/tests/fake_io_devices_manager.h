/*
 * Implements the I/O devices manager without hardware: control calls leave their names or
 * arguments in a log, while period calls bump atomic counters and some go on to a device node if
 * one is set. WaitOnNextFrame() does the pacing: it gives a period while the fake is started and
 * given_ is below allowed_, sleeps until next_, then moves next_ on. A test on another thread
 * steers it with Allow(), HoldAfter() and WaitHeld(), which meet the waiting thread through
 * allowed_, wake_, held_ and parkedAt_. The log belongs to the test and must outlive the fake,
 * whose destructor still writes to it.
 */
#pragma once
// An I/O devices manager for the controller's and the engine's tests: a few lives in core
// memory, descriptions that say which live they describe, a record of what the controller asked
// of it, and periods paced by the monotonic clock once it is started.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/sync/event.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/wait.h"

#include "iodevices/io_devices_node.h"
#include "vorak/core_address.h"
#include "vorak/io_devices_manager.h"

namespace vorak::test {

// Apart from the two overload members the fields are plain, so a test must not read them while
// another thread may be inside a control call.
struct FakeIODevicesLog {
    std::vector<std::string> calls;
    std::vector<BYTE> configuration;
    BYTE setup[kIODevicesSetupSize] = {};
    WORD frameSize = 0;
    // The last I/O device command.
    BYTE node = 0, address1 = 0, address2 = 0, subCode = 0;
    DWORD code = 0;
    LONG argument = 0;
    std::vector<BYTE> input;
    WORD outputLength = 0;
    // The overload flag the load query reports, and how often it was read set: the test sets
    // and reads them while the controller thread answers its queries.
    std::atomic<bool> overloaded{false};
    std::atomic<int> overloadReads{0};
    std::vector<BYTE> boardLives;
};

// What the engine asked of the fake in its periods, counted without locking or allocating.
struct FakePeriodCounts {
    // Counts calls, not periods: a wait that ends in a cancel is included, so this can run ahead
    // of Given().
    std::atomic<std::uint64_t> waits{0};
    std::atomic<std::uint64_t> readInputs{0};
    std::atomic<std::uint64_t> prepareFrames{0};
    std::atomic<std::uint64_t> clearLivesIn{0};
    std::atomic<std::uint64_t> checkLivesOut{0};
    std::atomic<std::uint64_t> endOfFrames{0};
    std::atomic<std::uint64_t> skipFrames{0};
    std::atomic<std::uint64_t> clearLivesOut{0};
};

class FakeIODevicesManager final : public IRtxIODevicesManager {
public:
    static constexpr DWORD kLivesIn = 4;
    static constexpr DWORD kLivesOut = 3;
    static constexpr DWORD kMonitors = 2;
    static constexpr DWORD kFormatBase = 0x100;

    static constexpr DWORD kDefaultRate = 48000;

    FakeIODevicesManager(FakeIODevicesLog& log, HRESULT initResult = S_OK)
        : log_(log), initResult_(initResult) {
        // One block holds inputs, outputs and monitors in that order: places 0 to 3, 4 to 6 and 7
        // to 8. The first output therefore carries format 0x104.
        lives_ = CCoreBlock::Allocate((kLivesIn + kLivesOut + kMonitors) * kLiveEntrySize);
        // Each live's second word is its format: kFormatBase plus its place in the block.
        for (DWORD i = 0; i < kLivesIn + kLivesOut + kMonitors; ++i) {
            const DWORD format = kFormatBase + i;
            std::memcpy(Live(i) + 4, &format, 4);
        }
    }
    ~FakeIODevicesManager() override { log_.calls.push_back("destroyed"); }

    HRESULT Init(std::span<const BYTE> configuration, const BYTE (&setup)[kIODevicesSetupSize],
                 WORD frameSize) override {
        // The arguments are copied because the span belongs to the caller, and they are recorded
        // even when initResult_ makes the call fail.
        log_.calls.push_back("Init");
        log_.configuration.assign(configuration.begin(), configuration.end());
        std::memcpy(log_.setup, setup, sizeof setup);
        log_.frameSize = frameSize;
        frameSize_ = frameSize;
        return initResult_;
    }
    // Sets the first deadline and drops a cancel left by an earlier Stop() before started_ is
    // released; otherwise the first wait after a restart would return at once as cancelled. The
    // wake then reaches a waiter parked while the fake was stopped.
    HRESULT Start() override {
        log_.calls.push_back("Start");
        {
            std::lock_guard lock(pacing_);
            next_ = std::chrono::steady_clock::now() + Period();
            cancelled_ = false;
        }
        started_.store(true, std::memory_order_release);
        wake_.Set();
        return S_OK;
    }
    // Lowering started_ alone would leave a waiter parked until the next Start(); the cancel makes
    // WaitOnNextFrame() return instead.
    void Stop() override {
        log_.calls.push_back("Stop");
        started_.store(false, std::memory_order_release);
        CancelWaitOnNextFrame();
    }
    void Uninit() override { log_.calls.push_back("Uninit"); }

    DWORD GetLivesInCount() const override { return kLivesIn; }
    DWORD GetLivesOutCount() const override { return kLivesOut; }
    DWORD GetMonitorsCount() const override { return kMonitors; }
    const void* GetLivesInRouter(DWORD index) const override {
        return index < kLivesIn ? Live(index) : nullptr;
    }
    const void* GetLivesOutRouter(DWORD index) const override {
        return index < kLivesOut ? Live(kLivesIn + index) : nullptr;
    }
    // Monitors follow both other groups, so index 1 is place 4 + 3 + 1 = 8, the last entry. An
    // index past its group gives null, not the neighbouring group's entry.
    const void* GetMonitorRouter(DWORD index) const override {
        return index < kMonitors ? Live(kLivesIn + kLivesOut + index) : nullptr;
    }

    HRESULT GetLiveInInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('I', index, info);
    }
    HRESULT GetLiveOutInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('O', index, info);
    }
    HRESULT GetMonitorInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('M', index, info);
    }
    HRESULT GetDevicesInfo(BYTE (&info)[kIODevicesInfoSize]) override {
        // Only the first and last bytes are set, which is enough to show that the whole buffer
        // reaches the reader.
        info[0] = 1;
        info[kIODevicesInfoSize - 1] = 0xDE;
        return S_OK;
    }

    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                  BYTE subCode, const BYTE* input, WORD inputLength,
                                  BYTE* output, WORD outputLength, LONG argument) override {
        log_.node = node;
        log_.address1 = address1;
        log_.address2 = address2;
        log_.code = code;
        log_.subCode = subCode;
        log_.argument = argument;
        log_.input.assign(input, input + inputLength);
        log_.outputLength = outputLength;
        // Answers every byte asked for: the input reversed, then 0xEE.
        for (WORD i = 0; i < outputLength; ++i) {
            // Input 1, 2, 3 with five bytes asked for gives 3, 2, 1, 0xEE, 0xEE. Node 254 gets the
            // same bytes but an E_NOTIMPL result, which lets a test follow a failing command.
            output[i] = i < inputLength ? input[inputLength - 1 - i] : 0xEE;
        }
        return node == 254 ? E_NOTIMPL : S_OK;
    }

    bool IsOverloaded() const override { return log_.overloaded; }
    // Counting leaves the overload flag set, unlike CountFrameDropRead(), which clears the dropped
    // flag as it counts.
    void CountOverloadRead() override { ++log_.overloadReads; }

    // ---- the engine's period
    HRESULT WaitOnNextFrame(DWORD& frames) override {
        counts.waits.fetch_add(1, std::memory_order_relaxed);
        for (;;) {
            // The exchange uses the cancel up, so one cancel ends one wait. The result 1 is not a
            // failure code, and frames is left unset, so a caller has to compare with S_OK.
            if (cancelled_.exchange(false, std::memory_order_acq_rel)) return 1;
            const std::uint64_t given = given_.load(std::memory_order_acquire);
            // With allowed_ at 3 the first three periods are given and the fourth request parks
            // here.
            if (!started_.load(std::memory_order_acquire) || given >= allowed_.load()) {
                // The test's hold is no part of a period: its locks are not the engine's.
                const UnmarkedWhileHeld unmarked;
                // Only a started fake counts as held. The place is stored before held_ is set, so
                // a test woken by the event finds it.
                if (started_.load(std::memory_order_acquire)) {
                    parkedAt_.store(given, std::memory_order_release);
                    held_.Set();
                }
                // The timeout matters for HoldAfter(), which changes allowed_ without signalling
                // wake_; a raised limit is seen within about 100 ms.
                platform::WaitOne(wake_, std::chrono::milliseconds(100));
                continue;
            }
            // Sleeps to the period's start on the monotonic clock, in slices so that a cancel
            // is seen soon.
            const auto deadline = next_;
            for (;;) {
                if (cancelled_.load(std::memory_order_acquire)) break;
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline) break;
                // The sleep hears neither the cancel flag nor wake_, so slices of at most 10 ms
                // bound how long a cancel goes unseen.
                SleepUntil(std::min(deadline, now + std::chrono::milliseconds(10)));
            }
            if (cancelled_.exchange(false, std::memory_order_acq_rel)) return 1;
            const auto woken = std::chrono::steady_clock::now();
            const std::size_t n = latencyCount_.load(std::memory_order_relaxed);
            // The buffer is never grown here, so nothing is allocated within a period: once it is
            // full, or if none was asked for, lateness is not recorded. The count is released
            // after the entry, so Latencies() sees only finished ones.
            if (n < latencies_.size()) {
                latencies_[n] = std::chrono::duration_cast<std::chrono::nanoseconds>(woken - deadline)
                                    .count();
                latencyCount_.store(n + 1, std::memory_order_release);
            }
            // Counted from the deadline, not from the wake-up, so small delays do not add up.
            next_ = deadline + Period();
            // A period missed whole is dropped, not caught up on.
            if (woken >= next_) {
                // With a 1 ms period and a deadline at 10 ms, waking at 11.2 ms is past the next
                // start at 11, so the next one moves to 12.2 and the drop is flagged.
                next_ = woken + Period();
                dropped_.store(true, std::memory_order_release);
            }
            given_.store(given + 1, std::memory_order_release);
            frames = 1;
            return S_OK;
        }
    }
    void CancelWaitOnNextFrame() override {
        cancelled_.store(true, std::memory_order_release);
        wake_.Set();
    }
    ULONGLONG GetSampleTime() override {
        // The current period is already counted in given_, hence the minus one: the first starts
        // at sample 0, and the third at 256 with 64 samples and factor 2. It has meaning only once
        // a period has been given.
        return (given_.load(std::memory_order_acquire) - 1) * GetFrameLength();
    }
    void ReadInputs() override {
        counts.readInputs.fetch_add(1, std::memory_order_relaxed);
        // The pointer is loaded once and then used, so a test may clear it between the check and
        // the call. The node is not owned and must outlive any call under way.
        if (auto* n = node.load(std::memory_order_acquire)) n->ReadInputs();
    }
    void PrepareFrame(std::int32_t* offsets, DWORD frame) override {
        counts.prepareFrames.fetch_add(1, std::memory_order_relaxed);
        if (auto* n = node.load(std::memory_order_acquire)) n->PrepareFrame(offsets, frame);
    }
    void ClearLivesInUsage(std::int32_t* offsets) override {
        counts.clearLivesIn.fetch_add(1, std::memory_order_relaxed);
        if (auto* n = node.load(std::memory_order_acquire)) n->ClearLivesInUsage(offsets);
    }
    void ClearLivesOutUsage() override {
        counts.clearLivesOut.fetch_add(1, std::memory_order_relaxed);
        if (auto* n = node.load(std::memory_order_acquire)) n->ClearLivesOutUsage();
    }
    void CheckLivesOutUsage(std::int32_t* offsets) override {
        counts.checkLivesOut.fetch_add(1, std::memory_order_relaxed);
        if (auto* n = node.load(std::memory_order_acquire)) n->CheckLivesOutUsage(offsets);
    }
    void EndOfFrames() override { counts.endOfFrames.fetch_add(1, std::memory_order_relaxed); }
    void SkipFrames() override { counts.skipFrames.fetch_add(1, std::memory_order_relaxed); }

    HRESULT SetSamplingRate(DWORD rate, DWORD mode) override {
        log_.calls.push_back("SetSamplingRate");
        rate_.store(rate);
        mode_.store(mode);
        // 44100 and 48000 give 1, 96000 gives 2, 192000 gives 4 and higher rates 8. As the frame
        // length grows with the factor, 64 samples at 48000 and 128 at 96000 last equally long.
        factor_.store(rate <= 48000 ? 1 : rate <= 96000 ? 2 : rate <= 192000 ? 4 : 8);
        return S_OK;
    }
    HRESULT SetBoardLives(std::span<const BYTE> table) override {
        log_.calls.push_back("SetBoardLives");
        log_.boardLives.assign(table.begin(), table.end());
        return boardLivesResult;
    }
    HRESULT SetupLives() override {
        log_.calls.push_back("SetupLives");
        return setupLivesResult;
    }
    DWORD GetSamplingRate() const override { return rate_.load(); }
    DWORD GetAudioMode() const override { return mode_.load(); }
    DWORD GetRateFactor() const override { return factor_.load(); }
    DWORD GetFrameSize() const override { return frameSize_.load(); }
    DWORD GetFrameLength() const override { return frameSize_.load() * factor_.load(); }
    bool IsCoreReserved() const override { return reserveCore; }
    bool IsFrameDropped() const override { return dropped_.load(std::memory_order_acquire); }
    void CountFrameDropRead() override {
        ++dropReads;
        dropped_.store(false, std::memory_order_release);
    }

    // ---- what tests steer
    // Periods given up to now; the engine is held after `allowed` periods until more are.
    std::uint64_t Given() const { return given_.load(std::memory_order_acquire); }
    void Allow(std::uint64_t periods) {
        // Reset before the limit is raised; afterwards it could wipe out the signal of the very
        // park the test goes on to wait for. The periods add to the limit, so HoldAfter(3) and
        // then Allow(2) hold after five.
        held_.Reset();
        allowed_.fetch_add(periods);
        wake_.Set();
    }
    // From now on the engine is held once `periods` have been given in all.
    void HoldAfter(std::uint64_t periods) { allowed_.store(periods); }
    // Waits until the master thread asks for a period past those allowed.
    // The master may have decided to park just before the last Allow(); only a park after all
    // allowed periods counts.
    bool WaitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::uint64_t parked = parkedAt_.load(std::memory_order_acquire);
            // A park at 3 no longer counts once the limit is 5. kNotParked is ruled out separately
            // because, as the largest value, it would pass the comparison.
            if (parked != kNotParked && parked >= allowed_.load()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            platform::WaitOne(held_, std::chrono::milliseconds(10));
        }
    }
    // Zero goes back to the period worked out from frame length and rate. The field is plain and
    // the waiting thread reads it, so set it before that thread runs.
    void SetPeriod(std::chrono::nanoseconds period) { period_ = period; }
    void SetFrameSize(DWORD frameSize) { frameSize_.store(frameSize); }
    void SetDropped() { dropped_.store(true, std::memory_order_release); }
    // Each period's lateness past its start, in nanoseconds, into a buffer of this size.
    void RecordLatencies(std::size_t capacity) { latencies_.assign(capacity, 0); }
    std::span<const std::int64_t> Latencies() const {
        return {latencies_.data(), latencyCount_.load(std::memory_order_acquire)};
    }

    FakePeriodCounts counts;
    // A device node whose period work runs in the fake's, as the real manager runs its nodes'.
    std::atomic<iodevices::CIODevicesNode*> node{nullptr};
    bool reserveCore = false;
    HRESULT boardLivesResult = S_OK;
    HRESULT setupLivesResult = S_OK;
    int dropReads = 0;

    // The place counts through the whole block and is not checked here; callers keep it below 9.
    BYTE* Live(DWORD place) const {
        return static_cast<BYTE*>(lives_->Data()) + place * kLiveEntrySize;
    }

private:
    struct UnmarkedWhileHeld {
        // Initialised before the constructor's body clears the mark, so it holds the thread's
        // earlier state and the destructor can put that back.
        const bool marked = platform::IsLockFreeThread();
        UnmarkedWhileHeld() { platform::MarkLockFreeThread(false); }
        ~UnmarkedWhileHeld() { platform::MarkLockFreeThread(marked); }
    };

    HRESULT Describe(char kind, DWORD index, BYTE (&info)[kLiveInfoSize]) {
        // Output 2 reads as 'O', '2' and a final 1. The bytes between are left as the caller
        // passed them.
        info[0] = static_cast<BYTE>(kind);
        info[1] = static_cast<BYTE>('0' + index);
        info[kLiveInfoSize - 1] = 1;  // valid
        return S_OK;
    }

    std::chrono::nanoseconds Period() const {
        if (period_.count() != 0) return period_;
        const DWORD rate = std::max<DWORD>(rate_.load(), 1);
        // 64 samples at 48000 give 1,333,333 ns. The product, 64 billion, needs the 64-bit type,
        // and the floor of 1 on the rate prevents a division by zero.
        return std::chrono::nanoseconds(std::uint64_t{GetFrameLength()} * 1'000'000'000 / rate);
    }
    static void SleepUntil(std::chrono::steady_clock::time_point when) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        // The time is absolute, so a sleep broken by a signal resumes towards the same moment and
        // does not grow longer. This relies on steady_clock and CLOCK_MONOTONIC sharing one epoch.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }

    FakeIODevicesLog& log_;
    HRESULT initResult_;
    std::unique_ptr<CCoreBlock> lives_;

    std::atomic<DWORD> frameSize_{64};
    std::atomic<DWORD> rate_{kDefaultRate};
    std::atomic<DWORD> mode_{0};
    std::atomic<DWORD> factor_{1};
    std::chrono::nanoseconds period_{0};
    std::mutex pacing_;
    std::chrono::steady_clock::time_point next_{};
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<std::uint64_t> given_{0};
    // In practice no limit, yet with enough room above it that Allow() can add to it without
    // wrapping.
    std::atomic<std::uint64_t> allowed_{UINT64_MAX / 2};
    platform::Event wake_{platform::ResetMode::Auto};
    // Manual reset, so the signal stays up until Allow() takes it down, even if the engine parks
    // before the test starts waiting.
    platform::Event held_{platform::ResetMode::Manual};
    static constexpr std::uint64_t kNotParked = ~std::uint64_t{0};
    std::atomic<std::uint64_t> parkedAt_{kNotParked};
    std::vector<std::int64_t> latencies_;
    std::atomic<std::size_t> latencyCount_{0};
};

inline IODevicesManagerFactory FakeIODevicesFactory(FakeIODevicesLog& log,
                                                    HRESULT initResult = S_OK) {
    // The log is captured by reference and has to outlive the factory as well as its managers;
    // each call builds a new manager that writes to the same log.
    return [&log, initResult] {
        return std::make_unique<FakeIODevicesManager>(log, initResult);
    };
}

}  // namespace vorak::test
