#pragma once
// The studio's record facet: the host's record data client and requests, the record tracks'
// stall flags and the record trace file. The record path itself (studio_record.h) is the
// studio's, shared through its state.

#include "tarn/studio/studio_facet.h"
#include "tarn/studio/studio_interfaces.h"

namespace tarn::studio {

class CStudioRecorder final : public StudioFacet<ITarnRecord> {
public:
    using StudioFacet::StudioFacet;

    HRESULT SetRecordDataClient(ITarnRecordDataClient* client) override;
    HRESULT IsRecordDataClientSet(LONG* set) override;
    HRESULT AddRecordDataRequest(GUID ticket, ULONG stream, tagTarnStreamDataType type,
                                 ULONG bufferSize) override;
    HRESULT AddRangedRecordDataRequest(GUID ticket, ULONG stream, tagTarnStreamDataType type,
                                       LONGLONG start, LONGLONG end, ULONG bufferSize) override;
    HRESULT AddInterleavedRecordDataRequest(GUID ticket, ULONG stream1, ULONG stream2,
                                            tagTarnStreamDataType type, ULONG bufferSize) override;
    HRESULT AddInterleavedRangedRecordDataRequest(GUID ticket, ULONG stream1, ULONG stream2,
                                                  tagTarnStreamDataType type, LONGLONG start,
                                                  LONGLONG end, ULONG bufferSize) override;
    HRESULT RemoveRecordDataRequests(GUID ticket) override;
    HRESULT GetRecordStall(LONG* stalled) override;
    HRESULT OpenRecordTraceFile(const OLECHAR* path) override;

    // The interrupt's record check, with its view of the transport.
    void CheckRecordPath(tagTarnSyncMode mode);
};

}  // namespace tarn::studio
