#pragma once
// The back-end of the Tessel platform: its Init starts the real-time engine process Vorak
// beside the Tessel control, and its destruction stops both. Every wait on Vorak is bounded:
// a Vorak that is missing, ends or never says it is ready fails Init with E_FAIL, and
// whatever Init had started is stopped again.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iodevices/rtx_timecode.h"
#include "platform/ipc/process.h"
#include "platform/ipc/shared_memory.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/network/tessel_nic.h"
#include "tarn/kernel/ondrel/ondrel_factory.h"
#include "tarn/kernel/rtx/host_rtx_controller.h"
#include "tarn/kernel/tessel_memory.h"

namespace tarn::kernel {

// Vorak's program in the RTX folder.
inline constexpr const char* kVorakProgram = "vorak";
// The real-time network library Vorak needs for network I/O, in the RTX folder.
inline constexpr const char* kNetworkLibrary = "VNRtE1000.rtdll";

// One board's entry of the board DMA layout (command 34).
inline constexpr std::size_t kBoardDmaEntrySize = 24;

// Builds the record from the memory driver's information record, the control's frame size,
// the VirtualASIO channels and name, the 48 network bytes (null: none) and one DMA word per
// board (channel::EngineStartRecord; at most channel::kMaxDspBoards, else empty). The ring
// addresses stay 0: the control fills them.
std::vector<BYTE> BuildEngineStartRecord(const TesselMemoryRecord& memory, ULONG frameSize,
                                         ULONG virtualAsioChannels,
                                         const WCHAR* applicationName,
                                         const BYTE* networkConfig,
                                         const std::vector<ULONG>& boardDmaWords);

// Asks a DSP board's handler for its I/O block address (its DMA word); 0 when it cannot say.
// The default asks the board's DSP control (action 50). Returns the previous one; null
// restores the default.
using BoardDmaWordReader = ULONG (*)(CKernelHandler& board);
BoardDmaWordReader SetBoardDmaWordReader(BoardDmaWordReader reader);

// What one board's 24-byte DMA layout entry arms on the board for its period length: the
// playback counter when the first word is non-zero, the record counter when the second word
// (plus the third when the byte at 12 is set) is non-zero. A period length of 0 arms nothing.
struct BoardDmaCounts {
    bool playback = false;
    LONG playbackCount = 0;
    bool record = false;
    LONG recordCount = 0;
};
BoardDmaCounts ComputeBoardDmaCounts(const BYTE* entry, ULONG periodLength);

// The request code of a frame rate 0 to 6; -1 for any other.
LONG FrameRateCode(LONG rate);
// The hardware-status bits of Vorak's drop word.
ULONG DropBitsToHardwareStatus(DWORD dropBits);

// Whether the Tessel platform can run here (the manager's platform detection).
bool IsTesselPlatformPresent();

class CRTXNativeFactory : public CAbstractFactory, public IBoardIoEngine {
public:
    // How long Init waits for Vorak's ready event unless "VorakReadyTimeout" (ms, under the
    // settings key) says otherwise.
    static constexpr std::chrono::milliseconds kDefaultReadyTimeout{30000};

    // The run-time version must be above this one (high word 2, low word 1420576550).
    static constexpr ULONGLONG kMinimumRunTimeVersion = (ULONGLONG{2} << 32) | 1420576550u;

    // Creates the timecode link; without it the timecode operations answer E_FAIL.
    CRTXNativeFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode);
    // Stops the engine and Vorak.
    ~CRTXNativeFactory() override;

    LONG GetPlatformType() override { return kPlatformTessel; }
    [[nodiscard]] HRESULT Init(const FactoryInitArgs& args) override;

    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) override;
    HRESULT IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR* message) override;
    HRESULT GetInputLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetProcessingLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetOutputLatency(ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDeviceLabel(LPWSTR* label) override;
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*) override { return E_NOTIMPL; }
    HRESULT SetSyncSource(tagTarnSyncSource) override { return E_NOTIMPL; }
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetSyncSource(tagTarnSyncSource*) override { return E_NOTIMPL; }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetDCName(LPWSTR* name) override;

    // ---- the engine ---------------------------------------------------------------------
    // E_INVALIDARG, nothing started, without boards and network configuration, or with a
    // board slot that holds no handler.
    HRESULT StartCoreNetwork(ULONG virtualAsioChannels, const WCHAR* applicationName,
                             const BYTE* ioDevicesSettings, CKernelHandler* const* boards,
                             ULONG boardCount) override;
    // The effect's real-time library "RTX<base name>.rtdll" from its own code folder or the
    // RTX folder, registered when it is not, then loaded in Vorak (command 160).
    HRESULT LoadEffectCode(LONG dspIndex, IUnknown* effect) override;
    HRESULT SyncSamplingRate(tagTarnSamplingRate rate) override;
    HRESULT CommitSamplingRate(tagTarnSamplingRate rate) override {
        return CommitSamplingRateToControl(rate);
    }
    // The rate in Hz to the control (command 35); a refusal is E_FAIL.
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                            tagTarnAudioDataFormat input, tagTarnAudioDataFormat output) override;

    // ---- timecode -----------------------------------------------------------------------
    HRESULT StartTimeCode() override;
    HRESULT StopTimeCode() override;
    HRESULT IsTimeCodePresent(LONG* present) override;
    HRESULT SetFrameRate(tagTarnFrameRate rate) override;
    HRESULT GetFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetReferenceSource(tagTarnReferenceSource* source) override;
    HRESULT GetCurrentReferenceSource(tagTarnReferenceSource* source) override;
    HRESULT GetReferenceSourceName(LPWSTR* name) override;
    HRESULT GetReferenceStatus(LONG* locked, LPWSTR* text) override;
    // `record` holds the 8-byte LTC word.
    HRESULT OutputLTCTimeCode(const BYTE* record) override;
    HRESULT IsFrameRateSupported(tagTarnFrameRate rate, LONG* supported) override;
    HRESULT IsReferenceSourceSupported(tagTarnReferenceSource source, LONG* supported) override;
    HRESULT IsTimeCodeSourceSupported(tagTarnTimeCodeSource source, LONG* supported) override;
    HRESULT GetTimeCodeBoardStatus(ULONG*) override { return E_NOTIMPL; }
    HRESULT IsVideoFormatSupported(tagTarnVideoFormat, LONG*) override { return E_NOTIMPL; }
    // The card-bound timecode, video and timer operations: the engine has none of them.
    HRESULT SetVideoFormat(tagTarnVideoFormat) override { return E_NOTIMPL; }
    HRESULT SetReferenceSource(tagTarnReferenceSource) override { return E_NOTIMPL; }
    HRESULT IsVitcInputSupported(LONG*) override { return E_NOTIMPL; }
    HRESULT IsVitcOutputSupported(LONG*) override { return E_NOTIMPL; }
    HRESULT IsBurnInSupported(LONG*) override { return E_NOTIMPL; }
    HRESULT SetTimeCodeByteA(LONG) override { return E_NOTIMPL; }
    HRESULT GetTimeCodeByteA(LONG*) override { return E_NOTIMPL; }
    HRESULT SetTimeCodeByteB(LONG) override { return E_NOTIMPL; }
    HRESULT GetTimeCodeByteB(LONG*) override { return E_NOTIMPL; }
    HRESULT SetTimeCodeByteC(LONG) override { return E_NOTIMPL; }
    HRESULT GetTimeCodeByteC(LONG*) override { return E_NOTIMPL; }
    HRESULT EnableWorkClock2FS(LONG) override { return E_NOTIMPL; }
    HRESULT IsWorkClock2FSEnabled(LONG*) override { return E_NOTIMPL; }
    HRESULT StartTimer(ULONG) override { return E_NOTIMPL; }
    HRESULT StopTimer() override { return E_NOTIMPL; }
    HRESULT SetTimerPeriod(ULONG) override { return E_NOTIMPL; }
    HRESULT GetTimerEvent(ULONG_PTR*) override { return E_NOTIMPL; }
    // The timecode source's name: "Internal" for source 0.
    HRESULT GetTimeCodeSourceName(LONG source, LPWSTR* name);
    // A 44-byte task-memory record whose first word is 0; `present` 1.
    HRESULT GetTimeCodeStatus(BYTE** record, LONG* present);
    // The link, for the tests that publish through it.
    CRTXTimeCode& TimeCodeLink() { return timeCode_; }

    // ---- status, load, heap -------------------------------------------------------------
    HRESULT GetHardwareStatus(ULONG* status) override;
    HRESULT GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) override;
    HRESULT GetCoreCount(ULONG* count) override;
    // The engine's load figure (10.0 or more: overloaded); E_FAIL for a null figure, S_FALSE
    // with nothing written before the engine's controller exists.
    HRESULT GetEngineLoadFigure(FLOAT* figure);
    // GetCoreLoad as one of the engine's load readers (kCoreWindowReader and the others).
    HRESULT GetReaderCoreLoad(ULONG reader, ULONG core, FLOAT* load, FLOAT* load2);
    HRESULT GetSharedMemoryUsed(ULONG* bytes) override;
    HRESULT GetSharedMemorySize(ULONG* bytes) override;
    HRESULT SetDebugOption(ULONG option) override;
    HRESULT GetChannelAudioDataFormat(ULONG_PTR resource, tagTarnAudioDataFormat* format) override;
    HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG track, tagTarnAudioDataFormat* format) override;
    bool CheckCommunicationOverload() override;
    // The event-log records of the handler: commands 15 and 16.
    HRESULT LogEvent(LONG a, LONG b, LONG c, LONG d);
    HRESULT LogEventValue(LONG a, LONG value);

    // ---- packets (the control's rings in the shared heap) -------------------------------
    HRESULT GetInterruptInfo(void** info) override;
    HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT QueueRecordPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT AllocKernelAudioPacket(__tagTarnKernelAudioPacket** packet, ULONG sampleBytes) override;
    HRESULT FreeKernelAudioPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT ResetKernelAudioPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT WaitKernelAudioPacket(__tagTarnKernelAudioPacket* packet, ULONG milliseconds,
                                  DWORD* result) override;
    HRESULT StopPlaybackProcessing() override;
    HRESULT StartPlaybackProcessing() override;
    // Vorak keeps no stream status to refresh or acknowledge: both succeed doing nothing.
    HRESULT RefreshStreamStatus() override { return S_OK; }
    HRESULT AcknowledgeStreamStatus() override { return S_OK; }
    HRESULT ApplyTrackFlushes() override;

    // ---- the studios' playback and record tracks (the control's blocks and commands) ---
    HRESULT SetPlaybackTrackPosition(ULONG track, LONGLONG position) override;
    HRESULT AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) override;
    HRESULT FlushPlaybackTrack(ULONG track) override;
    HRESULT FlushRecordTrack(ULONG track) override;
    HRESULT IsPlaybackTrackEnabled(ULONG track, LONG* enabled) override;
    HRESULT SetPlaybackTrackState(ULONG track, LONG enable, LONGLONG start, LONGLONG end, LONG mode) override;
    HRESULT IsRecordTrackEnabled(ULONG track, LONG* enabled) override;
    HRESULT SetRecordTrackState(ULONG track, LONG state, LONGLONG position) override;
    HRESULT SetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG delay) override;
    HRESULT GetRecordTrackMaxAlignmentDelay(ULONG track, LONGLONG* delay) override;
    HRESULT SetRecordTrackAlignmentDelay(ULONG track, LONGLONG delay) override;
    HRESULT GetRecordTrackAlignmentDelay(ULONG track, LONGLONG* delay) override;
    HRESULT IsPlaybackTrackVarispeedEnabled(ULONG track, LONG* enabled) override;
    HRESULT EnablePlaybackTrackVarispeed(ULONG track, LONG enable) override;
    HRESULT IsPlaybackTrackVarispeedFilterEnabled(ULONG track, LONG* enabled) override;
    HRESULT EnablePlaybackTrackVarispeedFilter(ULONG track, LONG enable) override;
    HRESULT GetPlaybackTrackSpeedRatio(ULONG track, DOUBLE* ratio) override;
    HRESULT SetPlaybackTrackSpeedRatio(ULONG track, DOUBLE ratio) override;
    // Vorak clamps speed ratios to 8; it is not asked.
    HRESULT GetVarispeedLimit(DOUBLE* minimum, DOUBLE* maximum) override;
    HRESULT SetPlaybackTrackScrubQuality(ULONG track, tagTarnScrubQuality quality) override;
    HRESULT SetScrubQuality(tagTarnScrubQuality quality) override;
    HRESULT SetPlaybackTrackOffset(ULONG track, LONGLONG offset) override;
    HRESULT ApplyPlaybackTrackOffsets() override;
    HRESULT SetPlaybackTrackPendingSwitch(ULONG track, LONG pending) override;
    HRESULT CommitPlaybackTrackSwitches() override;
    HRESULT GetPlaybackTrackStall(ULONG track, LONG* stalled) override;
    HRESULT GetRecordTrackStall(ULONG track, LONG* stalled) override;
    HRESULT ClearPlaybackTrackStall(ULONG track) override;
    HRESULT ClearRecordTrackStall(ULONG track) override;
    HRESULT SetPlaybackTrackCacheThreshold(ULONG track, ULONG samples) override;
    HRESULT SetPlaybackTrackStallThreshold(ULONG track, ULONG samples) override;
    HRESULT SetPlaybackTrackReverse(ULONG track, LONG reverse) override;
    HRESULT IsPlaybackTrackReversed(ULONG track, LONG* reversed) override;
    HRESULT GetPlaybackTrackForwardLength(ULONG track, ULONG* samples) override;
    HRESULT GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples) override;
    HRESULT GetRecordTrackAvailableLength(ULONG track, ULONG* samples) override;
    HRESULT GetPlaybackTrackPosition(ULONG track, LONGLONG* position) override;
    HRESULT GetRecordTrackPosition(ULONG track, LONGLONG* position) override;
    HRESULT ComputePlaybackTrackPosition(ULONG track, LONGLONG value, LONGLONG* position) override;
    HRESULT PostPlaybackTrackPosition(ULONG track, LONGLONG position) override;
    HRESULT PostPlaybackTrackEndPosition(ULONG track, LONGLONG position) override;
    HRESULT CommitPlaybackPositions() override;
    HRESULT ResetPlaybackPositions() override;
    // The start and end positions Vorak latched at the last ResetPlaybackPositions.
    HRESULT GetPlaybackTrackPositions(ULONG track, LONGLONG* current, LONGLONG* posted) override;
    HRESULT LockPlaybackTracks() override;
    HRESULT UnlockPlaybackTracks() override;
    HRESULT EnablePlaybackTrackLoopPlay(ULONG track, LONG enable) override;
    HRESULT SetPlaybackTrackLoopStart(ULONG track, LONGLONG position) override;
    HRESULT SetPlaybackTrackLoopPlayLength(ULONG track, LONGLONG length) override;
    HRESULT GetPlaybackTrackLoopCount(ULONG track, ULONG* count) override;
    HRESULT SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) override;

    // ---- the Tessel handler's own operations --------------------------------------------
    // The host insert's process callback; E_FAIL without the control's host insert.
    HRESULT SetCoreCallback(void* context, void* callback) override;
    HRESULT SetCoreDirectIOBlockSize(ULONG size);          // command 33
    HRESULT SetCoreOption38(ULONG value);                  // command 38
    HRESULT GetCoreOption39(ULONG* value);                 // command 39
    HRESULT SetCoreBufferSetting(ULONG value);             // command 40
    HRESULT GetCoreBufferSetting(ULONG* value);            // command 41
    // Command 34 with the count and one 24-byte entry per board; a copy is kept.
    HRESULT SetBoardDmaLayout(ULONG count, const BYTE* entries);
    iodevices::CIODevicesManagerBase* GetIODevicesManager() const { return rtx_; }
    // The boards StartCoreNetwork was given (a board that went since is null).
    std::vector<CKernelHandler*> IoBoards() const;
    // A board that goes is no longer re-armed or unregistered.
    void ForgetBoard(CKernelHandler* board) override;
    const std::vector<BYTE>& BoardDmaLayout() const { return boardDmaLayout_; }
    // The record the last StartCoreNetwork sent (ring addresses as the control filled them
    // are not in it).
    const std::vector<BYTE>& LastStartRecord() const { return lastStartRecord_; }

    // The Tessel control while Init succeeded, else null.
    CHostRtxController* RtxControl() const { return rtx_; }
    iodevices::CIODevicesManagerBase* GetIODevicesManager() override { return rtx_; }
    // Vorak's process as Init started it; null before or without it.
    platform::Process* VorakProcess() const { return vorak_.get(); }
    const CTesselNICLauncher& NicLauncher() const { return nic_; }

protected:
    // The timecode thread alone, without the request to Vorak.
    HRESULT StartTimeCodeThread();

private:
    // Stops the engine's channel (command 0, the died event) and then Vorak's process.
    void StopVorak();
    // Init steps before the folder: run-time version, properties, processor check.
    bool CheckRunTime();
    DWORD TimeCodeThread();
    void EndTimeCodeThread();
    // Re-arms every board's DMA counters from the kept layout, with or without the flag.
    void RearmBoardDma(bool armed);
    // Re-arms without the flag and unregisters every board.
    void ReleaseBoards();

    std::string folder_;
    CTesselNICLauncher nic_;
    CTesselMemory memory_;
    TesselMemoryRecord memoryRecord_{};
    CHostRtxController* rtx_ = nullptr;
    std::unique_ptr<platform::Process> vorak_;
    // How long Vorak's end is waited for before it is terminated ("VorakStopTimeout", ms).
    std::chrono::milliseconds stopTimeout_ = CRtxFullDuplexController::kDiedTimeout;
    // Held until Vorak has ended, so that a Vorak killed holding it does not leave it behind.
    std::unique_ptr<platform::NamedEvent> ready_;
    // The channel's objects, held as the ready event is: a frozen Vorak still holds them when
    // the control closes its own, and it is ended only after.
    std::vector<std::unique_ptr<platform::NamedEvent>> channelEvents_;
    std::vector<std::unique_ptr<platform::SharedMemory>> channelMemory_;

    CRTXTimeCode timeCode_;
    // The network node's timecode runs at 25 frames a second until it is told another rate.
    LONG frameRate_ = TarnFR_PAL;
    std::unique_ptr<platform::Thread> timeCodeThread_;
    platform::Event timeCodeStop_{platform::ResetMode::Manual};
    std::atomic<bool> timeCodePresent_{false};

    mutable std::mutex boardsLock_;
    std::vector<CKernelHandler*> boards_;
    std::vector<BYTE> boardDmaLayout_;
    std::vector<BYTE> lastStartRecord_;
    bool networkIo_ = false;
    bool engineStarted_ = false;
};

// The Tessel factory of a handler; null on the other platforms.
CRTXNativeFactory* RtxFactoryOf(CKernelHandler& handler);

std::unique_ptr<CAbstractFactory> MakeRtxNativeFactory(tagTarnSamplingRate rate,
                                                       tagTarnAudioMode mode);
// Makes the Tessel platform's handlers use this back-end; returns the maker it replaced.
FactoryMaker RegisterRtxNativeFactory();

}  // namespace tarn::kernel
