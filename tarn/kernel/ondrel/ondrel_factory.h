#pragma once
// COndrelFactory: the back-end of one PCI DSP card. Init boots the board (open through the
// manager, model check, stop a running DSP, driver channel counts, control, allocator, driver
// interface, program "TarnCore.out" from the family's folder, I/O-block link, serial); from
// then on the factory owns the board's control, allocator and driver interface and answers the
// operations that differ between the card and the other back-ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devices/dspcard/trimedia_abi.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {

class CTMControl;
class CTMMemoryAllocation;
class CTMPlayback;
class CTMProgramRunner;

inline constexpr const char* kDspProgramFile = "TarnCore.out";
inline constexpr const char16_t* kTrimediaKey = u"Software\\Corvane\\Tarn\\Trimedia";
// The longest program path (bytes, without the terminating null) the manager takes.
inline constexpr std::size_t kMaxDspPath = 259;

enum class DspFamily { None, Pnx1300, Pnx1500, Pnx1700 };

// The family of a board model code (high 16 bits of the subsystem id); None outside the table.
DspFamily FamilyOfModel(ULONG model);
// The registry value naming a family's program folder, and the prefix of its effect code.
const char16_t* FamilyFolderValue(DspFamily family);
const char* FamilyCodePrefix(DspFamily family);
// folder + '/' (unless the folder ends with a separator) + file; empty when the result would
// be longer than `limit` bytes (never cut).
std::string JoinDspPath(const std::string& folder, const std::string& file,
                        std::size_t limit = kMaxDspPath);

// Runs the board's register sequence for its PCI id: 0 or E_FAIL (a failed open or info
// query is reported to the event log, as the board's other start-up failures are).
HRESULT IdentifyDSPBoard(ULONG dspNumber);

// The Tessel engine a board is lent to as I/O. The engine registers itself with the board, and
// a board that goes before the engine tells it so.
class IBoardIoEngine {
public:
    virtual void ForgetBoard(CKernelHandler* board) = 0;

protected:
    ~IBoardIoEngine() = default;
};

// A board's DMA counters as the Tessel engine last armed them; `armed` is the flag it gave.
struct BoardDmaCounter {
    LONG value = 0;
    bool armed = false;
    bool set = false;
};

// How long the DSP program is waited for: its start announcement, and its own end when its
// runner is stopped by name. The factory going halts it at once. Settings, short in tests.
struct DspProgramWaits {
    std::chrono::milliseconds start{10000};
    std::chrono::milliseconds exit{10000};
};

class COndrelFactory : public CAbstractFactory {
public:
    explicit COndrelFactory(DspProgramWaits waits = {});
    // Stops the DSP program, then releases the driver interface, allocator and control and
    // closes the DSP.
    ~COndrelFactory() override;

    LONG GetPlatformType() override { return kPlatformDspCards; }
    [[nodiscard]] HRESULT Init(const FactoryInitArgs& args) override;

    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                            tagTarnAudioDataFormat input, tagTarnAudioDataFormat output) override;
    HRESULT SyncSamplingRate(tagTarnSamplingRate rate) override;
    HRESULT CommitSamplingRate(tagTarnSamplingRate rate) override {
        return CommitSamplingRateToControl(rate);
    }
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) override;
    HRESULT IsAudioModeSupported(tagTarnAudioMode, LONG*, LPWSTR*) override { return E_NOTIMPL; }

    HRESULT ReadTimeCode(TimeCodeRecord* record) override;
    HRESULT StartTimeCode() override;
    HRESULT StopTimeCode() override;
    HRESULT OutputLTCTimeCode(const BYTE* record) override;
    HRESULT GetTimeCodeBoardStatus(ULONG* status) override;
    HRESULT IsVideoFormatSupported(tagTarnVideoFormat, LONG* supported) override;
    HRESULT IsFrameRateSupported(tagTarnFrameRate, LONG* supported) override;
    HRESULT IsTimeCodeSourceSupported(tagTarnTimeCodeSource, LONG* supported) override;
    HRESULT IsReferenceSourceSupported(tagTarnReferenceSource source, LONG* supported) override;
    HRESULT SetTimeCodeValueD(LONG value) override;
    HRESULT GetTimeCodeValueD(LONG* value) override;
    HRESULT GetTimeCodeValueE(LONG* value) override;
    HRESULT GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) override;

    HRESULT IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) override;
    HRESULT SetSyncSource(tagTarnSyncSource source) override;
    HRESULT GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) override;
    HRESULT GetSyncSource(tagTarnSyncSource* source) override;
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection selection, tagTarnSyncSource source,
                                  LONG* supported) override;
    HRESULT GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) override;
    // ListSyncSources: the supported sources of the current input selection.
    HRESULT GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) override;
    HRESULT EnableWorkClock2FS(LONG enable) override;
    HRESULT IsWorkClock2FSEnabled(LONG* enabled) override;
    HRESULT StartTimer(ULONG period) override;
    HRESULT StopTimer() override;
    HRESULT SetTimerPeriod(ULONG period) override;
    HRESULT GetTimerEvent(ULONG_PTR* event) override;
    HRESULT GetHardwareStatus(ULONG* status) override;
    HRESULT SendDCCommand(ULONG command, ULONG argument, ULONG* result) override;
    // The driver's two board calls: a word and a byte, and one without value.
    HRESULT DeviceRequestA(ULONG word, ULONG value) override;
    HRESULT DeviceRequestB() override;

    HRESULT GetInputLatency(ULONG* samples) override;
    HRESULT GetProcessingLatency(ULONG* samples) override;
    HRESULT GetOutputLatency(ULONG* samples) override;
    HRESULT GetDeviceLabel(LPWSTR* label) override;
    // A DSP board is known to the manager by its serial, not by its DSP number.
    HRESULT GetBoardNumber(LONG* number) override;
    HRESULT GetDCName(LPWSTR* name) override;

    HRESULT SetDirectIOBufferSize(ULONG samples) override;
    HRESULT GetDirectIOBlockSize(ULONG* samples) override;
    // (ring setting, on/off)
    HRESULT SetDirectIOSecondRing(ULONG_PTR count, ULONG on) override;
    HRESULT SetDirectIOFirstRing(ULONG_PTR count, ULONG on) override;
    HRESULT GetDMALoad(FLOAT* load) override;
    // Direct I/O through the card driver's object; E_FAIL before the boot made it.
    HRESULT OpenDirectIO(TMDirectIODescriptor* descriptor) override;
    HRESULT CloseDirectIO(TMDirectIODescriptor* descriptor) override;
    HRESULT GetDirectIOInfo(TMDirectIODescriptor* descriptor) override;
    HRESULT SignalDirectIOInput(TMDirectIODescriptor* descriptor) override;
    HRESULT SignalDirectIOOutput(TMDirectIODescriptor* descriptor) override;
    HRESULT GetDirectIOBlockEvent(platform::Waitable** event) override;
    // The card's actions 90 and 91 take two words, and 91 a byte besides.
    HRESULT SetBoardSetting90(ULONG first, ULONG second) override;
    HRESULT SetBoardSetting91(ULONG first, ULONG second, ULONG third) override;
    HRESULT GetBoardParameter(ULONG parameter, LONG* value) override;
    // Action 93 carries the code (6 ratio bits, 7 mode) and its value together.
    HRESULT SetBoardVarispeed(LONG code, LONG value) override;
    HRESULT SetVideoInputTermination(LONG enable) override;
    HRESULT GetVideoInputTermination(LONG* enabled) override;
    HRESULT SetWordClockTermination(LONG enable) override;
    HRESULT GetWordClockTermination(LONG* enabled) override;
    HRESULT SetRS422Direction(LONG direction) override;
    HRESULT GetRS422Direction(LONG* direction) override;
    HRESULT IsBoardRevisionMonitored(ULONG item, LONG* monitored) override;

    // ---- the studios' playback and record tracks (the card driver's I/O controls) ----
    // Each answers E_FAIL before the boot made the driver interface or when the driver refuses.
    HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT QueueRecordPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT SetPlaybackTrackPosition(ULONG track, LONGLONG position) override;
    HRESULT AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) override;
    HRESULT FlushPlaybackTrack(ULONG track) override;
    HRESULT FlushRecordTrack(ULONG track) override;
    HRESULT StopPlaybackProcessing() override;
    HRESULT StartPlaybackProcessing() override;
    HRESULT RefreshStreamStatus() override;
    HRESULT AcknowledgeStreamStatus() override;
    HRESULT ApplyTrackFlushes() override;
    HRESULT IsPlaybackTrackEnabled(ULONG track, LONG* enabled) override;
    HRESULT SetPlaybackTrackState(ULONG track, LONG enable, LONGLONG start, LONGLONG end,
                                  LONG mode) override;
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
    // The card clamps speed ratios to 8; it needs no driver to say so.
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
    HRESULT GetHostSamplePosition(LONGLONG* position) override;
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
    HRESULT GetPlaybackTrackPositions(ULONG track, LONGLONG* current, LONGLONG* posted) override;
    HRESULT LockPlaybackTracks() override;
    HRESULT UnlockPlaybackTracks() override;
    HRESULT EnablePlaybackTrackLoopPlay(ULONG track, LONG enable) override;
    HRESULT SetPlaybackTrackLoopStart(ULONG track, LONGLONG position) override;
    HRESULT SetPlaybackTrackLoopPlayLength(ULONG track, LONGLONG length) override;
    HRESULT GetPlaybackTrackLoopCount(ULONG track, ULONG* count) override;
    HRESULT SetPlaybackTrackLoopPlayNumberOfLoop(ULONG track, LONG loops) override;
    // The card driver's PCI overload or dropped-request counter is non-zero.
    bool CheckCommunicationOverload() override;

    // The effect's code "<family prefix><file>" from its own code folder or the board's folder,
    // loaded on the card (action 30); the card's handle goes back to the effect.
    HRESULT LoadEffectCode(LONG dspIndex, IUnknown* effect) override;

    // ---- the board as the Tessel engine's I/O ----
    // Samples per period at the current rate; 0 before Init.
    ULONG PeriodLength();
    void SetPlaybackDmaCounter(LONG value, bool armed);
    void SetRecordDmaCounter(LONG value, bool armed);
    BoardDmaCounter PlaybackDmaCounter() const;
    BoardDmaCounter RecordDmaCounter() const;
    // While registered, the factory's end makes the engine forget `board`.
    void RegisterIoEngine(IBoardIoEngine* engine, CKernelHandler* board);
    void UnregisterIoEngine(IBoardIoEngine* engine);
    IBoardIoEngine* IoEngine() const;

    // One 32-bit register of the board's window, at `offset` rounded down to a multiple of 4.
    HRESULT ReadRegister(ULONG offset, ULONG* value);
    HRESULT WriteRegister(ULONG offset, ULONG value);

    // ---- what Init found ----
    ULONG BoardModel() const { return model_; }
    DspFamily Family() const { return FamilyOfModel(model_); }
    ULONG BoardSerial() const { return serial_; }
    ULONG PlaybackChannels() const { return playbackChannels_; }
    ULONG RecordChannels() const { return recordChannels_; }
    const std::string& DspFolder() const { return folder_; }
    const std::string& ProgramPath() const { return programPath_; }
    bool IsOpen() const { return dsp_ != 0; }
    CTMControl* TMControl() const { return tmControl_; }
    CTMMemoryAllocation* TMAllocator() const { return tmAllocator_.get(); }
    CTMPlayback* Playback() const { return playback_.get(); }

private:
    // Releases the three objects and closes the DSP (every failure path of Init).
    void CloseBoard();
    // The rate family's factor of the current rate index.
    ULONG FrameFactor();
    HRESULT Latency(ULONG multiplier, ULONG* samples);

    DspProgramWaits waits_;
    bool master_ = false;
    bool secondFlag_ = false;
    ULONG dspNumber_ = 0;
    LONG storedValue_ = 0;
    ULONG registryValue_ = 0;
    ULONG frameSize_ = 0;
    tmmanHandle dsp_ = 0;
    tmmanDSPInfo info_{};
    ULONG model_ = 0;
    ULONG serial_ = 0;
    ULONG playbackChannels_ = 0;
    ULONG recordChannels_ = 0;
    std::string folder_;
    std::string programPath_;
    tagTarnSyncSource syncSource_ = TarnSS_INTERNAL;
    bool wrapperLoaded_ = false;

    CTMControl* tmControl_ = nullptr;  // owned by the base once Init succeeded
    std::unique_ptr<CTMControl> pendingControl_;
    std::unique_ptr<CTMMemoryAllocation> tmAllocator_;
    std::unique_ptr<CTMPlayback> playback_;
    std::unique_ptr<CTMProgramRunner> runner_;

    mutable std::mutex ioLock_;
    IBoardIoEngine* ioEngine_ = nullptr;
    CKernelHandler* ioBoard_ = nullptr;
    BoardDmaCounter playbackDma_;
    BoardDmaCounter recordDma_;
};

// The DMA word a DSP board used as the Tessel engine's I/O gives: its control's board I/O block
// (action 50); 0 for no board, a board of another back-end, or a failed request.
ULONG BoardDmaWord(const CKernelHandler* board);

std::unique_ptr<CAbstractFactory> MakeOndrelFactory(tagTarnSamplingRate rate,
                                                    tagTarnAudioMode mode);
// Makes the DSP-card platform's handlers use this back-end; returns the maker it replaced.
FactoryMaker RegisterOndrelFactory();

}  // namespace tarn::kernel
