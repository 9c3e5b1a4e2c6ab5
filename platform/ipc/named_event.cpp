#include "platform/ipc/named_event.h"

#include <time.h>

#include "platform/core/hresult.h"
#include "platform/ipc/futex.h"
#include "platform/ipc/segment.h"
#include "platform/ipc/watcher.h"

namespace platform {

class NamedEvent::Target final : public detail::WatchTarget {
public:
    explicit Target(NamedEvent& event) : event_(event) {}
    void OnSharedChange() override {
        StateLock lock(event_);
        event_.NotifyLocked();
    }

private:
    NamedEvent& event_;
};

NamedEvent::NamedEvent(std::unique_ptr<detail::Segment> segment)
    : segment_(std::move(segment)),
      state_(segment_->Header().sync),
      mode_(state_.resetMode == 1 ? ResetMode::Manual : ResetMode::Auto) {}

std::unique_ptr<NamedEvent> NamedEvent::Finish(std::unique_ptr<detail::Segment> segment) {
    if (!segment) return nullptr;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(segment)));
}

std::unique_ptr<NamedEvent> NamedEvent::Create(std::u16string_view name, ResetMode mode,
                                               bool initiallySet, bool* existed) {
    const auto init = [&](detail::ObjectHeader& header) {
        header.sync.resetMode = mode == ResetMode::Manual ? 1 : 0;
        header.sync.signaled.store(initiallySet ? 1 : 0);
    };
    bool found = false;
    auto segment = name.empty()
                       ? detail::Segment::CreatePrivate(detail::ObjectKind::Event, 0, init)
                       : detail::Segment::CreateOrOpen(name, detail::ObjectKind::Event, 0, init,
                                                       found);
    auto event = Finish(std::move(segment));
    if (event && existed) *existed = found;
    return event;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::u16string_view name) {
    return Finish(detail::Segment::OpenExisting(name, detail::ObjectKind::Event));
}

NamedEvent::~NamedEvent() {
    RetireWaits();
    closing_.store(true);
    while (aloneWaiters_.load() != 0) {
        state_.sequence.fetch_add(1);
        detail::FutexWakeAll(state_.sequence);
        const timespec pause{0, 50'000};
        nanosleep(&pause, nullptr);
    }
    {
        std::lock_guard guard(watchMutex_);
        watch_.reset();
    }
    StateLock lock(*this);
    // A signal taken but never handed on goes back, so no other waiter loses it.
    if (taken_) {
        taken_ = false;
        state_.signaled.store(1);
        Publish();
    }
}

void NamedEvent::Publish() {
    state_.sequence.fetch_add(1);
    if (segment_->IsNamed()) detail::FutexWakeAll(state_.sequence);
}

void NamedEvent::PrepareSharedWait() {
    if (!segment_->IsNamed()) return;
    std::lock_guard guard(watchMutex_);
    if (watch_) return;
    target_ = std::make_unique<Target>(*this);
    watch_ = detail::Watch::Start(state_.sequence, *target_);
}

bool NamedEvent::TakeSignal() const {
    if (mode_ == ResetMode::Manual) return state_.signaled.load() != 0;
    std::uint32_t current = state_.signaled.load();
    while (current != 0) {
        if (state_.signaled.compare_exchange_weak(current, 0)) return true;
    }
    return false;
}

bool NamedEvent::TryAcquireUnlocked(DWORD) { return TakeSignal(); }

Waitable::AloneWait NamedEvent::WaitAlone(DWORD, const timespec* deadline) {
    // A private event has no word another process moves; its waits link as in-process ones.
    if (!segment_->IsNamed()) return AloneWait::NotSupported;
    aloneWaiters_.fetch_add(1);
    AloneWait result = AloneWait::TimedOut;
    for (;;) {
        // The sequence is read before the signal: a Set after that read moves it.
        const std::uint32_t seen = state_.sequence.load();
        if (TakeSignal()) {
            result = AloneWait::Signaled;
            break;
        }
        if (closing_.load()) {
            result = AloneWait::Failed;
            break;
        }
        if (!detail::FutexWaitShared(state_.sequence, seen, deadline)) {
            if (TakeSignal()) result = AloneWait::Signaled;
            break;
        }
    }
    aloneWaiters_.fetch_sub(1);
    return result;
}

void NamedEvent::Set() {
    state_.signaled.store(1);
    // A wait of this process links itself before it looks at the signal: when none was linked
    // as the signal went in, a wait still to come finds it. Only a linked one needs the lock.
    if (linked_.load()) {
        StateLock lock(*this);
        NotifyLocked();
    }
    // Waits on the word alone and the watchers of other processes, through the sequence.
    Publish();
}

void NamedEvent::WaitersChangedLocked(bool any) { linked_.store(any); }

void NamedEvent::Reset() {
    StateLock lock(*this);
    state_.signaled.store(0);
    taken_ = false;
}

bool NamedEvent::IsSet() const {
    StateLock lock(*this);
    return taken_ || state_.signaled.load() != 0;
}

bool NamedEvent::IsSignaledLocked(DWORD) const {
    if (taken_) return true;
    if (mode_ == ResetMode::Manual) return state_.signaled.load() != 0;
    // Taking the signal here, in one step, is what makes each one go to a single waiter of
    // all the processes; AcquireLocked then hands it to the waiter being decided.
    taken_ = TakeSignal();
    return taken_;
}

void NamedEvent::UndoLocked(DWORD) {
    if (!taken_) return;
    taken_ = false;
    state_.signaled.store(1);
    // Someone elsewhere may have looked while it was taken.
    Publish();
}

AcquireResult NamedEvent::AcquireLocked(DWORD) {
    taken_ = false;
    return AcquireResult::Acquired;
}

}  // namespace platform
