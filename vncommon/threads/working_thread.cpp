/*
 * Runs one thread that sleeps on two events, the caller's wake event and a private stop event. A
 * wake leads to the callback and then OnProcess; Stop clears the running flag and sets the stop
 * event, so an idle thread leaves its wait at once.
 */
#include "vncommon/threads/working_thread.h"

#include "platform/sync/thread_ref.h"
#include "platform/sync/wait.h"

CVNWorkingThread::~CVNWorkingThread() { Stop(); }

HRESULT CVNWorkingThread::Start(platform::Event* wakeEvent, Callback callback, DWORD_PTR user) {
    if (wakeEvent == nullptr) return E_INVALIDARG;
    if (thread_) return E_FAIL;
    wakeEvent_ = wakeEvent;
    callback_ = std::move(callback);
    user_ = user;
    stopEvent_ = std::make_unique<platform::Event>(platform::ResetMode::Auto);
    // Set before the thread exists, since its loop would end at once if it read false.
    running_.store(true, std::memory_order_release);
    thread_ = platform::Thread::Start([this] { return ThreadProc(); },
                                      platform::ThreadOptions().Name("VNWorkingThread"));
    if (!thread_) {
        running_.store(false);
        stopEvent_.reset();
        return E_FAIL;
    }
    return S_OK;
}

void CVNWorkingThread::Stop() {
    if (!thread_) return;
    running_.store(false, std::memory_order_release);
    stopEvent_->Set();
    // A thread joining itself would never return. thread_ stays set, so Start keeps failing until
    // a Stop from another thread has joined it.
    if (thread_->Id() == platform::CurrentThreadId()) return;
    // Blocks on the thread's end rather than polling for it.
    thread_->Join();
    thread_.reset();
    stopEvent_.reset();
}

platform::ThreadRef CVNWorkingThread::GetThreadRef() const {
    return thread_ ? thread_->Ref() : platform::ThreadRef();
}

DWORD CVNWorkingThread::ThreadProc() {
    platform::Waitable* const objects[] = {wakeEvent_, stopEvent_.get()};
    while (running_.load(std::memory_order_acquire)) {
        const platform::WaitResult result = platform::WaitAny(objects);
        if (result.status != platform::WaitStatus::Signaled) break;
        // Index 0 is the wake event. The flag is read again so that a wake arriving together with
        // a stop runs no further work.
        if (result.index != 0 || !running_.load(std::memory_order_acquire)) continue;
        if (callback_) callback_(user_);
        OnProcess();
    }
    return 0;
}
