#pragma once
// The studio's interfaces that the type library does not carry: the later versions of its
// identity interface, its private, host-insert, direct-stream and profiling interfaces. The
// identifiers are ours; the method order is the one hosts rely on.

#include <string>

#include "kivo/tmcontrol/host_dither_module.h"
#include "platform/com/unknown.h"
#include "tarn/typelib/tarnlib_studio.h"
#include "vncommon/channel/kernel_audio_packet.h"

namespace tarn::studio {

class ITarnStudio2 : public ITarnStudio {
public:
    // Samples of delay through the record and the playback path.
    virtual HRESULT GetTransitDelay(ULONG* samples) = 0;
    virtual HRESULT GetBufferingDelay(ULONG* samples) = 0;

protected:
    ~ITarnStudio2() = default;
};

class ITarnStudio3 : public ITarnStudio2 {
public:
    // A host object the studio holds for the host (with a reference).
    virtual HRESULT SetHostObject(IUnknown* object) = 0;
    // The owning manager, no reference added.
    virtual HRESULT GetManager(IUnknown** manager) = 0;

protected:
    ~ITarnStudio3() = default;
};

class ITarnStudio4 : public ITarnStudio3 {
public:
    virtual HRESULT GetEffectChangedFlag(LONG* flag) = 0;
    virtual HRESULT SetEffectChangedFlag(LONG flag) = 0;
    virtual HRESULT SetFineRequestMode(LONG on) = 0;
    // With `clear` nonzero a flag of 1 is read and cleared in one step.
    virtual HRESULT PeekEffectChangedFlag(LONG clear, LONG* flag) = 0;

protected:
    ~ITarnStudio4() = default;
};

class ITarnStudioPrivate : public IUnknown {
public:
    virtual HRESULT GetResourceState(ULONG_PTR resource, LONG* state) = 0;
    virtual HRESULT GetResourceState2(LONG* state, ULONG_PTR resource) = 0;
    virtual HRESULT GetIOLatency(ULONG* samples) = 0;

protected:
    ~ITarnStudioPrivate() = default;
};

class ITarnStudioPrivate2 : public ITarnStudioPrivate {
public:
    virtual HRESULT GetTransitDelayNoPath(ULONG* samples) = 0;
    virtual HRESULT GetOutputLatency(ULONG* samples) = 0;
    // The position minus the studio's current delta (samples).
    virtual HRESULT GetRelativePosition(LONGLONG position, LONGLONG* relative) = 0;

protected:
    ~ITarnStudioPrivate2() = default;
};

class ITarnMixer2 : public ITarnMixer {
public:
    virtual HRESULT SetGainRamped(ULONG strip, ULONG bus, FLOAT gain, ULONG ramp) = 0;
    virtual HRESULT SetMasterGainRamped(ULONG bus, FLOAT gain, ULONG ramp) = 0;
    virtual HRESULT SetOutputSlotGainRamped(ULONG bus, ULONG slot, FLOAT gain, ULONG ramp) = 0;

protected:
    ~ITarnMixer2() = default;
};

// The host's insert processing on the studio's input and output channels.
class ITarnHostInsertProcess : public IUnknown {
public:
    virtual HRESULT SetHostInsertClient(IUnknown* client) = 0;
    virtual HRESULT ClearHostInsertClient() = 0;
    virtual HRESULT SetInsertInput(ULONG_PTR client, ULONG channel, ULONG_PTR value) = 0;
    virtual HRESULT ClearInsertInput(ULONG channel) = 0;
    virtual HRESULT SetInsertOutput(ULONG_PTR client, ULONG channel, ULONG_PTR value) = 0;
    virtual HRESULT ClearInsertOutput(ULONG channel) = 0;
    virtual HRESULT ResetHostInsert() = 0;

protected:
    ~ITarnHostInsertProcess() = default;
};

// Host-built packets straight to the kernel; refused on the real-time core platforms.
class ITarnDirectStream : public IUnknown {
public:
    virtual HRESULT QueuePlaybackPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT QueueRecordPacket(__tagTarnKernelAudioPacket* packet) = 0;
    virtual HRESULT SetPlaybackTrackPosition(ULONG stream, LONGLONG position) = 0;
    virtual HRESULT AddRecordSegment(ULONG stream, LONGLONG start, LONGLONG end, ULONG word) = 0;
    virtual HRESULT LocateAllPlaybackTracks(LONGLONG samples) = 0;
    virtual HRESULT FlushPlaybackTracks() = 0;
    virtual HRESULT GetPlaybackStreamForwardLength(ULONG stream, ULONG* samples) = 0;
    virtual HRESULT GetPlaybackStreamBackwardLength(ULONG stream, ULONG* samples) = 0;
    virtual HRESULT GetSmallestForwardLength(ULONG* samples) = 0;
    virtual HRESULT GetSmallestBackwardLength(ULONG* samples) = 0;

protected:
    ~ITarnDirectStream() = default;
};

// The streaming settings under their plain names: values in samples at the base rate.
class ITarnProfiling : public IUnknown {
public:
    virtual HRESULT LoadProfilingSettings() = 0;
    virtual HRESULT ResetProfilingSettings(LONG persist) = 0;
    virtual HRESULT SetPlaybackCacheLength(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackCacheLength(ULONG* v) = 0;
    virtual HRESULT SetPlaybackThreshold(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackThreshold(ULONG* v) = 0;
    virtual HRESULT SetPlaybackStallThreshold(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackStallThreshold(ULONG* v) = 0;
    virtual HRESULT SetPlaybackBurst(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackBurst(ULONG* v) = 0;
    virtual HRESULT SetPlaybackBurstGranularity(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackBurstGranularity(ULONG* v) = 0;
    virtual HRESULT SetPlaybackVideoFrameLoops(ULONG v, LONG persist) = 0;
    virtual HRESULT GetPlaybackVideoFrameLoops(ULONG* v) = 0;
    virtual HRESULT SetRecordCacheLength(ULONG v, LONG persist) = 0;
    virtual HRESULT GetRecordCacheLength(ULONG* v) = 0;
    virtual HRESULT EnableProfilingOption(ULONG option, LONG enable) = 0;
    virtual HRESULT IsProfilingOptionEnabled(ULONG option, LONG* enabled) = 0;
    virtual HRESULT ShowPlaybackStatistics(LONG show, ULONG_PTR parameter) = 0;
    virtual HRESULT IsPlaybackStatisticsShown(LONG* shown) = 0;
    virtual HRESULT ShowPlaybackProfiling(LONG show, ULONG_PTR parameter) = 0;
    virtual HRESULT IsPlaybackProfilingShown(LONG* shown) = 0;

protected:
    ~ITarnProfiling() = default;
};

class ITarnProfilingPrivate : public IUnknown {
public:
    virtual HRESULT SetRequestChunk(ULONG samples) = 0;
    virtual HRESULT GetRequestChunk(ULONG* samples) = 0;
    virtual HRESULT SetMinimumRequest(ULONG samples) = 0;
    virtual HRESULT GetMinimumRequest(ULONG* samples) = 0;

protected:
    ~ITarnProfilingPrivate() = default;
};

class ITarnPlaybackDataClient;
class ITarnClipCounter;

// The host feeds playback through it: requests go out to its data client, data comes back by
// ticket.
class ITarnPlayback : public IUnknown {
public:
    virtual HRESULT SetPlaybackDataClient(ITarnPlaybackDataClient* client) = 0;
    virtual HRESULT IsPlaybackDataClientSet(LONG* set) = 0;
    virtual HRESULT IsPlaybackReady(LONG* ready) = 0;
    virtual HRESULT GetPlaybackCacheLevel(FLOAT* level) = 0;
    virtual HRESULT SetRequestPartCount(GUID ticket, ULONG count) = 0;
    // The data and the segments come from the task allocator and pass to the studio.
    virtual HRESULT ProvideData(GUID ticket, void* data, tagTarnStreamDataType type, LONGLONG start,
                                ULONG length, tagTarnGainSegment* segments, ULONG segmentCount) = 0;
    virtual HRESULT ProvideAudioData(GUID ticket, ITarnAudioData* data,
                                     ITarnGainSegments* segments) = 0;
    virtual HRESULT SetMaxRequestLength(LONG samples) = 0;
    virtual HRESULT IsPlaybackStalled(LONG* stalled) = 0;

protected:
    ~ITarnPlayback() = default;
};

class ITarnPlayback2 : public ITarnPlayback {
public:
    // Ticks, applied by the next interrupt in video-machine mode.
    virtual HRESULT SetPendingOffset(LONGLONG ticks) = 0;
    virtual HRESULT SwitchPlaybackTracks(LONG on) = 0;
    // Held with a reference; the scrub-quality check calls it.
    virtual HRESULT SetClipCounterObject(ITarnClipCounter* counter) = 0;
    virtual HRESULT IsAudioRunning(LONG* running) = 0;
    virtual HRESULT GetJogOption(LONG* option) = 0;
    virtual HRESULT OpenPlaybackTraceFile(const OLECHAR* path) = 0;

protected:
    ~ITarnPlayback2() = default;
};

// The text of a transport mode for log and trace lines ("PLAY LOOP " ...).
std::string TransportStateText(LONG mode);

// {7A3E5C21-4B2D-4E8F-9C61-0D2B8E4A7F01} and onwards
#define TARN_STUDIO_SURFACE_IID(name, n)                   \
    inline constexpr IID IID_##name {                      \
        0x7A3E5C00 + n, 0x4B2D, 0x4E8F, {                  \
            0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01 \
        }                                                  \
    }
TARN_STUDIO_SURFACE_IID(ITarnStudio2, 0x21);
TARN_STUDIO_SURFACE_IID(ITarnStudio3, 0x22);
TARN_STUDIO_SURFACE_IID(ITarnStudio4, 0x23);
TARN_STUDIO_SURFACE_IID(ITarnStudioPrivate, 0x24);
TARN_STUDIO_SURFACE_IID(ITarnStudioPrivate2, 0x25);
TARN_STUDIO_SURFACE_IID(ITarnMixer2, 0x26);
TARN_STUDIO_SURFACE_IID(ITarnHostInsertProcess, 0x27);
TARN_STUDIO_SURFACE_IID(ITarnDirectStream, 0x28);
TARN_STUDIO_SURFACE_IID(ITarnProfiling, 0x29);
TARN_STUDIO_SURFACE_IID(ITarnProfilingPrivate, 0x2A);
TARN_STUDIO_SURFACE_IID(ITarnDitherEx, 0x2B);
TARN_STUDIO_SURFACE_IID(ITarnPlayback, 0x2C);
TARN_STUDIO_SURFACE_IID(ITarnPlayback2, 0x2D);
#undef TARN_STUDIO_SURFACE_IID

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnStudio2, tarn::studio::IID_ITarnStudio2);
TARN_DECLARE_IID(tarn::studio::ITarnStudio3, tarn::studio::IID_ITarnStudio3);
TARN_DECLARE_IID(tarn::studio::ITarnStudio4, tarn::studio::IID_ITarnStudio4);
TARN_DECLARE_IID(tarn::studio::ITarnStudioPrivate, tarn::studio::IID_ITarnStudioPrivate);
TARN_DECLARE_IID(tarn::studio::ITarnStudioPrivate2, tarn::studio::IID_ITarnStudioPrivate2);
TARN_DECLARE_IID(tarn::studio::ITarnMixer2, tarn::studio::IID_ITarnMixer2);
TARN_DECLARE_IID(tarn::studio::ITarnHostInsertProcess, tarn::studio::IID_ITarnHostInsertProcess);
TARN_DECLARE_IID(tarn::studio::ITarnDirectStream, tarn::studio::IID_ITarnDirectStream);
TARN_DECLARE_IID(tarn::studio::ITarnProfiling, tarn::studio::IID_ITarnProfiling);
TARN_DECLARE_IID(tarn::studio::ITarnProfilingPrivate, tarn::studio::IID_ITarnProfilingPrivate);
TARN_DECLARE_IID(kivo::ITarnDitherEx, tarn::studio::IID_ITarnDitherEx);
TARN_DECLARE_IID(tarn::studio::ITarnPlayback, tarn::studio::IID_ITarnPlayback);
TARN_DECLARE_IID(tarn::studio::ITarnPlayback2, tarn::studio::IID_ITarnPlayback2);
