#pragma once
// The direct-I/O run of the DSP cards: a thread at absolute priority 31 that waits for board
// 0's block event and calls the host's client once per block, between telling the driver that
// the input was taken and that the output is ready. The client's samples reach the board as
// it wrote them.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/sync/event.h"
#include "tarn/com/state/direct_io_interfaces.h"

namespace tarn::kernel {
class CKernelHandler;
}

namespace tarn::com {

// What direct I/O needs of board 0.
class IDirectIOBoard {
public:
    virtual ~IDirectIOBoard() = default;
    virtual HRESULT SetFirstRing(ULONG ring, ULONG on) = 0;
    virtual HRESULT SetSecondRing(ULONG ring, ULONG on) = 0;
    virtual HRESULT Open(tagTarnDirectIODescriptor& descriptor) = 0;
    virtual HRESULT Close(tagTarnDirectIODescriptor& descriptor) = 0;
    virtual HRESULT GetInfo(tagTarnDirectIODescriptor& descriptor) = 0;
    virtual HRESULT SignalInput(tagTarnDirectIODescriptor& descriptor) = 0;
    virtual HRESULT SignalOutput(tagTarnDirectIODescriptor& descriptor) = 0;
    virtual HRESULT SendDCCommand(ULONG command, ULONG argument) = 0;
    // What the driver signals when a block is ready; null when there is none.
    virtual platform::Waitable* BlockEvent() = 0;
};

// Board 0 of the DSP cards through its handler (and the card driver behind its back-end).
std::unique_ptr<IDirectIOBoard> MakeHandlerDirectIOBoard(kernel::CKernelHandler& handler);

class CDirectIORunner {
public:
    CDirectIORunner() = default;
    ~CDirectIORunner() { Stop(); }
    CDirectIORunner(const CDirectIORunner&) = delete;
    CDirectIORunner& operator=(const CDirectIORunner&) = delete;

    // Starts the thread on a copy of `descriptor`; holds a reference on `client` until the
    // thread ends. E_FAIL while a run is on or from the direct-I/O thread itself.
    HRESULT Start(ITarnDirectIOClient* client, IDirectIOBoard* board,
                  const tagTarnDirectIODescriptor& descriptor);
    // Ends the run: wakes the thread and joins it. On the direct-I/O thread (a client stopping
    // from its own call) it only asks the thread to end, which it does once the call returns.
    HRESULT Stop();
    bool Running() const { return run_.load(); }
    bool OnRunnerThread() const { return std::this_thread::get_id() == threadId_.load(); }
    // Blocks the thread has handed to the client.
    ULONG Blocks() const { return blocks_.load(); }

private:
    void Body(platform::com::ComPtr<ITarnDirectIOClient> client, IDirectIOBoard* board,
              tagTarnDirectIODescriptor descriptor);

    std::mutex lock_;
    std::atomic<bool> run_{false};
    std::atomic<std::thread::id> threadId_{};
    std::atomic<ULONG> blocks_{0};
    platform::Event stop_{platform::ResetMode::Auto};
    std::thread thread_;
};

}  // namespace tarn::com
