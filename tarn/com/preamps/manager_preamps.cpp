// The manager's preamp facade: each call is simulated, goes to the network node's preamp
// manager or to the back-end's preamp object, chosen anew every time; and the manager's own
// preamp sink, whose changes reach the host's sinks on the dispatcher's thread.

#include <log4cxx/logger.h>

#include "platform/com/com_ptr.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/preamps/manager_preamps.h"
#include "tarn/com/state/manager_boundary.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/notification_dispatcher.h"

namespace tarn::com {

namespace {

// The channel number that the simulation reports as unavailable; other numbers count as available
// there.
constexpr ULONG kNoChannel = 0xFFFFFFFFu;

log4cxx::LoggerPtr MicPreLogger() {
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.MicPre");
    return logger;
}

// The node's preamp manager answers with a bool, so its failures all reach the host as E_FAIL
// without a reason.
HRESULT FromFlag(bool done) {
    return done ? S_OK : E_FAIL;
}

// One call on its route: `simulated` when the manager simulates the preamps, `node` with the
// network node's preamp manager, `backEnd` with the main handler's preamp object (held for
// the call: the handler may let it go meanwhile).
template <typename Simulated, typename Node, typename BackEnd>
HRESULT Route(CManagerState& state, Simulated simulated, Node node, BackEnd backEnd) {
    return Boundary([&]() -> HRESULT {
        // The order is the precedence: simulation wins even when a node or a back-end exists.
        if (state.m_bPreampSimulation) return simulated();
        // A node without a preamp manager doesn't end the search; the call falls through to the
        // back-end.
        if (state.m_pRavennaNode) {
            if (CPreamp_interface* preamps = state.m_pRavennaNode->GetPreampInterface())
                return node(*preamps);
        }
        kernel::CKernelHandler* main = state.m_pMainHandler;
        void* object = nullptr;
        // No handler, a failed query and a null object are treated alike, so `backEnd` can rely on
        // a real object.
        if (main == nullptr || FAILED(main->GetPreampInterface(&object)) || object == nullptr)
            return E_FAIL;
        // The handler gives the object out as void*, so the cast is right only if that pointer was
        // made from an IPreamp*.
        platform::com::ComPtr<IPreamp> preamp(static_cast<IPreamp*>(object));
        return backEnd(*preamp);
    });
}

template <typename Simulated, typename Node, typename BackEnd>
HRESULT GuardedRoute(CManagerState& state, Simulated simulated, Node node, BackEnd backEnd) {
    // The guard is a named local so that it lasts until the routed call has returned. When it
    // refuses entry none of the three routes runs.
    CManagerCallGuard guard(state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return Route(state, simulated, node, backEnd);
}

}  // namespace

// ---- IPreamp ----

HRESULT CManagerPreamps::Preamp_IsChannelAvailable(ULONG uChannel, LONG* pbAvailable) {
    // Enters the guard itself instead of using GuardedRoute, so that the pointer check can sit
    // between the two. A refused call therefore gives E_FAIL even with a null pointer, and
    // E_INVALIDARG appears once entry is granted. If no route is found, `*pbAvailable` keeps its
    // old value.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pbAvailable == nullptr) return E_INVALIDARG;
    return Route(
        m_state,
        [&] {
            *pbAvailable = uChannel != kNoChannel ? 1 : 0;
            return S_OK;
        },
        [&](CPreamp_interface& p) {
            // Starts as false so that the output has a defined value even if the query fails
            // without setting it.
            bool present = false;
            // The output is written whether or not the query succeeded; the result code tells the
            // host if it can be relied on.
            const bool done = p.IsPresent(uChannel, &present);
            *pbAvailable = present ? 1 : 0;
            return FromFlag(done);
        },
        [&](IPreamp& p) { return p.Preamp_IsChannelAvailable(uChannel, pbAvailable); });
}

HRESULT CManagerPreamps::Preamp_ActionA() {
    // On the node this opens an update that Preamp_ActionB ends. In simulation both succeed
    // without doing anything, and no sink is told.
    return GuardedRoute(
        m_state, [] { return S_OK; },
        [](CPreamp_interface& p) { return FromFlag(p.BeginUpdate()); },
        [](IPreamp& p) { return p.Preamp_ActionA(); });
}

HRESULT CManagerPreamps::Preamp_ActionB() {
    return GuardedRoute(
        m_state, [] { return S_OK; }, [](CPreamp_interface& p) { return FromFlag(p.EndUpdate()); },
        [](IPreamp& p) { return p.Preamp_ActionB(); });
}

HRESULT CManagerPreamps::Preamp_ActionC() {
    // The node's counterpart is a visit of its sessions; the simulation has none and just reports
    // success.
    return GuardedRoute(
        m_state, [] { return S_OK; },
        [](CPreamp_interface& p) { return FromFlag(p.VisitSessions()); },
        [](IPreamp& p) { return p.Preamp_ActionC(); });
}

// The setters: in simulation the manager's own sink hears of the change; the node's preamps
// take the value as on or off.
#define TARN_PREAMP_SETTER(Method, Sink, NodeOperation)                  \
    HRESULT CManagerPreamps::Method(ULONG uChannel, ULONG uValue) {      \
        return GuardedRoute(                                             \
            m_state, [&] { return Sink(uChannel, uValue); },             \
            [&](CPreamp_interface& p) {                                  \
                return FromFlag(p.NodeOperation(uChannel, uValue != 0)); \
            },                                                           \
            [&](IPreamp& p) { return p.Method(uChannel, uValue); });     \
    }
// The value is narrowed on the node's route alone. Preamp_Set48V(3, 5) posts 5 in simulation,
// gives the node true, and hands 5 unchanged to the back-end. The node operation and the back-end
// method differ in name, so the macro takes both, and a swapped argument would still compile.
TARN_PREAMP_SETTER(Preamp_SetInputMode, OnInputMode, SetInputMode)
TARN_PREAMP_SETTER(Preamp_SetPhase, OnPhase, SetPhase)
TARN_PREAMP_SETTER(Preamp_SetLowCut, OnLowCut, SetLowCut)
TARN_PREAMP_SETTER(Preamp_Set48V, On48V, Set48V)
TARN_PREAMP_SETTER(Preamp_SetPad, OnPad, SetPad)
TARN_PREAMP_SETTER(Preamp_SetInsert, OnInsert, SetInsert)
#undef TARN_PREAMP_SETTER

HRESULT CManagerPreamps::Preamp_SetGain(ULONG uChannel, ULONG uLevel) {
    // The level is in tenths, so 300 is logged as 30. The line is written before the guard is
    // tried and thus also for calls that are then refused.
    LOG4CXX_DEBUG(MicPreLogger(),
                  "Set Gain to source " << uChannel << " with level " << uLevel / 10.0);
    // Simulated gain is answered ahead of the guard, so it works even when the guard would refuse
    // entry. It needs no more than the notification post in OnGain.
    if (m_state.m_bPreampSimulation) return OnGain(uChannel, uLevel);
    // The node and the back-end are only there between initialisation and teardown.
    return GuardedRoute(
        m_state, [&] { return OnGain(uChannel, uLevel); },
        [&](CPreamp_interface& p) { return FromFlag(p.SetGain(uChannel, uLevel)); },
        [&](IPreamp& p) { return p.Preamp_SetGain(uChannel, uLevel); });
}

HRESULT CManagerPreamps::Preamp_ResetChannel(ULONG uChannel) {
    // The three routes differ in kind: the simulation announces fixed defaults, the node is asked
    // for the channel's state, and the back-end does its own reset.
    return GuardedRoute(
        m_state,
        [&] {
            // The defaults go out as seven separate notifications, input mode first, so the host's
            // sinks hear of a reset as ordinary changes. Their results can be dropped because the
            // posting methods return S_OK.
            OnInputMode(uChannel, 1);
            // 300 is in tenths, a gain of 30.0.
            OnGain(uChannel, 300);
            OnPhase(uChannel, 0);
            OnLowCut(uChannel, 0);
            On48V(uChannel, 0);
            OnPad(uChannel, 0);
            OnInsert(uChannel, 0);
            return S_OK;
        },
        [&](CPreamp_interface& p) { return FromFlag(p.RequestState(uChannel)); },
        [&](IPreamp& p) { return p.Preamp_ResetChannel(uChannel); });
}

// ---- the manager's own sink: posted, whatever the dispatcher answers ----

#define TARN_PREAMP_POST(Method, Message)                                          \
    HRESULT CManagerPreamps::Method(ULONG uChannel, ULONG uValue) {                \
        m_facets.platform.PostNotification(NotificationMessage::Message, uChannel, \
                                           static_cast<LONG_PTR>(uValue));         \
        return S_OK;                                                               \
    }
// These take no guard and don't call the host's sinks themselves, so a caller on another thread
// isn't held up by a sink. OnPad(2, 1) posts PreampPad with 2 as channel and 1 as value.
TARN_PREAMP_POST(OnInputMode, PreampInputMode)
TARN_PREAMP_POST(OnPhase, PreampPhase)
TARN_PREAMP_POST(OnLowCut, PreampLowCut)
TARN_PREAMP_POST(On48V, Preamp48V)
TARN_PREAMP_POST(OnPad, PreampPad)
TARN_PREAMP_POST(OnInsert, PreampInsert)
#undef TARN_PREAMP_POST

// ---- the fan-out to the host's sinks (the dispatcher's thread) ----

#define TARN_PREAMP_FIRE(Method, SinkMethod)                         \
    void CManagerPreamps::Method(ULONG first, ULONG second) {        \
        m_state.m_PreampSinks.ForEach([&](IPreampAdviseSink* sink) { \
            sink->SinkMethod(first, second);                         \
            return true;                                             \
        });                                                          \
    }
TARN_PREAMP_FIRE(FirePreampOnInputMode, OnInputMode)
TARN_PREAMP_FIRE(FirePreampOnGain, OnGain)
TARN_PREAMP_FIRE(FirePreampOnPhase, OnPhase)
TARN_PREAMP_FIRE(FirePreampOnLowCut, OnLowCut)
TARN_PREAMP_FIRE(FirePreampOn48V, On48V)
TARN_PREAMP_FIRE(FirePreampOnPad, OnPad)
TARN_PREAMP_FIRE(FirePreampOnInsert, OnInsert)
#undef TARN_PREAMP_FIRE

// ---- the host's preamp sinks and the gain notification ----

HRESULT CManagerPreamps::AdvisePreampSink(IPreampAdviseSink* pSink) {
    // Entry is checked before the list is touched, so a refused call leaves the sink unregistered.
    // Otherwise the list's own answer goes back to the host.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_PreampSinks.Advise(pSink);
}

HRESULT CManagerPreamps::UnadvisePreampSink(IPreampAdviseSink* pSink) {
    // A refused call leaves the sink in the list, so the host must not take E_FAIL to mean that
    // the sink is released.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_PreampSinks.Unadvise(pSink);
}

// Written out instead of using the macro above because it also logs the level. Both the simulated
// Preamp_SetGain and the simulated reset end here.
HRESULT CManagerPreamps::OnGain(ULONG uChannel, ULONG uLevel) {
    // The same logger name as in MicPreLogger, so both messages obey one logging level.
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tarn.MicPre");
    LOG4CXX_DEBUG(logger, "Source " << uChannel << " Gain update with level " << uLevel / 10.0);
    m_facets.platform.PostNotification(NotificationMessage::PreampGain, uChannel,
                                       static_cast<LONG_PTR>(uLevel));
    return S_OK;
}

}  // namespace tarn::com
