#include "platform/sync/thread.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/core/hresult.h"
#include "platform/sync/affinity.h"
#include "platform/sync/event.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/priority.h"
#include "platform/sync/thread_context.h"

namespace platform {

struct Thread::Shared {
    std::function<DWORD()> body;
    std::string name;
    std::shared_ptr<detail::ThreadContext> context = std::make_shared<detail::ThreadContext>();
    Event ready{ResetMode::Manual};
    Event gate{ResetMode::Manual};

    // --- guarded by the bookkeeping lock (`ended` also by the handle's lock) ---
    Thread* handle = nullptr;  // null once the Thread object is gone
    DWORD suspendCount = 0;
    bool abandoned = false;  // never resumed, and nobody can resume it any more
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

Thread::Thread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<Thread> Thread::Start(std::function<DWORD()> body, ThreadOptions options) {
    if (!body) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->body = std::move(body);
    shared->name = std::move(options.name);
    shared->suspendCount = options.suspended ? 1 : 0;
    if (!options.suspended) shared->gate.Set();

    std::unique_ptr<Thread> thread(new Thread(shared));
    {
        detail::DispatcherGuard guard;
        shared->handle = thread.get();
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // New threads start at normal priority whatever their creator runs at, as the system's do.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param param{};
    pthread_attr_setschedparam(&attr, &param);
    if (options.stackSize != 0) {
        pthread_attr_setstacksize(&attr, std::max(options.stackSize,
                                                    static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    }
    auto* argument = new std::shared_ptr<Shared>(shared);
    const int rc = pthread_create(&thread->handle_, &attr, &Thread::Run, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete argument;
        thread->detached_ = true;  // nothing to detach or join
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WaitOne(shared->ready);
    return thread;
}

void* Thread::Run(void* argument) {
    const std::shared_ptr<Shared> shared = std::move(*static_cast<std::shared_ptr<Shared>*>(argument));
    delete static_cast<std::shared_ptr<Shared>*>(argument);

    detail::AdoptContext(shared->context);
    shared->context->MarkStarted(CurrentThreadId());
    if (!shared->name.empty()) {
        pthread_setname_np(pthread_self(), shared->name.substr(0, 15).c_str());
    }
    // The nice value is per thread and inherited. A raised one comes back to normal like the
    // policy; a lowered one is the whole process running niced, which it keeps.
    errno = 0;
    const int inheritedNice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
    if (errno == 0 && inheritedNice < 0) {
        SetThreadPriorityLevel(CurrentThreadRef(), detail::kDefaultPriorityLevel);
    }
    shared->ready.Set();

    WaitOne(shared->gate);
    bool run = false;
    {
        detail::DispatcherGuard guard;
        run = !shared->abandoned;
    }
    DWORD exitCode = 0;
    if (run) exitCode = shared->body();
    // A lock-free mark ends with the body: the thread's end is no part of what it marked.
    MarkLockFreeThread(false);
    // The body's captures go before anyone can see the end, so a joiner may rely on that.
    shared->body = nullptr;

    shared->context->MarkEnded();
    // Not left to the thread's exit: a joiner may see the end and go on before that runs.
    detail::DropContext();
    detail::DispatcherGuard guard;
    shared->exitCode = exitCode;
    if (shared->handle == nullptr) {
        shared->ended = true;
        return nullptr;
    }
    // Under the handle's lock too: its waits read the end under that lock alone.
    Thread& handle = *shared->handle;
    StateLock lock(handle);
    shared->ended = true;
    handle.NotifyLocked();
    return nullptr;
}

Thread::~Thread() {
    RetireWaits();
    bool release = false;
    {
        detail::DispatcherGuard guard;
        shared_->handle = nullptr;
        if (shared_->suspendCount > 0) {
            shared_->suspendCount = 0;
            shared_->abandoned = true;
            release = true;
        }
    }
    if (release) shared_->gate.Set();
    std::lock_guard lock(joinMutex_);
    if (!joined_ && !detached_) pthread_detach(handle_);
}

DWORD Thread::Id() const { return shared_->context->Id(); }

ThreadRef Thread::Ref() const { return ThreadRef(shared_->context); }

DWORD Thread::Resume() {
    DWORD previous = 0;
    {
        detail::DispatcherGuard guard;
        previous = shared_->suspendCount;
        if (previous > 0) --shared_->suspendCount;
        if (previous != 1) return previous;
    }
    shared_->gate.Set();
    return previous;
}

DWORD Thread::ExitCode() const {
    detail::DispatcherGuard guard;
    return shared_->exitCode;
}

bool Thread::HasEnded() const {
    detail::DispatcherGuard guard;
    return shared_->ended;
}

bool Thread::IsSignaledLocked(DWORD) const { return shared_->ended; }

WaitResult Thread::Wait(std::chrono::milliseconds timeout, bool alertable) {
    return WaitOne(*this, timeout, alertable);
}

bool Thread::Join() {
    if (Id() == CurrentThreadId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard lock(joinMutex_);
    if (joined_) return true;
    WaitOne(*this);
    if (!detached_) pthread_join(handle_, nullptr);
    joined_ = true;
    return true;
}

bool Thread::Detach() {
    std::lock_guard lock(joinMutex_);
    if (joined_ || detached_) return false;
    pthread_detach(handle_);
    detached_ = true;
    return true;
}

bool Thread::SetPriority(int relative) { return SetThreadPriority(Ref(), relative); }
int Thread::Priority() const { return GetThreadPriority(Ref()); }
bool Thread::SetPriorityLevel(int level) { return SetThreadPriorityLevel(Ref(), level); }
int Thread::PriorityLevel() const { return GetThreadPriorityLevel(Ref()); }
std::optional<DWORD_PTR> Thread::SetAffinityMask(DWORD_PTR mask) {
    return SetThreadAffinityMask(Ref(), mask);
}

}  // namespace platform
