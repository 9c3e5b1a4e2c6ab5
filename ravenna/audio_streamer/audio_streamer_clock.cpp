/*
 * Runs the audio frame clock: a timer fires once per frame period (a TIC), and PTP messages steer
 * that period and its phase to a network master. ProcessSync takes the local receive time from a
 * Sync and the master's time from the matching Follow_Up, and from the pair derives the clock
 * offset, the phase error and the next period. RunTIC arms the following TIC, turns the time into
 * a frame count, publishes the sample position and calls the listener. Both sides share the grid
 * and lock state under csPTPTime. Clock times are in units of 100 ns, while TIC periods are in ns.
 */
#include "ravenna/audio_streamer/audio_streamer_clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/hresult.h"
#include "platform/rtx/clock.h"
#include "platform/rtx/trace.h"
#include "ravenna/audio_streamer/int128.h"
#include "vncommon/vnal/vnal_print.h"
#include "vncommon/vnal/vnal_rtss.h"

namespace ravenna {
namespace {

// Offsets into a frame assume an untagged Ethernet header (14 bytes), IPv4 without options (20)
// and UDP (8), so PTP starts at byte 42. Its 34-byte common header ends at 76, and the 10-byte
// timestamp that follows ends at 86.
constexpr DWORD kMinPTPLength = 76;
constexpr DWORD kMinSyncLength = 86;
constexpr BYTE kSync = 0;
constexpr BYTE kFollowUp = 2;
constexpr ULONGLONG kOneSecond = 10'000'000;
constexpr ULONGLONG kWatchdog = 19'999'999;

WORD Read16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD Read32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// Holds a critical section for a scope. The section must be re-entrant, because RunTIC and
// ProcessSync call ResetPTPLock, which locks csPTPTime, while they already hold it.
class Locked {
public:
    explicit Locked(CVNAL_CriticalSection& lock) : lock_(lock) { lock_.Lock(); }
    ~Locked() { lock_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CVNAL_CriticalSection& lock_;
};

}  // namespace

// Turns a clock time into a frame count that starts at 1. With rate 48000 and frame size 64, one
// second of PTP time is sample 48000, the start of frame 750, and gives 751. frameSize must not be
// zero; StartFrameTimer refuses that.
ULONGLONG ComputeTICCount(ULONGLONG now, ULONGLONG ptpOffset, DWORD rate, DWORD frameSize,
                          ULONGLONG lastCount) {
    const ULONGLONG ptpTime = now - ptpOffset;
    // Dividing the rate by 100 and the units per second (10,000,000) likewise leaves 100,000 as
    // divisor. The 128-bit product is needed because present-day time since 1970 times 1920, for
    // 192 kHz, no longer fits 64 bits.
    const ULONGLONG samples =
        (Int128(ptpTime) * Int128(rate / 100) / Int128(std::uint32_t{100000})).ToUInt64();
    const ULONGLONG frame = samples / frameSize;
    const ULONGLONG position = samples % frameSize;
    // The tolerance is 4 samples at 44100 and 48000, and 8 at 96000.
    const ULONGLONG tolerance = rate / 11025;
    if (position < tolerance) return frame + 1;
    // Slightly early counts as the boundary ahead: sample 48062 is position 62 of frame 750 and
    // gives 752, the same as sample 48064 would.
    if (position > frameSize - tolerance) return frame + 2;
    // Between the two tolerance zones the time does not point to a boundary, so the count simply
    // runs on.
    return lastCount + 1;
}

// Read does not clear the histogram but raises the generation, and the next Add does the clearing.
// The buckets are therefore reset by the thread that fills them. Calls to Add must not overlap, as
// worst_ is raised by a separate load and store; RunTIC calls it under csPTPTime.
void TICLatenessHistogram::Add(ULONGLONG units) {
    const DWORD generation = generation_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        for (auto& bucket : buckets_) bucket.store(0, std::memory_order_relaxed);
        count_.store(0, std::memory_order_relaxed);
        worst_.store(0, std::memory_order_relaxed);
    }
    // Lateness beyond the last regular bucket is collected in the extra one at index kBuckets.
    const ULONGLONG index = std::min<ULONGLONG>(units / kBucketUnits, kBuckets);
    buckets_[index].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    if (units > worst_.load(std::memory_order_relaxed))
        worst_.store(units, std::memory_order_relaxed);
}

// Reports the time since the previous Read, in microseconds, and starts a new window. If no Add
// came in between, the old contents no longer match the generation and both results are 0.
void TICLatenessHistogram::Read(DWORD* p99, DWORD* worst) {
    const bool fresh = seenGeneration_ == generation_.load(std::memory_order_acquire);
    const DWORD count = fresh ? count_.load(std::memory_order_relaxed) : 0;
    DWORD p = 0;
    if (count != 0) {
        // The smallest bucket below which at least 99 % of the TICs lie, given by its top.
        const ULONGLONG wanted = (ULONGLONG{count} * 99 + 99) / 100;
        ULONGLONG seen = 0;
        // wanted is 99 % of the count rounded up: 200 entries need 198, and a single entry needs
        // 1.
        for (DWORD i = 0; i <= kBuckets; ++i) {
            seen += buckets_[i].load(std::memory_order_relaxed);
            if (seen >= wanted) {
                p = (i + 1) * kBucketUnits / 10;
                break;
            }
        }
    }
    const ULONGLONG w = count != 0 ? worst_.load(std::memory_order_relaxed) / 10 : 0;
    // A bucket's top can lie above the largest value really seen, so the percentile is capped at
    // the worst.
    if (p99 != nullptr) *p99 = std::min<DWORD>(p, static_cast<DWORD>(std::min<ULONGLONG>(w, ~0u)));
    if (worst != nullptr) *worst = static_cast<DWORD>(std::min<ULONGLONG>(w, ~0u));
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

// Corrections under 5 ns count down towards lock, those above 100 ns start over, and those between
// leave the count alone. From 3, a correction of 4 gives 2, 50 gives 3 and -150 gives the reset
// value. Once at 0 the lock thus survives anything up to 100.
WORD NextTICLockCountdown(WORD countdown, double correction) {
    const double size = std::fabs(correction);
    if (size > 100.0) return Caudio_streamer_clock_PTP::kTICLockReset;
    if (size < 5.0 && countdown != 0) return static_cast<WORD>(countdown - 1);
    return countdown;
}

// Reads the three values as one consistent set without blocking the TIC. RunTIC makes the sequence
// odd before writing and even afterwards, so an odd or changed sequence means the values may be
// mixed and the read is repeated.
void Caudio_streamer_clock::ReadPeriodTiming(ULONGLONG* sampleTime, ULONGLONG* ticTime,
                                             ULONGLONG* performanceCount) const {
    for (;;) {
        const std::uint32_t before = m_periodTimingSequence.load(std::memory_order_acquire);
        const ULONGLONG s = m_ui64SAC.load(std::memory_order_relaxed);
        const ULONGLONG t = m_ui64TICTime.load(std::memory_order_relaxed);
        const ULONGLONG c = m_ui64TICPerformanceCount.load(std::memory_order_relaxed);
        // Keeps the three loads above from moving past the second look at the sequence.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 &&
            m_periodTimingSequence.load(std::memory_order_relaxed) == before) {
            *sampleTime = s;
            *ticTime = t;
            *performanceCount = c;
            return;
        }
    }
}

bool Caudio_streamer_clock::StartFrameTimer(DWORD frameSize, DWORD rate) {
    // Size and rate are written before the release store, so a thread that sees the clock enabled
    // with an acquire load sees them too.
    m_ui32FrameSize = frameSize;
    m_ui32SamplingRate = rate;
    m_bEnabled.store(true, std::memory_order_release);
    return true;
}

bool Caudio_streamer_clock::StopFrameTimer() {
    m_bEnabled.store(false, std::memory_order_release);
    return true;
}

Caudio_streamer_clock_PTP::Caudio_streamer_clock_PTP(IAudioFrameListener* owner,
                                                     iodevices::CNICObject* nic)
    : Caudio_streamer_clock(owner, nic) {
    m_TICInterval.Start();
    LARGE_INTEGER zero{};
    platform::rtx::RtSetClockTime(platform::rtx::CLOCK_FASTEST, &zero);
}

Caudio_streamer_clock_PTP::~Caudio_streamer_clock_PTP() {
    m_bStarted.store(false, std::memory_order_release);
    DeleteTimer();
}

ULONGLONG Caudio_streamer_clock_PTP::Now() { return VNAL_GetClockTime(); }
ULONGLONG Caudio_streamer_clock_PTP::PerformanceCount() { return VNAL_GetPerformanceCounter(); }

// The timer carries a raw pointer to this object, so it has to be deleted before the object goes.
bool Caudio_streamer_clock_PTP::CreateTimer() {
    m_hTimer = platform::rtx::RtCreateTimer(0, &TimerRoutine, this, kTimerPriority,
                                            platform::rtx::CLOCK_FASTEST);
    return m_hTimer != nullptr;
}

// No repeat interval is passed, so the timer fires once and RunTIC must arm it again for each
// period.
bool Caudio_streamer_clock_PTP::ArmTimer(ULONGLONG absoluteTime) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(absoluteTime);
    return platform::rtx::RtSetTimer(m_hTimer.get(), &at, nullptr);
}

bool Caudio_streamer_clock_PTP::CancelTimer() {
    LARGE_INTEGER left{};
    return platform::rtx::RtCancelTimer(m_hTimer.get(), &left);
}

void Caudio_streamer_clock_PTP::DeleteTimer() {
    if (m_hTimer) platform::rtx::RtDeleteTimer(m_hTimer);
}

void Caudio_streamer_clock_PTP::TimerRoutine(void* context) {
    static_cast<Caudio_streamer_clock_PTP*>(context)->TICHandler();
}

// Lets PTP packets in but does not start the TIC timer. ProcessSync ignores packets until
// StartFrameTimer has enabled the clock as well.
bool Caudio_streamer_clock_PTP::Start() {
    VNAL_DebugPrintf("Caudio_streamer_clock_PTP::SetPTPMasterPortNumber %u\n", 1u);
    {
        Locked lock(csPTPTime);
        m_wPTPMasterPortNumber = 1;
    }
    if (m_pNIC != nullptr) m_pNIC->SetPTPPort(true, 1);
    m_bStarted.store(true, std::memory_order_release);
    return true;
}

bool Caudio_streamer_clock_PTP::Stop() {
    m_bStarted.store(false, std::memory_order_release);
    return StopFrameTimer();
}

// Starts both lock countdowns again and forgets the master. The period, the next TIC and the PTP
// offset stay as they are, so audio frames keep running on the last known timing meanwhile.
void Caudio_streamer_clock_PTP::ResetPTPLock() {
    Locked lock(csPTPTime);
    VNAL_DebugPrintf("ResetPTPLock()\n");
    m_dIntegral = 0;
    m_wPTPLockCountdown = kPTPLockReset;
    m_wTICLockCountdown = kTICLockReset;
    // The next Sync names the master again.
    m_bHaveMaster = false;
}

bool Caudio_streamer_clock_PTP::SetClockDomain(WORD domain) {
    if (domain > kMaxDomain) return false;
    // Setting the domain already in use leaves the lock undisturbed.
    if (m_wDomain.exchange(domain) != domain) ResetPTPLock();
    return true;
}

bool Caudio_streamer_clock_PTP::StartFrameTimer(DWORD frameSize, DWORD rate) {
    StopFrameTimer();
    if (frameSize == 0 || rate == 0) return false;
    {
        Locked lock(csPTPTime);
        Caudio_streamer_clock::StartFrameTimer(frameSize, rate);
        // In nanoseconds: 64 samples at 48000 Hz give 1,333,333.33.
        m_dTIC_BasePeriod = static_cast<double>(frameSize) / static_cast<double>(rate) * 1e9;
        m_dTICPeriod = m_dTIC_BasePeriod;
    }
    VNAL_DebugPrintf("1.m_dTIC_BasePeriod = %f\t[ns]\n", m_dTIC_BasePeriod);
    VNAL_DebugPrintf("m_ui32FrameSize = %u m_ui32SamplingRate = %u\n", frameSize, rate);
    m_bTimer.store(CreateTimer(), std::memory_order_release);
    if (!m_bTimer.load(std::memory_order_relaxed)) {
        VNAL_DebugPrintf("Fatal Error: Could not get timer handle.  GetLastError = %d\n",
                         static_cast<int>(GetLastError()));
        m_bEnabled.store(false, std::memory_order_release);
        return false;
    }
    // The next TIC is behind us by now: arming fails and the first TIC comes a second later.
    RunTIC(true);
    ResetPTPLock();
    return true;
}

bool Caudio_streamer_clock_PTP::StopFrameTimer() {
    bool timer = false;
    {
        // Taken under the lock so that no Follow_Up re-arms the timer once it goes.
        Locked lock(csPTPTime);
        timer = m_bTimer.exchange(false, std::memory_order_acq_rel);
    }
    // Cancelling and deleting happen with csPTPTime released, because the timer's handler takes
    // that lock itself.
    if (timer) {
        if (!CancelTimer()) {
            VNAL_DebugPrintf("Error: Could not cancel timer.  GetlastError = %d\n",
                             static_cast<int>(GetLastError()));
            return false;
        }
        DeleteTimer();
    }
    return Caudio_streamer_clock::StopFrameTimer();
}

// Compares a running counter with the value last acknowledged, so several jumps between two calls
// are reported as one. Without acknowledge, the same jump is reported again next time.
bool Caudio_streamer_clock_PTP::HasTICJumped(bool acknowledge) {
    const DWORD jumps = m_dwTICJumps.load(std::memory_order_acquire);
    if (jumps == m_dwTICJumpsAcknowledged) return false;
    if (acknowledge) m_dwTICJumpsAcknowledged = jumps;
    return true;
}

// Moves the next TIC on by one period and carries what the 100 ns clock unit cannot hold. A period
// of 1,333,333.33 ns moves it by 13333 units and leaves 33.33 ns; once the carried sum passes 100
// ns, one extra unit is added. Without the carry the grid would drift against the true period.
void Caudio_streamer_clock_PTP::AdvanceNextTIC() {
    const ULONGLONG step = static_cast<ULONGLONG>(m_dTICPeriod * 0.01);
    m_ui64NextTIC += step;
    m_dPeriodFraction = m_dTICPeriod - static_cast<double>(step) * 100.0 + m_dPeriodFraction;
    if (m_dPeriodFraction > 100.0) {
        m_ui64NextTIC += 1;
        m_dPeriodFraction -= 100.0;
    }
}

// Moves the next TIC beyond the given time and returns how many periods that took. last receives
// the grid time of the final period passed, and is left untouched if none was due.
ULONGLONG Caudio_streamer_clock_PTP::AdvanceNextTICPast(ULONGLONG time, ULONGLONG* last) {
    ULONGLONG periods = 0;
    const double units = m_dTICPeriod / 100.0;
    // Far behind (the timer's thread was held for long): the whole periods but a few at once.
    if (units >= 1.0 && m_ui64NextTIC <= time &&
        static_cast<double>(time - m_ui64NextTIC) > 4.0 * units) {
        const auto bulk = static_cast<ULONGLONG>(static_cast<double>(time - m_ui64NextTIC) / units) - 2;
        // With a period of 13333.33 units and the next TIC 140,000 behind, bulk is 10 - 2 = 8. The
        // loop below then takes the other 3, making 11 periods. Stopping short on purpose leaves
        // the loop at least one step, which is what sets last.
        const double total = static_cast<double>(bulk) * m_dTICPeriod + m_dPeriodFraction;
        const auto step = static_cast<ULONGLONG>(total / 100.0);
        m_ui64NextTIC += step;
        m_dPeriodFraction = total - static_cast<double>(step) * 100.0;
        periods += bulk;
    }
    while (m_ui64NextTIC <= time) {
        *last = m_ui64NextTIC;
        AdvanceNextTIC();
        ++periods;
    }
    return periods;
}

void Caudio_streamer_clock_PTP::TICHandler() { RunTIC(false); }

// Handles one TIC: advance the grid and arm the timer, derive the frame count, publish the timing,
// call the listener, then check the link, the Sync watchdog and the count. With starting set there
// is no earlier grid to judge by, so lateness and missed periods are not counted.
void Caudio_streamer_clock_PTP::RunTIC(bool starting) {
    const ULONGLONG now = Now();
    platform::rtx::RtTraceEvent(700, 2);
    platform::rtx::RtTraceEvent(700, static_cast<ULONG_PTR>(GetSampleTime() & 0xFFFFFFFF));
    ULONGLONG count = 0;
    ULONGLONG next = 0;
    ULONGLONG last = 0;
    ULONGLONG missed = 0;
    ULONGLONG due = 0;
    ULONGLONG grid = 0;  // the time of the last period this TIC runs
    // A general-purpose kernel wakes the timer late now and then. However late, the grid is
    // kept and the periods that passed meanwhile are run at once (the node hands the engine
    // those it can still run and counts the rest lost); PTP stays locked, as our own timer's
    // lateness says nothing about the master.
    const auto catchUp = [&](ULONGLONG time) {
        // Nothing is caught up before a grid exists, or when the timer fired ahead of its due
        // time.
        if (starting || due == 0 || time < due) return;
        missed += AdvanceNextTICPast(time, &grid);
    };
    {
        Locked lock(csPTPTime);
        m_TICInterval.Tick();
        m_ui64TICClockTime = now;
        // due keeps the time this TIC was meant for; AdvanceNextTIC then moves the shared value on
        // to the next one.
        due = m_ui64NextTIC;
        grid = due;
        AdvanceNextTIC();
        last = m_ui64LastTIC_Count;
        // A TIC that comes early is entered as 0, since the unsigned difference would wrap.
        if (!starting && due != 0) m_lateness.Add(now > due ? now - due : 0);
        catchUp(now);
        next = m_ui64NextTIC;
    }
    bool armed = ArmTimer(next);
    // The next TIC may have come due between the look at the clock and the arming.
    for (int retry = 0; !armed && !starting && retry < 4; ++retry) {
        const ULONGLONG later = Now();
        // The clock has not even reached the due time, so lateness is not why arming failed and
        // catching up would not help.
        if (later < due) break;
        {
            Locked lock(csPTPTime);
            catchUp(later);
            next = m_ui64NextTIC;
        }
        armed = ArmTimer(next);
    }
    // With last at 100 and 2 missed periods, this TIC stands for count 103.
    const ULONGLONG expected = last + 1 + missed;
    {
        Locked lock(csPTPTime);
        // The frame of the TIC is the frame of the grid time it stands for, not of the moment
        // the timer happened to run.
        const ULONGLONG at = starting ? now : missed != 0 ? grid : std::min(now, grid);
        // Passing expected - 1 makes the run-on case inside return exactly expected. An early TIC
        // is judged by the real time, a late one by its grid time.
        count = ComputeTICCount(at, m_ui64PTPOffset, m_ui32SamplingRate, m_ui32FrameSize,
                                expected - 1);
        // The first count off the grid after the offset was set is the clock being set.
        if (m_bOffsetSet && count != expected) {
            m_bOffsetSet = false;
            m_dwSettings.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    if (missed != 0) m_ui64CaughtUpPeriods.fetch_add(missed, std::memory_order_relaxed);

    if (!armed) {
        VNAL_DebugPrintf("Audio Frame TIC Timer error\n");
        VNAL_DebugPrintf("\t TICHandler called too late.  Current Time = %I64u GetLastError = %d\n",
                         now, static_cast<int>(GetLastError()));
        VNAL_DebugPrintf("\t m_ui64LastTIC_Count %I64u  ui64CurrentTICCount %I64u\n", last, count);
        VNAL_DebugPrintf("\t ui64AbsoluteTime                   %I64i\n", static_cast<LONGLONG>(next));
        {
            Locked lock(csPTPTime);
            // The carried fraction belonged to the grid being given up here.
            m_dPeriodFraction = 0;
            m_ui64NextTIC = now + kOneSecond;
            next = m_ui64NextTIC;
        }
        VNAL_DebugPrintf("\n\t Jump to one second from now; ui64AbsoluteTime = %I64i\n",
                         static_cast<LONGLONG>(next));
        {
            // Off the master's grid now: the lock starts again, and its alignment re-arms the
            // TIC on the grid without waiting for the second to pass.
            Locked lock(csPTPTime);
            // At the full reset value no countdown has begun, so there is no progress to throw
            // away.
            if (m_wPTPLockCountdown < kPTPLockReset) ResetPTPLock();
        }
        if (!ArmTimer(next)) {
            VNAL_DebugPrintf("@@@@@@@@@@@@@@@@@ TIC: 2.Fatal Error: Could not initialize timer.  "
                             "Current Time = %I64u GetLastError = %d\n",
                             Now(), static_cast<int>(GetLastError()));
        }
    }

    {
        // Publishes the timing for ReadPeriodTiming. The lock keeps writers apart; the odd
        // sequence in between tells readers to try again.
        Locked lock(csSACAndTime);
        const std::uint32_t sequence = m_periodTimingSequence.load(std::memory_order_relaxed);
        m_periodTimingSequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        // Counts start at 1, so count 751 with 64-sample frames gives 48000, the first sample of
        // its frame.
        m_ui64SAC.store((count - 1) * m_ui32FrameSize, std::memory_order_release);
        m_ui64TICTime.store(now, std::memory_order_release);
        m_ui64TICPerformanceCount.store(PerformanceCount(), std::memory_order_release);
        m_periodTimingSequence.store(sequence + 2, std::memory_order_release);
    }

    // Called after the timing is published, so the listener reads this period's values, and with
    // neither csPTPTime nor csSACAndTime held by this method.
    if (m_pOwner != nullptr) m_pOwner->OnAudioFrame();

    if (m_pNIC != nullptr && !m_pNIC->LinkState()) {
        Locked lock(csPTPTime);
        if (m_wPTPLockCountdown == 0) {
            VNAL_DebugPrintf("PTP detects that the link is down\n");
            ResetPTPLock();
        }
    }

    if (now - m_ui64WatchdogTime > kWatchdog) {
        Locked lock(csPTPTime);
        // If the sequence id is the same as at the previous check, about two seconds earlier, no
        // new Sync was accepted in between. Before lock there is nothing to lose, so only a locked
        // clock is reset.
        if (m_wWatchdogSequenceId == m_wLastSyncSequenceId && m_wPTPLockCountdown == 0) {
            VNAL_DebugPrintf("Didn't received PTP sync since 2s\n");
            ResetPTPLock();
        }
        m_wWatchdogSequenceId = m_wLastSyncSequenceId;
        m_ui64WatchdogTime = now;
    }

    bool bothLocked = false;
    {
        Locked lock(csPTPTime);
        // Read again here because the listener, the link check or the watchdog may have changed
        // the lock since the TIC began.
        bothLocked = m_wPTPLockCountdown == 0 && m_wTICLockCountdown == 0;
    }
    // Periods run late are no jump: only a count the grid does not explain is.
    if (bothLocked && count != expected) {
        VNAL_DebugPrintf("LastTICCounter = %I64u ui64TICCounter = %I64u \n", last, count);
        platform::rtx::RtTraceEvent(701, 8);
        m_dwTICJumps.fetch_add(1, std::memory_order_acq_rel);
    }
    Locked lock(csPTPTime);
    // Stored last; the next TIC builds its expected count on it.
    m_ui64LastTIC_Count = count;
}

// Finds the TIC on the grid that a Sync's receive time is to be measured from. The caller holds
// csPTPTime, as the TIC times and the period must belong together.
ULONGLONG Caudio_streamer_clock_PTP::TICBefore(ULONGLONG stamp) const {
    const ULONGLONG tic = m_ui64TICClockTime;
    const double units = m_dTICPeriod / 100.0;
    if (units < 1.0) return tic;
    // A Sync taken from the card late (its receive thread held back) finds TICs run after it
    // came: its phase is measured from the TIC before it, whole periods back on the grid.
    if (tic > stamp) {
        // Rounding up lands before the stamp: with a period of 13333.33, a TIC at 100,000 and a
        // stamp at 80,000, the distance is 1.5 periods, so it goes back 2, to 73,333.
        const auto back = static_cast<ULONGLONG>(std::ceil(static_cast<double>(tic - stamp) / units));
        return tic - static_cast<ULONGLONG>(static_cast<double>(back) * units + 0.5);
    }
    // A Sync that came while the timer's thread was held finds the TICs due before it not yet
    // run: measured from the last of them on the grid, not from one periods before it.
    const ULONGLONG next = m_ui64NextTIC;
    if (next != 0 && next > tic && next <= stamp) {
        // Rounding down stays at or before the stamp: with the next TIC at 113,333 and a stamp at
        // 130,000, one whole period fits and the result is 126,666.
        const auto on = static_cast<ULONGLONG>(static_cast<double>(stamp - next) / units);
        return next + static_cast<ULONGLONG>(static_cast<double>(on) * units + 0.5);
    }
    return tic;
}

// Scales the nominal period by how fast the local clock runs against the master. If 10,000,100
// local units pass during 10,000,000 of the master's, 1,333,333.33 ns becomes 1,333,346.67. The
// nominal period is used when either interval is missing.
double Caudio_streamer_clock_PTP::MeasuredPeriod() const {
    if (m_ui64MasterInterval == 0 || m_ui64SyncInterval == 0) return m_dTIC_BasePeriod;
    const double r = m_dTIC_BasePeriod * static_cast<double>(m_ui64SyncInterval) /
                     static_cast<double>(m_ui64MasterInterval);
    // Beyond 20 % the two intervals do not span the same messages: after one lost Follow_Up, for
    // instance, the master's covers two Syncs and the local one a single Sync.
    if (std::fabs(1.0 - m_dTIC_BasePeriod / r) > 0.2) return m_dTIC_BasePeriod;
    return r;
}

// Gives the time from the local TIC to the Sync minus the time from the master's frame boundary to
// the Sync, in 100 ns units. A positive result means the local TIC came too early. The caller
// holds csPTPTime, and the stored receive time must belong to the Sync that t1 describes.
LONGLONG Caudio_streamer_clock_PTP::PhaseError(ULONGLONG t1) {
    const Int128 rate(m_ui32SamplingRate);
    const ULONGLONG position =
        ((Int128(t1) * rate / Int128(static_cast<std::uint32_t>(kOneSecond))) % Int128(m_ui32FrameSize))
            .ToUInt64();
    // At 48000 Hz, position 19 is 3958 units after the boundary; a Sync 4100 units after the local
    // TIC then gives an error of 142.
    const LONGLONG sinceBoundary = static_cast<LONGLONG>(position * kOneSecond / m_ui32SamplingRate);
    LONGLONG e = static_cast<LONGLONG>(m_ui64LastSyncReceiveTime - m_ui64TICTimeAtSync) - sinceBoundary;
    // Half a period in clock units, 6666 for 1,333,333 ns. Larger errors are folded to the nearer
    // boundary: 200 after the TIC but 13,000 after the master's boundary is -12,800, which becomes
    // 533.
    const LONGLONG bound = static_cast<LONGLONG>(m_dTIC_BasePeriod * 0.005);
    const LONGLONG period = static_cast<LONGLONG>(m_dTIC_BasePeriod / 100.0);
    if (e > bound) {
        e -= period;
    } else if (e < -bound) {
        e += period;
    }
    m_statPhaseError.Update(static_cast<LONG>(e));
    return e;
}

bool Caudio_streamer_clock_PTP::IsFromMaster(const BYTE* packet) {
    // Called with csPTPTime held; the packet is at least 76 bytes.
    if (packet[46] != m_wDomain.load(std::memory_order_relaxed)) return false;
    // Without a master nothing matches, so a Follow_Up has no effect until a Sync has named one.
    return m_bHaveMaster && std::memcmp(packet + 62, m_masterPortIdentity.data(), 10) == 0;
}

// Takes a raw Ethernet frame. The result is 1 when the frame is not usable PTP version 2, the
// clock is not running or the receive time cannot be had, and 2 when it was recognised as PTP,
// even if it was then ignored.
int Caudio_streamer_clock_PTP::ProcessSync(const BYTE* packet, DWORD length) {
    if (!m_bStarted.load(std::memory_order_acquire) || !IsEnabled()) return 1;
    if (packet == nullptr || length < 38) return 1;
    const WORD port = Read16(packet + 36);
    if (port != 319 && port != 320) return 1;
    if (length < kMinPTPLength) {
        VNAL_DebugPrintf("too short PTP packet size = %d should be at least %d\n",
                         static_cast<int>(length), static_cast<int>(kMinPTPLength));
        return 1;
    }
    if ((packet[43] & 0x0F) != 2) return 1;
    const BYTE control = packet[74];
    if (control != kSync && control != kFollowUp) return 2;
    if (length < kMinSyncLength) {
        VNAL_DebugPrintf("too short PTP packet size = %d should be at least %d\n",
                         static_cast<int>(length), static_cast<int>(kMinSyncLength));
        return 1;
    }
    const WORD sequenceId = Read16(packet + 72);

    if (control == kSync) {
        {
            // While a master is known, a Sync from another sender or domain is dropped before its
            // time stamp is fetched, so it cannot disturb the stored receive time.
            Locked lock(csPTPTime);
            if (packet[46] != m_wDomain.load(std::memory_order_relaxed) ||
                (m_bHaveMaster && std::memcmp(packet + 62, m_masterPortIdentity.data(), 10) != 0)) {
                m_ui64Ignored.fetch_add(1, std::memory_order_relaxed);
                return 2;
            }
        }
        ULONGLONG stamp = 0;
        if (m_pNIC == nullptr || !m_pNIC->GetPTPTimeStamp(&stamp)) {
            VNAL_DebugPrintf("GetPTPTimeStamp failed\n");
            return 1;
        }
        Locked lock(csPTPTime);
        // The 16-bit cast handles the sequence wrapping: id 1 after 65535 gives 2. Up to three
        // lost Syncs are tolerated; a gap of 5 or more, or a step backwards, starts the lock
        // again.
        const WORD delta = static_cast<WORD>(sequenceId - m_wLastSyncSequenceId);
        if (delta < 5) {
            m_ui64SyncInterval = stamp - m_ui64LastSyncReceiveTime;
            m_ui64LastSyncReceiveTime = stamp;
            m_ui64TICTimeAtSync = TICBefore(stamp);
        } else {
            // Zero marks the interval as unknown, which makes MeasuredPeriod fall back to the
            // nominal period.
            m_ui64SyncInterval = 0;
            ResetPTPLock();
            VNAL_DebugPrintf("PTP Sync delta(%u) error: -> reset PTP internal locked\n",
                             static_cast<unsigned>(delta));
            VNAL_DebugPrintf("\tV2MsgHeader.wSequenceId = %d != m_wLastSyncSequenceId = %d + 1\n",
                             sequenceId, m_wLastSyncSequenceId);
        }
        // The reset just above clears the master, so the sender of the Sync that broke the
        // sequence is adopted at once.
        if (!m_bHaveMaster) {
            std::memcpy(m_masterPortIdentity.data(), packet + 62, 10);
            m_bHaveMaster = true;
        }
        m_wLastSyncSequenceId = sequenceId;
        return 2;
    }

    // Follow_Up.
    const ULONGLONG seconds = Read32(packet + 78);
    const ULONGLONG nanoseconds = Read32(packet + 82);
    const ULONGLONG t1 = (seconds * 1'000'000'000ULL + nanoseconds) / 100;
    {
        Locked lock(csPTPTime);
        if (!IsFromMaster(packet)) {
            m_ui64Ignored.fetch_add(1, std::memory_order_relaxed);
            return 2;
        }
        // The receive time and TIC time kept from the last Sync are valid only together with its
        // own Follow_Up; pairing them with another would give a false offset.
        if (sequenceId != m_wLastSyncSequenceId) {
            VNAL_DebugPrintf("This FollowUp(seq = %d) doesn't match the last sync(seq = %d) received\n",
                             sequenceId, m_wLastSyncSequenceId);
            m_wLastFollowUpSequenceId = sequenceId;
            return 2;
        }
    }
    const ULONGLONG masterInterval = t1 - m_ui64LastT1;
    // 7,000,000 units are 0.7 s. A longer interval is logged but still used.
    if (masterInterval >= (1ULL << 32) || masterInterval > 7'000'000) {
        VNAL_DebugPrintf("ui64DeltaT1 = %I64u [100ns] > 0.5ms; Seq = %u\n", masterInterval,
                         static_cast<unsigned>(sequenceId));
    }
    {
        Locked lock(csPTPTime);
        m_ui64MasterInterval = masterInterval;
        if (m_wPTPLockCountdown != 0) {
            --m_wPTPLockCountdown;
            if (m_wPTPLockCountdown == 0) {
                VNAL_DebugPrintf("PTP locked\n");
            } else {
                VNAL_DebugPrintf("PTP lock pending (%d)\n", m_wPTPLockCountdown);
            }
            // One Follow_Up before lock, the TIC grid is moved onto the master's frame boundaries
            // in a single step. From then on only the period is trimmed.
            if (m_wPTPLockCountdown == 1) {
                const LONGLONG e = PhaseError(t1);
                m_dTICPeriod = MeasuredPeriod();
                m_dPeriodFraction = 0;
                // Adding the error delays TICs that came too early; a negative one wraps when cast
                // and so subtracts correctly. The five periods on top put the target ahead of the
                // Sync's TIC, to make up for the time gone by until the Follow_Up is handled.
                m_ui64NextTIC = m_ui64TICTimeAtSync + static_cast<ULONGLONG>(e) +
                                static_cast<ULONGLONG>(m_dTICPeriod * 5 * 0.01);
                // Armed at once: the timer may be waiting for a time set before the
                // alignment (the first TIC comes a second after start), which would undo it.
                if (m_bTimer.load(std::memory_order_acquire)) ArmTimer(m_ui64NextTIC);
            }
        }
        // Also entered by the Follow_Up that has just brought the countdown to 0.
        if (m_wPTPLockCountdown == 0) {
            // Local clock minus master time. ComputeTICCount subtracts it from the clock to get
            // PTP time.
            const ULONGLONG offset = m_ui64LastSyncReceiveTime - t1;
            const ULONGLONG moved = offset > m_ui64PTPOffset ? offset - m_ui64PTPOffset
                                                             : m_ui64PTPOffset - offset;
            // The clock is set (its first lock, or a master on another time base), as opposed
            // to following the same master's time on.
            if (moved > kOneSecond) m_bOffsetSet = true;
            m_ui64PTPOffset = offset;
            m_dTICPeriod = MeasuredPeriod();
            const LONGLONG e = PhaseError(t1);
            // The error in ns is spread over the TICs of half a second and divided by 100. At
            // 1,333,333.33 ns per TIC that is 375 TICs, so an error of 375 units (37,500 ns) gives
            // 1 ns per TIC.
            const double p = static_cast<double>(e) * 100.0 / (500'000'000.0 / m_dTIC_BasePeriod * 100.0);
            // The factor 0.95 lets old errors fade: a steady p of 1 brings the integral towards 19
            // instead of letting it grow without end. The clamp bounds it after large errors.
            m_dIntegral = std::clamp(0.95 * (m_dIntegral + p), -4000.0, 4000.0);
            const double c = std::clamp(p + 0.1 * m_dIntegral, -4000.0, 4000.0);
            // Added to the period measured afresh above, so earlier corrections do not pile up in
            // it; their memory is the integral.
            m_dTICPeriod += c;
            const WORD before = m_wTICLockCountdown;
            m_wTICLockCountdown = NextTICLockCountdown(before, c);
            if (before != 0 && m_wTICLockCountdown == 0) VNAL_DebugPrintf("TIC locked\n");
        }
    }
    {
        Locked lock(csPTPTime);
        // Statistics are gathered in lock only, so the irregular intervals of locking in do not
        // distort them.
        if (m_wPTPLockCountdown == 0 && m_ui64MasterInterval != 0) {
            const DWORD local = static_cast<DWORD>(m_ui64SyncInterval);
            const DWORD master = static_cast<DWORD>(m_ui64MasterInterval);
            m_statSyncInterval.Update(local);
            m_statMasterInterval.Update(master);
            m_statRatio.Update(static_cast<float>(local) / static_cast<float>(master));
        }
        // Updated for matching Follow_Ups even before lock, so the next master interval reaches
        // back to the last one that was used.
        m_ui64LastT1 = t1;
        m_wLastFollowUpSequenceId = sequenceId;
    }
    return 2;
}

// 0 means no PTP lock, 1 that PTP is locked but the TIC period is still settling, and 2 that both
// are locked.
DWORD Caudio_streamer_clock_PTP::GetPTPLockState() {
    Locked lock(csPTPTime);
    if (m_wPTPLockCountdown != 0) return 0;
    return m_wTICLockCountdown == 0 ? 2 : 1;
}

void Caudio_streamer_clock_PTP::GetTICLateness(DWORD* p99, DWORD* worst) {
    Locked lock(csPTPTime);
    m_lateness.Read(p99, worst);
}

bool Caudio_streamer_clock_PTP::GetTICIntervalStats(DWORD* out) {
    if (out == nullptr) return false;
    Locked lock(csPTPTime);
    out[0] = static_cast<DWORD>(m_TICInterval.Minimum());
    out[1] = static_cast<DWORD>(m_TICInterval.Maximum());
    // Each call begins a new measuring window, so two callers would take results from one another.
    m_TICInterval.NewGeneration();
    return true;
}

// Fills ten DWORDs, which out must have room for. The first holds the bits of a float, the largest
// ratio of local to master interval. The others are minimum, mean and maximum of the Sync
// interval, the master interval and the phase error, divided by 10 to give microseconds.
bool Caudio_streamer_clock_PTP::GetPTPStatistics(DWORD* out) {
    if (out == nullptr) return false;
    std::memset(out, 0, 40);
    Locked lock(csPTPTime);
    float minRatio = 0, maxRatio = 0;
    double mean = 0;
    m_statRatio.Read(minRatio, mean, maxRatio);
    std::memcpy(&out[0], &maxRatio, sizeof(float));
    DWORD dmin = 0, dmax = 0;
    m_statSyncInterval.Read(dmin, mean, dmax);
    out[1] = dmin / 10;
    out[2] = static_cast<DWORD>(mean / 10);
    out[3] = dmax / 10;
    m_statMasterInterval.Read(dmin, mean, dmax);
    out[4] = dmin / 10;
    out[5] = static_cast<DWORD>(mean / 10);
    out[6] = dmax / 10;
    LONG lmin = 0, lmax = 0;
    m_statPhaseError.Read(lmin, mean, lmax);
    // Phase errors can be negative; they are stored as two's complement and must be read back as
    // signed.
    out[7] = static_cast<DWORD>(lmin / 10);
    out[8] = static_cast<DWORD>(static_cast<LONG>(mean / 10));
    out[9] = static_cast<DWORD>(lmax / 10);
    return true;
}

// Moves on even for a Follow_Up from the master that did not match the last Sync, whereas LastT1
// does not.
WORD Caudio_streamer_clock_PTP::LastFollowUpSequenceId() {
    Locked lock(csPTPTime);
    return m_wLastFollowUpSequenceId;
}
ULONGLONG Caudio_streamer_clock_PTP::LastT1() {
    Locked lock(csPTPTime);
    return m_ui64LastT1;
}
// The steered period in nanoseconds, including the latest correction; TICBasePeriod gives the
// nominal one.
double Caudio_streamer_clock_PTP::TICPeriod() {
    Locked lock(csPTPTime);
    return m_dTICPeriod;
}
double Caudio_streamer_clock_PTP::TICBasePeriod() {
    Locked lock(csPTPTime);
    return m_dTIC_BasePeriod;
}
ULONGLONG Caudio_streamer_clock_PTP::NextTIC() {
    Locked lock(csPTPTime);
    return m_ui64NextTIC;
}
// Follows the master only while PTP is locked, and keeps its last value after the lock is lost.
ULONGLONG Caudio_streamer_clock_PTP::PTPOffset() {
    Locked lock(csPTPTime);
    return m_ui64PTPOffset;
}

}  // namespace ravenna
