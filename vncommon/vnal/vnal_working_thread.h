#pragma once
// A thread that sleeps until it is signalled and then runs one processing step.
//
// Derived classes must call Stop() in their own destructor: the base destructor stops the
// thread too, but by then the derived hooks are gone and OnEnd runs as the base's.

#include <atomic>
#include <memory>

#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/thread.h"

class CVNAL_WorkingThread {
public:
    CVNAL_WorkingThread();
    virtual ~CVNAL_WorkingThread();
    CVNAL_WorkingThread(const CVNAL_WorkingThread&) = delete;
    CVNAL_WorkingThread& operator=(const CVNAL_WorkingThread&) = delete;

    virtual void OnStart() {}
    virtual void OnProcess() {}
    virtual void OnEnd() {}
    virtual DWORD ThreadProc();

    // The priority is a relative thread priority in the engine library and a real-time
    // priority (0..127) in the real-time process. False when a thread already exists or none
    // could be made.
    bool Start(int priority);
    // Wakes on `wakeEvent` (not owned, must outlive the thread) or, when null, on an event of
    // its own.
    bool StartWithEvent(int priority, platform::NamedEvent* wakeEvent);
    // False when there is no wake event.
    bool Signal();
    // Ends the thread and waits for it; true also when none runs.
    bool StopThread();
    bool Stop() { return StopThread(); }

    bool IsRunning() const { return m_bRunningAfterStart.load(std::memory_order_acquire); }
    bool HasThread() const { return m_hThread != nullptr; }
    // True from the moment a stop is asked for (and before the first start).
    bool IsStopRequested() const { return !m_bRun.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_bRunningAfterStart{false};
    std::unique_ptr<platform::Thread> m_hThread;
    std::atomic<bool> m_bRun{false};
    platform::NamedEvent* m_hWakeEvent = nullptr;
    std::unique_ptr<platform::NamedEvent> m_ownWakeEvent;
    std::unique_ptr<platform::NamedEvent> m_hStopEvent;
};
