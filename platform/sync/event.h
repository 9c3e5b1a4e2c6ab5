#pragma once
// An in-process event. Auto-reset releases exactly one waiter per signal (two Sets with nobody
// waiting still leave one signal); manual-reset releases every waiter until Reset.
//
// The state is one word: the signal and whether any wait is linked. A Set with nobody waiting
// and a wait that finds the signal are one atomic operation each; only a Set that finds a wait
// linked takes the event's lock to hand the signal over.

#include <atomic>
#include <cstdint>

#include "platform/sync/waitable.h"

namespace platform {

class Event final : public Waitable {
public:
    explicit Event(ResetMode mode, bool initiallySet = false);
    ~Event() override;

    void Set();
    void Reset();
    // Releases whoever waits right now (one for auto-reset, all for manual) and leaves the
    // event clear either way.
    void Pulse();
    bool IsSet() const;
    ResetMode Mode() const { return mode_; }

private:
    static constexpr std::uint32_t kSignaled = 1;
    static constexpr std::uint32_t kWaiters = 2;

    bool IsSignaledLocked(DWORD) const override;
    AcquireResult AcquireLocked(DWORD) override;
    void UndoLocked(DWORD) override;
    void WaitersChangedLocked(bool any) override;
    bool TryAcquireUnlocked(DWORD) override;

    const ResetMode mode_;
    mutable std::atomic<std::uint32_t> word_;
    // An auto-reset signal taken off the word for the wait being decided (event's lock).
    mutable bool taken_ = false;
};

}  // namespace platform
