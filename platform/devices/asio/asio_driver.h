#pragma once
// The audio-driver layer the live ASIO module drives: the calls, records, constants and
// callbacks it relies on. Drivers are in-process components listed under the machine-wide key
// "software\asio" (one sub-key per driver, its "CLSID" value the braced class id) and created
// through the component runtime for IID_IAsioDriver.

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/core/types.h"

namespace platform::asio {

using AsioError = std::int32_t;
inline constexpr AsioError ASE_OK = 0;
inline constexpr AsioError ASE_SUCCESS = 0x3F4847A0;
inline constexpr AsioError ASE_NotPresent = -1000;
inline constexpr AsioError ASE_HWMalfunction = -999;
inline constexpr AsioError ASE_InvalidParameter = -998;
inline constexpr AsioError ASE_InvalidMode = -997;
inline constexpr AsioError ASE_SPNotAdvancing = -996;
inline constexpr AsioError ASE_NoClock = -995;
inline constexpr AsioError ASE_NoMemory = -994;

// Message selectors of the driver's asioMessage callback.
inline constexpr std::int32_t kAsioSelectorSupported = 1;
inline constexpr std::int32_t kAsioEngineVersion = 2;
inline constexpr std::int32_t kAsioResetRequest = 3;
inline constexpr std::int32_t kAsioBufferSizeChange = 4;
inline constexpr std::int32_t kAsioResyncRequest = 5;
inline constexpr std::int32_t kAsioLatenciesChanged = 6;
inline constexpr std::int32_t kAsioSupportsTimeInfo = 7;
inline constexpr std::int32_t kAsioSupportsTimeCode = 8;

// Future selectors.
inline constexpr std::int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr std::int32_t kAsioGetIoFormat = 0x23111983;
inline constexpr std::int32_t kAsioSetIoFormat = 0x23111961;
inline constexpr std::int32_t kAsioCanDoIoFormat = 0x23112004;

// I/O formats.
inline constexpr std::int32_t kAsioFormatInvalid = -1;
inline constexpr std::int32_t kAsioPcmFormat = 0;
inline constexpr std::int32_t kAsioDsdFormat = 1;

// Sample types of a channel.
inline constexpr std::int32_t kAsioInt16 = 16;
inline constexpr std::int32_t kAsioInt24 = 17;
inline constexpr std::int32_t kAsioInt32 = 18;
inline constexpr std::int32_t kAsioFloat32 = 19;
inline constexpr std::int32_t kAsioFloat64 = 20;
inline constexpr std::int32_t kAsioDsdInt8Lsb1 = 32;
inline constexpr std::int32_t kAsioDsdInt8Msb1 = 33;
inline constexpr std::int32_t kAsioDsdInt8Ner8 = 40;

// Time-info flags.
inline constexpr std::uint32_t kSystemTimeValid = 1;
inline constexpr std::uint32_t kSamplePositionValid = 2;

struct AsioDriverInfo {
    std::int32_t asioVersion = 0;
    std::int32_t driverVersion = 0;
    char name[32] = {};
    char errorMessage[124] = {};
    void* sysRef = nullptr;
};

struct AsioClockSource {
    std::int32_t index = 0;
    std::int32_t associatedChannel = 0;
    std::int32_t associatedGroup = 0;
    std::int32_t isCurrentSource = 0;
    char name[32] = {};
};

struct AsioChannelInfo {
    std::int32_t channel = 0;
    std::int32_t isInput = 0;
    std::int32_t isActive = 0;
    std::int32_t channelGroup = 0;
    std::int32_t type = 0;
    char name[32] = {};
};

struct AsioBufferInfo {
    std::int32_t isInput = 0;
    std::int32_t channelNum = 0;
    void* buffers[2] = {};
};

struct AsioTimeInfo {
    double speed = 0;
    std::int64_t systemTime = 0;
    std::int64_t samplePosition = 0;
    double sampleRate = 0;
    std::uint32_t flags = 0;
    char reserved[12] = {};
};

struct AsioTimeCode {
    double speed = 0;
    std::int64_t timeCodeSamples = 0;
    std::uint32_t flags = 0;
    char future[64] = {};
};

struct AsioTime {
    std::int32_t reserved[4] = {};
    AsioTimeInfo timeInfo;
    AsioTimeCode timeCode;
};

struct AsioIoFormat {
    std::int32_t formatType = kAsioFormatInvalid;
    char future[508] = {};
};

struct AsioCallbacks {
    void (*bufferSwitch)(std::int32_t index, std::int32_t directProcess);
    void (*sampleRateDidChange)(double rate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message,
                                double* opt);
    AsioTime* (*bufferSwitchTimeInfo)(AsioTime* time, std::int32_t index,
                                      std::int32_t directProcess);
};

// {3C0B6A44-9F31-4E58-A0D6-5B1E2F7C8A01}
inline constexpr IID IID_IAsioDriver{
    0x3C0B6A44, 0x9F31, 0x4E58, {0xA0, 0xD6, 0x5B, 0x1E, 0x2F, 0x7C, 0x8A, 0x01}};

// The driver's extra interfaces, found by QueryInterface on the driver object.
// {EA15B5D2-98DF-4EE3-95F1-08B8EF56AE6C}
inline constexpr IID IID_IPreampControl{
    0xEA15B5D2, 0x98DF, 0x4EE3, {0x95, 0xF1, 0x08, 0xB8, 0xEF, 0x56, 0xAE, 0x6C}};
// {C2B13B9C-6A69-4881-94C7-A56577F1AFBC}
inline constexpr IID IID_ITimeCodeSource{
    0xC2B13B9C, 0x6A69, 0x4881, {0x94, 0xC7, 0xA5, 0x65, 0x77, 0xF1, 0xAF, 0xBC}};

// The sink a host registers with a driver's timecode source; the driver calls it on its own
// thread. {CA8B8B45-082F-4B0A-BBFB-EF0E8620F32E}
inline constexpr IID IID_ITarnASIOTimeCodeAdviseSink{
    0xCA8B8B45, 0x082F, 0x4B0A, {0xBB, 0xFB, 0xEF, 0x0E, 0x86, 0x20, 0xF3, 0x2E}};

class ITarnASIOTimeCodeAdviseSink : public IUnknown {
public:
    // A timecode frame: the frame rate (tagTarnFrameRate) and the eleven timecode values a
    // host's timecode callback takes after its frame tick: tick sample position (low, high),
    // LTC and VLI sample positions (low, high each), LTC sequence and word, VLI sequence and
    // word, frame number.
    virtual HRESULT OnTimeCode(LONG frameRate, ULONG tickLow, ULONG tickHigh, ULONG ltcLow,
                               ULONG ltcHigh, ULONG vliLow, ULONG vliHigh, ULONG ltcSequence,
                               const ULONGLONG* ltcWord, ULONG vliSequence,
                               const ULONGLONG* vliWord, ULONG frameNumber) = 0;
    // The middle of a frame: the device's sample position and the frame number.
    virtual HRESULT OnMidFrame(LONGLONG samplePosition, ULONG frameNumber) = 0;

protected:
    ~ITarnASIOTimeCodeAdviseSink() = default;
};

// What the driver object answers for IID_ITimeCodeSource.
class ITimeCodeSource : public IUnknown {
public:
    // Registering a sink twice keeps one registration. E_POINTER for null.
    virtual HRESULT Advise(ITarnASIOTimeCodeAdviseSink* sink) = 0;
    // S_FALSE for a sink that is not registered.
    virtual HRESULT Unadvise(ITarnASIOTimeCodeAdviseSink* sink) = 0;

protected:
    ~ITimeCodeSource() = default;
};

class IAsioDriver : public IUnknown {
public:
    // Nonzero when the driver is ready.
    virtual std::int32_t Init(void* systemHandle) = 0;
    virtual void GetDriverName(char name[32]) = 0;
    virtual std::int32_t GetDriverVersion() = 0;
    virtual void GetErrorMessage(char message[124]) = 0;
    virtual AsioError Start() = 0;
    virtual AsioError Stop() = 0;
    virtual AsioError GetChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
    virtual AsioError GetLatencies(std::int32_t* input, std::int32_t* output) = 0;
    virtual AsioError GetBufferSize(std::int32_t* minimum, std::int32_t* maximum,
                                    std::int32_t* preferred, std::int32_t* granularity) = 0;
    virtual AsioError CanSampleRate(double rate) = 0;
    virtual AsioError GetSampleRate(double* rate) = 0;
    virtual AsioError SetSampleRate(double rate) = 0;
    // `count` in: room; out: records written.
    virtual AsioError GetClockSources(AsioClockSource* sources, std::int32_t* count) = 0;
    virtual AsioError SetClockSource(std::int32_t index) = 0;
    virtual AsioError GetSamplePosition(std::int64_t* position, std::int64_t* systemTime) = 0;
    virtual AsioError GetChannelInfo(AsioChannelInfo* info) = 0;
    virtual AsioError CreateBuffers(AsioBufferInfo* infos, std::int32_t count,
                                    std::int32_t bufferSize, const AsioCallbacks* callbacks) = 0;
    virtual AsioError DisposeBuffers() = 0;
    virtual AsioError ControlPanel() = 0;
    virtual AsioError Future(std::int32_t selector, void* argument) = 0;
    virtual AsioError OutputReady() = 0;

protected:
    ~IAsioDriver() = default;
};

}  // namespace platform::asio

TARN_DECLARE_IID(platform::asio::IAsioDriver, platform::asio::IID_IAsioDriver);
TARN_DECLARE_IID(platform::asio::ITimeCodeSource, platform::asio::IID_ITimeCodeSource);
TARN_DECLARE_IID(platform::asio::ITarnASIOTimeCodeAdviseSink,
                 platform::asio::IID_ITarnASIOTimeCodeAdviseSink);
