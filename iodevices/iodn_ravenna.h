#pragma once
// The device node of audio over IP: it runs on one card of the network driver, owns the
// PTP-locked media clock and the RTP streams manager, and two tables of 384 live channels at
// 1FS whose buffers are the jitter rings that RTP sinks fill and sources drain. It takes every
// frame of its card and offers it to the clock, then to the streams; it answers the
// node-addressed I/O device commands; and at each TIC it wakes the engine.
//
// Threads: OnPacket runs on the card's receive thread, OnAudioFrame on the clock's timer
// thread, the period's operations on the engine master thread, the commands on the controller
// thread. The clock and the streams lock what they share; the rings are shared without a lock,
// each side addressing them by sample position.

#include <atomic>
#include <cstdint>
#include <memory>

#include "iodevices/io_devices_node.h"
#include "iodevices/iodn_ravenna_timecode.h"
#include "iodevices/nic_object.h"
#include "iodevices/ravenna_clock.h"
#include "iodevices/rtp_streams.h"

namespace iodevices {

// One table of lives: `count` rings of `ringSize` samples and their routing entries, in memory
// the engine reaches by core address.
class CRavennaLives {
public:
    explicit CRavennaLives(IIODevicesEnvironment& environment) : environment_(environment) {}
    ~CRavennaLives() { Free(); }
    CRavennaLives(const CRavennaLives&) = delete;
    CRavennaLives& operator=(const CRavennaLives&) = delete;

    // Zeroed rings; E_OUTOFMEMORY (and 0 channels) when either allocation fails.
    HRESULT Init(DWORD count, DWORD ringSize);
    void Free();

    DWORD Count() const { return count_; }
    DWORD RingSize() const { return ringSize_; }
    LiveEntry* Entry(DWORD index) { return index < count_ ? &router_[index] : nullptr; }
    float* Ring(DWORD index) {
        return index < count_ ? buffer_ + std::size_t{index} * ringSize_ : nullptr;
    }

private:
    IIODevicesEnvironment& environment_;
    DWORD count_ = 0;
    DWORD ringSize_ = 0;
    float* buffer_ = nullptr;
    LiveEntry* router_ = nullptr;
};

class CIODN_Ravenna final : public CIODevicesNode,
                            public IAudioFrameListener,
                            public IRavennaLivesAccess,
                            public IPacketReceiver,
                            public IRavennaTimeCodeCallback {
public:
    static constexpr DWORD kLives = 384;
    // Periods at 1FS each ring holds: enough that a general-purpose kernel's stalls of tens of
    // milliseconds are caught up, with a sink's play-out delay and the period in hand beside.
    static constexpr DWORD kJitterBufferLength = 64;
    // Periods a late TIC or a late engine may leave to be run at once before they count as
    // lost; the rings and the sinks' play-out delay bound it further.
    static constexpr DWORD kDefaultCatchUpPeriods = kJitterBufferLength / 2 - 1;
    static constexpr char16_t kCatchUpKey[] = u"Software\\Corvane\\Tarn\\RTX";
    static constexpr char16_t kCatchUpValue[] = u"CatchUpPeriods";
    // The frame offset table's words of node n: inputs at 16 + n, outputs at 20 + n.
    static constexpr DWORD kInputOffsetWord = 16;
    static constexpr DWORD kOutputOffsetWord = 20;
    static constexpr WORD kPTPPort = 1;

    // The node runs on `nic`, which outlives it. Without a clock or a streams manager (the
    // factory gave none) Init fails.
    CIODN_Ravenna(IIODevicesNodeOwner& manager, DWORD index, CNICObject& nic,
                  const RavennaNodeFactory& factory);
    ~CIODN_Ravenna() override;

    // ---- CIODevicesNode
    HRESULT Init(const void* nodeInfo) override;
    HRESULT Destroy() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT IOControl(BYTE address1, BYTE address2, DWORD code, BYTE subCode, const BYTE* input,
                      WORD inputSize, BYTE* output, WORD outputSize, DWORD timeout) override;
    HRESULT IsSamplingRateSupported(DWORD rateBit, bool* supported) override;
    HRESULT GetInfo(BYTE (&info)[8]) override;
    DWORD TakeFrames() override;
    void PrepareFrame(std::int32_t* offsets, DWORD frame) override;
    void ReadInputs() override;
    void EndOfFrames() override {}
    ULONGLONG GetSampleTime() override;
    DWORD GetLivesInCount() const override { return inputs_.Count(); }
    LiveEntry* GetLivesInRouter(DWORD index) override;
    HRESULT GetLiveInInfo(DWORD index, BYTE* info) override;
    DWORD GetLivesOutCount() const override { return outputs_.Count(); }
    LiveEntry* GetLivesOutRouter(DWORD index) override;
    HRESULT GetLiveOutInfo(DWORD index, BYTE* info) override;
    DWORD GetMonitorsCount() const override { return 0; }
    LiveEntry* GetMonitorRouter(DWORD) override { return nullptr; }
    HRESULT GetMonitorInfo(DWORD, BYTE*) override { return E_NOTIMPL; }
    HRESULT MemAllocLives() override;
    HRESULT MemFreeLives() override;
    HRESULT SetupLives() override;
    void ClearLivesInUsage(std::int32_t* offsets) override;
    void ClearLivesOutUsage() override;
    void CheckLivesOutUsage(std::int32_t* offsets) override;

    // ---- IAudioFrameListener
    void OnAudioFrame() override;

    // ---- IRavennaLivesAccess
    ULONGLONG get_global_SAC() override;
    ULONGLONG get_period_start_time() override;
    void get_period_timing(ULONGLONG* sac, ULONGLONG* clockTime,
                           ULONGLONG* performanceCount) override;
    DWORD get_frame_size() override { return manager_.FrameSizeAtRate(); }
    DWORD get_rate_factor() override { return manager_.RateFactor(); }
    DWORD get_live_audio_data_format() override { return 0; }
    void* get_live_in_jitter_buffer(DWORD live) override;
    void* get_live_out_jitter_buffer(DWORD live) override;
    DWORD get_jitter_buffer_size() override;
    bool update_live_in_audio_data_format(DWORD live, const char* codec) override;
    BYTE get_live_in_mute_pattern(DWORD live) override;
    ULONGLONG get_written_SAC() override { return writtenSAC_.load(std::memory_order_acquire); }
    ULONGLONG get_written_from_SAC() override {
        return writtenFromSAC_.load(std::memory_order_acquire);
    }
    ULONGLONG get_write_end() override { return wakeEnd_.load(std::memory_order_acquire); }
    ULONGLONG get_written_before_SAC() override {
        return writtenBeforeSAC_.load(std::memory_order_acquire);
    }
    BYTE get_live_out_mute_pattern();

    // ---- IPacketReceiver
    int OnPacket(const BYTE* frame, DWORD length) override;

    // ---- IRavennaTimeCodeCallback
    void get_SAC_and_time(ULONGLONG* sac, ULONGLONG* clockTime,
                          ULONGLONG* performanceCount) override;

    IRavennaClock* Clock() { return clock_.get(); }
    // The setting; 0 runs no period late (each late one is lost).
    void SetCatchUpPeriods(DWORD periods) { catchUpSetting_.store(periods); }
    // What the setting, the rings and the sinks allow now.
    DWORD CatchUpMargin();
    // How long a wake of late periods waits for the card's receive thread to hand over the
    // frames that came while the engine was held back (the sinks' audio of those periods).
    void SetReceiveWait(std::int64_t nanoseconds) { receiveWait_.store(nanoseconds); }
    // Since the node was made: wakes of late periods that waited for the receive thread, and
    // those that went on without it once the wait ran out.
    ULONGLONG ReceiveWaits() const { return receiveWaits_.load(std::memory_order_relaxed); }
    ULONGLONG ReceiveWaitsGivenUp() const {
        return receiveWaitsGivenUp_.load(std::memory_order_relaxed);
    }
    // Since the node last stopped: periods the engine ran late, periods lost.
    ULONGLONG CaughtUpPeriods() const { return caughtUp_.load(std::memory_order_relaxed); }
    ULONGLONG LostPeriods() const { return lost_.load(std::memory_order_relaxed); }
    CIODN_Ravenna_TimeCode& TimeCode() { return *timecode_; }
    IRTPStreamsManager* Streams() { return streams_.get(); }

private:
    HRESULT NodeIOControl(BYTE subCode, const BYTE* input, WORD inputSize, BYTE* output,
                          WORD outputSize);
    // Entry `live` x F of a table, null when it does not exist.
    LiveEntry* LiveAtRate(CRavennaLives& lives, DWORD live, float** ring);
    void UpdateBufferIndex(std::int32_t* offsets, DWORD frame);
    void WaitForReceive();

    CRavennaLives inputs_;
    CRavennaLives outputs_;
    CNICObject& nic_;
    std::unique_ptr<IRavennaClock> clock_;
    std::unique_ptr<IRTPStreamsManager> streams_;
    // Reads the clock through this node: goes before it.
    std::unique_ptr<CIODN_Ravenna_TimeCode> timecode_;
    bool registered_ = false;
    bool destroyed_ = false;

    // The periods handed to the engine. The timer thread writes a batch only while the engine
    // has none (its completed wakes moved on), the engine reads it once woken.
    std::atomic<ULONGLONG> batchFirst_{0};
    std::atomic<DWORD> batchFrames_{0};
    // The batch does not follow the one before: the periods between were lost.
    std::atomic<bool> batchBreaks_{false};
    // Timer thread only: where the last batch ended.
    ULONGLONG batchEnd_ = 0;
    // Timer thread only: the clock's settings last read, and whether one came since the last
    // batch (a move of more than a second then is the setting, not a loss).
    DWORD settingsSeen_ = 0;
    bool setSinceBatch_ = false;
    bool haveBatch_ = false;
    // The engine has ended a wake since the node started; the first batch of the start.
    bool engineRan_ = false;
    ULONGLONG startSAC_ = 0;
    // Engine thread: it took a batch since the start, and the clock's period when it first did.
    std::atomic<bool> taken_{false};
    std::atomic<ULONGLONG> firstTakeSAC_{0};
    // Engine thread: the wake's first period, the frame in hand (the streams' global counter)
    // and, for the sources, what the previous wakes wrote.
    std::atomic<ULONGLONG> wakeSAC_{0};
    std::atomic<ULONGLONG> frameSAC_{0};
    std::atomic<ULONGLONG> writtenSAC_{0};
    // Engine thread: the first period of the last batch after a break, and what the sources may
    // read of it.
    ULONGLONG resumeSAC_ = 0;
    std::atomic<ULONGLONG> writtenFromSAC_{0};
    // Where the engine's writing before the last break ended: the timer thread's end of the
    // batch before it, the engine's once it takes the batch after it, the sources' once read.
    std::atomic<ULONGLONG> batchBreakFrom_{0};
    ULONGLONG breakFromSAC_ = 0;
    std::atomic<ULONGLONG> writtenBeforeSAC_{0};
    std::atomic<DWORD> catchUpSetting_{kDefaultCatchUpPeriods};
    // Engine thread: where the periods of the wake taken end, and the same once the sources
    // before it are safe (the sources' write end).
    ULONGLONG takenEnd_ = 0;
    std::atomic<ULONGLONG> wakeEnd_{0};
    // Wakes that wrote over what a source had not sent.
    std::atomic<ULONGLONG> sendsBehind_{0};
    std::atomic<ULONGLONG> caughtUp_{0};
    std::atomic<ULONGLONG> lost_{0};
    std::atomic<std::int64_t> receiveWait_{5'000'000};
    std::atomic<ULONGLONG> receiveWaits_{0};
    std::atomic<ULONGLONG> receiveWaitsGivenUp_{0};
};

}  // namespace iodevices
