/*
 * Queues messages for attached targets and runs their handlers one at a time on a thread of its
 * own. Post and SendFor append to the queue under mutex_; Run takes the oldest entry, Deliver
 * checks that its target is still attached and calls it, and a waiting sender gets the outcome
 * through a shared Completion. Locks are taken in the order delivery_, then mutex_, and mutex_ is
 * not held while a handler runs.
 */
#include "tarn/com/state/notification_dispatcher.h"

#include <log4cxx/logger.h>

#include <array>
#include <exception>

namespace tarn::com {

namespace {
// Indexed by the enum value, so the order must follow NotificationMessage: PreampGain is 4 and
// picks the fifth entry.
constexpr std::array<std::u16string_view, static_cast<size_t>(NotificationMessage::Count)>
    kMessageNames = {
        u"WM_TARNMANAGER_ONRESETAUDIOENGINE", u"WM_TARNMANAGER_ONSETSAMPLINGRATE",
        u"WM_TARNMANAGER_ONLIVEIOCHANGED",    u"WM_TARNMANAGER_PREAMP_ONINPUTMODE",
        u"WM_TARNMANAGER_PREAMP_ONGAIN",      u"WM_TARNMANAGER_PREAMP_ONPHASE",
        u"WM_TARNMANAGER_PREAMP_ONLOWCUT",    u"nWM_TARNMANAGER_PREAMP_ON48V",
        u"WM_TARNMANAGER_PREAMP_ONPAD",       u"WM_TARNMANAGER_PREAMP_ONINSERT",
};

log4cxx::LoggerPtr DispatcherLogger() {
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
    return logger;
}
}  // namespace

// Carries one answer from the dispatcher's thread to a sender. finished ends the wait; delivered
// tells a handler's 0 from a message that was dropped.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool delivered = false;
    LONG_PTR result = 0;

    void Finish(bool wasDelivered, LONG_PTR value) {
        std::lock_guard lock(mutex);
        delivered = wasDelivered;
        result = value;
        finished = true;
        done.notify_all();
    }
};

// A value outside the table, such as Count (10), gives an empty view.
std::u16string_view NotificationMessageName(NotificationMessage message) {
    const auto index = static_cast<size_t>(message);
    return index < kMessageNames.size() ? kMessageNames[index] : std::u16string_view{};
}

CNotificationDispatcher& CNotificationDispatcher::Instance() {
    static CNotificationDispatcher dispatcher;
    return dispatcher;
}

// Clearing attached_ makes Deliver drop whatever has not begun. A thread that was not joined is
// detached, because destroying a joinable std::thread ends the process.
CNotificationDispatcher::~CNotificationDispatcher() {
    std::unique_lock lock(mutex_);
    attached_.clear();
    StopLocked(lock, !OnDispatcherThread());
    if (thread_.joinable()) thread_.detach();
}

bool CNotificationDispatcher::Attach(INotificationTarget* target) {
    if (target == nullptr) return false;
    std::unique_lock lock(mutex_);
    // A thread on its way out (its last manager went) ends before another one starts.
    if (running_ && stopping_ && !OnDispatcherThread())
        wake_.wait(lock, [this] { return !running_; });
    // A thread object can outlive its run when the last Detach came from a handler. It is joined
    // here without mutex_, so running_ has to be tested again: another Attach may have started a
    // thread meanwhile.
    if (!running_) {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) return false;
            std::thread old = std::move(thread_);
            lock.unlock();
            old.join();
            lock.lock();
        }
        if (!running_) {
            try {
                stopping_ = false;
                running_ = true;
                // The new thread blocks on mutex_ in Run until Attach lets go, so threadId_ is
                // stored before the first delivery.
                thread_ = std::thread([this] { Run(); });
                threadId_ = thread_.get_id();
            } catch (const std::exception&) {
                running_ = false;
                LOG4CXX_ERROR(DispatcherLogger(), "the notification thread cannot be started");
                return false;
            }
        }
    }
    attached_.insert(target);
    return true;
}

void CNotificationDispatcher::Detach(INotificationTarget* target, bool last) {
    {
        // Erasing comes first: Deliver looks at attached_ while holding delivery_, so once Detach
        // has had that lock no later delivery passes the check. mutex_ is released in between to
        // keep the lock order.
        std::lock_guard lock(mutex_);
        attached_.erase(target);
    }
    // A delivery in progress to this target ends before the caller goes on.
    { std::lock_guard wait(delivery_); }
    std::unique_lock lock(mutex_);
    if (last && attached_.empty() && running_) StopLocked(lock, !OnDispatcherThread());
}

// Expects mutex_ held through lock and returns with it held. It is released for the join because
// Run needs it to see stopping_ and finish; moving thread_ out leaves the join to one caller.
void CNotificationDispatcher::StopLocked(std::unique_lock<std::mutex>& lock, bool join) {
    if (!running_) return;
    stopping_ = true;
    wake_.notify_all();
    if (!join) return;
    std::thread thread = std::move(thread_);
    lock.unlock();
    if (thread.joinable()) thread.join();
    lock.lock();
}

bool CNotificationDispatcher::Post(INotificationTarget* target, NotificationMessage message,
                                   ULONG_PTR wParam, LONG_PTR lParam) {
    std::lock_guard lock(mutex_);
    if (!running_ || stopping_ || attached_.count(target) == 0) return false;
    queue_.push_back(Pending{target, message, wParam, lParam, nullptr});
    wake_.notify_one();
    return true;
}

bool CNotificationDispatcher::Send(INotificationTarget* target, NotificationMessage message,
                                   ULONG_PTR wParam, LONG_PTR lParam, LONG_PTR* result) {
    // Queueing here would make the thread wait for itself, so the handler runs in place, ahead of
    // messages already queued.
    if (OnDispatcherThread()) {
        LONG_PTR value = 0;
        if (!Deliver(Pending{target, message, wParam, lParam, nullptr}, &value)) return false;
        if (result != nullptr) *result = value;
        return true;
    }
    return SendFor(target, message, wParam, lParam, result, std::chrono::milliseconds::max());
}

bool CNotificationDispatcher::SendFor(INotificationTarget* target, NotificationMessage message,
                                      ULONG_PTR wParam, LONG_PTR lParam, LONG_PTR* result,
                                      std::chrono::milliseconds timeout) {
    if (OnDispatcherThread()) {
        LONG_PTR value = 0;
        if (!Deliver(Pending{target, message, wParam, lParam, nullptr}, &value)) return false;
        if (result != nullptr) *result = value;
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stopping_ || attached_.count(target) == 0) return false;
        queue_.push_back(Pending{target, message, wParam, lParam, completion});
        wake_.notify_one();
    }
    {
        // This lock must be gone before mutex_ is taken below: Run's closing loop calls Finish
        // with mutex_ held, and the opposite order could deadlock.
        std::unique_lock wait(completion->mutex);
        const auto finished = [&] { return completion->finished; };
        // The maximum means no limit and takes the plain wait, since adding it to the current time
        // would overflow.
        if (timeout == std::chrono::milliseconds::max())
            completion->done.wait(wait, finished);
        else
            completion->done.wait_for(wait, timeout, finished);
        // Tested again after the wait, so an answer that arrives just at the deadline still
        // counts.
        if (completion->finished) {
            if (!completion->delivered) return false;
            if (result != nullptr) *result = completion->result;
            return true;
        }
    }
    // Given up: a message still queued is not delivered later; one under way runs to its end
    // without its sender.
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->completion == completion) {
            queue_.erase(it);
            break;
        }
    }
    LOG4CXX_WARN(DispatcherLogger(), "a notification was not answered in time");
    return false;
}

bool CNotificationDispatcher::Deliver(const Pending& pending, LONG_PTR* result) {
    // The mutex is recursive so that a handler can send to a target or detach one from within its
    // own delivery.
    std::lock_guard delivery(delivery_);
    {
        std::lock_guard lock(mutex_);
        if (attached_.count(pending.target) == 0) return false;
    }
    // A handler that throws still counts as delivered: its sender gets true and the value 0. The
    // exception must not leave the thread function, which would end the process.
    try {
        *result = pending.target->OnNotification(pending.message, pending.wParam, pending.lParam);
    } catch (...) {
        LOG4CXX_ERROR(DispatcherLogger(), "a notification handler failed");
        *result = 0;
    }
    return true;
}

void CNotificationDispatcher::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Stopping wins over queued messages; they are answered as undelivered below instead of
        // being run.
        if (stopping_) break;
        Pending pending = queue_.front();
        queue_.pop_front();
        // Handlers run without mutex_, so they can post, attach or detach themselves.
        lock.unlock();
        LONG_PTR value = 0;
        const bool delivered = Deliver(pending, &value);
        if (pending.completion) pending.completion->Finish(delivered, value);
        lock.lock();
    }
    // Senders still waiting hear that nothing was delivered.
    while (!queue_.empty()) {
        Pending pending = queue_.front();
        queue_.pop_front();
        if (pending.completion) pending.completion->Finish(false, 0);
    }
    // Reset only after the queue is empty, so a later start begins clean; the notification wakes
    // an Attach waiting for this thread to end.
    running_ = false;
    stopping_ = false;
    wake_.notify_all();
}

// Stays true during a stop until Run has emptied the queue.
bool CNotificationDispatcher::IsRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// Reads an atomic instead of locking, because Attach and Detach call it with mutex_ already held.
// A default id means that no thread was ever started.
bool CNotificationDispatcher::OnDispatcherThread() const {
    const std::thread::id id = threadId_.load();
    return id != std::thread::id{} && std::this_thread::get_id() == id;
}

size_t CNotificationDispatcher::AttachedCount() const {
    std::lock_guard lock(mutex_);
    return attached_.size();
}

}  // namespace tarn::com
