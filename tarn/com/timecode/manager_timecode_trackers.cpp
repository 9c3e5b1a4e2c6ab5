// The timecode facet's input trackers: each sync interrupt's LTC and VITC frames are held,
// tracked and shifted for the board's reader before the interrupt is distributed.

#include <span>

#include "tarn/com/state/manager_state.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

// The answer feeds LtcShiftFrames, where it picks how many frames the LTC value is moved. A
// platform that no test matches gets 3, the same as the host.
LONG CManagerTimeCode::TimeCodeReaderVariant() {
    const LONG platform = m_state.m_nPlateformType;
    if (platform == TarnPT_HOST) return 3;
    if (platform == TarnPT_ONDREL) {
        LONG monitored = 0;
        kernel::CKernelHandler* h = m_state.BoardHandler(0);
        // A null handler, a failed query and a zero answer all end in variant 1, whose forward
        // shift is two frames against one for variant 2.
        if (h != nullptr && SUCCEEDED(h->IsBoardRevisionMonitored(0, &monitored)) && monitored != 0)
            return 2;
        return 1;
    }
    if ((platform & TarnPT_RAVENNA) != 0) return 4;
    return 3;
}

HRESULT CManagerTimeCode::OnBoardFrameInterrupt(ULONG board, LONGLONG lxi, LONGLONG lri,
                                                ULONG ltcCount, BYTE* ltc, LONGLONG vli,
                                                ULONG vliCount, BYTE* vitc, ULONG count) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (board >= kMaxBoards || ltc == nullptr || vitc == nullptr) return E_INVALIDARG;
    const TimeCodeType frameType = FrameRateToTimeCodeType(GetCurrentFrameRate());
    const TimeCodeType sampleType = SamplingRateToTimeCodeType(m_state.m_nSamplingRate);
    const LONG variant = TimeCodeReaderVariant();
    LONG valueE = 0;
    // A failed read counts as 0, which raises a reverse shift by one frame: variant 4 then gives
    // -3, not -4.
    if (FAILED(GetTimeCodeValueE(&valueE))) valueE = 0;
    CBoardTimeCodeTracker& tracker = m_trackers[board];
    // Stamp, counter and bytes are rewritten in place, so OnBoardSyncInterrupt below distributes
    // the held or shifted frame, not the one the board delivered.
    tracker.TrackLTC(frameType, sampleType, lri, ltcCount, std::span<BYTE, 8>(ltc, 8), variant,
                     valueE);
    tracker.TrackVITC(frameType, sampleType, vli, vliCount, std::span<BYTE, 8>(vitc, 8));
    return OnBoardSyncInterrupt(board, lxi, lri, vli, ltc, vitc, count);
}

}  // namespace tarn::com
