#pragma once
// The channel names the user typed into the routing pages, kept per channel-name set (one per
// routing format: PCM at rate factor 1, 2, 4 and 8, DXD, DSD64, DSD128, DSD256). A name table
// holds inputs and outputs indexed by the source or target id (before any rate factor); the
// manager lays its entries over the names the boards report.

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace tarn::com {

struct CLiveName {
    LONG id = -1;  // -1: empty entry
    std::u16string bank;
    std::u16string name;
};

class CChannelNameTable {
public:
    // E_INVALIDARG for a null record, and for an id outside the table (the record then becomes
    // {-1, "", ""}).
    HRESULT GetInputName(ULONG id, CLiveName* record) const { return Get(m_inputs, id, record); }
    HRESULT GetOutputName(ULONG id, CLiveName* record) const { return Get(m_outputs, id, record); }
    // The routing pages fill the table; it grows to hold the id.
    void SetInputName(ULONG id, CLiveName record) { Set(m_inputs, id, std::move(record)); }
    void SetOutputName(ULONG id, CLiveName record) { Set(m_outputs, id, std::move(record)); }
    ULONG InputCount() const { return static_cast<ULONG>(m_inputs.size()); }
    ULONG OutputCount() const { return static_cast<ULONG>(m_outputs.size()); }
    void Clear() {
        m_inputs.clear();
        m_outputs.clear();
    }

private:
    static HRESULT Get(const std::vector<CLiveName>& names, ULONG id, CLiveName* record);
    static void Set(std::vector<CLiveName>& names, ULONG id, CLiveName record);

    std::vector<CLiveName> m_inputs;
    std::vector<CLiveName> m_outputs;
};

inline constexpr ULONG kChannelNameSetCount = 8;

// The manager's eight tables; the pages write them on their thread while host calls read them.
class CChannelNameSets {
public:
    // E_INVALIDARG for a set of 8 or more or a null record; else the table's lookup.
    HRESULT GetInputLiveName(ULONG set, ULONG id, CLiveName* record) const;
    HRESULT GetOutputLiveName(ULONG set, ULONG id, CLiveName* record) const;
    HRESULT SetInputLiveName(ULONG set, ULONG id, CLiveName record);
    HRESULT SetOutputLiveName(ULONG set, ULONG id, CLiveName record);
    HRESULT ClearSet(ULONG set);
    // The number of input and output entries of a set, empty entries included.
    HRESULT GetSetSize(ULONG set, ULONG* inputs, ULONG* outputs) const;

private:
    mutable std::mutex m_lock;
    std::array<CChannelNameTable, kChannelNameSetCount> m_tables;
};

// The channel-name set of a format: PCM 0..3 by rate factor 1, 2, 4, 8; DXD 4; DSD64 5;
// DSD128 6; DSD256 7; any other mode (or an unknown PCM rate) 0.
ULONG GetChannelNameSet(LONG samplingRate, LONG audioMode);

}  // namespace tarn::com
