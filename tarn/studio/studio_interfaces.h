#pragma once
// Interfaces of the studio object that the type library does not carry, and the effect-side
// links the studio hands its own interfaces to. Their identifiers are the system's own where it
// has fixed them, ours otherwise.

#include "platform/com/unknown.h"
#include "tarn/typelib/kernel_links.h"
#include "tarn/typelib/tarnlib_manager.h"
#include "tarn/typelib/tarnlib_studio.h"

namespace tarn::studio {

// Called by the manager's playback-interrupt thread on every playback interrupt.
class ITarnPlaybackClient : public IUnknown {
public:
    virtual HRESULT OnPlaybackInterrupt(ULONG periodCount, LONGLONG position) = 0;

protected:
    ~ITarnPlaybackClient() = default;
};

// A host object that receives the studio's Pellix log records.
class ITarnPellixLogger : public IUnknown {
public:
    // The metering configuration: the stereo and the surround meter's layouts and the rate.
    virtual HRESULT InitLogger(ULONG stereoLayout, ULONG stereoChannels, ULONG surroundLayout,
                               ULONG surroundChannels, ULONG samplingRate, ULONG reserved) = 0;
    // One record of the stereo meter, then of the surround meter: a data-unit array.
    virtual HRESULT LogStereo(IUnknown* dataUnits) = 0;
    virtual HRESULT LogSurround(IUnknown* dataUnits) = 0;

protected:
    ~ITarnPellixLogger() = default;
};

class ITarnPellixLoggerServer : public IUnknown {
public:
    virtual HRESULT RegisterLogger(ITarnPellixLogger* logger) = 0;
    virtual HRESULT UnregisterLogger(ITarnPellixLogger* logger) = 0;
    virtual HRESULT ReinitLoggers() = 0;

protected:
    ~ITarnPellixLoggerServer() = default;
};

// The studio's sink for effects that announce a change of their own.
class ITarnEffectAdviseSink : public IUnknown {
public:
    virtual HRESULT OnEffectChanged() = 0;

protected:
    ~ITarnEffectAdviseSink() = default;
};

// What an effect reads of its studio's transport.
class ITarnStudioTransport : public IUnknown {
public:
    virtual HRESULT GetTransportMode(tagTarnSyncMode* mode) = 0;

protected:
    ~ITarnStudioTransport() = default;
};

// Effect side: told the studio's sampling rate when it is added (declared with the kernel's
// links).
using ::ITarnEffectPrivate;
using ::IID_ITarnEffectPrivate;

// Effect side: follows the studio's transport (given the studio's ITarnStudioTransport, then
// every new transport mode).
class ITarnEffectTransport : public IUnknown {
public:
    virtual HRESULT SetStudioTransport(ITarnStudioTransport* transport) = 0;
    virtual HRESULT OnTransportMode(tagTarnSyncMode mode) = 0;

protected:
    ~ITarnEffectTransport() = default;
};

// Effect side: announces its own changes to the studio's ITarnEffectAdviseSink.
class ITarnEffectNotifier : public IUnknown {
public:
    virtual HRESULT SetEffectAdviseSink(ITarnEffectAdviseSink* sink) = 0;

protected:
    ~ITarnEffectNotifier() = default;
};

// Later versions of the studio's transport interface, one table with ITarnSynchro.
class ITarnSynchroEx : public ITarnSynchro {
public:
    // The output latency in samples: the latency in frames times the samples of one frame.
    virtual HRESULT GetFrameDelay(LONG* samples) = 0;

protected:
    ~ITarnSynchroEx() = default;
};

class ITarnSynchro2 : public ITarnSynchroEx {
public:
    // The play offset, in samples.
    virtual HRESULT SetPlayOffset(LONGLONG samples) = 0;
    virtual HRESULT GetPlayOffset(LONGLONG* samples) = 0;
    // Per-stream delay of streams 0 to 383.
    virtual HRESULT SetStreamDelay(ULONG stream, LONG delay) = 0;
    virtual HRESULT GetStreamDelay(ULONG stream, LONG* delay) = 0;

protected:
    ~ITarnSynchro2() = default;
};

class ITarnSynchro3 : public ITarnSynchro2 {
public:
    // The track mode flag (0 or 1) passed with every playback track state.
    virtual HRESULT SetTrackMode(LONG mode) = 0;
    virtual HRESULT GetTrackMode(LONG* mode) = 0;

protected:
    ~ITarnSynchro3() = default;
};

// The host's count of clips that play at once, read by the automatic scrub quality.
class ITarnClipCounter : public IUnknown {
public:
    virtual HRESULT GetSimultaneousClipCount(ULONG* count) = 0;

protected:
    ~ITarnClipCounter() = default;
};

class ITarnRecordDataClient;

// The host records through it: requests by ticket, delivered through the record data client.
class ITarnRecord : public IUnknown {
public:
    virtual HRESULT SetRecordDataClient(ITarnRecordDataClient* client) = 0;
    virtual HRESULT IsRecordDataClientSet(LONG* set) = 0;
    // Open-ended from wherever record starts.
    virtual HRESULT AddRecordDataRequest(GUID ticket, ULONG stream, tagTarnStreamDataType type,
                                         ULONG bufferSize) = 0;
    // From `start` to `end`, both included.
    virtual HRESULT AddRangedRecordDataRequest(GUID ticket, ULONG stream,
                                               tagTarnStreamDataType type, LONGLONG start,
                                               LONGLONG end, ULONG bufferSize) = 0;
    // Two streams into one buffer, left and right interleaved.
    virtual HRESULT AddInterleavedRecordDataRequest(GUID ticket, ULONG stream1, ULONG stream2,
                                                    tagTarnStreamDataType type,
                                                    ULONG bufferSize) = 0;
    virtual HRESULT AddInterleavedRangedRecordDataRequest(GUID ticket, ULONG stream1,
                                                          ULONG stream2,
                                                          tagTarnStreamDataType type,
                                                          LONGLONG start, LONGLONG end,
                                                          ULONG bufferSize) = 0;
    virtual HRESULT RemoveRecordDataRequests(GUID ticket) = 0;
    // S_OK (0) when no record track stalled since the last call, else 1.
    virtual HRESULT GetRecordStall(LONG* stalled) = 0;
    virtual HRESULT OpenRecordTraceFile(const OLECHAR* path) = 0;

protected:
    ~ITarnRecord() = default;
};

// {7A3E5C11-4B2D-4E8F-9C61-0D2B8E4A7F01}
inline constexpr IID IID_ITarnSynchroEx{
    0x7A3E5C11, 0x4B2D, 0x4E8F, {0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01}};
// {7A3E5C12-4B2D-4E8F-9C61-0D2B8E4A7F01}
inline constexpr IID IID_ITarnSynchro2{
    0x7A3E5C12, 0x4B2D, 0x4E8F, {0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01}};
// {7A3E5C13-4B2D-4E8F-9C61-0D2B8E4A7F01}
inline constexpr IID IID_ITarnSynchro3{
    0x7A3E5C13, 0x4B2D, 0x4E8F, {0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01}};
// {7A3E5C14-4B2D-4E8F-9C61-0D2B8E4A7F01}
inline constexpr IID IID_ITarnClipCounter{
    0x7A3E5C14, 0x4B2D, 0x4E8F, {0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01}};
// {7A3E5C15-4B2D-4E8F-9C61-0D2B8E4A7F01}
inline constexpr IID IID_ITarnRecord{
    0x7A3E5C15, 0x4B2D, 0x4E8F, {0x9C, 0x61, 0x0D, 0x2B, 0x8E, 0x4A, 0x7F, 0x01}};
// {614E9A8B-CB32-11DB-9705-005056C00008}
inline constexpr IID IID_ITarnPlaybackClient{
    0x614E9A8B, 0xCB32, 0x11DB, {0x97, 0x05, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {3C0F6E51-9B2A-4D71-8E43-2F5D1A7C9B10}
inline constexpr IID IID_ITarnPellixLogger{
    0x3C0F6E51, 0x9B2A, 0x4D71, {0x8E, 0x43, 0x2F, 0x5D, 0x1A, 0x7C, 0x9B, 0x10}};
// {3C0F6E52-9B2A-4D71-8E43-2F5D1A7C9B10}
inline constexpr IID IID_ITarnPellixLoggerServer{
    0x3C0F6E52, 0x9B2A, 0x4D71, {0x8E, 0x43, 0x2F, 0x5D, 0x1A, 0x7C, 0x9B, 0x10}};
// {1632C28A-CD92-11DB-9705-005056C00008}
inline constexpr IID IID_ITarnEffectAdviseSink{
    0x1632C28A, 0xCD92, 0x11DB, {0x97, 0x05, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {1FFF7A4A-CD80-11DB-9705-005056C00008}
inline constexpr IID IID_ITarnStudioTransport{
    0x1FFF7A4A, 0xCD80, 0x11DB, {0x97, 0x05, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {A02C8719-CD7F-11DB-9705-005056C00008}
inline constexpr IID IID_ITarnEffectTransport{
    0xA02C8719, 0xCD7F, 0x11DB, {0x97, 0x05, 0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}};
// {5E100956-EF3A-11DB-9707-00E08161165F}
inline constexpr IID IID_ITarnEffectNotifier{
    0x5E100956, 0xEF3A, 0x11DB, {0x97, 0x07, 0x00, 0xE0, 0x81, 0x61, 0x16, 0x5F}};

}  // namespace tarn::studio

TARN_DECLARE_IID(tarn::studio::ITarnSynchroEx, tarn::studio::IID_ITarnSynchroEx);
TARN_DECLARE_IID(tarn::studio::ITarnSynchro2, tarn::studio::IID_ITarnSynchro2);
TARN_DECLARE_IID(tarn::studio::ITarnSynchro3, tarn::studio::IID_ITarnSynchro3);
TARN_DECLARE_IID(tarn::studio::ITarnRecord, tarn::studio::IID_ITarnRecord);
TARN_DECLARE_IID(tarn::studio::ITarnClipCounter, tarn::studio::IID_ITarnClipCounter);
TARN_DECLARE_IID(tarn::studio::ITarnPlaybackClient, tarn::studio::IID_ITarnPlaybackClient);
TARN_DECLARE_IID(tarn::studio::ITarnPellixLogger, tarn::studio::IID_ITarnPellixLogger);
TARN_DECLARE_IID(tarn::studio::ITarnPellixLoggerServer, tarn::studio::IID_ITarnPellixLoggerServer);
TARN_DECLARE_IID(tarn::studio::ITarnEffectAdviseSink, tarn::studio::IID_ITarnEffectAdviseSink);
TARN_DECLARE_IID(tarn::studio::ITarnStudioTransport, tarn::studio::IID_ITarnStudioTransport);
TARN_DECLARE_IID(tarn::studio::ITarnEffectTransport, tarn::studio::IID_ITarnEffectTransport);
TARN_DECLARE_IID(tarn::studio::ITarnEffectNotifier, tarn::studio::IID_ITarnEffectNotifier);
