#pragma once
// A periodic or one-shot timer served by its own message thread. Tick k falls at
// start + k × interval on the monotonic clock, each due time computed from the start rather
// than from the previous tick, so ticks neither drift nor follow changes of the wall clock.
// Arming, ticking and cancelling all happen on the timer thread.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/sync/event.h"
#include "platform/sync/waitable_timer.h"
#include "vncommon/threads/msg_thread.h"

inline constexpr DWORD MSG_TIMER_START = 1025;
inline constexpr DWORD MSG_TIMER_CANCEL = 1026;

class CVNWaitableTimer;

class CVNTimerThread : public CVNMsgThread {
public:
    explicit CVNTimerThread(CVNWaitableTimer* owner) : owner_(owner) {}
    ~CVNTimerThread() override;

protected:
    bool OnInit() override { return true; }

    VN_DECLARE_MESSAGE_MAP()

    void OnTimerStart(DWORD_PTR data, DWORD value);
    void OnTimerCancel(DWORD_PTR data, DWORD value);

    CVNWaitableTimer* owner_;
};

class CVNWaitableTimer {
public:
    using Clock = std::chrono::steady_clock;

    CVNWaitableTimer();
    // Destroy.
    ~CVNWaitableTimer();
    CVNWaitableTimer(const CVNWaitableTimer&) = delete;
    CVNWaitableTimer& operator=(const CVNWaitableTimer&) = delete;

    // Starts the timer thread (alertable, highest relative priority) and makes the timer.
    // E_FAIL when either cannot be made or the timer exists already.
    HRESULT Create(bool manualReset = false);
    // Arms the timer on its thread: the first tick one interval after the thread takes the
    // request, then every interval when periodic. `tickEvent` (may be null, not owned, must
    // outlive the timer's use of it) is set at each tick. E_INVALIDARG for an interval that is
    // not a finite positive number of milliseconds (up to about 31 years); E_FAIL without timer
    // or when the request cannot be posted.
    HRESULT Start(double intervalMs, platform::Event* tickEvent, bool periodic);
    // Disarms the timer; returns once the timer thread has done so. From the timer thread
    // itself (a tick or a handler) it disarms at once.
    HRESULT Stop();
    // Stops, then ends the thread and closes the timer.
    void Destroy();

    CVNTimerThread* GetThread() const { return thread_.get(); }

    // Diagnostics, readable from any thread.
    bool IsArmed() const;
    Clock::time_point StartTime() const;
    // Ticks since the last start.
    ULONGLONG TickCount() const;
    // When tick `tick` is due: start + tick × interval.
    Clock::time_point ScheduledTime(ULONGLONG tick) const;
    struct Tick {
        ULONGLONG count = 0;       // ticks so far, this one included
        Clock::time_point firedAt;  // when the timer thread ran it
    };
    Tick LastTick() const;

private:
    friend class CVNTimerThread;
    struct StartRecord {
        double intervalMs;
        platform::Event* event;
        bool periodic;
    };

    // On the timer thread.
    void Arm(const StartRecord& record);
    void Cancel();
    void OnTick();
    std::unique_ptr<StartRecord> TakeRecord(StartRecord* record);

    Clock::time_point DueLocked(ULONGLONG tick) const;

    std::unique_ptr<platform::WaitableTimer> timer_;
    std::unique_ptr<CVNTimerThread> thread_;

    mutable std::mutex mutex_;
    // --- mutex_ ---
    std::vector<std::unique_ptr<StartRecord>> records_;  // posted, not yet taken
    Clock::time_point start_{};
    double intervalMs_ = 0;
    platform::Event* event_ = nullptr;
    bool periodic_ = false;
    bool armed_ = false;
    Tick last_;
};
