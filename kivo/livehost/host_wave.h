#pragma once
// The live module on the wave mapper: 16-bit stereo at rates up to 48000 Hz. The engine runs on
// the control's engine thread, paced by recorded buffers (or, without recording, by the played
// ones); output periods are collected into a buffer that is queued for playback when full.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/tmcontrol/host_live_base.h"
#include "platform/devices/sound/wave_mapper.h"
#include "platform/sync/event.h"

namespace kivo {

inline constexpr ULONG kWaveInHeaders = 10;
inline constexpr ULONG kWaveOutHeaders = 6;
inline constexpr ULONG kWaveOutFrames = 69;   // x the frame size
inline constexpr ULONG kWaveInFrames = 276;   // four output buffers

// The text of the box a refused wave-in open shows, empty for codes that show none.
std::u16string WaveInOpenErrorText(platform::wave::MMRESULT code);

class CWaveInOut final : public CHostLiveBase {
public:
    struct Hooks {
        // The wave mapper for a device key. Default: the layer over alsa-lib on the PCM the
        // key's kLivePcmValue names.
        std::function<std::unique_ptr<platform::wave::WaveSystem>(const platform::RegistryKey*)>
            load;
        std::function<void(const std::u16string& text, const std::u16string& caption, UINT style)>
            box;
        // Waits for `stop` (answers 0) or `ready` (1) at most `ms`; 2 on time-out.
        std::function<int(platform::Event& stop, platform::Event& ready, ULONG ms)> wait;
    };

    explicit CWaveInOut(CHostBaseControl* owner, Hooks hooks = {});
    ~CWaveInOut() override;

    LONG Create(ULONG rateHz, LONG audioMode, const platform::RegistryKey* deviceKey) override;
    LONG Close() override;
    LONG Start() override;
    LONG Stop() override;
    LONG WaitForPeriod() override;
    LONG Flush() override;
    HostLiveKind Kind() const override { return HostLiveKind::WaveInOut; }

    // What tests read.
    ULONG OutputBufferLength() const { return outputBufferLength_; }
    ULONG InputBufferLength() const { return inputBufferLength_; }
    bool Recording() const { return recording_.load(); }
    std::uint64_t DroppedBuffers() const { return dropped_.load(); }
    std::uint64_t LateBuffers() const { return late_.load(); }
    std::uint64_t Flushes() const { return flushes_.load(); }

private:
    struct Block {
        platform::wave::WaveHeader header;
        std::vector<char> memory;  // 32 bytes ahead of the data
    };
    static void OnInput(platform::wave::WaveStream*, UINT message, ULONG_PTR instance,
                        ULONG_PTR header, ULONG_PTR);
    static void OnOutput(platform::wave::WaveStream*, UINT message, ULONG_PTR instance,
                         ULONG_PTR header, ULONG_PTR);
    bool Opens(bool input);
    LONG OpenWaveOut();
    LONG OpenWaveIn();
    LONG CloseWaveIn();
    LONG CloseWaveOut();
    // Takes the oldest recorded buffer; false when none is waiting.
    bool TakeRecorded();
    void SilenceInputs();
    ULONG QueuedOutputs();
    ULONG DurationMs(ULONG frames) const;

    Hooks hooks_;
    std::unique_ptr<platform::wave::WaveSystem> system_;
    std::atomic<bool> recording_{false};
    std::unique_ptr<platform::wave::WaveStream> waveIn_, waveOut_;
    platform::wave::WaveFormat inputFormat_{}, outputFormat_{};
    std::array<Block, kWaveInHeaders> inBlocks_;
    std::array<Block, kWaveOutHeaders> outBlocks_;
    ULONG preparedIn_ = 0, preparedOut_ = 0;
    platform::Event stop_{platform::ResetMode::Auto};
    platform::Event recordReady_{platform::ResetMode::Auto};
    platform::Event played_{platform::ResetMode::Auto};
    std::mutex inLock_, outLock_;
    // Recorded headers in the order they completed, filled by the driver's callback.
    std::mutex doneLock_;
    std::array<ULONG, kWaveInHeaders + 1> done_{};
    ULONG doneHead_ = 0, doneCount_ = 0;
    std::atomic<std::uint64_t> dropped_{0}, late_{0}, flushes_{0};
};

}  // namespace kivo
