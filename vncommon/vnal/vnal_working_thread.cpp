/*
 * Runs a worker that sleeps on two events, one that wakes it for a processing step and one that
 * ends it. Start builds the events and the thread, and the loop in ThreadProc calls the virtual
 * hooks on that thread. StopThread clears m_bRun, sets the stop event, joins, and then drops the
 * thread and its events, after which Start can be used again.
 */
#include "vncommon/vnal/vnal_working_thread.h"

#include "platform/rtx/timer.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_build.h"
#include "vncommon/vnal/vnal_print.h"

CVNAL_WorkingThread::CVNAL_WorkingThread() = default;

CVNAL_WorkingThread::~CVNAL_WorkingThread() { StopThread(); }

bool CVNAL_WorkingThread::Start(int priority) {
    if (m_hThread) return false;
    // Set before the thread exists, since ThreadProc tests it ahead of its first wait.
    m_bRun.store(true, std::memory_order_release);
    if (m_hWakeEvent == nullptr) {
        m_ownWakeEvent = platform::NamedEvent::Create(u"", platform::ResetMode::Auto, false);
        m_hWakeEvent = m_ownWakeEvent.get();
    }
    m_hStopEvent = platform::NamedEvent::Create(u"", platform::ResetMode::Auto, false);
    if (m_hWakeEvent != nullptr && m_hStopEvent != nullptr) {
        // Created suspended so that the priority is in place before OnStart runs.
        m_hThread = platform::Thread::Start([this] { return ThreadProc(); },
                                            platform::ThreadOptions().Suspended().Name("VNAL worker"));
    }
    if (!m_hThread) {
        VNAL_DebugPrintf("[ CVNAL_WorkingThread: CreateThread FAIL ]\n");
        m_bRun.store(false, std::memory_order_release);
        // This also forgets an event lent through StartWithEvent, so a later plain Start makes its
        // own.
        m_hWakeEvent = nullptr;
        m_ownWakeEvent.reset();
        m_hStopEvent.reset();
        return false;
    }
    vnal::detail::SetWorkingThreadPriority(*m_hThread, priority);
    m_hThread->Resume();
    return true;
}

bool CVNAL_WorkingThread::StartWithEvent(int priority, platform::NamedEvent* wakeEvent) {
    if (m_hThread) return false;
    if (wakeEvent != nullptr) m_hWakeEvent = wakeEvent;
    if (!Start(priority)) return false;
    m_bRunningAfterStart.store(true, std::memory_order_release);
    return true;
}

bool CVNAL_WorkingThread::Signal() {
    if (m_hWakeEvent == nullptr) return false;
    m_hWakeEvent->Set();
    return true;
}

DWORD CVNAL_WorkingThread::ThreadProc() {
    OnStart();
    while (m_bRun.load(std::memory_order_acquire)) {
        // Signals of the worker's own auto-reset event that arrive during OnProcess merge into one
        // further step, so there can be fewer steps than signals.
        const platform::WaitResult result = platform::WaitAny({m_hWakeEvent, m_hStopEvent.get()});
        if (result.status != platform::WaitStatus::Signaled) {
            // A wait that fails once fails again: leave rather than spin.
            VNAL_DebugPrintf("[ CVNAL_WorkingThread: wait failed ]\n");
            break;
        }
        // The flag is read again because a stop may have been asked for during the wait; a wake-up
        // then starts no more work.
        if (result.index == 0 && m_bRun.load(std::memory_order_acquire)) {
            OnProcess();
            platform::rtx::NoteWorkDone();
        }
    }
    OnEnd();
    return 0;
}

bool CVNAL_WorkingThread::StopThread() {
    m_bRun.store(false, std::memory_order_release);
    if (!m_hThread) return true;
    // Clearing the flag does not wake a sleeping thread, so the event has to follow it; the woken
    // loop then finds the flag false and leaves.
    m_hStopEvent->Set();
    if (m_hThread->Join()) {
        VNAL_DebugPrintf("[ CVNAL_WorkingThread Thread is terminated ]\n");
    } else {
        // Only from the thread itself: it cannot wait for its own end.
        VNAL_DebugPrintf("[ Stop CVNAL_WorkingThread Thread failed ]\n");
        m_hThread->Detach();
    }
    m_hThread.reset();
    m_ownWakeEvent.reset();
    m_hWakeEvent = nullptr;
    m_hStopEvent.reset();
    m_bRunningAfterStart.store(false, std::memory_order_release);
    return true;
}
