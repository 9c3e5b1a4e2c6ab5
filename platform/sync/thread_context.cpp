#include "platform/sync/thread_context.h"

#include <unistd.h>

#include <utility>

#include "platform/sync/futex_word.h"

#include "platform/sync/thread_ref.h"

namespace platform::detail {
namespace {

// Trivially destructible on purpose: the lock must outlive every thread-exit and exit handler.
struct Dispatcher {
    Dispatcher() { InitPiMutex(mutex); }
    pthread_mutex_t mutex;
};

// The context lives in a pthread key rather than a thread_local object: key destructors run
// after C++ thread_local destructors, so code in those still finds (or recreates) its context.
pthread_key_t g_contextKey;
pthread_once_t g_contextKeyOnce = PTHREAD_ONCE_INIT;

// The same holder, where the sanitizers' leak checker looks: it does not scan the values kept
// under pthread keys, and would take a running thread's context for a leak.
thread_local std::shared_ptr<ThreadContext>* t_holder = nullptr;

void ReleaseContext(void* value) {
    auto* context = static_cast<std::shared_ptr<ThreadContext>*>(value);
    if (t_holder == context) t_holder = nullptr;
    (*context)->MarkEnded();
    delete context;
}

void CreateContextKey() { pthread_key_create(&g_contextKey, &ReleaseContext); }

std::shared_ptr<ThreadContext>* ContextSlot() {
    pthread_once(&g_contextKeyOnce, &CreateContextKey);
    return static_cast<std::shared_ptr<ThreadContext>*>(pthread_getspecific(g_contextKey));
}

void InstallContext(std::shared_ptr<ThreadContext> context) {
    pthread_once(&g_contextKeyOnce, &CreateContextKey);
    delete static_cast<std::shared_ptr<ThreadContext>*>(pthread_getspecific(g_contextKey));
    t_holder = new std::shared_ptr<ThreadContext>(std::move(context));
    pthread_setspecific(g_contextKey, t_holder);
}

std::shared_ptr<ThreadContext>& CurrentSlot() {
    if (auto* slot = ContextSlot()) return *slot;
    auto context = std::make_shared<ThreadContext>();
    context->MarkStarted(CurrentThreadId());
    InstallContext(std::move(context));
    return *ContextSlot();
}

}  // namespace

pthread_mutex_t& DispatcherMutex() {
    static Dispatcher dispatcher;
    return dispatcher.mutex;
}

ApcQueue::~ApcQueue() {
    while (pop()) {
    }
}

void ApcQueue::push(std::unique_ptr<ApcNode> node) {
    ApcNode* const added = node.release();
    added->next = nullptr;
    (tail_ ? tail_->next : head_) = added;
    tail_ = added;
}

std::unique_ptr<ApcNode> ApcQueue::pop() {
    std::unique_ptr<ApcNode> node(head_);
    if (node) {
        head_ = node->next;
        if (!head_) tail_ = nullptr;
        node->next = nullptr;
    }
    return node;
}

void ApcQueue::swap(ApcQueue& other) {
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
}

ThreadContext::ThreadContext() = default;

ThreadContext::~ThreadContext() = default;

void ThreadContext::Release(WaitState to) {
    Publish(to);
    FutexWake(waitWord, 1);
}

void ThreadContext::MarkStarted(DWORD tid) {
    std::lock_guard lock(liveLock);
    tid_.store(tid, std::memory_order_release);
    live = true;
}

void ThreadContext::MarkEnded() {
    {
        std::lock_guard lock(liveLock);
        live = false;
    }
    ApcQueue dropped;
    {
        std::lock_guard guard(apcLock);
        ended = true;
        dropped.swap(apcs);
    }
    // `dropped` is freed here, outside the lock, without running anything.
}

ThreadContext& CurrentContext() { return *CurrentSlot(); }

std::shared_ptr<ThreadContext> CurrentContextShared() { return CurrentSlot(); }

void AdoptContext(std::shared_ptr<ThreadContext> context) { InstallContext(std::move(context)); }

void DropContext() {
    pthread_once(&g_contextKeyOnce, &CreateContextKey);
    auto* slot = static_cast<std::shared_ptr<ThreadContext>*>(pthread_getspecific(g_contextKey));
    pthread_setspecific(g_contextKey, nullptr);
    t_holder = nullptr;
    delete slot;
}

}  // namespace platform::detail

namespace platform {

DWORD ThreadRef::Id() const { return context_ ? context_->Id() : 0; }

bool ThreadRef::HasEnded() const {
    if (!context_) return true;
    std::lock_guard guard(context_->apcLock);
    return context_->ended;
}

ThreadRef CurrentThreadRef() { return ThreadRef(detail::CurrentContextShared()); }

namespace {

thread_local DWORD t_threadId = 0;
// A forked child's only thread is the one that forked, under a new id; its context (which the
// waits name their owner by) must carry that id too.
[[maybe_unused]] const int g_threadIdForkHook = pthread_atfork(nullptr, nullptr, [] {
    t_threadId = 0;
    if (auto* holder = detail::t_holder; holder != nullptr && *holder)
        (*holder)->TakeForkedId(static_cast<DWORD>(::gettid()));
});

}  // namespace

DWORD CurrentThreadId() {
    if (t_threadId == 0) t_threadId = static_cast<DWORD>(::gettid());
    return t_threadId;
}

}  // namespace platform
