#pragma once
// The media clock of the network path: a one-shot real-time timer (the TIC) re-armed at an
// absolute time after every expiry, locked to a PTP master's frame grid from its Sync and
// Follow_Up messages (two-step, no delay requests).
//
// Times are real-time clock units (100 ns) unless told otherwise; periods are nanoseconds.
// Only Sync and Follow_Up of the configured domain (0 unless SetClockDomain says otherwise) and
// of one master are followed: the first Sync after a lock reset names the master, whose port
// identity holds until the lock resets again, so other hosts on the segment cannot steer the
// clock.

#include <atomic>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "iodevices/nic_object.h"
#include "platform/core/types.h"
#include "platform/rtx/timer.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vncommon/vnal/vnal_timing.h"

namespace ravenna {

class IAudioFrameListener {
public:
    virtual ~IAudioFrameListener() = default;
    // At each TIC, on the timer's thread.
    virtual void OnAudioFrame() = 0;
};

// Minimum, maximum and mean of values since the last read; reading restarts them.
template <class T>
struct TICStatistics {
    std::atomic<DWORD> generation{1};
    DWORD seenGeneration = 0;
    T minimum{};
    T maximum{};
    ULONGLONG count = 0;
    double total = 0;

    void Update(T value) {
        const DWORD now = generation.load(std::memory_order_acquire);
        const bool restart = now != seenGeneration;
        if (value < minimum || restart) minimum = value;
        if (value > maximum || restart) maximum = value;
        if (restart) {
            seenGeneration = now;
            count = 0;
            total = 0;
        }
        ++count;
        total += static_cast<double>(value);
    }
    // Nothing since the last read gives zeros.
    void Read(T& min, double& mean, T& max) {
        const bool empty = seenGeneration != generation.load(std::memory_order_acquire) || count == 0;
        min = empty ? T{} : minimum;
        max = empty ? T{} : maximum;
        mean = empty ? 0.0 : total / static_cast<double>(count);
        generation.fetch_add(1, std::memory_order_acq_rel);
    }
};

// How late the TIC ran against the time it was armed for, since the last read: a histogram of
// 10 us buckets up to 5 ms and the worst. Its owner serialises the writer and the reader; a read
// restarts it.
class TICLatenessHistogram {
public:
    static constexpr DWORD kBucketUnits = 100;  // 10 us in 100 ns units
    static constexpr DWORD kBuckets = 500;

    void Add(ULONGLONG units);
    // Microseconds; zeros when nothing was added since the last read.
    void Read(DWORD* p99, DWORD* worst);

private:
    std::atomic<DWORD> generation_{1};
    DWORD seenGeneration_ = 0;
    std::array<std::atomic<DWORD>, kBuckets + 1> buckets_{};
    std::atomic<DWORD> count_{0};
    std::atomic<ULONGLONG> worst_{0};
};

// The frame a TIC at `now` belongs to (see the TIC routine): the frame that starts within the
// tolerance of the TIC, or the one after the last when the TIC is not near a boundary.
ULONGLONG ComputeTICCount(ULONGLONG now, ULONGLONG ptpOffset, DWORD rate, DWORD frameSize,
                          ULONGLONG lastCount);
// The next TIC lock countdown after a servo correction of `correction` ns.
WORD NextTICLockCountdown(WORD countdown, double correction);

class Caudio_streamer_clock {
public:
    Caudio_streamer_clock(IAudioFrameListener* owner, iodevices::CNICObject* nic)
        : m_pOwner(owner), m_pNIC(nic) {}
    virtual ~Caudio_streamer_clock() = default;
    Caudio_streamer_clock(const Caudio_streamer_clock&) = delete;
    Caudio_streamer_clock& operator=(const Caudio_streamer_clock&) = delete;

    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // 1: not the clock's (offer it to the next receiver); 2: taken.
    virtual int ProcessSync(const BYTE* packet, DWORD length) = 0;
    virtual bool StartFrameTimer(DWORD frameSize, DWORD rate);
    virtual bool StopFrameTimer();
    virtual bool HasTICJumped(bool acknowledge) = 0;
    virtual CVNAL_CriticalSection& GetSACAndTimeLock() = 0;

    // The three of the current period's start, read together without a lock (the TIC writes
    // them as a set under a sequence count).
    void ReadPeriodTiming(ULONGLONG* sampleTime, ULONGLONG* ticTime,
                          ULONGLONG* performanceCount) const;
    // Read without the lock; ReadPeriodTiming for a consistent set.
    ULONGLONG GetSampleTime() const { return m_ui64SAC.load(std::memory_order_acquire); }
    ULONGLONG GetTICTime() const { return m_ui64TICTime.load(std::memory_order_acquire); }
    ULONGLONG GetTICPerformanceCount() const {
        return m_ui64TICPerformanceCount.load(std::memory_order_acquire);
    }
    DWORD FrameSize() const { return m_ui32FrameSize; }
    DWORD SamplingRate() const { return m_ui32SamplingRate; }
    bool IsEnabled() const { return m_bEnabled.load(std::memory_order_acquire); }

protected:
    IAudioFrameListener* const m_pOwner;
    iodevices::CNICObject* const m_pNIC;
    std::atomic<ULONGLONG> m_ui64SAC{0};
    std::atomic<ULONGLONG> m_ui64TICTime{0};
    std::atomic<ULONGLONG> m_ui64TICPerformanceCount{0};
    // Odd while the TIC writes the three above.
    std::atomic<std::uint32_t> m_periodTimingSequence{0};
    DWORD m_ui32FrameSize = 64;
    DWORD m_ui32SamplingRate = 48000;
    std::atomic<bool> m_bEnabled{false};
};

class Caudio_streamer_clock_PTP : public Caudio_streamer_clock {
public:
    static constexpr int kTimerPriority = 127;
    static constexpr WORD kPTPLockReset = 4;
    static constexpr WORD kTICLockReset = 5;
    static constexpr WORD kMaxDomain = 3;

    // Sets the real-time clock to 0, as every time of this clock is measured from there.
    Caudio_streamer_clock_PTP(IAudioFrameListener* owner, iodevices::CNICObject* nic);
    ~Caudio_streamer_clock_PTP() override;

    bool Start() override;
    bool Stop() override;
    int ProcessSync(const BYTE* packet, DWORD length) override;
    // False, and no timer, for a frame size or rate of 0 or a timer that cannot be made.
    bool StartFrameTimer(DWORD frameSize, DWORD rate) override;
    bool StopFrameTimer() override;
    bool HasTICJumped(bool acknowledge) override;
    CVNAL_CriticalSection& GetSACAndTimeLock() override { return csSACAndTime; }

    // 0 not locked, 1 PTP locked, 2 PTP and TIC locked.
    DWORD GetPTPLockState();
    // Minimum and maximum TIC-to-TIC interval in microseconds since the last call.
    bool GetTICIntervalStats(DWORD* out);
    // Ten words: see the node's PTP statistics command.
    bool GetPTPStatistics(DWORD* out);
    // Domains 0 to 3; a change resets the lock. False (and no change) for any other.
    bool SetClockDomain(WORD domain);
    WORD ClockDomain() const { return m_wDomain.load(std::memory_order_relaxed); }

    // The TIC routine, as the timer runs it; tests call it by hand.
    void TICHandler();
    // Since construction: periods a late TIC ran besides its own. Which of them the engine can
    // still run is the node's to say.
    ULONGLONG CaughtUpPeriods() const {
        return m_ui64CaughtUpPeriods.load(std::memory_order_relaxed);
    }
    // The 99th percentile and the worst TIC lateness in microseconds since the last call.
    void GetTICLateness(DWORD* p99, DWORD* worst);
    void ResetPTPLock();

    // What the clock last followed, for monitoring and tests.
    WORD LastFollowUpSequenceId();
    ULONGLONG LastT1();
    double TICPeriod();
    double TICBasePeriod();
    ULONGLONG NextTIC();
    ULONGLONG PTPOffset();
    // TICs whose count was set to a time base (the first after the clock's first lock, or after
    // a lock to a master more than a second off the last), rather than following its master on.
    DWORD Settings() const { return m_dwSettings.load(std::memory_order_acquire); }
    // Frames of another domain or another master since construction.
    ULONGLONG IgnoredFrames() const { return m_ui64Ignored.load(std::memory_order_relaxed); }

protected:
    // The clock, the timer and the performance counter, replaceable in tests.
    virtual ULONGLONG Now();
    virtual ULONGLONG PerformanceCount();
    virtual bool CreateTimer();
    // Refused (false) for a time that is not in the future.
    virtual bool ArmTimer(ULONGLONG absoluteTime);
    virtual bool CancelTimer();
    virtual void DeleteTimer();

private:
    static void TimerRoutine(void* context);
    // `starting`: the run from StartFrameTimer, which arms the first TIC and catches nothing up.
    void RunTIC(bool starting);
    // One period on, the part below 100 ns carried. Under csPTPTime.
    void AdvanceNextTIC();
    // On by every period due at `time`; the last of them in `last`. Under csPTPTime.
    ULONGLONG AdvanceNextTICPast(ULONGLONG time, ULONGLONG* last);
    // The TIC at or before a Sync received at `stamp`. Under csPTPTime.
    ULONGLONG TICBefore(ULONGLONG stamp) const;
    // Phase of the last Sync against the master's frame grid at t1, wrapped to +- half a period.
    LONGLONG PhaseError(ULONGLONG t1);
    // The period that the Sync and master intervals give, or the nominal one when they give
    // none (an interval of 0) or one more than 20 % off.
    double MeasuredPeriod() const;
    bool IsFromMaster(const BYTE* packet);

    std::atomic<bool> m_bStarted{false};
    CVNAL_CriticalSection csPTPTime{"csPTPTime"};
    WORD m_wPTPLockCountdown = kPTPLockReset;
    WORD m_wTICLockCountdown = 0;
    ULONGLONG m_ui64TICClockTime = 0;
    ULONGLONG m_ui64TICTimeAtSync = 0;
    ULONGLONG m_ui64NextTIC = 0;
    double m_dPeriodFraction = 0;
    double m_dTIC_BasePeriod = 64.0 / 48000.0 * 1e9;
    double m_dTICPeriod = 64.0 / 48000.0 * 1e9;
    double m_dIntegral = 0;
    ULONGLONG m_ui64PTPOffset = 0;
    std::atomic<DWORD> m_dwTICJumps{0};
    std::atomic<DWORD> m_dwSettings{0};
    // The PTP offset moved by more than a second and no TIC has counted from it yet.
    bool m_bOffsetSet = false;
    DWORD m_dwTICJumpsAcknowledged = 0;
    ULONGLONG m_ui64LastTIC_Count = 0;
    WORD m_wPTPMasterPortNumber = 0;
    WORD m_wLastSyncSequenceId = 0;
    WORD m_wLastFollowUpSequenceId = 0;
    ULONGLONG m_ui64LastT1 = 0;
    ULONGLONG m_ui64LastSyncReceiveTime = 0;
    ULONGLONG m_ui64SyncInterval = 0;
    ULONGLONG m_ui64MasterInterval = 0;
    ULONGLONG m_ui64WatchdogTime = 0;
    WORD m_wWatchdogSequenceId = 0;
    std::atomic<WORD> m_wDomain{0};
    bool m_bHaveMaster = false;
    std::array<BYTE, 10> m_masterPortIdentity{};
    std::atomic<ULONGLONG> m_ui64Ignored{0};
    TICStatistics<float> m_statRatio;
    TICStatistics<DWORD> m_statSyncInterval;
    TICStatistics<DWORD> m_statMasterInterval;
    TICStatistics<LONG> m_statPhaseError;
    CVNAL_PerformanceTimer m_TICInterval;
    CVNAL_CriticalSection csSACAndTime{"csSACAndTime"};
    std::unique_ptr<platform::rtx::Timer> m_hTimer;
    std::atomic<bool> m_bTimer{false};
    std::atomic<ULONGLONG> m_ui64CaughtUpPeriods{0};
    TICLatenessHistogram m_lateness;
};

}  // namespace ravenna
