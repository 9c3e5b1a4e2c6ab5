// Names, bank names and channel information of the live and VirtualASIO sources and targets.
// Names come from three places: fixed names for the VirtualASIO bridge and the monitor jack, the
// handlers' names for physical channels, and the routing pages' channel-name tables laid over
// the Tessel engine's names.

#include <string>
#include <string_view>

#include "platform/com/task_memory.h"
#include "platform/core/format.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/manager_storage.h"
#include "vncommon/time/rate_helpers.h"

// Resolves a channel id to a name, a bank and a format by asking whichever kernel handler serves
// it. The queries that take a source or target, and the two updates, enter the manager's call
// guard first, then the queries check their pointers and the resource type. With the Tessel engine
// its handler is asked at rate factor times id; otherwise the boards are asked in index order,
// routing offset added, until one succeeds. Targets are tested against the monitoring range before
// any handler is asked. The macro declares a local guard that lasts until the method returns, so
// it must stand as a full statement in the method's own scope.
#define TARN_ENTER_GUARD()                    \
    CManagerCallGuard guard(m_state.m_guard); \
    if (!guard.Entered()) return E_FAIL

namespace tarn::com {
namespace {

constexpr std::u16string_view kNotUsable = u"Not usable";

// Nulling the pointer matters as much as freeing it: the next board asked, or the caller, must not
// find a dangling text.
void FreeText(LPWSTR* text) {
    CoTaskMemFree(*text);
    *text = nullptr;
}

// Both texts or neither: E_OUTOFMEMORY leaves both null.
HRESULT PutTexts(std::u16string_view name, std::u16string_view bank, LPWSTR* pName,
                 LPWSTR* pBank) {
    // Both copies are made before either output is written, so a caller cannot receive a name
    // without its bank.
    LPWSTR n = platform::com::TaskString(name);
    LPWSTR b = platform::com::TaskString(bank);
    if (n == nullptr || b == nullptr) {
        // CoTaskMemFree ignores null, so this frees whichever copy succeeded.
        CoTaskMemFree(n);
        CoTaskMemFree(b);
        return E_OUTOFMEMORY;
    }
    *pName = n;
    *pBank = b;
    return S_OK;
}

// A prefix test, so text after the words still matches. A null text counts as usable; substr
// clamps, so shorter texts simply compare unequal.
bool BeginsWithNotUsable(const WCHAR* text) {
    if (text == nullptr) return false;
    return std::u16string_view(text).substr(0, kNotUsable.size()) == kNotUsable;
}

// A VirtualASIO channel: "RW%d" (bank "Rewire") while ReWire serves those channels, else
// "AB%d" (bank "VN ASIO Bridge"); ReWire has no outputs of its own.
HRESULT BridgeName(bool rewire, bool output, ULONG id, LPWSTR* name, LPWSTR* bank) {
    // Ids count from zero and labels from one: id 0 gives "RW1" here or "AB1" below. No rate
    // factor or routing offset applies to bridge ids.
    if (rewire)
        return PutTexts(output ? std::u16string(kNotUsable) : platform::FormatW(u"RW%d", id + 1),
                        u"Rewire", name, bank);
    return PutTexts(platform::FormatW(u"AB%d", id + 1), u"VN ASIO Bridge", name, bank);
}

bool IsHighRateMode(tagTarnAudioMode mode) {
    // Relies on the enum order: each mode declared from TarnAM_DXD through TarnAM_DSD256 counts as
    // high rate.
    return mode >= TarnAM_DXD && mode <= TarnAM_DSD256;
}

}  // namespace

ULONG CManagerStorage::RateFactor() const {
    // A sampling rate without a known factor leaves ids unscaled.
    return static_cast<ULONG>(SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
}

ULONG CManagerStorage::GetPhysicalChannel(ULONG id) const {
    const auto set = RoutingFormatIndex(m_state.m_nSamplingRate, m_state.m_nAudioMode);
    const ULONG offset = set ? m_state.m_nRoutingOffset[static_cast<size_t>(*set)] : 0;
    // The offset is added after scaling, so it counts physical channels: factor 2, id 3 and offset
    // 16 give 2 * 3 + 16 = 22. A rate and mode with no routing format use offset 0.
    return RateFactor() * id + offset;
}

ULONG CManagerStorage::GetChannelNameSet() const {
    // The com:: prefix is needed because this method's own name hides the namespace function.
    return com::GetChannelNameSet(m_state.m_nSamplingRate, m_state.m_nAudioMode);
}

HRESULT CManagerStorage::GetInputLiveName(ULONG set, ULONG id, CLiveName* record) const {
    return m_state.m_ChannelNames.GetInputLiveName(set, id, record);
}

HRESULT CManagerStorage::GetOutputLiveName(ULONG set, ULONG id, CLiveName* record) const {
    return m_state.m_ChannelNames.GetOutputLiveName(set, id, record);
}

// A physical channel's name: the Tessel handler's, with the routing pages' table laid over it,
// or the first board that knows the channel. A channel nobody names is "Not usable" in DXD and
// DSD; in PCM the error comes back with both texts null.
HRESULT CManagerStorage::LiveName(bool input, ULONG id, LPWSTR* name, LPWSTR* bank) {
    *name = nullptr;
    *bank = nullptr;
    auto ask = [&](kernel::CKernelHandler* h, ULONG channel) {
        const HRESULT hr = input ? h->GetInputChannelName(channel, name, bank)
                                 : h->GetOutputChannelName(channel, name, bank);
        // A handler may fail after filling one text. Freeing both here keeps the next board's
        // answer, or the "Not usable" fallback, from overwriting a live allocation.
        if (FAILED(hr)) {
            FreeText(name);
            FreeText(bank);
        }
        return hr;
    };
    // Stands as the result when no board has a handler to ask.
    HRESULT hr = E_FAIL;
    if (m_state.IsTesselEngine() && m_state.TesselHandler() != nullptr) {
        hr = ask(m_state.TesselHandler(), RateFactor() * id);
        // A channel the handler reports as not usable keeps that text; the routing pages' table
        // must not give it a name.
        if (SUCCEEDED(hr) && !BeginsWithNotUsable(*name)) {
            CLiveName entry;
            // The table is looked up by the unscaled id, while the handler was asked for the
            // scaled one: at factor 4, id 3 asks handler channel 12 but table entry 3.
            const ULONG set = GetChannelNameSet();
            if ((input ? GetInputLiveName(set, id, &entry) : GetOutputLiveName(set, id, &entry)) ==
                S_OK) {
                // Name and bank are replaced independently, and an empty entry keeps the handler's
                // text. The copy is made before the old text is freed, so a failed allocation also
                // keeps it.
                auto replace = [](LPWSTR* text, const std::u16string& with) {
                    if (with.empty()) return;
                    if (LPWSTR copy = platform::com::TaskString(with)) {
                        CoTaskMemFree(*text);
                        *text = copy;
                    }
                };
                replace(bank, entry.bank);
                replace(name, entry.name);
            }
        }
    } else {
        const ULONG channel = GetPhysicalChannel(id);
        for (ULONG board = 0; board < m_state.BoardCount(); ++board) {
            kernel::CKernelHandler* h = m_state.BoardHandler(board);
            if (h == nullptr) continue;
            hr = ask(h, channel);
            // Stopping here also protects the texts: another call would overwrite pointers that
            // now own memory.
            if (SUCCEEDED(hr)) break;
        }
    }
    // Both texts are already null here, so the fallback leaks nothing, and the failure turns into
    // PutTexts' result.
    if (FAILED(hr) && IsHighRateMode(m_state.m_nAudioMode))
        return PutTexts(kNotUsable, u"", name, bank);
    return hr;
}

HRESULT CManagerStorage::GetSourceName(tagTarnSOURCE* pSource, LPWSTR* pwcsName,
                                       LPWSTR* pwcsBank) {
    TARN_ENTER_GUARD();
    if (pSource == nullptr || pwcsName == nullptr || pwcsBank == nullptr) return E_INVALIDARG;
    switch (pSource->nSourceType) {
        case TarnST_VIRTUAL_ASIO_LIVEIN:
            return BridgeName(m_state.m_bReWireActive, false, pSource->uSourceID, pwcsName,
                              pwcsBank);
        case TarnST_LIVEIN:
            return LiveName(true, pSource->uSourceID, pwcsName, pwcsBank);
        default:
            return E_INVALIDARG;
    }
}

// Through the guarded method, as the host would call it: the guard lets this thread in again.
// A back-end without a range (an answer other than S_OK) has no monitor outputs.
bool CManagerStorage::InMonitoringRange(ULONG id, ULONG* pFirst) {
    ULONG first = static_cast<ULONG>(-1), last = static_cast<ULONG>(-1);
    // Set before the query, so a caller without a monitoring range sees the largest ULONG rather
    // than an old value.
    if (pFirst != nullptr) *pFirst = first;
    if (m_facets.monitoring.GetMonitoringRange(&first, &last) != S_OK) return false;
    if (pFirst != nullptr) *pFirst = first;
    return first <= last && id >= first && id <= last;
}

HRESULT CManagerStorage::GetTargetName(tagTarnTARGET* pTarget, LPWSTR* pwcsName,
                                       LPWSTR* pwcsBank) {
    TARN_ENTER_GUARD();
    if (pTarget == nullptr || pwcsName == nullptr || pwcsBank == nullptr) return E_INVALIDARG;
    const ULONG id = pTarget->uTargetID;
    switch (pTarget->nTargetType) {
        case TarnTT_VIRTUAL_ASIO_LIVEOUT:
            return BridgeName(m_state.m_bReWireActive, true, id, pwcsName, pwcsBank);
        case TarnTT_LIVEOUT:
            break;
        default:
            return E_INVALIDARG;
    }
    *pwcsName = nullptr;
    *pwcsBank = nullptr;
    ULONG first = 0;
    // Checked before LiveName, so monitor outputs take neither handler names nor routing page
    // names.
    if (InMonitoringRange(id, &first)) {
        std::u16string bank = u"Monitor Jack";
        if (m_state.IsTesselEngine()) {
            const ULONG monitor = static_cast<ULONG>(m_state.m_nMonitorBoard);
            LONG number = 0;
            // The sign is tested on the original value because a negative board index turns into a
            // huge ULONG. If the board is absent or gives no number, the bank stays plain "Monitor
            // Jack".
            if (m_state.m_nMonitorBoard >= 0 && monitor < m_state.BoardCount() &&
                m_state.BoardHandler(monitor) != nullptr &&
                SUCCEEDED(m_state.BoardHandler(monitor)->GetBoardNumber(&number)))
                bank += platform::FormatW(u" (#%i)", number);
            // With the Tessel engine the side follows the id's parity: 6 is "Left", 7 is "Right".
            return PutTexts((id & 1u) != 0 ? u"Right" : u"Left", bank, pwcsName, pwcsBank);
        }
        // Here the side follows the position in the range: for 8 to 9, 8 is "Left" and 9 is
        // "Right".
        return PutTexts(id == first ? u"Left" : u"Right", bank, pwcsName, pwcsBank);
    }
    return LiveName(false, id, pwcsName, pwcsBank);
}

HRESULT CManagerStorage::ChannelInfo(bool input, ULONG id, LONG* value) {
    auto ask = [&](kernel::CKernelHandler* h, ULONG channel) {
        return input ? h->GetInputChannelFormat(channel, value)
                     : h->GetOutputChannelFormat(channel, value);
    };
    if (m_state.IsTesselEngine()) {
        kernel::CKernelHandler* h = m_state.TesselHandler();
        // The boards are not consulted as a substitute when the Tessel handler is null.
        return h != nullptr ? ask(h, RateFactor() * id) : E_FAIL;
    }
    const ULONG channel = GetPhysicalChannel(id);
    for (ULONG board = 0; board < m_state.BoardCount(); ++board) {
        kernel::CKernelHandler* h = m_state.BoardHandler(board);
        // Any success code ends the search and is reported as S_OK.
        if (h != nullptr && SUCCEEDED(ask(h, channel))) return S_OK;
    }
    *value = 0;
    // The value is zeroed again first, since a failing handler may have written to it.
    return E_FAIL;
}

HRESULT CManagerStorage::GetSourceChannelInfo(tagTarnSOURCE* pSource, LONG* pnValue) {
    TARN_ENTER_GUARD();
    // The null tests must precede the type test, which reads through the pointer. VirtualASIO
    // sources have names but are refused here.
    if (pSource == nullptr || pnValue == nullptr || pSource->nSourceType != TarnST_LIVEIN)
        return E_INVALIDARG;
    *pnValue = 0;
    return ChannelInfo(true, pSource->uSourceID, pnValue);
}

HRESULT CManagerStorage::GetTargetChannelInfo(tagTarnTARGET* pTarget, LONG* pnValue) {
    TARN_ENTER_GUARD();
    if (pTarget == nullptr || pnValue == nullptr || pTarget->nTargetType != TarnTT_LIVEOUT)
        return E_INVALIDARG;
    *pnValue = 0;
    // Monitor outputs succeed with the value 0 set above, without asking a handler.
    if (InMonitoringRange(pTarget->uTargetID, nullptr)) return S_OK;
    return ChannelInfo(false, pTarget->uTargetID, pnValue);
}

// Each board's handler, then the Tessel engine's; the last result, E_FAIL when none ran.
template <typename Op>
static HRESULT ForEachNamingHandler(CManagerState& state, Op op) {
    HRESULT hr = E_FAIL;
    // A failure does not end the loop, so the remaining handlers still get the operation.
    for (ULONG board = 0; board < state.BoardCount(); ++board)
        if (kernel::CKernelHandler* h = state.BoardHandler(board)) hr = op(*h);
    if (state.IsTesselEngine() && state.TesselHandler() != nullptr) hr = op(*state.TesselHandler());
    return hr;
}

HRESULT CManagerStorage::UpdateResourcesName() {
    TARN_ENTER_GUARD();
    // Resets what the handlers hold; the routing pages' table is not touched.
    return ForEachNamingHandler(m_state, [](kernel::CKernelHandler& h) { return h.ResetAllNames(); });
}

HRESULT CManagerStorage::UpdateChannelInfo() {
    TARN_ENTER_GUARD();
    return ForEachNamingHandler(m_state,
                                [](kernel::CKernelHandler& h) { return h.RefreshChannelFormats(); });
}

}  // namespace tarn::com
