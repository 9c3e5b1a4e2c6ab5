#pragma once
// The live module on a looping-buffer sound device: one stereo capture device and one stereo
// playback device, 16-bit PCM at the engine's rate. The engine runs on the control's engine
// thread; the module collects whole chunks, writes each into a looping secondary buffer ahead
// of the play cursor and paces the engine by the buffer's position notifications.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_live_base.h"
#include "platform/core/guid.h"
#include "platform/devices/sound/direct_sound.h"
#include "platform/sync/event.h"

namespace kivo {

// The published name of a sound-layer error, "Unknown HRESULT" for any other value.
const char* DSoundErrorName(HRESULT result);

// The device key's value naming the PCM the sound layers open ("default" when absent).
inline constexpr char16_t kLivePcmValue[] = u"AlsaPcm";

class CHostDSound final : public CHostLiveBase {
public:
    struct Hooks {
        // The sound library for a device key. Default: the layer over alsa-lib on the PCM the
        // key's kLivePcmValue names.
        std::function<std::unique_ptr<platform::dsound::Library>(const platform::RegistryKey*)>
            load;
        std::function<void(const std::u16string& text, const std::u16string& caption, UINT style)>
            box;
        // Waits for `stop` (answers 0) or `notify` (1) at most `ms`; 2 on time-out.
        std::function<int(platform::Event& stop, platform::Event& notify, ULONG ms)> wait;
    };

    explicit CHostDSound(CHostBaseControl* owner, Hooks hooks = {});
    ~CHostDSound() override;

    // The window the cooperative level is set on; 0.
    LONG SetCooperativeWindow(const void* window);

    LONG Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) override;
    LONG Close() override;
    LONG Start() override;
    LONG Stop() override;
    LONG IsSamplingRateSupported(ULONG rateHz, BYTE* supported) override;
    LONG EndPeriod() override;
    LONG WaitForPeriod() override;
    LONG GetOutputLatency(ULONG* samples) override;
    LONG Flush() override;
    HostLiveKind Kind() const override { return HostLiveKind::DirectSound; }

    // What tests read.
    DWORD ChunkBytes() const { return chunkBytes_; }
    DWORD AudioBuffers() const { return audioBuffers_; }
    DWORD BufferSize() const { return bufferSize_; }
    ULONG NotificationTimeoutMs() const;
    ULONG MinRate() const { return minRate_; }
    ULONG MaxRate() const { return maxRate_; }
    GUID SelectedOutput() const { return selectedOutput_; }
    GUID SelectedInput() const { return selectedInput_; }
    std::uint64_t DroppedChunks() const { return dropped_.load(); }
    std::uint64_t LateReads() const { return lateReads_.load(); }
    std::uint64_t RestoredBuffers() const { return restored_.load(); }
    LONG WritePosition() const { return static_cast<LONG>(writePosition_); }

private:
    struct Device {
        GUID guid{};
        std::u16string description;
    };
    static BOOL OnDevice(const GUID* guid, const char16_t* description, const char16_t* module,
                         void* context);
    bool InitSoundDevices();
    bool InitInputDevice();
    bool InitPrimarySoundBuffer();
    bool CreateSecondaryBuffer();
    void ReleaseDevices();
    void ClearRing();
    void ReadChunk();
    void SilenceInputs();
    bool PeriodFits(ULONG period) const;
    void Box(const std::u16string& text, const std::u16string& caption);

    Hooks hooks_;
    std::unique_ptr<platform::dsound::Library> library_;
    std::unique_ptr<platform::dsound::IDirectSound> sound_;
    std::unique_ptr<platform::dsound::IDirectSoundBuffer> primary_;
    platform::dsound::WaveFormat inputFormat_{}, outputFormat_{};
    std::unique_ptr<platform::dsound::IDirectSoundCapture> capture_;
    DWORD chunkBytes_ = 0;
    std::vector<Device> outputDevices_, inputDevices_;
    std::vector<Device>* enumerating_ = nullptr;
    GUID selectedOutput_{}, selectedInput_{};
    std::atomic<bool> outputBufferCreated_{false};
    std::unique_ptr<platform::dsound::IDirectSoundBuffer> secondary_;
    std::unique_ptr<platform::dsound::IDirectSoundCaptureBuffer> captureBuffer_;
    platform::Event notification_{platform::ResetMode::Auto};
    platform::Event stop_{platform::ResetMode::Auto};
    const void* window_ = nullptr;
    bool started_ = false;
    DWORD updateOutputDelay_ = 0;
    DWORD outputDelay_ = 0;
    const platform::RegistryKey* key_ = nullptr;
    const std::u16string moduleName_ = u"CHostDSound module";
    DWORD writePosition_ = kUnplaced;
    DWORD readPosition_ = kUnplaced;
    std::mutex moduleLock_;
    std::mutex bufferLock_;
    DWORD audioBuffers_ = 3;
    DWORD bufferSize_ = 2;
    std::atomic<std::uint64_t> dropped_{0}, lateReads_{0}, restored_{0};

    static constexpr DWORD kUnplaced = 0xFFFFFFFFu;
};

}  // namespace kivo
