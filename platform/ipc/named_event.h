#pragma once
// An event that several processes share by name, with the semantics of an in-process Event:
// auto-reset releases exactly one waiter per signal across all processes (two Sets with nobody
// waiting still leave one signal), manual-reset releases every waiter until Reset. It is a
// Waitable, so WaitOne and WaitAny take it together with in-process objects.
//
// The event lives while any process holds it open. An empty name makes an event that only
// this process can reach, as an unnamed one is.
//
// A wait on a named event alone sleeps on the shared sequence word itself, so a Set in another
// process wakes it directly. Only a wait that mixes the event with other objects (or waits
// alertably) needs this process's watcher thread, which is started for the event the first
// time such a wait comes. A Set takes no lock unless a wait of this process is linked to the
// event, so a real-time thread may signal another process's waiters.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/sync/waitable.h"

namespace platform {

namespace detail {
class Segment;
class Watch;
struct SyncState;
}  // namespace detail

class NamedEvent final : public Waitable {
public:
    // Opens the event of that name, or creates it with `mode` and `initiallySet`; an existing
    // event keeps its own mode and state. `existed` (if given) tells which. Nothing, with the
    // last error set, on failure: ERROR_INVALID_HANDLE when the name belongs to another kind
    // of object, ERROR_ACCESS_DENIED when it is not ours alone.
    static std::unique_ptr<NamedEvent> Create(std::u16string_view name, ResetMode mode,
                                              bool initiallySet, bool* existed = nullptr);
    // ERROR_FILE_NOT_FOUND when no event of that name exists.
    static std::unique_ptr<NamedEvent> Open(std::u16string_view name);
    ~NamedEvent() override;

    void Set();
    void Reset();
    bool IsSet() const;
    ResetMode Mode() const { return mode_; }

private:
    class Target;

    NamedEvent(std::unique_ptr<detail::Segment> segment);
    static std::unique_ptr<NamedEvent> Finish(std::unique_ptr<detail::Segment> segment);

    bool IsSignaledLocked(DWORD) const override;
    AcquireResult AcquireLocked(DWORD) override;
    void UndoLocked(DWORD) override;
    void WaitersChangedLocked(bool any) override;
    bool TryAcquireUnlocked(DWORD) override;
    void PrepareSharedWait() override;
    AloneWait WaitAlone(DWORD, const timespec* deadline) override;
    std::size_t AloneWaitersLocked() const override { return aloneWaiters_.load(); }

    // Takes the signal for the caller (auto-reset) or sees it (manual).
    bool TakeSignal() const;
    void Publish();

    const std::unique_ptr<detail::Segment> segment_;
    detail::SyncState& state_;
    const ResetMode mode_;
    // An auto-reset signal taken from the shared word while deciding whether a wait is
    // satisfied, and not yet handed to it (the event's lock).
    mutable bool taken_ = false;
    std::mutex watchMutex_;
    std::unique_ptr<Target> target_;       // watchMutex_
    std::unique_ptr<detail::Watch> watch_;  // watchMutex_
    // Waits sleeping on the shared word; the destructor ends them and waits until they left.
    std::atomic<std::uint32_t> aloneWaiters_{0};
    std::atomic<bool> closing_{false};
    // Whether a wait of this process is linked to the event: a Set takes the event's lock only
    // then, so a Set that nobody here waits for (the period's to another process) takes none.
    std::atomic<bool> linked_{false};
};

}  // namespace platform
