/*
 * Looks up and stores the typed channel names. The set methods check the set number and any
 * pointers before they take the one lock that all tables share, then pass the call to the chosen
 * table, where inputs and outputs go through the same Get and Set. Records are copied out under
 * the lock, so a reader holds nothing inside a vector that a later write may reallocate.
 * GetChannelNameSet only turns a format into a set number and needs no lock.
 */
#include "tarn/com/state/channel_names.h"

#include "tarn/typelib/tarnlib.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

HRESULT CChannelNameTable::Get(const std::vector<CLiveName>& names, ULONG id, CLiveName* record) {
    if (record == nullptr) return E_INVALIDARG;
    if (id >= names.size()) {
        *record = CLiveName{};
        return E_INVALIDARG;
    }
    *record = names[id];
    return S_OK;
}

void CChannelNameTable::Set(std::vector<CLiveName>& names, ULONG id, CLiveName record) {
    // Growing fills the gap with empty entries: id 5 set in an empty table gives six entries, and
    // 0 to 4 then answer S_OK with id -1. Where size_t is wider than ULONG, the cast before the
    // addition keeps the largest id from wrapping to size 0.
    if (id >= names.size()) names.resize(static_cast<size_t>(id) + 1);
    names[id] = std::move(record);
}

HRESULT CChannelNameSets::GetInputLiveName(ULONG set, ULONG id, CLiveName* record) const {
    if (set >= kChannelNameSetCount || record == nullptr) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    return m_tables[set].GetInputName(id, record);
}

HRESULT CChannelNameSets::GetOutputLiveName(ULONG set, ULONG id, CLiveName* record) const {
    if (set >= kChannelNameSetCount || record == nullptr) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    return m_tables[set].GetOutputName(id, record);
}

HRESULT CChannelNameSets::SetInputLiveName(ULONG set, ULONG id, CLiveName record) {
    if (set >= kChannelNameSetCount) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    m_tables[set].SetInputName(id, std::move(record));
    return S_OK;
}

HRESULT CChannelNameSets::SetOutputLiveName(ULONG set, ULONG id, CLiveName record) {
    if (set >= kChannelNameSetCount) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    m_tables[set].SetOutputName(id, std::move(record));
    return S_OK;
}

HRESULT CChannelNameSets::ClearSet(ULONG set) {
    if (set >= kChannelNameSetCount) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    m_tables[set].Clear();
    return S_OK;
}

HRESULT CChannelNameSets::GetSetSize(ULONG set, ULONG* inputs, ULONG* outputs) const {
    if (set >= kChannelNameSetCount || inputs == nullptr || outputs == nullptr) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    *inputs = m_tables[set].InputCount();
    *outputs = m_tables[set].OutputCount();
    return S_OK;
}

ULONG GetChannelNameSet(LONG samplingRate, LONG audioMode) {
    switch (audioMode) {
        case TarnAM_PCM:
            // A rate without a factor is treated as factor 1 and ends in set 0, as does a factor
            // other than 2, 4 or 8.
            switch (SamplingRateFactor(samplingRate).value_or(1)) {
                case 2:
                    return 1;
                case 4:
                    return 2;
                case 8:
                    return 3;
                default:
                    return 0;
            }
        case TarnAM_DXD:
            return 4;
        case TarnAM_DSD64:
            return 5;
        case TarnAM_DSD128:
            return 6;
        case TarnAM_DSD256:
            return 7;
        default:
            return 0;
    }
}

}  // namespace tarn::com
