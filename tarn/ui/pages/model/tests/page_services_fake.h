/*
 * Answers a page in the manager's place, so that the page runs without the real one. A test
 * chooses the answers through public fields, the page's setters change some of them, and the test
 * reads them back afterwards. The buffer size setters, the page edit bracket and the routing apply
 * also add a line each to one shared journal, so their relative order can be checked. Routing
 * entries, bus counts and names are kept in tables, and calls that have no data here return a
 * fixed result.
 */
#pragma once
// The manager's page services as the real-time core page sees them, for the tests and the
// pictures: sizes it keeps, setters it records, answers the caller sets.

#include <array>
#include <string>
#include <vector>

#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/property_page_sinks.h"
#include "tarn/com/state/routing_tables.h"

namespace tarn::ui::pages::testing {

// The manager as the page sees it: sizes it keeps, setters it records, answers the test sets.
class FakeServices final : public com::IManagerPageServices {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // The out pointer is already null when another interface is refused.
        if (iid != IID_IUnknown && iid != com::IID_IManagerPageServices) return E_NOINTERFACE;
        *out = static_cast<com::IManagerPageServices*>(this);
        // The reference handed out is counted, so the caller's Release brings refs back to its
        // former value.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing; the object belongs to whoever declared it.
    ULONG Release() override { return --refs; }

    com::CPropertyPageSinks& PageSinks() override { return sinks; }
    // Pairing is not checked here. A begin without its end shows up only as a missing line in
    // heard.
    HRESULT BeginPageEdit() override {
        heard.push_back("BeginPageEdit");
        return S_OK;
    }
    HRESULT EndPageEdit() override {
        heard.push_back("EndPageEdit");
        return S_OK;
    }
    HRESULT LockPages() override { return S_OK; }
    HRESULT UnlockPages() override { return S_OK; }
    // There are no boards to lease or name, so these calls fail and leave the lease or string
    // untouched.
    HRESULT LeaseBoard(ULONG, com::CBoardLease*) override { return E_INVALIDARG; }
    HRESULT LeaseBoardOf(const kernel::CKernelHandler*, com::CBoardLease*) override {
        return E_INVALIDARG;
    }
    HRESULT GetBoardName(ULONG, LPWSTR*) override { return E_INVALIDARG; }
    HRESULT GetBoardDCTypeName(ULONG, LPWSTR*) override { return E_INVALIDARG; }
    HRESULT GetLTCLock(LONG*) override { return E_NOTIMPL; }
    HRESULT SetLTCLock(LONG) override { return E_NOTIMPL; }
    HRESULT GetMicPreRecallOptions(LONG*) override { return E_NOTIMPL; }
    HRESULT SetMicPreRecallOptions(LONG) override { return E_NOTIMPL; }
    HRESULT GetExternalTimeCodeSource(ULONG*) override { return E_FAIL; }
    HRESULT SetExternalTimeCodeSource(ULONG) override { return E_FAIL; }
    HRESULT ListExternalTimeCodeSources(LPWSTR**, ULONG*) override { return E_FAIL; }

    HRESULT GetHostInsertBufferSize(ULONG* size) override {
        // The caller's variable keeps its old value on failure.
        if (!sizesKnown) return E_FAIL;
        *size = hostInsert;
        return S_OK;
    }
    HRESULT SetHostInsertBufferSize(ULONG size) override {
        // Journaled before refuse is looked at: a refused 512 still leaves
        // "SetHostInsertBufferSize 512" in heard, while hostInsert stays as it was.
        heard.push_back("SetHostInsertBufferSize " + std::to_string(size));
        if (refuse) return E_INVALIDARG;
        hostInsert = size;
        return S_OK;
    }
    HRESULT GetVirtualASIOBufferSize(ULONG* size) override {
        // Reading needs a known size and the bridge; the setter below needs the bridge but ignores
        // sizesKnown.
        if (!sizesKnown || !bridge) return E_FAIL;
        *size = virtualASIO;
        return S_OK;
    }
    HRESULT SetVirtualASIOBufferSize(ULONG size) override {
        heard.push_back("SetVirtualASIOBufferSize " + std::to_string(size));
        if (refuse || !bridge) return E_FAIL;
        virtualASIO = size;
        return S_OK;
    }
    // A missing bridge is a successful answer of 0 here, not an error.
    HRESULT IsVirtualASIOEnabled(LONG* enabled) override {
        *enabled = bridge ? 1 : 0;
        return S_OK;
    }
    HRESULT GetKernelBlockSize(ULONG* size) override {
        *size = block;
        return S_OK;
    }
    HRESULT GetHostInsertThreadCount(ULONG* count) override {
        *count = workers;
        return S_OK;
    }
    HRESULT AreProcessorsReserved(LONG* reserved) override {
        *reserved = dedicated ? 1 : 0;
        return S_OK;
    }

    // A routing store and name sets of the manager's shape; ApplyRouting is heard.
    HRESULT GetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                            ULONG* value) override {
        // The indexes are unsigned, so an upper bound is enough: row 15 is accepted, row 16
        // refused.
        if (value == nullptr || set >= routing.size() || row >= 16 || column >= 16)
            return E_INVALIDARG;
        *value = (input ? routing[set].input : routing[set].output)[row][column];
        return S_OK;
    }
    HRESULT SetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                            ULONG value) override {
        // The bounds match the getter's, but the value is stored unchecked and nothing is
        // journaled; a test looks in routing itself.
        if (set >= routing.size() || row >= 16 || column >= 16) return E_INVALIDARG;
        (input ? routing[set].input : routing[set].output)[row][column] = value;
        return S_OK;
    }
    HRESULT GetInternalBusCount(ULONG set, ULONG* count) override {
        if (count == nullptr || set >= busCounts.size()) return E_INVALIDARG;
        *count = busCounts[set];
        return S_OK;
    }
    HRESULT SetInternalBusCount(ULONG set, ULONG count) override {
        if (set >= busCounts.size()) return E_INVALIDARG;
        // Stored without an upper limit on the count.
        busCounts[set] = count;
        return S_OK;
    }
    HRESULT GetBusMode(LONG* eightSlots) override {
        *eightSlots = eightSlotBus ? 1 : 0;
        return S_OK;
    }
    HRESULT ApplyRouting() override {
        // Heard even when the apply is refused; the routing store is the same before and after
        // either way.
        heard.push_back("ApplyRouting");
        return refuseRouting ? E_FAIL : S_OK;
    }
    HRESULT GetNameSetSize(ULONG set, ULONG* inputs, ULONG* outputs) override {
        return names.GetSetSize(set, inputs, outputs);
    }
    HRESULT GetLiveName(ULONG set, LONG input, ULONG id, com::CLiveName* record) override {
        return input ? names.GetInputLiveName(set, id, record)
                     : names.GetOutputLiveName(set, id, record);
    }
    HRESULT SetLiveName(ULONG set, LONG input, ULONG id, const com::CLiveName& record) override {
        return input ? names.SetInputLiveName(set, id, record)
                     : names.SetOutputLiveName(set, id, record);
    }
    HRESULT ClearNameSet(ULONG set) override { return names.ClearSet(set); }

    // Starts with the owner's reference, so a caller that balances its calls leaves it at 1.
    ULONG refs = 1;
    com::CPropertyPageSinks sinks;
    std::vector<std::string> heard;
    ULONG block = 64;
    ULONG hostInsert = 1024;
    ULONG virtualASIO = 128;
    // False makes both buffer size getters fail; the setters still work.
    bool sizesKnown = true;
    bool bridge = true;
    // Refuses the two buffer size setters only; routing has its own switch below.
    bool refuse = false;
    ULONG workers = 1;
    bool dedicated = false;
    // The braces start each entry at zero.
    com::RoutingTables routing{};
    std::array<ULONG, com::kRoutingSetCount> busCounts{};
    bool eightSlotBus = false;
    bool refuseRouting = false;
    com::CChannelNameSets names;
};

}  // namespace tarn::ui::pages::testing
