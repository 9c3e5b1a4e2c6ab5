#include "platform/ipc/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/hresult.h"
#include "platform/ipc/futex.h"
#include "platform/ipc/segment.h"
#include "platform/ipc/watcher.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/thread_ref.h"

namespace platform {
namespace {

// The process id, read once and again in a forked child.
std::atomic<std::uint32_t> g_processId{0};
[[maybe_unused]] const int g_processIdForkHook =
    pthread_atfork(nullptr, nullptr, [] { g_processId.store(0, std::memory_order_relaxed); });

std::uint32_t ProcessId() {
    std::uint32_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        id = static_cast<std::uint32_t>(getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

std::uint64_t OwnerWord(DWORD threadId) {
    return (static_cast<std::uint64_t>(ProcessId()) << 32) | threadId;
}

bool IsFree(std::uint64_t owner) { return owner == 0 || owner == detail::kAbandonedFree; }

// Whether thread `tid` of process `pid` still runs. Only a clear "no such thread" counts as
// dead; any other failure to look is taken as alive, so a busy machine never steals a mutex.
bool ThreadAlive(std::uint64_t owner) {
    const auto pid = static_cast<std::uint32_t>(owner >> 32);
    const auto tid = static_cast<std::uint32_t>(owner);
    if (pid == 0 || tid == 0 || pid > 0x7FFFFFFF || tid > 0x7FFFFFFF) return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/task/%u/stat", pid, tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return !(errno == ENOENT || errno == ESRCH);
    char text[512];
    ssize_t n;
    do {
        n = read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return n < 0 ? errno != ESRCH : false;
    text[n] = '\0';
    // The state follows the command name, which may itself hold parentheses.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0') return true;
    const char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

class NamedMutex::Target final : public detail::WatchTarget {
public:
    explicit Target(NamedMutex& mutex) : mutex_(mutex) {}
    void OnSharedChange() override {
        StateLock lock(mutex_);
        mutex_.NotifyLocked();
    }
    // Always: taking a free mutex moves no word that would wake the watcher to start polling.
    bool NeedsPoll() const override { return true; }
    void Poll() override { mutex_.ReclaimIfOwnerDied(); }

private:
    NamedMutex& mutex_;
};

NamedMutex::NamedMutex(std::unique_ptr<detail::Segment> segment)
    : segment_(std::move(segment)), state_(segment_->Header().sync) {}

std::unique_ptr<NamedMutex> NamedMutex::Finish(std::unique_ptr<detail::Segment> segment) {
    if (!segment) return nullptr;
    std::unique_ptr<NamedMutex> mutex(new NamedMutex(std::move(segment)));
    // Watched even when private: only the watcher notices that an owning thread ended.
    mutex->target_ = std::make_unique<Target>(*mutex);
    mutex->watch_ = detail::Watch::Start(mutex->state_.sequence, *mutex->target_);
    if (!mutex->watch_) return nullptr;
    return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::u16string_view name, bool initiallyOwned,
                                               bool* existed) {
    const auto init = [&](detail::ObjectHeader& header) {
        if (initiallyOwned) {
            header.sync.owner.store(OwnerWord(CurrentThreadId()));
            header.sync.recursion.store(1);
        }
    };
    bool found = false;
    auto segment = name.empty()
                       ? detail::Segment::CreatePrivate(detail::ObjectKind::Mutex, 0, init)
                       : detail::Segment::CreateOrOpen(name, detail::ObjectKind::Mutex, 0, init,
                                                       found);
    auto mutex = Finish(std::move(segment));
    if (mutex && existed) *existed = found;
    return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name) {
    return Finish(detail::Segment::OpenExisting(name, detail::ObjectKind::Mutex));
}

NamedMutex::~NamedMutex() {
    RetireWaits();
    watch_.reset();
}

void NamedMutex::Publish() {
    // Ordered after the change of the owner word: a waiter counted after this look has yet
    // to look at the owner, and finds the change there.
    state_.sequence.fetch_add(1);
    if (segment_->IsNamed() && state_.waiters.load() != 0) detail::FutexWakeAll(state_.sequence);
}

void NamedMutex::WaitersChangedLocked(bool any) {
    if (any)
        state_.waiters.fetch_add(1);
    else
        state_.waiters.fetch_sub(1);
}

bool NamedMutex::TryAcquireUnlocked(DWORD threadId) {
    // Only the plain case: a free mutex nobody abandoned. Recursion and abandonment take the
    // locked path, which reports them.
    std::uint64_t expected = 0;
    if (!state_.owner.compare_exchange_strong(expected, OwnerWord(threadId))) return false;
    state_.recursion.store(1);
    // Taken without the object's lock, so counted here; every other way takes that lock.
    NoteLockEntered();
    return true;
}

bool NamedMutex::Release() {
    const std::uint64_t me = OwnerWord(CurrentThreadId());
    {
        StateLock lock(*this);
        if (state_.owner.load() != me || claimed_) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        const std::uint32_t recursion = state_.recursion.load();
        if (recursion > 1) {
            state_.recursion.store(recursion - 1);
            return true;
        }
        state_.recursion.store(0);
        state_.owner.store(0);
        NotifyLocked();
    }
    Publish();
    return true;
}

bool NamedMutex::IsOwnedByCurrentThread() const {
    StateLock lock(*this);
    return state_.owner.load() == OwnerWord(CurrentThreadId()) && !claimed_;
}

bool NamedMutex::IsSignaledLocked(DWORD threadId) const {
    const std::uint64_t me = OwnerWord(threadId);
    std::uint64_t owner = state_.owner.load();
    if (owner == me) return true;
    // Claimed here in one step so that no other process can take it between the decision and
    // the hand-over in AcquireLocked.
    while (IsFree(owner)) {
        if (state_.owner.compare_exchange_weak(owner, me)) {
            claimed_ = true;
            claimedAbandoned_ = owner == detail::kAbandonedFree;
            return true;
        }
    }
    return false;
}

AcquireResult NamedMutex::AcquireLocked(DWORD) {
    if (claimed_) {
        claimed_ = false;
        state_.recursion.store(1);
        return claimedAbandoned_ ? AcquireResult::Abandoned : AcquireResult::Acquired;
    }
    state_.recursion.fetch_add(1);
    return AcquireResult::Acquired;
}

void NamedMutex::UndoLocked(DWORD threadId) {
    if (!claimed_) return;
    claimed_ = false;
    std::uint64_t me = OwnerWord(threadId);
    state_.owner.compare_exchange_strong(me, claimedAbandoned_ ? detail::kAbandonedFree : 0);
    Publish();
}

void NamedMutex::ReclaimIfOwnerDied() {
    std::uint64_t owner = state_.owner.load();
    if (IsFree(owner) || ThreadAlive(owner)) return;
    if (!state_.owner.compare_exchange_strong(owner, detail::kAbandonedFree)) return;
    {
        StateLock lock(*this);
        NotifyLocked();
    }
    Publish();
}

}  // namespace platform
