/*
 * Runs direct I/O for one board: a thread waits on the board's block event and hands each block to
 * the client, while a thin adapter turns the board calls into calls on the kernel handler. Start
 * and Stop share run_, stop_ and threadId_ with Body, and lock_ keeps two host threads from
 * starting and joining at once. The thread keeps a plain pointer to the board, so the board must
 * live until the run has ended.
 */
#include "tarn/com/direct_io/direct_io.h"

#include <cstring>

#include "platform/sync/priority.h"
#include "platform/sync/wait.h"
#include "tarn/kernel/dspcard/tm_playback.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/threads/thread_priority.h"

namespace tarn::com {
namespace {

constexpr int kDirectIOPriorityLevel = 31;

// The card driver's record and the host's have one size; the host sees the driver's words.
static_assert(sizeof(kernel::TMDirectIODescriptor) == sizeof(tagTarnDirectIODescriptor));

class HandlerDirectIOBoard final : public IDirectIOBoard {
public:
    explicit HandlerDirectIOBoard(kernel::CKernelHandler& handler) : handler_(handler) {}

    HRESULT SetFirstRing(ULONG ring, ULONG on) override {
        return handler_.SetDirectIOFirstRing(ring, on);
    }
    HRESULT SetSecondRing(ULONG ring, ULONG on) override {
        return handler_.SetDirectIOSecondRing(ring, on);
    }
    HRESULT Open(tagTarnDirectIODescriptor& d) override {
        return Call(d, &kernel::CKernelHandler::OpenDirectIO);
    }
    HRESULT Close(tagTarnDirectIODescriptor& d) override {
        return Call(d, &kernel::CKernelHandler::CloseDirectIO);
    }
    HRESULT GetInfo(tagTarnDirectIODescriptor& d) override {
        return Call(d, &kernel::CKernelHandler::GetDirectIOInfo);
    }
    HRESULT SignalInput(tagTarnDirectIODescriptor& d) override {
        return Call(d, &kernel::CKernelHandler::SignalDirectIOInput);
    }
    HRESULT SignalOutput(tagTarnDirectIODescriptor& d) override {
        return Call(d, &kernel::CKernelHandler::SignalDirectIOOutput);
    }
    HRESULT SendDCCommand(ULONG command, ULONG argument) override {
        return handler_.SendDCCommand(command, argument, nullptr);
    }
    platform::Waitable* BlockEvent() override {
        platform::Waitable* event = nullptr;
        return handler_.GetDirectIOBlockEvent(&event) == S_OK ? event : nullptr;
    }

private:
    HRESULT Call(tagTarnDirectIODescriptor& d,
                 HRESULT (kernel::CKernelHandler::*op)(kernel::TMDirectIODescriptor*)) {
        kernel::TMDirectIODescriptor record;
        std::memcpy(&record, &d, sizeof record);
        const HRESULT hr = (handler_.*op)(&record);
        // Copied back whatever the result, so after a failure the caller sees what the handler
        // left in the record.
        std::memcpy(&d, &record, sizeof record);
        return hr;
    }

    kernel::CKernelHandler& handler_;
};

}  // namespace

std::unique_ptr<IDirectIOBoard> MakeHandlerDirectIOBoard(kernel::CKernelHandler& handler) {
    return std::make_unique<HandlerDirectIOBoard>(handler);
}

HRESULT CDirectIORunner::Start(ITarnDirectIOClient* client, IDirectIOBoard* board,
                               const tagTarnDirectIODescriptor& descriptor) {
    if (client == nullptr || board == nullptr) return E_INVALIDARG;
    // Tested before lock_ is taken, because a stop on another thread may hold lock_ while it joins
    // this one. It also keeps a client that has just stopped its own run from reaching the join
    // below, where the thread would wait for itself.
    if (OnRunnerThread()) return E_FAIL;
    std::lock_guard guard(lock_);
    if (run_.load()) return E_FAIL;
    // A run its client stopped from its own call ended on its own; reclaim it.
    if (thread_.joinable()) thread_.join();
    stop_.Reset();
    // A block signalled while no run was going belongs to no run: the new one starts with the
    // driver's next block.
    if (platform::Waitable* block = board->BlockEvent())
        platform::WaitOne(*block, std::chrono::milliseconds(0));
    blocks_.store(0);
    // run_ must be true before the thread exists, as Body tests it on entry; set later, the run
    // could end before its first block.
    run_.store(true);
    platform::com::ComPtr<ITarnDirectIOClient> held(client);
    try {
        thread_ = std::thread(&CDirectIORunner::Body, this, std::move(held), board, descriptor);
    } catch (const std::system_error&) {
        run_.store(false);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CDirectIORunner::Stop() {
    if (OnRunnerThread()) {
        run_.store(false);
        stop_.Set();
        return S_OK;
    }
    std::lock_guard guard(lock_);
    // run_ falls before stop_ is set. stop_ resets itself when a wait takes it, so in the other
    // order the thread could wake, still find run_ true and wait again, with the join waiting on
    // it.
    run_.store(false);
    stop_.Set();
    if (thread_.joinable()) thread_.join();
    return S_OK;
}

void CDirectIORunner::Body(platform::com::ComPtr<ITarnDirectIOClient> client,
                           IDirectIOBoard* board, tagTarnDirectIODescriptor descriptor) {
    threadId_.store(std::this_thread::get_id());
    SetThreadAbsolutePriority(THREAD_PRIORITY_TIME_CRITICAL, kDirectIOPriorityLevel);
    platform::Waitable* block = board->BlockEvent();
    while (block != nullptr && run_.load()) {
        const platform::WaitResult woke = platform::WaitAny({block, &stop_});
        if (woke.status != platform::WaitStatus::Signaled) break;
        // A wake by stop_ goes back to the loop test, which reads run_. A block that arrives once
        // run_ is false is dropped, not handed to the client.
        if (woke.index != 0 || !run_.load()) continue;
        board->GetInfo(descriptor);
        board->SignalInput(descriptor);
        client->OnDirectIOBlock(&descriptor);
        board->SignalOutput(descriptor);
        blocks_.fetch_add(1);
    }
    run_.store(false);
    // The client goes before the thread does, so a stop that joined finds it released.
    client.Reset();
    // Cleared last: releasing the client may run its code, and a Stop from there must still be
    // seen as coming from this thread, or it would join itself.
    threadId_.store(std::thread::id{});
}

}  // namespace tarn::com
