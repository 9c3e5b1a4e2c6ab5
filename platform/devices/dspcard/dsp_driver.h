#pragma once
// A board's card driver ("\\.\TMOnd<n>") as Tarn's driver interface meets it: the I/O controls
// of device type 0x8042 answered from the board's own state. Packets are held until the card
// runs a period; each period consumes or fills every packet held then and completes it (the
// request's event, the packet's own). Every handle of the board reaches the same driver.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/devices/device/device.h"

namespace platform::devices::dspcard {

namespace driver_codes {
inline constexpr DWORD kPlaybackPacket = 0x80422002;
inline constexpr DWORD kSpeedRatio = 0x80422040;
inline constexpr DWORD kRecordPacket = 0x80422081;
inline constexpr DWORD kSamplingRate = 0x80422180;
inline constexpr DWORD kBoardNumber = 0x80422204;
inline constexpr DWORD kReverseFlags = 0x80422250;
inline constexpr DWORD kPlaybackTrackCount = 0x80422480;
inline constexpr DWORD kRecordTrackCount = 0x80422484;
}  // namespace driver_codes

class DspDriver final : public SimulatedDevice {
public:
    DspDriver() = default;
    DWORD IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                    DWORD outputLength, DWORD& returned) override;

    // ---- the card side -----------------------------------------------------------------------
    // One period of `frameSize` samples: every packet held now is consumed (playback) or filled
    // (record, up to a period of samples) and completed. Answers how many completed.
    std::size_t RunPeriod(std::uint32_t frameSize = 64);
    // Completes every held packet as aborted and refuses new ones (the board going away).
    void Halt();
    std::size_t HeldPackets() const;
    // Waits until `count` packets are held; false when they are not within `timeout`.
    bool WaitHeld(std::size_t count, std::chrono::milliseconds timeout);

    // ---- what the driver answers -------------------------------------------------------------
    void SetTrackCounts(std::uint32_t playback, std::uint32_t record);

    // ---- what the host sent ------------------------------------------------------------------
    // Every I/O control code in the order it came; taking them clears the log.
    std::vector<DWORD> TakeLog();
    std::uint32_t SamplingRate() const;
    std::uint32_t BoardNumber() const;
    float SpeedRatio() const;
    std::vector<std::uint8_t> ReverseFlags() const;

private:
    struct Held {
        bool record;
        std::byte* packet;
        DWORD length;
        bool done = false;
        DWORD error = 0;
        DWORD returned = 0;
    };
    mutable std::mutex lock_;
    std::condition_variable completed_;
    std::deque<Held*> held_;
    bool halted_ = false;
    std::vector<DWORD> log_;
    std::uint32_t playbackTracks_ = 152;
    std::uint32_t recordTracks_ = 128;
    std::uint32_t rate_ = 0;
    std::uint32_t board_ = 0;
    float ratio_ = 0.0f;
    std::vector<std::uint8_t> reverse_ = std::vector<std::uint8_t>(152, 0);
};

}  // namespace platform::devices::dspcard
