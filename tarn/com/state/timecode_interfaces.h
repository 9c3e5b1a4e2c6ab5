#pragma once
// The manager's timecode and sync interfaces beside the type library's, and the host-side
// extensions it asks its sinks and sync clients for. One table per family: later versions add
// their methods after the earlier ones.
//
// Reference rules: a sink or client handed to the manager is AddRef'd while the manager keeps
// it and Released when dropped; a sink handed out (GetTimeCodeAdviseSink,
// GetBoardTimeCodeAdviseSink) is AddRef'd for the caller.

#include "platform/com/unknown.h"
#include "tarn/studio/studio_interfaces.h"
#include "tarn/typelib/tarnlib.h"

// ITarnTimeCode's settings of the timecode board, positions 34 to 43.
class ITarnTimeCode2 : public ITarnTimeCode {
public:
    virtual HRESULT SetBurnIn(BYTE position, BYTE flags, BYTE size) = 0;
    virtual HRESULT GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) = 0;
    virtual HRESULT SetLtcOutputLevel(BYTE level) = 0;
    virtual HRESULT GetLtcOutputLevel(BYTE* level) = 0;
    virtual HRESULT SetVitcOutputLines(BYTE first, BYTE second) = 0;
    virtual HRESULT GetVitcOutputLines(BYTE* first, BYTE* second) = 0;
    virtual HRESULT SetVitcInputLines(BYTE first, BYTE second) = 0;
    virtual HRESULT GetVitcInputLines(BYTE* first, BYTE* second) = 0;
    // Mode 1: the LTC output follows the studios' transport and is muted otherwise.
    virtual HRESULT SetLtcOutputMode(LONG mode) = 0;
    virtual HRESULT GetLtcOutputMode(LONG* mode) = 0;

protected:
    ~ITarnTimeCode2() = default;
};

// Positions 44 to 63: what the board supports and its pass-through values.
class ITarnTimeCode3 : public ITarnTimeCode2 {
public:
    virtual HRESULT IsVitcInputSupported(LONG* supported) = 0;
    virtual HRESULT IsVitcOutputSupported(LONG* supported) = 0;
    virtual HRESULT IsBurnInSupported(LONG* supported) = 0;
    virtual HRESULT SetTimeCodeByteA(BYTE value) = 0;
    virtual HRESULT GetTimeCodeByteA(BYTE* value) = 0;
    virtual HRESULT SetTimeCodeByteB(BYTE value) = 0;
    virtual HRESULT GetTimeCodeByteB(BYTE* value) = 0;
    virtual HRESULT SetTimeCodeByteC(BYTE value) = 0;
    virtual HRESULT GetTimeCodeByteC(BYTE* value) = 0;
    virtual HRESULT GetTimeCodeBoardStatus(ULONG* status) = 0;
    virtual HRESULT IsVideoFormatSupported(tagTarnVideoFormat format, LONG* supported) = 0;
    virtual HRESULT IsFrameRateSupported(tagTarnFrameRate rate, LONG* supported) = 0;
    virtual HRESULT IsReferenceSourceSupported(tagTarnReferenceSource source, LONG* supported) = 0;
    virtual HRESULT IsTimeCodeSourceSupported(tagTarnTimeCodeSource source, LONG* supported) = 0;
    virtual HRESULT SetTimeCodeValueD(LONG value) = 0;
    virtual HRESULT GetTimeCodeValueD(LONG* value) = 0;
    virtual HRESULT GetTimeCodeValueE(LONG* value) = 0;
    virtual HRESULT GetCurrentReferenceSource(tagTarnReferenceSource* source) = 0;
    // Task memory, freed by the caller.
    virtual HRESULT GetReferenceSourceName(LPWSTR* name) = 0;
    virtual HRESULT GetReferenceStatus(LONG* locked, LPWSTR* text) = 0;

protected:
    ~ITarnTimeCode3() = default;
};

class ITarnTimeCodeGenerator : public IUnknown {
public:
    virtual HRESULT GetGeneratorInfo(ULONG* first, ULONG* second) = 0;
    // A level in dB; see the manager for the byte the board receives.
    virtual HRESULT SetGeneratorLevel(LONG level) = 0;
    virtual HRESULT OutputLTCTimeCode(LONGLONG tics) = 0;

protected:
    ~ITarnTimeCodeGenerator() = default;
};

// The timecode settings of one board, the board index first.
class ITarnPrivateTimeCode : public IUnknown {
public:
    virtual HRESULT StartBoardTimeCode(ULONG board) = 0;
    virtual HRESULT StopBoardTimeCode(ULONG board) = 0;
    virtual HRESULT IsBoardTimeCodePresent(ULONG board, LONG* present) = 0;
    virtual HRESULT SetBoardFrameRate(ULONG board, tagTarnFrameRate rate) = 0;
    virtual HRESULT GetBoardFrameRate(ULONG board, tagTarnFrameRate* rate) = 0;
    virtual HRESULT SetBoardVideoFormat(ULONG board, tagTarnVideoFormat format) = 0;
    virtual HRESULT GetBoardVideoFormat(ULONG board, tagTarnVideoFormat* format) = 0;
    virtual HRESULT SetBoardReferenceSource(ULONG board, tagTarnReferenceSource source) = 0;
    virtual HRESULT GetBoardReferenceSource(ULONG board, tagTarnReferenceSource* source) = 0;
    virtual HRESULT Reserved12(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved13(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved14(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved15(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved16(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved17(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved18(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT SetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink* sink) = 0;
    virtual HRESULT GetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink** sink) = 0;
    virtual HRESULT Reserved21(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved22(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved23(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved24(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved25(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved26(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved27(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved28(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved29(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved30(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved31(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved32(ULONG board, ULONG_PTR value) = 0;
    virtual HRESULT Reserved33(ULONG board, ULONG_PTR value, ULONG_PTR more) = 0;

protected:
    ~ITarnPrivateTimeCode() = default;
};

// The timecode and video-sync board's settings: one table of twelve methods.
class ITarnVarda : public IUnknown {
public:
    virtual HRESULT SetVideoConfiguration(BYTE flags, BYTE value) = 0;
    virtual HRESULT SetBurnIn(BYTE position, BYTE flags, BYTE size) = 0;
    virtual HRESULT SetLtcOutputLevel(BYTE level) = 0;
    virtual HRESULT SetVitcOutputLines(BYTE first, BYTE second) = 0;
    virtual HRESULT SetVitcInputLines(BYTE first, BYTE second) = 0;
    virtual HRESULT SetLtcOutputMode(LONG mode) = 0;
    virtual HRESULT GetVideoConfiguration(BYTE* flags, BYTE* value) = 0;
    virtual HRESULT GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) = 0;
    virtual HRESULT GetLtcOutputLevel(BYTE* level) = 0;
    virtual HRESULT GetVitcOutputLines(BYTE* first, BYTE* second) = 0;
    virtual HRESULT GetVitcInputLines(BYTE* first, BYTE* second) = 0;
    virtual HRESULT GetLtcOutputMode(LONG* mode) = 0;

protected:
    ~ITarnVarda() = default;
};
class ITarnVardaEx : public ITarnVarda {
protected:
    ~ITarnVardaEx() = default;
};

// Playback clients: the studios (ITarnPlaybackClient, declared with the studio object).
class ITarnSyncServer2 : public ITarnSyncServer {
public:
    virtual HRESULT RegisterPlaybackClient(tarn::studio::ITarnPlaybackClient* client) = 0;
    virtual HRESULT RevokePlaybackClient(tarn::studio::ITarnPlaybackClient* client) = 0;

protected:
    ~ITarnSyncServer2() = default;
};

// Handed out only while playback interrupts run.
class ITarnPlaybackInterruptManager : public IUnknown {
public:
    virtual HRESULT IsPlaybackInterruptEnabled(LONG* enabled) = 0;
    // Task memory, freed by the caller.
    virtual HRESULT GetPlaybackInterruptEventName(LPWSTR* name) = 0;
    virtual HRESULT GetPlaybackPeriodSize(ULONG* samples) = 0;

protected:
    ~ITarnPlaybackInterruptManager() = default;
};

// ---- asked of the host's sinks and clients ----

// A sink that wants its board's index with each interrupt.
class ITarnTimeCodeAdviseSink2 : public IUnknown {
public:
    virtual HRESULT OnBoardTcInterrupt(ULONG board, LONGLONG lxi, LONGLONG lri, LONGLONG vli,
                                       BYTE* ltc, BYTE* vitc, ULONG count) = 0;
    // Not called by the manager.
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT OnBoardMidFrameInterrupt(ULONG board, LONGLONG stamp, ULONG count) = 0;

protected:
    ~ITarnTimeCodeAdviseSink2() = default;
};

// The main sink's mid-frame interrupt and its list of external timecode sources.
class ITarnTimeCodeAdviseSink3 : public ITarnTimeCodeAdviseSink {
public:
    virtual HRESULT OnMidFrameInterrupt(LONGLONG stamp, ULONG count) = 0;
    virtual HRESULT SelectExternalSource(ULONG index) = 0;
    virtual HRESULT GetExternalSource(ULONG* index) = 0;
    // The array and every string are task memory that the caller frees.
    virtual HRESULT ListExternalSources(LPWSTR** names, ULONG* count) = 0;

protected:
    ~ITarnTimeCodeAdviseSink3() = default;
};

class ITarnSyncClient2 : public ITarnSyncClient {
public:
    virtual HRESULT OnMidFrameInterrupt(LONGLONG stamp, ULONG count) = 0;

protected:
    ~ITarnSyncClient2() = default;
};

// {2FEF0820-CE5F-4EAE-BDAB-EFC9920F793A}
inline constexpr IID IID_ITarnTimeCodeAdviseSink2{
    0x2FEF0820, 0xCE5F, 0x4EAE, {0xBD, 0xAB, 0xEF, 0xC9, 0x92, 0x0F, 0x79, 0x3A}};
// {3CEC9B2C-44C8-410E-AF3F-1064999F8E4B}
inline constexpr IID IID_ITarnTimeCodeAdviseSink3{
    0x3CEC9B2C, 0x44C8, 0x410E, {0xAF, 0x3F, 0x10, 0x64, 0x99, 0x9F, 0x8E, 0x4B}};
// {07AFC552-3562-4468-8AA7-BFE3CB739EB4}
inline constexpr IID IID_ITarnSyncClient2{
    0x07AFC552, 0x3562, 0x4468, {0x8A, 0xA7, 0xBF, 0xE3, 0xCB, 0x73, 0x9E, 0xB4}};
TARN_DECLARE_IID(ITarnTimeCodeAdviseSink2, IID_ITarnTimeCodeAdviseSink2);
TARN_DECLARE_IID(ITarnTimeCodeAdviseSink3, IID_ITarnTimeCodeAdviseSink3);
TARN_DECLARE_IID(ITarnSyncClient2, IID_ITarnSyncClient2);
