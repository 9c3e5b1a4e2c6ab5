// The timecode chase: hard and soft chase with lock and loss of lock, the LTC-lock servo on the
// engine's varispeed, and the varispeed chase modes with their servos.

#include "tarn/studio/studio_chase.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>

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

void CStudioChase::NotifyChasing(tagTarnChasingStatus status, LONG mode, float speed) {
    if (auto sink = s_.SynchroSink()) {
        sink->OnChasing(status, static_cast<tagTarnSyncMode>(mode), speed);
        return;
    }
    transport_.SetSpeedRatio(speed);
    // Inside the interrupt a stop only arms the flush: it returns at once.
    transport_.SetMode(static_cast<tagTarnSyncMode>(mode));
}

void CStudioChase::ChaseLocate(LONGLONG ticks) {
    std::lock_guard lock(s_.positionLock_);
    s_.Locate(ticks);
    if (s_.mode_.load() == TarnSM_STOP) s_.pendingLocate_ = ticks;
}

void CStudioChase::ShiftPlaybackTracks(LONGLONG samples, bool reverse) {
    for (ULONG stream : s_.irqPlayback_)
        s_.kernel_->StudioSetPlaybackTrackOffset(stream, reverse ? -samples : samples);
    s_.kernel_->StudioApplyPlaybackTrackOffsets();
}

void CStudioChase::SetPendingSwitches(LONG on) {
    for (ULONG stream : s_.irqPlayback_)
        s_.kernel_->StudioSetPlaybackTrackPendingSwitch(stream, on);
    s_.kernel_->StudioCommitPlaybackTrackSwitches();
}

void CStudioChase::CancelChase() {
    s_.chaseLocked_.store(0);
    s_.chase_.lockCount = 0;
    s_.chase_.irregular = 0;
    s_.chase_.nudges = 0;
    s_.chase_.started = false;
    NotifyChasing(TarnCS_CANCELED, TarnSM_STOP, 1.0f);
    if (s_.ltcLock_.load() != 0) {
        s_.manager_->SetVarispeedRatio(1.0f);
        s_.chase_.integrator = 0;
    }
}

void CStudioChase::OpenLtcLockGraph() {
    namespace w = monitoring;
    auto feed = std::make_shared<w::CDebugTraceFeed>(3);
    // Position error in samples, speed correction in %, the integrator.
    feed->SetTrace(0, {true, 1920});
    feed->SetTrace(1, {true, 8});
    feed->SetTrace(2, {true, 4});
    s_.ltcGraph_ = feed;
    if (!s_.ltcGraphWindow_.Open(w::WindowKind::DebugGraph,
                                 std::make_unique<w::CDebugGraphSource>(std::move(feed)), nullptr,
                                 false, true))
        LOG4CXX_WARN(Logger(), "LTC-lock graph not shown: no view here");
}

void CStudioChase::RunLtcServo(LONGLONG delta, LONGLONG tpf, LONGLONG tps) {
    const LtcServoStep s =
        LtcLockServo(static_cast<double>(delta) / static_cast<double>(tpf), s_.chase_.integrator);
    s_.chase_.integrator = s.integrator;
    s_.manager_->SetVarispeedRatio(s.ratio);
    if (s_.ltcGraph_) {
        s_.ltcGraph_->AddData(0, static_cast<float>(static_cast<double>(delta) /
                                                    static_cast<double>(tps > 0 ? tps : 1)));
        s_.ltcGraph_->AddData(1, (1.0f - s.ratio) * -100.0f);
        s_.ltcGraph_->AddData(2, s.integrator);
    }
}

// ---------------------------------------------------------------------------------------------
// The interrupt's chase

const ChaseState& CStudioChase::State() const {
    return s_.chase_;
}

void CStudioChase::CheckTarnChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli) {
    if (s_.manager_ == nullptr) return;
    Frame f;
    s_.ReadRates(f);
    f.lxi = lxi;
    if (FAILED(s_.manager_->GetStudioPlatformType(s_.Handle(), &f.platform))) f.platform = 0;
    const LONG chaseMode = s_.chaseMode_.load();

    // The engine's clock follows LTC while a chase mode is set.
    if (s_.ltcLock_.load() != 0) {
        if (chaseMode != TarnCM_OFF && !s_.chase_.ltcClaimed) {
            s_.manager_->SetVarispeedMode(TarnVM_VARISPEED);
            s_.chase_.ltcClaimed = true;
        } else if (chaseMode == TarnCM_OFF && s_.chase_.ltcClaimed) {
            s_.manager_->SetVarispeedMode(TarnVM_NOMINALSPEED);
            s_.chase_.ltcClaimed = false;
        }
    }

    LONGLONG c = 0;
    LONGLONG stamp = 0;
    const LONG source = s_.manager_->GetChaseSource();
    switch (source) {
        case 0:
            c = s_.manager_->GetTimeCodeInTime(0);
            stamp = vli;
            break;
        case 1:
            c = s_.manager_->GetTimeCodeInTime(1);
            stamp = lri;
            break;
        case 3:
            c = s_.manager_->GetTimeCodeInTime(3);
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

void CStudioChase::HardChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp) {
    const LONG mode = s_.mode_.load();
    const bool running = Has(mode, kPlayOrRecord);
    const bool reverse = Has(mode, TarnSM_REVERSE);
    const bool ltcLock = s_.ltcLock_.load() != 0;
    const bool host = f.platform == TarnPT_HOST;
    const LONGLONG F = f.tpf;
    const bool safeHold = s_.safeRecord_.load() != 0 && Has(mode, TarnSM_RECORD);
    const LONGLONG offset = s_.chaseOffset_.load();
    const bool valid = c != kInvalid;
    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        internal = s_.internalTime_;
    }

    if (chaseMode != TarnCM_OFF && running) s_.chase_.started = false;

    if (stamp == s_.chase_.lastStamp) {
        // No new timecode frame.
        if (chaseMode != TarnCM_OFF && !safeHold) {
            if (!running && valid) {
                ChaseLocate(c - offset);
            } else if (running && !s_.manager_->IsTimeCodePresent()) {
                CancelChase();
            }
        }
        s_.chase_.lastTime = c;
        s_.chase_.lastStamp = stamp;
        return;
    }

    if (chaseMode != TarnCM_OFF && valid) {
        const LONGLONG T = host ? F / f.tps : 150;  // samples
        if (running) {
            const LONGLONG shift = static_cast<LONGLONG>(s_.latencyFrames_.load()) * F;
            c += reverse ? -shift : shift;
        }
        const bool haveLast = s_.chase_.lastTime != kInvalid;
        const LONGLONG step = haveLast ? c - s_.chase_.lastTime : 0;
        const LONGLONG jitter = Abs(step / f.tps - (stamp - s_.chase_.lastStamp));
        const bool oneFrame = haveLast && Abs(step) == F;
        const bool regular = oneFrame && jitter <= T;

        LONGLONG delta = internal + offset - c;
        if (s_.chase_.irregular < kIrregularCap) {
            delta += (stamp - f.lxi) * f.tps;
            if (s_.manager_->GetChaseSource() == 1 && f.platform == TarnPT_ONDREL)
                delta -= static_cast<LONGLONG>(kDspLatchFrames * static_cast<double>(F));
        }
        if (s_.chaseBoundary_.load() == TarnCB_LOCKTONEAREST || s_.chaseLocked_.load() != 0)
            delta = WrapToNearestDay(delta);
        s_.chaseDelta_.store(delta);

        if (running) {
            if (s_.chaseLocked_.load() != 0) {
                if (ltcLock) RunLtcServo(delta, F, f.tps);
            } else if (s_.chase_.lockCount > 0) {
                const LONGLONG U =
                    host      ? F
                    : ltcLock ? F * 3 / 4
                              : static_cast<LONGLONG>(static_cast<double>(F) *
                                                      s_.settings_.chaseLockingJitterRatio);
                if (Abs(delta) < U) {
                    if (++s_.chase_.lockCount >= s_.fineLockCount_.load()) {
                        if (!ltcLock) {
                            ChaseLocate(internal - delta);
                            ShiftPlaybackTracks(delta / f.tps, reverse);
                        }
                        s_.chase_.lockCount = 0;
                        s_.chaseLocked_.store(1);
                        NotifyChasing(TarnCS_LOCKED, mode, 1.0f);
                        SetPendingSwitches(0);
                    } else if (ltcLock) {
                        RunLtcServo(delta, F, f.tps);
                    }
                } else {
                    s_.chase_.lockCount = 0;
                }
            } else if (s_.playbackReady_.load() && s_.lastTracksOff_ == 0) {
                if (delta > F) {
                    ChaseLocate(internal - F);
                    ShiftPlaybackTracks(F / f.tps, reverse);
                    ++s_.chase_.nudges;
                } else if (delta < -F) {
                    ChaseLocate(internal + F);
                    ShiftPlaybackTracks(-F / f.tps, reverse);
                    ++s_.chase_.nudges;
                } else {
                    ChaseLocate(internal - delta);
                    ShiftPlaybackTracks(delta / f.tps, reverse);
                    s_.chase_.lockCount = 1;
                    s_.chase_.nudges = 0;
                }
            }
            // Loss of lock.
            if (!safeHold) {
                if (!regular) {
                    s_.chase_.irregular = std::min(s_.chase_.irregular + 1, kIrregularCap);
                } else {
                    s_.chase_.irregular = 0;
                    if (chaseMode == TarnCM_HARD && s_.chaseLocked_.load() != 0)
                        s_.chase_.nudges = Abs(delta) * 4 > F * 3 ? s_.chase_.nudges + 10 : 0;
                }
                if (s_.chase_.irregular > 10 || s_.chase_.nudges > 100) CancelChase();
            }
        } else if (!s_.chase_.started) {
            // Stopped: follow the timecode and ask to play once it runs steadily.
            ChaseLocate(internal - delta);
            s_.chaseDelta_.store(0);
            const bool forward = regular && step == F;
            const bool backward = regular && step == -F;
            s_.chase_.steadyForward = forward ? s_.chase_.steadyForward + 1 : 0;
            s_.chase_.steadyBackward = backward ? s_.chase_.steadyBackward + 1 : 0;
            if (s_.chase_.steadyForward > 10 || s_.chase_.steadyBackward > 10) {
                const LONG play =
                    s_.chase_.steadyForward > 10 ? TarnSM_PLAY : TarnSM_PLAY | TarnSM_REVERSE;
                s_.chase_.steadyForward = s_.chase_.steadyBackward = 0;
                s_.chase_.started = true;
                SetPendingSwitches(1);
                NotifyChasing(TarnCS_CHASING, play, 1.0f);
            }
        }
    }
    s_.chase_.lastTime = c;
    s_.chase_.lastStamp = stamp;
}

void CStudioChase::ResetVarispeedChase() {
    s_.servos_[CStudioState::kVariServo].Reset();
    s_.servos_[CStudioState::kPositionServo].Reset();
    s_.servos_[CStudioState::kJogTcServo].Reset();
    s_.chase_.speed = 0;
    s_.chase_.glitch = false;
    s_.chase_.positionLoop = false;
    s_.chase_.pausedAsked = false;
    s_.chase_.askedDirection = 0;
    s_.chase_.lastReference = kInvalid;
}

void CStudioChase::VarispeedChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp) {
    const LONG mode = s_.mode_.load();
    const LONGLONG F = f.tpf;
    const float limit = s_.speedLimit_.load();
    if (chaseMode == TarnCM_JOG_TC) {
        c = s_.jogTimeCode_.load();
        stamp = f.lxi;
    }
    const bool fresh = c != kInvalid && stamp != s_.chase_.lastStamp;
    float s = s_.chase_.speed;
    bool jump = s_.chaseResetRequest_.exchange(false);
    if (!fresh || s_.chase_.lastReference == kInvalid) {
        // Nothing new: the reference runs on at the current speed.
        if (!fresh && s_.chase_.lastReference != kInvalid)
            c = s_.chase_.lastReference +
                static_cast<LONGLONG>(static_cast<double>(F) * s_.chase_.speed);
    } else {
        s = static_cast<float>(static_cast<double>(c - s_.chase_.lastReference) /
                               static_cast<double>(F));
        if (std::fabs(s) > limit) {
            if (!s_.chase_.glitch) {
                // One glitch is passed over: the reference is extrapolated for this step.
                s_.chase_.glitch = true;
                c = s_.chase_.lastReference +
                    static_cast<LONGLONG>(static_cast<double>(F) * s_.chase_.speed);
                s = s_.chase_.speed;
            } else if (s_.jumpReset_.load()) {
                jump = true;
            }
        } else {
            s_.chase_.glitch = false;
        }
    }
    if (c == kInvalid) {
        s_.chase_.lastStamp = stamp;
        return;
    }

    // The delta, as in hard chase; a standing timecode counts as irregular.
    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        internal = s_.internalTime_;
    }
    if (s == 0.0f)
        s_.chase_.irregular = std::min(s_.chase_.irregular + 1, kIrregularCap);
    else
        s_.chase_.irregular = 0;
    LONGLONG delta = internal + s_.chaseOffset_.load() - c;
    if (s_.chase_.irregular < kIrregularCap && fresh) delta += (stamp - f.lxi) * f.tps;
    s_.chaseDelta_.store(delta);

    if (jump) {
        if (mode != TarnSM_STOP) NotifyChasing(TarnCS_CANCELED, TarnSM_STOP, 1.0f);
        ResetVarispeedChase();
        s_.chase_.lastReference = c;
        s_.chase_.lastStamp = stamp;
        return;
    }

    CVNPID& speedServo =
        s_.servos_[chaseMode == TarnCM_VARI ? CStudioState::kVariServo : CStudioState::kJogTcServo];
    if (fresh) speedServo.MarkNewMeasurement();
    float speed = speedServo.Update(s);
    if (s_.chase_.positionLoop && s_.chase_.lastReference != kInvalid) {
        const double e =
            static_cast<double>(s_.chase_.lastReference - internal) / static_cast<double>(F);
        CVNPID& position = s_.servos_[CStudioState::kPositionServo];
        if (fresh) position.MarkNewMeasurement();
        const float out = position.Update(static_cast<float>(e));
        if (std::fabs(out) > s_.deadBand_.load() && std::fabs(out) < limit)
            speed += static_cast<float>(std::min(std::fabs(e), 1.0) * 0.25 * out);
    }
    speed = std::clamp(speed, -limit, limit);

    if (s_.playbackReady_.load()) s_.chase_.positionLoop = true;
    if (!Has(mode, kPlayOrRecord) && !s_.chase_.pausedAsked) {
        s_.chase_.pausedAsked = true;
        NotifyChasing(TarnCS_CHASING, TarnSM_PLAY | TarnSM_PAUSE | TarnSM_VARISPEED, 0.0f);
    }
    if (speed != 0.0f && s_.chase_.positionLoop) {
        const int direction = speed > 0 ? 1 : -1;
        if (direction != s_.chase_.askedDirection) {
            s_.chase_.askedDirection = direction;
            NotifyChasing(TarnCS_CHASING,
                          direction > 0 ? TarnSM_PLAY | TarnSM_VARISPEED
                                        : TarnSM_PLAY | TarnSM_VARISPEED | TarnSM_REVERSE,
                          std::fabs(speed));
        }
    }
    transport_.SetSpeedRatio(speed);
    s_.chase_.lastReference = c;
    s_.chase_.lastStamp = stamp;
    s_.chase_.speed = speed;
}

// ---------------------------------------------------------------------------------------------
// The host's chase calls

HRESULT CStudioChase::StoreChaseOffset() {
    if (s_.manager_ == nullptr) return E_FAIL;
    Frame f;
    s_.ReadRates(f);
    LONGLONG tc = s_.manager_->GetTimeCodeInTime(s_.manager_->GetChaseSource());
    LONGLONG internal = 0;
    {
        std::lock_guard lock(s_.positionLock_);
        internal = s_.internalTime_;
    }
    if (!ValidTime(tc)) {
        s_.chaseOffset_.store(0);
        return S_OK;
    }
    const LONG mode = s_.mode_.load();
    if (mode != TarnSM_STOP && !Has(mode, TarnSM_PAUSE)) {
        LONGLONG frames = s_.latencyFrames_.load();
        if (s_.manager_->GetTimeCodeInCount() < 2) ++frames;
        tc += Has(mode, TarnSM_REVERSE) ? frames * f.tpf : -frames * f.tpf;
    }
    s_.chaseOffset_.store(tc - internal);
    return S_OK;
}

namespace {

bool IsJogChase(LONG mode) {
    return mode == TarnCM_JOG_TC || mode == TarnCM_JOG_POS || mode == TarnCM_JOG_SPEED;
}

}  // namespace

HRESULT CStudioChase::SetJogChaseTimeCode(LONGLONG samples) {
    const LONG current = s_.chaseMode_.load();
    if (current != TarnCM_JOG_TC && (s_.autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) s_.chaseModeBeforeAutoJog_.store(current);
        transport_.SetChaseMode(TarnCM_JOG_TC);
    }
    s_.jogTimeCode_.store(samples * s_.TicksPerSample());
    return S_OK;
}

HRESULT CStudioChase::SetJogChasePosition(FLOAT position) {
    const LONG current = s_.chaseMode_.load();
    if (current != TarnCM_JOG_POS && (s_.autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) s_.chaseModeBeforeAutoJog_.store(current);
        transport_.SetChaseMode(TarnCM_JOG_POS);
    }
    std::lock_guard lock(s_.interruptLock_);
    s_.jogPositionTotal_.store(s_.jogPositionTotal_.load() + position);
    s_.servos_[CStudioState::kJogServo].MarkNewMeasurement();
    s_.servos_[CStudioState::kJogServo].Update(s_.jogPositionTotal_.load());
    return S_OK;
}

HRESULT CStudioChase::SetJogChaseSpeed(FLOAT speed) {
    const LONG current = s_.chaseMode_.load();
    if (current != TarnCM_JOG_SPEED && (s_.autoJog_.load() != 0 || IsJogChase(current))) {
        if (!IsJogChase(current)) s_.chaseModeBeforeAutoJog_.store(current);
        transport_.SetChaseMode(TarnCM_JOG_SPEED);
    }
    s_.jogSpeed_.store(speed);
    return S_OK;
}

}  // namespace tarn::studio
