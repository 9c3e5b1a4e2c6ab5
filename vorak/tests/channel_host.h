/*
 * Plays the host in a two-mailbox exchange. Start lays out the shared memory and events, then runs
 * a service thread. After that SendCommand drives the host-to-target mailbox on the caller's
 * thread while Serve answers the target-to-host mailbox on its own, so Vorak can call back while a
 * command is still waiting for its answer. Stop ends the exchange in order, and Close releases the
 * shared objects once the thread has ended.
 */
#pragma once
// The host's end of the command channel for tests that run Vorak's controller in this process:
// written against the channel's layout only, as any host would be. It creates the mailboxes,
// the allocator and the four events, sends one command at a time and serves the
// target-to-host mailbox until Vorak's quit request.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/hresult.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/rtx_command_block.h"

namespace vorak::test {

class ChannelHost {
public:
    // No answer within the exchange time-out.
    static constexpr HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

    ~ChannelHost() { Close(); }

    // Read only by Start, so set it beforehand. It must exceed kAllocatorHeapOffset, because the
    // heap size is an unsigned difference of the two.
    void SetAllocatorSize(std::size_t bytes) { allocatorBytes_ = bytes; }
    void SetExchangeTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // Null unless Start(true) has made the allocator, and null again after Close.
    BYTE* AllocatorHeap() const { return heap_; }
    DWORD AllocatorHeapSize() const { return heapSize_; }

    // On false, whatever was already created stays in the members until Close, which the
    // destructor also runs.
    bool Start(bool withAllocator) {
        using channel::RtxControllerMemory;
        memory_ = platform::SharedMemory::Create(channel::kControllerMemoryName,
                                                 sizeof(RtxControllerMemory));
        if (!memory_) return false;
        auto* mailboxes = static_cast<RtxControllerMemory*>(memory_->Data());
        std::memset(mailboxes, 0, sizeof *mailboxes);
        mailboxes_ = mailboxes;
        h2t_ = &mailboxes->hostToTarget;
        t2h_ = &mailboxes->targetToHost;
        if (withAllocator) {
            allocator_ = platform::SharedMemory::Create(channel::kAllocatorMemoryName,
                                                        allocatorBytes_);
            if (!allocator_) return false;
            auto* base = static_cast<BYTE*>(allocator_->Data());
            heapSize_ = static_cast<DWORD>(allocatorBytes_ - channel::kAllocatorHeapOffset);
            // The heap's size goes into the first bytes of the block, and the heap itself starts
            // at kAllocatorHeapOffset.
            std::memcpy(base, &heapSize_, sizeof heapSize_);
            heap_ = base + channel::kAllocatorHeapOffset;
        }
        // Auto reset lets one wait use up one signal, so each Set stands for a single request or
        // answer.
        const auto make = [](const char16_t* name) {
            return platform::NamedEvent::Create(name, platform::ResetMode::Auto, false);
        };
        h2tGo_ = make(channel::kH2TGoEventName);
        h2tDone_ = make(channel::kH2TDoneEventName);
        t2hGo_ = make(channel::kT2HGoEventName);
        t2hDone_ = make(channel::kT2HDoneEventName);
        if (!h2tGo_ || !h2tDone_ || !t2hGo_ || !t2hDone_) return false;
        // Both events are manual-reset and may still be set from an earlier run. They are cleared
        // before the thread starts, or Serve would leave at once.
        stop_.Reset();
        quit_.Reset();
        service_ = platform::Thread::Start([this] { return Serve(); });
        return service_ != nullptr;
    }

    // The command's result, or kTimeout when Vorak does not answer in time.
    LONG SendCommand(LONG type, LONG subType = 0, const void* input = nullptr,
                     std::size_t inputLength = 0, void* output = nullptr,
                     std::size_t outputLength = 0) {
        // Held for the whole exchange, because the mailbox has room for one command at a time.
        // Serve never takes this lock, so its answers go on meanwhile.
        std::lock_guard lock(lock_);
        if (h2t_ == nullptr) return E_FAIL;
        // An answer to a command that timed out is Vorak's to drop once we claim the mailbox.
        // Claimed, written, numbered, then go; only the answer that names our number counts.
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        std::uint32_t number = 0;
        // Zero means the mailbox could not be claimed yet. Claiming and waiting for the answer
        // share one deadline, so the two together keep to one time-out.
        while ((number = channel::TryClaimRequest(*mailboxes_)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return kTimeout;
            std::this_thread::yield();
        }
        h2t_->type = type;
        h2t_->subType = subType;
        // Preset to a failure, so an answer that leaves the result alone does not read as success.
        h2t_->result = E_FAIL;
        if (inputLength != 0) std::memcpy(h2t_->payload, input, inputLength);
        channel::PublishRequest(*mailboxes_, number);
        h2tGo_->Set();
        // The done event may belong to an earlier command that timed out. Such an answer fails the
        // number check, and the wait goes on with the time that is left.
        do {
            if (!AnsweredBy(*h2tDone_, deadline)) return kTimeout;
        } while (!channel::IsAnswerTo(*mailboxes_, number));
        if (outputLength != 0) std::memcpy(output, h2t_->payload, outputLength);
        return h2t_->result;
    }

    // An I/O device command (128) for `node`: the payload is its input, then its output.
    LONG SendIODeviceCommand(BYTE node, DWORD code, BYTE subCode, const void* input,
                             WORD inputLength, void* output, WORD outputLength) {
        {
            // The lock covers only the header fields. It is released before SendCommand, which
            // locks the same non-recursive mutex again.
            std::lock_guard lock(lock_);
            if (h2t_ == nullptr) return E_FAIL;
            h2t_->argumentBytes[0] = 254;
            h2t_->argumentBytes[1] = 0;
            h2t_->argumentBytes[2] = node;
            h2t_->argumentBytes[3] = 0;
            h2t_->argumentWord = 500;
            h2t_->outputLength = outputLength;
            h2t_->inputLength = inputLength;
        }
        return SendCommand(channel::RTX_MSG_CONTROLLER_SEND_IO_DEVICE_IO_CONTROL,
                           static_cast<LONG>(code << 8 | subCode), input, inputLength, output,
                           outputLength);
    }

    // Sends the exit command and waits for Vorak's quit request and its died event.
    HRESULT Stop() {
        HRESULT outcome = S_OK;
        if (service_) {
            // Created before the exit command goes out, so that the event already exists when
            // Vorak signals it.
            auto died = platform::NamedEvent::Create(channel::kDiedEventName,
                                                     platform::ResetMode::Auto, false);
            outcome = SendCommand(channel::RTX_MSG_CONTROLLER_EXIT);
            // Each stage is waited for only if the one before succeeded, and each has a full
            // time-out of its own. Close runs whatever the outcome.
            if (outcome == S_OK && !Answered(quit_)) outcome = kTimeout;
            if (outcome == S_OK && (!died || !Answered(*died))) outcome = kTimeout;
        }
        Close();
        return outcome;
    }

private:
    bool AnsweredBy(platform::Waitable& event, std::chrono::steady_clock::time_point deadline) {
        // Rounded up, so that 0.3 ms left waits 1 ms instead of turning into a poll. A deadline
        // already past is raised to 0, which still takes a signal that is there.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return platform::WaitOne(event, std::max(left, std::chrono::milliseconds(0))).status ==
               platform::WaitStatus::Signaled;
    }
    bool Answered(platform::Waitable& event) {
        return platform::WaitOne(event, timeout_).status == platform::WaitStatus::Signaled;
    }

    DWORD Serve() {
        for (;;) {
            const platform::WaitResult woken = platform::WaitAny({t2hGo_.get(), &stop_});
            // Index 1 is stop_, the second event in the list. A failed wait ends the thread as
            // well.
            if (woken.status != platform::WaitStatus::Signaled || woken.index == 1) break;
            // Read before the done event is set, since Vorak may reuse the mailbox from then on.
            const LONG type = t2h_->type;
            t2h_->result = S_OK;
            t2hDone_->Set();
            // Type 0 is the quit request. It is answered like the others first, then Stop is woken
            // and the thread ends.
            if (type == 0) {
                quit_.Set();
                break;
            }
        }
        return 0;
    }

    // Runs again from the destructor after Stop, which is harmless: the thread is already gone and
    // the pointers are empty. It does not take lock_, so no command may be in progress.
    void Close() {
        stop_.Set();
        // The thread uses the events and the mailbox, so it must have ended before they are
        // released below.
        if (service_) service_->Join();
        service_.reset();
        mailboxes_ = nullptr;
        h2t_ = nullptr;
        t2h_ = nullptr;
        heap_ = nullptr;
        heapSize_ = 0;
        h2tGo_.reset();
        h2tDone_.reset();
        t2hGo_.reset();
        t2hDone_.reset();
        allocator_.reset();
        memory_.reset();
    }

    std::size_t allocatorBytes_ = 1u << 20;
    std::chrono::milliseconds timeout_{5000};
    std::unique_ptr<platform::SharedMemory> memory_;
    std::unique_ptr<platform::SharedMemory> allocator_;
    channel::RtxControllerMemory* mailboxes_ = nullptr;
    channel::RtxCommandBlock* h2t_ = nullptr;
    channel::RtxCommandBlock* t2h_ = nullptr;
    BYTE* heap_ = nullptr;
    DWORD heapSize_ = 0;
    std::unique_ptr<platform::NamedEvent> h2tGo_;
    std::unique_ptr<platform::NamedEvent> h2tDone_;
    std::unique_ptr<platform::NamedEvent> t2hGo_;
    std::unique_ptr<platform::NamedEvent> t2hDone_;
    std::unique_ptr<platform::Thread> service_;
    platform::Event stop_{platform::ResetMode::Manual};
    platform::Event quit_{platform::ResetMode::Manual};
    std::mutex lock_;
};

}  // namespace vorak::test
