/*
 * Declares the part of the manager that takes in the boards' timecode and sync interrupts and
 * hands them on to registered clients. A handler's timecode thread enters through a static
 * callback whose context identifies the board, and the LTC and VITC inputs pass that board's
 * tracker before they are distributed. Sync clients and playback clients sit in separate lists,
 * and the playback interrupts are built on the second one. Client calls and those threads meet in
 * this one object, so much of its shared state is atomic or sits beside a mutex. The playback
 * thread has its own start and stop calls and does not begin with construction.
 */
#pragma once
// The manager's time code facet: timecode reading and generation, the sync server its
// clients register with, the manager's own sync client, and ITarnManager's sync-source and
// timecode-event operations.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/ipc/named_event.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/com/timecode/playback_interrupts.h"
#include "tarn/com/timecode/sync_clients.h"
#include "tarn/com/timecode/timecode_selection.h"
#include "tarn/com/timecode/timecode_tracker.h"
#include "tarn/kernel/kernel_handler.h"

namespace tarn::com {

// ManagerFacet supplies m_state and the constructors. The sync-source and event-name methods carry
// no override because ITarnManager9 is not among these bases, so the compiler will not notice if
// one of their signatures drifts away from that interface.
class CManagerTimeCode : public ManagerFacet<ITarnSyncServer2, ITarnSyncClient, ITarnTimeCode3,
                                             ITarnTimeCodeGenerator, ITarnPrivateTimeCode,
                                             ITarnPlaybackInterruptManager> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: sync sources and the timecode events
    HRESULT SetSyncSource(tagTarnSyncSource);
    // Returns the source remembered in the manager state without asking a board, so it reports
    // what was requested and not what the hardware follows at the moment.
    HRESULT GetSyncSource(tagTarnSyncSource*);
    // The two results can come from different boards: the signal is read from the first board with
    // master sync enabled, the lock state from board 0.
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*);
    // The name comes back as a CoTaskMemAlloc copy, so the caller owns it and frees it with
    // CoTaskMemFree. The mid-frame variant works the same way.
    HRESULT GetTimeCodeEventName(LPWSTR*);
    // Goes to the main handler alone, not to each board, and fails when there is no main handler.
    HRESULT EnableWorkClock2FS(LONG);
    HRESULT IsWorkClock2FSEnabled(LONG*);
    HRESULT GetMidFrameTimeCodeEventName(LPWSTR*);
    HRESULT GetSyncSourceName(ULONG, tagTarnSyncSource, LPWSTR*);
    // Board 0 is accepted even by an engine without boards, where the main handler answers;
    // another number needs a handler of its own.
    HRESULT ListSyncSources(ULONG, tagTarnSyncSource**, ULONG*);
    // ITarnTimeCode
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT IsTimeCodePresent(LONG* present) override;
    HRESULT SetFrameRate(tagTarnFrameRate rate) override;
    HRESULT GetFrameRate(tagTarnFrameRate* rate) override;
    HRESULT SetVideoFormat(tagTarnVideoFormat format) override;
    HRESULT GetVideoFormat(tagTarnVideoFormat* format) override;
    HRESULT SetReferenceSource(tagTarnReferenceSource source) override;
    HRESULT GetReferenceSource(tagTarnReferenceSource* source) override;
    HRESULT SetTimeCodeSource(tagTarnTimeCodeSource source) override;
    HRESULT GetTimeCodeSource(tagTarnTimeCodeSource* source) override;
    HRESULT GetRealTimeCodeSource(tagTarnTimeCodeSource* source) override;
    HRESULT GetCurrentLTC(LONGLONG* frames) override;
    HRESULT GetCurrentVITC(LONGLONG* frames) override;
    HRESULT GetCurrentExternalTC(LONGLONG* frames) override;
    HRESULT GetRealCurrentTC(LONGLONG* frames) override;
    HRESULT SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink* sink) override;
    // By COM rules the sink handed out carries a reference that the caller must release;
    // AcquireSink below returns one already counted for that purpose.
    HRESULT GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink** sink) override;
    HRESULT GetCurrentLTCTics(LONGLONG* tics) override;
    HRESULT GetCurrentVITCTics(LONGLONG* tics) override;
    HRESULT GetCurrentExternalTCTics(LONGLONG* tics) override;
    HRESULT GetRealCurrentTCTics(LONGLONG* tics) override;
    HRESULT GetCurrentLTCFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetCurrentVITCFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetCurrentExternalTCFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetRealCurrentFrameRate(tagTarnFrameRate* rate) override;
    HRESULT GetCurrentLTCDropFrame(LONG* drop) override;
    HRESULT GetCurrentVITCDropFrame(LONG* drop) override;
    HRESULT GetCurrentExternalTCDropFrame(LONG* drop) override;
    HRESULT GetRealCurrentDropFrame(LONG* drop) override;
    HRESULT GetRealFrameRate(FLOAT* rate, LONG* drop) override;
    // ITarnTimeCode2
    HRESULT SetBurnIn(BYTE position, BYTE flags, BYTE size) override;
    HRESULT GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) override;
    HRESULT SetLtcOutputLevel(BYTE level) override;
    HRESULT GetLtcOutputLevel(BYTE* level) override;
    HRESULT SetVitcOutputLines(BYTE first, BYTE second) override;
    HRESULT GetVitcOutputLines(BYTE* first, BYTE* second) override;
    HRESULT SetVitcInputLines(BYTE first, BYTE second) override;
    HRESULT GetVitcInputLines(BYTE* first, BYTE* second) override;
    HRESULT SetLtcOutputMode(LONG mode) override;
    HRESULT GetLtcOutputMode(LONG* mode) override;
    // ITarnTimeCode3
    HRESULT IsVitcInputSupported(LONG* supported) override;
    HRESULT IsVitcOutputSupported(LONG* supported) override;
    HRESULT IsBurnInSupported(LONG* supported) override;
    HRESULT SetTimeCodeByteA(BYTE value) override;
    HRESULT GetTimeCodeByteA(BYTE* value) override;
    HRESULT SetTimeCodeByteB(BYTE value) override;
    HRESULT GetTimeCodeByteB(BYTE* value) override;
    HRESULT SetTimeCodeByteC(BYTE value) override;
    HRESULT GetTimeCodeByteC(BYTE* value) override;
    HRESULT GetTimeCodeBoardStatus(ULONG* status) override;
    HRESULT IsVideoFormatSupported(tagTarnVideoFormat format, LONG* supported) override;
    HRESULT IsFrameRateSupported(tagTarnFrameRate rate, LONG* supported) override;
    HRESULT IsReferenceSourceSupported(tagTarnReferenceSource source, LONG* supported) override;
    HRESULT IsTimeCodeSourceSupported(tagTarnTimeCodeSource source, LONG* supported) override;
    HRESULT SetTimeCodeValueD(LONG value) override;
    HRESULT GetTimeCodeValueD(LONG* value) override;
    HRESULT GetTimeCodeValueE(LONG* value) override;
    HRESULT GetCurrentReferenceSource(tagTarnReferenceSource* source) override;
    HRESULT GetReferenceSourceName(LPWSTR* name) override;
    HRESULT GetReferenceStatus(LONG* locked, LPWSTR* text) override;
    // ITarnTimeCodeGenerator
    HRESULT GetGeneratorInfo(ULONG* first, ULONG* second) override;
    HRESULT SetGeneratorLevel(LONG level) override;
    HRESULT OutputLTCTimeCode(LONGLONG tics) override;
    // ITarnPrivateTimeCode
    HRESULT StartBoardTimeCode(ULONG board) override;
    HRESULT StopBoardTimeCode(ULONG board) override;
    HRESULT IsBoardTimeCodePresent(ULONG board, LONG* present) override;
    HRESULT SetBoardFrameRate(ULONG board, tagTarnFrameRate rate) override;
    HRESULT GetBoardFrameRate(ULONG board, tagTarnFrameRate* rate) override;
    HRESULT SetBoardVideoFormat(ULONG board, tagTarnVideoFormat format) override;
    HRESULT GetBoardVideoFormat(ULONG board, tagTarnVideoFormat* format) override;
    HRESULT SetBoardReferenceSource(ULONG board, tagTarnReferenceSource source) override;
    HRESULT GetBoardReferenceSource(ULONG board, tagTarnReferenceSource* source) override;
    HRESULT SetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink* sink) override;
    HRESULT GetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink** sink) override;
    // Positions 12 to 18 and 21 to 33 are reserved: E_NOTIMPL under the guard.
#define TARN_PRIVATE_TIMECODE_NOTIMPL(n) \
    HRESULT Reserved##n(ULONG, ULONG_PTR) override { return NotImplemented(); }
    // The macro pastes the number into the method name, so this line defines Reserved12. The list
    // skips 19 and 20, and Reserved33 is written out because it takes a third argument. Since each
    // stub is an override, a number or parameter list that the interface does not declare stops
    // the build.
    TARN_PRIVATE_TIMECODE_NOTIMPL(12)
    TARN_PRIVATE_TIMECODE_NOTIMPL(13)
    TARN_PRIVATE_TIMECODE_NOTIMPL(14)
    TARN_PRIVATE_TIMECODE_NOTIMPL(15)
    TARN_PRIVATE_TIMECODE_NOTIMPL(16)
    TARN_PRIVATE_TIMECODE_NOTIMPL(17)
    TARN_PRIVATE_TIMECODE_NOTIMPL(18)
    TARN_PRIVATE_TIMECODE_NOTIMPL(21)
    TARN_PRIVATE_TIMECODE_NOTIMPL(22)
    TARN_PRIVATE_TIMECODE_NOTIMPL(23)
    TARN_PRIVATE_TIMECODE_NOTIMPL(24)
    TARN_PRIVATE_TIMECODE_NOTIMPL(25)
    TARN_PRIVATE_TIMECODE_NOTIMPL(26)
    TARN_PRIVATE_TIMECODE_NOTIMPL(27)
    TARN_PRIVATE_TIMECODE_NOTIMPL(28)
    TARN_PRIVATE_TIMECODE_NOTIMPL(29)
    TARN_PRIVATE_TIMECODE_NOTIMPL(30)
    TARN_PRIVATE_TIMECODE_NOTIMPL(31)
    TARN_PRIVATE_TIMECODE_NOTIMPL(32)
#undef TARN_PRIVATE_TIMECODE_NOTIMPL
    HRESULT Reserved33(ULONG, ULONG_PTR, ULONG_PTR) override { return NotImplemented(); }
    // ITarnSyncServer, ITarnSyncServer2
    HRESULT RegisterClient(ITarnSyncClient* client) override;
    HRESULT RevokeClient(ITarnSyncClient* client) override;
    HRESULT RegisterPlaybackClient(studio::ITarnPlaybackClient* client) override;
    HRESULT RevokePlaybackClient(studio::ITarnPlaybackClient* client) override;
    // ITarnSyncClient: the host's own sync interrupt is board 0's.
    HRESULT OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc, BYTE* vitc,
                            ULONG count) override;
    HRESULT OnIdle() override;
    // ITarnPlaybackInterruptManager
    HRESULT IsPlaybackInterruptEnabled(LONG* enabled) override;
    HRESULT GetPlaybackInterruptEventName(LPWSTR* name) override;
    HRESULT GetPlaybackPeriodSize(ULONG* samples) override;

    // ---- what the other facets and the handlers' timecode threads use ----
    // One sync interrupt of a board, and one mid-frame interrupt.
    HRESULT OnBoardSyncInterrupt(ULONG board, LONGLONG lxi, LONGLONG lri, LONGLONG vli,
                                 BYTE* ltc, BYTE* vitc, ULONG count);
    HRESULT OnMidFrameInterrupt(ULONG board, LONGLONG stamp, ULONG count);
    // Board 0's interrupts, raw, for the engine's VirtualASIO clients; E_FAIL in render mode,
    // with VirtualASIO off or without a handler.
    HRESULT PassTimeCodeToVirtualASIO(LONGLONG lxi, LONGLONG lri, LONGLONG vli, ULONG ltcSize,
                                      const BYTE* ltc, ULONG vitcSize, const BYTE* vitc,
                                      ULONG count);
    HRESULT PassMidFrameToVirtualASIO(LONGLONG stamp, ULONG count);
    // The main handler's frame rate; 1 (PAL) without one.
    tagTarnFrameRate GetCurrentFrameRate();
    HRESULT SendLTCTimeCode(LONGLONG tics);
    // The studios' transport asks for the LTC output (only in LTC-output mode 1).
    HRESULT RequestTimeCodeOutput(LONG requested, LONG applyNow);
    // Asks the selection directly and does not enter the manager's call guard, so it also answers
    // where a guarded call would be refused.
    bool IsTimeCodeRunning() const { return m_selection.IsRunning(); }
    HRESULT SetExternalTimeCodeSource(ULONG index);
    HRESULT GetExternalTimeCodeSource(ULONG* index);
    HRESULT ListExternalTimeCodeSources(LPWSTR** names, ULONG* count);
    // The initialisation starts the playback-interrupt thread when enabled; the teardown stops it.
    HRESULT StartPlaybackInterruptThread();
    void StopPlaybackInterruptThread();
    // The presence of the playback block serves as the running flag; there is no separate boolean
    // to keep in step with it.
    bool PlaybackInterruptsRunning() const { return m_playback.Block() != nullptr; }
    // A single atomic load, so any thread may poll it without a lock. The value can be out of date
    // as soon as it is returned.
    ULONG InterruptCount() const { return m_nInterruptCount.load(); }
    std::size_t SyncClientCount() const { return m_lstSyncClients.Count(); }
    std::size_t PlaybackClientCount() const { return m_lstPlaybackClients.Count(); }
    // Hands out a mutable reference, so callers can change the selection in place, whereas the
    // playback interrupts below are exposed as const and can only be inspected.
    CTimeCodeSelection& Selection() { return m_selection; }
    const CPlaybackInterrupts& PlaybackInterrupts() const { return m_playback; }
    // The callback the handlers' timecode threads call; `context` is a board's context.
    static HRESULT OnBoardTimeCodeInterrupt(void* context, ULONG frameTick, ULONG tickLow,
                                            ULONG tickHigh, ULONG ltcLow, ULONG ltcHigh,
                                            ULONG vliLow, ULONG vliHigh, ULONG ltcSequence,
                                            const ULONGLONG* ltcWord, ULONG vliSequence,
                                            const ULONGLONG* vliWord, ULONG frameNumber);
    // Static for the same reason as the callback above: a plain function pointer carries no
    // object, so the context is the only way back to the facet and the board.
    static HRESULT OnSecondTimeCodeCallback(void* context);
    // A sync interrupt's LTC and VITC inputs pass the board's trackers before the distribution.
    HRESULT OnBoardFrameInterrupt(ULONG board, LONGLONG lxi, LONGLONG lri, ULONG ltcCount,
                                  BYTE* ltc, LONGLONG vli, ULONG vliCount, BYTE* vitc,
                                  ULONG count);
    // The platform's LTC reader (1 to 4), which sets the trackers' shift.
    LONG TimeCodeReaderVariant();
    // Uses at(), so a board number of kMaxBoards or more throws std::out_of_range instead of
    // reading past the array. The result is a reference to the live tracker, not a snapshot.
    const CBoardTimeCodeTracker& Tracker(ULONG board) const { return m_trackers.at(board); }
    // The untyped pointer to give a handler along with the static callbacks. It has to stay valid
    // for as long as that handler's thread can still call.
    void* BoardContext(ULONG board);
    // The speed factor of the varispeed mode, read from the platform's settings; until it is
    // given, frame rates are reported at nominal speed.
    using VarispeedFactorReader = float (*)(CManagerState& state);
    // The pointer is neither atomic nor locked here, so install the reader before another thread
    // can be using it.
    void SetVarispeedFactorReader(VarispeedFactorReader reader) { m_varispeedFactor = reader; }

    // The advise sinks are raw pointers, so destroying the array releases no reference. One that
    // is still held at this point can only be dropped by explicit code.
    ~CManagerTimeCode();

private:
    // Where the VirtualASIO timecode goes: the Tessel handler, else the main one; null in render
    // mode or with VirtualASIO off.
    kernel::CKernelHandler* VirtualASIOHandler() const;
    // Joins the facet and a board number in one object, because a callback has room for a single
    // void pointer. Both fields start empty and must be filled in before the address is given to a
    // thread.
    struct BoardContext_ {
        CManagerTimeCode* manager = nullptr;
        ULONG board = 0;
    };

    HRESULT NotImplemented();
    // The board's sink with a reference for the caller, or null.
    ITarnTimeCodeAdviseSink* AcquireSink(ULONG board);
    void StoreSink(ULONG board, ITarnTimeCodeAdviseSink* sink);
    HRESULT FrameGetter(const TimeCodeReading& reading, LONGLONG* frames);
    HRESULT SetFrameRateOn(kernel::CKernelHandler* handler, tagTarnFrameRate rate,
                           bool checkSupport);
    // Board-0 LTC output switching after the clients were called.
    void SwitchLtcOutput();
    kernel::CKernelHandler* TimeCodeHandler(ULONG board);

    CClientList<ITarnSyncClient> m_lstSyncClients;
    PlaybackClientList m_lstPlaybackClients;
    // Must stay declared after m_lstPlaybackClients, from which it is constructed. Members are
    // initialised in declaration order and destroyed in reverse, so the list exists before this
    // object and outlives it.
    CPlaybackInterrupts m_playback{m_lstPlaybackClients};
    // Null until an event is created, so code that signals it has to check first.
    std::unique_ptr<platform::NamedEvent> m_hInterruptEvent;
    CTimeCodeSelection m_selection;
    std::mutex m_csSinks;
    // One slot per possible board, null where no sink is set. The pointers are not smart pointers,
    // so each replacement has to balance AddRef and Release by hand.
    std::array<ITarnTimeCodeAdviseSink*, kMaxBoards> m_pTimeCodeAdviseSinks{};
    std::array<CBoardTimeCodeTracker, kMaxBoards> m_trackers{};
    // Stored inside the facet, so the elements' addresses stay fixed for its lifetime. A thread
    // that was given one must have ended before the facet is destroyed.
    std::array<BoardContext_, kMaxBoards> m_contexts{};
    std::mutex m_csSettings;
    // This array and the three below hold settings of two or three bytes with no atomicity of
    // their own. Without a lock around the whole group, a reader could see two calls mixed, for
    // example a new burn-in position with the old size.
    std::array<BYTE, 2> m_abVideoConfiguration{};
    std::array<BYTE, 3> m_abBurnIn{};
    std::array<BYTE, 2> m_abVitcOutputLines{};
    std::array<BYTE, 2> m_abVitcInputLines{};
    // Starts at 0, and the transport's output requests count only in mode 1, so they have no
    // effect until SetLtcOutputMode selects that mode.
    std::atomic<LONG> m_nLtcOutputMode{0};
    // Starts at 12, unlike the zeroed settings around it, so a level is defined before a client
    // sets one.
    std::atomic<BYTE> m_bLtcOutputLevel{12};
    // The request is kept apart from the active state below because the switch is made later, by
    // SwitchLtcOutput after the clients were called. Each flag is atomic by itself, but the three
    // do not change as one unit.
    std::atomic<LONG> m_bLtcOutputRequested{0};
    std::atomic<LONG> m_bLtcOutputActive{0};
    std::atomic<LONG> m_bLtcOutputApplyNow{0};
    // Unsigned and 32 bits wide, so 4294967295 is followed by 0. Compare two readings by unsigned
    // subtraction and not by which is larger.
    std::atomic<ULONG> m_nInterruptCount{0};
    // Null means that no reader is installed, so check it before calling; rates are then nominal.
    VarispeedFactorReader m_varispeedFactor = nullptr;

public:
    // ITarnVardaEx's own pair, answered for the cards facet.
    HRESULT SetVideoConfiguration(BYTE flags, BYTE value);
    HRESULT GetVideoConfiguration(BYTE* flags, BYTE* value);
};

}  // namespace tarn::com
