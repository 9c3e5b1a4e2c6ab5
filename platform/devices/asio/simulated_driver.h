#pragma once
// A simulated audio driver for tests: configurable channels, sample types, sizes, rates, clock
// sources and I/O-format extension; the test steps buffer switches, injects messages and rate
// notifications, and makes any call fail with a chosen code. Every call is recorded by name.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/asio/asio_driver.h"

namespace platform::asio {

// What a test asks the driver object for to reach the simulation: the object itself.
// {8F2D4B61-3A0E-4C97-B5D2-6E1F0A7C9B33}
inline constexpr IID IID_ISimulatedAsioDriver{
    0x8F2D4B61, 0x3A0E, 0x4C97, {0xB5, 0xD2, 0x6E, 0x1F, 0x0A, 0x7C, 0x9B, 0x33}};

struct SimulatedAsioConfig {
    std::string name = "Simulated";
    std::int32_t version = 2;
    std::int32_t inputs = 2;
    std::int32_t outputs = 2;
    std::int32_t sampleType = kAsioFloat32;
    std::int32_t minimum = 64, maximum = 2048, preferred = 256, granularity = -1;
    std::int32_t inputLatency = 256, outputLatency = 512;
    double rate = 48000;
    std::vector<double> rates{44100, 48000, 88200, 96000};
    bool ioFormat = false;  // answers the I/O-format selectors
    bool dsd = false;       // can switch to the DSD format
    std::vector<std::string> clockSources{"Internal"};
    std::int32_t currentClock = 0;
    std::vector<std::string> channelNames;  // per input then output; empty: "Ch n"
    bool preamp = false;
    bool timeCodeSource = false;
};

class CSimulatedAsioDriver final : public IAsioDriver {
public:
    explicit CSimulatedAsioDriver(SimulatedAsioConfig config = {});

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    std::int32_t Init(void* systemHandle) override;
    void GetDriverName(char name[32]) override;
    std::int32_t GetDriverVersion() override;
    void GetErrorMessage(char message[124]) override;
    AsioError Start() override;
    AsioError Stop() override;
    AsioError GetChannels(std::int32_t* inputs, std::int32_t* outputs) override;
    AsioError GetLatencies(std::int32_t* input, std::int32_t* output) override;
    AsioError GetBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                            std::int32_t* granularity) override;
    AsioError CanSampleRate(double rate) override;
    AsioError GetSampleRate(double* rate) override;
    AsioError SetSampleRate(double rate) override;
    AsioError GetClockSources(AsioClockSource* sources, std::int32_t* count) override;
    AsioError SetClockSource(std::int32_t index) override;
    AsioError GetSamplePosition(std::int64_t* position, std::int64_t* systemTime) override;
    AsioError GetChannelInfo(AsioChannelInfo* info) override;
    AsioError CreateBuffers(AsioBufferInfo* infos, std::int32_t count, std::int32_t bufferSize,
                            const AsioCallbacks* callbacks) override;
    AsioError DisposeBuffers() override;
    AsioError ControlPanel() override;
    AsioError Future(std::int32_t selector, void* argument) override;
    AsioError OutputReady() override;

    // What the test does.
    SimulatedAsioConfig& Config() { return config_; }
    // The named call answers `code` from now on (once: only the next call).
    void Fail(const std::string& call, AsioError code, bool once = false);
    void SwitchBuffer(std::int32_t index);
    // The same through the time-info callback with the caller's record (its sample position
    // and timecode as given).
    void SwitchBufferTimeInfo(std::int32_t index, AsioTime time);
    // Half `half` of the buffer-info record `record` of the last CreateBuffers; null outside.
    std::uint8_t* Buffer(std::int32_t record, std::int32_t half);
    std::int32_t Message(std::int32_t selector, std::int32_t value);
    void NotifyRate(double rate);
    std::vector<std::string> Calls() const;
    std::int32_t CreatedBufferSize() const { return createdSize_; }
    std::int32_t IoFormat() const { return format_; }
    ULONG References() const { return references_.load(); }
    // Reference count of the preamp object (1 while only the driver holds it).
    ULONG PreampReferences() const;
    bool PreampAlive() const { return preampAlive_; }
    // The sinks registered with the timecode source, in order.
    std::vector<ITarnASIOTimeCodeAdviseSink*> TimeCodeSinks() const;
    // The timecode source refuses new sinks.
    void RefuseTimeCodeSinks(bool refuse);
    // Called once when the last reference goes, before the object is freed.
    void (*onFinalRelease)() = nullptr;

private:
    class Extra;
    class TimeCode;
    bool Failing(const std::string& call, AsioError* code);

    SimulatedAsioConfig config_;
    std::atomic<ULONG> references_{1};
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::map<std::string, std::pair<AsioError, bool>> failures_;
    AsioCallbacks callbacks_{};
    bool haveCallbacks_ = false;
    std::int32_t createdSize_ = 0;
    std::int32_t format_ = kAsioPcmFormat;
    std::int64_t position_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
    Extra* preamp_ = nullptr;
    TimeCode* timeCode_ = nullptr;
    bool preampAlive_ = false;
};

}  // namespace platform::asio
