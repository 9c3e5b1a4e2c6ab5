// The daughter-card and board facade: the manager's card interfaces forward to the main
// handler's, the presence queries and the boards' own settings to the board's handler, and the
// DUA levels go to the main board as card commands. Board 0's sync sources, the control panel
// and the timecode settings of ITarnVarda are the other facets' own.

#include "tarn/com/cards/manager_cards.h"
#include "platform/com/task_memory.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/timecode/manager_timecode.h"

namespace tarn::com {

namespace {

using kernel::CKernelHandler;

// The card interface I of a handler, whether or not its card is fitted (the manager's own
// gates decided that); the handler owns it.
template <typename I>
I* CardOf(CKernelHandler* handler) {
    // A null handler and a missing face both come back as null, which the macros below turn into
    // E_FAIL. The cast relies on Face answering with the interface whose id it was given.
    if (handler == nullptr) return nullptr;
    return static_cast<I*>(handler->DaughterCards().Face(InterfaceId<I>::value));
}

// A board index as the board forms take it: 16 or more, or a board without handler, is none.
CKernelHandler* BoardOf(const CManagerState& state, ULONG board) {
    // The bound is tested first, so an index of 16 or more never reaches BoardHandler from here.
    return board < kMaxBoards ? state.BoardHandler(board) : nullptr;
}

}  // namespace

// Runs `call` on the main handler's face I under the guard; E_FAIL without it.
#define TARN_ON_MAIN(I, call)                       \
    do {                                            \
        CManagerCallGuard guard(m_state.m_guard);   \
        if (!guard.Entered()) return E_FAIL;        \
        I* face = CardOf<I>(m_state.MainHandler()); \
        if (face == nullptr) return E_FAIL;         \
        return face->call;                          \
    } while (0)

// Runs `call` on the face I of the board's handler under the guard; the board index goes on.
#define TARN_ON_BOARD(I, board, call)                 \
    do {                                              \
        CManagerCallGuard guard(m_state.m_guard);     \
        if (!guard.Entered()) return E_FAIL;          \
        I* face = CardOf<I>(BoardOf(m_state, board)); \
        if (face == nullptr) return E_FAIL;           \
        return face->call;                            \
    } while (0)

// Runs `call` on the main handler itself (its ITarnDCEx) under the guard.
#define TARN_ON_MAIN_HANDLER(call)                 \
    do {                                           \
        CManagerCallGuard guard(m_state.m_guard);  \
        if (!guard.Entered()) return E_FAIL;       \
        CKernelHandler* h = m_state.MainHandler(); \
        if (h == nullptr) return E_FAIL;           \
        return h->call;                            \
    } while (0)

// ---- ITarnManager9 positions and internal board queries ----

HRESULT CManagerCards::ListITarnDCs(ITarnDC*** ppITarnDC, ULONG* puNbDC) {
    // Builds an array with one entry per board, entry i being board i. The array comes from the
    // COM task allocator, so the host frees it with CoTaskMemFree after releasing the pointers in
    // it. The out parameters are written only on success; a failed call leaves them as they were.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (ppITarnDC == nullptr || puNbDC == nullptr) return E_INVALIDARG;
    const ULONG n = m_state.BoardCount();
    // Without boards the call still succeeds, with a null list and a count of 0, so the host has
    // nothing to free.
    if (n == 0) {
        *ppITarnDC = nullptr;
        *puNbDC = 0;
        return S_OK;
    }
    auto* list = static_cast<ITarnDC**>(CoTaskMemAlloc(n * sizeof(ITarnDC*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    // A board without a handler keeps its place as a null entry, so that positions still match
    // board indexes. The host has to test each entry before using or releasing it.
    for (ULONG i = 0; i < n; ++i) {
        ITarnDC* dc = m_state.BoardHandler(i);
        // A handler counts its references on the manager: the host's release of each pointer
        // balances this one.
        if (dc != nullptr) dc->AddRef();
        list[i] = dc;
    }
    *ppITarnDC = list;
    *puNbDC = n;
    return S_OK;
}

// Lends the handler out: no reference is added, so the caller must not release it. The call guard
// is not entered here either, unlike in the host-facing queries around it. The index is checked
// against the board count, not against the fixed limit that BoardOf uses.
HRESULT CManagerCards::GetBoardDC(ULONG board, ITarnDC** dc) {
    if (dc == nullptr) return E_INVALIDARG;
    if (board >= m_state.BoardCount()) return E_FAIL;
    *dc = m_state.BoardHandler(board);
    return S_OK;
}

// The board is checked before the pointer, so an unknown board gives E_FAIL even when the pointer
// is null as well. The value is read from the handler while the guard is held.
HRESULT CManagerCards::GetDCType(ULONG dwBoardID, tagTarnDCType* pnDCType) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    CKernelHandler* h = BoardOf(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    if (pnDCType == nullptr) return E_INVALIDARG;
    *pnDCType = h->GetDCType();
    return S_OK;
}

// Follows the same order of checks as GetDCType: guard, board, then pointer. On any failure the
// index is left unwritten.
HRESULT CManagerCards::GetBoardDSPIndex(ULONG dwBoardID, LONG* pnDSPIndex) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    CKernelHandler* h = BoardOf(m_state, dwBoardID);
    if (h == nullptr) return E_FAIL;
    if (pnDSPIndex == nullptr) return E_INVALIDARG;
    *pnDSPIndex = h->GetDSPIndex();
    return S_OK;
}

// A missing handler is reported as E_INVALIDARG here, not as the E_FAIL of GetDCType, so callers
// can tell a wrong index from a refused guard. The name pointer goes to the handler unchecked, and
// the handler's result is returned as it is.
HRESULT CManagerCards::GetBoardDCTypeName(ULONG board, LPWSTR* name) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    CKernelHandler* h = m_state.BoardHandler(board);
    if (h == nullptr) return E_INVALIDARG;
    return h->GetDCName(name);
}

// Same path and error codes as GetBoardDCTypeName, but the text is the device label, not the
// daughter card's name.
HRESULT CManagerCards::GetBoardName(ULONG board, LPWSTR* name) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    CKernelHandler* h = m_state.BoardHandler(board);
    if (h == nullptr) return E_INVALIDARG;
    return h->GetDeviceLabel(name);
}

// ---- ITarnDC and ITarnDCEx ----

HRESULT CManagerCards::SetInputSelection(tagTarnDCInputSelection s) {
    // The macro is the whole body: each path through it returns, so a statement placed after it
    // would never run. The guard stays entered until the handler's call has returned, and the
    // handler's result goes back unchanged.
    TARN_ON_MAIN_HANDLER(SetInputSelection(s));
}
HRESULT CManagerCards::GetInputSelection(tagTarnDCInputSelection* s) {
    TARN_ON_MAIN_HANDLER(GetInputSelection(s));
}
HRESULT CManagerCards::IsInputSupported(tagTarnDCInputSelection s, LONG* supported) {
    TARN_ON_MAIN_HANDLER(IsInputSupported(s, supported));
}
// The selection and both out pointers are passed on without a check, as in the other forwards of
// this group. When the guard refuses or there is no main handler, neither bound is written.
HRESULT CManagerCards::GetInputRange(tagTarnDCInputSelection s, ULONG* first, ULONG* last) {
    TARN_ON_MAIN_HANDLER(GetInputRange(s, first, last));
}
HRESULT CManagerCards::IsSyncSourceSupported(tagTarnDCInputSelection s, tagTarnSyncSource source,
                                             LONG* supported) {
    TARN_ON_MAIN_HANDLER(IsSyncSourceSupported(s, source, supported));
}
// Outputs take the same route as inputs, straight to the main handler. The other boards are not
// touched, so a selection made here is no setting for the whole set of boards.
HRESULT CManagerCards::SetOutputSelection(tagTarnDCOutputSelection s) {
    TARN_ON_MAIN_HANDLER(SetOutputSelection(s));
}
HRESULT CManagerCards::GetOutputSelection(tagTarnDCOutputSelection* s) {
    TARN_ON_MAIN_HANDLER(GetOutputSelection(s));
}
HRESULT CManagerCards::IsOutputSupported(tagTarnDCOutputSelection s, LONG* supported) {
    TARN_ON_MAIN_HANDLER(IsOutputSupported(s, supported));
}
HRESULT CManagerCards::GetOutputRange(tagTarnDCOutputSelection s, ULONG* first, ULONG* last) {
    TARN_ON_MAIN_HANDLER(GetOutputRange(s, first, last));
}
// Forwarded like the selections: the flag goes to the main handler as given, without being reduced
// to 0 or 1.
HRESULT CManagerCards::EnableMasterSync(LONG enable) {
    TARN_ON_MAIN_HANDLER(EnableMasterSync(enable));
}
HRESULT CManagerCards::IsMasterSyncEnabled(LONG* enabled) {
    TARN_ON_MAIN_HANDLER(IsMasterSyncEnabled(enabled));
}

// ---- the card interfaces ----

HRESULT CManagerCards::IsTdifPresent(ULONG b, LONG* p) {
    // The index does two jobs: it picks the handler whose card face is asked, and it is passed on
    // as the argument of IsPresent. For board 2 the call is made on board 2's ITarnDC0 face with
    // the value 2. A board without a handler or without that face gives E_FAIL and leaves the
    // answer unwritten, which differs from a successful answer of 0.
    TARN_ON_BOARD(ITarnDC0, b, IsPresent(b, p));
}
HRESULT CManagerCards::IsAdatPresent(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC1, b, IsPresent(b, p));
}
// The face is looked up by the id of ITarnDC2Ex, so a handler has to answer for that exact
// interface.
HRESULT CManagerCards::IsMadiPresent(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC2Ex, b, IsPresent(b, p));
}
HRESULT CManagerCards::IsDualPresent(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC3, b, IsPresent(b, p));
}
HRESULT CManagerCards::IsAesPresent(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC8, b, IsPresent(b, p));
}
// A second query on the same ITarnDC8 face that IsAesPresent uses. It needs no renaming face
// class, since its name does not clash with the IsPresent of the other cards.
HRESULT CManagerCards::IsPresent2(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC8, b, IsPresent2(b, p));
}
HRESULT CManagerCards::IsSdifPresent(ULONG b, LONG* p) {
    TARN_ON_BOARD(ITarnDC5, b, IsPresent(b, p));
}

// A method every interface that carries it sends to one interface of the main handler: the
// TDIF sync input to ITarnDC0, the shared ADAT settings to ITarnDC1.
#define TARN_MAIN_FORWARD(I, name, params, args) \
    HRESULT CManagerCards::name params {         \
        TARN_ON_MAIN(I, name args);              \
    }
// Each row of this table defines one method, and its first column decides which face of the main
// handler receives the call. The parameter and argument lists sit in parentheses of their own so
// that their commas do not split the macro's arguments. SetInputGain(1, 6.0f), for example,
// becomes the same call on the ITarnDC3 face. Values and pointers are not checked here; a missing
// face gives E_FAIL. The signature in a row must match the declaration in the class.
TARN_MAIN_FORWARD(ITarnDC0, SetSyncInput, (tagTarnInputSignal s), (s))
TARN_MAIN_FORWARD(ITarnDC0, GetSyncInput, (tagTarnInputSignal * s), (s))
TARN_MAIN_FORWARD(ITarnDC1, GetDCState10, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, GetDCState11, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, SetDCValue12, (ULONG v), (v))
TARN_MAIN_FORWARD(ITarnDC1, GetDCFlag13, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, SetDCFlag14, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC1, GetDCFlag15, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, SetDCValue16, (ULONG v), (v))
TARN_MAIN_FORWARD(ITarnDC1, GetDCFlag17, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, IsDCFeature2Present, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC1, IsDCFeature3Present, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, SetDCFlag20, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, GetDCFlag21, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, SetDCChannelMode22, (ULONG m, LONG f), (m, f))
TARN_MAIN_FORWARD(ITarnDC2Ex, GetDCChannelMode23, (ULONG m, ULONG* v), (m, v))
TARN_MAIN_FORWARD(ITarnDC2Ex, SetDCFlag24, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, GetDCFlag25, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, SetDCValue26, (ULONG v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, GetDCValue27, (ULONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, SetDCValue28, (ULONG v), (v))
TARN_MAIN_FORWARD(ITarnDC2Ex, GetDCValue29, (ULONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC3, SetInputGain, (ULONG c, FLOAT g), (c, g))
TARN_MAIN_FORWARD(ITarnDC3, GetInputGain, (ULONG c, FLOAT* g), (c, g))
TARN_MAIN_FORWARD(ITarnDC3, SetOutputLevel, (ULONG c, FLOAT l), (c, l))
TARN_MAIN_FORWARD(ITarnDC3, GetOutputLevel, (ULONG c, FLOAT* l), (c, l))
TARN_MAIN_FORWARD(ITarnDC3, SetOutputMute, (ULONG c, LONG m), (c, m))
TARN_MAIN_FORWARD(ITarnDC3, GetOutputMute, (ULONG c, LONG* m), (c, m))
TARN_MAIN_FORWARD(ITarnDC3, SetDCFlag104, (ULONG p, LONG v), (p, v))
TARN_MAIN_FORWARD(ITarnDC3, GetDCFlag105, (ULONG p, LONG* v), (p, v))
TARN_MAIN_FORWARD(ITarnDC3, SetDCLevel106, (ULONG p, LONG v), (p, v))
TARN_MAIN_FORWARD(ITarnDC3, GetDCLevel107, (ULONG p, LONG* v), (p, v))
TARN_MAIN_FORWARD(ITarnDC3, SetDCValue108, (ULONG c, ULONG v), (c, v))
TARN_MAIN_FORWARD(ITarnDC3, GetDCValue109, (ULONG c, ULONG* v), (c, v))
TARN_MAIN_FORWARD(ITarnDC8, GetDCValue70, (ULONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC8, SetChannelMode, (ULONG g, LONG m), (g, m))
TARN_MAIN_FORWARD(ITarnDC8, GetChannelMode, (ULONG g, LONG* m), (g, m))
TARN_MAIN_FORWARD(ITarnDC8, SetDCValue81, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC8, GetDCValue81, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC8, SetDCValue82, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC8, GetDCValue82, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC8, SetDCFlag130, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC8, GetDCFlag130, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC8, SetDCFlag131, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC8, GetDCFlag131, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC5, SetDCFlag202, (LONG v), (v))
TARN_MAIN_FORWARD(ITarnDC5, GetDCFlag202, (LONG * v), (v))
TARN_MAIN_FORWARD(ITarnDC5, ReservedSDIF4, (), ())
TARN_MAIN_FORWARD(ITarnDC5, ReservedSDIF5, (), ())
#undef TARN_MAIN_FORWARD

// ---- ITarnOndrel2: the board index is its low byte and selects the handler ----

#define TARN_ONDREL_FORWARD(name, params, call)              \
    HRESULT CManagerCards::name params {                     \
        CManagerCallGuard guard(m_state.m_guard);            \
        if (!guard.Entered()) return E_FAIL;                 \
        CKernelHandler* h = BoardOf(m_state, board & 0xFFu); \
        if (h == nullptr) return E_FAIL;                     \
        return h->call;                                      \
    }
// The card's setting 90 takes two words: the host's third has no receiver. Setting 91 takes
// the third as a byte.
TARN_ONDREL_FORWARD(SetBoardSetting90, (ULONG board, ULONG a, ULONG b, ULONG),
                    SetBoardSetting90(a, b))
TARN_ONDREL_FORWARD(SetBoardSetting91, (ULONG board, ULONG a, ULONG b, ULONG c),
                    SetBoardSetting91(a, b, c))
TARN_ONDREL_FORWARD(GetBoardParameter, (ULONG board, ULONG p, LONG* v), GetBoardParameter(p, v))
TARN_ONDREL_FORWARD(SetBoardVarispeed, (ULONG board, LONG code, LONG v),
                    SetBoardVarispeed(code, v))
TARN_ONDREL_FORWARD(IsBoardMonitoringAvailable, (ULONG board, LONG* v),
                    IsBoardMonitoringAvailableEx(v))
TARN_ONDREL_FORWARD(SetVideoInputTermination, (ULONG board, LONG v), SetVideoInputTermination(v))
TARN_ONDREL_FORWARD(GetVideoInputTermination, (ULONG board, LONG* v), GetVideoInputTermination(v))
TARN_ONDREL_FORWARD(IsBoardMonitoringAvailable2, (ULONG board, LONG* v),
                    IsBoardMonitoringAvailableEx2(v))
TARN_ONDREL_FORWARD(SetWordClockTermination, (ULONG board, LONG v), SetWordClockTermination(v))
TARN_ONDREL_FORWARD(GetWordClockTermination, (ULONG board, LONG* v), GetWordClockTermination(v))
TARN_ONDREL_FORWARD(SetRS422Direction, (ULONG board, LONG v), SetRS422Direction(v))
TARN_ONDREL_FORWARD(GetRS422Direction, (ULONG board, LONG* v), GetRS422Direction(v))
#undef TARN_ONDREL_FORWARD

HRESULT CManagerCards::IsBoardRevisionMonitored(ULONG board, LONG* monitored, ULONG item) {
    // Written out in full because, unlike the forwards above, it clears the answer when the board
    // has no handler. The pointer therefore has to be checked before the board is looked up.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (monitored == nullptr) return E_INVALIDARG;
    // Only the low byte names the board: 0x0102 selects board 2. A low byte of 16 or more still
    // finds no handler.
    CKernelHandler* h = BoardOf(m_state, board & 0xFFu);
    if (h == nullptr) {
        *monitored = 0;
        return E_FAIL;
    }
    // The handler's result is not passed on. The answer starts at 0, so a handler that writes
    // nothing reads as "not monitored" with S_OK.
    LONG answer = 0;
    h->IsBoardRevisionMonitored(item, &answer);
    *monitored = answer;
    return S_OK;
}

// ---- ITarnDua ----

namespace {

// Shared path of the three setters: store, save, send, all under one guard. The main handler is
// looked up first, so without it neither the stored level nor the registry changes. For output 0
// at 0.0 dB, Set yields the first output command with argument 48, and that pair is sent to the
// main handler.
HRESULT SetDua(CManagerState& state, CDuaLevels& levels, DuaLevel kind, ULONG index, FLOAT level) {
    CManagerCallGuard guard(state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    CKernelHandler* h = state.MainHandler();
    if (h == nullptr) return E_FAIL;
    DuaCommand command{};
    const HRESULT hr = levels.Set(kind, index, level, &command);
    // A bad index or a level that is not finite ends here, before the registry is written, so a
    // rejected level is not saved.
    if (hr != S_OK) return hr;
    // Saving comes before sending, and its outcome is not reported. The level stays stored and
    // saved even if the command then fails; the returned code is that of the command alone.
    SaveDuaLevel(kind, index, level);
    return h->SendDCCommand(command.command, command.argument, nullptr);
}

// Answers from the stored levels and does not ask the card, so it needs no main handler. Before
// the settings are loaded or a level is set, the answer is 0.0.
HRESULT GetDua(CManagerState& state, const CDuaLevels& levels, DuaLevel kind, ULONG index,
               FLOAT* level) {
    CManagerCallGuard guard(state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return levels.Get(kind, index, level);
}

}  // namespace

// The index counts from 0, so valid inputs are 0 to 3, while the saved names run from "Input1" to
// "Input4".
HRESULT CManagerCards::SetDuaInputLevel(ULONG i, FLOAT level) {
    return SetDua(m_state, m_duaLevels, DuaLevel::Input, i, level);
}
HRESULT CManagerCards::GetDuaInputLevel(ULONG i, FLOAT* level) {
    return GetDua(m_state, m_duaLevels, DuaLevel::Input, i, level);
}
// Also takes indexes 0 to 3, each with a command of its own, so setting one output does not resend
// the others.
HRESULT CManagerCards::SetDuaOutputLevel(ULONG i, FLOAT level) {
    return SetDua(m_state, m_duaLevels, DuaLevel::Output, i, level);
}
HRESULT CManagerCards::GetDuaOutputLevel(ULONG i, FLOAT* level) {
    return GetDua(m_state, m_duaLevels, DuaLevel::Output, i, level);
}
// Only indexes 0 and 1 exist here; 2 already gives E_FAIL from CDuaLevels::Set.
HRESULT CManagerCards::SetDuaMonitoringLevel(ULONG i, FLOAT level) {
    return SetDua(m_state, m_duaLevels, DuaLevel::Monitoring, i, level);
}
HRESULT CManagerCards::GetDuaMonitoringLevel(ULONG i, FLOAT* level) {
    return GetDua(m_state, m_duaLevels, DuaLevel::Monitoring, i, level);
}

// Replays the saved levels through the public setters, so each one is checked, stored, written
// back and sent like a level set by the host. A value missing from the settings is thereby saved
// as 0.0. The guard is entered anew for each level, and a setter's failure does not stop the rest.
// When the key does not open, nothing is sent.
void CManagerCards::LoadDuaSettings() {
    LoadDuaLevels([this](DuaLevel kind, ULONG index, FLOAT level) {
        switch (kind) {
            case DuaLevel::Input:
                // Each input sends the word for all four, with the later inputs still at their
                // earlier levels. Four saved levels of 12.0 dB, starting from zeros, send 1, 5, 21
                // and 85; the last word is the complete one.
                SetDuaInputLevel(index, level);
                break;
            case DuaLevel::Output:
                SetDuaOutputLevel(index, level);
                break;
            case DuaLevel::Monitoring:
                SetDuaMonitoringLevel(index, level);
                break;
        }
    });
}

// ---- presence of an audio interface ----

HRESULT CManagerCards::IsAudioInterfacePresent(tagTarnAudioInterface audioInterface,
                                               LONG* present) {
    // The pointer is checked before the handler, so a null pointer gives E_INVALIDARG even when
    // there is no main handler. The per-board queries such as GetDCType check in the opposite
    // order.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (present == nullptr) return E_INVALIDARG;
    if (m_state.m_pMainHandler == nullptr) return E_FAIL;
    return m_state.m_pMainHandler->IsAudioInterfacePresent(audioInterface, present);
}

HRESULT CManagerCards::IsAudioInterfacePresentEx(ULONG board, tagTarnAudioInterface audioInterface,
                                                 LONG* present) {
    // Same checks as the form without a board, with the handler taken from the given index. The
    // handler answers for its own board, so the index is not passed on.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (present == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* h = m_state.BoardHandler(board);
    if (h == nullptr) return E_FAIL;
    return h->IsAudioInterfacePresent(audioInterface, present);
}

// ---- ITarnDCEx positions 28 to 31: the manager's own positions for board 0 ----

HRESULT CManagerCards::GetSyncSourceName(tagTarnSyncSource nSyncSource, LPWSTR* pwcsName) {
    // The leading 0 is the board: ITarnDCEx has no board parameter, so the manager answers for
    // board 0. No guard is entered here; the call goes straight to the timecode facet.
    return m_facets.timeCode.GetSyncSourceName(0, nSyncSource, pwcsName);
}

// The list and its count come from the timecode facet untouched, so ownership of the array follows
// that facet's ListSyncSources.
HRESULT CManagerCards::GetSupportedSyncSources(tagTarnSyncSource** ppSources, ULONG* puCount) {
    return m_facets.timeCode.ListSyncSources(0, ppSources, puCount);
}

// Answered by the platform facet, not by a card face, and without entering the guard here.
HRESULT CManagerCards::HasControlPanel(LONG* pbHasControlPanel) {
    return m_facets.platform.IsControlPanelAvailable(pbHasControlPanel);
}

HRESULT CManagerCards::ShowControlPanel(ULONG uParam1, ULONG uParam2) {
    return m_facets.platform.ShowControlPanel(uParam1, uParam2);
}

// ---- ITarnVarda of the cards facet: the timecode facet's settings ----

HRESULT CManagerCards::SetVideoConfiguration(BYTE f, BYTE v) {
    // This and the methods below hand their bytes to the timecode facet in the same order, with no
    // range check and no copy kept here. A setting made through the cards facet is thus the same
    // one the timecode facet holds.
    return m_facets.timeCode.SetVideoConfiguration(f, v);
}

HRESULT CManagerCards::SetBurnIn(BYTE p, BYTE f, BYTE s) {
    return m_facets.timeCode.SetBurnIn(p, f, s);
}

HRESULT CManagerCards::SetLtcOutputLevel(BYTE l) {
    return m_facets.timeCode.SetLtcOutputLevel(l);
}

HRESULT CManagerCards::SetVitcOutputLines(BYTE a, BYTE b) {
    return m_facets.timeCode.SetVitcOutputLines(a, b);
}

HRESULT CManagerCards::SetVitcInputLines(BYTE a, BYTE b) {
    return m_facets.timeCode.SetVitcInputLines(a, b);
}

HRESULT CManagerCards::SetLtcOutputMode(LONG m) {
    return m_facets.timeCode.SetLtcOutputMode(m);
}

// The getters pass the host's pointers straight on, so null handling and the returned code are the
// timecode facet's.
HRESULT CManagerCards::GetVideoConfiguration(BYTE* f, BYTE* v) {
    return m_facets.timeCode.GetVideoConfiguration(f, v);
}

HRESULT CManagerCards::GetBurnIn(BYTE* p, BYTE* f, BYTE* s) {
    return m_facets.timeCode.GetBurnIn(p, f, s);
}

HRESULT CManagerCards::GetLtcOutputLevel(BYTE* l) {
    return m_facets.timeCode.GetLtcOutputLevel(l);
}

HRESULT CManagerCards::GetVitcOutputLines(BYTE* a, BYTE* b) {
    return m_facets.timeCode.GetVitcOutputLines(a, b);
}

HRESULT CManagerCards::GetVitcInputLines(BYTE* a, BYTE* b) {
    return m_facets.timeCode.GetVitcInputLines(a, b);
}

HRESULT CManagerCards::GetLtcOutputMode(LONG* m) {
    return m_facets.timeCode.GetLtcOutputMode(m);
}

}  // namespace tarn::com
