#pragma once
// A live audio module: one audio device of the computer seen by the native host engine. It opens
// the device at the engine's rate and audio mode, offers the device's channels as live channels
// (router entries), moves one engine period in each direction per period, and answers the
// back-end's questions about the device. The operations keep the modules' slot order; the
// common behaviour of the modules is their base's, the device work each module's own.
//
// The base's bodies are in host_live_base.cpp; the modules are in kivo/livehost.
//
// Results are small integers (0 success, 65 the module is stopping, 1246 a period is ready, ...)
// unless an HRESULT is named.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_records.h"
#include "kivo/tmcontrol/host_base_control.h"
#include "platform/core/types.h"

namespace platform {
class RegistryKey;
}

namespace kivo {

// The description of one live channel passed between the engine, its modules and the live
// modules: the engine's channel record.
using LiveRouterEntry = dsp::LiveEntry;

// Called once per period by a module that clocks itself: (context, skip the kernels, skip the
// playback and record periods).
using HostLiveProcessCallback = void (*)(void* context, LONG skipKernels, LONG skipPlayback);

// Which device family a module drives; the control reads its settings by it.
enum class HostLiveKind : std::uint32_t { DirectSound = 0, WaveInOut = 1, Asio = 2 };

inline constexpr LONG kLiveStopping = 65;
inline constexpr LONG kLivePeriodReady = 1246;
// What IdentifyEntry answers for an address that is none of the module's entries.
inline constexpr ULONG kLiveUnknownEntry = 7;

class CHostLiveBase {
public:
    // `owner` (not owned) gives the frame sizes and the two flags; null leaves them 0.
    explicit CHostLiveBase(CHostBaseControl* owner = nullptr) : owner_(owner) {}
    virtual ~CHostLiveBase();
    CHostLiveBase(const CHostLiveBase&) = delete;
    CHostLiveBase& operator=(const CHostLiveBase&) = delete;

    virtual LONG Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey);
    // Makes a waiting WaitForPeriod or EndPeriod answer 65 and stops the device's callbacks.
    virtual LONG Close();
    virtual LONG Start() = 0;
    virtual LONG Stop() = 0;
    virtual BYTE IsSelfClocked();
    virtual LONG SetProcessCallback(HostLiveProcessCallback callback, void* context);
    virtual LONG GetChannelCounts(ULONG* inputs, ULONG* outputs);
    virtual LONG SetSamplingRate(ULONG rateHz, LONG audioMode);
    virtual ULONG GetSamplingRate();
    virtual LONG IsSamplingRateSupported(ULONG rateHz, BYTE* supported);
    virtual LONG IsAudioModeSupported(LONG mode, BYTE* supported, std::u16string* reason);
    virtual LONG GetDeviceSamplingRate(ULONG* rateHz, LONG* audioMode);
    virtual LONG EndPeriod();
    virtual LONG WaitForPeriod() = 0;
    virtual LONG GetInputLatency(ULONG* samples);
    virtual LONG GetProcessingLatency(ULONG* samples);
    virtual LONG GetOutputLatency(ULONG* samples);
    virtual LONG GetDeviceLabel(std::u16string* label);
    virtual LONG GetSampleFormat(std::u16string* text, ULONG* bits);
    virtual ULONG GetInputCount();
    virtual LONG GetInputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active);
    virtual ULONG GetOutputCount();
    virtual LONG GetOutputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active);
    virtual std::u16string GetInputBankName(ULONG index);
    virtual std::u16string GetOutputBankName(ULONG index);
    virtual LONG SetOption(ULONG option, ULONG value);
    virtual LONG GetOption(ULONG option, ULONG* value);
    virtual LONG GetHardwareStatus(ULONG* bits);
    virtual LONG Reserved29();
    virtual LONG IsClockSourceAvailable(ULONG first, ULONG source, BYTE* available);
    virtual LONG SetClockSource(ULONG source);
    virtual LONG GetClockSource(ULONG* source);
    virtual LONG Reserved33();
    virtual LONG GetClockSourceName(ULONG source, std::u16string* name);
    virtual LONG GetClockSources(std::vector<ULONG>* sources, ULONG* count);
    virtual LONG GetPeakLoad(void* ignored, FLOAT* load, FLOAT* second);
    virtual LONG Reserved37();
    virtual LONG Reserved38();
    virtual LONG Reserved39();
    virtual LONG HasControlPanel(BYTE* present);
    virtual LONG ShowControlPanel(ULONG first, ULONG second);
    virtual LONG GetTimeCodePosition(LONGLONG* position, ULONG* changes, LONGLONG* time);
    virtual LONG GetTimeInfo(LONGLONG* samplePosition, LONGLONG* systemTime);
    virtual LONG GetPreampInterface(void** preamp);
    virtual LONG LockTimeCodeSource(void** source);
    virtual LONG UnlockTimeCodeSource(void* source);
    virtual LONG Flush() = 0;
    virtual LONG AllocateRouterEntries();
    virtual LONG FreeRouterEntries();
    virtual ULONG GetChannelBufferSize();
    virtual ULONG GetChannelMaxRate(ULONG index);

    // What the control calls besides the slots above.
    // Each input (kind 0), then each output (kind 9): direction 2, the entry's core address,
    // writer 0, its maximum rate. 63 when the callback stops it.
    virtual LONG EnumerateLives(HostAttachCallback callback, void* context);
    // Input entry i: kind 0; output entry i: kind 1; else kLiveUnknownEntry and index 0.
    virtual LONG IdentifyEntry(ULONG address, ULONG* kind, ULONG* index);
    virtual HostLiveKind Kind() const = 0;

protected:
    // One side's live channels: the entries and their samples in one core block.
    struct LiveSide {
        std::unique_ptr<dsp::CCoreBlock> block;
        LiveRouterEntry* entries = nullptr;
        std::uint32_t entriesAddress = 0;
        std::uint8_t* samples = nullptr;
    };
    // The effective period length: the owner's frame size at the current rate.
    ULONG PeriodLength() const;
    static LONG AllocateSide(LiveSide& side, ULONG count, ULONG channelSamples, LONG audioMode,
                             ULONG selector);

    ULONG minRate_ = 48000;
    ULONG maxRate_ = 48000;
    CHostBaseControl* owner_ = nullptr;
    ULONG outputBufferLength_ = 0;
    ULONG inputBufferLength_ = 0;
    ULONG inputPeriodIndex_ = 0;
    ULONG outputPeriodCount_ = 0;
    // Per channel: each module sizes and fills them.
    std::vector<std::vector<std::uint32_t>> inputStore_;
    LiveSide inputs_;
    ULONG inputCount_ = 0;
    std::vector<std::vector<std::uint32_t>> outputStore_;
    LiveSide outputs_;
    ULONG outputCount_ = 0;
    ULONG rate_ = 44100;
    LONG audioMode_ = 0;
};

// The 16-bit stereo conversions of the DirectSound and WaveIn/Out modules. Device to engine:
// `frames` interleaved pairs into two channels. Engine to device: each sample is clamped in place
// (above 32767/32768 to 0.9999695, at or below -1 and NaN to -1) and truncated.
void LiveStereo16ToFloat(const std::int16_t* interleaved, float* left, float* right,
                         std::size_t frames);
void LiveFloatToStereo16(float* left, float* right, std::int16_t* interleaved,
                         std::size_t frames);
// One sample of the engine-to-device conversion, the value written back into `sample`.
std::int16_t LiveFloatToInt16(float& sample);

}  // namespace kivo
