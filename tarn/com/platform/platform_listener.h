#pragma once
// What the platform facet tells the facets above it as the engine starts, changes rate and
// stops, and the little it asks of them, so that it includes none of them. The manager gives
// one listener, which passes each word on to the facets concerned. Every call comes on the
// platform's own thread, in the order the platform makes it and under the locks it holds.

#include "platform/com/unknown.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "tarn/com/state/notification_dispatcher.h"
#include "tarn/com/state/routing_tables.h"

class IPreampAdviseSink;
class IRavennaASIOAdviseSink;

namespace tarn::kernel {
class CKernelHandler;
}

namespace tarn::com {

class IPlatformListener {
public:
    using ReWireTransport = void (*)(void* context, LONG enable, LONGLONG start, LONGLONG end);

    // ---- start ----
    // A first initialisation is about to build the engine (the engine reset's is not).
    virtual void OnInitialising() = 0;
    // A system-start platform came up.
    virtual void OnSystemStart() = 0;
    // The handlers are listed: the stream tables start empty.
    virtual void OnHandlersListed() = 0;
    virtual void OnPlaybackInterruptWanted() = 0;
    // The routing saved on the routing pages goes to the platform's tables.
    virtual void ApplySavedRouting(IUnknown* manager, void* parentWindow,
                                   const RoutingTables& tables) = 0;
    // A standard manager's routing is applied.
    virtual void OnStandardRoutingApplied(IUnknown* manager) = 0;
    // The ReWire host's transport for the studios' tracks (null: none).
    virtual void SetReWireTransport(ReWireTransport transport, void* context) = 0;
    // The Tessel engine carries its host-insert block (true), or the engine goes (false: the
    // pool lets go of the studios' slots first).
    virtual void OnHostInsertBlock(bool present) = 0;

    // ---- rate and routing ----
    // The routing tables were applied (a rate, a mode or the routing changed).
    virtual void OnRoutingApplied() = 0;
    virtual bool HostInsertEnabled() = 0;
    // The host-insert pool made again for the engine's rate.
    virtual HRESULT RebuildHostInsertPool(kernel::CKernelHandler& tessel, ULONG slots,
                                          ULONG rateHz) = 0;
    virtual HRESULT SetDsdMode(LONG mode) = 0;

    // ---- stop ----
    // The engine's objects are about to go: what reads them lets go.
    virtual void OnEngineReleasing() = 0;
    virtual void OnPlaybackInterruptEnded() = 0;
    // The engine reset stops the running timecode before it and starts it after.
    virtual void StopTimeCode() = 0;
    virtual void StartTimeCode() = 0;

    // ---- what the platform asks ----
    virtual ULONG StudioCount() = 0;
    // Any source, target or studio resource acquired.
    virtual bool HoldsAcquisitions() = 0;
    virtual ULONG EngineFrameSize() = 0;
    // A preamp's change, posted from its own thread, delivered on the dispatcher's.
    virtual void OnPreampChange(NotificationMessage message, ULONG first, ULONG second) = 0;
    virtual IPreampAdviseSink* PreampSink() = 0;
    virtual IRavennaASIOAdviseSink* RavennaASIOSink() = 0;

protected:
    ~IPlatformListener() = default;
};

}  // namespace tarn::com
