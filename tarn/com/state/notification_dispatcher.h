#pragma once
// The manager's notification dispatcher: one thread of the library to which threads that must
// not do a manager's work themselves (the hardware-status thread, the network node's preamp and
// rate callbacks) hand it. A message is addressed to one manager and delivered on the
// dispatcher's thread only while that manager is attached, that is between the end of its
// initialisation and its teardown; a message for a manager that has gone is dropped.
//
// The thread starts with the first attachment and is joined when the last manager detaches for
// good, so the library is never unloaded under it. Post never waits; Send waits for the
// delivery and returns the handler's value (run in place when the caller is the dispatcher).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/core/types.h"

namespace tarn::com {

// The registered messages, in the order of their registration.
enum class NotificationMessage : ULONG {
    ResetAudioEngine = 0,
    SetSamplingRate,
    LiveIOChanged,
    PreampInputMode,
    PreampGain,
    PreampPhase,
    PreampLowCut,
    Preamp48V,
    PreampPad,
    PreampInsert,
    Count,
};
// The name each message is registered under.
std::u16string_view NotificationMessageName(NotificationMessage message);

class INotificationTarget {
public:
    // Runs on the dispatcher's thread; the value goes back to a sender.
    virtual LONG_PTR OnNotification(NotificationMessage message, ULONG_PTR wParam,
                                    LONG_PTR lParam) = 0;

protected:
    ~INotificationTarget() = default;
};

class CNotificationDispatcher {
public:
    CNotificationDispatcher() = default;
    ~CNotificationDispatcher();
    CNotificationDispatcher(const CNotificationDispatcher&) = delete;
    CNotificationDispatcher& operator=(const CNotificationDispatcher&) = delete;

    // The library's one dispatcher.
    static CNotificationDispatcher& Instance();

    // Delivers to `target` from now on; starts the thread when it is not running. False when
    // the thread cannot be started.
    bool Attach(INotificationTarget* target);
    // No message reaches `target` once this returns (a delivery to it in progress on another
    // thread is waited for). With `last` the thread stops when no manager is attached any more;
    // it is joined here unless this is the dispatcher's own thread (then at the next start or
    // with the library).
    void Detach(INotificationTarget* target, bool last = true);
    // False when the message cannot be queued (no thread, target not attached).
    bool Post(INotificationTarget* target, NotificationMessage message, ULONG_PTR wParam,
              LONG_PTR lParam);
    // The handler's value; false (and *result untouched) when the message was not delivered.
    bool Send(INotificationTarget* target, NotificationMessage message, ULONG_PTR wParam,
              LONG_PTR lParam, LONG_PTR* result);
    // As Send, but gives up after `timeout`: false, and a message not yet begun is dropped.
    // For threads that may hold what the handler waits for.
    bool SendFor(INotificationTarget* target, NotificationMessage message, ULONG_PTR wParam,
                 LONG_PTR lParam, LONG_PTR* result, std::chrono::milliseconds timeout);

    bool IsRunning() const;
    bool OnDispatcherThread() const;
    size_t AttachedCount() const;

private:
    struct Pending {
        INotificationTarget* target;
        NotificationMessage message;
        ULONG_PTR wParam;
        LONG_PTR lParam;
        // Set for a send: the sender waits on it (shared: a sender that gave up has gone).
        std::shared_ptr<struct Completion> completion;
    };

    void Run();
    // Delivers one message when its target is still attached; false when dropped.
    bool Deliver(const Pending& pending, LONG_PTR* result);
    void StopLocked(std::unique_lock<std::mutex>& lock, bool join);
    void JoinFinished();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    std::set<INotificationTarget*> attached_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    bool running_ = false;
    bool stopping_ = false;
    // Held for each delivery; Detach takes it to wait for a delivery in progress.
    std::recursive_mutex delivery_;
};

}  // namespace tarn::com
