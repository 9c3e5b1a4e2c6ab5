#pragma once
// A minimal worker: runs a callback, then OnProcess, each time the caller's wake event is set.
//
// A class that overrides OnProcess must stop the thread in its own destructor.

#include <atomic>
#include <functional>
#include <memory>

#include "platform/core/hresult.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"

class CVNWorkingThread {
public:
    using Callback = std::function<void(DWORD_PTR user)>;

    CVNWorkingThread() = default;
    // Stop.
    virtual ~CVNWorkingThread();
    CVNWorkingThread(const CVNWorkingThread&) = delete;
    CVNWorkingThread& operator=(const CVNWorkingThread&) = delete;

    // `wakeEvent` stays the caller's and must outlive the thread. E_INVALIDARG without it;
    // E_FAIL when already started or when no thread can be made.
    HRESULT Start(platform::Event* wakeEvent, Callback callback = {}, DWORD_PTR user = 0);
    // Ends the thread and waits until it is gone (from the thread itself: only asks it to end).
    // The wake event is left as it is.
    void Stop();

    bool IsRunning() const { return running_.load(std::memory_order_acquire); }
    platform::ThreadRef GetThreadRef() const;

protected:
    virtual void OnProcess() {}

private:
    DWORD ThreadProc();

    std::unique_ptr<platform::Thread> thread_;
    std::unique_ptr<platform::Event> stopEvent_;
    platform::Event* wakeEvent_ = nullptr;
    std::atomic<bool> running_{false};
    Callback callback_;
    DWORD_PTR user_ = 0;
};
