#include "vorak/rtx_controller.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/rtx/objects.h"
#include "vncommon/channel/engine_start_record.h"
#include "platform/rtx/priority.h"
#include "platform/rtx/trace.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/command_table.h"
#include "vorak/event_logger.h"
#include "vorak/hardware.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

constexpr int kControllerPriority = 3;
constexpr DWORD kTraceCommand = 800;
constexpr LONG kMonitorInterval = 250;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CRtxFullDuplexController

CRtxFullDuplexController::~CRtxFullDuplexController() {
    // A derived class stops first; this only makes sure nothing outlives the object.
    EndControllerThread();
    CloseChannel();
}

bool CRtxFullDuplexController::Start(bool flag) {
    if (started_) return true;
    // Whatever a failed start opened goes with it: a later start maps the blocks anew, and
    // the allocator's registration must never outlive its mapping.
    if (!CreateSharedMemory(flag) || !CreateEvents()) {
        CloseChannel();
        return false;
    }
    stopRequested_.Reset();
    thread_ = platform::Thread::Start([this] { return ThreadProc(); },
                                      platform::ThreadOptions().Suspended().Name("controller"));
    if (!thread_) {
        CloseChannel();
        return false;
    }
    platform::rtx::SetRealTimePriority(thread_->Ref(), kControllerPriority);
    started_ = true;
    thread_->Resume();
    return true;
}

DWORD CRtxFullDuplexController::ThreadProc() {
    const DWORD id = platform::CurrentThreadId();
    VorakPrint("Controller base initialized\n");
    VorakPrint("ControllerThread  ID = %d(0x%x), priority %d\n", id, id,
               platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()));
    OnThreadStart();
    for (;;) {
        const platform::WaitResult woken = platform::WaitAny({h2tGo_.get(), &stopRequested_});
        if (woken.status != platform::WaitStatus::Signaled) {
            // A wait that fails once fails again: serving on would spin.
            VorakPrint("RtWaitForSingleObject error\n");
            break;
        }
        if (woken.index == 1) break;
        // The command is served from a copy taken once: the host may write the mailbox at any
        // time, and neither the checks of a handler nor the end of the loop may see a value
        // change under them. A copy that a new host's writing may have torn is not served:
        // that host's own go follows.
        auto request = RequestStamp(*mailboxes_);
        const std::uint32_t stamp = request.load(std::memory_order_acquire);
        if ((stamp & (kStampWriting | kStampAnswering)) != 0) continue;
        // A go of a host that died can be taken after a new host wrote its request, whose own
        // go then finds it served already: a request is served once.
        if (stamp != 0 && stamp == AnswerStamp(*mailboxes_).load(std::memory_order_acquire)) {
            continue;
        }
        std::memcpy(&command_, hostToTarget_, sizeof command_);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (request.load(std::memory_order_relaxed) != stamp) continue;
        const LONG type = command_.type;
        command_.result = S_OK;
        ProcessMessage(command_);
        // A request claimed meanwhile comes from a host that attached after the one that sent
        // this command died waiting: the answer is no one's, and writing it back would
        // overwrite the new request. Holding the stamp keeps a new claim out while it is
        // written, so no request can slip in between this check and the answer.
        std::uint32_t expected = stamp;
        if (request.compare_exchange_strong(expected, stamp | kStampAnswering,
                                            std::memory_order_acq_rel)) {
            BeforeAnswerWritten();
            std::memcpy(hostToTarget_->payload, command_.payload, sizeof command_.payload);
            hostToTarget_->result = command_.result;
            AnswerStamp(*mailboxes_).store(stamp, std::memory_order_release);
            request.store(stamp, std::memory_order_release);
            platform::rtx::RtSetEvent(h2tDone_.get());
        } else {
            VorakPrint("Answer to command %d dropped: a new request came in\n", type);
        }
        if (type == RTX_MSG_CONTROLLER_EXIT) {
            endedByExit_ = true;
            break;
        }
    }
    VorakPrint("TARGET: Controller task terminated\n");
    OnThreadEnd();
    terminated_->Set();
    return 0;
}

bool CRtxFullDuplexController::WaitForTermination(std::chrono::milliseconds timeout) {
    if (!terminated_) return true;
    return platform::WaitOne(*terminated_, timeout).status == platform::WaitStatus::Signaled;
}

HRESULT CRtxFullDuplexController::SendToHost(LONG type, LONG subType, LONG argument1,
                                             LONG argument2, LONG argument3, const void* input,
                                             std::size_t inputLength, void* output,
                                             std::size_t outputLength) {
    if (inputLength > kRtxPayloadSize || outputLength > kRtxPayloadSize) return -1;
    if (targetToHost_ == nullptr || !t2hGo_ || !t2hDone_) return E_FAIL;
    // A request from inside a request of the same thread would wait for itself.
    if (t2hLock_.IsLockedByCurrentThread()) return E_FAIL;
    CVNAL_ScopedLock lock(t2hLock_);
    if (t2hBroken_) return E_FAIL;

    RtxCommandBlock& block = *targetToHost_;
    block.type = type;
    block.subType = subType;
    SetArgumentWords(block, argument1, argument2, argument3);
    block.result = E_FAIL;
    if (input != nullptr && inputLength != 0) std::memcpy(block.payload, input, inputLength);
    platform::rtx::RtSetEvent(t2hGo_.get());
    const DWORD waited = platform::rtx::RtWaitForSingleObject(
        t2hDone_.get(), static_cast<DWORD>(kHostAnswerTimeout.count()));
    if (waited == WAIT_TIMEOUT) {
        // A late answer would be taken for the next request's: stop using the mailbox.
        t2hBroken_ = true;
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    if (waited != WAIT_OBJECT_0) return E_FAIL;
    const HRESULT result = block.result;
    if (output != nullptr && outputLength != 0) std::memcpy(output, block.payload, outputLength);
    return result;
}

void CRtxFullDuplexController::EndControllerThread() {
    stopRequested_.Set();
    if (thread_) {
        thread_->Join();
        thread_.reset();
    }
}

void CRtxFullDuplexController::Stop() {
    EndControllerThread();
    if (started_) {
        started_ = false;
        // The all-zero quit request ends the host's service of the target-to-host mailbox.
        if (targetToHost_ != nullptr && !t2hLock_.IsLockedByCurrentThread()) {
            CVNAL_ScopedLock lock(t2hLock_);
            if (!t2hBroken_) {
                std::memset(targetToHost_, 0, offsetof(RtxCommandBlock, result));
                targetToHost_->result = E_FAIL;
                platform::rtx::RtSetEvent(t2hGo_.get());
                if (platform::rtx::RtWaitForSingleObject(
                        t2hDone_.get(), static_cast<DWORD>(kHostAnswerTimeout.count())) !=
                    WAIT_OBJECT_0) {
                    VorakPrint("The host did not answer the quit request\n");
                }
            }
        }
    }
    CloseChannel();
}

void CRtxFullDuplexController::CloseChannel() {
    if (driverMemory_) {
        for (int block = 0; block < 3; ++block) {
            CoreAddressSpace().RemoveBlock(driverMemory_->Block(block));
        }
        driverMemory_.reset();
    }
    if (allocatorMemory_) {
        if (allocatorHeap_ != nullptr) CoreAddressSpace().RemoveBlock(allocatorHeap_);
        platform::rtx::RtCloseHandle(allocatorMemory_);
    }
    allocatorHeap_ = nullptr;
    allocatorSize_ = 0;
    reservedMemory_ = nullptr;
    if (channelMemory_) platform::rtx::RtCloseHandle(channelMemory_);
    mailboxes_ = nullptr;
    hostToTarget_ = nullptr;
    targetToHost_ = nullptr;
    if (h2tGo_) platform::rtx::RtCloseHandle(h2tGo_);
    if (h2tDone_) platform::rtx::RtCloseHandle(h2tDone_);
    if (t2hGo_) platform::rtx::RtCloseHandle(t2hGo_);
    if (t2hDone_) platform::rtx::RtCloseHandle(t2hDone_);
}

// ---------------------------------------------------------------------------------------------
// CRTXController

CRTXController::CRTXController(LONG parameter, IODevicesManagerFactory ioDevices,
                               NativeAudioEngineOptions engine)
    : CRtxFullDuplexController(parameter),
      ioDevicesFactory_(std::move(ioDevices)),
      engineOptions_(std::move(engine)) {}

CRTXController::~CRTXController() { Stop(); }

bool CRTXController::StartWithMonitor() {
    if (!monitor_) {
        monitor_.reset(new (std::nothrow) CPUMonitor);
        if (monitor_ && monitor_->Init(kMonitorInterval) == S_OK) monitor_->Start();
    }
    return Start(true);
}

bool CRTXController::CreateSharedMemory(bool /*flag*/) {
    void* location = nullptr;
    channelMemory_ = platform::rtx::RtCreateSharedMemoryW(
        platform::rtx::PAGE_READWRITE, 0, sizeof(RtxControllerMemory), kControllerMemoryName,
        &location);
    if (channelMemory_) {
        auto* memory = static_cast<RtxControllerMemory*>(location);
        std::memset(memory, 0, sizeof(RtxControllerMemory));
        mailboxes_ = memory;
        hostToTarget_ = &memory->hostToTarget;
        targetToHost_ = &memory->targetToHost;
    } else {
        VorakPrintW(u"RtCreateSharedMemory %d %s failed\n",
                    static_cast<int>(sizeof(RtxControllerMemory)), kControllerMemoryName);
    }

    // The memory driver's blocks, when it reserved memory: at the core addresses its record
    // gave Tarn, each registered for the checked conversion.
    if (!driverMemory_) {
        driverMemory_ = platform::devices::tesselmemory::TesselMemoryCoreMapping::Map();
        if (driverMemory_) {
            for (int block = 0; block < 3; ++block) {
                CoreAddressSpace().AddBlock(driverMemory_->Block(block), driverMemory_->BlockSize(block));
            }
            VorakPrint("ReservedMemory at 0x%x\n", driverMemory_->CoreBase());
        }
    }

    // Vorak's blocks lie below 4 GiB so that their core addresses are their addresses.
    allocatorMemory_ = platform::SharedMemory::Open(kAllocatorMemoryName,
                                                    platform::SharedMemory::Placement::Below4GiB);
    if (allocatorMemory_ && allocatorMemory_->Size() > kAllocatorHeapOffset) {
        auto* base = static_cast<BYTE*>(allocatorMemory_->Data());
        DWORD stated;
        std::memcpy(&stated, base, sizeof stated);
        // The size word is the host's: never let it reach past the block.
        const std::size_t room = allocatorMemory_->Size() - kAllocatorHeapOffset;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(stated, room));
        VorakPrint("SharedMemory for malloc %d bytes 0x%x\n", static_cast<int>(stated),
                   static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(base)));
        if (size != stated) VorakPrint("SharedMemory for malloc holds only %u bytes\n", size);
        if (size != 0 && CoreAddressSpace().AddBlock(base + kAllocatorHeapOffset, size)) {
            allocatorSize_ = size;
            allocatorHeap_ = base + kAllocatorHeapOffset;
        } else {
            platform::rtx::RtCloseHandle(allocatorMemory_);
        }
    } else {
        allocatorMemory_.reset();
        VorakPrintW(u"RtOpenSharedMemory %s failed; Note that it is not a problem if we are "
                    u"using ReservedMemory.\n",
                    kAllocatorMemoryName);
    }
    return channelMemory_ != nullptr;
}

bool CRTXController::CreateEvents() {
    h2tGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, kH2TGoEventName);
    h2tDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, kH2TDoneEventName);
    t2hGo_ = platform::rtx::RtCreateEventW(FALSE, FALSE, kT2HGoEventName);
    t2hDone_ = platform::rtx::RtCreateEventW(FALSE, FALSE, kT2HDoneEventName);
    terminated_ = std::make_unique<platform::Event>(platform::ResetMode::Manual);
    return h2tGo_ && h2tDone_ && t2hGo_ && t2hDone_;
}

void CRTXController::OnThreadStart() {
    // The level meters' tables and the converters' bit-reversal table are built here by their
    // owners.
    VorakPrint("\tInitPlugin \n");
    effectModules_.reset(new (std::nothrow) CEffectModules);
}

void CRTXController::OnThreadEnd() {
    // The engine may run the effects' code: it goes before their modules do. After the exit
    // command it is gone already; a controller stopped without one still has it here.
    Uninit();
    // Every effect module is unloaded, then the tables' owners release them.
    effectModules_.reset();
}

void CRTXController::ProcessMessage(RtxCommandBlock& block) {
    platform::rtx::RtTraceEvent(kTraceCommand, 1);
    UserEventLog(kEventIdHostCommand, 1, 0,
                 static_cast<LONG>(static_cast<DWORD>(block.type) << 16 |
                                   static_cast<DWORD>(block.subType)));
    SetDebugPortBits(kDebugBitCommand, 0);
    block.result = DispatchCommand(Context(), block);
    SetDebugPortBits(0, kDebugBitCommand);
    UserEventLog(kEventIdHostCommand, 0, 0, 0);
    platform::rtx::RtTraceEvent(kTraceCommand, 2);
}

void CRTXController::Stop() {
    // The controller thread ends first, so that no command runs while the objects go.
    EndControllerThread();
    Uninit();
    CRtxFullDuplexController::Stop();
}

CommandContext CRTXController::Context() {
    CommandContext context;
    context.engineStart = this;
    context.owner = this;
    context.allocatorHeap = AllocatorHeap();
    context.ioDevices = ioDevicesManager_.get();
    context.engine = engine_.get();
    context.playback = playback_.get();
    context.hostInsert = hostInsert_.get();
    context.virtualAsio = virtualAsio_.get();
    context.monitor = monitor_.get();
    context.effectModules = effectModules_.get();
    context.events = &events_;
    return context;
}

HRESULT CRTXController::Init(const BYTE (&record)[kRtxPayloadSize]) {
    if (HasEngineObjects()) {
        // Starting over would lose the running engine: the host stops it first.
        VorakPrint("Engine already initialised: stop it first\n");
        return RTX_E_ALREADY_INITIALIZED;
    }
    const channel::EngineStartRecord start = ReadEngineStartRecord(record);
    const DWORD frameSize = start.frameSize;
    BYTE setup[kIODevicesSetupSize];
    static_assert(sizeof setup == channel::kIODevicesSetupBytes);
    std::memcpy(setup, channel::IODevicesSetupBytes(record).data(), sizeof setup);
    std::span<const BYTE> configuration;
    if (start.boardTable.count != 0) configuration = channel::BoardTableBytes(record);

    if (!ioDevicesFactory_) {
        VorakPrint("IODevicesManager init failed\n");
        return E_NOTIMPL;
    }
    if ((frameSize & 0xFFFF) > CRTXPlayback::kMaxFrameSize) {
        // No playback period can be built from it: refused before anything is made.
        VorakPrint("Frame size %u is above %u\n", frameSize & 0xFFFF,
                   CRTXPlayback::kMaxFrameSize);
        return E_INVALIDARG;
    }
    ioDevicesManager_ = ioDevicesFactory_();
    if (!ioDevicesManager_) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_OUTOFMEMORY;
    }
    const HRESULT initialised =
        ioDevicesManager_->Init(configuration, setup, static_cast<WORD>(frameSize & 0xFFFF));
    if (initialised != S_OK) {
        VorakPrint("IODevicesManager init failed\n");
        // Nothing runs on a manager that refused its start: a corrected start may follow.
        ioDevicesManager_->Uninit();
        ioDevicesManager_.reset();
        return initialised;
    }

    engine_.reset(new (std::nothrow) CNativeAudioEngine(engineOptions_));
    if (!engine_) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_OUTOFMEMORY;
    }
    const HRESULT engineStarted = engine_->Init(ioDevicesManager_.get());
    if (engineStarted != S_OK) {
        VorakPrint("NativeAudioEngine init failed\n");
        return engineStarted;
    }
    const HRESULT devicesStarted = ioDevicesManager_->Start();
    if (devicesStarted != S_OK) return devicesStarted;
    const EngineOffsetTable offsets(engine_->Instance()->offsets);
    const HRESULT playbackAttached = InitPlayback(record, offsets);
    if (playbackAttached != S_OK) return playbackAttached;
    if (InitHostInsert(record, offsets) != S_OK) return E_FAIL;
    const HRESULT insertAttached = engine_->AttachHostInsert(hostInsert_.get());
    if (insertAttached != S_OK) return insertAttached;
    if (InitVirtualASIO(record, offsets) != S_OK) return E_FAIL;
    if (virtualAsio_ == nullptr) return S_OK;
    return engine_->AttachVirtualASIO(virtualAsio_.get());
}

void CRTXController::RemoveHostInsert() {
    if (!hostInsert_) return;
    // The master thread lets go of it before it goes.
    if (engine_) engine_->AttachHostInsert(nullptr);
    hostInsert_.reset();
}

void CRTXController::RemoveVirtualASIO() {
    if (!virtualAsio_) return;
    if (engine_) engine_->AttachVirtualASIO(nullptr);
    virtualAsio_.reset();
}

void CRTXController::RemovePlayback() {
    // The engine's detach ends the playback thread before the engine lets go of the hooks.
    if (playbackHooks_ && engine_) engine_->AttachPlayback(nullptr);
    playbackHooks_.reset();
    playback_.reset();
    playbackEnvironment_.reset();
    // Its last lines wait in the engine's print ring.
    if (engine_) engine_->DrainPrints();
}

void CRTXController::Uninit() {
    if (ioDevicesManager_) ioDevicesManager_->Stop();
    RemoveVirtualASIO();
    RemoveHostInsert();
    RemovePlayback();
    // Its threads end before the manager that paces them goes.
    engine_.reset();
    if (ioDevicesManager_) {
        ioDevicesManager_->Uninit();
        ioDevicesManager_.reset();
    }
}

namespace {

// The frame size as the I/O devices manager runs with it: the word's low 16 bits.
DWORD RecordFrameSize(const channel::EngineStartRecord& start) {
    return start.frameSize & 0xFFFF;
}

}  // namespace

HRESULT CRTXController::InitPlayback(const BYTE (&record)[kRtxPayloadSize],
                                     EngineOffsetTable offsets) {
    RemovePlayback();
    // Its lines go to the engine's print ring: it prints on the master and playback threads.
    playbackEnvironment_.reset(new (std::nothrow) CVorakPlaybackEnvironment(engine_->Printer()));
    if (!playbackEnvironment_) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_OUTOFMEMORY;
    }
    const channel::EngineStartRecord start = ReadEngineStartRecord(record);
    playback_.reset(new (std::nothrow) CRTXPlayback(
        offsets, start.playbackRing, start.recordRing, channel::kPlaybackChannels,
        channel::kRecordChannels, playbackEnvironment_->Environment()));
    if (playback_) playbackHooks_.reset(new (std::nothrow) CRTXPlaybackHooks(*playback_));
    if (!playbackHooks_) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        RemovePlayback();
        return E_OUTOFMEMORY;
    }
    // The engine initialises it with the manager's frame size before the frames see it.
    const HRESULT attached = engine_->AttachPlayback(playbackHooks_.get());
    engine_->DrainPrints();
    if (attached != S_OK) {
        VorakPrint("Playback init failed\n");
        // The engine stopped it already and holds none.
        playbackHooks_.reset();
        RemovePlayback();
        return attached;
    }
    return S_OK;
}

HRESULT CRTXController::InitHostInsert(const BYTE (&record)[kRtxPayloadSize],
                                       EngineOffsetTable offsets) {
    // One that is attached is let go first: the engine never holds a removed one. Its drop
    // pulses come from the period, so they wait in a ring (the port's lock is the controller's).
    RemoveHostInsert();
    hostInsert_ = std::make_unique<CRTXHostInsert>(offsets, &QueueDebugPortBits);
    const channel::EngineStartRecord start = ReadEngineStartRecord(record);
    const HRESULT initialised =
        hostInsert_->Init(start.hostInsertAddress, start.hostInsertSize, kHostInsertChannels,
                          RecordFrameSize(start));
    if (initialised != S_OK) {
        VorakPrint("RTXHostInsert init failed\n");
        hostInsert_.reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CRTXController::InitVirtualASIO(const BYTE (&record)[kRtxPayloadSize],
                                        EngineOffsetTable offsets) {
    const channel::EngineStartRecord start = ReadEngineStartRecord(record);
    const DWORD channels = start.virtualAsioChannels;
    if (channels == 0) {
        RemoveVirtualASIO();
        return S_OK;
    }
    const auto& name = start.virtualAsioName;
    // Up to its end, or the whole field when the host sent none; Init cuts it to fit.
    const char16_t* end = std::char_traits<char16_t>::find(name, std::size(name), u'\0');
    const std::u16string_view text(name, end != nullptr ? static_cast<std::size_t>(end - name)
                                                        : std::size(name));
    RemoveVirtualASIO();
    virtualAsio_ = std::make_unique<CRTXVNASIOBridgeEngineServer>(offsets);
    if (virtualAsio_->Init(channels, RecordFrameSize(start), text) != S_OK) {
        VorakPrint("VirtualASIO init failed\n");
        virtualAsio_.reset();
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace vorak
