#pragma once
// A recursive mutex that several processes share by name. It is a Waitable: a wait that is
// satisfied makes the waiting thread its owner (again, for the owner itself). When the owning
// thread ends or its process dies without releasing it, the next wait to get it reports
// Abandoned and owns it anyway.
//
// Ownership goes to waiters through the same dispatcher as every other wait, so a named mutex
// can stand in a WaitAny with events; the price is that it gives no priority inheritance across
// processes. Death of an owner is noticed within a few tens of milliseconds by any process
// that holds the mutex open.

#include <memory>
#include <string_view>

#include "platform/sync/waitable.h"

namespace platform {

namespace detail {
class Segment;
class Watch;
struct SyncState;
}  // namespace detail

class NamedMutex final : public Waitable {
public:
    // Opens the mutex of that name, or creates it, owned by the calling thread when
    // `initiallyOwned` (an existing mutex is never taken by this call). Errors as for
    // NamedEvent::Create. An empty name makes a mutex only this process can reach.
    static std::unique_ptr<NamedMutex> Create(std::u16string_view name, bool initiallyOwned,
                                              bool* existed = nullptr);
    static std::unique_ptr<NamedMutex> Open(std::u16string_view name);
    // Closing does not release: a mutex still owned stays so until its owner releases it or
    // ends.
    ~NamedMutex() override;

    // Gives up one level of ownership. False with ERROR_NOT_OWNER if the calling thread does
    // not own it.
    bool Release();
    bool IsOwnedByCurrentThread() const;

private:
    class Target;

    explicit NamedMutex(std::unique_ptr<detail::Segment> segment);
    static std::unique_ptr<NamedMutex> Finish(std::unique_ptr<detail::Segment> segment);

    bool IsSignaledLocked(DWORD threadId) const override;
    AcquireResult AcquireLocked(DWORD threadId) override;
    void UndoLocked(DWORD threadId) override;
    void WaitersChangedLocked(bool any) override;
    bool TryAcquireUnlocked(DWORD threadId) override;

    // Frees the mutex if its owner is gone; on the watcher thread.
    void ReclaimIfOwnerDied();
    void Publish();

    const std::unique_ptr<detail::Segment> segment_;
    detail::SyncState& state_;
    // A claim made while deciding a wait and not yet handed to it (the mutex's lock).
    mutable bool claimed_ = false;
    mutable bool claimedAbandoned_ = false;
    std::unique_ptr<Target> target_;
    std::unique_ptr<detail::Watch> watch_;
};

}  // namespace platform
