// The timecode chase: hard and soft chase with lock and loss of lock, the LTC-lock servo on the
// engine's varispeed, and the varispeed chase modes with their servos.

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>

#include "tarn/studio/studio.h"

namespace tarn::studio {

namespace {

log4cxx::LoggerPtr Logger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Studio");
    return logger;
}

constexpr LONGLONG kInvalid = CTimeValue::Invalid.GetTicks();
constexpr LONGLONG kDay = 24LL * 3600 * CTimeValue::kTicksPerSecond;
constexpr LONG kPlayOrRecord = TarnSM_PLAY | TarnSM_RECORD;
// The DSP cards latch LTC this far into the frame.
constexpr double kDspLatchFrames = 0.103125;
constexpr ULONG kIrregularCap = 11;

bool Has(LONG mode, LONG bits) { return (mode & bits) != 0; }

LONGLONG Abs(LONGLONG v) { return v < 0 ? -v : v; }

bool ValidTime(LONGLONG t) {
    return t >= CTimeValue::Min.GetTicks() && t <= CTimeValue::Max.GetTicks();
}

}  // namespace

LtcServoStep LtcLockServo(double frames, float integrator) {
    LtcServoStep s{};
    s.p = static_cast<float>(std::clamp(8.0 * frames, -4.0, 4.0) / 100.0);
    s.integrator = std::clamp(integrator + s.p, -3.5f, 3.5f);
    s.ratio = std::clamp(1.0f - (s.integrator * 2.0f / 100.0f + s.p), 0.928f, 1.052f);
    return s;
}

LONGLONG WrapToNearestDay(LONGLONG ticks) {
    LONGLONG t = ticks % kDay;
    if (t > kDay / 2) t -= kDay;
    if (t < -kDay / 2) t += kDay;
    return t;
}

// ---------------------------------------------------------------------------------------------
// What the chase does to the studio

void CStudio::NotifyChasing(tagTarnChasingStatus status, LONG mode, float speed) {
    if (auto sink = SynchroSink()) {
        sink->OnChasing(status, static_cast<tagTarnSyncMode>(mode), speed);
        return;
    }
    SetSpeedRatio(speed);
    // Inside the interrupt a stop only arms the flush: it returns at once.
    SetMode(static_cast<tagTarnSyncMode>(mode));
}

void CStudio::ChaseLocate(LONGLONG ticks) {
    std::lock_guard lock(positionLock_);
    Locate(ticks);
    if (mode_.load() == TarnSM_STOP) pendingLocate_ = ticks;
}

void CStudio::ShiftPlaybackTracks(LONGLONG samples, bool reverse) {
    const ULONG_PTR handle = Handle();
    for (ULONG stream : irqPlayback_)
        manager_->StudioSetPlaybackTrackOffset(handle, stream, reverse ? -samples : samples);
    manager_->StudioApplyPlaybackTrackOffsets(handle);
}

void CStudio::SetPendingSwitches(LONG on) {
    const ULONG_PTR handle = Handle();
    for (ULONG stream : irqPlayback_)
        manager_->StudioSetPlaybackTrackPendingSwitch(handle, stream, on);
    manager_->StudioCommitPlaybackTrackSwitches(handle);
}

void CStudio::CancelChase() {
    chaseLocked_.store(0);
    chase_.lockCount = 0;
    chase_.irregular = 0;
    chase_.nudges = 0;
    chase_.started = false;
    NotifyChasing(TarnCS_CANCELED, TarnSM_STOP, 1.0f);
    if (ltcLock_.load() != 0) {
        manager_->SetVarispeedRatio(1.0f);
        chase_.integrator = 0;
    }
}

void CStudio::OpenLtcLockGraph() {
    namespace w = ui::windows;
    auto feed = std::make_shared<w::CDebugTraceFeed>(3);
    // Position error in samples, speed correction in %, the integrator.
    feed->SetTrace(0, {true, 1920});
    feed->SetTrace(1, {true, 8});
    feed->SetTrace(2, {true, 4});
    ltcGraph_ = feed;
    if (!ltcGraphWindow_.Open(w::WindowKind::DebugGraph,
                              std::make_unique<w::CDebugGraphSource>(std::move(feed)), nullptr,
                              false, true))
        LOG4CXX_WARN(Logger(), "LTC-lock graph not shown: no view here");
}

void CStudio::RunLtcServo(LONGLONG delta, LONGLONG tpf, LONGLONG tps) {
    const LtcServoStep s =
        LtcLockServo(static_cast<double>(delta) / static_cast<double>(tpf), chase_.integrator);
    chase_.integrator = s.integrator;
    manager_->SetVarispeedRatio(s.ratio);
    if (ltcGraph_) {
        ltcGraph_->AddData(0, static_cast<float>(static_cast<double>(delta) /
                                                 static_cast<double>(tps > 0 ? tps : 1)));
        ltcGraph_->AddData(1, (1.0f - s.ratio) * -100.0f);
        ltcGraph_->AddData(2, s.integrator);
    }
}

// ---------------------------------------------------------------------------------------------
// The interrupt's chase

void CStudio::CheckTarnChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli) {
    if (manager_ == nullptr) return;
    Frame f;
    ReadRates(f);
    f.lxi = lxi;
    if (FAILED(manager_->GetStudioPlatformType(Handle(), &f.platform))) f.platform = 0;
    const LONG chaseMode = chaseMode_.load();

    // The engine's clock follows LTC while a chase mode is set.
    if (ltcLock_.load() != 0) {
        if (chaseMode != TarnCM_OFF && !chase_.ltcClaimed) {
            manager_->SetVarispeedMode(TarnVM_VARISPEED);
            chase_.ltcClaimed = true;
        } else if (chaseMode == TarnCM_OFF && chase_.ltcClaimed) {
            manager_->SetVarispeedMode(TarnVM_NOMINALSPEED);
            chase_.ltcClaimed = false;
        }
    }

    LONGLONG c = 0;
    LONGLONG stamp = 0;
    const LONG source = manager_->GetChaseSource();
    switch (source) {
        case 0:
            c = manager_->GetTimeCodeInTime(0);
            stamp = vli;
            break;
        case 1:
            c = manager_->GetTimeCodeInTime(1);
            stamp = lri;
            break;
        case 3:
            c = manager_->GetTimeCodeInTime(3);
            stamp = lxi;
            break;
        default:
            break;
    }
    if (source == 0 || source == 1 || source == 3) {
        if (!ValidTime(c)) {
            if (chaseMode != TarnCM_OFF) LOG4CXX_WARN(Logger(), "Chased timecode is invalid");
            c = kInvalid;
        }
    }

    if (chaseMode == TarnCM_VARI || chaseMode == TarnCM_JOG_TC)
        VarispeedChase(f, chaseMode, c, stamp);
    else if (chaseMode <= TarnCM_SOFT)
        HardChase(f, chaseMode, c, stamp);
}

void CStudio::HardChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp) {
    const LONG mode = mode_.load();
    const bool running = Has(mode, kPlayOrRecord);
    const bool reverse = Has(mode, TarnSM_REVERSE);
    const bool ltcLock = ltcLock_.load() != 0;
    const bool host = f.platform == TarnPT_HOST;
    const LONGLONG F = f.tpf;
    const bool safeHold = safeRecord_.load() != 0 && Has(mode, TarnSM_RECORD);
    const LONGLONG offset = chaseOffset_.load();
    const bool valid = c != kInvalid;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        internal = internalTime_;
    }

    if (chaseMode != TarnCM_OFF && running) chase_.started = false;

    if (stamp == chase_.lastStamp) {
        // No new timecode frame.
        if (chaseMode != TarnCM_OFF && !safeHold) {
            if (!running && valid) {
                ChaseLocate(c - offset);
            } else if (running && !manager_->IsTimeCodePresent()) {
                CancelChase();
            }
        }
        chase_.lastTime = c;
        chase_.lastStamp = stamp;
        return;
    }

    if (chaseMode != TarnCM_OFF && valid) {
        const LONGLONG T = host ? F / f.tps : 150;  // samples
        if (running) {
            const LONGLONG shift = static_cast<LONGLONG>(latencyFrames_.load()) * F;
            c += reverse ? -shift : shift;
        }
        const bool haveLast = chase_.lastTime != kInvalid;
        const LONGLONG step = haveLast ? c - chase_.lastTime : 0;
        const LONGLONG jitter = Abs(step / f.tps - (stamp - chase_.lastStamp));
        const bool oneFrame = haveLast && Abs(step) == F;
        const bool regular = oneFrame && jitter <= T;

        LONGLONG delta = internal + offset - c;
        if (chase_.irregular < kIrregularCap) {
            delta += (stamp - f.lxi) * f.tps;
            if (manager_->GetChaseSource() == 1 && f.platform == TarnPT_ONDREL)
                delta -= static_cast<LONGLONG>(kDspLatchFrames * static_cast<double>(F));
        }
        if (chaseBoundary_.load() == TarnCB_LOCKTONEAREST || chaseLocked_.load() != 0)
            delta = WrapToNearestDay(delta);
        chaseDelta_.store(delta);

        if (running) {
            if (chaseLocked_.load() != 0) {
                if (ltcLock) RunLtcServo(delta, F, f.tps);
            } else if (chase_.lockCount > 0) {
                const LONGLONG U = host ? F
                                   : ltcLock ? F * 3 / 4
                                             : static_cast<LONGLONG>(
                                                   static_cast<double>(F) *
                                                   settings_.chaseLockingJitterRatio);
                if (Abs(delta) < U) {
                    if (++chase_.lockCount >= fineLockCount_.load()) {
                        if (!ltcLock) {
                            ChaseLocate(internal - delta);
                            ShiftPlaybackTracks(delta / f.tps, reverse);
                        }
                        chase_.lockCount = 0;
                        chaseLocked_.store(1);
                        NotifyChasing(TarnCS_LOCKED, mode, 1.0f);
                        SetPendingSwitches(0);
                    } else if (ltcLock) {
                        RunLtcServo(delta, F, f.tps);
                    }
                } else {
                    chase_.lockCount = 0;
                }
            } else if (playbackReady_.load() && lastTracksOff_ == 0) {
                if (delta > F) {
                    ChaseLocate(internal - F);
                    ShiftPlaybackTracks(F / f.tps, reverse);
                    ++chase_.nudges;
                } else if (delta < -F) {
                    ChaseLocate(internal + F);
                    ShiftPlaybackTracks(-F / f.tps, reverse);
                    ++chase_.nudges;
                } else {
                    ChaseLocate(internal - delta);
                    ShiftPlaybackTracks(delta / f.tps, reverse);
                    chase_.lockCount = 1;
                    chase_.nudges = 0;
                }
            }
            // Loss of lock.
            if (!safeHold) {
                if (!regular) {
                    chase_.irregular = std::min(chase_.irregular + 1, kIrregularCap);
                } else {
                    chase_.irregular = 0;
                    if (chaseMode == TarnCM_HARD && chaseLocked_.load() != 0)
                        chase_.nudges = Abs(delta) * 4 > F * 3 ? chase_.nudges + 10 : 0;
                }
                if (chase_.irregular > 10 || chase_.nudges > 100) CancelChase();
            }
        } else if (!chase_.started) {
            // Stopped: follow the timecode and ask to play once it runs steadily.
            ChaseLocate(internal - delta);
            chaseDelta_.store(0);
            const bool forward = regular && step == F;
            const bool backward = regular && step == -F;
            chase_.steadyForward = forward ? chase_.steadyForward + 1 : 0;
            chase_.steadyBackward = backward ? chase_.steadyBackward + 1 : 0;
            if (chase_.steadyForward > 10 || chase_.steadyBackward > 10) {
                const LONG play =
                    chase_.steadyForward > 10 ? TarnSM_PLAY : TarnSM_PLAY | TarnSM_REVERSE;
                chase_.steadyForward = chase_.steadyBackward = 0;
                chase_.started = true;
                SetPendingSwitches(1);
                NotifyChasing(TarnCS_CHASING, play, 1.0f);
            }
        }
    }
    chase_.lastTime = c;
    chase_.lastStamp = stamp;
}

void CStudio::ResetVarispeedChase() {
    servos_[kVariServo].Reset();
    servos_[kPositionServo].Reset();
    servos_[kJogTcServo].Reset();
    chase_.speed = 0;
    chase_.glitch = false;
    chase_.positionLoop = false;
    chase_.pausedAsked = false;
    chase_.askedDirection = 0;
    chase_.lastReference = kInvalid;
}

void CStudio::VarispeedChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp) {
    const LONG mode = mode_.load();
    const LONGLONG F = f.tpf;
    const float limit = speedLimit_.load();
    if (chaseMode == TarnCM_JOG_TC) {
        c = jogTimeCode_.load();
        stamp = f.lxi;
    }
    const bool fresh = c != kInvalid && stamp != chase_.lastStamp;
    float s = chase_.speed;
    bool jump = chaseResetRequest_.exchange(false);
    if (!fresh || chase_.lastReference == kInvalid) {
        // Nothing new: the reference runs on at the current speed.
        if (!fresh && chase_.lastReference != kInvalid)
            c = chase_.lastReference + static_cast<LONGLONG>(static_cast<double>(F) * chase_.speed);
    } else {
        s = static_cast<float>(static_cast<double>(c - chase_.lastReference) /
                               static_cast<double>(F));
        if (std::fabs(s) > limit) {
            if (!chase_.glitch) {
                // One glitch is passed over: the reference is extrapolated for this step.
                chase_.glitch = true;
                c = chase_.lastReference +
                    static_cast<LONGLONG>(static_cast<double>(F) * chase_.speed);
                s = chase_.speed;
            } else if (jumpReset_.load()) {
                jump = true;
            }
        } else {
            chase_.glitch = false;
        }
    }
    if (c == kInvalid) {
        chase_.lastStamp = stamp;
        return;
    }

    // The delta, as in hard chase; a standing timecode counts as irregular.
    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        internal = internalTime_;
    }
    if (s == 0.0f)
        chase_.irregular = std::min(chase_.irregular + 1, kIrregularCap);
    else
        chase_.irregular = 0;
    LONGLONG delta = internal + chaseOffset_.load() - c;
    if (chase_.irregular < kIrregularCap && fresh) delta += (stamp - f.lxi) * f.tps;
    chaseDelta_.store(delta);

    if (jump) {
        if (mode != TarnSM_STOP) NotifyChasing(TarnCS_CANCELED, TarnSM_STOP, 1.0f);
        ResetVarispeedChase();
        chase_.lastReference = c;
        chase_.lastStamp = stamp;
        return;
    }

    CVNPID& speedServo = servos_[chaseMode == TarnCM_VARI ? kVariServo : kJogTcServo];
    if (fresh) speedServo.MarkNewMeasurement();
    float speed = speedServo.Update(s);
    if (chase_.positionLoop && chase_.lastReference != kInvalid) {
        const double e = static_cast<double>(chase_.lastReference - internal) /
                         static_cast<double>(F);
        CVNPID& position = servos_[kPositionServo];
        if (fresh) position.MarkNewMeasurement();
        const float out = position.Update(static_cast<float>(e));
        if (std::fabs(out) > deadBand_.load() && std::fabs(out) < limit)
            speed += static_cast<float>(std::min(std::fabs(e), 1.0) * 0.25 * out);
    }
    speed = std::clamp(speed, -limit, limit);

    if (playbackReady_.load()) chase_.positionLoop = true;
    if (!Has(mode, kPlayOrRecord) && !chase_.pausedAsked) {
        chase_.pausedAsked = true;
        NotifyChasing(TarnCS_CHASING, TarnSM_PLAY | TarnSM_PAUSE | TarnSM_VARISPEED, 0.0f);
    }
    if (speed != 0.0f && chase_.positionLoop) {
        const int direction = speed > 0 ? 1 : -1;
        if (direction != chase_.askedDirection) {
            chase_.askedDirection = direction;
            NotifyChasing(TarnCS_CHASING,
                          direction > 0 ? TarnSM_PLAY | TarnSM_VARISPEED
                                        : TarnSM_PLAY | TarnSM_VARISPEED | TarnSM_REVERSE,
                          std::fabs(speed));
        }
    }
    SetSpeedRatio(speed);
    chase_.lastReference = c;
    chase_.lastStamp = stamp;
    chase_.speed = speed;
}

// ---------------------------------------------------------------------------------------------
// The host's chase calls

HRESULT CStudio::StoreChaseOffset() {
    if (manager_ == nullptr) return E_FAIL;
    Frame f;
    ReadRates(f);
    LONGLONG tc = manager_->GetTimeCodeInTime(manager_->GetChaseSource());
    LONGLONG internal = 0;
    {
        std::lock_guard lock(positionLock_);
        internal = internalTime_;
    }
    if (!ValidTime(tc)) {
        chaseOffset_.store(0);
        return S_OK;
    }
    const LONG mode = mode_.load();
    if (mode != TarnSM_STOP && !Has(mode, TarnSM_PAUSE)) {
        LONGLONG frames = latencyFrames_.load();
        if (manager_->GetTimeCodeInCount() < 2) ++frames;
        tc += Has(mode, TarnSM_REVERSE) ? frames * f.tpf : -frames * f.tpf;
    }
    chaseOffset_.store(tc - internal);
    return S_OK;
}

namespace {

bool IsJogChase(LONG mode) {
    return mode == TarnCM_JOG_TC || mode == TarnCM_JOG_POS || mode == TarnCM_JOG_SPEED;
}

}  // namespace

HRESULT CStudio::SetJogChaseTimeCode(LONGLONG samples) {
    const LONG current = chaseMode_.load();
    if (current != TarnCM_JOG_TC && (autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) chaseModeBeforeAutoJog_.store(current);
        SetChaseMode(TarnCM_JOG_TC);
    }
    jogTimeCode_.store(samples * TicksPerSample());
    return S_OK;
}

HRESULT CStudio::SetJogChasePosition(FLOAT position) {
    const LONG current = chaseMode_.load();
    if (current != TarnCM_JOG_POS && (autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) chaseModeBeforeAutoJog_.store(current);
        SetChaseMode(TarnCM_JOG_POS);
    }
    std::lock_guard lock(interruptLock_);
    jogPositionTotal_.store(jogPositionTotal_.load() + position);
    servos_[kJogServo].MarkNewMeasurement();
    servos_[kJogServo].Update(jogPositionTotal_.load());
    return S_OK;
}

HRESULT CStudio::SetJogChaseSpeed(FLOAT speed) {
    const LONG current = chaseMode_.load();
    if (current != TarnCM_JOG_SPEED && (autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) chaseModeBeforeAutoJog_.store(current);
        SetChaseMode(TarnCM_JOG_SPEED);
    }
    jogSpeed_.store(speed);
    return S_OK;
}

}  // namespace tarn::studio
