#pragma once
// A live audio module: one audio device of the computer seen by the native host engine. It opens
// the device at the engine's rate and audio mode, offers the device's channels as live channels
// (router entries), moves one engine period in each direction per period, and answers the
// back-end's questions about the device. The operations keep the modules' slot order; the
// common behaviour of the modules is their base's, the device work each module's own.
//
// Results are small integers (0 success, 65 the module is stopping, 1246 a period is ready, ...)
// unless an HRESULT is named.

#include <cstdint>
#include <string>
#include <vector>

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
    CHostLiveBase() = default;
    virtual ~CHostLiveBase() = default;
    CHostLiveBase(const CHostLiveBase&) = delete;
    CHostLiveBase& operator=(const CHostLiveBase&) = delete;

    virtual LONG Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) = 0;
    // Makes a waiting WaitForPeriod or EndPeriod answer 65 and stops the device's callbacks.
    virtual LONG Close() = 0;
    virtual LONG Start() = 0;
    virtual LONG Stop() = 0;
    virtual BYTE IsSelfClocked() = 0;
    virtual LONG SetProcessCallback(HostLiveProcessCallback callback, void* context) = 0;
    virtual LONG GetChannelCounts(ULONG* inputs, ULONG* outputs) = 0;
    virtual LONG SetSamplingRate(ULONG rateHz, LONG audioMode) = 0;
    virtual ULONG GetSamplingRate() = 0;
    virtual LONG IsSamplingRateSupported(ULONG rateHz, BYTE* supported) = 0;
    virtual LONG IsAudioModeSupported(LONG mode, BYTE* supported, std::u16string* reason) = 0;
    virtual LONG GetDeviceSamplingRate(ULONG* rateHz, LONG* audioMode) = 0;
    virtual LONG EndPeriod() = 0;
    virtual LONG WaitForPeriod() = 0;
    virtual LONG GetInputLatency(ULONG* samples) = 0;
    virtual LONG GetProcessingLatency(ULONG* samples) = 0;
    virtual LONG GetOutputLatency(ULONG* samples) = 0;
    virtual LONG GetDeviceLabel(std::u16string* label) = 0;
    virtual LONG GetSampleFormat(std::u16string* text, ULONG* bits) = 0;
    virtual ULONG GetInputCount() = 0;
    virtual LONG GetInputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) = 0;
    virtual ULONG GetOutputCount() = 0;
    virtual LONG GetOutputName(ULONG index, std::u16string* name, ULONG* group, BYTE* active) = 0;
    virtual std::u16string GetInputBankName(ULONG index) = 0;
    virtual std::u16string GetOutputBankName(ULONG index) = 0;
    virtual LONG SetOption(ULONG option, ULONG value) = 0;
    virtual LONG GetOption(ULONG option, ULONG* value) = 0;
    virtual LONG GetHardwareStatus(ULONG* bits) = 0;
    virtual LONG Reserved29() = 0;
    virtual LONG IsClockSourceAvailable(ULONG first, ULONG source, BYTE* available) = 0;
    virtual LONG SetClockSource(ULONG source) = 0;
    virtual LONG GetClockSource(ULONG* source) = 0;
    virtual LONG Reserved33() = 0;
    virtual LONG GetClockSourceName(ULONG source, std::u16string* name) = 0;
    virtual LONG GetClockSources(std::vector<ULONG>* sources, ULONG* count) = 0;
    virtual LONG GetPeakLoad(void* ignored, FLOAT* load, FLOAT* second) = 0;
    virtual LONG Reserved37() = 0;
    virtual LONG Reserved38() = 0;
    virtual LONG Reserved39() = 0;
    virtual LONG HasControlPanel(BYTE* present) = 0;
    virtual LONG ShowControlPanel(ULONG first, ULONG second) = 0;
    virtual LONG GetTimeCodePosition(LONGLONG* position, ULONG* changes, LONGLONG* time) = 0;
    virtual LONG GetTimeInfo(LONGLONG* samplePosition, LONGLONG* systemTime) = 0;
    virtual LONG GetPreampInterface(void** preamp) = 0;
    virtual LONG LockTimeCodeSource(void** source) = 0;
    virtual LONG UnlockTimeCodeSource(void* source) = 0;
    virtual LONG Flush() = 0;
    virtual LONG AllocateRouterEntries() = 0;
    virtual LONG FreeRouterEntries() = 0;
    virtual ULONG GetChannelBufferSize() = 0;
    virtual ULONG GetChannelMaxRate(ULONG index) = 0;

    // What the control calls besides the slots above.
    // Each input (kind 0), then each output (kind 9): direction 2, the entry's core address,
    // writer 0, its maximum rate. 63 when the callback stops it.
    virtual LONG EnumerateLives(HostAttachCallback callback, void* context) = 0;
    // Input entry i: kind 0; output entry i: kind 1; else kLiveUnknownEntry and index 0.
    virtual LONG IdentifyEntry(ULONG address, ULONG* kind, ULONG* index) = 0;
    virtual HostLiveKind Kind() const = 0;
};

}  // namespace kivo
