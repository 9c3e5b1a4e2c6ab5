#pragma once
// The studio's timecode chase: hard and soft chase with lock and loss of lock, the LTC-lock servo
// on the engine's varispeed, and the varispeed and jog chase modes with their servos. The
// transport runs it from its interrupt; it drives the transport in turn through the transport's
// interface (speed, mode, chase mode) and locates the studio's time. Its state is the studio's
// (the interrupt lock guards it).

#include "tarn/streaming/chase_state.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_state.h"

namespace tarn::studio {

class CStudioChase {
public:
    using Frame = CStudioState::Frame;

    CStudioChase(CStudioState& state, ITarnSynchro& transport) : s_(state), transport_(transport) {}
    CStudioChase(const CStudioChase&) = delete;
    CStudioChase& operator=(const CStudioChase&) = delete;

    // The interrupt's chase, from the timecode the manager decoded.
    void CheckTarnChase(LONGLONG lxi, LONGLONG lri, LONGLONG vli);
    const ChaseState& State() const;
    // The LTC-lock graph ("LTCLock Graph" 1), opened with the studio.
    void OpenLtcLockGraph();

    // The host's chase calls (the transport's synchro members).
    HRESULT StoreChaseOffset();
    HRESULT SetJogChaseTimeCode(LONGLONG samples);
    HRESULT SetJogChasePosition(FLOAT position);
    HRESULT SetJogChaseSpeed(FLOAT speed);

private:
    void NotifyChasing(tagTarnChasingStatus status, LONG mode, float speed);
    void ChaseLocate(LONGLONG ticks);
    void ShiftPlaybackTracks(LONGLONG samples, bool reverse);
    void SetPendingSwitches(LONG on);
    void CancelChase();
    void RunLtcServo(LONGLONG delta, LONGLONG tpf, LONGLONG tps);
    void HardChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp);
    void VarispeedChase(const Frame& f, LONG chaseMode, LONGLONG c, LONGLONG stamp);
    void ResetVarispeedChase();

    CStudioState& s_;
    ITarnSynchro& transport_;
};

}  // namespace tarn::studio
