#pragma once
// Tarn's end of the host-to-core command channel: it creates "SM_Controller", its four events
// and (when asked) "SMM_Allocator", sends one command at a time to Vorak and waits for the
// answer, and serves the target-to-host mailbox on a thread of its own.
//
// Nothing here waits without bound: every exchange has a time-out, and a peer check (Vorak's
// process still running) is asked while waiting, so a Vorak that died or hangs gives an error
// rather than a stuck host. After an exchange that got no answer, the next one first waits for
// that late answer, so that answers never get out of step with their commands.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "vncommon/channel/rtx_command_block.h"

namespace tarn::kernel {

// Vorak gave no answer in time.
inline constexpr HRESULT RTX_E_TIMEOUT = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
// Vorak's process has ended.
inline constexpr HRESULT RTX_E_PEER_GONE = HRESULT_FROM_WIN32(1067);

// A block shared with Vorak could not be had: a box titled "Tarn" says
// "Tessel: <block> memory error\n", with the advice on "NonPagedPoolSize" after it when asked
// for and the machine's memory management has that value set (not 0).
void ReportTesselMemoryError(std::u16string_view block, bool poolAdvice);

class CRtxFullDuplexController {
public:
    static constexpr std::chrono::milliseconds kDefaultExchangeTimeout{10000};
    // How long a stop waits for Vorak to quit and then to set "E_DIED_AudioEngine".
    static constexpr std::chrono::milliseconds kDiedTimeout{20000};
    // How often the peer check is asked while waiting.
    static constexpr std::chrono::milliseconds kPeerCheckInterval{50};
    // How often a claim of the mailbox is tried again while the core writes an answer.
    static constexpr std::chrono::microseconds kClaimRetry{50};
    // "SMM_Allocator" when the host creates it and nobody chose another size.
    static constexpr std::size_t kDefaultAllocatorSize = std::size_t{256} << 20;

    explicit CRtxFullDuplexController(LONG parameter);
    virtual ~CRtxFullDuplexController();
    CRtxFullDuplexController(const CRtxFullDuplexController&) = delete;
    CRtxFullDuplexController& operator=(const CRtxFullDuplexController&) = delete;

    // Creates the channel (and "SMM_Allocator" when asked) and starts the service thread. False,
    // with nothing started, on any failure.
    virtual bool Start(bool createAllocator);
    // Sends the exit command, waits for Vorak to quit the target-to-host mailbox and then for
    // "E_DIED_AudioEngine" (each within kDiedTimeout, less when the peer check finds Vorak
    // gone), and closes everything. S_OK, or why Vorak's end could not be seen. A channel that
    // was never started sends nothing and only closes.
    virtual HRESULT Stop();
    virtual bool CreateSharedMemory(bool createAllocator);
    virtual bool CreateEvents();
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    virtual void ProcessMessage(channel::RtxCommandBlock* /*block*/) {}

    // One command and its answer. -1 for a length above the payload (the channel is not
    // touched), E_FAIL from inside an exchange of the same thread or on a closed channel,
    // RTX_E_TIMEOUT or RTX_E_PEER_GONE when no answer came; otherwise Vorak's result.
    LONG ExchangeCommand(LONG command, LONG subCommand, LONG argument1, LONG argument2,
                         LONG argument3, const void* input, DWORD inputLength, void* output,
                         DWORD outputLength);
    LONG SendCommand(LONG command, LONG subCommand = 0, const void* input = nullptr,
                     DWORD inputLength = 0, void* output = nullptr, DWORD outputLength = 0);

    // Before Start.
    void SetAllocatorSize(std::size_t bytes) { allocatorBytes_ = bytes; }
    void SetExchangeTimeout(std::chrono::milliseconds timeout) { exchangeTimeout_ = timeout; }
    // Answers false once Vorak's process has ended. Asked from inside exchanges and the stop,
    // under the channel's lock.
    void SetPeerCheck(std::function<bool()> peerAlive) { peerAlive_ = std::move(peerAlive); }

    bool IsStarted() const { return started_; }
    // The allocator heap as mapped here (after the size word) and its size; null and 0 when
    // this channel did not create it.
    BYTE* AllocatorHeap() const { return allocatorHeap_; }
    DWORD AllocatorHeapSize() const { return allocatorHeapSize_; }

protected:
    enum class Wait { Signaled, Timeout, PeerGone, Failed };
    // Waits for `event` in slices, asking the peer check between them.
    Wait WaitForPeer(platform::Waitable& event, std::chrono::milliseconds timeout);
    void EndServiceThread();
    void CloseChannel();

    bool started_ = false;
    LONG parameter_;
    std::unique_ptr<platform::SharedMemory> channelMemory_;
    channel::RtxControllerMemory* mailboxes_ = nullptr;
    channel::RtxCommandBlock* hostToTarget_ = nullptr;
    std::unique_ptr<platform::NamedEvent> h2tGo_;
    std::unique_ptr<platform::NamedEvent> h2tDone_;
    channel::RtxCommandBlock* targetToHost_ = nullptr;
    std::unique_ptr<platform::NamedEvent> t2hGo_;
    std::unique_ptr<platform::NamedEvent> t2hDone_;
    std::size_t allocatorBytes_ = kDefaultAllocatorSize;
    std::unique_ptr<platform::SharedMemory> allocatorMemory_;
    // Vorak's debug print ring, made here and only written there, so that it goes with the
    // channel even when Vorak is killed.
    std::unique_ptr<platform::SharedMemory> printRing_;
    BYTE* allocatorHeap_ = nullptr;
    DWORD allocatorHeapSize_ = 0;
    std::unique_ptr<platform::Thread> serviceThread_;
    std::unique_ptr<platform::Event> terminated_;
    platform::Event stopService_{platform::ResetMode::Manual};
    // Makes each exchange atomic and in order.
    platform::CriticalSection lock_;
    // The last exchange got no answer; its done event may still come.
    bool answerPending_ = false;
    std::chrono::milliseconds exchangeTimeout_ = kDefaultExchangeTimeout;
    std::function<bool()> peerAlive_;

private:
    DWORD ThreadProc();
};

// Makes an engine left from an earlier run quit: the channel opened, never created.
class CRtxFullDuplexController_killer : public CRtxFullDuplexController {
public:
    explicit CRtxFullDuplexController_killer(LONG parameter)
        : CRtxFullDuplexController(parameter) {}
    bool CreateSharedMemory(bool createAllocator) override;
};

}  // namespace tarn::kernel
