#pragma once
// The studio's transport facet: the sync interrupt that follows the kernel and moves the internal
// time, the transport mode, locates and position reads, loops, speed, scrub quality and jog,
// auto-stop, the playback interrupt of fine requests, and the chase the interrupt runs. Its
// state is the studio's (studio_state.h); the interrupt's last step feeds the mixer's loggers.
// The interrupt, the mode and the positions are in studio_transport.cpp; the settings the
// interrupt reads (speed, scrub wishes, loops, chase and jog parameters) in
// studio_transport_settings.cpp.

#include "tarn/studio/studio_chase.h"
#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/studio/studio_state.h"
#include "tarn/studio/studio_surfaces.h"

namespace tarn::studio {

class CStudioMixer;

class CStudioTransport final
    : public StudioFacet<ITarnSyncClient, ITarnSynchro3, ITarnPlaybackClient, ITarnEffectAdviseSink,
                         ITarnStudioTransport> {
public:
    using Frame = CStudioState::Frame;
    using CLoop = CStudioState::CLoop;

    CStudioTransport(platform::com::ObjectRoot& root, CStudioState& state, CStudioMixer& mixer)
        : StudioFacet(root, state), mixer_(mixer), chase_(state, *this) {}

    // The chase's jog: a signed speed turns into play + varispeed (reverse below 0); 0 or a
    // magnitude above 2 stops. Returns the speed passed on.
    float JogSpeed(float speed);
    // Speed, then mode (the reason is for the log).
    void SetModeWithHook(LONG reason, tagTarnSyncMode mode, float speed);
    void StopJog();

    // ITarnSyncClient
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG count) override;
    HRESULT OnIdle() override;

    // ITarnSynchro
    HRESULT Set(LONGLONG samples) override;
    HRESULT Get(LONGLONG* samples) override;
    HRESULT SetMode(tagTarnSyncMode mode) override;
    HRESULT GetMode(tagTarnSyncMode* mode) override;
    HRESULT SetSpeedRatio(FLOAT ratio) override;
    HRESULT GetSpeedRatio(FLOAT* ratio) override;
    HRESULT EnableVarispeedFilter(LONG enable) override;
    HRESULT IsVarispeedFilterEnabled(LONG* enabled) override;
    HRESULT GetVarispeedLimit(ULONG* limit) override;
    HRESULT OutputTimeCode(LONG output) override;
    HRESULT SetSynchroAdviseSink(ITarnSynchroAdviseSink* sink) override;
    HRESULT GetSynchroAdviseSink(ITarnSynchroAdviseSink** sink) override;
    HRESULT SetLoop(LONG on) override;
    HRESULT IsLoopOn(LONG* on) override;
    HRESULT SetLoopIn(LONGLONG samples) override;
    HRESULT GetLoopIn(LONGLONG* samples) override;
    HRESULT SetLoopOut(LONGLONG samples) override;
    HRESULT GetLoopOut(LONGLONG* samples) override;
    HRESULT AutoStopAt(LONGLONG samples) override;
    HRESULT SetChaseMode(tagTarnChaseMode mode) override;
    HRESULT GetChaseMode(tagTarnChaseMode* mode) override;
    HRESULT SetChaseOffset(LONGLONG samples) override;
    HRESULT GetChaseOffset(LONGLONG* samples) override;
    HRESULT StoreChaseOffset() override;
    HRESULT GetChaseDelta(LONGLONG* samples) override;
    HRESULT IsChaseLocked(LONG* locked) override;
    HRESULT SetChaseFineLockCount(ULONG count) override;
    HRESULT GetChaseFineLockCount(ULONG* count) override;
    HRESULT SetChaseSilentChasing(LONG on) override;
    HRESULT GetChaseSilentChasing(LONG* on) override;
    HRESULT SetNanotics(LONGLONG ticks) override;
    HRESULT GetNanotics(LONGLONG* ticks) override;
    HRESULT SetTemporaryLoop(LONG on) override;
    HRESULT IsTemporaryLoopOn(LONG* on) override;
    HRESULT SetTemporaryLoopIn(LONGLONG samples) override;
    HRESULT GetTemporaryLoopIn(LONGLONG* samples) override;
    HRESULT SetTemporaryLoopOut(LONGLONG samples) override;
    HRESULT GetTemporaryLoopOut(LONGLONG* samples) override;
    HRESULT SetChaseFreeWheelThreshold(ULONG threshold) override;
    HRESULT GetChaseFreeWheelThreshold(ULONG* threshold) override;
    HRESULT EnableChaseSafeRecord(LONG enable) override;
    HRESULT IsChaseSafeRecordEnabled(LONG* enabled) override;
    HRESULT SetJogChaseTimeCode(LONGLONG samples) override;
    HRESULT SetJogChasePosition(FLOAT position) override;
    HRESULT SetJogChaseSpeed(FLOAT speed) override;
    HRESULT SetJogCeiling(FLOAT ceiling) override;
    HRESULT GetJogCeiling(FLOAT* ceiling) override;
    HRESULT SetJogSensitivity(FLOAT sensitivity) override;
    HRESULT GetJogSensitivity(FLOAT* sensitivity) override;
    HRESULT SetJogSmoothingFilter(FLOAT filter) override;
    HRESULT GetJogSmoothingFilter(FLOAT* filter) override;
    HRESULT SetJogPIRatio(UINT percent) override;
    HRESULT GetJogPIRatio(UINT* percent) override;
    HRESULT SetJogTransientResponse(UINT percent) override;
    HRESULT GetJogTransientResponse(UINT* percent) override;
    HRESULT SetMouseScrubTapeMode(tagTarnMouseScrubTapeType mode) override;
    HRESULT GetMouseScrubTapeMode(tagTarnMouseScrubTapeType* mode) override;
    HRESULT SetScrubWishQuality(tagTarnScrubQuality quality) override;
    HRESULT GetScrubWishQuality(tagTarnScrubQuality* quality) override;
    HRESULT SetScrubMaxSimultaneousClips(UINT count, tagTarnScrubQuality quality) override;
    HRESULT GetScrubMaxSimultaneousClips(UINT* count, tagTarnScrubQuality quality) override;
    HRESULT EnableAutoJog(LONG enable) override;
    HRESULT IsAutoJogEnabled(LONG* enabled) override;
    HRESULT EnableReverseJog(LONG enable) override;
    HRESULT IsReverseJogEnabled(LONG* enabled) override;
    HRESULT EnableDubbingMode(LONG enable) override;
    HRESULT IsDubbingModeEnabled(LONG* enabled) override;
    HRESULT GetEx(tagTarnGetTimeMode mode, LONGLONG* samples) override;
    HRESULT GetNanoticsEx(tagTarnGetTimeMode mode, LONGLONG* ticks) override;
    HRESULT GetChaseModeBeforeAutoJog(tagTarnChaseMode* mode) override;
    HRESULT SetChaseBoundary(tagTarnChaseBoundary boundary) override;
    HRESULT GetChaseBoundary(tagTarnChaseBoundary* boundary) override;
    HRESULT SetLoopPlayLength(LONG units) override;
    HRESULT GetLoopPlayLength(LONG* units) override;
    HRESULT SetLoopPlayNumberOfLoop(LONG count) override;
    HRESULT GetLoopPlayNumberOfLoop(LONG* count) override;
    // ITarnSynchroEx, ITarnSynchro2, ITarnSynchro3
    HRESULT GetFrameDelay(LONG* samples) override;
    HRESULT SetPlayOffset(LONGLONG samples) override;
    HRESULT GetPlayOffset(LONGLONG* samples) override;
    HRESULT SetStreamDelay(ULONG stream, LONG delay) override;
    HRESULT GetStreamDelay(ULONG stream, LONG* delay) override;
    HRESULT SetTrackMode(LONG mode) override;
    HRESULT GetTrackMode(LONG* mode) override;

    // The kernel's scrub quality, from a tagTarnScrubQuality (E_INVALIDARG for others).
    HRESULT SetScrubQuality(tagTarnScrubQuality quality);
    tagTarnScrubQuality ScrubQuality() const;
    void AddForwardLoop(const CLoop& loop);
    void AddReverseLoop(const CLoop& loop);
    void SetFrameAlignedLoops(bool on);
    // The interrupt's cache, record and chase work; null restores the studio's own.
    void SetInterruptWork(IStudioInterruptWork* work);
    // How long SetMode waits for the flush of a stop or pause.
    void SetStopWaitTimeout(DWORD milliseconds);
    ULONG LatencyFrames() const;
    bool IsStopWaitPending() const;
    ULONG MissedInterrupts() const;
    ULONG MissedPlaybackInterrupts() const;

    // ITarnPlaybackClient
    HRESULT OnPlaybackInterrupt(ULONG periodCount, LONGLONG position) override;

    // ITarnEffectAdviseSink
    HRESULT OnEffectChanged() override;

    // ITarnStudioTransport
    HRESULT GetTransportMode(tagTarnSyncMode* mode) override;

    // The transport mode; stored by the transport.
    tagTarnSyncMode Mode() const;
    void StoreMode(tagTarnSyncMode mode);
    // Whether the calling thread is inside some studio's sync interrupt.
    static bool IsInsideSyncInterrupt();
    // The latency in frames the interrupt reads, from the kernel's transit delay.
    void UpdateLatency(Frame& f);

    // The chase the interrupt runs.
    CStudioChase& Chase();

private:
    LONGLONG EffectivePlayOffset() const;
    LONGLONG HistoryAt(LONG index) const;  // positionLock_ held
    bool SuspendForChange(Frame& f);
    void SnapshotStreams();
    void RunInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc, ULONG count);
    void StepFrame(Frame& f, LONGLONG lxi, ULONG count);
    void StepKernelPosition(Frame& f, LONGLONG offset);
    void StepPositionSetup(Frame& f);
    void StepCacheDecision(Frame& f, bool& ready, bool& pausedReady);
    void StepLoopWraps(const Frame& f);  // positionLock_ held
    void StepAdvance(Frame& f, bool ready);
    void StepVideoMachine(Frame& f);
    void ApplyPendingOffset(Frame& f, LONGLONG sign);
    void StepTimeCodeOutput(Frame& f, LONGLONG internal);
    void StepTrackStates(Frame& f, LONGLONG internal, bool ready);
    void CheckAutoStop(Frame& f);
    void StepScrubQuality();
    void CheckScrubQuality(double change);
    void TraceInterrupt(const Frame& f, LONGLONG internal, LONGLONG lri, ULONG count);
    IStudioInterruptWork& Work();

    CStudioMixer& mixer_;
    CStudioChase chase_;
};

}  // namespace tarn::studio
