#pragma once
// A board's card driver ("\\.\TMOnd<n>") as Tarn's driver interface meets it: the I/O controls
// of device type 0x8042 answered from the board's own state. Packets are held until the card
// runs a period; each period consumes or fills every packet held then and completes it (the
// request's event, the packet's own). Periods run by hand (RunPeriod) or on the driver's own
// frame clock (StartFrameClock). Every handle of the board reaches the same driver.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices/device/device.h"

namespace platform::devices::dspcard {

namespace driver_codes {
inline constexpr DWORD kPlaybackPacket = 0x80422002;
inline constexpr DWORD kTrackPosition = 0x80422004;
inline constexpr DWORD kAcknowledgeStalls = 0x80422008;
inline constexpr DWORD kStallFlags = 0x8042200C;
inline constexpr DWORD kFlushPlayback = 0x80422010;
inline constexpr DWORD kReadEnabled = 0x80422014;
inline constexpr DWORD kWriteEnabled = 0x80422018;
inline constexpr DWORD kPlayPosition = 0x8042201C;
inline constexpr DWORD kFirstPositions = 0x80422020;
inline constexpr DWORD kSecondPositions = 0x80422024;
inline constexpr DWORD kSpeedRatio = 0x80422040;
inline constexpr DWORD kReadVarispeed = 0x80422044;
inline constexpr DWORD kWriteVarispeed = 0x80422048;
inline constexpr DWORD kReadFilter = 0x8042204C;
inline constexpr DWORD kWriteFilter = 0x80422050;
inline constexpr DWORD kTrackScrubQuality = 0x80422054;
inline constexpr DWORD kScrubQuality = 0x80422058;
inline constexpr DWORD kRecordPacket = 0x80422081;
inline constexpr DWORD kAcknowledgeRecordStalls = 0x80422088;
inline constexpr DWORD kRecordStallFlags = 0x8042208C;
inline constexpr DWORD kFlushRecord = 0x80422090;
inline constexpr DWORD kReadRecordEnabled = 0x80422094;
inline constexpr DWORD kWriteRecordEnabled = 0x80422098;
inline constexpr DWORD kRecordSegment = 0x8042209C;
inline constexpr DWORD kRecordPosition = 0x804220A0;
inline constexpr DWORD kRecordFirstValues = 0x804220A4;
inline constexpr DWORD kRecordMaxAlignment = 0x804220C0;
inline constexpr DWORD kRecordAlignment = 0x804220C4;
inline constexpr DWORD kComputePosition = 0x80422104;
inline constexpr DWORD kBoardIoBlock = 0x80422140;
inline constexpr DWORD kSamplingRate = 0x80422180;
inline constexpr DWORD kFrameSize = 0x804221C4;
inline constexpr DWORD kBoardNumber = 0x80422204;
inline constexpr DWORD kEndPosition = 0x8042221C;
inline constexpr DWORD kPostPosition = 0x80422220;
inline constexpr DWORD kTwoPositions = 0x80422224;
inline constexpr DWORD kCacheThreshold = 0x80422240;
inline constexpr DWORD kStallThreshold = 0x80422244;
inline constexpr DWORD kForwardLength = 0x80422248;
inline constexpr DWORD kBackwardLength = 0x8042224C;
inline constexpr DWORD kReverseFlags = 0x80422250;
inline constexpr DWORD kReversed = 0x80422254;
inline constexpr DWORD kRecordAvailable = 0x80422260;
inline constexpr DWORD kPciOverloads = 0x80422400;
inline constexpr DWORD kPciLoad = 0x80422404;
inline constexpr DWORD kPciSecondCounter = 0x80422408;
inline constexpr DWORD kAddOffsets = 0x80422440;
inline constexpr DWORD kCommitSwitches = 0x80422448;
inline constexpr DWORD kPlaybackTrackCount = 0x80422480;
inline constexpr DWORD kRecordTrackCount = 0x80422484;
inline constexpr DWORD kDsdFlag = 0x804224C0;
inline constexpr DWORD kLoopFlags = 0x80422580;
inline constexpr DWORD kLoopStarts = 0x80422584;
inline constexpr DWORD kLoopLengths = 0x80422588;
inline constexpr DWORD kLoopCount = 0x8042258C;
inline constexpr DWORD kLoopNumbers = 0x80422590;
inline constexpr DWORD kBoardCallTwo = 0x80422640;
inline constexpr DWORD kBoardCall = 0x80422644;
inline constexpr DWORD kMapDirectIO = 0x80422800;
inline constexpr DWORD kUnmapDirectIO = 0x80422804;
inline constexpr DWORD kDirectIOInput = 0x80422808;
inline constexpr DWORD kDirectIOOutput = 0x8042280C;
}  // namespace driver_codes

class DspDriver final : public SimulatedDevice {
public:
    DspDriver() = default;
    ~DspDriver() override;
    DWORD IoControl(DWORD code, const void* input, DWORD inputLength, void* output,
                    DWORD outputLength, DWORD& returned) override;
    void CancelRequest(void* output) override;
    // Only packets are held; every other control is answered at once.
    bool MayPend(DWORD code) const override;

    // ---- the card side -----------------------------------------------------------------------
    // One period of `frameSize` samples: every packet held now is consumed (playback) or filled
    // (record, up to a period of samples) and completed; the I/O block's host sample position
    // advances. Answers how many completed.
    std::size_t RunPeriod(std::uint32_t frameSize = 64);
    // Runs a period every `period` on a thread of the driver's own until StopFrameClock, Halt
    // or destruction; the frame size is the one the host last sent (64 before).
    void StartFrameClock(std::chrono::microseconds period);
    void StopFrameClock();
    // Completes every held packet as aborted and refuses new ones (the board going away).
    void Halt();
    std::size_t HeldPackets() const;
    // Waits until `count` packets are held; false when they are not within `timeout`.
    bool WaitHeld(std::size_t count, std::chrono::milliseconds timeout);

    // The card memory the board I/O block lies in: host memory `host` seen by the card at
    // `cardBase`, `size` bytes. Without it the block's card address is accepted but not kept.
    void AttachCardMemory(std::byte* host, std::uint32_t cardBase, std::uint32_t size);
    // The card memory as the board's setup places it: mapped at its physical address when the
    // host links the I/O block, unless AttachCardMemory gave it already.
    void SetCardMemory(std::uint32_t physical, std::uint32_t cardBase, std::uint32_t size);
    // The board I/O block as the host linked it; null before.
    std::byte* IoBlock() const;
    // Writes the direct-I/O words of the I/O block (84..99 and 120..135) for one block.
    bool WriteDirectIOBlock(std::uint32_t index, std::uint32_t word88, std::uint32_t blockSize,
                            std::uint32_t channels, const std::uint32_t (&words)[4]);

    // ---- what the driver answers -------------------------------------------------------------
    void SetTrackCounts(std::uint32_t playback, std::uint32_t record);
    // The bytes an I/O control with a track answers for `track` (the first input word); every
    // other track answers zeros. For 0x80422104 they are the answer from byte 8 on.
    void SetTrackAnswer(DWORD code, std::uint32_t track, std::vector<std::uint8_t> bytes);
    // The stall flags the driver reports (0x8042200C, 0x8042208C).
    void SetStallFlags(std::vector<std::uint8_t> playback, std::vector<std::uint8_t> record);
    void SetPciCounters(std::uint32_t overloads, std::uint32_t load, std::uint32_t second);
    // The two 64-bit values 0x80422800 answers (each two 32-bit buffer addresses).
    void SetDirectIOBuffers(std::uint64_t first, std::uint64_t second);

    // The next `times` I/O controls with `code` fail with `error` (times < 0: all of them;
    // error 0 ends the fault). The control is logged all the same.
    void FailIoControl(DWORD code, DWORD error, int times = -1);

    // ---- what the host sent ------------------------------------------------------------------
    // Every I/O control code in the order it came; taking them clears the log.
    std::vector<DWORD> TakeLog();
    // The last input sent with `code`; empty when none came.
    std::vector<std::uint8_t> LastInput(DWORD code) const;
    std::uint32_t SamplingRate() const;
    std::uint32_t BoardNumber() const;
    float SpeedRatio() const;
    std::vector<std::uint8_t> ReverseFlags() const;
    // Blocks signalled taken (0x80422808) and written (0x8042280C).
    std::uint32_t DirectIOInputs() const;
    std::uint32_t DirectIOOutputs() const;
    bool DirectIOMapped() const;

private:
    struct Held {
        bool record;
        std::byte* packet;
        DWORD length;
        bool done = false;
        DWORD error = 0;
        DWORD returned = 0;
    };
    DWORD Answer(DWORD code, const void* input, DWORD inputLength, void* output,
                 DWORD outputLength, DWORD& returned);
    std::size_t RunPeriodLocked(std::uint32_t frameSize);

    mutable std::mutex lock_;
    std::condition_variable completed_;
    std::deque<Held*> held_;
    bool halted_ = false;
    std::vector<DWORD> log_;
    DWORD failCode_ = 0;
    DWORD failError_ = 0;
    int failTimes_ = 0;
    std::map<DWORD, std::vector<std::uint8_t>> inputs_;
    std::map<std::pair<DWORD, std::uint32_t>, std::vector<std::uint8_t>> trackAnswers_;
    std::uint32_t playbackTracks_ = 152;
    std::uint32_t recordTracks_ = 128;
    std::vector<std::uint8_t> stalls_ = std::vector<std::uint8_t>(152, 0);
    std::vector<std::uint8_t> recordStalls_ = std::vector<std::uint8_t>(128, 0);
    std::uint32_t pci_[3] = {0, 0, 0};
    std::uint64_t directIO_[2] = {0, 0};
    bool directIOMapped_ = false;
    std::uint32_t directIOInputs_ = 0;
    std::uint32_t directIOOutputs_ = 0;
    std::byte* cardHost_ = nullptr;
    std::uint32_t cardPhysical_ = 0;
    void* mapped_ = nullptr;
    std::uint32_t cardBase_ = 0;
    std::uint32_t cardSize_ = 0;
    std::byte* ioBlock_ = nullptr;
    std::uint64_t hostSamples_ = 0;

    std::mutex clockLock_;
    std::thread clock_;
    bool clockRunning_ = false;
    std::condition_variable clockWake_;
};

}  // namespace platform::devices::dspcard
