#pragma once
// The playback-interrupt thread: waits for the engine's period event and calls every playback
// client once per wake with the periods-completed count and the period's position from the
// interrupt-info block. The clients are called under the list's lock, on this thread only.

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/core/types.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "tarn/com/timecode/sync_clients.h"
#include "tarn/studio/studio_interfaces.h"
#include "vncommon/channel/playback_layout.h"

namespace tarn::com {

using PlaybackClientList = CClientList<studio::ITarnPlaybackClient>;

class CPlaybackInterrupts {
public:
    explicit CPlaybackInterrupts(PlaybackClientList& clients) : clients_(clients) {}
    ~CPlaybackInterrupts() { Stop(); }
    CPlaybackInterrupts(const CPlaybackInterrupts&) = delete;
    CPlaybackInterrupts& operator=(const CPlaybackInterrupts&) = delete;

    // Starts the thread on `block` (which outlives the thread) and the block's period event.
    // E_INVALIDARG without either; E_FAIL when running already or the thread cannot start.
    HRESULT Start(const channel::PlaybackInterruptInfo* block, platform::Waitable* periodEvent);
    // Wakes the thread and waits for its end, past any client call in progress (said in the
    // log when that takes longer than `slowStop`). Nothing the second time.
    void Stop();
    void SetSlowStopWarning(std::chrono::milliseconds after) { slowStop_ = after; }

    // The block while the thread runs, else null.
    const channel::PlaybackInterruptInfo* Block() const { return block_.load(); }
    // Rounds of calls made (a period seen), for tests and the benchmark.
    ULONG Rounds() const { return rounds_.load(std::memory_order_relaxed); }

private:
    DWORD Body();

    PlaybackClientList& clients_;
    std::atomic<const channel::PlaybackInterruptInfo*> block_{nullptr};
    platform::Waitable* periodEvent_ = nullptr;
    platform::Event stopEvent_{platform::ResetMode::Auto};
    std::atomic<bool> run_{false};
    std::atomic<ULONG> rounds_{0};
    std::unique_ptr<platform::Thread> thread_;
    std::chrono::milliseconds slowStop_{10000};
};

}  // namespace tarn::com
