#pragma once
// What a studio uses of its manager: the manager's queries, its studio map, the per-studio
// dispatch with the studio's handle, and the shared memory manager. The manager implements it;
// tests put a recording fake in its place.

#include <memory>

#include "kivo/tmcontrol/pellix_metering_interface.h"
#include "platform/com/unknown.h"
#include "tarn/streaming/studio_kernel.h"
#include "tarn/typelib/tarnlib_manager.h"
#include "tarn/typelib/tarnlib_studio.h"
#include "vncommon/channel/kernel_audio_packet.h"
#include "vncommon/time/time_value.h"

namespace tarn::studio {

class CStudio;

// What the studio's COM surface reaches of its manager, one method an operation by the kernel
// handler's names, each with the studio's handle first. The manager answers the handler's result
// unchanged; E_FAIL for a handle that names no studio.

// Sources, targets and patches, and the studio's share of loads and latencies.
class IStudioResources {
public:
    virtual HRESULT IsStudioRunning(ULONG_PTR handle, LONG* running) = 0;
    // Reaches the studio's kernels only while it runs.
    virtual HRESULT SetStudioPriority(ULONG_PTR handle, ULONG priority) = 0;
    // Every source (target), or only those in use.
    virtual HRESULT ListStudioSources(ULONG_PTR handle, bool usedOnly, ITarnSources** out) = 0;
    virtual HRESULT ListStudioTargets(ULONG_PTR handle, bool usedOnly, ITarnTargets** out) = 0;
    virtual HRESULT AcquireStudioSource(ULONG_PTR handle, const tagTarnSOURCE* source,
                                        ULONG_PTR* resource) = 0;
    virtual HRESULT AcquireStudioTarget(ULONG_PTR handle, const tagTarnTARGET* target,
                                        ULONG_PTR* resource) = 0;
    virtual HRESULT ReleaseStudioResource(ULONG_PTR handle, ULONG_PTR resource) = 0;
    virtual HRESULT PlaybackRecordPrePatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target,
                                           LONG flag) = 0;
    virtual HRESULT Patch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) = 0;
    virtual HRESULT UnPatch(ULONG_PTR handle, ULONG_PTR source, ULONG_PTR target) = 0;
    // Every patch of one source or target.
    virtual HRESULT UnPatchByHandle(ULONG_PTR handle, ULONG_PTR resource) = 0;
    virtual HRESULT ResetPatches(ULONG_PTR handle) = 0;
    virtual HRESULT GetResourceState(ULONG_PTR handle, ULONG_PTR resource, LONG* state) = 0;
    virtual HRESULT GetResourceState2(ULONG_PTR handle, ULONG_PTR resource, LONG* state) = 0;
    virtual HRESULT GetCurrentRecordStreamAudioDataFormat(ULONG_PTR handle, ULONG stream,
                                                          tagTarnAudioDataFormat* format) = 0;
    virtual HRESULT GetNumberOfBoard(ULONG_PTR handle, ULONG* boards) = 0;
    virtual HRESULT GetPeakLoad(ULONG_PTR handle, ULONG board, LONG reset, FLOAT* load) = 0;
    // The blocks the studio buffers between its ends, in samples.
    virtual HRESULT GetStudioBufferingDelay(ULONG_PTR handle, ULONG* samples) = 0;
    virtual HRESULT GetOutputLatency(ULONG_PTR handle, ULONG* samples) = 0;
    // The native host engine's clock, and the kernel's thresholds of a playback track.
    virtual HRESULT GetHostSamplePosition(ULONG_PTR handle, LONGLONG* position) = 0;
    virtual HRESULT GetHostInterruptCount(ULONG_PTR handle, ULONG* count) = 0;
    virtual HRESULT SetPlaybackTrackCacheThreshold(ULONG_PTR handle, ULONG stream,
                                                   ULONG samples) = 0;
    virtual HRESULT SetPlaybackTrackStallThreshold(ULONG_PTR handle, ULONG stream,
                                                   ULONG samples) = 0;

protected:
    ~IStudioResources() = default;
};

// The mixer: gains with their ramps in samples, delays, modes, routing and levels.
class IStudioMixer {
public:
    virtual HRESULT GetMixerType(ULONG_PTR handle, ULONG* strips, ULONG* buses) = 0;
    // The engine's frame, the shortest ramp a gain change takes.
    virtual HRESULT GetScaledFrameSize(ULONG_PTR handle, ULONG* frame) = 0;
    virtual HRESULT SetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT gain,
                            ULONG ramp) = 0;
    virtual HRESULT GetGain(ULONG_PTR handle, ULONG strip, ULONG bus, FLOAT* gain) = 0;
    virtual HRESULT SetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG delay) = 0;
    virtual HRESULT GetDelay(ULONG_PTR handle, ULONG strip, ULONG bus, ULONG* delay) = 0;
    virtual HRESULT GetMaxDelay(ULONG_PTR handle, ULONG* delay) = 0;
    virtual HRESULT SetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT gain, ULONG ramp) = 0;
    virtual HRESULT GetMasterGain(ULONG_PTR handle, ULONG bus, FLOAT* gain) = 0;
    virtual HRESULT EnableDither(ULONG_PTR handle, ULONG bus, LONG enable) = 0;
    virtual HRESULT IsDitherEnabled(ULONG_PTR handle, ULONG bus, LONG* enabled) = 0;
    virtual HRESULT SetMixingMode(ULONG_PTR handle, __tagTarnMixingMode mode) = 0;
    virtual HRESULT GetMixingMode(ULONG_PTR handle, __tagTarnMixingMode* mode) = 0;
    virtual HRESULT SetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG bus) = 0;
    virtual HRESULT GetRoutingMixing(ULONG_PTR handle, ULONG strip, ULONG* bus) = 0;
    virtual HRESULT SetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot, FLOAT gain,
                                      ULONG ramp) = 0;
    virtual HRESULT GetOutputSlotGain(ULONG_PTR handle, ULONG bus, ULONG slot, FLOAT* gain) = 0;
    virtual HRESULT SynchronizeLevels(ULONG_PTR handle, tagTarnSourceType type) = 0;
    virtual HRESULT GetLevel(ULONG_PTR handle, tagTarnSourceType type, ULONG source,
                             FLOAT* level) = 0;

protected:
    ~IStudioMixer() = default;
};

// The studio's dither module: the bus forms take (value, bus), the others every bus.
class IStudioDither {
public:
    using NoiseType = __tagTarnMTrDitherNoiseType;
    using FilterType = __tagTarnMTrDitherFilterType;

    virtual HRESULT SetBusDither(ULONG_PTR handle, ULONG bits, ULONG bus) = 0;
    virtual HRESULT SetDither(ULONG_PTR handle, ULONG bits) = 0;
    virtual HRESULT GetBusDither(ULONG_PTR handle, ULONG* bits, ULONG bus) = 0;
    virtual HRESULT GetDither(ULONG_PTR handle, ULONG* bits) = 0;
    virtual HRESULT SetBusDitherMode(ULONG_PTR handle, LONG mode, ULONG bus) = 0;
    virtual HRESULT SetDitherMode(ULONG_PTR handle, LONG mode) = 0;
    virtual HRESULT GetBusDitherMode(ULONG_PTR handle, LONG* mode, ULONG bus) = 0;
    virtual HRESULT GetDitherMode(ULONG_PTR handle, LONG* mode) = 0;
    virtual HRESULT SetBusNoiseType(ULONG_PTR handle, NoiseType type, ULONG bus) = 0;
    virtual HRESULT SetNoiseType(ULONG_PTR handle, NoiseType type) = 0;
    virtual HRESULT GetBusNoiseType(ULONG_PTR handle, NoiseType* type, ULONG bus) = 0;
    virtual HRESULT GetNoiseType(ULONG_PTR handle, NoiseType* type) = 0;
    virtual HRESULT SetBusFilterType(ULONG_PTR handle, FilterType type, ULONG bus) = 0;
    virtual HRESULT SetFilterType(ULONG_PTR handle, FilterType type) = 0;
    virtual HRESULT GetBusFilterType(ULONG_PTR handle, FilterType* type, ULONG bus) = 0;
    virtual HRESULT GetFilterType(ULONG_PTR handle, FilterType* type) = 0;
    virtual HRESULT SetBusDitherOption(ULONG_PTR handle, LONG option, ULONG bus) = 0;
    virtual HRESULT SetDitherOption(ULONG_PTR handle, LONG option) = 0;
    virtual HRESULT GetBusDitherOption(ULONG_PTR handle, LONG* option, ULONG bus) = 0;
    virtual HRESULT GetDitherOption(ULONG_PTR handle, LONG* option) = 0;
    virtual HRESULT GetDitherBusCount(ULONG_PTR handle, ULONG* count) = 0;

protected:
    ~IStudioDither() = default;
};

// The host's insert processing of the studio's strips and buses; E_FAIL where the platform
// has no host inserts.
class IStudioHostInserts {
public:
    // The host's object, asked for its insert-client interface.
    virtual HRESULT SetHostInsertClient(ULONG_PTR handle, IUnknown* client) = 0;
    virtual HRESULT ClearHostInsertClient(ULONG_PTR handle) = 0;
    virtual HRESULT SetInsertInput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                                   ULONG_PTR value) = 0;
    virtual HRESULT ClearInsertInput(ULONG_PTR handle, ULONG channel) = 0;
    virtual HRESULT SetInsertOutput(ULONG_PTR handle, ULONG_PTR client, ULONG channel,
                                    ULONG_PTR value) = 0;
    virtual HRESULT ClearInsertOutput(ULONG_PTR handle, ULONG channel) = 0;
    // A linked studio picks up its changed channels.
    virtual HRESULT ResetHostInsert(ULONG_PTR handle) = 0;

protected:
    ~IStudioHostInserts() = default;
};

// The final-check metering module's configuration, given to every Pellix logger.
struct PellixLoggingConfiguration {
    ULONG stereoLayout = 0;
    ULONG stereoChannels = 0;
    ULONG surroundLayout = 0;
    ULONG surroundChannels = 0;
    ULONG samplingRate = 0;
    ULONG reserved = 0;
};

class IStudioManager : public IStudioResources,
                       public IStudioMixer,
                       public IStudioDither,
                       public IStudioHostInserts {
public:
    // The manager's own unknown: the studio holds a reference on it from attach to teardown.
    virtual IUnknown* ManagerUnknown() = 0;

    virtual HRESULT GetSamplingRate(tagTarnSamplingRate* rate) = 0;
    // Samples per channel the platform's buffer budget allows for `channels` at `rate`.
    virtual HRESULT GetBufferCapacity(ULONG channels, tagTarnSamplingRate rate, ULONG* samples) = 0;
    virtual bool IsDspCardPlatform() = 0;
    virtual bool GetDspCardDelayFlag() = 0;

    // The manager's studio map, under its lock.
    virtual HRESULT InsertStudio(ULONG_PTR handle, CStudio* studio) = 0;
    virtual HRESULT RemoveStudio(ULONG_PTR handle) = 0;
    // The studio's kernel record and kernels go (the studio's final release).
    virtual HRESULT DeleteStudio(ULONG_PTR handle) = 0;

    virtual bool IsPlaybackStreamAvailable(ULONG_PTR handle, ULONG stream) = 0;
    virtual bool IsRecordStreamAvailable(ULONG_PTR handle, ULONG stream) = 0;
    // Non-zero: the kernel refused.
    virtual HRESULT AddEffectToStudio(ULONG_PTR handle, ITarnEffect* effect) = 0;
    virtual HRESULT RemoveEffectFromStudio(ULONG_PTR handle, ITarnEffect* effect) = 0;

    // The final-check metering module of the studio.
    virtual HRESULT GetPellixLoggingConfiguration(ULONG_PTR handle,
                                                  PellixLoggingConfiguration* configuration) = 0;
    virtual HRESULT EnablePellixLogging(ULONG_PTR handle, bool enable) = 0;

    // The manager's shared memory manager; E_FAIL when it holds none.
    virtual HRESULT GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac, ULONG length,
                                      ITarnAudioData2** out) = 0;
    virtual HRESULT GetTarnGainSegments(ULONG count, ITarnGainSegments** out) = 0;
    virtual HRESULT FreeAudioDataPool() = 0;
    virtual HRESULT FreeGainSegmentsPool() = 0;

    // ---- What the transport reads of the manager ---------------------------------------------
    // The manager's current timecode frame rate, as the tick-time type that counts its frames.
    virtual TimeCodeType GetTimeCodeType() = 0;
    // The platform code of the studio's kernel handler (TarnPT_HOST, TarnPT_ONDREL, the
    // TarnPT_RTXNATIVE family ...).
    virtual HRESULT GetStudioPlatformType(ULONG_PTR handle, LONG* code) = 0;
    virtual HRESULT GetRunningMode(tagTarnRunningMode* mode) = 0;
    // Samples of delay of the selected paths; the studio asks for the playback path only.
    virtual HRESULT GetTransitProcessingDelay(ULONG_PTR handle, ULONG* samples, LONG record,
                                              LONG playback) = 0;
    // Input plus output latency of the platform, in samples.
    virtual HRESULT GetIOLatency(ULONG* samples) = 0;
    // Whether the transport runs, for an LTC output that follows it.
    virtual HRESULT RequestTimeCodeOutput(LONG requested, LONG applyNow) = 0;
    // One 20-byte timecode record for the platform's LTC generator.
    virtual HRESULT SendLTCTimeCode(const BYTE* record) = 0;
    // The latest LTC-in value (ticks), for the trace.
    virtual LONGLONG GetLTCInTime() = 0;
    // The studio's reverse flag, for the timecode reader (ITarnTimeCode3).
    virtual HRESULT SetTimeCodeDirection(LONG reverse) = 0;
    // The engine's current and peak load (0..1), read by the automatic scrub quality.
    virtual HRESULT GetEngineLoad(FLOAT* current, FLOAT* peak) = 0;
    // Whether record stream `stream` belongs to the group that starts at the early position.
    virtual HRESULT GetRecordStreamGroupFlag(ULONG_PTR handle, ULONG stream, LONG* flag) = 0;

    // ---- The studio's kernel ------------------------------------------------------------------
    // The track and packet operations of the studio `handle` names, made as the studio is
    // inserted; the studio holds it until its teardown.
    virtual std::shared_ptr<IStudioKernel> OpenStudioKernel(ULONG_PTR handle) = 0;
    // The mixer's silent crosspoints, dropped on the studio's kernels.
    virtual HRESULT StudioPurgeSilentCrosspoints(ULONG_PTR handle) = 0;
    // Opens (closes) an update of the playback tracks on every kernel of the studio: per-track
    // changes made meanwhile reach the engine together. The last kernel's answer.
    virtual HRESULT StudioBeginPlaybackUpdate(ULONG_PTR handle) = 0;
    virtual HRESULT StudioEndPlaybackUpdate(ULONG_PTR handle) = 0;

    // ---- What the chase reads of the manager ---------------------------------------------
    // The timecode source in use: 0 VITC, 1 LTC, 3 the platform's timecode.
    virtual LONG GetChaseSource() = 0;
    // The timecode-in value the manager keeps for a source (ticks); CTimeValue::Invalid when
    // it has none.
    virtual LONGLONG GetTimeCodeInTime(LONG source) = 0;
    // Interrupts in a row that brought new timecode of the source in use (0 when it stalls).
    virtual ULONG GetTimeCodeInCount() = 0;
    // False after more than 10 interrupts without new timecode.
    virtual bool IsTimeCodePresent() = 0;
    // The engine's sample clock (ITarnManager).
    virtual HRESULT SetVarispeedMode(tagTarnVarispeedMode mode) = 0;
    virtual HRESULT SetVarispeedRatio(FLOAT ratio) = 0;

    // ---- The studio's COM surface ------------------------------------------------------------
    // The manager's engine-started flag (frame-aligned loops default off once it is set).
    virtual bool IsEngineStarted() { return false; }
    // The Pellix metering forwarders, StudioPellixMetering03 to StudioPellixMetering100.
#define TARN_STUDIO_PELLIX_PARAMS(...) (ULONG_PTR handle __VA_OPT__(, ) __VA_ARGS__)
#define TARN_STUDIO_PELLIX_DECLARE(position, tag, name, params, args) \
    virtual HRESULT StudioPellixMetering##tag TARN_STUDIO_PELLIX_PARAMS params = 0;
    TARN_PELLIX_METERING_METHODS(TARN_STUDIO_PELLIX_DECLARE)
#undef TARN_STUDIO_PELLIX_DECLARE

protected:
    ~IStudioManager() = default;
};

}  // namespace tarn::studio
