#pragma once
// Vorak's end of the host-to-core command channel: the controller thread that takes one command
// at a time from the host-to-target mailbox, has the command table carry it out and answers;
// and the owner of every engine object the commands create.

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ipc/named_event.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "platform/sync/wait.h"
#include "vncommon/channel/rtx_command_block.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vorak/core_address.h"
#include "vorak/cpu_monitor.h"
#include "vorak/effect_loader.h"
#include "vorak/command_context.h"
#include "vorak/engine_master.h"
#include "vorak/event_table.h"
#include "vorak/host_insert.h"
#include "vorak/io_devices_manager.h"
#include "vorak/playback_environment.h"
#include "vorak/rtx_playback.h"
#include "vorak/virtualasio_server.h"

namespace vorak {

// The shared layouts are spoken here unqualified.
using namespace ::channel;

class CRtxFullDuplexController {
public:
    virtual ~CRtxFullDuplexController();
    CRtxFullDuplexController(const CRtxFullDuplexController&) = delete;
    CRtxFullDuplexController& operator=(const CRtxFullDuplexController&) = delete;

    // Opens the channel and starts the controller thread at priority 3. False, with nothing
    // left running, when the channel or the thread cannot be had.
    virtual bool Start(bool flag);
    // Ends the controller thread if it still runs, asks the host to end its service of the
    // target-to-host mailbox, and closes the channel. Safe to call more than once.
    virtual void Stop();
    virtual bool CreateSharedMemory(bool flag) = 0;
    virtual bool CreateEvents() = 0;
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}
    virtual void ProcessMessage(RtxCommandBlock& block) = 0;
    // Between taking the mailbox for an answer and writing it: no host can claim it then.
    virtual void BeforeAnswerWritten() {}

    // Waits until the controller thread has ended (after the exit command, or after a failed
    // wait for a request). True once it has.
    bool WaitForTermination(std::chrono::milliseconds timeout = platform::kInfinite);

    // A target-to-host request: -1 for a length above the payload, E_FAIL when this thread is
    // already inside a request, HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the host does not answer
    // within kHostAnswerTimeout; otherwise the host's result.
    HRESULT SendToHost(LONG type, LONG subType, LONG argument1, LONG argument2, LONG argument3,
                       const void* input, std::size_t inputLength, void* output,
                       std::size_t outputLength);

    static constexpr std::chrono::milliseconds kHostAnswerTimeout{5000};

    bool IsStarted() const { return started_; }
    // True once the controller thread has ended because the host sent the exit command.
    bool EndedByExit() const { return endedByExit_; }
    // The allocator heap as mapped here (null when "SMM_Allocator" was not opened) and its size.
    BYTE* AllocatorHeap() const { return allocatorHeap_; }
    DWORD AllocatorSize() const { return allocatorSize_; }
    void* ReservedMemory() const { return reservedMemory_; }

protected:
    explicit CRtxFullDuplexController(LONG parameter) : parameter_(parameter) {}
    // Closes, each only if open: the allocator, the reserved memory, the channel and its events.
    void CloseChannel();
    // Ends the controller thread, whether or not it still waits for a request.
    void EndControllerThread();

    bool started_ = false;
    LONG parameter_;
    std::unique_ptr<platform::SharedMemory> channelMemory_;
    RtxControllerMemory* mailboxes_ = nullptr;
    RtxCommandBlock* hostToTarget_ = nullptr;
    std::unique_ptr<platform::NamedEvent> h2tGo_;
    std::unique_ptr<platform::NamedEvent> h2tDone_;
    RtxCommandBlock* targetToHost_ = nullptr;
    std::unique_ptr<platform::NamedEvent> t2hGo_;
    std::unique_ptr<platform::NamedEvent> t2hDone_;
    DWORD allocatorSize_ = 0;
    std::unique_ptr<platform::SharedMemory> allocatorMemory_;
    BYTE* allocatorHeap_ = nullptr;
    // The memory driver's blocks, mapped at the core addresses its record promised Tarn.
    std::unique_ptr<platform::devices::tesselmemory::TesselMemoryCoreMapping> driverMemory_;
    void* reservedMemory_ = nullptr;
    std::unique_ptr<platform::Thread> thread_;
    std::unique_ptr<platform::Event> terminated_;
    // Ends a controller thread that is still waiting for a request when the controller stops.
    platform::Event stopRequested_{platform::ResetMode::Manual};
    // Serialises target-to-host requests.
    CVNAL_CriticalSection t2hLock_{"T2H"};
    // Set when the host left a request unanswered: the mailbox is no longer in step.
    bool t2hBroken_ = false;
    std::atomic<bool> endedByExit_{false};

private:
    DWORD ThreadProc();

    // The command being served, as the host left it in the mailbox.
    RtxCommandBlock command_{};
};

class CRTXController : public CRtxFullDuplexController, public IEngineStart {
public:
    // `ioDevices` makes the I/O devices manager at the engine start; without one the start
    // command answers E_NOTIMPL. `engine` is what the engine is made with.
    explicit CRTXController(LONG parameter, IODevicesManagerFactory ioDevices = {},
                            NativeAudioEngineOptions engine = {});
    ~CRTXController() override;

    void Stop() override;
    bool CreateSharedMemory(bool flag) override;
    bool CreateEvents() override;
    void OnThreadStart() override;
    void OnThreadEnd() override;
    void ProcessMessage(RtxCommandBlock& block) override;
    // Starts the processor monitor (its failures are printed and leave the load answers at
    // zero), then the controller.
    bool StartWithMonitor();

    // The engine start command, from its record: the I/O devices manager and the engine, then
    // the playback and record engine, host insert and the VirtualASIO server, each attached to
    // the engine's frame once made. The objects made before a failure stay until Uninit. A
    // second start without Uninit is refused with RTX_E_ALREADY_INITIALIZED; a frame size no
    // playback period can be built from (above CRTXPlayback::kMaxFrameSize) with E_INVALIDARG,
    // before anything is made.
    HRESULT Init(const BYTE (&record)[kRtxPayloadSize]) override;
    // Stops and removes every engine object, in the reverse order of their making; playback,
    // host insert and VirtualASIO are detached from the engine before they go.
    void Uninit() override;

    // The engine start's host insert and VirtualASIO steps, from its record, for the engine
    // whose kernel instance has `offsets`: E_FAIL, with the object removed, when it cannot be
    // made. Without VirtualASIO channels in the record there is no server and the answer is 0.
    // Either replaces, detached first, the one there was; neither attaches what it makes.
    HRESULT InitHostInsert(const BYTE (&record)[kRtxPayloadSize], EngineOffsetTable offsets);
    HRESULT InitVirtualASIO(const BYTE (&record)[kRtxPayloadSize], EngineOffsetTable offsets);

    IRtxIODevicesManager* IODevicesManager() const { return ioDevicesManager_.get(); }
    CRTXHostInsert* HostInsert() const { return hostInsert_.get(); }
    // The playback and record engine the 202/203 and 70 to 73 commands reach: there from the
    // engine start until its stop.
    CRTXPlayback* Playback() const { return playback_.get(); }
    CRTXVNASIOBridgeEngineServer* VirtualASIO() const { return virtualAsio_.get(); }
    CPUMonitor* Monitor() const { return monitor_.get(); }
    // The loaded effect modules: there while the controller thread runs.
    CEffectModules* EffectModules() const { return effectModules_.get(); }
    CNativeAudioEngine* Engine() const { return engine_.get(); }
    bool HasEngineObjects() const { return ioDevicesManager_ != nullptr; }
    CRtxEventTable& Events() { return events_; }
    // What the command handlers work on: this controller's engine objects as they are now.
    CommandContext Context();

private:
    // Detach from the engine, then destroy; nothing when there is none.
    void RemoveHostInsert();
    void RemoveVirtualASIO();
    void RemovePlayback();
    // Made and attached to the engine whose kernel instance has `offsets`; on failure nothing
    // of it stays.
    HRESULT InitPlayback(const BYTE (&record)[kRtxPayloadSize], EngineOffsetTable offsets);

    IODevicesManagerFactory ioDevicesFactory_;
    std::unique_ptr<IRtxIODevicesManager> ioDevicesManager_;
    // The environment outlives the playback engine, which outlives its hooks; the engine, whose
    // print ring the environment prints to, outlives them all.
    std::unique_ptr<CVorakPlaybackEnvironment> playbackEnvironment_;
    std::unique_ptr<CRTXPlayback> playback_;
    std::unique_ptr<CRTXPlaybackHooks> playbackHooks_;
    std::unique_ptr<CRTXHostInsert> hostInsert_;
    std::unique_ptr<CRTXVNASIOBridgeEngineServer> virtualAsio_;
    // Runs from the start until the controller goes.
    std::unique_ptr<CPUMonitor> monitor_;
    std::unique_ptr<CEffectModules> effectModules_;
    NativeAudioEngineOptions engineOptions_;
    std::unique_ptr<CNativeAudioEngine> engine_;
    CRtxEventTable events_;
};

}  // namespace vorak
