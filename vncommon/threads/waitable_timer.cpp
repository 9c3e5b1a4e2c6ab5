/*
 * Turns start and stop requests from any thread into messages, so that the platform timer is
 * armed, ticked and cancelled on one thread. Start stores a record in a list and posts its
 * address; the handler takes the record out and arms the timer, and each periodic tick arms the
 * next one. The schedule, the tick count and the record list are shared under one mutex, which is
 * released around calls to the platform timer. Create must come first, and Destroy ends the thread
 * before it frees the timer.
 */
#include "vncommon/threads/waitable_timer.h"

#include <cmath>
#include <limits>

#include "platform/sync/debug_output.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread_ref.h"

namespace {

// As nanoseconds this is 1e18, which still fits a signed 64-bit count (about 9.2e18), so the first
// due time can be represented.
constexpr double kMaxIntervalMs = 1e12;

}  // namespace

// ---- CVNTimerThread -----------------------------------------------------------------------

VN_BEGIN_MESSAGE_MAP(CVNTimerThread, CVNMsgThread)
    VN_ON_MESSAGE(MSG_TIMER_START, OnTimerStart)
    VN_ON_MESSAGE(MSG_TIMER_CANCEL, OnTimerCancel)
VN_END_MESSAGE_MAP()

CVNTimerThread::~CVNTimerThread() { Stop(); }

// The address in the message is only compared with the stored records, never followed directly;
// when no record matches, the request is dropped.
void CVNTimerThread::OnTimerStart(DWORD_PTR data, DWORD) {
    const auto record = owner_->TakeRecord(reinterpret_cast<CVNWaitableTimer::StartRecord*>(data));
    if (record) owner_->Arm(*record);
}

void CVNTimerThread::OnTimerCancel(DWORD_PTR, DWORD) { owner_->Cancel(); }

// ---- CVNWaitableTimer ---------------------------------------------------------------------

CVNWaitableTimer::CVNWaitableTimer() = default;

CVNWaitableTimer::~CVNWaitableTimer() { Destroy(); }

HRESULT CVNWaitableTimer::Create(bool manualReset) {
    if (timer_ || thread_) return E_FAIL;
    // The timer is made before the thread starts because the message handlers use it. If the
    // thread fails to start, both are released again, so Create can be retried.
    timer_ = std::make_unique<platform::WaitableTimer>(manualReset ? platform::ResetMode::Manual
                                                                   : platform::ResetMode::Auto);
    thread_ = std::make_unique<CVNTimerThread>(this);
    if (!thread_->Start(0, 0, /*alertable=*/true, /*initializeCom=*/false)) {
        thread_.reset();
        timer_.reset();
        return E_FAIL;
    }
    platform::SetThreadPriority(thread_->GetThreadRef(), THREAD_PRIORITY_HIGHEST);
    return S_OK;
}

HRESULT CVNWaitableTimer::Start(double intervalMs, platform::Event* tickEvent, bool periodic) {
    if (!timer_ || !thread_) return E_FAIL;
    if (!std::isfinite(intervalMs) || intervalMs <= 0 || intervalMs > kMaxIntervalMs) {
        return E_INVALIDARG;
    }
    auto record = std::make_unique<StartRecord>(StartRecord{intervalMs, tickEvent, periodic});
    StartRecord* raw = record.get();
    {
        // The record must be in the list before the message is posted: the timer thread may handle
        // the message before Post returns, and would then find nothing to arm.
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    if (!thread_->Post(MSG_TIMER_START, reinterpret_cast<DWORD_PTR>(raw), 0)) {
        // No handler will come for this record, so it is taken back here; otherwise it would stay
        // in the list until Destroy.
        TakeRecord(raw);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CVNWaitableTimer::Stop() {
    if (!timer_ || !thread_) return E_FAIL;
    // The timer thread cannot wait for itself to work through its own queue, so it cancels
    // directly.
    if (thread_->GetThreadId() == platform::CurrentThreadId()) {
        Cancel();
        return S_OK;
    }
    if (!thread_->Post(MSG_TIMER_CANCEL, 0, 0)) return E_FAIL;
    if (!thread_->Synchronize(INFINITE)) {
        // The thread has ended; nothing runs the timer's ticks any more, so disarm it here.
        Cancel();
        return E_FAIL;
    }
    return S_OK;
}

void CVNWaitableTimer::Destroy() {
    if (thread_) {
        Stop();
        thread_->Stop();
    }
    // The thread is gone, so no tick can run while the timer is closed.
    timer_.reset();
    thread_.reset();
    // Frees the records of start requests that no handler took.
    std::lock_guard lock(mutex_);
    records_.clear();
    armed_ = false;
}

std::unique_ptr<CVNWaitableTimer::StartRecord> CVNWaitableTimer::TakeRecord(StartRecord* record) {
    std::lock_guard lock(mutex_);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->get() != record) continue;
        std::unique_ptr<StartRecord> taken = std::move(*it);
        records_.erase(it);
        return taken;
    }
    return nullptr;
}

// The caller holds mutex_. The product is rounded once per tick, so rounding errors do not add up
// from tick to tick: with a 10 ms interval, tick 5 is 10 × 1e6 × 5 = 50,000,000 ns after the
// start. A due time past the clock's range becomes the clock's maximum instead of overflowing.
CVNWaitableTimer::Clock::time_point CVNWaitableTimer::DueLocked(ULONGLONG tick) const {
    const double nanoseconds = std::round(intervalMs_ * 1e6 * static_cast<double>(tick));
    const double room = static_cast<double>((Clock::time_point::max() - start_).count());
    if (nanoseconds >= room) return Clock::time_point::max();
    return start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

// The old schedule is cancelled before its fields are overwritten. The new one is marked armed
// before Set, because OnTick ignores a tick that finds armed_ false. The count restarts at zero.
void CVNWaitableTimer::Arm(const StartRecord& record) {
    timer_->Cancel();
    Clock::time_point due;
    {
        std::lock_guard lock(mutex_);
        event_ = record.event;
        periodic_ = record.periodic;
        intervalMs_ = record.intervalMs;
        start_ = Clock::now();
        last_ = Tick{};
        armed_ = true;
        due = DueLocked(1);
    }
    if (!timer_->Set(due, {}, [this] { OnTick(); })) {
        platform::DebugOutput("timer could not be armed\n");
        std::lock_guard lock(mutex_);
        armed_ = false;
    }
}

void CVNWaitableTimer::Cancel() {
    timer_->Cancel();
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void CVNWaitableTimer::OnTick() {
    platform::Event* event = nullptr;
    bool rearm = false;
    Clock::time_point next;
    {
        std::lock_guard lock(mutex_);
        // A tick that arrives after a cancel is neither counted nor signalled.
        if (!armed_) return;
        ++last_.count;
        last_.firedAt = Clock::now();
        event = event_;
        rearm = periodic_;
        if (rearm) {
            // The next due time depends on the count, not on when this tick ran: at 10 ms, a third
            // tick that runs at 37 ms is still followed by one due at 40 ms.
            next = DueLocked(last_.count + 1);
        } else {
            armed_ = false;
        }
    }
    if (rearm && !timer_->Set(next, {}, [this] { OnTick(); })) {
        platform::DebugOutput("timer could not be armed again\n");
        std::lock_guard lock(mutex_);
        armed_ = false;
    }
    // Set last and outside the lock, so a thread woken by it reads the updated tick and does not
    // find mutex_ held here.
    if (event != nullptr) event->Set();
}

bool CVNWaitableTimer::IsArmed() const {
    std::lock_guard lock(mutex_);
    return armed_;
}

CVNWaitableTimer::Clock::time_point CVNWaitableTimer::StartTime() const {
    std::lock_guard lock(mutex_);
    return start_;
}

ULONGLONG CVNWaitableTimer::TickCount() const {
    std::lock_guard lock(mutex_);
    return last_.count;
}

// Works for past and future ticks of the current schedule; tick 0 gives the start itself.
CVNWaitableTimer::Clock::time_point CVNWaitableTimer::ScheduledTime(ULONGLONG tick) const {
    std::lock_guard lock(mutex_);
    return DueLocked(tick);
}

CVNWaitableTimer::Tick CVNWaitableTimer::LastTick() const {
    std::lock_guard lock(mutex_);
    return last_;
}
