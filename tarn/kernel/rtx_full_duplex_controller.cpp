#include "tarn/kernel/rtx_full_duplex_controller.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/format.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/rtx/objects.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace tarn::kernel {

using channel::RtxCommandBlock;
using channel::RtxControllerMemory;

void ReportTesselMemoryError(std::u16string_view block, bool poolAdvice) {
    std::u16string text = u"Tessel: ";
    text += block;
    text += u" memory error\n";
    if (poolAdvice) {
        const auto key = platform::RegistryKey::LocalMachine().Open(
            u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
        DWORD pool = 0;
        if (key) {
            const auto value = key.value.QueryDword(u"NonPagedPoolSize");
            if (value) pool = value.value;
        }
        if (pool != 0) {
            text += u"The following key should be set to zero:\nHKEY_LOCAL_MACHINE\\SYSTEM\\"
                    u"CurrentControlSet\\Control\\Session Manager\\Memory Management:"
                    u"NonPagedPoolSize\n";
        }
    }
    platform::ShowMessageBox(nullptr, text, u"Tarn", platform::MB_OK);
}

CRtxFullDuplexController::CRtxFullDuplexController(LONG parameter) : parameter_(parameter) {}

CRtxFullDuplexController::~CRtxFullDuplexController() { CRtxFullDuplexController::Stop(); }

bool CRtxFullDuplexController::Start(bool createAllocator) {
    if (started_) return true;
    if (!CreateSharedMemory(createAllocator) || !CreateEvents()) {
        CloseChannel();
        return false;
    }
    // A core already running may hold a request or an answer of a host that died in the
    // middle of an exchange: neither is anyone's now. A command it is serving still comes
    // back, but the core drops an answer once a new request replaced its own.
    platform::rtx::RtResetEvent(h2tGo_.get());
    platform::rtx::RtResetEvent(h2tDone_.get());
    stopService_.Reset();
    serviceThread_ = platform::Thread::Start([this] { return ThreadProc(); },
                                             platform::ThreadOptions().Name("rtx channel"));
    if (!serviceThread_) {
        CloseChannel();
        return false;
    }
    started_ = true;
    return true;
}

bool CRtxFullDuplexController::CreateSharedMemory(bool createAllocator) {
    void* location = nullptr;
    channelMemory_ = platform::rtx::RtCreateSharedMemoryW(
        platform::rtx::PAGE_READWRITE, 0, sizeof(RtxControllerMemory),
        channel::kControllerMemoryName, &location);
    if (!channelMemory_) {
        platform::DebugOutput(platform::FormatW(u"RtCreateSharedMemory %d %s failed\n",
                                                static_cast<int>(sizeof(RtxControllerMemory)),
                                                channel::kControllerMemoryName));
        ReportTesselMemoryError(u"Controller", true);
        return false;
    }
    // Not cleared: new memory is zeroed, and a core already running may be reading it (a
    // mailbox of zeros is the exit command).
    auto* memory = static_cast<RtxControllerMemory*>(location);
    mailboxes_ = memory;
    hostToTarget_ = &memory->hostToTarget;
    targetToHost_ = &memory->targetToHost;
    // Vorak prints to the console alone without it: no reason to refuse the channel.
    printRing_ = platform::SharedMemory::Create(
        VNAL_DPRINTF_DEFAULT_NAME,
        VNAL_DbgPrintfDataLength(VNAL_DPRINTF_DEFAULT_SIZE) + VNAL_DPRINTF_OVERHEAD);
    if (!printRing_) {
        platform::DebugOutput(platform::FormatW(u"RtCreateSharedMemory %s failed\n",
                                                VNAL_DPRINTF_DEFAULT_NAME));
    }
    if (!createAllocator) return true;

    const std::size_t size = allocatorBytes_;
    // Below 4 GiB, as Vorak maps it: a 32-bit host address and the 32-bit mapping offset that
    // effects are given then reach every byte of it. A heap that a 32-bit size word cannot
    // describe is not made at all.
    if (size > channel::kAllocatorHeapOffset &&
        size - channel::kAllocatorHeapOffset <= 0xFFFFFFFFu) {
        allocatorMemory_ = platform::SharedMemory::Create(
            channel::kAllocatorMemoryName, size, nullptr,
            platform::SharedMemory::Placement::Below4GiB);
    }
    if (allocatorMemory_) location = allocatorMemory_->Data();
    if (!allocatorMemory_) {
        platform::DebugOutput(platform::FormatW(u"RtCreateSharedMemory %d %s failed\n",
                                                static_cast<int>(size),
                                                channel::kAllocatorMemoryName));
        ReportTesselMemoryError(u"Allocator", true);
        return false;
    }
    // The block starts with the size of the heap behind the size word.
    auto* base = static_cast<BYTE*>(location);
    const auto heapSize = static_cast<DWORD>(size - channel::kAllocatorHeapOffset);
    std::memcpy(base, &heapSize, sizeof heapSize);
    allocatorHeap_ = base + channel::kAllocatorHeapOffset;
    allocatorHeapSize_ = heapSize;
    platform::DebugOutput(platform::Format("SharedMemory for malloc %d bytes 0x%x\n",
                                           static_cast<int>(size),
                                           static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(base))));
    return true;
}

bool CRtxFullDuplexController::CreateEvents() {
    h2tGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kH2TGoEventName);
    h2tDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kH2TDoneEventName);
    t2hGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kT2HGoEventName);
    t2hDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kT2HDoneEventName);
    terminated_ = std::make_unique<platform::Event>(platform::ResetMode::Manual);
    return h2tGo_ && h2tDone_ && t2hGo_ && t2hDone_;
}

DWORD CRtxFullDuplexController::ThreadProc() {
    OnThreadStart();
    for (;;) {
        const platform::WaitResult woken = platform::WaitAny({t2hGo_.get(), &stopService_});
        if (woken.status != platform::WaitStatus::Signaled) {
            // A wait that fails once fails again: serving on would spin.
            platform::DebugOutput("RtWaitForSingleObject error\n");
            break;
        }
        if (woken.index == 1) break;
        const LONG command = targetToHost_->type;
        targetToHost_->result = S_OK;
        ProcessMessage(targetToHost_);
        platform::rtx::RtSetEvent(t2hDone_.get());
        if (command == 0) break;
    }
    platform::DebugOutput("TARGET: Controller task terminated\n");
    OnThreadEnd();
    terminated_->Set();
    return 0;
}

CRtxFullDuplexController::Wait CRtxFullDuplexController::WaitForPeer(
    platform::Waitable& event, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const auto slice = std::clamp(left, std::chrono::milliseconds(0), kPeerCheckInterval);
        const platform::WaitResult result = platform::WaitOne(event, slice);
        if (result.status == platform::WaitStatus::Signaled) return Wait::Signaled;
        if (result.status != platform::WaitStatus::Timeout) return Wait::Failed;
        if (peerAlive_ && !peerAlive_()) {
            // It may have answered just before it ended.
            if (platform::WaitOne(event, std::chrono::milliseconds(0)).status ==
                platform::WaitStatus::Signaled) {
                return Wait::Signaled;
            }
            return Wait::PeerGone;
        }
        if (left <= std::chrono::milliseconds(0)) return Wait::Timeout;
    }
}

LONG CRtxFullDuplexController::ExchangeCommand(LONG command, LONG subCommand, LONG argument1,
                                               LONG argument2, LONG argument3, const void* input,
                                               DWORD inputLength, void* output,
                                               DWORD outputLength) {
    if (inputLength > channel::kRtxPayloadSize || outputLength > channel::kRtxPayloadSize) return -1;
    std::lock_guard lock(lock_);
    if (lock_.RecursionCount() > 1) return E_FAIL;
    if (hostToTarget_ == nullptr || !h2tGo_ || !h2tDone_) return E_FAIL;

    const auto failure = [](Wait wait) -> LONG {
        return wait == Wait::PeerGone ? RTX_E_PEER_GONE
               : wait == Wait::Timeout ? RTX_E_TIMEOUT
                                       : E_FAIL;
    };
    if (answerPending_) {
        // The answer to the command that timed out: take it before the mailbox is reused.
        const Wait late = WaitForPeer(*h2tDone_, exchangeTimeout_);
        if (late != Wait::Signaled) return failure(late);
        answerPending_ = false;
    }

    // The mailbox is ours once claimed: a core that is writing an answer (a dead host's,
    // dropped or not) is done with it within microseconds.
    std::uint32_t number = 0;
    const auto deadline = std::chrono::steady_clock::now() + exchangeTimeout_;
    while ((number = channel::TryClaimRequest(*mailboxes_)) == 0) {
        if (peerAlive_ && !peerAlive_()) return RTX_E_PEER_GONE;
        if (std::chrono::steady_clock::now() >= deadline) return RTX_E_TIMEOUT;
        std::this_thread::sleep_for(kClaimRetry);
    }

    RtxCommandBlock& block = *hostToTarget_;
    block.type = command;
    block.subType = subCommand;
    channel::SetArgumentWords(block, argument1, argument2, argument3);
    block.result = E_FAIL;
    if (input != nullptr && inputLength != 0) std::memcpy(block.payload, input, inputLength);
    // Only this command's answer may end the wait: nothing of ours is outstanding here, so a
    // done still set belongs to someone else's command.
    platform::rtx::RtResetEvent(h2tDone_.get());
    channel::PublishRequest(*mailboxes_, number);
    platform::rtx::RtSetEvent(h2tGo_.get());

    // A done event whose answer names another request (one the core finished for a host
    // that died) is not ours: the wait goes on.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const Wait answered =
            WaitForPeer(*h2tDone_, std::max(left, std::chrono::milliseconds(0)));
        if (answered != Wait::Signaled) {
            answerPending_ = answered == Wait::Timeout;
            return failure(answered);
        }
        if (channel::IsAnswerTo(*mailboxes_, number)) break;
    }
    const LONG result = block.result;
    if (output != nullptr && outputLength != 0) std::memcpy(output, block.payload, outputLength);
    return result;
}

LONG CRtxFullDuplexController::SendCommand(LONG command, LONG subCommand, const void* input,
                                           DWORD inputLength, void* output, DWORD outputLength) {
    return ExchangeCommand(command, subCommand, 0, 0, 0, input, inputLength, output,
                           outputLength);
}

HRESULT CRtxFullDuplexController::Stop() {
    HRESULT outcome = S_OK;
    if (started_) {
        auto died = platform::rtx::RtCreateEventW(FALSE, FALSE, channel::kDiedEventName);
        const LONG sent = SendCommand(channel::RTX_MSG_CONTROLLER_EXIT);
        if (sent == RTX_E_TIMEOUT || sent == RTX_E_PEER_GONE || sent == E_FAIL) {
            outcome = sent;
        } else {
            // Vorak answers its exit with the quit request on the target-to-host mailbox.
            const Wait quit = WaitForPeer(*terminated_, kDiedTimeout);
            if (quit == Wait::PeerGone) outcome = RTX_E_PEER_GONE;
            if (quit != Wait::Signaled && quit != Wait::PeerGone) outcome = RTX_E_TIMEOUT;
            if (died && outcome == S_OK) {
                const Wait end = WaitForPeer(*died, kDiedTimeout);
                if (end == Wait::PeerGone) outcome = RTX_E_PEER_GONE;
                if (end == Wait::Timeout || end == Wait::Failed) outcome = RTX_E_TIMEOUT;
            }
        }
        if (outcome != S_OK) {
            platform::DebugOutput(platform::Format("Vorak did not stop: 0x%x\n",
                                                   static_cast<DWORD>(outcome)));
        }
        started_ = false;
    }
    EndServiceThread();
    CloseChannel();
    return outcome;
}

void CRtxFullDuplexController::EndServiceThread() {
    stopService_.Set();
    if (serviceThread_) {
        serviceThread_->Join();
        serviceThread_.reset();
    }
}

void CRtxFullDuplexController::CloseChannel() {
    if (allocatorMemory_) platform::rtx::RtCloseHandle(allocatorMemory_);
    allocatorHeap_ = nullptr;
    allocatorHeapSize_ = 0;
    if (channelMemory_) platform::rtx::RtCloseHandle(channelMemory_);
    printRing_.reset();
    mailboxes_ = nullptr;
    hostToTarget_ = nullptr;
    targetToHost_ = nullptr;
    if (h2tGo_) platform::rtx::RtCloseHandle(h2tGo_);
    if (h2tDone_) platform::rtx::RtCloseHandle(h2tDone_);
    if (t2hGo_) platform::rtx::RtCloseHandle(t2hGo_);
    if (t2hDone_) platform::rtx::RtCloseHandle(t2hDone_);
    answerPending_ = false;
}

bool CRtxFullDuplexController_killer::CreateSharedMemory(bool /*createAllocator*/) {
    void* location = nullptr;
    channelMemory_ = platform::rtx::RtOpenSharedMemoryW(platform::rtx::SHM_MAP_WRITE, FALSE,
                                                        channel::kControllerMemoryName, &location);
    if (!channelMemory_ || channelMemory_->Size() < sizeof(RtxControllerMemory)) {
        channelMemory_.reset();
        return false;
    }
    auto* memory = static_cast<RtxControllerMemory*>(location);
    mailboxes_ = memory;
    hostToTarget_ = &memory->hostToTarget;
    targetToHost_ = &memory->targetToHost;
    return true;
}

}  // namespace tarn::kernel
