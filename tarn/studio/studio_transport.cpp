// The studio's transport: the sync interrupt that follows the kernel and moves the internal time,
// the transport mode, locates and position reads, loops, speed and scrub quality, auto-stop.

#include <log4cxx/logger.h>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/sync/wait.h"
#include "tarn/studio/studio.h"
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
constexpr LONGLONG kNoTrackPosition = std::numeric_limits<LONGLONG>::min();

bool Has(LONG mode, LONG bits) { return (mode & bits) != 0; }

LONGLONG Truncated(LONGLONG ticks, TimeCodeType type) {
    return CTimeValue(ticks).Truncated(type).GetTicks();
}

LONGLONG Rounded(LONGLONG ticks, TimeCodeType type) {
    return CTimeValue(ticks).Rounded(type).GetTicks();
}

LONGLONG Scale(LONGLONG ticks, double factor) {
    return static_cast<LONGLONG>(static_cast<double>(ticks) * factor);
}

// The transport modes SetMode accepts and what each does to the requested speed ratio.
enum class RatioRule { Zero, One, Keep, MinusOne };
struct ModeRule {
    LONG mode;
    RatioRule ratio;
    bool stopWait;
};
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

bool CStudio::IsInsideSyncInterrupt() {
    return tInterruptDepth > 0;
}

void CStudio::SetInterruptWork(IStudioInterruptWork* work) {
    std::lock_guard lock(interruptLock_);
    work_.store(work != nullptr ? work : ownWork_.get());
}

// ---------------------------------------------------------------------------------------------
// Units

void CStudio::ReadRates(Frame& f) const {
    if (manager_ != nullptr) {
        tagTarnSamplingRate rate{};
        if (SUCCEEDED(manager_->GetSamplingRate(&rate))) f.rate = rate;
        f.frameType = manager_->GetTimeCodeType();
    }
    f.tps = TimeCodeTypeRow(SamplingRateToTimeCodeType(f.rate)).ticksPerUnit;
    f.tpf = TimeCodeTypeRow(f.frameType).ticksPerUnit;
    f.frameSamples = static_cast<double>(f.tpf) / static_cast<double>(f.tps);
}

LONGLONG CStudio::TicksPerSample() const {
    Frame f;
    ReadRates(f);
    return f.tps;
}

LONGLONG CStudio::TicksPerFrame() const {
    Frame f;
    ReadRates(f);
    return f.tpf;
}

LONGLONG CStudio::EffectivePlayOffset() const {
    const LONGLONG latched = latchedPlayOffset_.load();
    if (Has(mode_.load(), TarnSM_PLAY) && latched != -1) return latched;
    return playOffset_.load();
}

void CStudio::UpdateLatency(Frame& f) {
    ULONG delay = 0;
    if (manager_ == nullptr ||
        FAILED(manager_->GetTransitProcessingDelay(Handle(), &delay, 0, 1)))
        delay = 0;
    f.delay = delay;
    const double frame = f.frameSamples;
    const double d = static_cast<double>(delay);
    ULONG frames = latencyExtraFrames_;
    if (frame < d) frames += static_cast<ULONG>(d / frame + 0.5);
    latencyFrames_.store(frames);
    const double diff = d - static_cast<double>(EffectivePlayOffset());
    latencyFramesWithoutExtra_ = frame < diff ? static_cast<ULONG>(diff / frame + 0.5) : 0;
}

// ---------------------------------------------------------------------------------------------
// History and locate (position lock held)

LONGLONG CStudio::HistoryAt(LONG index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= outputTimeHistory_.size()) return kInvalid;
    return outputTimeHistory_[static_cast<std::size_t>(index)];
}

void CStudio::Locate(LONGLONG ticks) {
    internalTime_ = ticks;
    std::fill(outputTimeHistory_.begin(), outputTimeHistory_.end(), ticks);
}

// ---------------------------------------------------------------------------------------------
// The sync interrupt

void CStudio::SnapshotStreams() {
    std::lock_guard lock(streamLock_);
    irqPlayback_.assign(playbackStreams_.begin(), playbackStreams_.end());
    irqRecord_.assign(recordStreams_.begin(), recordStreams_.end());
}

bool CStudio::SuspendForChange(Frame& f) {
    if (!f.suspendTried) {
        f.suspendTried = true;
        f.suspended = manager_->StudioStopPlaybackProcessing(Handle()) == S_OK;
    }
    return f.suspended;
}

HRESULT CStudio::OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                                 ULONG count) {
    InterruptScope scope;
    {
        std::lock_guard lock(interruptLock_);
        if (manager_ == nullptr || !attached_.load(std::memory_order_acquire)) return S_OK;
        RunInterrupt(lxi, lri, vli, ltc, vitc, count);
    }
    manager_->StudioPurgeSilentCrosspoints(Handle());
    return S_OK;
}

void CStudio::RunInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                           ULONG count) {
    IStudioInterruptWork& work = Work();
    const ULONG_PTR handle = Handle();
    SnapshotStreams();

    // 1-3: the count of interrupts since the last one, the rates, the LXI time.
    Frame f;
    f.snapshot = mode_.load();
    f.lxi = lxi;
    ReadRates(f);
    if (!haveLastCount_) {
        // A studio's first interrupt has nothing to compare the platform's counter with.
        f.w = 1;
        haveLastCount_ = true;
    } else {
        f.w = count - lastCount_;
        if (count < lastCount_) f.w -= 1;
    }
    lastCount_ = count;
    if (f.w > 1) {
        missedInterrupts_ += f.w - 1;
        LOG4CXX_WARN(Logger(), "Missed " << (f.w - 1) << " TC interrupt(s)");
    }
    lxiTime_.store(lxi * f.tps);
    {
        std::lock_guard lock(positionLock_);
        previousInternalTime_ = internalTime_;
    }
    if (FAILED(manager_->GetStudioPlatformType(handle, &f.platform))) f.platform = 0;
    if (FAILED(manager_->GetRunningMode(&f.running))) f.running = TarnRM_REALTIME;

    // 4: latency in frames.
    UpdateLatency(f);
    const LONGLONG offset = EffectivePlayOffset();

    // 5: the kernel's position.
    if (!irqPlayback_.empty()) {
        ULONG frames = latencyFrames_.load();
        if (f.platform == TarnPT_ONDREL && !dspDelayFlag_) frames += 1;
        const LONGLONG target = lxi + static_cast<LONGLONG>(frames * f.frameSamples);
        LONGLONG k = 0;
        if (manager_->StudioComputePlaybackTrackPosition(handle, irqPlayback_.front(), target, &k) ==
            S_OK) {
            f.kValid = true;
            if (!Has(f.snapshot, kVariOrJog)) {
                if (Has(f.snapshot, TarnSM_REVERSE))
                    k -= static_cast<LONGLONG>(f.frameSamples * requestedSpeedRatio_.load());
                k += offset - f.delay;
            }
            f.k = k;
        }
    }

    // 6: a locate made while stopped.
    if (f.snapshot == TarnSM_STOP) {
        std::lock_guard lock(positionLock_);
        if (pendingLocate_ != kInvalid) {
            internalTime_ = pendingLocate_;
            pendingLocate_ = kInvalid;
        }
    }
    // 7, 8: the run's latches and its position set-up.
    if (!Has(f.snapshot, kPlayOrRecord)) {
        startLatch_ = false;
        frameAlignLatch_ = false;
    } else {
        StepPositionSetup(f);
    }

    // 9: direction.
    const LONG reverse = Has(f.snapshot, TarnSM_REVERSE) ? 1 : 0;
    if (reverse != lastReverse_ && SuspendForChange(f)) {
        manager_->SetTimeCodeDirection(reverse);
        for (ULONG stream : irqPlayback_)
            manager_->StudioSetPlaybackTrackReverse(handle, stream, reverse);
        lastReverse_ = reverse;
    }

    // 10, 11: record.
    if (Has(f.snapshot, TarnSM_RECORD) || (Has(mode_.load(), TarnSM_PLAY) && dubbing_.load() != 0))
        work.RegisterRecordSegments();
    work.CheckRecord(static_cast<tagTarnSyncMode>(f.snapshot));

    // 12, 13: caches and the start decision.
    bool ready = playbackReady_.load();
    bool pausedReady = pausedReady_.load();
    if (Has(f.snapshot, TarnSM_PLAY | TarnSM_PAUSE))
        StepCacheDecision(f, ready, pausedReady);
    else
        work.ClearPlaybackCacheLevel();
    playbackReady_.store(ready);
    pausedReady_.store(pausedReady);

    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        if (playback_ && manager_->StudioCheckCommunicationOverload(handle))
            work.NotifyPosition(internalTime_ / f.tps);

        // 14: loop wraps.
        if (Has(f.snapshot, TarnSM_PLAY)) {
            const bool aligned = frameAlignedLoops_.load();
            if (!Has(f.snapshot, TarnSM_REVERSE) && !forwardLoops_.empty()) {
                const CLoop head = forwardLoops_.front();
                if (internalTime_ >= head.loopOut) {
                    internalTime_ =
                        aligned ? head.loopIn : internalTime_ - (head.loopOut - head.loopIn);
                    forwardLoops_.erase(forwardLoops_.begin());
                    reverseLoops_.push_back(head);
                }
            } else if (Has(f.snapshot, TarnSM_REVERSE) && !reverseLoops_.empty()) {
                const CLoop head = reverseLoops_.front();
                if (internalTime_ <= head.loopIn) {
                    internalTime_ =
                        aligned ? head.loopOut : internalTime_ + (head.loopOut - head.loopIn);
                    reverseLoops_.erase(reverseLoops_.begin());
                    forwardLoops_.push_back(head);
                }
            }
        }

        // 15: the internal time moves with the mode.
        StepAdvance(f, ready);

        // 16: the output-time history.
        if (!outputTimeHistory_.empty()) {
            std::copy_backward(outputTimeHistory_.begin(), outputTimeHistory_.end() - 1,
                               outputTimeHistory_.end());
            outputTimeHistory_.front() = internalTime_;
        }
        internal = internalTime_;
    }

    // 17, 18: the host's sink and the chase.
    if (auto sink = SynchroSink())
        sink->OnTcInterrupt(static_cast<tagTarnSyncMode>(f.snapshot), lxi, lri, vli, ltc, vitc,
                            count);
    work.CheckChase(lxi, lri, vli, ltc, vitc);

    // 19: timecode output.
    if (timeCodeOutput_.load() != 0) StepTimeCodeOutput(f, internal);

    // 20: the kernel's track states, each only when it changes.
    StepTrackStates(f, internal, ready);
    if (f.suspended) manager_->StudioStartPlaybackProcessing(handle);

    // 21: the flush that a stop or pause waits for.
    if (stopWaitPending_.load()) {
        work.FlushPlayback();
        work.FlushRecord();
        work.EmptyPacketPool();
        stopWaitPending_.store(false);
        stopWaitEvent_->Set();
    }

    // 22: auto-stop.
    if (Has(f.snapshot, kPlayOrRecord) && !Has(f.snapshot, TarnSM_PAUSE) && autoStopArmed_.load())
        CheckAutoStop(f);

    // 23: scrub quality while scrubbing.
    if (Has(f.snapshot, kVariOrJog)) {
        if (autoScrubQuality_.load() && varispeedCounter_ % 4 == 0) {
            CheckScrubQuality(0);
        } else if (varispeedCounter_ % 25 == 0) {
            CheckScrubQuality(0);
            varispeedCounter_ = 0;
        }
        ++varispeedCounter_;
    }

    // 24, 25.
    previousPlaybackReady_ = ready;
    previousMode_ = f.snapshot;
    mixer_.FeedLoggers();
    if (Logger()->isTraceEnabled()) {
        const TimeCodeType samples = SamplingRateToTimeCodeType(f.rate);
        LOG4CXX_TRACE(Logger(),
                      "Internal Time: "
                          << Narrow(CTimeValue(internal).Format(samples, TDS_HMS_SAMPLES))
                          << "; LTC in: "
                          << Narrow(CTimeValue(manager_->GetLTCInTime())
                                        .Format(samples, TDS_HMS_SAMPLES))
                          << "; LRI "
                          << Narrow(CTimeValue(lri * f.tps).Format(samples, TDS_HMS_SAMPLES))
                          << "; LXI "
                          << Narrow(CTimeValue(lxi * f.tps).Format(samples, TDS_HMS_SAMPLES))
                          << "; InterruptCounter " << count);
    }
}

void CStudio::StepPositionSetup(Frame& f) {
    const ULONG_PTR handle = Handle();
    std::lock_guard lock(positionLock_);
    if (!startLatch_) {
        startLatch_ = true;
        LoopPoints points;
        {
            std::lock_guard loops(loopPointsLock_);
            points = temporaryLoop_.on ? temporaryLoop_ : loop_;
        }
        if (points.on) {
            if (Has(f.snapshot, TarnSM_REVERSE)) {
                if (internalTime_ <= points.in) internalTime_ = points.out;
            } else if (internalTime_ >= points.out) {
                internalTime_ = points.in;
            }
        }
        for (ULONG stream : irqPlayback_)
            manager_->StudioSetPlaybackTrackPosition(handle, stream, internalTime_ / f.tps);
        pendingLocate_ = internalTime_;
        const bool exact = Has(f.snapshot, kVariOrJog | TarnSM_LOOP);
        Work().ResetPlaybackStreaming(exact ? internalTime_
                                            : Truncated(internalTime_, f.frameType));
        Work().ResetRecordPositions();
    }
    if (!frameAlignLatch_ && previousPlaybackReady_) {
        frameAlignLatch_ = true;
        // The tracks started on the previous interrupt from the frame the time truncates to:
        // the time takes that frame too, or it would stand a frame behind what plays.
        const LONG unaligned = Has(f.snapshot, TarnSM_REVERSE) ? kVariOrJog
                                                                : kVariOrJog | TarnSM_LOOP;
        if (!Has(f.snapshot, unaligned)) internalTime_ = Truncated(internalTime_, f.frameType);
    }
}

void CStudio::StepCacheDecision(Frame& f, bool& ready, bool& pausedReady) {
    IStudioInterruptWork& work = Work();
    const bool tracksRunning = lastTracksOff_ == 0;
    int state = IStudioInterruptWork::kCacheReady;
    if (!(work.IsFineRequestMode() && tracksRunning)) {
        state = work.FillPlaybackCache(static_cast<tagTarnSyncMode>(f.snapshot));
        if (Has(f.snapshot, TarnSM_LOOP))
            state = std::max(state, work.FillPlaybackCache(
                                        static_cast<tagTarnSyncMode>(f.snapshot ^ TarnSM_REVERSE)));
    } else {
        ready = previousPlaybackReady_;
    }

    const LONG mode = mode_.load();
    if (!tracksRunning) {
        if (state != IStudioInterruptWork::kCacheReady) {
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
        stalled_.store(true);
        if (playback_ && !Has(mode, TarnSM_LOOP) && f.running != TarnRM_RENDER) {
            LONGLONG internal = 0;
            {
                std::lock_guard lock(positionLock_);
                internal = internalTime_;
            }
            LOG4CXX_ERROR(Logger(),
                          "[" << WallClock() << "] Playback stall at "
                              << Narrow(CTimeValue(internal).Format(f.frameType, TDS_HMS_FRAMES)));
            work.NotifyStall(internal / f.tps);
        }
        chaseLocked_.store(0);
        work.ClearChaseLock();
    } else {
        ready = true;
    }
}

void CStudio::ApplyPendingOffset(Frame& f, LONGLONG sign) {
    if (pendingOffset_ == 0) return;
    const ULONG_PTR handle = Handle();
    const LONGLONG offset = pendingOffset_;
    Locate(internalTime_ + offset);
    for (ULONG stream : irqPlayback_)
        manager_->StudioSetPlaybackTrackOffset(handle, stream, sign * (offset / f.tps));
    manager_->StudioApplyPlaybackTrackOffsets(handle);
    pendingOffset_ = 0;
}

void CStudio::StepVideoMachine(Frame& f) {
    if (settings_.videoMachineBehaviour == 0) return;
    const ULONG_PTR handle = Handle();
    if (f.kValid && videoCountdown_ > 0 && --videoCountdown_ == 0) {
        const LONGLONG offset =
            (f.k - f.delay) - Truncated(internalTime_, f.frameType) / f.tps;
        for (ULONG stream : irqPlayback_)
            manager_->StudioSetPlaybackTrackOffset(handle, stream, offset);
        manager_->StudioApplyPlaybackTrackOffsets(handle);
        videoCountdown_ = -1;
    }
    if (Has(previousMode_, TarnSM_VARISPEED)) {
        internalTime_ = Rounded(internalTime_, f.frameType);
        videoCountdown_ = 2;
    }
    ApplyPendingOffset(f, -1);
}

void CStudio::StepAdvance(Frame& f, bool ready) {
    const LONGLONG frames = static_cast<LONGLONG>(f.w) * f.tpf;
    const LONGLONG atK = f.k * f.tps;
    const bool hostRealtime = f.platform == TarnPT_HOST && f.running == TarnRM_REALTIME;
    const double requested = requestedSpeedRatio_.load();
    bool listed = true;
    switch (f.snapshot) {
        case TarnSM_PLAY:
        case TarnSM_PLAY | TarnSM_RECORD:
            if (f.running == TarnRM_RENDER) {
                if (f.kValid) internalTime_ = atK;
            } else if (f.kValid && ready && hostRealtime) {
                internalTime_ = atK;
            } else if (previousPlaybackReady_) {
                internalTime_ += frames;
            }
            StepVideoMachine(f);
            break;
        case TarnSM_RECORD:
            internalTime_ = f.kValid && hostRealtime ? atK : internalTime_ + frames;
            break;
        case TarnSM_REWIND:
            internalTime_ -= Scale(frames, requested);
            break;
        case TarnSM_FORWARD:
            internalTime_ += Scale(frames, requested);
            break;
        case TarnSM_PLAY | TarnSM_VARISPEED:
        case TarnSM_PLAY | TarnSM_JOG:
            internalTime_ = f.kValid ? atK : internalTime_ + Scale(frames, requested);
            break;
        case TarnSM_PLAY | TarnSM_REVERSE:
            internalTime_ = f.kValid && ready && hostRealtime ? atK : internalTime_ - frames;
            ApplyPendingOffset(f, +1);
            break;
        case TarnSM_PLAY | TarnSM_VARISPEED | TarnSM_REVERSE:
        case TarnSM_PLAY | TarnSM_REVERSE | TarnSM_JOG:
            internalTime_ =
                f.kValid ? atK : internalTime_ - Scale(frames, trackSpeedRatio_.load());
            break;
        case TarnSM_PLAY | TarnSM_SCAN:
            internalTime_ = f.kValid ? atK : internalTime_ + Scale(frames, scanStep_.load());
            break;
        case TarnSM_PLAY | TarnSM_SCAN | TarnSM_REVERSE:
            internalTime_ = f.kValid ? atK : internalTime_ - Scale(frames, scanStep_.load());
            break;
        case TarnSM_PLAY | TarnSM_LOOP:
            break;
        default:
            listed = false;
            break;
    }
    if (listed) pendingLocate_ = kInvalid;
}

void CStudio::StepTimeCodeOutput(Frame& f, LONGLONG internal) {
    LONGLONG value = 0;
    {
        std::lock_guard lock(positionLock_);
        value = pendingLocate_;
    }
    if (value == kInvalid) {
        value = Rounded(internal, f.frameType);
        if (Has(f.snapshot, TarnSM_PLAY) && !Has(f.snapshot, TarnSM_PAUSE)) {
            const LONGLONG shift = static_cast<LONGLONG>(latencyFramesWithoutExtra_) * f.tpf;
            value += Has(f.snapshot, TarnSM_REVERSE) ? shift : -shift;
        }
    }
    std::array<BYTE, 20> record{};
    CTimeValue(value).ToTimeCodeBytes(record, f.frameType);
    manager_->SendLTCTimeCode(record.data());
    const LONG mode = mode_.load();
    const bool running = mode != TarnSM_STOP && !Has(mode, TarnSM_PAUSE);
    manager_->RequestTimeCodeOutput(running ? 1 : 0, 0);
}

void CStudio::StepTrackStates(Frame& f, LONGLONG internal, bool ready) {
    const ULONG_PTR handle = Handle();
    const LONG snapshot = f.snapshot;
    LONGLONG p = internal / f.tps;
    if (!frameAlignLatch_ && ready && !previousPlaybackReady_)
        p = Truncated(internal, f.frameType) / f.tps;
    double frames = latencyFrames_.load();
    if (f.platform == TarnPT_ONDREL) frames += dspDelayFlag_ ? 0.1 : 1.1;
    const double hz = SamplingRateToHz(f.rate);
    const double fps = CTimeValue::GetRealRate(f.frameType);
    const LONGLONG latency = fps > 0 ? static_cast<LONGLONG>(hz / fps * frames + 0.5) : 0;
    const LONGLONG delta = latency + f.lxi - p;
    const LONG trackMode = trackMode_.load();
    const LONGLONG playOffset = playOffset_.load();

    auto sendVarispeed = [&](LONG on) {
        if (lastVarispeed_ == on || !SuspendForChange(f)) return;
        for (ULONG stream : irqPlayback_)
            manager_->StudioEnablePlaybackTrackVarispeed(handle, stream, on);
        lastVarispeed_ = on;
    };

    if (Has(snapshot, kVariOrJog)) sendVarispeed(1);

    if (!Has(snapshot, TarnSM_PLAY) || Has(snapshot, TarnSM_PAUSE)) {
        if (lastTracksOff_ != 1 && SuspendForChange(f)) {
            for (ULONG stream : irqPlayback_)
                manager_->StudioSetPlaybackTrackState(handle, stream, 0, 0, 0, trackMode);
            lastTracksOff_ = 1;
        }
        latchedPlayOffset_.store(-1);
    } else {
        if (lastTracksOff_ != 0 && SuspendForChange(f)) {
            startDelta_ = delta;
            for (ULONG stream : irqPlayback_)
                manager_->StudioSetPlaybackTrackState(handle, stream, 1, p,
                                                      playOffset + delta - f.delay, trackMode);
            lastTracksOff_ = 0;
        }
        if (lastTracksOff_ == 0) relativeDelta_.store(delta);
        if (latchedPlayOffset_.load() == -1) latchedPlayOffset_.store(playOffset);
    }

    // Loop play.
    const LONG loopPlay = ready && Has(snapshot, TarnSM_LOOP) && !Has(snapshot, TarnSM_PAUSE);
    if (loopPlay && lastLoopStart_ != p && SuspendForChange(f)) {
        manager_->StudioLockPlaybackTracks(handle);
        for (ULONG stream : irqPlayback_)
            manager_->StudioSetPlaybackTrackLoopStart(handle, stream, p);
        manager_->StudioUnlockPlaybackTracks(handle);
        lastLoopStart_ = p;
    }
    if (loopPlay != lastLoopPlay_ && SuspendForChange(f)) {
        const LONG length = loopPlayLength_.load();
        const LONG loops = loopPlayNumberOfLoops_.load();
        manager_->StudioLockPlaybackTracks(handle);
        for (ULONG stream : irqPlayback_) {
            manager_->StudioEnablePlaybackTrackLoopPlay(handle, stream, loopPlay);
            manager_->StudioSetPlaybackTrackLoopPlayLength(handle, stream, length);
            manager_->StudioSetPlaybackTrackLoopPlayNumberOfLoop(handle, stream, loops);
        }
        manager_->StudioUnlockPlaybackTracks(handle);
        lastLoopPlay_ = loopPlay;
        if (!loopPlay) lastLoopStart_ = kInvalid;
    }

    if (!Has(snapshot, kVariOrJog)) sendVarispeed(0);

    // Record, with dubbing under chase.
    const LONG mode = mode_.load();
    const bool r = Has(snapshot, TarnSM_RECORD);
    const bool dp = Has(mode, TarnSM_PLAY) && dubbing_.load() != 0;
    const bool c = chaseMode_.load() != TarnCM_OFF;
    const bool lk = chaseLocked_.load() != 0;
    bool heldOff = false;
    if (c && dp) {
        if (dubbingLatch_ == 0) {
            dubbingLatch_ = lk ? 1 : 0;
        } else if (!lk && !r) {
            dubbingLatch_ = 0;
            heldOff = true;
        }
    }
    const LONG recordOff =
        (((!r || (c && !lk)) && (!dp || c)) || Has(snapshot, kRecordBlockers) || heldOff) ? 1 : 0;
    if (recordOff != lastRecordOff_ && SuspendForChange(f)) {
        LONGLONG deltaR = delta;
        const LONGLONG latched = latchedPlayOffset_.load();
        if (lastRecordOff_ == 1 && latched != -1) deltaR += latched - playOffset;
        ULONG ioLatency = 0;
        if (FAILED(manager_->GetIOLatency(&ioLatency))) ioLatency = 0;
        const LONGLONG start = deltaR + ioLatency;
        const LONGLONG end = deltaR - f.delay;
        // Each stream waits for the slowest of the streams in its group.
        std::vector<bool> grouped(irqRecord_.size(), false);
        ULONG largest[2] = {0, 0};
        for (std::size_t i = 0; i < irqRecord_.size(); ++i) {
            const ULONG stream = irqRecord_[i];
            LONG group = 0;
            if (FAILED(manager_->GetRecordStreamGroupFlag(handle, stream, &group))) group = 0;
            grouped[i] = group != 0;
            largest[grouped[i]] = std::max(largest[grouped[i]], AlignmentDelay(stream));
        }
        for (std::size_t i = 0; i < irqRecord_.size(); ++i) {
            const ULONG stream = irqRecord_[i];
            manager_->StudioSetRecordTrackAlignmentDelay(handle, stream, AlignmentDelay(stream));
            manager_->StudioSetRecordTrackMaxAlignmentDelay(handle, stream, largest[grouped[i]]);
            manager_->StudioSetRecordTrackState(handle, stream, recordOff ? 0 : 1,
                                                grouped[i] ? start : end);
        }
        lastRecordOff_ = recordOff;
    }
}

void CStudio::CheckAutoStop(Frame& f) {
    const ULONG_PTR handle = Handle();
    const LONGLONG stop = autoStopPosition_.load();
    const LONGLONG stopSamples = stop / f.tps;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        internal = internalTime_;
    }
    bool reached = false;
    if (!Has(f.snapshot, TarnSM_REVERSE)) {
        if (internal < stop) return;
        LONGLONG lowest = kNoTrackPosition;
        for (ULONG stream : irqPlayback_) {
            LONGLONG pos = kNoTrackPosition;
            if (manager_->StudioGetPlaybackTrackPosition(handle, stream, &pos) != S_OK ||
                pos == kNoTrackPosition)
                continue;
            if (lowest == kNoTrackPosition || pos < lowest) lowest = pos;
        }
        reached = lowest == kNoTrackPosition || lowest >= stopSamples;
        if (reached && Has(f.snapshot, TarnSM_RECORD)) {
            const LONGLONG end = Work().RecordEnd(stopSamples);
            for (ULONG stream : irqRecord_) {
                LONGLONG pos = 0;
                if (manager_->StudioGetRecordTrackPosition(handle, stream, &pos) != S_OK ||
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
        for (ULONG stream : irqPlayback_) {
            LONGLONG pos = kNoTrackPosition;
            if (manager_->StudioGetPlaybackTrackPosition(handle, stream, &pos) != S_OK ||
                pos == kNoTrackPosition)
                continue;
            highest = std::max(highest, pos);
        }
        reached = highest == kNoTrackPosition || highest <= stopSamples;
    }
    if (!reached) return;

    auto sink = SynchroSink();
    if (!sink || sink->AutoSetMode(TarnSM_STOP, 0.0f) != S_OK) {
        SetSpeedRatio(0);
        SetMode(TarnSM_STOP);
    }
    {
        std::lock_guard lock(positionLock_);
        Locate(stop);
    }
    autoStopArmed_.store(false);
}

// ---------------------------------------------------------------------------------------------
// Scrub quality

HRESULT CStudio::SetScrubQuality(tagTarnScrubQuality quality) {
    tagTarnSamplingRate rate = TarnSR_48000;
    if (manager_ != nullptr) manager_->GetSamplingRate(&rate);
    const LONG index = rate;
    LONG code = 1;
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
    scrubQuality_.store(quality);
    if (manager_ != nullptr) {
        const ULONG_PTR handle = Handle();
        for (ULONG stream : PlaybackStreams()) {
            manager_->StudioSetPlaybackTrackScrubQuality(handle, stream, 1);
            manager_->StudioSetScrubQuality(handle, stream, code);
        }
    }
    LOG4CXX_INFO(Logger(), "Change varispeed quality to : " << code);
    return S_OK;
}

void CStudio::CheckScrubQuality(double change) {
    const LONG wish = scrubWishQuality_.load();
    if (wish <= TarnSQ_STANDARD || manager_ == nullptr) return;
    ULONG n = 0;
    platform::com::ComPtr<ITarnClipCounter> counter;
    {
        std::lock_guard lock(sinkLock_);
        counter = platform::com::ComPtr<ITarnClipCounter>(clipCounter_);
    }
    if (counter && FAILED(counter->GetSimultaneousClipCount(&n))) n = 0;
    const UINT bestLimit = maxClips_[TarnSQ_BEST].load();
    const UINT improvedLimit = maxClips_[TarnSQ_IMPROVED].load();
    const double ratio = requestedSpeedRatio_.load();
    const LONG current = scrubQuality_.load();
    LONG platform = 0;
    if (FAILED(manager_->GetStudioPlatformType(Handle(), &platform))) platform = 0;

    LONG q = current;
    if (platform == TarnPT_ONDREL) {
        if (n <= bestLimit) {
            q = wish;
            autoScrubQuality_.store(true);
        } else if (n <= improvedLimit) {
            q = std::min<LONG>(wish, TarnSQ_IMPROVED);
            autoScrubQuality_.store(true);
        } else {
            q = TarnSQ_STANDARD;
            autoScrubQuality_.store(false);
        }
    } else if ((platform & 0xFFFF0000) == TarnPT_RTXNATIVE) {
        if (settings_.autoSetScrubQualityInTessel == 0) return;
        FLOAT load = 0, peak = 0;
        if (FAILED(manager_->GetEngineLoad(&load, &peak))) return;
        const LONGLONG now = lxiTime_.load();
        const double weight = current == TarnSQ_BEST ? 1.0 : current == TarnSQ_IMPROVED ? 0.5 : 0.0;
        const double u = load + peak + change * weight * n * 0.01;
        if (u > 0.85) {
            q = TarnSQ_STANDARD;
            lastScrubChange_ = now;
        } else if (u > 0.65) {
            if (now - lastScrubStepDown_ > 100 * CTimeValue::kTicksPerMillisecond) {
                q = std::max<LONG>(TarnSQ_STANDARD, current - 1);
                lastScrubStepDown_ = now;
            }
            lastScrubChange_ = now;
        } else {
            const double estimate = load + peak + ratio * 0.5 * n * 0.01;
            const bool upAllowed = estimate < 0.6 && now - lastScrubChange_ > CTimeValue::kTicksPerSecond;
            if (upAllowed && ((current == TarnSQ_IMPROVED && wish == TarnSQ_BEST) ||
                              (current == TarnSQ_STANDARD && wish >= TarnSQ_IMPROVED))) {
                q = current + 1;
                lastScrubChange_ = now;
            }
        }
    } else if (n > bestLimit || wish < TarnSQ_BEST) {
        q = n <= improvedLimit && wish >= TarnSQ_IMPROVED && ratio <= 1.0 ? TarnSQ_IMPROVED
                                                                          : TarnSQ_STANDARD;
    } else {
        q = ratio <= 1.0 ? TarnSQ_BEST : ratio <= 2.0 ? TarnSQ_IMPROVED : TarnSQ_STANDARD;
    }
    if (q != current) SetScrubQuality(static_cast<tagTarnScrubQuality>(q));
}

// ---------------------------------------------------------------------------------------------
// Mode

HRESULT CStudio::SetMode(tagTarnSyncMode requested) {
    const LONG mode = requested;
    const ModeRule* rule = FindModeRule(mode);
    if (rule == nullptr) return E_FAIL;

    bool wait = false;
    {
        std::lock_guard lock(mainLock_);
        const LONG old = mode_.load();
        if (old != mode)
            LOG4CXX_TRACE(Logger(), "####   " << Narrow(TransportStateName(static_cast<DWORD>(mode))));
        {
            std::lock_guard loops(loopPointsLock_);
            temporaryLoop_.on = false;
        }
        if (mode == TarnSM_STOP && old != TarnSM_STOP) {
            std::lock_guard position(positionLock_);
            const LONGLONG at = HistoryAt(static_cast<LONG>(latencyFrames_.load()));
            // A history that does not reach back that far leaves the time where it is.
            if (at != kInvalid) Locate(at);
        }
        if (mode == TarnSM_STOP || mode == TarnSM_PAUSE) {
            autoStopArmed_.store(false);
            dubbingLatch_ = 0;
            mode_.store(mode);
        }
        switch (rule->ratio) {
            case RatioRule::Zero:
                requestedSpeedRatio_.store(0.0);
                break;
            case RatioRule::One:
                requestedSpeedRatio_.store(1.0);
                break;
            case RatioRule::MinusOne:
                requestedSpeedRatio_.store(-1.0);
                break;
            case RatioRule::Keep:
                break;
        }
        if (rule->stopWait) {
            stopWaitEvent_->Reset();
            stopWaitPending_.store(true);
            wait = true;
        }
        if (manager_ != nullptr && Has(mode, kPlayOrRecord)) {
            tagTarnRunningMode running = TarnRM_REALTIME;
            if (SUCCEEDED(manager_->GetRunningMode(&running)) && running == TarnRM_RENDER) {
                std::lock_guard position(positionLock_);
                manager_->StudioResetHostSamplePosition(Handle());
            }
        }
        mode_.store(mode);
        LOG4CXX_TRACE(Logger(), "SetSyncMode: 0x" << std::hex << mode);
        for (ITarnEffect* effect : effects_) {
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
        const auto timeout = platform::FromWin32Timeout(stopWaitTimeoutMs_.load());
        if (platform::WaitOne(*stopWaitEvent_, timeout).status != platform::WaitStatus::Signaled)
            LOG4CXX_ERROR(Logger(), "Playback/Record Cancel Timeout");
    }
    if (mode == TarnSM_STOP || mode == TarnSM_PAUSE) stalled_.store(false);
    return S_OK;
}

HRESULT CStudio::GetMode(tagTarnSyncMode* mode) {
    if (mode == nullptr) return E_POINTER;
    *mode = Mode();
    return S_OK;
}

void CStudio::AddForwardLoop(const CLoop& loop) {
    std::lock_guard lock(positionLock_);
    forwardLoops_.push_back(loop);
}

void CStudio::AddReverseLoop(const CLoop& loop) {
    std::lock_guard lock(positionLock_);
    reverseLoops_.push_back(loop);
}

// ---------------------------------------------------------------------------------------------
// Positions

HRESULT CStudio::SetNanotics(LONGLONG ticks) {
    const LONG mode = mode_.load();
    if (Has(mode, kPlayOrRecord) && !Has(mode, TarnSM_LOOP)) return S_FALSE;
    const bool still = mode == TarnSM_STOP || Has(mode, TarnSM_PAUSE);
    if (still && manager_ != nullptr) manager_->RequestTimeCodeOutput(0, 1);
    std::lock_guard lock(positionLock_);
    Locate(ticks);
    // Stopped, the next interrupt takes it up again (and a timecode output shows it).
    if (mode == TarnSM_STOP) pendingLocate_ = ticks;
    return S_OK;
}

HRESULT CStudio::Set(LONGLONG samples) {
    return SetNanotics(samples * TicksPerSample());
}

HRESULT CStudio::GetNanotics(LONGLONG* ticks) {
    if (ticks == nullptr) return E_POINTER;
    std::lock_guard lock(positionLock_);
    *ticks = internalTime_;
    return S_OK;
}

HRESULT CStudio::Get(LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    const LONGLONG tps = TicksPerSample();
    std::lock_guard lock(positionLock_);
    *samples = internalTime_ / tps;
    return S_OK;
}

HRESULT CStudio::GetEx(tagTarnGetTimeMode mode, LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    Frame f;
    ReadRates(f);
    std::lock_guard lock(positionLock_);
    LONGLONG value = internalTime_;
    if (mode == TarnGTM_OUTPUTTIME) {
        const LONG index = mode_.load() == TarnSM_STOP ? 0 : static_cast<LONG>(latencyFrames_.load());
        value = HistoryAt(index);
        if (value != kInvalid) value = Rounded(value, f.frameType);
    }
    *samples = value / f.tps;
    return S_OK;
}

HRESULT CStudio::GetNanoticsEx(tagTarnGetTimeMode mode, LONGLONG* ticks) {
    if (ticks == nullptr) return E_POINTER;
    Frame f;
    ReadRates(f);
    const LONG transport = mode_.load();
    std::lock_guard lock(positionLock_);
    LONGLONG value = internalTime_;
    if (transport != TarnSM_STOP && !Has(transport, TarnSM_JOG) && mode >= 1 && mode <= 6) {
        const LONG latency = static_cast<LONG>(latencyFrames_.load());
        const LONG index = mode <= 2 ? latency : mode <= 4 ? latency + 1 : latency - 1;
        value = HistoryAt(index);
        if (value != kInvalid && (mode == 1 || mode == 3 || mode == 5))
            value = Rounded(value, f.frameType);
    }
    *ticks = value;
    return S_OK;
}

HRESULT CStudio::AutoStopAt(LONGLONG samples) {
    autoStopPosition_.store(samples * TicksPerSample());
    autoStopArmed_.store(true);
    return S_OK;
}

HRESULT CStudio::GetFrameDelay(LONG* samples) {
    if (samples == nullptr) return E_POINTER;
    *samples = static_cast<LONG>(latencyFrames_.load() * (TicksPerFrame() / TicksPerSample()));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Speed

HRESULT CStudio::SetSpeedRatio(FLOAT value) {
    const double ratio = value < 0 ? 0.0 : value;
    const double before = requestedSpeedRatio_.exchange(ratio);
    trackSpeedRatio_.store(ratio);
    scanStep_.store(std::floor(ratio));
    CheckScrubQuality(ratio - before);
    if (manager_ == nullptr) return S_OK;
    const ULONG_PTR handle = Handle();
    const std::vector<ULONG> streams = PlaybackStreams();
    for (ULONG stream : streams)
        manager_->StudioSetPlaybackTrackSpeedRatio(handle, stream, static_cast<FLOAT>(ratio));
    if (!streams.empty()) {
        FLOAT answered = 0;
        if (manager_->StudioGetPlaybackTrackSpeedRatio(handle, streams.front(), &answered) == S_OK)
            trackSpeedRatio_.store(answered);
    }
    return S_OK;
}

HRESULT CStudio::GetSpeedRatio(FLOAT* ratio) {
    if (ratio == nullptr) return E_POINTER;
    *ratio = static_cast<FLOAT>(requestedSpeedRatio_.load());
    return S_OK;
}

HRESULT CStudio::EnableVarispeedFilter(LONG enable) {
    if (enable == varispeedFilter_.load() || manager_ == nullptr) return S_OK;
    const ULONG_PTR handle = Handle();
    if (manager_->StudioStopPlaybackProcessing(handle) != S_OK) return S_OK;
    for (ULONG stream : PlaybackStreams())
        manager_->StudioEnablePlaybackTrackVarispeedFilter(handle, stream, enable);
    manager_->StudioStartPlaybackProcessing(handle);
    varispeedFilter_.store(enable);
    return S_OK;
}

HRESULT CStudio::IsVarispeedFilterEnabled(LONG* enabled) {
    if (enabled == nullptr) return E_POINTER;
    *enabled = varispeedFilter_.load();
    return S_OK;
}

HRESULT CStudio::GetVarispeedLimit(ULONG* limit) {
    if (limit == nullptr) return E_POINTER;
    if (manager_ != nullptr) manager_->StudioGetVarispeedLimit(Handle(), limit);
    return S_OK;
}

HRESULT CStudio::SetScrubWishQuality(tagTarnScrubQuality quality) {
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    scrubWishQuality_.store(quality);
    return SetScrubQuality(quality);
}

HRESULT CStudio::GetScrubWishQuality(tagTarnScrubQuality* quality) {
    if (quality == nullptr) return E_POINTER;
    *quality = static_cast<tagTarnScrubQuality>(scrubWishQuality_.load());
    return S_OK;
}

HRESULT CStudio::SetScrubMaxSimultaneousClips(UINT count, tagTarnScrubQuality quality) {
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    maxClips_[static_cast<std::size_t>(quality)].store(count);
    return S_OK;
}

HRESULT CStudio::GetScrubMaxSimultaneousClips(UINT* count, tagTarnScrubQuality quality) {
    if (count == nullptr) return E_POINTER;
    if (quality < TarnSQ_STANDARD || quality > TarnSQ_BEST) return E_INVALIDARG;
    *count = maxClips_[static_cast<std::size_t>(quality)].load();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Loops

namespace {

// A position the tick scale cannot hold is refused rather than wrapped.
HRESULT StoreLoopPoint(std::mutex& lock, LONGLONG& field, LONGLONG samples, LONGLONG tps) {
    LONGLONG ticks = 0;
    if (__builtin_mul_overflow(samples, tps, &ticks)) return E_INVALIDARG;
    std::lock_guard guard(lock);
    field = ticks;
    return S_OK;
}

HRESULT ReadLoopPoint(std::mutex& lock, const LONGLONG& field, LONGLONG tps, LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    std::lock_guard guard(lock);
    *samples = field / tps;
    return S_OK;
}

}  // namespace

HRESULT CStudio::SetLoop(LONG on) {
    std::lock_guard lock(loopPointsLock_);
    loop_.on = on != 0;
    return S_OK;
}

HRESULT CStudio::IsLoopOn(LONG* on) {
    if (on == nullptr) return E_POINTER;
    std::lock_guard lock(loopPointsLock_);
    *on = loop_.on ? 1 : 0;
    return S_OK;
}

HRESULT CStudio::SetLoopIn(LONGLONG samples) {
    return StoreLoopPoint(loopPointsLock_, loop_.in, samples, TicksPerSample());
}
HRESULT CStudio::GetLoopIn(LONGLONG* samples) {
    return ReadLoopPoint(loopPointsLock_, loop_.in, TicksPerSample(), samples);
}
HRESULT CStudio::SetLoopOut(LONGLONG samples) {
    return StoreLoopPoint(loopPointsLock_, loop_.out, samples, TicksPerSample());
}
HRESULT CStudio::GetLoopOut(LONGLONG* samples) {
    return ReadLoopPoint(loopPointsLock_, loop_.out, TicksPerSample(), samples);
}

HRESULT CStudio::SetTemporaryLoop(LONG on) {
    std::lock_guard lock(loopPointsLock_);
    temporaryLoop_.on = on != 0;
    return S_OK;
}

HRESULT CStudio::IsTemporaryLoopOn(LONG* on) {
    if (on == nullptr) return E_POINTER;
    std::lock_guard lock(loopPointsLock_);
    *on = temporaryLoop_.on ? 1 : 0;
    return S_OK;
}

HRESULT CStudio::SetTemporaryLoopIn(LONGLONG samples) {
    return StoreLoopPoint(loopPointsLock_, temporaryLoop_.in, samples, TicksPerSample());
}
HRESULT CStudio::GetTemporaryLoopIn(LONGLONG* samples) {
    return ReadLoopPoint(loopPointsLock_, temporaryLoop_.in, TicksPerSample(), samples);
}
HRESULT CStudio::SetTemporaryLoopOut(LONGLONG samples) {
    return StoreLoopPoint(loopPointsLock_, temporaryLoop_.out, samples, TicksPerSample());
}
HRESULT CStudio::GetTemporaryLoopOut(LONGLONG* samples) {
    return ReadLoopPoint(loopPointsLock_, temporaryLoop_.out, TicksPerSample(), samples);
}

HRESULT CStudio::SetLoopPlayLength(LONG units) {
    // A zero length would make the kernel loop on nothing; a negative one is no length either.
    if (units <= 0) return E_INVALIDARG;
    const LONGLONG samples = LONGLONG{units} * StudioSettings::kLoopPlayUnit;
    if (samples > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    loopPlayLength_.store(static_cast<LONG>(samples));
    return S_OK;
}

HRESULT CStudio::GetLoopPlayLength(LONG* units) {
    if (units == nullptr) return E_POINTER;
    *units = loopPlayLength_.load() / static_cast<LONG>(StudioSettings::kLoopPlayUnit);
    return S_OK;
}

HRESULT CStudio::SetLoopPlayNumberOfLoop(LONG count) {
    loopPlayNumberOfLoops_.store(count);
    return S_OK;
}

HRESULT CStudio::GetLoopPlayNumberOfLoop(LONG* count) {
    if (count == nullptr) return E_POINTER;
    *count = loopPlayNumberOfLoops_.load();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Plain settings

namespace {

template <typename T, typename A>
HRESULT Read(const A& atom, T* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<T>(atom.load());
    return S_OK;
}

}  // namespace

HRESULT CStudio::OutputTimeCode(LONG output) {
    timeCodeOutput_.store(output);
    return S_OK;
}

HRESULT CStudio::SetSynchroAdviseSink(ITarnSynchroAdviseSink* sink) {
    if (sink != nullptr) sink->AddRef();
    ITarnSynchroAdviseSink* old = nullptr;
    {
        std::lock_guard lock(sinkLock_);
        old = std::exchange(synchroSink_, sink);
    }
    if (old != nullptr) old->Release();
    return S_OK;
}

HRESULT CStudio::GetSynchroAdviseSink(ITarnSynchroAdviseSink** sink) {
    if (sink == nullptr) return E_POINTER;
    std::lock_guard lock(sinkLock_);
    // Handed out as stored: the host owns its own references.
    *sink = synchroSink_;
    return S_OK;
}

HRESULT CStudio::SetChaseMode(tagTarnChaseMode mode) {
    std::lock_guard lock(interruptLock_);
    chaseMode_.store(mode);
    jogPositionTotal_.store(0.0f);
    chaseLocked_.store(0);
    chase_.started = false;
    if (mode == TarnCM_OFF) return S_OK;
    SetLoop(0);
    chase_.lockCount = 0;
    if (mode == TarnCM_VARI) {
        speedLimit_.store(8.0f);
        deadBand_.store(0.7f);
        jumpReset_.store(true);
    } else if (mode == TarnCM_JOG_TC) {
        speedLimit_.store(jogCeiling_.load());
        deadBand_.store(0.01f);
        jumpReset_.store(mouseScrubTapeMode_.load() != 0);
    }
    if (mode == TarnCM_VARI || mode == TarnCM_JOG_TC) {
        chaseResetRequest_.store(true);
        chase_.positionLoop = false;
    }
    return S_OK;
}

HRESULT CStudio::GetChaseMode(tagTarnChaseMode* mode) { return Read(chaseMode_, mode); }

HRESULT CStudio::SetChaseOffset(LONGLONG samples) {
    chaseOffset_.store(samples * TicksPerSample());
    return S_OK;
}

HRESULT CStudio::GetChaseOffset(LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    *samples = chaseOffset_.load() / TicksPerSample();
    return S_OK;
}

HRESULT CStudio::GetChaseDelta(LONGLONG* samples) {
    if (samples == nullptr) return E_POINTER;
    *samples = chaseDelta_.load() / TicksPerSample();
    return S_OK;
}

HRESULT CStudio::IsChaseLocked(LONG* locked) { return Read(chaseLocked_, locked); }

HRESULT CStudio::SetChaseFineLockCount(ULONG count) {
    fineLockCount_.store(count);
    return S_OK;
}
HRESULT CStudio::GetChaseFineLockCount(ULONG* count) { return Read(fineLockCount_, count); }

HRESULT CStudio::SetChaseSilentChasing(LONG on) {
    silentChasing_.store(on);
    return S_OK;
}
HRESULT CStudio::GetChaseSilentChasing(LONG* on) { return Read(silentChasing_, on); }

HRESULT CStudio::SetChaseFreeWheelThreshold(ULONG threshold) {
    freeWheelThreshold_.store(threshold);
    return S_OK;
}
HRESULT CStudio::GetChaseFreeWheelThreshold(ULONG* threshold) {
    return Read(freeWheelThreshold_, threshold);
}

HRESULT CStudio::EnableChaseSafeRecord(LONG enable) {
    safeRecord_.store(enable);
    return S_OK;
}
HRESULT CStudio::IsChaseSafeRecordEnabled(LONG* enabled) { return Read(safeRecord_, enabled); }

HRESULT CStudio::SetJogCeiling(FLOAT ceiling) {
    jogCeiling_.store(ceiling);
    return S_OK;
}
HRESULT CStudio::GetJogCeiling(FLOAT* ceiling) { return Read(jogCeiling_, ceiling); }

HRESULT CStudio::SetJogSensitivity(FLOAT sensitivity) {
    servos_[kJogServo].SetGain(sensitivity);
    return S_OK;
}

HRESULT CStudio::GetJogSensitivity(FLOAT* sensitivity) {
    if (sensitivity == nullptr) return E_POINTER;
    *sensitivity = servos_[kJogServo].GetGain();
    return S_OK;
}

HRESULT CStudio::SetJogSmoothingFilter(FLOAT filter) {
    servos_[kJogServo].SetIntegratorSize(static_cast<int>(filter));
    return S_OK;
}

HRESULT CStudio::GetJogSmoothingFilter(FLOAT* filter) {
    if (filter == nullptr) return E_POINTER;
    *filter = static_cast<FLOAT>(servos_[kJogServo].GetIntegratorSize());
    return S_OK;
}

HRESULT CStudio::SetJogPIRatio(UINT percent) {
    // Above 100 the integral weight would go negative and the jog servo run away.
    if (percent > 100) return E_INVALIDARG;
    const double p = percent;
    servos_[kJogServo].SetKp(static_cast<float>(p / 100.0));
    servos_[kJogServo].SetKi(static_cast<float>((100.0 - p) / 100.0));
    return S_OK;
}

HRESULT CStudio::GetJogPIRatio(UINT* percent) {
    if (percent == nullptr) return E_POINTER;
    *percent = static_cast<UINT>(static_cast<double>(servos_[kJogServo].GetKp()) * 100.0 + 1e-6);
    return S_OK;
}

HRESULT CStudio::SetJogTransientResponse(UINT percent) {
    servos_[kJogServo].SetKd(static_cast<float>(percent / 100.0));
    return S_OK;
}

HRESULT CStudio::GetJogTransientResponse(UINT* percent) {
    if (percent == nullptr) return E_POINTER;
    *percent = static_cast<UINT>(static_cast<double>(servos_[kJogServo].GetKd()) * 100.0 + 1e-6);
    return S_OK;
}

HRESULT CStudio::SetMouseScrubTapeMode(tagTarnMouseScrubTapeType mode) {
    mouseScrubTapeMode_.store(mode);
    return S_OK;
}
HRESULT CStudio::GetMouseScrubTapeMode(tagTarnMouseScrubTapeType* mode) {
    return Read(mouseScrubTapeMode_, mode);
}

HRESULT CStudio::EnableAutoJog(LONG enable) {
    autoJog_.store(enable);
    return S_OK;
}
HRESULT CStudio::IsAutoJogEnabled(LONG* enabled) { return Read(autoJog_, enabled); }
HRESULT CStudio::EnableReverseJog(LONG enable) {
    reverseJog_.store(enable);
    return S_OK;
}
HRESULT CStudio::IsReverseJogEnabled(LONG* enabled) { return Read(reverseJog_, enabled); }
HRESULT CStudio::EnableDubbingMode(LONG enable) {
    dubbing_.store(enable);
    return S_OK;
}
HRESULT CStudio::IsDubbingModeEnabled(LONG* enabled) { return Read(dubbing_, enabled); }

HRESULT CStudio::GetChaseModeBeforeAutoJog(tagTarnChaseMode* mode) {
    return Read(chaseModeBeforeAutoJog_, mode);
}

HRESULT CStudio::SetChaseBoundary(tagTarnChaseBoundary boundary) {
    chaseBoundary_.store(boundary);
    return S_OK;
}
HRESULT CStudio::GetChaseBoundary(tagTarnChaseBoundary* boundary) {
    return Read(chaseBoundary_, boundary);
}

HRESULT CStudio::SetPlayOffset(LONGLONG samples) {
    playOffset_.store(samples);
    return S_OK;
}
HRESULT CStudio::GetPlayOffset(LONGLONG* samples) { return Read(playOffset_, samples); }

HRESULT CStudio::SetStreamDelay(ULONG stream, LONG delay) {
    if (stream >= kMaxStreamDelays) return E_INVALIDARG;
    streamDelays_[stream].store(delay);
    return S_OK;
}

HRESULT CStudio::GetStreamDelay(ULONG stream, LONG* delay) {
    if (stream >= kMaxStreamDelays || delay == nullptr) return E_INVALIDARG;
    *delay = streamDelays_[stream].load();
    return S_OK;
}

HRESULT CStudio::SetTrackMode(LONG mode) {
    trackMode_.store(mode != 0 ? 1 : 0);
    return S_OK;
}

HRESULT CStudio::GetTrackMode(LONG* mode) {
    if (mode == nullptr) return E_INVALIDARG;
    *mode = trackMode_.load();
    return S_OK;
}

// ---- ITarnSyncClient::OnIdle ----------------------------------------------------------------

HRESULT CStudio::OnIdle() {
    if (manager_ == nullptr || !playbackReady_.load()) return S_OK;
    LONGLONG position = 0;
    ULONG count = 0;
    if (FAILED(ToManager(&IStudioManager::GetHostSamplePosition, &position))) return S_OK;
    if (FAILED(ToManager(&IStudioManager::GetHostInterruptCount, &count))) return S_OK;
    BYTE ltc[20] = {};
    BYTE vitc[20] = {};
    OnSyncInterrupt(position, 0, 0, ltc, vitc, count);
    return S_OK;
}

// ---- jog speed ------------------------------------------------------------------------------

void CStudio::SetModeWithHook(LONG, tagTarnSyncMode mode, float speed) {
    SetSpeedRatio(speed);
    SetMode(mode);
}

void CStudio::StopJog() {
    SetModeWithHook(2, TarnSM_STOP, 1.0f);
    jogDirection_ = false;
    jogRememberedMode_ = TarnSM_STOP;
}

float CStudio::JogSpeed(float speed) {
    constexpr LONG kForward = TarnSM_PLAY | TarnSM_VARISPEED;  // 33
    constexpr LONG kReverse = kForward | TarnSM_REVERSE;       // 97
    std::lock_guard lock(jogLock_);
    const LONG mode = mode_.load();
    bool changed = false;
    if (mode != jogRememberedMode_) {
        jogRememberedMode_ = mode;
        changed = true;
    }
    if ((mode & kForward) != 0) jogDirection_ = false;
    float passed = 0.0f;
    const float magnitude = speed < 0 ? -speed : speed;
    if (speed == 0.0f || magnitude > 2.0f) {
        StopJog();
    } else {
        const LONG target = speed < 0 ? kReverse : kForward;
        if (changed || (!jogDirection_ && mode != target)) {
            SetModeWithHook(0, static_cast<tagTarnSyncMode>(target), magnitude);
            jogDirection_ = true;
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
    for (const auto& b : kBits)
        if ((mode & b.bit) != 0) text += b.text;
    if (mode < 0) text += "ERROR ";
    return text;
}

}  // namespace tarn::studio
