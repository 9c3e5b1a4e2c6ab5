#pragma once
// The back-end of the native host platform: the engine runs inside the library on the host
// kernel control's thread, with one live audio module for the device chosen by
// "HostPlatformType" (0 DirectSound, 1 WaveIn/Out, 2 ASIO), or none in render mode, the host
// playback engine for the studios' tracks and the host allocator for engine memory.
//
// Timecode comes from one of three clocks: the frame timer (twice per frame, the live side's
// sample time extrapolated to the tick), the ASIO driver's own timecode source (the factory is
// its sink), or in render mode the control's period, with a periodic timer for the second
// callback. The tick runs on the timer's thread and allocates nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kivo/playback/host_playback.h"
#include "kivo/tmcontrol/host_control.h"
#include "kivo/tmcontrol/host_live_base.h"
#include "kivo/tmcontrol/host_memory_allocation.h"
#include "platform/devices/asio/asio_driver.h"
#include "platform/devices/frametimer/frame_timer.h"
#include "platform/sync/periodic_timer.h"
#include "tarn/kernel/factory.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::kernel {

inline constexpr char16_t kHostPlatformTypeValue[] = u"HostPlatformType";
inline constexpr char16_t kGhostWindowClass[] = u"TarnGhostWindow";
inline constexpr char16_t kGhostWindowTitle[] = u"GhostWindow for DSound";

// The frame timer's interval code for a control frame rate: 0 gives 14, 2 and 3 give 16, 4 and
// 5 give 17, 6 gives 13, any other 15.
ULONG FrameTimerInterval(LONG frameRate);
// Frames per second of a tagTarnFrameRate (the 23.98 rates 24000/1001; an unknown rate 25).
double FramesPerSecond(LONG frameRate);

// The hidden window a DirectSound module cooperates with: the window system is the host's, so
// the window is its description, and its address is the handle the module gets.
struct GhostWindow {
    std::u16string className = kGhostWindowClass;
    std::u16string title = kGhostWindowTitle;
    int x = 0, y = 0, width = 100, height = 100;
};
// Whether a host factory of the process holds the window class registered.
bool IsGhostWindowClassRegistered();

// Makes the live module of one kind over the control; `window` is the ghost window's handle for
// DirectSound, null for the others. Null: the module cannot be made here.
using LiveModuleMaker = std::unique_ptr<kivo::CHostLiveBase> (*)(kivo::CHostControl* control,
                                                                 void* window);
// Returns the maker it replaced; null removes the kind's maker. Every kind has one from the
// start.
LiveModuleMaker SetLiveModuleMaker(kivo::HostLiveKind kind, LiveModuleMaker maker);

class CHostFactory : public CAbstractFactory,
                     public platform::asio::ITarnASIOTimeCodeAdviseSink {
public:
    // What the factory does outside itself; tests replace them.
    struct Hooks {
        // An event-log error by message code. Default: the library's reporter.
        std::function<void(DWORD code)> report;
        // One line for the "Tarn.Native" logger at debug level.
        std::function<void(const std::string& line)> debug;
        // The monotonic clock in nanoseconds, against which the live side stamps its time.
        std::function<LONGLONG()> now;
    };

    CHostFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode, Hooks hooks = {});
    ~CHostFactory() override;

    // ---- IUnknown of the sink face: no count
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return 0; }
    ULONG Release() override { return 0; }
    // ---- ITarnASIOTimeCodeAdviseSink
    HRESULT OnTimeCode(LONG frameRate, ULONG tickLow, ULONG tickHigh, ULONG ltcLow, ULONG ltcHigh,
                       ULONG vliLow, ULONG vliHigh, ULONG ltcSequence, const ULONGLONG* ltcWord,
                       ULONG vliSequence, const ULONGLONG* vliWord, ULONG frameNumber) override;
    HRESULT OnMidFrame(LONGLONG samplePosition, ULONG frameNumber) override;

    LONG GetPlatformType() override { return kPlatformNativeHost; }
    [[nodiscard]] HRESULT Init(const FactoryInitArgs& args) override;
    // The effect's code runs here: the effect gets the factory with the value it names.
    HRESULT LoadEffectCode(LONG dspIndex, IUnknown* effect) override;

    // ---- rate and device
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                            tagTarnAudioDataFormat input, tagTarnAudioDataFormat output) override;
    tagTarnSamplingRate GetSamplingRate() override;
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate rate, LONG* supported) override;
    HRESULT IsAudioModeSupported(tagTarnAudioMode mode, LONG* supported, LPWSTR* message) override;
    HRESULT GetDeviceSamplingRate(tagTarnSamplingRate* rate, tagTarnAudioMode* mode) override;
    HRESULT GetInputLatency(ULONG* samples) override;
    HRESULT GetProcessingLatency(ULONG* samples) override;
    HRESULT GetOutputLatency(ULONG* samples) override;
    HRESULT GetDeviceLabel(LPWSTR* label) override;
    HRESULT GetDCName(LPWSTR* name) override;
    // No daughter card here: a command is taken without anything being done or answered.
    HRESULT SendDCCommand(ULONG, ULONG, ULONG*) override { return S_OK; }
    HRESULT GetHardwareStatus(ULONG* status) override;
    HRESULT GetCoreLoad(ULONG core, FLOAT* load, FLOAT* load2) override;
    HRESULT IsInputSignalPresent(tagTarnInputSignal signal, LONG* present) override;
    HRESULT SetSyncSource(tagTarnSyncSource source) override;
    HRESULT GetSyncStatus(tagTarnInputSignal* signalToLock, LONG* locked) override;
    HRESULT GetSyncSource(tagTarnSyncSource* source) override;
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection selection, tagTarnSyncSource source,
                                  LONG* supported) override;
    HRESULT GetSyncSourceName(tagTarnSyncSource source, LPWSTR* name) override;
    HRESULT GetSupportedSyncSources(tagTarnSyncSource** sources, ULONG* count) override;
    HRESULT HasControlPanel(LONG* has) override;
    HRESULT ShowControlPanel(ULONG a, ULONG b) override;
    HRESULT GetPreampInterface(void** preamp) override;
    void* AsioHost() override;
    HRESULT GetAsioOption(ULONG option, ULONG* value) override;
    HRESULT SetAsioOption(ULONG option, ULONG value) override;
    HRESULT GetAsioSampleFormat(LPWSTR* text, ULONG* bits) override;
    ULONG GetLiveChannelCount(bool input) override;
    HRESULT GetLiveChannelName(bool input, ULONG channel, std::u16string* name, bool* usable,
                               LONG* bank) override;
    std::u16string GetLiveBankName(bool input, ULONG bank) override;

    // ---- timecode
    HRESULT StartTimeCode() override;
    HRESULT StopTimeCode() override;
    HRESULT SetFrameRate(tagTarnFrameRate rate) override;
    HRESULT ReadTimeCode(TimeCodeRecord* record) override;
    HRESULT IsTimeCodePresent(LONG* present) override;

    // ---- packets and tracks, on the host playback engine
    HRESULT GetInterruptInfo(void** info) override;
    HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT QueueRecordPacket(__tagTarnKernelAudioPacket* packet) override;
    HRESULT SetPlaybackTrackPosition(ULONG track, LONGLONG position) override;
    HRESULT AddRecordSegment(ULONG track, LONGLONG start, LONGLONG end, ULONG word) override;
    HRESULT FlushPlaybackTrack(ULONG track) override;
    HRESULT FlushRecordTrack(ULONG track) override;
    HRESULT StopPlaybackProcessing() override;
    HRESULT StartPlaybackProcessing() override;
    HRESULT RefreshStreamStatus() override { return S_OK; }
    HRESULT AcknowledgeStreamStatus() override { return S_OK; }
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
    // Hands out the count and advances it.
    HRESULT GetHostInterruptCount(ULONG* count) override;
    HRESULT SetPlaybackTrackCacheThreshold(ULONG track, ULONG samples) override;
    HRESULT SetPlaybackTrackStallThreshold(ULONG track, ULONG samples) override;
    HRESULT SetPlaybackTrackReverse(ULONG track, LONG reverse) override;
    HRESULT IsPlaybackTrackReversed(ULONG track, LONG* reversed) override;
    HRESULT GetPlaybackTrackForwardLength(ULONG track, ULONG* samples) override;
    HRESULT GetPlaybackTrackBackwardLength(ULONG track, ULONG* samples) override;
    HRESULT GetRecordTrackAvailableLength(ULONG track, ULONG* samples) override;
    HRESULT GetPlaybackTrackPosition(ULONG track, LONGLONG* position) override;
    HRESULT GetRecordTrackPosition(ULONG track, LONGLONG* position) override;
    HRESULT ComputePlaybackTrackPosition(ULONG track, LONGLONG value,
                                         LONGLONG* position) override;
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
    HRESULT ResetHostSamplePosition() override;

    // ---- what the timers and the control call
    // One frame-timer tick.
    void Tick(ULONG tickWord);
    // The control's period in render mode.
    void FrameCallback(LONGLONG position);

    // ---- what tests read
    kivo::CHostControl* HostControl() const { return host_; }
    kivo::CHostLiveBase* LiveModule() const { return module_.get(); }
    kivo::CHostPlayback* Playback() const { return playback_.get(); }
    kivo::CHostMemoryAllocation* HostAllocator() const { return allocator_.get(); }
    platform::brisa::CTimer* FrameTimer() const { return frameTimer_.get(); }
    const GhostWindow* Window() const { return window_.get(); }
    bool UsesModuleTimeCode() const { return moduleTimeCode_; }
    bool IsRenderTimerRunning() const { return renderTimer_ && renderTimer_->IsRunning(); }

protected:
    void* AllocPacketMemory(ULONG bytes) override;
    void FreePacketMemory(void* memory) override;

private:
    // The live module's timecode source, held between the module's lock and unlock; null
    // (nothing held) when it has none.
    platform::asio::ITimeCodeSource* LockSource();
    void UnlockSource(platform::asio::ITimeCodeSource* source);
    // Detaches the module from the control and deletes it.
    void DropModule();
    void Report(DWORD code);
    LONGLONG SampleTime();

    Hooks hooks_;
    kivo::CHostControl* host_ = nullptr;  // owned by the base
    std::unique_ptr<kivo::CHostMemoryAllocation> allocator_;
    std::unique_ptr<kivo::CHostCoreMemory> coreMemory_;
    std::unique_ptr<kivo::CHostLiveBase> module_;
    std::unique_ptr<GhostWindow> window_;
    std::unique_ptr<kivo::CHostPlayback> playback_;
    std::unique_ptr<platform::brisa::CTimer> frameTimer_;
    std::unique_ptr<platform::PeriodicTimer> renderTimer_;
    bool moduleTimeCode_ = false;
    LONG value_ = 0;
    LONG render_ = 0;

    // The factory's lock: the timers' start and stop, the handed-out counter.
    std::mutex factoryLock_;
    ULONG handedOut_ = 0;

    // The timecode state.
    std::mutex timeCodeLock_;
    std::atomic<bool> timeCodePresent_{false};
    std::atomic<LONGLONG> lastTickMs_{0};
    bool parity_ = false;
    ULONG statusCount_ = 0;
    ULONGLONG timeCodeValue_ = 0;        // the module's timecode, handed by address
    static constexpr ULONGLONG kZero = 0;
    LONGLONG lastFrame_ = 0;             // the frame callback's
    ULONGLONG lastPosition_ = 0;

    // The copy of the engine's interrupt block that GetInterruptInfo hands out.
    std::mutex interruptInfoLock_;
    kivo::PlaybackInterruptInfo interruptInfo_{};
};

std::unique_ptr<CAbstractFactory> MakeHostFactory(tagTarnSamplingRate rate, tagTarnAudioMode mode);
// Makes the native host platform's handlers use this back-end; returns the maker it replaced.
FactoryMaker RegisterHostFactory();

}  // namespace tarn::kernel
