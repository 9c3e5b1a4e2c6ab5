#include "tarn/com/timecode/playback_interrupts.h"

#include <log4cxx/logger.h>

#include "platform/sync/sleep.h"
#include "platform/sync/wait.h"
#include "tarn/com/state/manager_boundary.h"
#include "vncommon/threads/thread_priority.h"

namespace tarn::com {

HRESULT CPlaybackInterrupts::Start(const channel::PlaybackInterruptInfo* block,
                                   platform::Waitable* periodEvent) {
    if (block == nullptr || periodEvent == nullptr) return E_INVALIDARG;
    if (thread_) return E_FAIL;
    periodEvent_ = periodEvent;
    stopEvent_.Reset();
    run_ = true;
    block_ = block;
    thread_ = platform::Thread::Start([this] { return Body(); },
                                      platform::ThreadOptions().Name("Tarn playback interrupt"));
    if (!thread_) {
        run_ = false;
        block_ = nullptr;
        periodEvent_ = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

void CPlaybackInterrupts::Stop() {
    if (!thread_) return;
    run_ = false;
    stopEvent_.Set();
    // A client in its call holds the thread: wait for it rather than abandon a thread that
    // still uses the block and the clients.
    if (thread_->Wait(slowStop_).status == platform::WaitStatus::Timeout)
        LOG4CXX_WARN(ManagerLogger(), "the playback-interrupt thread is slow to end; waiting on");
    thread_->Join();
    thread_.reset();
    block_ = nullptr;
    periodEvent_ = nullptr;
}

DWORD CPlaybackInterrupts::Body() {
    SetThreadAbsolutePriority(0, 31);
    const channel::PlaybackInterruptInfo* block = block_.load();
    auto* info = const_cast<channel::PlaybackInterruptInfo*>(block);
    while (run_.load()) {
        const platform::WaitResult woke = platform::WaitAny({periodEvent_, &stopEvent_});
        if (woke.status != platform::WaitStatus::Signaled) {
            // A failed wait is tried again, without spinning on it.
            platform::Sleep(std::chrono::milliseconds(1));
            continue;
        }
        if (woke.index != 0) continue;
        rounds_.fetch_add(1, std::memory_order_relaxed);
        clients_.ForEach([info](studio::ITarnPlaybackClient* client) {
            // The count first: the engine writes the position before it counts the period.
            const ULONG count =
                std::atomic_ref<std::uint32_t>(info->periodCount).load(std::memory_order_acquire);
            const LONGLONG position =
                std::atomic_ref<std::int64_t>(info->periodPosition).load(std::memory_order_relaxed);
            client->OnPlaybackInterrupt(count, position);
        });
    }
    return 0;
}

}  // namespace tarn::com
