#pragma once
// The live module on an audio driver of the "software\asio" list: it loads the driver chosen by
// the device key, sets it to the engine's rate and audio mode, creates the driver's double
// buffers and is clocked by the driver's buffer switches. Only one such driver is loaded in a
// process: the driver's callbacks reach the one live module through a process-wide pointer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_live_base.h"
#include "platform/core/guid.h"
#include "platform/devices/asio/asio_driver.h"

namespace kivo {

// Status bits of GetHardwareStatus.
inline constexpr ULONG kAsioStatusDropFrame = 256;
inline constexpr ULONG kAsioStatusReset = 512;
inline constexpr ULONG kAsioStatusResync = 1024;
inline constexpr ULONG kAsioStatusRateChanged = 2048;
inline constexpr ULONG kAsioStatusLatenciesChanged = 4096;

// Engine rate and mode to the driver's clock and back (0 where the pair has none).
double AsioEngineToDeviceRate(ULONG rateHz, LONG mode);
ULONG AsioDeviceToEngineRate(double rate, LONG mode);
const char* AsioErrorText(platform::asio::AsioError error);

class CHostASIO final : public CHostLiveBase {
public:
    // What the module does outside itself; tests replace them.
    struct Hooks {
        // The driver object of a class id (one reference), or null. Default: the component
        // runtime.
        std::function<platform::asio::IAsioDriver*(const CLSID&)> load;
        // An event-log error by message code. Default: the library's reporter.
        std::function<void(DWORD code)> report;
        // A message box: text, caption and style. Default: the system's box.
        std::function<void(const std::u16string& text, const std::u16string& caption, UINT style)>
            box;
        std::function<void(ULONG milliseconds)> sleep;
        // One line for the "Tarn.ASIO" logger; `info` false: debug level.
        std::function<void(bool info, const std::string& line)> log;
        // The performance counter and its ticks per second. Default: the steady clock in
        // nanoseconds.
        std::function<LONGLONG()> ticks;
        std::function<LONGLONG()> ticksPerSecond;
        // The owner's playback: its current sample position (false without a playback) and
        // the setter a timecode-capable driver's position goes to. Default: no playback.
        std::function<bool(LONGLONG* position)> playbackPosition;
        std::function<void(LONGLONG position)> setPlaybackPosition;
    };

    explicit CHostASIO(CHostBaseControl* owner, Hooks hooks = {});
    ~CHostASIO() override;

    LONG Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) override;
    LONG Close() override;
    LONG Start() override;
    LONG Stop() override;
    BYTE IsSelfClocked() override { return selfClocked_ ? 1 : 0; }
    LONG SetProcessCallback(HostLiveProcessCallback callback, void* context) override;
    LONG SetSamplingRate(ULONG rateHz, LONG audioMode) override;
    LONG IsSamplingRateSupported(ULONG rateHz, BYTE* supported) override;
    LONG IsAudioModeSupported(LONG mode, BYTE* supported, std::u16string* reason) override;
    LONG GetDeviceSamplingRate(ULONG* rateHz, LONG* audioMode) override;
    LONG EndPeriod() override;
    LONG WaitForPeriod() override;
    LONG GetInputLatency(ULONG* samples) override;
    LONG GetProcessingLatency(ULONG* samples) override;
    LONG GetOutputLatency(ULONG* samples) override;
    LONG GetDeviceLabel(std::u16string* label) override;
    LONG GetSampleFormat(std::u16string* text, ULONG* bits) override;
    LONG GetInputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) override;
    LONG GetOutputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) override;
    std::u16string GetInputBankName(ULONG index) override;
    std::u16string GetOutputBankName(ULONG index) override;
    LONG SetOption(ULONG option, ULONG value) override;
    LONG GetOption(ULONG option, ULONG* value) override;
    LONG GetHardwareStatus(ULONG* bits) override;
    LONG IsClockSourceAvailable(ULONG first, ULONG source, BYTE* available) override;
    LONG SetClockSource(ULONG source) override;
    LONG GetClockSource(ULONG* source) override;
    LONG GetClockSourceName(ULONG source, std::u16string* name) override;
    LONG GetClockSources(std::vector<ULONG>* sources, ULONG* count) override;
    LONG GetPeakLoad(void* ignored, FLOAT* load, FLOAT* second) override;
    LONG HasControlPanel(BYTE* present) override;
    LONG ShowControlPanel(ULONG first, ULONG second) override;
    LONG GetTimeCodePosition(LONGLONG* position, ULONG* changes, LONGLONG* time) override;
    LONG GetTimeInfo(LONGLONG* samplePosition, LONGLONG* systemTime) override;
    LONG GetPreampInterface(void** preamp) override;
    LONG LockTimeCodeSource(void** source) override;
    LONG UnlockTimeCodeSource(void* source) override;
    LONG Flush() override { return 0; }
    LONG FreeRouterEntries() override;
    HostLiveKind Kind() const override { return HostLiveKind::Asio; }

    // The rate change; `force` skips the check for nothing to change.
    LONG ChangeRate(ULONG rateHz, LONG audioMode, bool force);

    // What tests read.
    ULONG BlockSize() const { return blockSize_; }
    bool Reblocking() const { return reblock_; }
    double DeviceRate() const { return deviceRate_; }
    std::uint64_t BuffersSwitched() const { return buffersSwitched_.load(); }
    bool Started() const { return started_; }
    ULONG ExtraInputLatency() const { return extraInputLatency_; }
    ULONG ExtraOutputLatency() const { return extraOutputLatency_; }
    // Engine samples the last buffer assembled and the samples its input FIFOs hold.
    ULONG Assembled() const { return assembled_; }
    ULONG InputFifoCount() const { return inputFifoCount_; }
    // The engine-side stores the router entries point into during a period.
    const std::uint32_t* InputStore(ULONG channel) const;
    const std::uint32_t* OutputStore(ULONG channel) const;

private:
    static void OnBufferSwitch(std::int32_t index, std::int32_t direct);
    static platform::asio::AsioTime* OnBufferSwitchTimeInfo(platform::asio::AsioTime* time,
                                                            std::int32_t index,
                                                            std::int32_t direct);
    static void OnRateChange(double rate);
    static std::int32_t OnMessage(std::int32_t selector, std::int32_t value, void* message,
                                  double* opt);
    std::int32_t Message(std::int32_t selector, std::int32_t value);
    void BufferSwitch(const platform::asio::AsioTime& time, std::int32_t index);
    void ResetRequest();
    void UpdateLatencies();
    void WaitForStop();
    // False for a re-blocking set-up without a period to block to.
    bool SetupReblocking();
    bool AllocateStores();
    void ProcessBuffer(const platform::asio::AsioTime& time, std::int32_t index);
    void StoreTime(const platform::asio::AsioTime& time);
    void ConvertInputs(std::int32_t index);
    void RunPeriods();
    void ConvertOutputs(std::int32_t index);
    LONG InitFailure();
    LONG ChannelName(ULONG index, bool input, std::u16string* name, ULONG* group, BYTE* active);
    // The driver's calls, each written to the log with its main values while driver calls are
    // logged. The buffer switch's own calls (the sample position, every buffer's output-ready)
    // go to the driver directly: the callback thread never waits on the log.
    bool AsioInit();
    void AsioExit();  // releases the driver
    platform::asio::AsioError AsioStart();
    platform::asio::AsioError AsioStop();
    platform::asio::AsioError AsioGetChannels();
    platform::asio::AsioError AsioGetLatencies(std::int32_t* input, std::int32_t* output);
    platform::asio::AsioError AsioGetBufferSize();
    platform::asio::AsioError AsioCanSampleRate(double rate);
    platform::asio::AsioError AsioGetSampleRate(double* rate);
    platform::asio::AsioError AsioSetSampleRate(double rate);
    platform::asio::AsioError AsioGetClockSources(platform::asio::AsioClockSource* sources,
                                                  std::int32_t* count);
    platform::asio::AsioError AsioSetClockSource(std::int32_t index);
    // While a reset is pending the driver is not asked: -1000, group -1, type 0, "None".
    platform::asio::AsioError AsioGetChannelInfo(platform::asio::AsioChannelInfo* info);
    platform::asio::AsioError AsioCreateBuffers(std::int32_t size,
                                                const platform::asio::AsioCallbacks* callbacks);
    platform::asio::AsioError AsioDisposeBuffers();
    platform::asio::AsioError AsioControlPanel();
    platform::asio::AsioError AsioFuture(std::int32_t selector, void* params);
    platform::asio::AsioError AsioOutputReady();
    static std::string CallText(const char* format, ...) __attribute__((format(printf, 1, 2)));
    LONG ReadClockSources();
    void Log(const std::string& line) const;
    // The driver-call line, written only when driver calls are logged.
    void LogCall(const std::string& call, platform::asio::AsioError result) const;
    void ReleaseDriver();

    Hooks hooks_;
    platform::asio::IAsioDriver* driver_ = nullptr;
    HostLiveProcessCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool selfClocked_ = false;
    std::mutex preampLock_;
    IUnknown* preamp_ = nullptr;
    std::recursive_mutex timeCodeLock_;
    IUnknown* timeCodeSource_ = nullptr;
    std::atomic<int> timeCodeHolds_{0};
    bool dropReport_ = true;
    std::atomic<ULONG> drops_{0};
    std::atomic<ULONG> resetCount_{0};
    ULONG resetReported_ = 0;
    std::atomic<bool> resetPending_{false}, resync_{false}, rateChanged_{false},
        latenciesChanged_{false};
    std::atomic<bool> stopSignalled_{false};
    std::atomic<bool> stopping_{false}, stopAcknowledged_{false}, started_{false},
        processing_{false};
    ULONG periodSlice_ = 0;
    platform::asio::AsioDriverInfo info_{};
    std::u16string label_ = u"ASIO";
    std::string driverName_;
    std::int32_t deviceInputs_ = 0, deviceOutputs_ = 0;
    std::int32_t minSize_ = 0, maxSize_ = 0, preferredSize_ = 0, granularity_ = 0;
    ULONG blockSize_ = 0;
    bool dsdInBits_ = true;
    double deviceRate_ = 0;
    bool outputReady_ = false;
    std::int32_t inputLatency_ = 0, outputLatency_ = 0;
    std::vector<platform::asio::AsioBufferInfo> bufferInfos_;
    std::vector<platform::asio::AsioChannelInfo> channelInfos_;
    std::u16string formatText_ = u"Unknown";
    ULONG formatBits_ = 0;
    std::vector<platform::asio::AsioClockSource> clockSources_;
    bool reblock_ = false;
    ULONG extraInputLatency_ = 0, extraOutputLatency_ = 0;
    std::atomic<FLOAT> peakLoad_{0.0F};
    bool realtimePriority_ = false;
    bool noProcessing_ = false;
    bool asioLog_ = false;
    std::int32_t timeCodeWanted_ = 1;
    std::atomic<std::int32_t> timeInfoSupported_{0}, timeCodeSupported_{0};
    std::mutex timeLock_;
    LONGLONG lastSamplePosition_ = 0;
    LONGLONG lastSystemTime_ = 0;
    std::atomic<std::uint64_t> buffersSwitched_{0};

    // Buffer processing: stores in core memory (inputs, then outputs, storeLength_ words a
    // channel), the re-blocking FIFOs and counts, the load measurement, the timecode record.
    std::unique_ptr<dsp::CCoreBlock> stores_;
    ULONG storeLength_ = 0;
    std::vector<std::int32_t> inputTypes_, outputTypes_;
    std::vector<void*> inputHalves_[2], outputHalves_[2];
    std::vector<std::vector<std::uint32_t>> inputFifo_;
    std::vector<std::vector<std::uint8_t>> outputFifo_;
    ULONG assembled_ = 0;
    ULONG inputFifoCount_ = 0, outputFifoCount_ = 0, countFifo_ = 0;
    ULONG outputFifoCapacity_ = 0;
    bool firstBuffer_ = true;
    LONGLONG expectedTicks_ = 0;
    LONGLONG ticksPerSecond_ = 1'000'000'000;
    std::atomic<std::uint32_t> peakResetRequests_{0};
    std::uint32_t peakResetServed_ = 0;
    platform::asio::AsioTime lastTime_{};
    LONGLONG bufferPosition_ = 0;
    ULONG timeCodeChanges_ = 0;
    LONGLONG frameStartPosition_ = 0;
    LONGLONG frameTime_ = 0;
    bool haveFrameTime_ = false;
};

}  // namespace kivo
