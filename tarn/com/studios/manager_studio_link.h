/*
 * Carries what a studio object asks of its manager to the manager's parts, so that the studio
 * depends on the IStudioManager interface alone. A call about one studio names it by an integer
 * handle, which the implementations cast back to a CStudioData pointer where they need the record.
 * The call then goes through studios_ or is answered from state_. The link holds nothing but those
 * two references, so both objects must outlive it. The metering methods come from one macro list,
 * used here to declare them and again in a source to define them.
 */
#pragma once
// What a studio object reaches of its manager: the manager's answers, the studio map and the
// studio's kernel record.

#include "tarn/studio/studio_manager.h"

namespace tarn::studio {
class CStudio;
}

namespace tarn::com {

// Only references and pointers to these types appear below, so declarations are enough; a source
// that uses their members includes the full headers.
class CManagerStudios;
class CStudioInserts;
struct CManagerState;

// The link does not validate handles before passing them on. The host-insert calls,
// GetStudioBufferingDelay and GetTransitProcessingDelay enter the manager's call guard themselves,
// so code added to them runs inside it.
class CManagerStudioLink final : public studio::IStudioManager {
public:
    CManagerStudioLink(CManagerStudios& studios, CManagerState& state)
        : studios_(studios), state_(state) {}
    // The reference members already rule out assignment; deleting both operations also rules out
    // copies.
    CManagerStudioLink(const CManagerStudioLink&) = delete;
    CManagerStudioLink& operator=(const CManagerStudioLink&) = delete;
    ~CManagerStudioLink() = default;

    // The pointer is borrowed: no reference is added for the caller, and the link's own use of it
    // does not release one.
    IUnknown* ManagerUnknown() override;
    // Answers E_POINTER for a null rate and otherwise copies the value held in the state.
    HRESULT GetSamplingRate(tagTarnSamplingRate* rate) override;
    bool IsDspCardPlatform() override;
    HRESULT InsertStudio(ULONG_PTR handle, studio::CStudio* studio) override;
    // A CStudioKernelLink for the record the handle names (studio_kernel_link.h).
    std::shared_ptr<studio::IStudioKernel> OpenStudioKernel(ULONG_PTR handle) override;
    HRESULT RemoveStudio(ULONG_PTR handle) override;
    HRESULT DeleteStudio(ULONG_PTR handle) override;
    bool IsPlaybackStreamAvailable(ULONG_PTR handle, ULONG stream) override;
    bool IsRecordStreamAvailable(ULONG_PTR handle, ULONG stream) override;
    HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                              ITarnAudioData2** out) override;
    HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) override;
    HRESULT FreeAudioDataPool() override;
    HRESULT FreeGainSegmentsPool() override;
    HRESULT GetRunningMode(tagTarnRunningMode* mode) override;

    // clang-format off
    HRESULT AddEffectToStudio(ULONG_PTR handle, ITarnEffect* effect) override;
    HRESULT RemoveEffectFromStudio(ULONG_PTR handle, ITarnEffect* effect) override;
    TimeCodeType GetTimeCodeType() override;
    HRESULT GetStudioPlatformType(ULONG_PTR handle, LONG* code) override;
    // The flags record and playback count as set for any nonzero value.
    HRESULT GetTransitProcessingDelay(ULONG_PTR handle, ULONG* samples, LONG record, LONG playback) override;
    HRESULT RequestTimeCodeOutput(LONG requested, LONG applyNow) override;
    HRESULT SendLTCTimeCode(const BYTE* record) override;
    LONGLONG GetLTCInTime() override;
    HRESULT StudioPurgeSilentCrosspoints(ULONG_PTR handle) override;
    HRESULT StudioBeginPlaybackUpdate(ULONG_PTR handle) override;
    HRESULT StudioEndPlaybackUpdate(ULONG_PTR handle) override;
    LONG GetChaseSource() override;
    LONGLONG GetTimeCodeInTime(LONG source) override;
    ULONG GetTimeCodeInCount() override;
    bool IsTimeCodePresent() override;
    // clang-format on

    // The manager's own answers: budgets, latency, load, logging, the engine's clock
    // (manager_studio_link_engine.cpp).
    HRESULT GetBufferCapacity(ULONG channels, tagTarnSamplingRate rate, ULONG* samples) override;
    // A board query that fails also gives false, so the caller cannot tell it from a board without
    // the delay.
    bool GetDspCardDelayFlag() override;
    // Fills c only after three metering reads have all returned S_OK. An S_FALSE from one of them
    // becomes E_FAIL, and c then keeps its old contents.
    HRESULT GetPellixLoggingConfiguration(ULONG_PTR handle,
                                          studio::PellixLoggingConfiguration* c) override;
    // As above, S_FALSE is turned into E_FAIL, so a success here is S_OK and nothing else.
    HRESULT EnablePellixLogging(ULONG_PTR handle, bool enable) override;
    // The sum of input and output latency: 64 samples in and 96 out give 160. If either query
    // fails, samples is not written.
    HRESULT GetIOLatency(ULONG* samples) override;
    HRESULT SetTimeCodeDirection(LONG reverse) override;
    // Both figures are maxima, not averages: cores at 0.2, 0.7 and 0.5 give a current of 0.7. A
    // failed core read fails the call, while a failed worker read is skipped, and without workers
    // the peak is 0.
    HRESULT GetEngineLoad(FLOAT* current, FLOAT* peak) override;
    // The flag comes from the studios object's GetRecordStreamPreMixFlag.
    HRESULT GetRecordStreamGroupFlag(ULONG_PTR handle, ULONG stream, LONG* flag) override;
    HRESULT SetVarispeedMode(tagTarnVarispeedMode mode) override;
    HRESULT SetVarispeedRatio(FLOAT ratio) override;

    // The studio's COM surface (manager_studio_link_surface.cpp).
    bool IsEngineStarted() override;
    // clang-format off
    HRESULT IsStudioRunning(ULONG_PTR handle, LONG* running) override;
    HRESULT SetStudioPriority(ULONG_PTR handle, ULONG priority) override;
    HRESULT ListStudioSources(ULONG_PTR handle, bool usedOnly, ITarnSources** out) override;
    HRESULT ListStudioTargets(ULONG_PTR handle, bool usedOnly, ITarnTargets** out) override;
    // The first unnamed ULONG_PTR is the studio's handle, here and in the declarations below that
    // leave it unnamed.
    HRESULT AcquireStudioSource(ULONG_PTR, const tagTarnSOURCE*, ULONG_PTR*) override;
    HRESULT AcquireStudioTarget(ULONG_PTR, const tagTarnTARGET*, ULONG_PTR*) override;
    HRESULT ReleaseStudioResource(ULONG_PTR handle, ULONG_PTR resource) override;
    HRESULT PlaybackRecordPrePatch(ULONG_PTR, ULONG_PTR source, ULONG_PTR target, LONG) override;
    HRESULT Patch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) override;
    HRESULT UnPatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) override;
    // The resource has to be a source: the call ends in StudioUnPatchSource.
    HRESULT UnPatchByHandle(ULONG_PTR handle, ULONG_PTR resource) override;
    HRESULT ResetPatches(ULONG_PTR handle) override;
    HRESULT GetResourceState(ULONG_PTR handle, ULONG_PTR resource, LONG* state) override;
    HRESULT GetResourceState2(ULONG_PTR handle, ULONG_PTR resource, LONG* state) override;
    HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG_PTR, ULONG,
                                                  tagTarnAudioDataFormat*) override;
    // The handle is ignored here and in GetPeakLoad, GetOutputLatency, GetHostInterruptCount and
    // GetScaledFrameSize; their answers are the same whichever studio asks.
    HRESULT GetNumberOfBoard(ULONG_PTR handle, ULONG* boards) override;
    HRESULT GetPeakLoad(ULONG_PTR handle, ULONG board, LONG reset, FLOAT* load) override;
    HRESULT GetStudioBufferingDelay(ULONG_PTR handle, ULONG* samples) override;
    HRESULT GetOutputLatency(ULONG_PTR handle, ULONG* samples) override;
    HRESULT GetHostSamplePosition(ULONG_PTR handle, LONGLONG* position) override;
    HRESULT GetHostInterruptCount(ULONG_PTR handle, ULONG* count) override;
    HRESULT SetPlaybackTrackCacheThreshold(ULONG_PTR, ULONG stream, ULONG samples) override;
    HRESULT SetPlaybackTrackStallThreshold(ULONG_PTR, ULONG stream, ULONG samples) override;
    HRESULT GetMixerType(ULONG_PTR handle, ULONG* strips, ULONG* buses) override;
    HRESULT GetScaledFrameSize(ULONG_PTR handle, ULONG* frame) override;
    HRESULT SetGain(ULONG_PTR, ULONG strip, ULONG bus, FLOAT gain, ULONG ramp) override;
    HRESULT GetGain(ULONG_PTR, ULONG strip, ULONG bus, FLOAT* gain) override;
    HRESULT SetDelay(ULONG_PTR, ULONG strip, ULONG bus, ULONG delay) override;
    HRESULT GetDelay(ULONG_PTR, ULONG strip, ULONG bus, ULONG* delay) override;
    HRESULT GetMaxDelay(ULONG_PTR handle, ULONG* delay) override;
    HRESULT SetMasterGain(ULONG_PTR, ULONG bus, FLOAT gain, ULONG ramp) override;
    HRESULT GetMasterGain(ULONG_PTR, ULONG bus, FLOAT* gain) override;
    HRESULT EnableDither(ULONG_PTR, ULONG bus, LONG enable) override;
    HRESULT IsDitherEnabled(ULONG_PTR, ULONG bus, LONG* enabled) override;
    HRESULT SetMixingMode(ULONG_PTR, __tagTarnMixingMode mode) override;
    HRESULT GetMixingMode(ULONG_PTR, __tagTarnMixingMode* mode) override;
    HRESULT SetRoutingMixing(ULONG_PTR, ULONG strip, ULONG bus) override;
    HRESULT GetRoutingMixing(ULONG_PTR, ULONG strip, ULONG* bus) override;
    HRESULT SetOutputSlotGain(ULONG_PTR, ULONG bus, ULONG slot, FLOAT gain, ULONG ramp) override;
    HRESULT GetOutputSlotGain(ULONG_PTR, ULONG bus, ULONG slot, FLOAT* gain) override;
    HRESULT SynchronizeLevels(ULONG_PTR, tagTarnSourceType type) override;
    HRESULT GetLevel(ULONG_PTR, tagTarnSourceType type, ULONG source, FLOAT* level) override;
    // The bus forms take the value first and the bus last, unlike SetDelay or EnableDither. Here
    // both are ULONG, so swapped arguments would still compile.
    HRESULT SetBusDither(ULONG_PTR, ULONG bits, ULONG bus) override;
    HRESULT SetDither(ULONG_PTR, ULONG bits) override;
    HRESULT GetBusDither(ULONG_PTR, ULONG* bits, ULONG bus) override;
    HRESULT GetDither(ULONG_PTR, ULONG* bits) override;
    HRESULT SetBusDitherMode(ULONG_PTR, LONG mode, ULONG bus) override;
    HRESULT SetDitherMode(ULONG_PTR, LONG mode) override;
    HRESULT GetBusDitherMode(ULONG_PTR, LONG* mode, ULONG bus) override;
    HRESULT GetDitherMode(ULONG_PTR, LONG* mode) override;
    HRESULT SetBusNoiseType(ULONG_PTR, NoiseType type, ULONG bus) override;
    HRESULT SetNoiseType(ULONG_PTR, NoiseType type) override;
    HRESULT GetBusNoiseType(ULONG_PTR, NoiseType* type, ULONG bus) override;
    HRESULT GetNoiseType(ULONG_PTR, NoiseType* type) override;
    HRESULT SetBusFilterType(ULONG_PTR, FilterType type, ULONG bus) override;
    HRESULT SetFilterType(ULONG_PTR, FilterType type) override;
    HRESULT GetBusFilterType(ULONG_PTR, FilterType* type, ULONG bus) override;
    HRESULT GetFilterType(ULONG_PTR, FilterType* type) override;
    HRESULT SetBusDitherOption(ULONG_PTR, LONG option, ULONG bus) override;
    HRESULT SetDitherOption(ULONG_PTR, LONG option) override;
    HRESULT GetBusDitherOption(ULONG_PTR, LONG* option, ULONG bus) override;
    HRESULT GetDitherOption(ULONG_PTR, LONG* option) override;
    HRESULT GetDitherBusCount(ULONG_PTR, ULONG* count) override;
    // A null client is accepted and has the same effect as ClearHostInsertClient.
    HRESULT SetHostInsertClient(ULONG_PTR handle, IUnknown* client) override;
    HRESULT ClearHostInsertClient(ULONG_PTR handle) override;
    // Here client is a number that is narrowed to ULONG, and value carries the
    // ITarnHostInsertClient pointer. SetInsertOutput reads its arguments the same way.
    HRESULT SetInsertInput(ULONG_PTR, ULONG_PTR client, ULONG channel, ULONG_PTR value) override;
    HRESULT ClearInsertInput(ULONG_PTR handle, ULONG channel) override;
    HRESULT SetInsertOutput(ULONG_PTR, ULONG_PTR client, ULONG channel, ULONG_PTR value) override;
    HRESULT ClearInsertOutput(ULONG_PTR handle, ULONG channel) override;
    // Answers S_OK without doing anything when the studio is not in the host-insert pool.
    HRESULT ResetHostInsert(ULONG_PTR handle) override;
    // clang-format on
#define TARN_LINK_PELLIX_DECLARE(position, tag, name, params, args) \
    HRESULT StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params override;
    // Each entry of the list becomes one override here. Since the same list produces the
    // definitions, a method added to it is declared and defined together.
    TARN_PELLIX_METERING_METHODS(TARN_LINK_PELLIX_DECLARE)
#undef TARN_LINK_PELLIX_DECLARE

private:
    // The studio's inserts when the platform has host inserts; null otherwise.
    CStudioInserts* HostInserts(ULONG_PTR handle);

    // The way to the studio records and to the manager's other parts, such as Tracks, Resources
    // and Monitoring.
    CManagerStudios& studios_;
    // Read directly for plain values, the call guard, the studio list and the host-insert object.
    CManagerState& state_;
};

}  // namespace tarn::com
