// What a studio's transport and chase read of the manager's timecode.

#include "tarn/com/state/manager_state.h"
#include "tarn/com/studios/manager_studio_link.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/kernel_handler.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

namespace {
// Maps a source code to its reading inside the caller's selection. The pointer refers to live
// data, not a copy, and any code outside the three cases gives null, which the caller must test.
const TimeCodeReading* ReadingOf(CTimeCodeSelection& selection, LONG source) {
    switch (source) {
        case TarnTCS_VITC: return &selection.vitc;
        case TarnTCS_LTC: return &selection.ltc;
        case TarnTCS_EXTERNAL: return &selection.external;
        default: return nullptr;
    }
}
}  // namespace

TimeCodeType CManagerStudioLink::GetTimeCodeType() {
    return FrameRateToTimeCodeType(studios_.TimeCode().GetCurrentFrameRate());
}

HRESULT CManagerStudioLink::RequestTimeCodeOutput(LONG requested, LONG applyNow) {
    return studios_.TimeCode().RequestTimeCodeOutput(requested, applyNow);
}

HRESULT CManagerStudioLink::SendLTCTimeCode(const BYTE* record) {
    // The record is tested before the handler, so a null record gives E_INVALIDARG even when there
    // is no main handler.
    if (record == nullptr) return E_INVALIDARG;
    kernel::CKernelHandler* main = state_.MainHandler();
    if (main == nullptr) return E_FAIL;
    return main->OutputLTCTimeCode(record);
}

LONGLONG CManagerStudioLink::GetLTCInTime() {
    // Reads the LTC time whatever the real source is, as GetTimeCodeInTime(TarnTCS_LTC) would.
    return studios_.TimeCode().Selection().ltc.tics.load();
}

LONG CManagerStudioLink::GetChaseSource() {
    return studios_.TimeCode().Selection().realSource.load();
}

LONGLONG CManagerStudioLink::GetTimeCodeInTime(LONG source) {
    const TimeCodeReading* reading = ReadingOf(studios_.TimeCode().Selection(), source);
    // An unmatched source gives the invalid time, not 0, because 0 could be read as a real
    // position.
    return reading != nullptr ? reading->tics.load() : CTimeValue::Invalid.GetTicks();
}

ULONG CManagerStudioLink::GetTimeCodeInCount() {
    CTimeCodeSelection& selection = studios_.TimeCode().Selection();
    // A stopped selection counts as 0 whatever activity its sources hold. A running one can also
    // give 0, when its real source matches no case.
    if (!selection.IsRunning()) return 0;
    switch (selection.realSource.load()) {
        case TarnTCS_VITC: return selection.ActivityVITC();
        case TarnTCS_LTC: return selection.ActivityLTC();
        case TarnTCS_EXTERNAL: return selection.ActivityExternal();
        default: return 0;
    }
}

bool CManagerStudioLink::IsTimeCodePresent() {
    return studios_.TimeCode().Selection().IsRunning();
}

}  // namespace tarn::com
