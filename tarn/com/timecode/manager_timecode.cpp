// The manager's timecode facet: the facade over the kernel handlers' timecode operations, the
// manager's own timecode values and settings, the sync server and the distribution of the sync
// and mid-frame interrupts, the playback-interrupt thread and the LTC output.

#include "tarn/com/timecode/manager_timecode.h"

#include <log4cxx/logger.h>

#include <array>
#include <cstring>
#include <span>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/rtx/objects.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "vncommon/time/rate_helpers.h"
#include "vncommon/time/time_value.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::com {
namespace {

// The largest positive 64-bit value, handed out with S_FALSE by FrameGetter, so a reading that
// holds no timecode cannot be mistaken for frame 0.
constexpr LONGLONG kNoFrame = 0x7FFFFFFFFFFFFFFFLL;

// Shared ending of the plain getters. T is deduced from both arguments, so pointer and value must
// agree exactly, which is why callers cast stored numbers to the enum type of their out pointer.
template <typename T>
HRESULT Put(T* out, T value) {
    if (out == nullptr) return E_INVALIDARG;
    *out = value;
    return S_OK;
}

}  // namespace

// Declares a local called guard that lives to the end of the enclosing scope, so the manager stays
// entered for the rest of the method. It expands to several statements and returns an HRESULT, so
// it cannot be the body of an unbraced if. Methods here call one another while holding it, for
// example SendLTCTimeCode and GetCurrentFrameRate, so nested entry on one thread has to work.
#define TARN_GUARD()                          \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

CManagerTimeCode::~CManagerTimeCode() {
    // The handlers outlive the facets: no timecode thread may call into this one once it goes.
    for (ULONG i = 0; i < kMaxBoards; ++i)
        if (kernel::CKernelHandler* h = m_state.m_pBoardHandlers[i].get()) {
            // Both callbacks must go, because both were given addresses inside this object: the
            // first an entry of m_contexts, the second the object itself.
            h->SetTimeCodeCallback(nullptr, nullptr);
            h->SetSecondTimeCodeCallback(nullptr, nullptr);
        }
    if (kernel::CKernelHandler* h = m_state.m_pTesselHandler.get()) {
        h->SetTimeCodeCallback(nullptr, nullptr);
        h->SetSecondTimeCodeCallback(nullptr, nullptr);
    }
    // The sources of calls are silenced first, and only then are the client lists and sinks
    // dropped, so the references go once nothing registered above can start a new delivery.
    m_playback.Stop();
    m_lstSyncClients.Clear();
    m_lstPlaybackClients.Clear();
    // Storing null releases the one reference that each filled entry holds.
    for (ULONG i = 0; i < kMaxBoards; ++i) StoreSink(i, nullptr);
}

HRESULT CManagerTimeCode::NotImplemented() {
    TARN_GUARD();
    return E_NOTIMPL;
}

// Returns the address of an entry inside this object, which the handler later passes back to
// OnBoardTimeCodeInterrupt. The pointer is therefore good only while the facet lives, and each
// start simply writes the same two values again.
void* CManagerTimeCode::BoardContext(ULONG board) {
    if (board >= kMaxBoards) return nullptr;
    m_contexts[board].manager = this;
    m_contexts[board].board = board;
    return &m_contexts[board];
}

// ---- the host's sinks: one reference per entry ----

ITarnTimeCodeAdviseSink* CManagerTimeCode::AcquireSink(ULONG board) {
    // The caller owns the returned reference and must release it. AddRef happens under the lock,
    // since otherwise StoreSink on another thread could release the last reference between the
    // read of the pointer and the AddRef.
    if (board >= kMaxBoards) return nullptr;
    std::lock_guard lock(m_csSinks);
    ITarnTimeCodeAdviseSink* sink = m_pTimeCodeAdviseSinks[board];
    if (sink != nullptr) sink->AddRef();
    return sink;
}

// Takes its own reference before the swap, so storing the sink that is already there never brings
// its count to zero. The index is not checked here: callers must pass a board below kMaxBoards.
void CManagerTimeCode::StoreSink(ULONG board, ITarnTimeCodeAdviseSink* sink) {
    if (sink != nullptr) sink->AddRef();
    ITarnTimeCodeAdviseSink* old = nullptr;
    {
        std::lock_guard lock(m_csSinks);
        old = std::exchange(m_pTimeCodeAdviseSinks[board], sink);
    }
    // Released outside the lock, because Release may run the host's destructor, and that code
    // could call back into a method that takes m_csSinks.
    if (old != nullptr) old->Release();
}

namespace {
// Holds one reference and drops it at the end of the scope.
template <typename T>
struct Held {
    T* p = nullptr;
    explicit Held(T* q) : p(q) {}
    // A copy would release the same reference twice. Ask can still return a Held by value, because
    // the returned temporary is built directly in the caller's variable.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p != nullptr) p->Release();
    }
    explicit operator bool() const { return p != nullptr; }
    T* operator->() const { return p; }
};
// QueryInterface hands back a pointer with a reference already added, and the Held takes that
// reference over without another AddRef. A null source gives an empty Held, so callers need test
// only the result.
template <typename T, typename From>
Held<T> Ask(From* from) {
    void* out = nullptr;
    // The pointer is cleared on failure even if the object wrote something to it, so Held never
    // releases a reference it was not given.
    if (from == nullptr || FAILED(from->QueryInterface(InterfaceId<T>::value, &out))) out = nullptr;
    return Held<T>(static_cast<T*>(out));
}
}  // namespace

// ---- the facade: ITarnTimeCode ----

HRESULT CManagerTimeCode::Start() {
    // The calls without a board number act on board 0.
    return StartBoardTimeCode(0);
}
HRESULT CManagerTimeCode::Stop() {
    return StopBoardTimeCode(0);
}

HRESULT CManagerTimeCode::IsTimeCodePresent(LONG* present) {
    TARN_GUARD();
    if (present == nullptr) return E_INVALIDARG;
    *present = 0;
    // The answer is set to 0 beforehand and the handler's result is not passed on, so a missing
    // main handler reads as "not present" with S_OK.
    if (kernel::CKernelHandler* h = m_state.MainHandler()) h->IsTimeCodePresent(present);
    return S_OK;
}

// Common path of SetFrameRate, which asks for the support check, and SetBoardFrameRate, which does
// not. The order is support, the sinks' vote, the board, then the notice of the change, so the
// sinks hear of a new rate only after the board has taken it.
HRESULT CManagerTimeCode::SetFrameRateOn(kernel::CKernelHandler* handler, tagTarnFrameRate rate,
                                         bool checkSupport) {
    if (handler == nullptr) return E_FAIL;
    if (checkSupport) {
        LONG supported = 0;
        // A query that fails counts the same as a rate that is not supported.
        if (FAILED(handler->IsFrameRateSupported(rate, &supported)) || supported == 0)
            return E_FAIL;
    }
    // The host's property-page sinks may refuse the change; a refusal is not an error.
    LONG allowed = 1;
    m_state.m_PropertyPageSinks.FireCanEditFrameRate(rate, &allowed, nullptr);
    // The second question is put only if the first left allowed nonzero, so one refusal is enough
    // and a later sink cannot overturn it.
    if (allowed != 0) m_state.m_PropertyPageSinks.FireCanChangeFrameRate(rate, &allowed, nullptr);
    // S_OK therefore does not prove that the rate changed: a caller that needs to know has to read
    // the rate back.
    if (allowed == 0) return S_OK;
    // A board that refuses keeps its rate: nobody is told of a change.
    const HRESULT hr = handler->SetFrameRate(rate);
    if (FAILED(hr)) return hr;
    m_state.m_PropertyPageSinks.FireFrameRateChanged(rate);
    return S_OK;
}

HRESULT CManagerTimeCode::SetFrameRate(tagTarnFrameRate rate) {
    TARN_GUARD();
    return SetFrameRateOn(m_state.MainHandler(), rate, true);
}

// The whole body of a forwarding method: enter the guard, find the main handler, return its
// answer. The argument is pasted after "h->", so it must be a call to a handler method. Pointers
// go through unchecked, which leaves the treatment of null to the handler.
#define TARN_FORWARD_MAIN(call)                        \
    TARN_GUARD();                                      \
    kernel::CKernelHandler* h = m_state.MainHandler(); \
    if (h == nullptr) return E_FAIL;                   \
    return h->call

HRESULT CManagerTimeCode::GetFrameRate(tagTarnFrameRate* rate) {
    TARN_FORWARD_MAIN(GetFrameRate(rate));
}
HRESULT CManagerTimeCode::SetVideoFormat(tagTarnVideoFormat f) {
    TARN_FORWARD_MAIN(SetVideoFormat(f));
}
HRESULT CManagerTimeCode::GetVideoFormat(tagTarnVideoFormat* f) {
    TARN_FORWARD_MAIN(GetVideoFormat(f));
}
HRESULT CManagerTimeCode::SetReferenceSource(tagTarnReferenceSource s) {
    TARN_FORWARD_MAIN(SetReferenceSource(s));
}
HRESULT CManagerTimeCode::GetReferenceSource(tagTarnReferenceSource* s) {
    TARN_FORWARD_MAIN(GetReferenceSource(s));
}
HRESULT CManagerTimeCode::IsVitcInputSupported(LONG* s) {
    TARN_FORWARD_MAIN(IsVitcInputSupported(s));
}
HRESULT CManagerTimeCode::IsVitcOutputSupported(LONG* s) {
    TARN_FORWARD_MAIN(IsVitcOutputSupported(s));
}
HRESULT CManagerTimeCode::IsBurnInSupported(LONG* s) {
    TARN_FORWARD_MAIN(IsBurnInSupported(s));
}
HRESULT CManagerTimeCode::SetTimeCodeByteA(BYTE v) {
    TARN_FORWARD_MAIN(SetTimeCodeByteA(v));
}
HRESULT CManagerTimeCode::SetTimeCodeByteB(BYTE v) {
    TARN_FORWARD_MAIN(SetTimeCodeByteB(v));
}
HRESULT CManagerTimeCode::SetTimeCodeByteC(BYTE v) {
    TARN_FORWARD_MAIN(SetTimeCodeByteC(v));
}
HRESULT CManagerTimeCode::GetTimeCodeBoardStatus(ULONG* s) {
    TARN_FORWARD_MAIN(GetTimeCodeBoardStatus(s));
}
HRESULT CManagerTimeCode::IsVideoFormatSupported(tagTarnVideoFormat f, LONG* s) {
    TARN_FORWARD_MAIN(IsVideoFormatSupported(f, s));
}
HRESULT CManagerTimeCode::IsFrameRateSupported(tagTarnFrameRate r, LONG* s) {
    TARN_FORWARD_MAIN(IsFrameRateSupported(r, s));
}
HRESULT CManagerTimeCode::IsReferenceSourceSupported(tagTarnReferenceSource r, LONG* s) {
    TARN_FORWARD_MAIN(IsReferenceSourceSupported(r, s));
}
HRESULT CManagerTimeCode::IsTimeCodeSourceSupported(tagTarnTimeCodeSource t, LONG* s) {
    TARN_FORWARD_MAIN(IsTimeCodeSourceSupported(t, s));
}
HRESULT CManagerTimeCode::SetTimeCodeValueD(LONG v) {
    TARN_FORWARD_MAIN(SetTimeCodeValueD(v));
}
HRESULT CManagerTimeCode::GetTimeCodeValueD(LONG* v) {
    TARN_FORWARD_MAIN(GetTimeCodeValueD(v));
}
HRESULT CManagerTimeCode::GetTimeCodeValueE(LONG* v) {
    TARN_FORWARD_MAIN(GetTimeCodeValueE(v));
}
HRESULT CManagerTimeCode::GetCurrentReferenceSource(tagTarnReferenceSource* s) {
    TARN_FORWARD_MAIN(GetCurrentReferenceSource(s));
}
HRESULT CManagerTimeCode::GetReferenceSourceName(LPWSTR* n) {
    TARN_FORWARD_MAIN(GetReferenceSourceName(n));
}
HRESULT CManagerTimeCode::GetReferenceStatus(LONG* l, LPWSTR* t) {
    TARN_FORWARD_MAIN(GetReferenceStatus(l, t));
}

namespace {
// The handler answers a 32-bit word where the interface hands out a byte.
HRESULT ByteOut(HRESULT hr, LONG word, BYTE* out) {
    // Keeps the low eight bits only, so a word of 0x1FF comes out as 0xFF. On failure the caller's
    // byte is left as it was.
    if (out != nullptr && SUCCEEDED(hr)) *out = static_cast<BYTE>(word);
    return hr;
}
}  // namespace

HRESULT CManagerTimeCode::GetTimeCodeByteA(BYTE* v) {
    LONG w = 0;
    return ByteOut([&]() -> HRESULT { TARN_FORWARD_MAIN(GetTimeCodeByteA(v ? &w : nullptr)); }(), w,
                   v);
}
HRESULT CManagerTimeCode::GetTimeCodeByteB(BYTE* v) {
    LONG w = 0;
    return ByteOut([&]() -> HRESULT { TARN_FORWARD_MAIN(GetTimeCodeByteB(v ? &w : nullptr)); }(), w,
                   v);
}
HRESULT CManagerTimeCode::GetTimeCodeByteC(BYTE* v) {
    LONG w = 0;
    return ByteOut([&]() -> HRESULT { TARN_FORWARD_MAIN(GetTimeCodeByteC(v ? &w : nullptr)); }(), w,
                   v);
}

HRESULT CManagerTimeCode::SetTimeCodeSource(tagTarnTimeCodeSource source) {
    TARN_GUARD();
    kernel::CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    LONG supported = 0;
    if (FAILED(h->IsTimeCodeSourceSupported(source, &supported)) || supported == 0) return E_FAIL;
    // The handler is only asked whether it supports the source. The choice itself is kept in
    // m_selection, the same object that board 0's sync interrupt updates.
    m_selection.Choose(source);
    return S_OK;
}

HRESULT CManagerTimeCode::GetTimeCodeSource(tagTarnTimeCodeSource* s) {
    // The getters that read m_selection through Put load one stored value and do not enter the
    // guard, so they need no handler and still answer when the guard would refuse entry.
    return Put(s, static_cast<tagTarnTimeCodeSource>(m_selection.source.load()));
}
HRESULT CManagerTimeCode::GetRealTimeCodeSource(tagTarnTimeCodeSource* s) {
    return Put(s, static_cast<tagTarnTimeCodeSource>(m_selection.realSource.load()));
}

// Returns a rate and not an HRESULT, so it cannot use TARN_GUARD. Callers get a usable rate in
// every case, with PAL standing in when the guard refuses, no main handler exists or the query
// fails.
tagTarnFrameRate CManagerTimeCode::GetCurrentFrameRate() {
    CManagerCallGuard guard(m_state.m_guard);
    tagTarnFrameRate rate = TarnFR_PAL;
    kernel::CKernelHandler* h = m_state.MainHandler();
    // PAL is returned explicitly here because a failed GetFrameRate may already have written to
    // rate.
    if (!guard.Entered() || h == nullptr || FAILED(h->GetFrameRate(&rate))) return TarnFR_PAL;
    return rate;
}

// Turns a reading's ticks into a frame count by dividing by the length of one frame. The division
// drops the remainder: if a frame were 400 ticks long, 1000 ticks would give frame 2.
HRESULT CManagerTimeCode::FrameGetter(const TimeCodeReading& reading, LONGLONG* frames) {
    if (frames == nullptr) return E_INVALIDARG;
    // Relaxed order is enough, as this one value is used alone and nothing else is read on the
    // strength of it.
    const LONGLONG tics = reading.tics.load(std::memory_order_relaxed);
    if (tics == CTimeValue::Invalid.GetTicks()) {
        *frames = kNoFrame;
        return S_FALSE;
    }
    // The frame length comes from the main handler's present rate, not from the rate stored with
    // the reading, so the same ticks give another frame number after a rate change.
    const TimeCodeType type = FrameRateToTimeCodeType(GetCurrentFrameRate());
    *frames = tics / CTimeValue::UnitOf[static_cast<std::size_t>(type)].GetTicks();
    return S_OK;
}

HRESULT CManagerTimeCode::GetCurrentLTC(LONGLONG* f) {
    return FrameGetter(m_selection.ltc, f);
}
HRESULT CManagerTimeCode::GetCurrentVITC(LONGLONG* f) {
    return FrameGetter(m_selection.vitc, f);
}
HRESULT CManagerTimeCode::GetCurrentExternalTC(LONGLONG* f) {
    return FrameGetter(m_selection.external, f);
}
HRESULT CManagerTimeCode::GetRealCurrentTC(LONGLONG* f) {
    return FrameGetter(m_selection.real, f);
}
HRESULT CManagerTimeCode::GetCurrentLTCTics(LONGLONG* t) {
    // The tick getters pass the stored value on unexamined. A reading without timecode shows up as
    // the ticks of CTimeValue::Invalid with S_OK, where the frame getters answer kNoFrame with
    // S_FALSE.
    return Put(t, m_selection.ltc.tics.load());
}
HRESULT CManagerTimeCode::GetCurrentVITCTics(LONGLONG* t) {
    return Put(t, m_selection.vitc.tics.load());
}
HRESULT CManagerTimeCode::GetCurrentExternalTCTics(LONGLONG* t) {
    return Put(t, m_selection.external.tics.load());
}
HRESULT CManagerTimeCode::GetRealCurrentTCTics(LONGLONG* t) {
    return Put(t, m_selection.real.tics.load());
}
HRESULT CManagerTimeCode::GetCurrentLTCFrameRate(tagTarnFrameRate* r) {
    return Put(r, static_cast<tagTarnFrameRate>(m_selection.ltc.frameRate.load()));
}
HRESULT CManagerTimeCode::GetCurrentVITCFrameRate(tagTarnFrameRate* r) {
    return Put(r, static_cast<tagTarnFrameRate>(m_selection.vitc.frameRate.load()));
}
HRESULT CManagerTimeCode::GetCurrentExternalTCFrameRate(tagTarnFrameRate* r) {
    return Put(r, static_cast<tagTarnFrameRate>(m_selection.external.frameRate.load()));
}
HRESULT CManagerTimeCode::GetRealCurrentFrameRate(tagTarnFrameRate* r) {
    return Put(r, static_cast<tagTarnFrameRate>(m_selection.real.frameRate.load()));
}
HRESULT CManagerTimeCode::GetCurrentLTCDropFrame(LONG* d) {
    return Put(d, m_selection.ltc.dropFrame.load());
}
HRESULT CManagerTimeCode::GetCurrentVITCDropFrame(LONG* d) {
    return Put(d, m_selection.vitc.dropFrame.load());
}
HRESULT CManagerTimeCode::GetCurrentExternalTCDropFrame(LONG* d) {
    return Put(d, m_selection.external.dropFrame.load());
}
HRESULT CManagerTimeCode::GetRealCurrentDropFrame(LONG* d) {
    return Put(d, m_selection.real.dropFrame.load());
}

// Gives the speed in frames per second, including varispeed. Either pointer may be null if the
// caller wants only the other value.
HRESULT CManagerTimeCode::GetRealFrameRate(FLOAT* rate, LONG* drop) {
    TARN_GUARD();
    kernel::CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    tagTarnFrameRate r = TarnFR_PAL;
    // Sets PAL again, since the failed call may have changed r.
    if (FAILED(h->GetFrameRate(&r))) r = TarnFR_PAL;
    if (drop != nullptr)
        *drop = r == TarnFR_NTSCDROP || r == TarnFR_SMPTEDROP || r == TarnFR_FILM_2398DROP ? 1 : 0;
    // The nominal speed is scaled only when the mode is not nominal and a factor function is set:
    // 25 frames per second with a factor of 1.04 gives 26. The drop-frame answer above depends on
    // the rate alone and is not affected by varispeed.
    float fps = FrameRateToFps(r);
    if (m_state.m_nVarispeedMode != TarnVM_NOMINALSPEED && m_varispeedFactor != nullptr)
        fps *= m_varispeedFactor(m_state);
    if (rate != nullptr) *rate = fps;
    return S_OK;
}

HRESULT CManagerTimeCode::SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink* sink) {
    TARN_GUARD();
    // Entry 0 is shared with SetBoardTimeCodeAdviseSink for board 0, so each call replaces what
    // the other stored. Null removes the sink.
    StoreSink(0, sink);
    return S_OK;
}

HRESULT CManagerTimeCode::GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink** sink) {
    TARN_GUARD();
    // On success the caller receives its own reference and must release it. When no sink is set
    // the answer is a null pointer, still with S_OK.
    if (sink == nullptr) return E_INVALIDARG;
    *sink = AcquireSink(0);
    return S_OK;
}

// ---- settings the manager keeps: ITarnTimeCode2 ----

HRESULT CManagerTimeCode::SetBurnIn(BYTE position, BYTE flags, BYTE size) {
    TARN_GUARD();
    kernel::CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    const HRESULT hr = h->SetBurnIn(position, flags, size);
    // The copy changes only when the handler has accepted the values, so GetBurnIn reports the
    // last accepted setting and not a refused one.
    if (SUCCEEDED(hr)) {
        std::lock_guard lock(m_csSettings);
        m_abBurnIn = {position, flags, size};
    }
    return hr;
}

HRESULT CManagerTimeCode::GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) {
    if (position == nullptr || flags == nullptr || size == nullptr) return E_INVALIDARG;
    // The setter replaces all three bytes under this lock, so a reader cannot get a position from
    // one call and a size from another.
    std::lock_guard lock(m_csSettings);
    *position = m_abBurnIn[0];
    *flags = m_abBurnIn[1];
    *size = m_abBurnIn[2];
    return S_OK;
}

HRESULT CManagerTimeCode::SetLtcOutputLevel(BYTE level) {
    TARN_GUARD();
    kernel::CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    // The level is remembered before the handler is called and whatever the handler answers,
    // because SetGeneratorLevel and SwitchLtcOutput use the stored value later.
    m_bLtcOutputLevel = level;
    // In mode 1 the handler is given 0 here, and the stored level reaches it when SwitchLtcOutput
    // turns the output on.
    return h->SetLtcOutputLevel(m_nLtcOutputMode.load() == 1 ? 0 : level);
}

HRESULT CManagerTimeCode::GetLtcOutputLevel(BYTE* level) {
    return Put(level, m_bLtcOutputLevel.load());
}

// Name is used both for the method defined here and for the handler method it calls, so the two
// must be spelled alike. The pair is remembered only after the handler has accepted it.
#define TARN_LINES_SETTER(Name, member)                       \
    HRESULT CManagerTimeCode::Name(BYTE first, BYTE second) { \
        TARN_GUARD();                                         \
        kernel::CKernelHandler* h = m_state.MainHandler();    \
        if (h == nullptr) return E_FAIL;                      \
        const HRESULT hr = h->Name(first, second);            \
        if (SUCCEEDED(hr)) {                                  \
            std::lock_guard lock(m_csSettings);               \
            member = {first, second};                         \
        }                                                     \
        return hr;                                            \
    }
// Answers from the remembered pair without asking the handler, so it works with no board present.
// The lock keeps both bytes from the same setter call.
#define TARN_PAIR_GETTER(Name, member)                                  \
    HRESULT CManagerTimeCode::Name(BYTE* first, BYTE* second) {         \
        if (first == nullptr || second == nullptr) return E_INVALIDARG; \
        std::lock_guard lock(m_csSettings);                             \
        *first = member[0];                                             \
        *second = member[1];                                            \
        return S_OK;                                                    \
    }
TARN_LINES_SETTER(SetVitcOutputLines, m_abVitcOutputLines)
TARN_LINES_SETTER(SetVitcInputLines, m_abVitcInputLines)
TARN_LINES_SETTER(SetVideoConfiguration, m_abVideoConfiguration)
TARN_PAIR_GETTER(GetVitcOutputLines, m_abVitcOutputLines)
TARN_PAIR_GETTER(GetVitcInputLines, m_abVitcInputLines)
TARN_PAIR_GETTER(GetVideoConfiguration, m_abVideoConfiguration)

HRESULT CManagerTimeCode::SetLtcOutputMode(LONG mode) {
    // Only stores the mode and sends nothing to the handler. The effect shows at the next
    // SetLtcOutputLevel or the next sync interrupt of board 0, and 1 is the only value the code
    // tests for.
    m_nLtcOutputMode = mode;
    return S_OK;
}
HRESULT CManagerTimeCode::GetLtcOutputMode(LONG* mode) {
    return Put(mode, m_nLtcOutputMode.load());
}

// ---- ITarnTimeCodeGenerator ----

HRESULT CManagerTimeCode::GetGeneratorInfo(ULONG* first, ULONG* second) {
    if (first == nullptr || second == nullptr) return E_INVALIDARG;
    *first = 2;
    *second = 0;
    return S_OK;
}

HRESULT CManagerTimeCode::SetGeneratorLevel(LONG level) {
    TARN_GUARD();
    // A missing main handler is not an error here: the mode and the flags below are still cleared
    // and the call succeeds.
    if (kernel::CKernelHandler* h = m_state.MainHandler())
        h->SetLtcOutputLevel(GeneratorLevelByte(level, m_bLtcOutputLevel.load()));
    // Driving the generator ends the mode in which the output follows the transport.
    m_nLtcOutputMode = 0;
    // All three flags are cleared with the mode, so a request left over from before cannot switch
    // the output when mode 1 is set again later.
    m_bLtcOutputRequested = 0;
    m_bLtcOutputActive = 0;
    m_bLtcOutputApplyNow = 0;
    return S_OK;
}

HRESULT CManagerTimeCode::SendLTCTimeCode(LONGLONG tics) {
    TARN_GUARD();
    kernel::CKernelHandler* h = m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    // ToTimeCodeBytes takes a span of exactly 20 bytes, and the array starts as zeros so that no
    // stack content can reach the output.
    BYTE record[20] = {};
    CTimeValue(tics).ToTimeCodeBytes(std::span<BYTE, 20>(record),
                                     FrameRateToTimeCodeType(GetCurrentFrameRate()));
    // The handler's answer is passed on, whereas OutputLTCTimeCode drops it.
    return h->OutputLTCTimeCode(record);
}

// ---- ITarnPrivateTimeCode ----

kernel::CKernelHandler* CManagerTimeCode::TimeCodeHandler(ULONG board) {
    // The platform type is tested as a set of bits. On I/O devices a single handler serves all
    // board numbers, so board plays no part in the choice.
    if ((m_state.m_nPlateformType & TarnPT_IODEVICES) != 0) return m_state.TesselHandler();
    return m_state.BoardHandler(board);
}

HRESULT CManagerTimeCode::StartBoardTimeCode(ULONG board) {
    TARN_GUARD();
    kernel::CKernelHandler* h = TimeCodeHandler(board);
    // The range needs its own test because the I/O device handler is found for any board number,
    // and BoardContext would then return null for one that is too large.
    if (h == nullptr || board >= kMaxBoards) return E_FAIL;
    // Both callbacks are in place before StartTimeCode, so the first interrupt already finds its
    // target. The first gets a context that names the board. The second gets the manager alone,
    // because OnIdle does not depend on a board.
    h->SetTimeCodeCallback(BoardContext(board), &CManagerTimeCode::OnBoardTimeCodeInterrupt);
    h->SetSecondTimeCodeCallback(this, &CManagerTimeCode::OnSecondTimeCodeCallback);
    // A start that failed is said, on every platform.
    return h->StartTimeCode();
}

HRESULT CManagerTimeCode::StopBoardTimeCode(ULONG board) {
    TARN_GUARD();
    kernel::CKernelHandler* h = TimeCodeHandler(board);
    if (h == nullptr) return E_FAIL;
    // Timecode is stopped while the callbacks are still set, and they are removed afterwards. The
    // result of the stop is not reported.
    h->StopTimeCode();
    h->SetTimeCodeCallback(nullptr, nullptr);
    h->SetSecondTimeCodeCallback(nullptr, nullptr);
    return S_OK;
}

HRESULT CManagerTimeCode::IsBoardTimeCodePresent(ULONG board, LONG* present) {
    TARN_GUARD();
    // On I/O devices the board number is ignored and the handler's own result is returned. On
    // other platforms a board in range always gets S_OK, with 0 when it has no handler.
    if ((m_state.m_nPlateformType & TarnPT_IODEVICES) != 0) {
        kernel::CKernelHandler* h = m_state.TesselHandler();
        return h != nullptr ? h->IsTimeCodePresent(present) : E_FAIL;
    }
    if (board >= m_state.BoardCount()) return E_FAIL;
    if (present == nullptr) return E_INVALIDARG;
    *present = 0;
    if (kernel::CKernelHandler* h = m_state.BoardHandler(board)) h->IsTimeCodePresent(present);
    return S_OK;
}

HRESULT CManagerTimeCode::SetBoardFrameRate(ULONG board, tagTarnFrameRate rate) {
    TARN_GUARD();
    // A missing board handler arrives as null and is answered with E_FAIL inside SetFrameRateOn.
    return SetFrameRateOn(m_state.BoardHandler(board), rate, false);
}

// The per-board counterpart of TARN_FORWARD_MAIN. It reads a variable called board, so the
// enclosing method must have a parameter of exactly that name.
#define TARN_FORWARD_BOARD(call)                             \
    TARN_GUARD();                                            \
    kernel::CKernelHandler* h = m_state.BoardHandler(board); \
    if (h == nullptr) return E_FAIL;                         \
    return h->call

HRESULT CManagerTimeCode::GetBoardFrameRate(ULONG board, tagTarnFrameRate* r) {
    TARN_FORWARD_BOARD(GetFrameRate(r));
}
HRESULT CManagerTimeCode::SetBoardVideoFormat(ULONG board, tagTarnVideoFormat f) {
    TARN_FORWARD_BOARD(SetVideoFormat(f));
}
HRESULT CManagerTimeCode::GetBoardVideoFormat(ULONG board, tagTarnVideoFormat* f) {
    TARN_FORWARD_BOARD(GetVideoFormat(f));
}
HRESULT CManagerTimeCode::SetBoardReferenceSource(ULONG board, tagTarnReferenceSource s) {
    TARN_FORWARD_BOARD(SetReferenceSource(s));
}
HRESULT CManagerTimeCode::GetBoardReferenceSource(ULONG board, tagTarnReferenceSource* s) {
    TARN_FORWARD_BOARD(GetReferenceSource(s));
}

HRESULT CManagerTimeCode::SetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink* sink) {
    TARN_GUARD();
    // StoreSink does not check its index, so a board without a handler has to be turned away
    // before the call.
    if (m_state.BoardHandler(board) == nullptr) return E_FAIL;
    StoreSink(board, sink);
    return S_OK;
}

HRESULT CManagerTimeCode::GetBoardTimeCodeAdviseSink(ULONG board, ITarnTimeCodeAdviseSink** sink) {
    TARN_GUARD();
    if (m_state.BoardHandler(board) == nullptr) return E_FAIL;
    if (sink == nullptr) return E_INVALIDARG;
    *sink = AcquireSink(board);
    return S_OK;
}

// ---- the sync server ----

HRESULT CManagerTimeCode::RegisterClient(ITarnSyncClient* client) {
    TARN_GUARD();
    if (client == nullptr) return E_INVALIDARG;
    m_lstSyncClients.Register(client);
    return S_OK;
}

HRESULT CManagerTimeCode::RevokeClient(ITarnSyncClient* client) {
    TARN_GUARD();
    m_lstSyncClients.Revoke(client);
    return S_OK;
}

HRESULT CManagerTimeCode::RegisterPlaybackClient(studio::ITarnPlaybackClient* client) {
    TARN_GUARD();
    // The platform is checked before the pointer, so on this platform even a null client is
    // answered with E_FAIL and not E_INVALIDARG.
    if (m_state.m_nPlateformType == TarnPT_ONDREL) return E_FAIL;
    if (client == nullptr) return E_INVALIDARG;
    m_lstPlaybackClients.Register(client);
    return S_OK;
}

HRESULT CManagerTimeCode::RevokePlaybackClient(studio::ITarnPlaybackClient* client) {
    TARN_GUARD();
    if (m_state.m_nPlateformType == TarnPT_ONDREL) return E_FAIL;
    m_lstPlaybackClients.Revoke(client);
    return S_OK;
}

HRESULT CManagerTimeCode::OnSyncInterrupt(LONGLONG lxi, LONGLONG lri, LONGLONG vli, BYTE* ltc,
                                          BYTE* vitc, ULONG count) {
    return OnBoardSyncInterrupt(0, lxi, lri, vli, ltc, vitc, count);
}

HRESULT CManagerTimeCode::OnIdle() {
    // Runs on the handler's second callback, through OnSecondTimeCodeCallback, and visits the sync
    // clients without entering the guard.
    m_lstSyncClients.ForEach([](ITarnSyncClient* client) { client->OnIdle(); });
    return S_OK;
}

// ---- the distribution ----

HRESULT CManagerTimeCode::OnBoardSyncInterrupt(ULONG board, LONGLONG lxi, LONGLONG lri,
                                               LONGLONG vli, BYTE* ltc, BYTE* vitc, ULONG count) {
    // Board 0 drives the whole manager: it updates the timecode selection, calls the sync clients,
    // switches the LTC output and signals the event. Any other board reaches only its own sink,
    // through ITarnTimeCodeAdviseSink2, and returns early.
    TARN_GUARD();
    if (board >= kMaxBoards) return E_INVALIDARG;
    // The reference is held for the whole delivery, so a host that replaces its sink during the
    // interrupt cannot destroy the one being called.
    Held<ITarnTimeCodeAdviseSink> sink(AcquireSink(board));
    if (board == 0) {
        // The two events work as a pair: each kind of interrupt resets the other's event early and
        // sets its own at the end, so a waiter can tell which half of the frame has begun.
        if (m_state.m_hMidFrameTimeCodeEvent) m_state.m_hMidFrameTimeCodeEvent->Reset();
        const LONG rate = GetCurrentFrameRate();
        ExternalTimeCode ext;
        LONGLONG externalStamp = 0;
        if (sink) {
            LONGLONG tics = 0;
            BYTE buffer[8] = {};
            ULONG mask = 0;
            if (SUCCEEDED(sink->GetExternalTimeCode(&tics, buffer, &mask))) {
                // Bit 0 says that ticks were delivered and bit 1 that eight LTC bytes were. A mask
                // of 3 takes the ticks, because bit 0 is tested first. A mask of 0 leaves ext
                // absent and its stamp at 0.
                if ((mask & 1u) != 0) {
                    ext = {true, tics, 0};
                } else if ((mask & 2u) != 0) {
                    CTimeValue v;
                    // Reads the bytes at the main handler's rate, since the sink supplies no rate
                    // of its own.
                    v.FromLTCBytes(std::span<const BYTE, 8>(buffer, 8),
                                   FrameRateToTimeCodeType(rate));
                    // Bit 2 of the second byte is the LTC drop-frame flag: 0x05 gives 1 and 0x01
                    // gives 0. The branch for ticks has no such flag to read and reports 0.
                    ext = {true, v.GetTicks(), (buffer[1] & 0x04) != 0 ? 1 : 0};
                }
                if (ext.present) externalStamp = lxi;
            }
        }
        // The selection is updated before any sink or client is called, so a getter used from
        // inside those callbacks already sees this frame.
        m_selection.Update(rate, lri, vli, ltc, vitc, ext, externalStamp);
    }
    if (sink) {
        // The extended interface is optional and carries the board number. A board 0 sink that has
        // it gets both calls, this one first and then the plain OnTcInterrupt.
        if (auto sink2 = Ask<ITarnTimeCodeAdviseSink2>(sink.p))
            sink2->OnBoardTcInterrupt(board, lxi, lri, vli, ltc, vitc, count);
        if (board != 0) return S_OK;
        sink->OnTcInterrupt(lxi, lri, vli, ltc, vitc, count);
    } else if (board != 0) {
        return S_OK;
    }
    {
        // The inner braces end the logged event right after the clients, so the LTC switch and the
        // steps after it are not counted in it.
        CEventLogScope logged(kEventSyncInterrupt);
        m_lstSyncClients.ForEach([&](ITarnSyncClient* client) {
            client->OnSyncInterrupt(lxi, lri, vli, ltc, vitc, count);
        });
    }
    // Comes after the clients, so a RequestTimeCodeOutput made by a client during its callback
    // takes effect in this same interrupt.
    SwitchLtcOutput();
    // The stamp is passed as its low and high halves: 0x0000000100000002 goes out as 2 and 1.
    m_state.m_rewire.OnSyncInterrupt(static_cast<LONG>(lxi), static_cast<LONG>(lxi >> 32));
    m_nInterruptCount.fetch_add(1);
    // Set last, so a thread woken by it finds the selection and the interrupt count already
    // updated for this frame.
    if (m_state.m_hTimeCodeEvent) m_state.m_hTimeCodeEvent->Set();
    return S_OK;
}

// Called once per board 0 sync interrupt, it turns the requests into level changes. The level is
// sent only when the state changes: a request of 1 held over three interrupts sends the level at
// the first and nothing at the other two, and a return to 0 then sends a single 0.
void CManagerTimeCode::SwitchLtcOutput() {
    if (m_nLtcOutputMode.load() != 1) return;
    kernel::CKernelHandler* h = m_state.MainHandler();
    // Without a main handler only the call is left out: the flags still move on.
    const auto give = [h](BYTE level) {
        if (h != nullptr) h->SetLtcOutputLevel(level);
    };
    // The exchange reads and clears the flag in one step, so each immediate request is used once
    // and one that arrives meanwhile is not lost. This branch sends the level even if the output
    // is already active.
    if (m_bLtcOutputApplyNow.exchange(0) != 0) {
        m_bLtcOutputActive = 1;
        give(m_bLtcOutputLevel.load());
        return;
    }
    const LONG requested = m_bLtcOutputRequested.load();
    if (requested != 0 && m_bLtcOutputActive.load() == 0) {
        m_bLtcOutputActive = requested;
        give(m_bLtcOutputLevel.load());
    }
    if (requested == 0 && m_bLtcOutputActive.load() != 0) {
        m_bLtcOutputActive = 0;
        give(0);
    }
}

HRESULT CManagerTimeCode::RequestTimeCodeOutput(LONG requested, LONG applyNow) {
    // Outside mode 1 the request is dropped, still with S_OK. In mode 1 only flags are set here,
    // and the handler is called later from SwitchLtcOutput on the interrupt.
    if (m_nLtcOutputMode.load() != 1) return S_OK;
    m_bLtcOutputRequested = requested;
    if (applyNow != 0) m_bLtcOutputApplyNow = 1;
    return S_OK;
}

HRESULT CManagerTimeCode::OnMidFrameInterrupt(ULONG board, LONGLONG stamp, ULONG count) {
    // Follows the pattern of the sync interrupt: any board tells its own sink, and only board 0
    // goes on to the older sink call, the sync clients and the events.
    TARN_GUARD();
    if (board >= kMaxBoards) return E_INVALIDARG;
    Held<ITarnTimeCodeAdviseSink> sink(AcquireSink(board));
    if (sink) {
        if (auto sink2 = Ask<ITarnTimeCodeAdviseSink2>(sink.p))
            sink2->OnBoardMidFrameInterrupt(board, stamp, count);
        if (board != 0) return S_OK;
        if (auto sink3 = Ask<ITarnTimeCodeAdviseSink3>(sink.p))
            sink3->OnMidFrameInterrupt(stamp, count);
    } else if (board != 0) {
        return S_OK;
    }
    // Closes the sync half of the frame. The mid-frame event is set only after the clients have
    // returned, so its waiters run behind them.
    if (m_state.m_hTimeCodeEvent) m_state.m_hTimeCodeEvent->Reset();
    m_lstSyncClients.ForEach([&](ITarnSyncClient* client) {
        // ITarnSyncClient2 is optional, so a client without it is passed over and keeps getting
        // the sync interrupts alone.
        if (auto client2 = Ask<ITarnSyncClient2>(client))
            client2->OnMidFrameInterrupt(stamp, count);
    });
    if (m_state.m_hMidFrameTimeCodeEvent) m_state.m_hMidFrameTimeCodeEvent->Set();
    return S_OK;
}

HRESULT CManagerTimeCode::OnBoardTimeCodeInterrupt(void* context, ULONG frameTick, ULONG tickLow,
                                                   ULONG tickHigh, ULONG ltcLow, ULONG ltcHigh,
                                                   ULONG vliLow, ULONG vliHigh, ULONG ltcSequence,
                                                   const ULONGLONG* ltcWord, ULONG vliSequence,
                                                   const ULONGLONG* vliWord, ULONG frameNumber) {
    // The context is the entry that BoardContext filled in when this board was started, and it is
    // how a static callback finds its manager and board number. Without one the interrupt is
    // ignored.
    auto* ctx = static_cast<BoardContext_*>(context);
    if (ctx == nullptr || ctx->manager == nullptr) return S_OK;
    // An engine reset or the teardown may be stopping this very thread: an interrupt that
    // arrives meanwhile is dropped rather than waiting for them in the guard.
    const CManagerApiGuard& guard = ctx->manager->m_state.m_guard;
    if (guard.IsExclusive() || guard.IsClosing()) return E_FAIL;
    const auto join = [](ULONG low, ULONG high) {
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined. High 1 and low 2 give 0x100000002, and two halves of 0xFFFFFFFF give -1.
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
    };
    const LONGLONG lxi = join(tickLow, tickHigh);
    // 1 marks a frame boundary: the sync interrupt; the other is the one in mid-frame.
    if (ctx->board == 0) {
        CInterruptTimers& timers = ctx->manager->m_state.m_interruptTimers;
        if (frameTick == 1)
            timers.OnTimeCodeInterrupt();
        else
            timers.OnMidFrameInterrupt();
    }
    if (frameTick != 1) {
        // The result is ignored on purpose of order: with virtual ASIO off this returns E_FAIL,
        // and the sinks and clients must still get the interrupt.
        if (ctx->board == 0) ctx->manager->PassMidFrameToVirtualASIO(lxi, frameNumber);
        return ctx->manager->OnMidFrameInterrupt(ctx->board, lxi, frameNumber);
    }
    // The words may sit unaligned in the back-end's record: copied byte by byte.
    BYTE ltc[8] = {};
    // A word that was not delivered leaves its eight bytes at zero, so the calls below always
    // receive valid buffers. These are locals, so the pointers hold only until this interrupt
    // returns.
    BYTE vitc[8] = {};
    if (ltcWord != nullptr) std::memcpy(ltc, ltcWord, sizeof ltc);
    if (vliWord != nullptr) std::memcpy(vitc, vliWord, sizeof vitc);
    // The clients get the raw frames, before the trackers rewrite them.
    if (ctx->board == 0)
        ctx->manager->PassTimeCodeToVirtualASIO(lxi, join(ltcLow, ltcHigh), join(vliLow, vliHigh),
                                                ltcSequence, ltc, vliSequence, vitc, frameNumber);
    return ctx->manager->OnBoardFrameInterrupt(ctx->board, lxi, join(ltcLow, ltcHigh),
                                               ltcSequence, ltc, join(vliLow, vliHigh),
                                               vliSequence, vitc, frameNumber);
}

kernel::CKernelHandler* CManagerTimeCode::VirtualASIOHandler() const {
    // Null means that there is nobody to pass timecode to, in render mode or with virtual ASIO
    // switched off. Both Pass methods turn it into E_FAIL.
    if (m_state.m_nRunningMode == TarnRM_RENDER || m_state.m_bVirtualASIOEnabled == 0)
        return nullptr;
    if (kernel::CKernelHandler* tessel = m_state.TesselHandler()) return tessel;
    return m_state.MainHandler();
}

HRESULT CManagerTimeCode::PassTimeCodeToVirtualASIO(LONGLONG lxi, LONGLONG lri, LONGLONG vli,
                                                    ULONG ltcSize, const BYTE* ltc,
                                                    ULONG vitcSize, const BYTE* vitc,
                                                    ULONG count) {
    TARN_GUARD();
    kernel::CKernelHandler* h = VirtualASIOHandler();
    if (h == nullptr) return E_FAIL;
    // Splits each stamp back into the halves that the interrupt joined. The cast to unsigned keeps
    // a negative value's bits unchanged, so -1 becomes 0xFFFFFFFF twice.
    const auto low = [](LONGLONG v) { return static_cast<ULONG>(static_cast<ULONGLONG>(v)); };
    const auto high = [](LONGLONG v) {
        return static_cast<ULONG>(static_cast<ULONGLONG>(v) >> 32);
    };
    // The byte areas go by address: the control copies all eight bytes of each.
    return h->ConfigureControl(static_cast<ULONG>(GetCurrentFrameRate()), low(lxi), high(lxi),
                               low(lri), high(lri), low(vli), high(vli), ltcSize, ltc, vitcSize,
                               vitc, count);
}

HRESULT CManagerTimeCode::PassMidFrameToVirtualASIO(LONGLONG stamp, ULONG count) {
    TARN_GUARD();
    kernel::CKernelHandler* h = VirtualASIOHandler();
    if (h == nullptr) return E_FAIL;
    const auto bits = static_cast<ULONGLONG>(stamp);
    return h->ConfigureControl2(static_cast<ULONG>(bits), static_cast<ULONG>(bits >> 32), count);
}

HRESULT CManagerTimeCode::OnSecondTimeCodeCallback(void* context) {
    // The context is the manager itself, as registered by StartBoardTimeCode, and not a board
    // entry as in the first callback.
    return context != nullptr ? static_cast<CManagerTimeCode*>(context)->OnIdle() : S_OK;
}

// ---- external timecode through the host's sink ----

HRESULT CManagerTimeCode::SetExternalTimeCodeSource(ULONG index) {
    Held<ITarnTimeCodeAdviseSink> sink(AcquireSink(0));
    // With no sink set, Ask receives null and gives an empty result, so a missing sink and a sink
    // without ITarnTimeCodeAdviseSink3 both end in E_FAIL. The outer Held keeps the sink alive
    // during the call.
    auto sink3 = Ask<ITarnTimeCodeAdviseSink3>(sink.p);
    return sink3 ? sink3->SelectExternalSource(index) : E_FAIL;
}

HRESULT CManagerTimeCode::GetExternalTimeCodeSource(ULONG* index) {
    if (index == nullptr) return E_INVALIDARG;
    *index = 0;
    Held<ITarnTimeCodeAdviseSink> sink(AcquireSink(0));
    auto sink3 = Ask<ITarnTimeCodeAdviseSink3>(sink.p);
    return sink3 ? sink3->GetExternalSource(index) : E_FAIL;
}

HRESULT CManagerTimeCode::ListExternalTimeCodeSources(LPWSTR** names, ULONG* count) {
    if (count == nullptr || names == nullptr) return E_INVALIDARG;
    *count = 0;
    *names = nullptr;
    Held<ITarnTimeCodeAdviseSink> sink(AcquireSink(0));
    auto sink3 = Ask<ITarnTimeCodeAdviseSink3>(sink.p);
    return sink3 ? sink3->ListExternalSources(names, count) : E_FAIL;
}

// ---- playback interrupts ----

HRESULT CManagerTimeCode::StartPlaybackInterruptThread() {
    kernel::CKernelHandler* h =
        m_state.IsTesselEngine() ? m_state.TesselHandler() : m_state.MainHandler();
    if (h == nullptr) return E_FAIL;
    // A block that is already set means that the thread has been started, so a second call
    // succeeds without opening the event again.
    if (m_playback.Block() != nullptr) return S_OK;
    void* address = nullptr;
    const HRESULT hr = h->GetInterruptInfo(&address);
    if (FAILED(hr)) return hr;
    // The handler can report success and still give no address, so the pointer needs its own test
    // before it is read.
    if (address == nullptr) return E_FAIL;
    const auto* block = static_cast<const channel::PlaybackInterruptInfo*>(address);
    char16_t name[std::size(channel::PlaybackInterruptInfo{}.eventName)];
    // The name is copied first and the copy is checked, so the text that passes the check below is
    // the same text that is used to open the event.
    std::memcpy(name, block->eventName, sizeof name);
    // A name that fills the array without a terminator is refused, since opening the event would
    // read past its end.
    if (std::char_traits<char16_t>::find(name, std::size(name), u'\0') == nullptr) return E_FAIL;
    // The Tessel engine's event is an RTX object and needs the RTX call, while other engines use
    // an ordinary named event. Both only open, so the event must exist before the thread is
    // started.
    m_hInterruptEvent = m_state.IsTesselEngine() ? platform::rtx::RtOpenEventW(0, FALSE, name)
                                                 : platform::NamedEvent::Open(name);
    if (!m_hInterruptEvent) return E_FAIL;
    // The thread gets the raw handle, while m_hInterruptEvent remains its owner. If the start
    // fails the handle is closed again, so a later attempt begins from the same state as the
    // first.
    const HRESULT started = m_playback.Start(block, m_hInterruptEvent.get());
    if (FAILED(started)) m_hInterruptEvent.reset();
    return started;
}

void CManagerTimeCode::StopPlaybackInterruptThread() {
    // The thread uses the handle without owning it, so it has to stop before the handle is closed.
    m_playback.Stop();
    m_hInterruptEvent.reset();
}

HRESULT CManagerTimeCode::IsPlaybackInterruptEnabled(LONG* enabled) {
    TARN_GUARD();
    // LONG is named explicitly because the literals are int, and deduction from a LONG pointer and
    // an int would fail.
    return Put<LONG>(enabled, m_playback.Block() != nullptr ? 1 : 0);
}

HRESULT CManagerTimeCode::GetPlaybackInterruptEventName(LPWSTR* name) {
    TARN_GUARD();
    if (name == nullptr) return E_INVALIDARG;
    const channel::PlaybackInterruptInfo* block = m_playback.Block();
    if (block == nullptr) return E_FAIL;
    char16_t text[std::size(channel::PlaybackInterruptInfo{}.eventName)];
    std::memcpy(text, block->eventName, sizeof text);
    // Ends the text by force, because the block is read afresh here and the check made at the
    // start covered only the earlier copy.
    text[std::size(text) - 1] = u'\0';
    const std::size_t length = std::char_traits<char16_t>::length(text);
    // Room for the terminator is included: a name of 4 characters takes 5 units. The caller owns
    // the memory and frees it with CoTaskMemFree. The copy below works only while WCHAR is as wide
    // as char16_t.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    *name = copy;
    return S_OK;
}

HRESULT CManagerTimeCode::GetPlaybackPeriodSize(ULONG* samples) {
    TARN_GUARD();
    if (samples == nullptr) return E_INVALIDARG;
    const channel::PlaybackInterruptInfo* block = m_playback.Block();
    if (block == nullptr) return E_FAIL;
    *samples = std::atomic_ref<const std::uint32_t>(block->samplesPerPeriod).load();
    return S_OK;
}

// ---- ITarnVarda of the cards facet: the same settings ----

// ---- the LTC output ----

HRESULT CManagerTimeCode::OutputLTCTimeCode(LONGLONG llTime) {
    return Boundary([&]() -> HRESULT {
        // The guard is written out inside the lambda, so it is left before Boundary returns to the
        // caller.
        CManagerCallGuard guard(m_state.m_guard);
        if (!guard.Entered()) return E_FAIL;
        kernel::CKernelHandler* main = m_state.m_pMainHandler;
        if (main == nullptr) return E_FAIL;
        const TimeCodeType type = FrameRateToTimeCodeType(GetCurrentFrameRate());
        const CTimeValue time(llTime);
        // The record starts as zeros, and its fixed size of 20 converts directly to the span that
        // ToTimeCodeBytes expects.
        std::array<BYTE, 20> record{};
        time.ToTimeCodeBytes(record, type);
        // Being static, the logger is looked up on the first call only and reused for every later
        // one.
        static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.Manager");
        if (logger->isDebugEnabled())
            LOG4CXX_DEBUG(logger, "Next LTC out: "
                                      << platform::Utf16ToUtf8(time.Format(type, TDS_HMS_FRAMES)));
        // The handler's result is not looked at, so S_OK says only that a record was built and
        // handed over.
        main->OutputLTCTimeCode(record.data());
        return S_OK;
    });
}

}  // namespace tarn::com
