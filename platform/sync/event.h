#pragma once
// An in-process event. Auto-reset releases exactly one waiter per signal (two Sets with nobody
// waiting still leave one signal); manual-reset releases every waiter until Reset.

#include "platform/sync/waitable.h"

namespace platform {

class Event final : public Waitable {
public:
    explicit Event(ResetMode mode, bool initiallySet = false);

    void Set();
    void Reset();
    // Releases whoever waits right now (one for auto-reset, all for manual) and leaves the
    // event clear either way.
    void Pulse();
    bool IsSet() const;
    ResetMode Mode() const { return mode_; }

private:
    bool IsSignaledLocked(DWORD) const override { return signaled_; }
    AcquireResult AcquireLocked(DWORD) override;

    const ResetMode mode_;
    bool signaled_;
};

}  // namespace platform
