#pragma once
// The Tessel control: the kernel control of the real-time engine. Every operation becomes one
// command on the host-to-core channel; the answers Vorak gives are checked before they are
// used (counts against what a list can hold, names against the answer's length, addresses
// against the shared heap). The host-insert client is made once the engine runs (Vorak makes
// "SM_HostInsert" at the engine start) and closed when the engine stops.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "iodevices/io_devices_manager.h"
#include "kivo/tmcontrol/host_base_control.h"
#include "kivo/tmcontrol/host_codes.h"
#include "kivo/tmcontrol/host_host_insert.h"
#include "kivo/tmcontrol/host_memory_allocator.h"
#include "platform/ipc/named_event.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/critical_section.h"
#include "tarn/kernel/host_base_control.h"
#include "tarn/kernel/rtx/shared_heap.h"
#include "tarn/kernel/rtx_full_duplex_controller.h"
#include "tarn/kernel/tessel_memory.h"
#include "vncommon/channel/io_devices_layout.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vncommon/channel/packet_ring_layout.h"
#include "vncommon/channel/playback_layout.h"
#include "vncommon/channel/rtx_command_block.h"

namespace kivo::virtualasio {
class CRTXVNASIOBridgeEngineClient;
}

namespace tarn::kernel {

// Resource kinds the attach hands to its callback.
enum TesselResourceKind : ULONG {
    kResourceLiveInput = 0,
    kResourcePlayback = 1,
    kResourceLiveOutput = 9,
    kResourceRecord = 10,
    kResourceInsertSend = 12,
    kResourceInsertReturn = 13,
    kResourceHostInsertSend = 22,
    kResourceHostInsertReturn = 23,
    kResourceVirtualASIOInput = 24,
    kResourceVirtualASIOOutput = 25,
};

// The ten lists of the attach, in the order it walks them.
enum class TesselList : std::size_t {
    Inserts,
    LiveInputs,
    LiveOutputs,
    Monitors,
    Playback,
    Record,
    HostInsertSends,
    HostInsertReturns,
    VirtualASIOInputs,
    VirtualASIOOutputs,
};
inline constexpr std::size_t kTesselListCount = 10;

// The clock and the sleep of the bounded waits on Vorak (a full ring, a ring's drain, a
// packet's completion); tests give their own so that they count waits instead of timing them.
struct RingTiming {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    static RingTiming System();
};

// "SMM_Allocator"'s size: "TesselMemorySize" under the settings key when it holds a number of
// MiB from 16 to 256, else 256 MiB.
std::size_t TesselAllocatorSize();

// The engine's readers of its load (the sub-command of command 180), each with its own peaks
// and overload view: the kernel handler's core load (the host's readings), the engine-load
// figure of the host-insert readings, the core-load window, and the studios' engine load.
inline constexpr ULONG kCoreLoadReader = 0;
inline constexpr ULONG kEngineFigureReader = 1;
inline constexpr ULONG kCoreWindowReader = 2;
inline constexpr ULONG kStudioLoadReader = 3;

class CHostRtxController : public CRtxFullDuplexController,
                           public kivo::CHostBaseControl,
                           public kivo::CHostBaseMemoryAllocator,
                           public iodevices::CIODevicesManagerBase {
public:
    // Status of a module outside the shared heap.
    static constexpr LONG kModuleOutsideHeap = 48;
    // Bytes a module record takes.
    static constexpr ULONG kModuleRecordSize = 752;
    static constexpr DWORD kHostInsertChannels = 384;
    static constexpr DWORD kDeviceCommandTimeout = channel::kIODeviceCommandTimeout;
    static constexpr std::size_t kDeviceNameAnswer = 512;

    // `frameSize` at single speed; reads the user-event-log switches of the debug settings and
    // the allocator's size (TesselAllocatorSize; SetAllocatorSize before Init overrides it).
    explicit CHostRtxController(ULONG frameSize);
    ~CHostRtxController() override;

    // Starts the channel over the driver's heap block, or over "SMM_Allocator" when the config
    // has none, and lays the shared heap over that block. False, with nothing left started, on
    // any failure.
    virtual bool Init(const TesselControlConfig* config);
    // Closes the host insert, stops the channel and forgets the lists.
    HRESULT Stop() override;

    // ---- the heap's place in the core's address space --------------------------------------
    // The offset (host heap base - core heap base, modulo 2^32; exact because both sides map
    // the block below 4 GiB). With a driver block it comes from the driver's record; else
    // command 10 is sent once, whichever threads ask together, and the answer cached. A core
    // base that leaves the heap past 4 GiB, or 0 (Vorak has no allocator), gives E_FAIL and is
    // asked again next time.
    LONG GetHeapMappingOffset(LONG* offset);
    // True when [address, address + bytes) lies strictly inside the heap, in 64 bits.
    bool IsInsideHeap(ULONG address, ULONG bytes) const;
    // Where the heap lies for the engine (set by Init from the driver record or command 10).
    void SetHeapRange(ULONG coreBase, ULONG size) {
        heapSize_ = size;
        heapCoreBase_.store(coreBase);
    }

    // ---- the engine-memory allocator over the shared heap -----------------------------------
    // Core addresses of heap blocks; any thread. Alloc answers 0 when the heap is full or the
    // core address cannot be had (command 10 refused). Free ignores addresses outside the heap
    // and addresses that are no block in use.
    std::uint32_t Alloc(std::uint32_t size) override;
    void Free(std::uint32_t handle) override;
    void* Map(std::uint32_t handle, std::size_t bytes) override;
    // The mapping offset, 0 while it cannot be had.
    std::uint32_t GetOffset() override;
    // Host heap base less core heap base, pointer-sized; false while the core base is unknown.
    bool GetHostOffset(std::intptr_t* offset) override;
    std::uint32_t AllocLarge(std::uint32_t size) override { return Alloc(size); }
    void FreeLarge(std::uint32_t handle) override { Free(handle); }
    // This process's address of core address `address` in the heap (no check that a block is
    // in use there); null outside it or before the core base is known.
    BYTE* ToHost(ULONG address, ULONG bytes = 0);
    // The heap itself (usage for the monitoring windows, host-side allocation).
    CSharedHeap& Heap() { return heap_; }
    const CSharedHeap& Heap() const { return heap_; }

    // ---- CHostBaseControl --------------------------------------------------------------------
    LONG Attach(kivo::HostAttachCallback callback, void* context, ULONG inputLimit,
                ULONG outputLimit, ULONG withLiveIo, ULONG withExtraIo, ULONG withInserts,
                ULONG withBus, LONG processingMode) override;
    LONG SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG valueA,
                         ULONG valueB) override;
    LONG SyncSamplingRate(ULONG rateHz) override;
    LONG CommitSamplingRate(ULONG rateHz) override;
    LONG GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) override;
    LONG AddModule(ULONG descriptor, ULONG position) override;
    LONG RemoveModule(ULONG descriptor) override;
    LONG ReplaceModule(ULONG descriptor, ULONG position) override;
    // The position Vorak last accepted for the state; 160 when it is not in its list.
    LONG GetModulePosition(ULONG descriptor, ULONG* position) override;
    LONG ConnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) override;
    LONG DisconnectPatch(ULONG kernel, ULONG effect, LONG preMix) override;
    LONG ReconnectPatch(ULONG kernel, ULONG effect, LONG preMix, ULONG priority) override;
    // The load as the core-load reader sees it.
    LONG GetLoad(ULONG processor, FLOAT* load, FLOAT* load2) override;
    // Command 180 for `reader` (its sub-command): the peak since that reader's previous
    // reading, 10.0 when an overload came since; the other readers' views stay as they were.
    LONG GetReaderLoad(ULONG reader, ULONG processor, FLOAT* load, FLOAT* load2);
    LONG GetCoreCount(ULONG* count) override;
    // The engine's load figure: the busiest of its cores by the processor monitor (command 180
    // for each core, as `reader`); 10.0 or more when the engine reports itself overloaded.
    // Nothing is written when a reading fails.
    LONG GetEngineLoadFigure(FLOAT* figure, ULONG reader = kEngineFigureReader);
    LONG GetMonitoringRange(ULONG* first, ULONG* last) override;
    LONG SetTdmSlotModeA(ULONG slot, ULONG mode) override;
    LONG SetTdmSlotModeB(ULONG slot, ULONG mode) override;
    LONG SetDsdMode(LONG option) override;
    // Both go to the VirtualASIO bridge client, which the engine start with VirtualASIO
    // channels makes, for the real-time engine's clients; without one, E_FAIL.
    LONG ConfigureControl(ULONG a, ULONG b, ULONG c, ULONG d, ULONG e, ULONG f, ULONG g, ULONG h,
                          const BYTE* i, ULONG j, const BYTE* k, ULONG l) override;
    LONG ConfigureControl2(ULONG a, ULONG b, ULONG c) override;

    // ---- the I/O devices manager's face ------------------------------------------------------
    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                  BYTE subCode, const BYTE* input, WORD inputSize, BYTE* output,
                                  WORD outputSize, DWORD timeout) override;
    // Opens the device block the node names; the handle (a platform::SharedMemory) goes to
    // `out`, and `result` gets 0. Close it with CloseDeviceSharedMemory.
    HRESULT OpenDeviceSharedMemory(BYTE node, BYTE address1, void** out, DWORD* result) override;
    // The same with the block's address here.
    HRESULT OpenDeviceSharedMemory(BYTE node, BYTE address1, platform::SharedMemory** handle,
                                   void** location);
    HRESULT CloseDeviceSharedMemory(void* handle) override;
    HRESULT GetDevicesInfo(BYTE (&info)[channel::kIODevicesInfoRecordSize]) override;
    // `info` holds channel::kLiveInfoRecordSize bytes.
    HRESULT GetLiveInInfo(DWORD index, BYTE* info) override;
    HRESULT GetLiveOutInfo(DWORD index, BYTE* info) override;
    HRESULT GetMonitorInfo(DWORD index, BYTE* info) override;

    // ---- named senders -----------------------------------------------------------------------
    LONG SetDbgPrintfMode(DWORD value);
    LONG EnableUserEventLog(bool enable);
    // E_FAIL, nothing sent, while the user event log is off.
    LONG LogEvent(LONG a, LONG b, LONG c, LONG d);
    LONG LogEventValue(LONG a, LONG value);
    LONG EnableParallelPortDebug(bool enable);
    // Vorak's answer is not the caller's business: always 0.
    LONG SetDebugOption(BYTE a, BYTE b);
    LONG EnablePerfMonCounters(bool enable);
    LONG GetHardwareStatus(DWORD* dropBits);
    // Builds the two packet rings in the heap and puts their core addresses into a copy of the
    // engine start record (bytes 632 and 636), then sends command 31; on success the
    // host-insert client opens Vorak's block (a client that cannot open it stops the engine
    // again: E_FAIL) and the three track blocks are opened (-4, reported, when one is missing).
    // A record that asks for VirtualASIO channels also opens Vorak's "SM_VirtualASIO" with a
    // client that runs no process thread (one that cannot open it stops the engine again:
    // E_FAIL). A heap failure answers E_FAIL before anything is sent.
    LONG StartEngine(const void* record, DWORD length);
    // Command 32; the host-insert client is closed, the rings freed and the blocks closed
    // whatever Vorak answers.
    LONG StopEngine();
    LONG SetDirectIOBlockSize(DWORD size);
    LONG SetBoardDmaLayout(const void* layout, DWORD length);
    LONG SetHostInsertBufferSize(DWORD size);
    LONG GetHostInsertBufferSize(DWORD* size);
    LONG SetVirtualASIOBufferSize(DWORD size);
    LONG GetVirtualASIOBufferSize(DWORD* size);
    LONG LoadRtdll(const char16_t* path, DWORD* module);
    LONG GetChannelAudioDataFormat(ULONG key, DWORD* format);

    // Playback (202) and record (203) messages.
    LONG SetPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG StopPlaybackProcessing();
    LONG StartPlaybackProcessing();
    LONG ApplyTrackFlushes();
    LONG ComputePlaybackTrackPosition(ULONG track, LONGLONG value, LONGLONG* position);
    LONG CommitPlaybackPositions();
    LONG ResetPlaybackPositions();
    LONG GetCommunicationOverload(BYTE* flag);
    LONG SetPlaybackTrackSpeedRatio(ULONG track, FLOAT ratio);
    LONG GetPlaybackTrackSpeedRatio(ULONG track, FLOAT* ratio);
    LONG SetPlaybackTrackScrubQuality(ULONG track, ULONG quality);
    LONG SetScrubQuality(ULONG quality, ULONG second);
    LONG ApplyPlaybackTrackOffsets();
    LONG CommitPlaybackTrackSwitches();
    LONG LockPlaybackTracks();
    LONG UnlockPlaybackTracks();
    LONG EnablePlaybackTrackLoopPlay(ULONG track, ULONG enable);
    LONG SetPlaybackTrackLoopStart(ULONG track, LONGLONG start);
    LONG SetPlaybackTrackLoopPlayLength(ULONG track, ULONG length);
    LONG GetPlaybackTrackLoopCount(ULONG track, BYTE* count);
    LONG SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, ULONG number);
    LONG AddRecordSegment(ULONG track, LONG value, LONGLONG start, LONGLONG end);

    // ---- kernel audio packets in the shared heap -------------------------------------------
    // A packet Vorak still owns (queued, its completion word still 0) is never reset or freed:
    // E_FAIL, the packet kept, so that Vorak never writes into memory handed out again.
    LONG AllocPacket(__tagTarnKernelAudioPacket** packet, ULONG sampleBytes);
    LONG FreePacket(__tagTarnKernelAudioPacket* packet);
    LONG ResetPacket(__tagTarnKernelAudioPacket* packet);
    // Waits up to `milliseconds` for the completion word, sleeping between looks. `status`
    // always gets an answer: 0 done, kPacketContentRefused when Vorak refused the packet,
    // WAIT_TIMEOUT (258) while it is still pending. E_FAIL for null arguments.
    LONG WaitPacket(__tagTarnKernelAudioPacket* packet, ULONG milliseconds, DWORD* status);
    // 0 queued; -1 for a packet outside the heap, no ring, or a ring still full after one
    // short wait (reported once per full episode); 160 for a track outside the block. Any
    // thread: the producers of one ring take turns under its lock.
    LONG QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet);
    LONG QueueRecordPacket(__tagTarnKernelAudioPacket* packet);
    ULONG PacketCount() const { return packetCount_.load(); }
    // This process's "SM_PlaybackInterruptInfo"; the first call opens the event it names and
    // stores its index in the control's event table at byte 512.
    LONG GetPlaybackInterruptInfo(void** address);
    // The event that index names; null for any other.
    platform::NamedEvent* PlaybackInterruptEvent(DWORD index) const;
    // Before the engine starts.
    void SetRingTiming(RingTiming timing) { timing_ = std::move(timing); }
    // Rounds of the drain wait of ApplyTrackFlushes, each of kFlushRound, per ring.
    static constexpr int kFlushRounds = 1000;
    static constexpr std::chrono::milliseconds kFlushRound{1};
    static constexpr double kMaxSpeedRatio = 8.0;
    LONG GetMaxSpeedRatio(DOUBLE* ratio);
    // Core addresses of the ring headers, 0 without rings.
    ULONG PlaybackRingAddress() const { return playbackRing_.headerCore; }
    ULONG RecordRingAddress() const { return recordRing_.headerCore; }

    // ---- per-track state in Vorak's blocks -------------------------------------------------
    // 160 (nothing touched) for a track outside its block, E_INVALIDARG for a null out pointer,
    // E_FAIL while the block is not open.
    LONG SetPlaybackTrackState(ULONG track, BYTE disabled, LONGLONG startTime,
                               LONGLONG timeOffset, LONG deClick);
    LONG IsPlaybackTrackEnabled(ULONG track, LONG* disabled);
    LONG EnablePlaybackTrackVarispeed(ULONG track, LONG enable);
    LONG IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled);
    LONG EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable);
    LONG IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled);
    LONG SetPlaybackTrackOffset(ULONG track, LONGLONG increment);
    LONG SetPlaybackTrackPendingSwitch(ULONG track, LONG pending);
    LONG FlushPlaybackTrack(ULONG track);
    LONG GetPlaybackTrackStall(ULONG track, LONG* stalled);
    LONG ClearPlaybackTrackStall(ULONG track);
    LONG SetPlaybackTrackReverse(ULONG track, LONG reverse);
    LONG IsPlaybackTrackReversed(ULONG track, LONG* reversed);
    LONG GetPlaybackTrackForwardLength(ULONG track, ULONG* samples);
    LONG GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples);
    LONG SetPlaybackTrackCacheThreshold(ULONG track, LONG samples);
    LONG SetPlaybackTrackStallThreshold(ULONG track, LONG samples);
    LONG GetPlaybackTrackPosition(ULONG track, LONGLONG* position);
    LONG GetPlaybackTrackLatchedPositions(ULONG track, LONGLONG* start, LONGLONG* end);
    // Under the track-position lock, which command 202/18 also holds.
    LONG PostPlaybackTrackPosition(ULONG track, LONGLONG position);
    LONG PostPlaybackTrackEndPosition(ULONG track, LONGLONG position);
    LONG SetRecordTrackState(ULONG track, BYTE disabled, LONGLONG timeOffset);
    LONG IsRecordTrackEnabled(ULONG track, LONG* disabled);
    LONG SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay);
    LONG SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay);
    LONG GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay);
    LONG FlushRecordTrack(ULONG track);
    LONG GetRecordTrackStall(ULONG track, LONG* stalled);
    LONG ClearRecordTrackStall(ULONG track);
    LONG GetRecordTrackAvailableLength(ULONG track, ULONG* samples);
    LONG GetRecordTrackPosition(ULONG track, LONGLONG* position);

    // ---- the attach's lists ------------------------------------------------------------------
    // The kind and index of the resource whose record is at `key`; kind 7, index 0 when no
    // list holds it. Always 0.
    LONG GetResourceKindAndIndex(ULONG key, ULONG* kind, ULONG* index) const;
    // The count Vorak reported and the addresses kept for one list.
    ULONG ListCount(TesselList list) const { return lists_[static_cast<std::size_t>(list)].count; }
    const std::vector<ULONG>& ListItems(TesselList list) const {
        return lists_[static_cast<std::size_t>(list)].items;
    }
    LONG LastLiveOutputIndex() const { return lastLiveOutput_; }
    // The most entries a list of that kind can hold.
    static ULONG ListCapacity(TesselList list);

    bool UserEventLogEnabled() const { return userEventLog_; }
    void SetUserEventLogEnabled(bool enabled) { userEventLog_ = enabled; }
    kivo::CHostHostInsert* HostInsert() const { return hostInsert_.get(); }
    kivo::virtualasio::CRTXVNASIOBridgeEngineClient* VirtualASIOClient() const {
        return virtualAsio_.get();
    }

private:
    struct ResourceList {
        ULONG count = 0;
        std::vector<ULONG> items;
    };
    LONG SendModule(LONG command, ULONG descriptor, const void* payload, DWORD length);
    LONG SendPlayback(LONG subCommand, const void* input = nullptr, DWORD inputLength = 0,
                      void* output = nullptr, DWORD outputLength = 0);
    LONG SendTrackPosition(LONG subCommand, ULONG track, LONGLONG value, void* output,
                           DWORD outputLength);
    LONG SendByte(LONG command, bool value);
    LONG SendWord(LONG command, DWORD value);
    LONG GetWord(LONG command, DWORD* value);
    HRESULT GetInfo(LONG command, DWORD index, BYTE* info);
    void CloseHostInsert();
    void CloseVirtualASIO();

    struct HostRing {
        // Producers take turns; Vorak, the one consumer, never takes it.
        std::mutex lock;
        std::uint32_t capacity = 0;
        ULONG headerCore = 0;
        ULONG slotsCore = 0;
        channel::PacketRingHeader* header = nullptr;
        std::uint32_t* slots = nullptr;
        bool fullReported = false;
    };
    bool BuildRing(HostRing& ring);
    void FreeRing(HostRing& ring);
    void CloseTrackBlocks();
    LONG OpenTrackBlocks();
    LONG Queue(HostRing& ring, __tagTarnKernelAudioPacket* packet, bool record);
    // The packet's core address when it is a live heap block of at least a header, else 0.
    ULONG PacketAddress(const __tagTarnKernelAudioPacket* packet) const;
    channel::PlaybackTrackVars* PlaybackTrack(ULONG track, LONG* status) const;
    channel::RecordTrackVars* RecordTrack(ULONG track, LONG* status) const;
    void WaitForDrain(HostRing& ring);

    // Vorak keeps no way to ask where a state sits: what it accepted, by state address.
    std::mutex positionLock_;
    std::map<ULONG, ULONG> positions_;

    std::atomic<ULONG> heapCoreBase_{0};
    ULONG heapSize_ = 0;
    BYTE* heapHostBase_ = nullptr;
    std::atomic<LONG> mappingOffset_{-1};
    std::atomic<bool> mappingKnown_{false};
    std::mutex mappingLock_;
    CSharedHeap heap_;
    std::atomic<LONG> coreCount_{-1};
    bool userEventLog_ = false;
    TesselControlConfig config_;
    std::array<ResourceList, kTesselListCount> lists_;
    LONG lastLiveOutput_ = -1;
    std::unique_ptr<kivo::CHostHostInsert> hostInsert_;
    // The timecode relay runs on the caller's thread while the engine may be stopping.
    std::mutex virtualAsioLock_;
    std::unique_ptr<kivo::virtualasio::CRTXVNASIOBridgeEngineClient> virtualAsio_;

    std::atomic<ULONG> packetCount_{0};
    HostRing playbackRing_;
    HostRing recordRing_;
    std::unique_ptr<platform::SharedMemory> playbackVarsMemory_;
    std::unique_ptr<platform::SharedMemory> recordVarsMemory_;
    std::unique_ptr<platform::SharedMemory> interruptInfoMemory_;
    channel::PlaybackTrackVars* playbackVars_ = nullptr;
    channel::RecordTrackVars* recordVars_ = nullptr;
    channel::PlaybackInterruptInfo* interruptInfo_ = nullptr;
    std::mutex interruptLock_;
    std::unique_ptr<platform::NamedEvent> interruptEvent_;
    // Guards the posted position pairs against command 202/18.
    platform::CriticalSection trackPositionLock_;
    RingTiming timing_ = RingTiming::System();
};

}  // namespace tarn::kernel
