// The studios facet's channel capacity.

#include "tarn/com/manager_state.h"
#include "tarn/com/manager_studios.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

// A rate for which SamplingRateFactor has no answer counts as factor 1, which leaves the channel
// base undivided.
LONG RateFactor(tagTarnSamplingRate rate) {
    return SamplingRateFactor(rate).value_or(1);
}

}  // namespace

HRESULT CManagerStudios::GetMaxChannelCount(ULONG* inputs, ULONG* outputs) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!m_state.m_bInitialised) return E_FAIL;
    if (inputs == nullptr || outputs == nullptr) return E_INVALIDARG;
    const LONG flags = m_state.m_nPlateformType;
    ULONG base = 128;
    // This range is tested first, so m_bZormaMode has no effect inside it. Outside it, the mode
    // lowers 128 to 64 unless the platform is TarnPT_HOST.
    if (flags >= 0x20000 && flags <= 0x2FFFF)
        base = 768;
    else if (flags != TarnPT_HOST && m_state.m_bZormaMode)
        base = 64;
    // Integer division: a base of 768 with a factor of 4 gives 192, written to both counts.
    const ULONG factor = static_cast<ULONG>(RateFactor(m_state.m_nSamplingRate));
    *inputs = *outputs = base / factor;
    return S_OK;
}

}  // namespace tarn::com
