#pragma once
// The manager's monitoring facet: loads, meters, input checks, I/O status, the debug log and
// the property pages.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"

namespace tarn::com {

class CManagerMonitoring
    : public ManagerFacet<ITarnDebugKivo, ITarnCommunicationMeter, ITarnBoardMonitoring,
                          ITarnMemoryUsage, ITarnDebugLog, ITarnDSPLoad, ITarnDMALoad,
                          ITarnInputCheck, ITarnIOStatus, ITarnPropertyPages> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: loads and input signals
    HRESULT GetPeakLoad(ULONG, LONG, FLOAT*) { return NotYet(); }
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*);
    HRESULT GetMonitoringRange(ULONG*, ULONG*) { return NotYet(); }
    HRESULT IsInputSignalPresentEx(ULONG, tagTarnInputSignal, LONG*);
    HRESULT SuspendLoadMeasurement(LONG) { return NotYet(); }
    HRESULT ResumeLoadMeasurement() { return NotYet(); }
    HRESULT GetSampleBudget(ULONG, LONG, tagTarnSamplingRate, ULONG*) { return NotYet(); }
};

}  // namespace tarn::com
