// The studio's transport: the sync interrupt that follows the kernel and moves the internal time,
// the transport mode, locates and position reads, scrub quality, auto-stop. The settings it
// reads are written in studio_transport_settings.cpp.

#include "tarn/studio/studio_transport.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/core/format.h"
#include "platform/sync/debug_output.h"
#include "platform/sync/wait.h"
#include "tarn/studio/studio_mixer.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::studio {

namespace {

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Studio");
    return logger;
}

// One thread runs every studio's interrupt; a transport call made on it from inside any
// studio's interrupt must never wait for an interrupt.
thread_local int tInterruptDepth = 0;

// Counts the calling thread in and out of an interrupt, on early returns too, since the destructor
// does the counting down. It is a depth, not a flag, so an inner scope ending leaves the outer one
// still counted.
struct InterruptScope {
    InterruptScope() { ++tInterruptDepth; }
    ~InterruptScope() { --tInterruptDepth; }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

constexpr LONG kPlayOrRecord = TarnSM_PLAY | TarnSM_RECORD;
constexpr LONG kVariOrJog = TarnSM_VARISPEED | TarnSM_JOG;
// Record stays off while any of these is in the mode.
constexpr LONG kRecordBlockers = TarnSM_JOG | TarnSM_SCAN | TarnSM_VARISPEED | TarnSM_PAUSE;
constexpr LONGLONG kInvalid = CTimeValue::Invalid.GetTicks();
// The lowest value there is, so in CheckAutoStop's reverse search std::max lets a real position
// replace it.
constexpr LONGLONG kNoTrackPosition = std::numeric_limits<LONGLONG>::min();

bool Has(LONG mode, LONG bits) { return (mode & bits) != 0; }

LONGLONG Truncated(LONGLONG ticks, TimeCodeType type) {
    return CTimeValue(ticks).Truncated(type).GetTicks();
}

LONGLONG Rounded(LONGLONG ticks, TimeCodeType type) {
    return CTimeValue(ticks).Rounded(type).GetTicks();
}

// Goes through double and drops the fraction, so it is applied to a step and not to a whole
// position: 1001 ticks at 0.5 give 500.
LONGLONG Scale(LONGLONG ticks, double factor) {
    return static_cast<LONGLONG>(static_cast<double>(ticks) * factor);
}

// The transport modes SetMode accepts and what each does to the requested speed ratio.
enum class RatioRule { Zero, One, Keep, MinusOne };
// SetMode looks a mode up here as a whole number, not bit by bit, so a combination that has no row
// is refused. stopWait marks the modes whose SetMode asks the interrupt for a flush and, outside
// an interrupt, waits for it.
struct ModeRule {
    LONG mode;
    RatioRule ratio;
    bool stopWait;
};
// Keep leaves the ratio the caller set: modes 33 and 97, which JogSpeed uses, need that to hold
// their jog speed.
constexpr ModeRule kModeRules[] = {
    {TarnSM_STOP, RatioRule::Zero, true},
    {TarnSM_PAUSE, RatioRule::Zero, true},
    {1, RatioRule::One, false},
    {2, RatioRule::One, false},
    {3, RatioRule::One, false},
    {257, RatioRule::One, false},
    {5, RatioRule::Zero, false},
    {6, RatioRule::Zero, false},
    {7, RatioRule::Zero, false},
    {37, RatioRule::Zero, false},
    {69, RatioRule::Zero, false},
    {101, RatioRule::Zero, false},
    {133, RatioRule::Zero, false},
    {197, RatioRule::Zero, false},
    {4101, RatioRule::Zero, false},
    {4165, RatioRule::Zero, false},
    {8, RatioRule::Keep, true},
    {12, RatioRule::Keep, true},
    {16, RatioRule::Keep, true},
    {20, RatioRule::Keep, true},
    {33, RatioRule::Keep, false},
    {97, RatioRule::Keep, false},
    {129, RatioRule::Keep, false},
    {193, RatioRule::Keep, false},
    {4097, RatioRule::Keep, false},
    {4161, RatioRule::Keep, false},
    {65, RatioRule::MinusOne, false},
};

const ModeRule* FindModeRule(LONG mode) {
    for (const auto& rule : kModeRules)
        if (rule.mode == mode) return &rule;
    return nullptr;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string WallClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%b %d, %H:%M:%S", &local);
    return text;
}

}  // namespace

bool CStudioTransport::IsInsideSyncInterrupt() {
    return tInterruptDepth > 0;
}

// Null puts the studio's own work back, since Work() dereferences work_ without a test. Taking
// interruptLock_ waits out a running interrupt, which so keeps one worker from start to end. Only
// the pointer is stored: a worker passed in has to outlive its use here.
void CStudioTransport::SetInterruptWork(IStudioInterruptWork* work) {
    std::lock_guard lock(s_.interruptLock_);
    s_.work_.store(work != nullptr ? work : s_.ownWork_.get());
}

// ---------------------------------------------------------------------------------------------
// Units

LONGLONG CStudioTransport::EffectivePlayOffset() const {
    // While the mode holds PLAY, the offset latched at the start of the run wins, so a change of
    // playOffset_ made meanwhile does not alter this answer. -1 means nothing is latched.
    const LONGLONG latched = s_.latchedPlayOffset_.load();
    if (Has(s_.mode_.load(), TarnSM_PLAY) && latched != -1) return latched;
    return s_.playOffset_.load();
}

// Sets the latency in whole frames for the rest of the interrupt. A delay of one frame or less
// adds nothing; a longer one is rounded: 3000 samples at 1920 a frame are 1.56, so 2, plus the
// extra frames. A failed query counts as no delay.
void CStudioTransport::UpdateLatency(Frame& f) {
    ULONG delay = 0;
    if (s_.manager_ == nullptr ||
        FAILED(s_.manager_->GetTransitProcessingDelay(s_.Handle(), &delay, 0, 1)))
        delay = 0;
    f.delay = delay;
    const double frame = f.frameSamples;
    const double d = static_cast<double>(delay);
    ULONG frames = s_.latencyExtraFrames_;
    if (frame < d) frames += static_cast<ULONG>(d / frame + 0.5);
    s_.latencyFrames_.store(frames);
    // The same rounding with the play offset taken off and no extra frames. StepTimeCodeOutput
    // shifts by this count.
    const double diff = d - static_cast<double>(EffectivePlayOffset());
    s_.latencyFramesWithoutExtra_ = frame < diff ? static_cast<ULONG>(diff / frame + 0.5) : 0;
}

// ---------------------------------------------------------------------------------------------
// History (position lock held)

LONGLONG CStudioTransport::HistoryAt(LONG index) const {
    // Entry 0 is the newest time and each higher index lies one interrupt further back. An index
    // outside the history, negative ones included, answers kInvalid, so callers can pass a
    // computed index untested.
    if (index < 0 || static_cast<std::size_t>(index) >= s_.outputTimeHistory_.size())
        return kInvalid;
    return s_.outputTimeHistory_[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------------------------
// The sync interrupt

void CStudioTransport::SnapshotStreams() {
    // Copies both stream lists once, so the interrupt works on one fixed set while streams come
    // and go, and streamLock_ is not held during the manager calls.
    std::lock_guard lock(s_.streamLock_);
    s_.irqPlayback_.assign(s_.playbackStreams_.begin(), s_.playbackStreams_.end());
    s_.irqRecord_.assign(s_.recordStreams_.begin(), s_.recordStreams_.end());
}

// Stops playback processing before the first kernel change of an interrupt and remembers the
// outcome in the frame, so later changes share one stop; RunInterrupt starts it again after
// StepTrackStates. On false the caller skips its change and leaves its last-sent value alone, so
// the next interrupt tries again.
bool CStudioTransport::SuspendForChange(Frame& f) {
    if (!f.suspendTried) {
        f.suspendTried = true;
        f.suspended = s_.manager_->StudioStopPlaybackProcessing(s_.Handle()) == S_OK;
    }
    return f.suspended;
}

HRESULT CStudioTransport::OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc,
                                          BYTE* vitc, ULONG count) {
    // The scope outlives the lock, so the purge below, made after interruptLock_ is released,
    // still counts as inside the interrupt.
    InterruptScope scope;
    {
        std::lock_guard lock(s_.interruptLock_);
        if (s_.manager_ == nullptr || !s_.attached_.load(std::memory_order_acquire)) return S_OK;
        RunInterrupt(lxi, lri, vli, ltc, vitc, count);
    }
    s_.manager_->StudioPurgeSilentCrosspoints(s_.Handle());
    return S_OK;
}

void CStudioTransport::RunInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                                    ULONG count) {
    IStudioInterruptWork& work = Work();
    const ULONG_PTR handle = s_.Handle();
    SnapshotStreams();

    // 1-3: the count of interrupts since the last one, the rates, the LXI time.
    Frame f;
    // The steps after this take the mode from f.snapshot, so a SetMode from another thread does
    // not change their course halfway; where the live mode matters, mode_ is loaded again.
    // StepCacheDecision may add PAUSE to the snapshot, which the steps below it then obey.
    StepFrame(f, lxi, count);

    // 4: latency in frames.
    UpdateLatency(f);
    const LONGLONG offset = EffectivePlayOffset();

    // 5: the kernel's position.
    if (!s_.irqPlayback_.empty()) StepKernelPosition(f, offset);

    // 6: a locate made while stopped.
    if (f.snapshot == TarnSM_STOP) {
        std::lock_guard lock(s_.positionLock_);
        if (s_.pendingLocate_ != kInvalid) {
            s_.internalTime_ = s_.pendingLocate_;
            s_.pendingLocate_ = kInvalid;
        }
    }
    // 7, 8: the run's latches and its position set-up.
    if (!Has(f.snapshot, kPlayOrRecord)) {
        // With neither play nor record the run is over; clearing both latches makes
        // StepPositionSetup run afresh for the next one.
        s_.startLatch_ = false;
        s_.frameAlignLatch_ = false;
    } else {
        StepPositionSetup(f);
    }

    // 9: direction.
    const LONG reverse = Has(f.snapshot, TarnSM_REVERSE) ? 1 : 0;
    if (reverse != s_.lastReverse_ && SuspendForChange(f)) {
        s_.manager_->SetTimeCodeDirection(reverse);
        for (ULONG stream : s_.irqPlayback_)
            s_.manager_->StudioSetPlaybackTrackReverse(handle, stream, reverse);
        s_.lastReverse_ = reverse;
    }

    // 10, 11: record.
    if (Has(f.snapshot, TarnSM_RECORD) ||
        (Has(s_.mode_.load(), TarnSM_PLAY) && s_.dubbing_.load() != 0))
        work.RegisterRecordSegments();
    work.CheckRecord(static_cast<tagTarnSyncMode>(f.snapshot));

    // 12, 13: caches and the start decision.
    bool ready = s_.playbackReady_.load();
    bool pausedReady = s_.pausedReady_.load();
    if (Has(f.snapshot, TarnSM_PLAY | TarnSM_PAUSE))
        StepCacheDecision(f, ready, pausedReady);
    else
        work.ClearPlaybackCacheLevel();
    s_.playbackReady_.store(ready);
    s_.pausedReady_.store(pausedReady);

    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        if (s_.playback_ && s_.manager_->StudioCheckCommunicationOverload(handle))
            work.NotifyPosition(s_.internalTime_ / f.tps);

        // 14: loop wraps.
        if (Has(f.snapshot, TarnSM_PLAY)) StepLoopWraps(f);

        // 15: the internal time moves with the mode.
        StepAdvance(f, ready);

        // 16: the output-time history.
        if (!s_.outputTimeHistory_.empty()) {
            // Shifts each entry one place back and drops the oldest, then puts the new time in
            // front: 40, 30, 20 with 50 becomes 50, 40, 30. One entry per interrupt is what lets a
            // count of latency frames serve as an index.
            std::copy_backward(s_.outputTimeHistory_.begin(), s_.outputTimeHistory_.end() - 1,
                               s_.outputTimeHistory_.end());
            s_.outputTimeHistory_.front() = s_.internalTime_;
        }
        internal = s_.internalTime_;
    }

    // 17, 18: the host's sink and the chase.
    if (auto sink = s_.SynchroSink())
        sink->OnTcInterrupt(static_cast<tagTarnSyncMode>(f.snapshot), lxi, lri, vli, ltc, vitc,
                            count);
    work.CheckChase(lxi, lri, vli, ltc, vitc);

    // 19: timecode output.
    if (s_.timeCodeOutput_.load() != 0) StepTimeCodeOutput(f, internal);

    // 20: the kernel's track states, each only when it changes.
    StepTrackStates(f, internal, ready);
    if (f.suspended) s_.manager_->StudioStartPlaybackProcessing(handle);

    // 21: the flush that a stop or pause waits for.
    if (s_.stopWaitPending_.load()) {
        work.FlushPlayback();
        work.FlushRecord();
        work.EmptyPacketPool();
        s_.stopWaitPending_.store(false);
        // The event is set last, so a SetMode that it wakes finds all three flushes done.
        s_.stopWaitEvent_->Set();
    }

    // 22: auto-stop.
    if (Has(f.snapshot, kPlayOrRecord) && !Has(f.snapshot, TarnSM_PAUSE) &&
        s_.autoStopArmed_.load())
        CheckAutoStop(f);

    // 23: scrub quality while scrubbing.
    if (Has(f.snapshot, kVariOrJog)) StepScrubQuality();

    // 24, 25.
    s_.previousPlaybackReady_ = ready;
    s_.previousMode_ = f.snapshot;
    mixer_.FeedLoggers();
    if (Logger()->isTraceEnabled()) TraceInterrupt(f, internal, lri, count);
}

void CStudioTransport::StepFrame(Frame& f, LONGLONG lxi, ULONG count) {
    f.snapshot = s_.mode_.load();
    f.lxi = lxi;
    s_.ReadRates(f);
    if (!s_.haveLastCount_) {
        // A studio's first interrupt has nothing to compare the platform's counter with.
        f.w = 1;
        s_.haveLastCount_ = true;
    } else {
        // Unsigned subtraction: 105 after 102 gives 3, that is, two interrupts missed. StepAdvance
        // multiplies its step by w, so the time catches up after a gap.
        f.w = count - s_.lastCount_;
        if (count < s_.lastCount_) f.w -= 1;
    }
    s_.lastCount_ = count;
    if (f.w > 1) {
        s_.missedInterrupts_ += f.w - 1;
        LOG4CXX_WARN(Logger(), "Missed " << (f.w - 1) << " TC interrupt(s)");
    }
    s_.lxiTime_.store(lxi * f.tps);
    {
        std::lock_guard lock(s_.positionLock_);
        s_.previousInternalTime_ = s_.internalTime_;
    }
    if (FAILED(s_.manager_->GetStudioPlatformType(s_.Handle(), &f.platform))) f.platform = 0;
    if (FAILED(s_.manager_->GetRunningMode(&f.running))) f.running = TarnRM_REALTIME;
}

void CStudioTransport::StepKernelPosition(Frame& f, LONGLONG offset) {
    ULONG frames = s_.latencyFrames_.load();
    if (f.platform == TarnPT_ONDREL && !s_.dspDelayFlag_) frames += 1;
    // Asks where the first playback stream will stand once the latency has passed, counted from
    // this interrupt's own position. That one answer stands for the other streams too.
    const LONGLONG target = f.lxi + static_cast<LONGLONG>(frames * f.frameSamples);
    LONGLONG k = 0;
    if (s_.manager_->StudioComputePlaybackTrackPosition(s_.Handle(), s_.irqPlayback_.front(),
                                                        target, &k) == S_OK) {
        f.kValid = true;
        // Varispeed and jog take k as the kernel gives it. Otherwise reverse play first subtracts
        // one frame times the speed ratio, which at -1 adds a frame, and then the play offset is
        // added and the transit delay taken off.
        if (!Has(f.snapshot, kVariOrJog)) {
            if (Has(f.snapshot, TarnSM_REVERSE))
                k -= static_cast<LONGLONG>(f.frameSamples * s_.requestedSpeedRatio_.load());
            k += offset - f.delay;
        }
        f.k = k;
    }
}

void CStudioTransport::StepPositionSetup(Frame& f) {
    const ULONG_PTR handle = s_.Handle();
    std::lock_guard lock(s_.positionLock_);
    // Done once for each run, at its first interrupt: places the time inside the loop, sets each
    // track to it, and restarts streaming and record positions from it.
    if (!s_.startLatch_) {
        s_.startLatch_ = true;
        CStudioState::LoopPoints points;
        {
            std::lock_guard loops(s_.loopPointsLock_);
            points = s_.temporaryLoop_.on ? s_.temporaryLoop_ : s_.loop_;
        }
        if (points.on) {
            // A start at or beyond the end it would run towards begins at the other end: with a
            // loop from 1000 to 2000, forward play from 2000 starts at 1000 and reverse play from
            // 1000 starts at 2000.
            if (Has(f.snapshot, TarnSM_REVERSE)) {
                if (s_.internalTime_ <= points.in) s_.internalTime_ = points.out;
            } else if (s_.internalTime_ >= points.out) {
                s_.internalTime_ = points.in;
            }
        }
        for (ULONG stream : s_.irqPlayback_)
            s_.manager_->StudioSetPlaybackTrackPosition(handle, stream, s_.internalTime_ / f.tps);
        // StepAdvance clears this once the snapshot is a moving mode without PAUSE. Until then,
        // while the caches fill, StepTimeCodeOutput sends this start position.
        s_.pendingLocate_ = s_.internalTime_;
        const bool exact = Has(f.snapshot, kVariOrJog | TarnSM_LOOP);
        Work().ResetPlaybackStreaming(exact ? s_.internalTime_
                                            : Truncated(s_.internalTime_, f.frameType));
        Work().ResetRecordPositions();
    }
    if (!s_.frameAlignLatch_ && s_.previousPlaybackReady_) {
        s_.frameAlignLatch_ = true;
        // The tracks started on the previous interrupt from the frame the time truncates to:
        // the time takes that frame too, or it would stand a frame behind what plays.
        const LONG unaligned = Has(f.snapshot, TarnSM_REVERSE) ? kVariOrJog
                                                                : kVariOrJog | TarnSM_LOOP;
        if (!Has(f.snapshot, unaligned))
            s_.internalTime_ = Truncated(s_.internalTime_, f.frameType);
    }
}

void CStudioTransport::StepCacheDecision(Frame& f, bool& ready, bool& pausedReady) {
    IStudioInterruptWork& work = Work();
    const bool tracksRunning = s_.lastTracksOff_ == 0;
    int state = IStudioInterruptWork::kCacheReady;
    // In fine request mode OnPlaybackInterrupt fills the running tracks' caches, so the fill here
    // is left out and state stays kCacheReady. Before the tracks run it is still needed, since
    // that method fills only for running tracks.
    if (!(work.IsFineRequestMode() && tracksRunning)) {
        state = work.FillPlaybackCache(static_cast<tagTarnSyncMode>(f.snapshot));
        // For a loop mode the opposite direction is filled too, by flipping REVERSE, and the
        // greater of the two states counts.
        if (Has(f.snapshot, TarnSM_LOOP))
            state = std::max(state, work.FillPlaybackCache(
                                        static_cast<tagTarnSyncMode>(f.snapshot ^ TarnSM_REVERSE)));
    } else {
        ready = s_.previousPlaybackReady_;
    }

    const LONG mode = s_.mode_.load();
    // True when a pause set below comes from the caches and not from the requested mode;
    // StepTrackStates then lets a running record go on.
    f.cachePause = !Has(f.snapshot, TarnSM_PAUSE) && state != IStudioInterruptWork::kCacheReady &&
                   (!tracksRunning || state == IStudioInterruptWork::kCacheStalled);
    if (!tracksRunning) {
        if (state != IStudioInterruptWork::kCacheReady) {
            // Only the snapshot gets PAUSE; mode_ keeps the requested mode, so the next interrupt
            // tries the start again.
            f.snapshot |= TarnSM_PAUSE;  // held until every cache has reached its threshold
        } else {
            if (Has(mode, TarnSM_PAUSE))
                f.snapshot |= TarnSM_PAUSE;
            else
                ready = true;
            pausedReady = true;
        }
    } else if (state == IStudioInterruptWork::kCacheStalled) {
        f.snapshot |= TarnSM_PAUSE;
        s_.stalled_.store(true);
        // A stall holds the snapshot in pause in each case, but it is logged and reported only
        // outside loop modes and render runs.
        if (s_.playback_ && !Has(mode, TarnSM_LOOP) && f.running != TarnRM_RENDER) {
            LONGLONG internal = 0;
            {
                std::lock_guard lock(s_.positionLock_);
                internal = s_.internalTime_;
            }
            LOG4CXX_ERROR(Logger(),
                          "[" << WallClock() << "] Playback stall at "
                              << Narrow(CTimeValue(internal).Format(f.frameType, TDS_HMS_FRAMES)));
            work.NotifyStall(internal / f.tps);
        }
        s_.chaseLocked_.store(0);
        work.ClearChaseLock();
    } else {
        ready = true;
    }
}

// Called with positionLock_ held, which guards the time that Locate moves. The time shifts by the
// whole offset in ticks, the tracks by the same amount in samples with the caller's sign: -1 from
// forward play, +1 from reverse. Clearing it makes each offset count once.
void CStudioTransport::ApplyPendingOffset(Frame& f, LONGLONG sign) {
    if (s_.pendingOffset_ == 0) return;
    const ULONG_PTR handle = s_.Handle();
    const LONGLONG offset = s_.pendingOffset_;
    s_.Locate(s_.internalTime_ + offset);
    for (ULONG stream : s_.irqPlayback_)
        s_.manager_->StudioSetPlaybackTrackOffset(handle, stream, sign * (offset / f.tps));
    s_.manager_->StudioApplyPlaybackTrackOffsets(handle);
    s_.pendingOffset_ = 0;
}

void CStudioTransport::StepVideoMachine(Frame& f) {
    if (s_.settings_.videoMachineBehaviour == 0) return;
    const ULONG_PTR handle = s_.Handle();
    // Two interrupts after a varispeed run ends, the tracks get the gap between the kernel's
    // position and the frame-aligned time. The count is tested before it is set below, so a 2 set
    // now falls to 1 at the next call and to 0 at the one after; an interrupt without a valid k
    // does not count.
    if (f.kValid && s_.videoCountdown_ > 0 && --s_.videoCountdown_ == 0) {
        const LONGLONG offset = (f.k - f.delay) - Truncated(s_.internalTime_, f.frameType) / f.tps;
        for (ULONG stream : s_.irqPlayback_)
            s_.manager_->StudioSetPlaybackTrackOffset(handle, stream, offset);
        s_.manager_->StudioApplyPlaybackTrackOffsets(handle);
        s_.videoCountdown_ = -1;
    }
    if (Has(s_.previousMode_, TarnSM_VARISPEED)) {
        s_.internalTime_ = Rounded(s_.internalTime_, f.frameType);
        s_.videoCountdown_ = 2;
    }
    ApplyPendingOffset(f, -1);
}

// Tests the front loop only, with at most one wrap per interrupt. For a loop from 100 to 200 and a
// forward time of 210, aligned loops go to 100 and the others to 110, keeping the overshoot. In
// reverse, 90 goes to 200 or 190.
void CStudioTransport::StepLoopWraps(const Frame& f) {
    const bool aligned = s_.frameAlignedLoops_.load();
    if (!Has(f.snapshot, TarnSM_REVERSE) && !s_.forwardLoops_.empty()) {
        const CLoop head = s_.forwardLoops_.front();
        if (s_.internalTime_ >= head.loopOut) {
            s_.internalTime_ =
                aligned ? head.loopIn : s_.internalTime_ - (head.loopOut - head.loopIn);
            s_.forwardLoops_.erase(s_.forwardLoops_.begin());
            s_.reverseLoops_.push_back(head);
        }
    } else if (Has(f.snapshot, TarnSM_REVERSE) && !s_.reverseLoops_.empty()) {
        const CLoop head = s_.reverseLoops_.front();
        if (s_.internalTime_ <= head.loopIn) {
            s_.internalTime_ =
                aligned ? head.loopOut : s_.internalTime_ + (head.loopOut - head.loopIn);
            s_.reverseLoops_.erase(s_.reverseLoops_.begin());
            s_.forwardLoops_.push_back(head);
        }
    }
}

// Sets the time from the kernel's position where k may be used, or else moves it by w frames times
// the mode's speed. The snapshot is matched as a whole, so one with PAUSE in it falls to the
// default: the time stands and pendingLocate_ is kept.
void CStudioTransport::StepAdvance(Frame& f, bool ready) {
    const LONGLONG frames = static_cast<LONGLONG>(f.w) * f.tpf;
    const LONGLONG atK = f.k * f.tps;
    const bool hostRealtime = f.platform == TarnPT_HOST && f.running == TarnRM_REALTIME;
    const double requested = s_.requestedSpeedRatio_.load();
    bool listed = true;
    switch (f.snapshot) {
        case TarnSM_PLAY:
        case TarnSM_PLAY | TarnSM_RECORD:
            // A render run follows the kernel alone and holds still without a valid k. On a
            // real-time host k counts once playback is ready; otherwise frames are added, starting
            // with the interrupt after the one that got ready.
            if (f.running == TarnRM_RENDER) {
                if (f.kValid) s_.internalTime_ = atK;
            } else if (f.kValid && ready && hostRealtime) {
                s_.internalTime_ = atK;
            } else if (s_.previousPlaybackReady_) {
                s_.internalTime_ += frames;
            }
            StepVideoMachine(f);
            break;
        case TarnSM_RECORD:
            s_.internalTime_ = f.kValid && hostRealtime ? atK : s_.internalTime_ + frames;
            break;
        case TarnSM_REWIND:
            s_.internalTime_ -= Scale(frames, requested);
            break;
        case TarnSM_FORWARD:
            s_.internalTime_ += Scale(frames, requested);
            break;
        case TarnSM_PLAY | TarnSM_VARISPEED:
        case TarnSM_PLAY | TarnSM_JOG:
            s_.internalTime_ = f.kValid ? atK : s_.internalTime_ + Scale(frames, requested);
            break;
        case TarnSM_PLAY | TarnSM_REVERSE:
            s_.internalTime_ = f.kValid && ready && hostRealtime ? atK : s_.internalTime_ - frames;
            ApplyPendingOffset(f, +1);
            break;
        case TarnSM_PLAY | TarnSM_VARISPEED | TarnSM_REVERSE:
        case TarnSM_PLAY | TarnSM_REVERSE | TarnSM_JOG:
            s_.internalTime_ =
                f.kValid ? atK : s_.internalTime_ - Scale(frames, s_.trackSpeedRatio_.load());
            break;
        case TarnSM_PLAY | TarnSM_SCAN:
            s_.internalTime_ =
                f.kValid ? atK : s_.internalTime_ + Scale(frames, s_.scanStep_.load());
            break;
        case TarnSM_PLAY | TarnSM_SCAN | TarnSM_REVERSE:
            s_.internalTime_ =
                f.kValid ? atK : s_.internalTime_ - Scale(frames, s_.scanStep_.load());
            break;
        case TarnSM_PLAY | TarnSM_LOOP:
            break;
        default:
            listed = false;
            break;
    }
    if (listed) s_.pendingLocate_ = kInvalid;
}

void CStudioTransport::StepTimeCodeOutput(Frame& f, LONGLONG internal) {
    LONGLONG value = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        value = s_.pendingLocate_;
    }
    // A pending locate goes out as it is. Otherwise the rounded time is moved by the latency
    // without the extra frames while playing: 2 frames of latency turn frame 100 into 98, or into
    // 102 in reverse.
    if (value == kInvalid) {
        value = Rounded(internal, f.frameType);
        if (Has(f.snapshot, TarnSM_PLAY) && !Has(f.snapshot, TarnSM_PAUSE)) {
            const LONGLONG shift = static_cast<LONGLONG>(s_.latencyFramesWithoutExtra_) * f.tpf;
            value += Has(f.snapshot, TarnSM_REVERSE) ? shift : -shift;
        }
    }
    std::array<BYTE, 20> record{};
    CTimeValue(value).ToTimeCodeBytes(record, f.frameType);
    s_.manager_->SendLTCTimeCode(record.data());
    const LONG mode = s_.mode_.load();
    const bool running = mode != TarnSM_STOP && !Has(mode, TarnSM_PAUSE);
    s_.manager_->RequestTimeCodeOutput(running ? 1 : 0, 0);
}

void CStudioTransport::StepTrackStates(Frame& f, LONGLONG internal, bool ready) {
    const ULONG_PTR handle = s_.Handle();
    const LONG snapshot = f.snapshot;
    LONGLONG p = internal / f.tps;
    if (!s_.frameAlignLatch_ && ready && !s_.previousPlaybackReady_)
        p = Truncated(internal, f.frameType) / f.tps;
    double frames = s_.latencyFrames_.load();
    if (f.platform == TarnPT_ONDREL) frames += s_.dspDelayFlag_ ? 0.1 : 1.1;
    const double hz = SamplingRateToHz(f.rate);
    const double fps = CTimeValue::GetRealRate(f.frameType);
    const LONGLONG latency = fps > 0 ? static_cast<LONGLONG>(hz / fps * frames + 0.5) : 0;
    // delta ties a studio position to the interrupt's sample count: at 48000 Hz and 25 frames a
    // second, 2 latency frames are 3840 samples, so with lxi 96000 and p 10000 it is 89840, and
    // position 10000 is due at 99840.
    const LONGLONG delta = latency + f.lxi - p;
    const LONG trackMode = s_.trackMode_.load();
    const LONGLONG playOffset = s_.playOffset_.load();

    // Sends the flag only when it changes, and records it only once processing is suspended.
    // Varispeed is switched on before the track states are set and switched off after them.
    auto sendVarispeed = [&](LONG on) {
        if (s_.lastVarispeed_ == on || !SuspendForChange(f)) return;
        for (ULONG stream : s_.irqPlayback_)
            s_.manager_->StudioEnablePlaybackTrackVarispeed(handle, stream, on);
        s_.lastVarispeed_ = on;
    };

    if (Has(snapshot, kVariOrJog)) sendVarispeed(1);

    if (!Has(snapshot, TarnSM_PLAY) || Has(snapshot, TarnSM_PAUSE)) {
        if (s_.lastTracksOff_ != 1 && SuspendForChange(f)) {
            for (ULONG stream : s_.irqPlayback_)
                s_.manager_->StudioSetPlaybackTrackState(handle, stream, 0, 0, 0, trackMode);
            s_.lastTracksOff_ = 1;
        }
        s_.latchedPlayOffset_.store(-1);
    } else {
        if (s_.lastTracksOff_ != 0 && SuspendForChange(f)) {
            s_.startDelta_ = delta;
            for (ULONG stream : s_.irqPlayback_)
                s_.manager_->StudioSetPlaybackTrackState(handle, stream, 1, p,
                                                         playOffset + delta - f.delay, trackMode);
            s_.lastTracksOff_ = 0;
        }
        if (s_.lastTracksOff_ == 0) s_.relativeDelta_.store(delta);
        // From here EffectivePlayOffset answers this value while the mode holds PLAY, until the
        // tracks go off.
        if (s_.latchedPlayOffset_.load() == -1) s_.latchedPlayOffset_.store(playOffset);
    }

    // Loop play.
    const LONG loopPlay = ready && Has(snapshot, TarnSM_LOOP) && !Has(snapshot, TarnSM_PAUSE);
    // The loop start is sent when p moves; the flag, length and count when loop play turns on or
    // off. Each batch is enclosed by a lock on the tracks, so that the streams change together.
    if (loopPlay && s_.lastLoopStart_ != p && SuspendForChange(f)) {
        s_.manager_->StudioLockPlaybackTracks(handle);
        for (ULONG stream : s_.irqPlayback_)
            s_.manager_->StudioSetPlaybackTrackLoopStart(handle, stream, p);
        s_.manager_->StudioUnlockPlaybackTracks(handle);
        s_.lastLoopStart_ = p;
    }
    if (loopPlay != s_.lastLoopPlay_ && SuspendForChange(f)) {
        const LONG length = s_.loopPlayLength_.load();
        const LONG loops = s_.loopPlayNumberOfLoops_.load();
        s_.manager_->StudioLockPlaybackTracks(handle);
        for (ULONG stream : s_.irqPlayback_) {
            s_.manager_->StudioEnablePlaybackTrackLoopPlay(handle, stream, loopPlay);
            s_.manager_->StudioSetPlaybackTrackLoopPlayLength(handle, stream, length);
            s_.manager_->StudioSetPlaybackTrackLoopPlayNumberOfLoop(handle, stream, loops);
        }
        s_.manager_->StudioUnlockPlaybackTracks(handle);
        s_.lastLoopPlay_ = loopPlay;
        // Forgets the last start, so that the next loop play sends its own even from the same
        // position.
        if (!loopPlay) s_.lastLoopStart_ = kInvalid;
    }

    if (!Has(snapshot, kVariOrJog)) sendVarispeed(0);

    // Record, with dubbing under chase.
    const LONG mode = s_.mode_.load();
    const bool r = Has(snapshot, TarnSM_RECORD);
    const bool dp = Has(mode, TarnSM_PLAY) && s_.dubbing_.load() != 0;
    const bool c = s_.chaseMode_.load() != TarnCM_OFF;
    const bool lk = s_.chaseLocked_.load() != 0;
    bool heldOff = false;
    if (c && dp) {
        if (s_.dubbingLatch_ == 0) {
            s_.dubbingLatch_ = lk ? 1 : 0;
        } else if (!lk && !r) {
            s_.dubbingLatch_ = 0;
            heldOff = true;
        }
    }
    // The playback's want of data does not stop a record that runs: what comes in meanwhile
    // would be lost, and the record placed anew. At the start the record waits with the play.
    LONG blockers = kRecordBlockers;
    if (f.cachePause && s_.lastRecordOff_ == 0) blockers &= ~TarnSM_PAUSE;
    // Without chase, RECORD or dubbing play is enough to record. Under chase, RECORD has to come
    // with the lock. Any remaining blocker in the snapshot turns record off in both cases.
    const LONG recordOff =
        (((!r || (c && !lk)) && (!dp || c)) || Has(snapshot, blockers) || heldOff) ? 1 : 0;
    if (recordOff != s_.lastRecordOff_ && SuspendForChange(f)) {
        LONGLONG deltaR = delta;
        const LONGLONG latched = s_.latchedPlayOffset_.load();
        // Only when record starts from off while an offset is latched: the play offset may have
        // changed since the run began, and the record follows the one the playing tracks started
        // with.
        if (s_.lastRecordOff_ == 1 && latched != -1) deltaR += latched - playOffset;
        ULONG ioLatency = 0;
        if (FAILED(s_.manager_->GetIOLatency(&ioLatency))) ioLatency = 0;
        const LONGLONG start = deltaR + ioLatency;
        const LONGLONG end = deltaR - f.delay;
        // Each stream waits for the slowest of the streams in its group.
        std::vector<bool> grouped(s_.irqRecord_.size(), false);
        // One maximum for ungrouped streams and one for grouped, indexed by the flag. Grouped
        // delays of 10 and 30 with an ungrouped 50 give maxima 30 and 50, so a group does not wait
        // for streams outside it. The second pass needs the finished maxima.
        ULONG largest[2] = {0, 0};
        for (std::size_t i = 0; i < s_.irqRecord_.size(); ++i) {
            const ULONG stream = s_.irqRecord_[i];
            LONG group = 0;
            if (FAILED(s_.manager_->GetRecordStreamGroupFlag(handle, stream, &group))) group = 0;
            grouped[i] = group != 0;
            largest[grouped[i]] = std::max(largest[grouped[i]], s_.AlignmentDelay(stream));
        }
        for (std::size_t i = 0; i < s_.irqRecord_.size(); ++i) {
            const ULONG stream = s_.irqRecord_[i];
            s_.manager_->StudioSetRecordTrackAlignmentDelay(handle, stream,
                                                            s_.AlignmentDelay(stream));
            s_.manager_->StudioSetRecordTrackMaxAlignmentDelay(handle, stream, largest[grouped[i]]);
            s_.manager_->StudioSetRecordTrackState(handle, stream, recordOff ? 0 : 1,
                                                   grouped[i] ? start : end);
        }
        s_.lastRecordOff_ = recordOff;
    }
}

// Stops in two stages: the internal time has to pass the stop position first, then the slowest
// stream has to reach it. Tracks at 47000 and 49000 with a stop at 48000 go on; if no track gives
// a position, the time alone decides.
void CStudioTransport::CheckAutoStop(Frame& f) {
    const ULONG_PTR handle = s_.Handle();
    const LONGLONG stop = s_.autoStopPosition_.load();
    const LONGLONG stopSamples = stop / f.tps;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        internal = s_.internalTime_;
    }
    bool reached = false;
    if (!Has(f.snapshot, TarnSM_REVERSE)) {
        if (internal < stop) return;
        LONGLONG lowest = kNoTrackPosition;
        for (ULONG stream : s_.irqPlayback_) {
            LONGLONG pos = kNoTrackPosition;
            if (s_.manager_->StudioGetPlaybackTrackPosition(handle, stream, &pos) != S_OK ||
                pos == kNoTrackPosition)
                continue;
            if (lowest == kNoTrackPosition || pos < lowest) lowest = pos;
        }
        reached = lowest == kNoTrackPosition || lowest >= stopSamples;
        // A running record also needs each of its tracks at the record's end and the data up to
        // there delivered, or its tail would be cut off.
        if (reached && Has(f.snapshot, TarnSM_RECORD)) {
            const LONGLONG end = Work().RecordEnd(stopSamples);
            for (ULONG stream : s_.irqRecord_) {
                LONGLONG pos = 0;
                if (s_.manager_->StudioGetRecordTrackPosition(handle, stream, &pos) != S_OK ||
                    pos < end) {
                    reached = false;
                    break;
                }
            }
            reached = reached && Work().RecordDataReached(end);
        }
    } else {
        if (internal > stop) return;
        LONGLONG highest = kNoTrackPosition;
        for (ULONG stream : s_.irqPlayback_) {
            LONGLONG pos = kNoTrackPosition;
            if (s_.manager_->StudioGetPlaybackTrackPosition(handle, stream, &pos) != S_OK ||
                pos == kNoTrackPosition)
                continue;
            highest = std::max(highest, pos);
        }
        reached = highest == kNoTrackPosition || highest <= stopSamples;
    }
    if (!reached) return;

    auto sink = s_.SynchroSink();
    // The host's sink may carry out the stop itself; without a sink, or on an answer other than
    // S_OK, the studio does it. positionLock_ is free at this point, as SetMode takes it.
    if (!sink || sink->AutoSetMode(TarnSM_STOP, 0.0f) != S_OK) {
        SetSpeedRatio(0);
        SetMode(TarnSM_STOP);
    }
    {
        // SetMode places the time by the output history, so the exact stop position is put in
        // afterwards.
        std::lock_guard lock(s_.positionLock_);
        s_.Locate(stop);
    }
    s_.autoStopArmed_.store(false);
}

// With auto quality on, each fourth interrupt checks, and the count starts again at 25; with it
// off, only each 25th does.
void CStudioTransport::StepScrubQuality() {
    if (s_.autoScrubQuality_.load() && s_.varispeedCounter_ % 4 == 0) {
        CheckScrubQuality(0);
    } else if (s_.varispeedCounter_ % 25 == 0) {
        CheckScrubQuality(0);
        s_.varispeedCounter_ = 0;
    }
    ++s_.varispeedCounter_;
}

void CStudioTransport::TraceInterrupt(const Frame& f, LONGLONG internal, LONGLONG lri,
                                      ULONG count) {
    const TimeCodeType samples = SamplingRateToTimeCodeType(f.rate);
    LOG4CXX_TRACE(
        Logger(),
        "Internal Time: "
            << Narrow(CTimeValue(internal).Format(samples, TDS_HMS_SAMPLES)) << "; LTC in: "
            << Narrow(CTimeValue(s_.manager_->GetLTCInTime()).Format(samples, TDS_HMS_SAMPLES))
            << "; LRI " << Narrow(CTimeValue(lri * f.tps).Format(samples, TDS_HMS_SAMPLES))
            << "; LXI " << Narrow(CTimeValue(f.lxi * f.tps).Format(samples, TDS_HMS_SAMPLES))
            << "; InterruptCounter " << count);
}

// ---------------------------------------------------------------------------------------------
// Scrub quality

HRESULT CStudioTransport::SetScrubQuality(tagTarnScrubQuality quality) {
    tagTarnSamplingRate rate = TarnSR_48000;
    if (s_.manager_ != nullptr) s_.manager_->GetSamplingRate(&rate);
    const LONG index = rate;
    LONG code = 1;
    // The code for the kernel depends on the rate as well: best gives 2, 4 or 8 for rate indices 0
    // to 2, 3 to 5 and 6 to 10, while improved gives 2 only for 6 to 10 and else 1. An unknown
    // quality is refused before anything is stored.
    switch (quality) {
        case TarnSQ_STANDARD:
            code = 1;
            break;
        case TarnSQ_IMPROVED:
            code = index >= 6 && index <= 10 ? 2 : 1;
            break;
        case TarnSQ_BEST:
            if (index >= 0 && index <= 2)
                code = 2;
            else if (index >= 3 && index <= 5)
                code = 4;
            else if (index >= 6 && index <= 10)
                code = 8;
            else
                code = 1;
            break;
        default:
            return E_INVALIDARG;
    }
    s_.scrubQuality_.store(quality);
    if (s_.manager_ != nullptr) {
        const ULONG_PTR handle = s_.Handle();
        for (ULONG stream : s_.PlaybackStreams()) {
            s_.manager_->StudioSetPlaybackTrackScrubQuality(handle, stream, 1);
            s_.manager_->StudioSetScrubQuality(handle, stream, code);
        }
    }
    LOG4CXX_INFO(Logger(), "Change varispeed quality to : " << code);
    return S_OK;
}

void CStudioTransport::CheckScrubQuality(double change) {
    const LONG wish = s_.scrubWishQuality_.load();
    if (wish <= TarnSQ_STANDARD || s_.manager_ == nullptr) return;
    ULONG n = 0;
    platform::com::ComPtr<ITarnClipCounter> counter;
    {
        std::lock_guard lock(s_.sinkLock_);
        // The counter is taken under sinkLock_ but called after its release, so host code does not
        // run inside that lock. No counter, or one that fails, counts as no clips.
        counter = platform::com::ComPtr<ITarnClipCounter>(s_.clipCounter_);
    }
    if (counter && FAILED(counter->GetSimultaneousClipCount(&n))) n = 0;
    const UINT bestLimit = s_.maxClips_[TarnSQ_BEST].load();
    const UINT improvedLimit = s_.maxClips_[TarnSQ_IMPROVED].load();
    const double ratio = s_.requestedSpeedRatio_.load();
    const LONG current = s_.scrubQuality_.load();
    LONG platform = 0;
    if (FAILED(s_.manager_->GetStudioPlatformType(s_.Handle(), &platform))) platform = 0;

    LONG q = current;
    // Here the clip count decides alone. With limits of 8 and 16 and a wish of best, 8 clips get
    // best, 12 improved and 17 standard; going past the second limit also drops StepScrubQuality
    // to its slower check.
    if (platform == TarnPT_ONDREL) {
        if (n <= bestLimit) {
            q = wish;
            s_.autoScrubQuality_.store(true);
        } else if (n <= improvedLimit) {
            q = std::min<LONG>(wish, TarnSQ_IMPROVED);
            s_.autoScrubQuality_.store(true);
        } else {
            q = TarnSQ_STANDARD;
            s_.autoScrubQuality_.store(false);
        }
    } else if ((platform & 0xFFFF0000) == TarnPT_RTXNATIVE) {
        if (s_.settings_.autoSetScrubQualityInTessel == 0) return;
        FLOAT load = 0, peak = 0;
        if (FAILED(s_.manager_->GetEngineLoad(&load, &peak))) return;
        const LONGLONG now = s_.lxiTime_.load();
        const double weight = current == TarnSQ_BEST ? 1.0 : current == TarnSQ_IMPROVED ? 0.5 : 0.0;
        const double u = load + peak + change * weight * n * 0.01;
        // Load above 0.85 goes straight to standard. From there down to 0.65 quality falls one
        // step, at most once in 100 ms of LXI time. Each such check also renews lastScrubChange_,
        // so a step up needs a full second without high load.
        if (u > 0.85) {
            q = TarnSQ_STANDARD;
            s_.lastScrubChange_ = now;
        } else if (u > 0.65) {
            if (now - s_.lastScrubStepDown_ > 100 * CTimeValue::kTicksPerMillisecond) {
                q = std::max<LONG>(TarnSQ_STANDARD, current - 1);
                s_.lastScrubStepDown_ = now;
            }
            s_.lastScrubChange_ = now;
        } else {
            // Guesses the load at a higher quality before stepping up: 0.3 and 0.1 with ratio 1
            // and 20 clips give 0.5, which is below 0.6. That limit lies under 0.65, so a step up
            // is less likely to be undone at once.
            const double estimate = load + peak + ratio * 0.5 * n * 0.01;
            const bool upAllowed =
                estimate < 0.6 && now - s_.lastScrubChange_ > CTimeValue::kTicksPerSecond;
            if (upAllowed && ((current == TarnSQ_IMPROVED && wish == TarnSQ_BEST) ||
                              (current == TarnSQ_STANDARD && wish >= TarnSQ_IMPROVED))) {
                q = current + 1;
                s_.lastScrubChange_ = now;
            }
        }
    } else if (n > bestLimit || wish < TarnSQ_BEST) {
        // On the remaining platforms the speed counts too. Here best is out of reach, by clips or
        // by wish; improved needs both its own limit and a ratio of at most 1.
        q = n <= improvedLimit && wish >= TarnSQ_IMPROVED && ratio <= 1.0 ? TarnSQ_IMPROVED
                                                                          : TarnSQ_STANDARD;
    } else {
        q = ratio <= 1.0 ? TarnSQ_BEST : ratio <= 2.0 ? TarnSQ_IMPROVED : TarnSQ_STANDARD;
    }
    if (q != current) SetScrubQuality(static_cast<tagTarnScrubQuality>(q));
}

// ---------------------------------------------------------------------------------------------
// Mode

HRESULT CStudioTransport::SetMode(tagTarnSyncMode requested) {
    const LONG mode = requested;
    const ModeRule* rule = FindModeRule(mode);
    if (rule == nullptr) return E_FAIL;

    bool wait = false;
    {
        // mainLock_ makes mode changes one at a time. The interrupt's auto-stop takes it while
        // holding interruptLock_, so nothing under it may wait for an interrupt.
        std::lock_guard lock(s_.mainLock_);
        const LONG old = s_.mode_.load();
        if (old != mode)
            LOG4CXX_TRACE(Logger(), "####   " << Narrow(TransportStateName(static_cast<DWORD>(mode))));
        {
            std::lock_guard loops(s_.loopPointsLock_);
            s_.temporaryLoop_.on = false;
        }
        if (mode == TarnSM_STOP && old != TarnSM_STOP) {
            std::lock_guard position(s_.positionLock_);
            // The output lags the internal time by the latency, so stopping goes back that many
            // history entries: with 3 frames, to the time of three interrupts ago.
            const LONGLONG at = HistoryAt(static_cast<LONG>(s_.latencyFrames_.load()));
            // A history that does not reach back that far leaves the time where it is.
            if (at != kInvalid) s_.Locate(at);
        }
        if (mode == TarnSM_STOP || mode == TarnSM_PAUSE) {
            s_.autoStopArmed_.store(false);
            s_.dubbingLatch_ = 0;
            s_.mode_.store(mode);
        }
        switch (rule->ratio) {
            case RatioRule::Zero:
                s_.requestedSpeedRatio_.store(0.0);
                break;
            case RatioRule::One:
                s_.requestedSpeedRatio_.store(1.0);
                break;
            case RatioRule::MinusOne:
                s_.requestedSpeedRatio_.store(-1.0);
                break;
            case RatioRule::Keep:
                break;
        }
        if (rule->stopWait) {
            // Reset comes before the flag goes up. In the other order an interrupt could flush and
            // set the event in between, and the reset would wipe that out and leave the wait to
            // time out.
            s_.stopWaitEvent_->Reset();
            s_.stopWaitPending_.store(true);
            wait = true;
        }
        // A render run takes its time from the kernel's position, so the host sample position is
        // reset before the new mode is stored; positionLock_ keeps StepAdvance out meanwhile.
        if (s_.manager_ != nullptr && Has(mode, kPlayOrRecord)) {
            tagTarnRunningMode running = TarnRM_REALTIME;
            if (SUCCEEDED(s_.manager_->GetRunningMode(&running)) && running == TarnRM_RENDER) {
                std::lock_guard position(s_.positionLock_);
                s_.manager_->StudioResetHostSamplePosition(s_.Handle());
            }
        }
        s_.mode_.store(mode);
        LOG4CXX_TRACE(Logger(), "SetSyncMode: 0x" << std::hex << mode);
        // Effects hear of the mode after it is stored, in the list's order and with mainLock_
        // held. One without the transport interface is passed over.
        for (ITarnEffect* effect : s_.effects_) {
            platform::com::ComPtr<ITarnEffectTransport> transport;
            if (SUCCEEDED(effect->QueryInterface(IID_ITarnEffectTransport,
                                                 transport.ReleaseAndGetVoidAddressOf())))
                transport->OnTransportMode(requested);
        }
    }

    // The wait runs outside the main lock, and never on the interrupt thread: that thread runs
    // every studio's interrupt, so the flush could only come after the wait gave up. There the
    // flush follows at step 21 of this interrupt or the next.
    if (wait && !IsInsideSyncInterrupt()) {
        const auto timeout = platform::FromWin32Timeout(s_.stopWaitTimeoutMs_.load());
        if (platform::WaitOne(*s_.stopWaitEvent_, timeout).status != platform::WaitStatus::Signaled)
            LOG4CXX_ERROR(Logger(), "Playback/Record Cancel Timeout");
    }
    if (mode == TarnSM_STOP || mode == TarnSM_PAUSE) s_.stalled_.store(false);
    return S_OK;
}

HRESULT CStudioTransport::GetMode(tagTarnSyncMode* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = Mode();
    return S_OK;
}

// StepLoopWraps looks only at the front, so loops have to be added in the order in which play
// reaches them.
void CStudioTransport::AddForwardLoop(const CLoop& loop) {
    std::lock_guard lock(s_.positionLock_);
    s_.forwardLoops_.push_back(loop);
}

void CStudioTransport::AddReverseLoop(const CLoop& loop) {
    std::lock_guard lock(s_.positionLock_);
    s_.reverseLoops_.push_back(loop);
}

// ---------------------------------------------------------------------------------------------
// Positions

HRESULT CStudioTransport::SetNanotics(LONGLONG ticks) {
    const LONG mode = s_.mode_.load();
    // A locate is refused with S_FALSE while the mode holds play or record, even together with
    // PAUSE, unless it loops.
    if (Has(mode, kPlayOrRecord) && !Has(mode, TarnSM_LOOP)) return S_FALSE;
    const bool still = mode == TarnSM_STOP || Has(mode, TarnSM_PAUSE);
    if (still && s_.manager_ != nullptr) s_.manager_->RequestTimeCodeOutput(0, 1);
    std::lock_guard lock(s_.positionLock_);
    s_.Locate(ticks);
    // Stopped, the next interrupt takes it up again (and a timecode output shows it).
    if (mode == TarnSM_STOP) s_.pendingLocate_ = ticks;
    return S_OK;
}

HRESULT CStudioTransport::Set(LONGLONG samples) {
    return SetNanotics(samples * s_.TicksPerSample());
}

HRESULT CStudioTransport::GetNanotics(LONGLONG* ticks) {
    if (ticks == nullptr) return E_POINTER;
    std::lock_guard lock(s_.positionLock_);
    *ticks = s_.internalTime_;
    return S_OK;
}

HRESULT CStudioTransport::Get(LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    const LONGLONG tps = s_.TicksPerSample();
    std::lock_guard lock(s_.positionLock_);
    *samples = s_.internalTime_ / tps;
    return S_OK;
}

HRESULT CStudioTransport::GetEx(tagTarnGetTimeMode mode, LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    Frame f;
    s_.ReadRates(f);
    std::lock_guard lock(s_.positionLock_);
    LONGLONG value = s_.internalTime_;
    // Output time is the history entry that the latency points at, rounded to a frame; stopped,
    // nothing lags, so the newest entry is used.
    if (mode == TarnGTM_OUTPUTTIME) {
        const LONG index =
            s_.mode_.load() == TarnSM_STOP ? 0 : static_cast<LONG>(s_.latencyFrames_.load());
        value = HistoryAt(index);
        if (value != kInvalid) value = Rounded(value, f.frameType);
    }
    *samples = value / f.tps;
    return S_OK;
}

HRESULT CStudioTransport::GetNanoticsEx(tagTarnGetTimeMode mode, LONGLONG* ticks) {
    if (ticks == nullptr) return E_POINTER;
    Frame f;
    s_.ReadRates(f);
    const LONG transport = s_.mode_.load();
    std::lock_guard lock(s_.positionLock_);
    LONGLONG value = s_.internalTime_;
    // Modes 1 and 2 read the entry at the latency, 3 and 4 the one before it in time, 5 and 6 the
    // one after; odd modes round to a frame. With latency 3, mode 4 reads entry 4 unrounded.
    // Stopped or jogging, the internal time is answered as it is.
    if (transport != TarnSM_STOP && !Has(transport, TarnSM_JOG) && mode >= 1 && mode <= 6) {
        const LONG latency = static_cast<LONG>(s_.latencyFrames_.load());
        const LONG index = mode <= 2 ? latency : mode <= 4 ? latency + 1 : latency - 1;
        value = HistoryAt(index);
        if (value != kInvalid && (mode == 1 || mode == 3 || mode == 5))
            value = Rounded(value, f.frameType);
    }
    *ticks = value;
    return S_OK;
}

HRESULT CStudioTransport::AutoStopAt(LONGLONG samples) {
    // The position goes in before the flag, so an interrupt that finds auto-stop armed reads the
    // new position.
    s_.autoStopPosition_.store(samples * s_.TicksPerSample());
    s_.autoStopArmed_.store(true);
    return S_OK;
}

HRESULT CStudioTransport::GetFrameDelay(LONG* samples) {
    if (samples == nullptr) return E_POINTER;
    *samples =
        static_cast<LONG>(s_.latencyFrames_.load() * (s_.TicksPerFrame() / s_.TicksPerSample()));
    return S_OK;
}

// ---- ITarnSyncClient::OnIdle ----------------------------------------------------------------

HRESULT CStudioTransport::OnIdle() {
    // Lets idle time drive the interrupt once playback is ready, with the host's position as lxi.
    // StepFrame compares the host's count with the last one, so an idle call with an unchanged
    // count gives a w of 0 and adds no frames to the time.
    if (s_.manager_ == nullptr || !s_.playbackReady_.load()) return S_OK;
    LONGLONG position = 0;
    ULONG count = 0;
    if (FAILED(s_.ToManager(&IStudioManager::GetHostSamplePosition, &position))) return S_OK;
    if (FAILED(s_.ToManager(&IStudioManager::GetHostInterruptCount, &count))) return S_OK;
    BYTE ltc[20] = {};
    BYTE vitc[20] = {};
    OnSyncInterrupt(position, 0, 0, ltc, vitc, count);
    return S_OK;
}

// ---- jog speed ------------------------------------------------------------------------------

void CStudioTransport::SetModeWithHook(LONG, tagTarnSyncMode mode, float speed) {
    // SetMode keeps the ratio for the varispeed modes 33 and 97, so the one set first stays; for
    // stop its rule then puts 0.
    SetSpeedRatio(speed);
    SetMode(mode);
}

void CStudioTransport::StopJog() {
    SetModeWithHook(2, TarnSM_STOP, 1.0f);
    s_.jogDirection_ = false;
    s_.jogRememberedMode_ = TarnSM_STOP;
}

// jogLock_ is held across SetMode, so stopping can hold it for as long as the flush wait lasts. A
// second caller then waits here, and does not mix its direction with this one's.
float CStudioTransport::JogSpeed(float speed) {
    constexpr LONG kForward = TarnSM_PLAY | TarnSM_VARISPEED;  // 33
    constexpr LONG kReverse = kForward | TarnSM_REVERSE;       // 97
    std::lock_guard lock(s_.jogLock_);
    const LONG mode = s_.mode_.load();
    bool changed = false;
    if (mode != s_.jogRememberedMode_) {
        s_.jogRememberedMode_ = mode;
        changed = true;
    }
    if ((mode & kForward) != 0) s_.jogDirection_ = false;
    float passed = 0.0f;
    const float magnitude = speed < 0 ? -speed : speed;
    if (speed == 0.0f || magnitude > 2.0f) {
        StopJog();
    } else {
        const LONG target = speed < 0 ? kReverse : kForward;
        if (changed || (!s_.jogDirection_ && mode != target)) {
            SetModeWithHook(0, static_cast<tagTarnSyncMode>(target), magnitude);
            s_.jogDirection_ = true;
        }
        passed = magnitude;
    }
    SetSpeedRatio(passed);
    return passed;
}

// ---- transport-state text -------------------------------------------------------------------

std::string TransportStateText(LONG mode) {
    static constexpr struct {
        LONG bit;
        const char* text;
    } kBits[] = {{TarnSM_PLAY, "PLAY "},       {TarnSM_RECORD, "RECORD "},
                 {TarnSM_PAUSE, "PAUSE "},     {TarnSM_REWIND, "REWIND "},
                 {TarnSM_FORWARD, "FORWARD "}, {TarnSM_VARISPEED, "VARISPEED "},
                 {TarnSM_REVERSE, "REVERSE "}, {TarnSM_SCAN, "SCAN "},
                 {TarnSM_LOOP, "LOOP "},       {TarnSM_JOG, "JOG "}};
    std::string text;
    if (mode == 0) text += "STOP ";
    // The words follow the table's order, not the order of the bits' values: 97 gives "PLAY
    // VARISPEED REVERSE ".
    for (const auto& b : kBits)
        if ((mode & b.bit) != 0) text += b.text;
    if (mode < 0) text += "ERROR ";
    return text;
}

// ---------------------------------------------------------------------------------------------
// The interrupt's plain reads and the effects' sink

HRESULT CStudioTransport::OnEffectChanged() {
    s_.effectChanged_.store(1);
    return S_OK;
}

HRESULT CStudioTransport::GetTransportMode(tagTarnSyncMode* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = Mode();
    return S_OK;
}

// In fine-request mode the sync interrupt leaves the running tracks' caches alone: each
// playback period refills them here instead, in the small requests the mode makes.
HRESULT CStudioTransport::OnPlaybackInterrupt(ULONG periodCount, LONGLONG) {
    // Shares interruptLock_ with the sync interrupt, so the two do not fill caches or use
    // lastTracksOff_ at the same time.
    std::lock_guard lock(s_.interruptLock_);
    IStudioInterruptWork& work = Work();
    if (!work.IsFineRequestMode()) return S_OK;
    ULONG w = 1;
    // Kept apart from the sync interrupt's count, since playback periods are counted on their own.
    // The first call has nothing to compare with and counts as 1.
    if (s_.havePlaybackCount_) {
        w = periodCount - s_.lastPlaybackCount_;
        if (periodCount < s_.lastPlaybackCount_) w -= 1;
    }
    s_.havePlaybackCount_ = true;
    s_.lastPlaybackCount_ = periodCount;
    if (w > 1) {
        s_.missedPlaybackInterrupts_ += w - 1;
        platform::DebugOutput(
            platform::Format("\nMissed %d Playback interrupt(s)\n\n", static_cast<int>(w - 1)));
    }
    const LONG mode = s_.mode_.load();
    if ((mode & TarnSM_PLAY) != 0 && s_.lastTracksOff_ == 0)
        work.FillPlaybackCache(static_cast<tagTarnSyncMode>(mode));
    s_.playbackReady_.store(false);
    return S_OK;
}

void CStudioTransport::SetFrameAlignedLoops(bool on) {
    s_.frameAlignedLoops_.store(on);
}

void CStudioTransport::SetStopWaitTimeout(DWORD milliseconds) {
    s_.stopWaitTimeoutMs_.store(milliseconds);
}

ULONG CStudioTransport::LatencyFrames() const {
    return s_.latencyFrames_.load();
}

bool CStudioTransport::IsStopWaitPending() const {
    return s_.stopWaitPending_.load();
}

ULONG CStudioTransport::MissedInterrupts() const {
    return s_.missedInterrupts_;
}

ULONG CStudioTransport::MissedPlaybackInterrupts() const {
    return s_.missedPlaybackInterrupts_;
}

tagTarnSyncMode CStudioTransport::Mode() const {
    return static_cast<tagTarnSyncMode>(s_.mode_.load());
}

// Writes the mode and nothing else: no rule check, no speed ratio, no flush and no word to the
// effects, all of which SetMode sees to.
void CStudioTransport::StoreMode(tagTarnSyncMode mode) {
    s_.mode_.store(mode);
}

// The interrupt calls this with interruptLock_ held, so SetInterruptWork cannot swap the worker
// under it.
IStudioInterruptWork& CStudioTransport::Work() {
    return *s_.work_.load();
}

tagTarnScrubQuality CStudioTransport::ScrubQuality() const {
    return static_cast<tagTarnScrubQuality>(s_.scrubQuality_.load());
}

CStudioChase& CStudioTransport::Chase() {
    return chase_;
}

}  // namespace tarn::studio
