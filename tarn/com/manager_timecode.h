/*
 * Joins the sync server, sync client, timecode and timecode generator interfaces in one object,
 * next to sync operations that belong to ITarnManager. Sync source, sync status, the work clock
 * switch and LTC output are declared without an inline body. The remaining methods return NotYet()
 * straight away, without touching their arguments or the manager's state.
 */
#pragma once
// The manager's time code facet: timecode reading and generation, the sync server its
// clients register with, the manager's own sync client, and ITarnManager's sync-source and
// timecode-event operations.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

// The same object is both the server that clients register with and a client itself, so it carries
// RegisterClient as well as OnSyncInterrupt. The interface methods are marked override and are
// checked against their interfaces; the ITarnManager group at the top is not, so its signatures
// must be kept in step by hand.
class CManagerTimeCode : public ManagerFacet<ITarnSyncServer2, ITarnSyncClient, ITarnTimeCode3,
                                             ITarnTimeCodeGenerator, ITarnPrivateTimeCode> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: sync sources and the timecode events
    HRESULT SetSyncSource(tagTarnSyncSource);
    HRESULT GetSyncSource(tagTarnSyncSource*);
    // CIOStatusSource::Read asks for this with the manager's call guard already held, and takes
    // any non-zero LONG as locked.
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*);
    // No string is allocated and the pointer is not written, so the caller has nothing to free.
    HRESULT GetTimeCodeEventName(LPWSTR*) { return NotYet(); }
    HRESULT EnableWorkClock2FS(LONG);
    HRESULT IsWorkClock2FSEnabled(LONG*);
    HRESULT GetMidFrameTimeCodeEventName(LPWSTR*) { return NotYet(); }
    HRESULT GetSyncSourceName(ULONG, tagTarnSyncSource, LPWSTR*) { return NotYet(); }
    // Neither the array pointer nor the count is written; a caller must not walk or free the list
    // on the strength of this call.
    HRESULT ListSyncSources(ULONG, tagTarnSyncSource**, ULONG*) { return NotYet(); }
    // ITarnTimeCodeGenerator
    HRESULT GetGeneratorInfo(LONG*) override { return NotYet(); }
    HRESULT SetGeneratorLevel(LONG) override { return NotYet(); }
    HRESULT OutputLTCTimeCode(LONGLONG llTime) override;
    // ITarnTimeCode
    HRESULT Start() override { return NotYet(); }
    HRESULT Stop() override { return NotYet(); }
    HRESULT IsTimeCodePresent(LONG*) override { return NotYet(); }
    HRESULT SetFrameRate(tagTarnFrameRate) override { return NotYet(); }
    HRESULT GetFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT SetVideoFormat(tagTarnVideoFormat) override { return NotYet(); }
    HRESULT GetVideoFormat(tagTarnVideoFormat*) override { return NotYet(); }
    HRESULT SetReferenceSource(tagTarnReferenceSource) override { return NotYet(); }
    HRESULT GetReferenceSource(tagTarnReferenceSource*) override { return NotYet(); }
    HRESULT SetTimeCodeSource(tagTarnTimeCodeSource) override { return NotYet(); }
    HRESULT GetTimeCodeSource(tagTarnTimeCodeSource*) override { return NotYet(); }
    HRESULT GetRealTimeCodeSource(tagTarnTimeCodeSource*) override { return NotYet(); }
    // As in the other getters here, the out value stays as the caller left it, so the result has
    // to be checked before the value is used.
    HRESULT GetCurrentLTC(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentVITC(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTC(LONGLONG*) override { return NotYet(); }
    HRESULT GetRealCurrentTC(LONGLONG*) override { return NotYet(); }
    // The sink is not stored and no reference is taken on it.
    HRESULT SetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink*) override { return NotYet(); }
    HRESULT GetTimeCodeAdviseSink(ITarnTimeCodeAdviseSink**) override { return NotYet(); }
    HRESULT GetCurrentLTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentVITCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetRealCurrentTCTics(LONGLONG*) override { return NotYet(); }
    HRESULT GetCurrentLTCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentVITCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetRealCurrentFrameRate(tagTarnFrameRate*) override { return NotYet(); }
    HRESULT GetCurrentLTCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetCurrentVITCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetCurrentExternalTCDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetRealCurrentDropFrame(LONG*) override { return NotYet(); }
    HRESULT GetRealFrameRate(FLOAT*, LONG*) override { return NotYet(); }
    // ITarnSyncServer
    HRESULT RegisterClient(ITarnSyncClient*) override { return NotYet(); }
    // RegisterClient keeps no client, so there is no list to search and no reference to let go.
    HRESULT RevokeClient(ITarnSyncClient*) override { return NotYet(); }
    // ITarnSyncClient
    HRESULT OnSyncInterrupt(LONGLONG, LONGLONG, LONGLONG, BYTE*, BYTE*, ULONG) override {
        return NotYet();
    }
    HRESULT OnIdle() override { return NotYet(); }
};

}  // namespace tarn::com
