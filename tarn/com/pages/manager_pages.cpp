// The property-page set, the registration of the host's property-page sinks, the two host
// strings, and what the pages ask of the manager: the page-edit bracket, the page lock and
// leases on the boards.

#include "tarn/com/pages/manager_pages.h"

#include <vector>

#include "platform/com/task_memory.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/pages/routing_pages.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/state/ravenna_node_interface.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/dc_commands.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {
namespace {

using kernel::ManagerPageArgs;
using kernel::ManagerPageKind;

// Given for routing sets 0, 4 and the switch's default case; sets 1 to 3 use the next text. The
// two differ only in "can not" against "cannot".
constexpr const WCHAR* kReasonProjectsR1 =
    u"Routing can not be modified when projects are running; please close all projects.\n";
constexpr const WCHAR* kReasonProjectsR2 =
    u"Routing cannot be modified when projects are running; please close all projects.\n";
// Used for the sets below index 4 when the single board reports no channel groups; it replaces a
// projects reason chosen earlier.
constexpr const WCHAR* kReasonMonoBoard =
    u"Routing cannot be modified for this mono-board configuration.\n";
constexpr const WCHAR* kReasonNoDsdCard = u"No DSD daughter-card found in this configuration.\n";
constexpr const WCHAR* kReasonNoDxdCard = u"No DXD daughter-card found in this configuration.\n";

// The block handed to the host: 46 entries, each holding the caller's one reference.
class PageArray {
public:
    // The block stays owned by the caller and must have room for kMaxPropertyPages entries, since
    // that constant is the only bound checked here.
    explicit PageArray(IPropertyPage** slots) : m_slots(slots) {}

    // A new object: its IPropertyPage goes into the next entry and the creation reference is
    // released, so the array holds the only one. Without room the object is released.
    IPropertyPage* AddObject(IUnknown* object) {
        // A page that could not be made arrives as null and is skipped, so callers can pass the
        // result of MakePage straight in.
        if (object == nullptr) return nullptr;
        IPropertyPage* page = nullptr;
        if (m_count < kMaxPropertyPages) {
            void* p = nullptr;
            if (SUCCEEDED(object->QueryInterface(IID_IPropertyPage, &p)) && p != nullptr) {
                page = static_cast<IPropertyPage*>(p);
                m_slots[m_count++] = page;
            }
        }
        // The query added one reference for the entry, so dropping the creation reference leaves
        // exactly one. If the query failed or there was no room, this is the release that gives
        // the object up.
        object->Release();
        // The returned pointer is borrowed from the array: callers use it during the call and must
        // not release it. Null means the page was not stored.
        return page;
    }
    // A page whose reference passes to the array as it is; released when there is no room.
    IPropertyPage* AddPage(IPropertyPage* page) {
        if (page == nullptr) return nullptr;
        if (m_count >= kMaxPropertyPages) {
            page->Release();
            return nullptr;
        }
        m_slots[m_count++] = page;
        return page;
    }
    ULONG Count() const { return m_count; }

private:
    IPropertyPage** m_slots;
    // Number of filled entries and index of the next free one; it never passes kMaxPropertyPages
    // because both add methods test it first.
    ULONG m_count = 0;
};

// Hands a page its state, its offset and the address of the first entry in the first row of each
// table. The interface reference is held only for the call; a page without IRoutingPage gives
// E_NOINTERFACE.
HRESULT SetRouting(IPropertyPage* page, bool disabled, const WCHAR* reason, ULONG offset,
                   const RoutingTableSet& tables) {
    auto* routing = QueryAs<kernel::IRoutingPage>(page, kernel::IID_IRoutingPage);
    if (routing == nullptr) return E_NOINTERFACE;
    const HRESULT hr = routing->SetRouting(disabled ? 1 : 0, reason, offset,
                                           tables.input.front().data(),
                                           tables.output.front().data());
    routing->Release();
    return hr;
}

}  // namespace

// Builds one block of pages from two independent flag bits: 1 for the device, board, routing and
// preamp pages, 2 for the time code page. With uFlags 3 both groups land in the same block, time
// code last. The guard is held throughout, so the boards and routing tables are read under a
// single entry.
HRESULT CManagerPages::CreatePropertyPageSet(ULONG uFlags, HWND hParentWnd,
                                             IPropertyPage*** pppPages, ULONG* puCount) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pppPages == nullptr || puCount == nullptr) return E_INVALIDARG;

    // Task memory, because the block passes to the host, which frees it with CoTaskMemFree. It is
    // allocated at full size up front, so adding pages never moves it.
    auto* slots =
        static_cast<IPropertyPage**>(CoTaskMemAlloc(kMaxPropertyPages * sizeof(IPropertyPage*)));
    if (slots == nullptr) {
        *pppPages = nullptr;
        *puCount = 0;
        return E_OUTOFMEMORY;
    }
    // Entries past the returned count stay null instead of holding whatever the allocator left
    // there.
    std::fill(slots, slots + kMaxPropertyPages, nullptr);
    PageArray pages(slots);
    // Stays E_FAIL unless one of the two flag bits is set; a page that cannot be made does not
    // turn a success back into a failure.
    HRESULT result = E_FAIL;
    void* parent = hParentWnd;
    IUnknown* manager = Owner();

    if ((uFlags & 1u) != 0) {
        // One reference, held while the pages of this branch are built and released at its end.
        IUnknown* io = QueryAs<IUnknown>(manager, IID_IIODevicesManager);

        ManagerPageArgs formatsArgs;
        formatsArgs.kind = ManagerPageKind::FormatsAndSync;
        formatsArgs.parentWindow = parent;
        formatsArgs.manager = manager;
        formatsArgs.ioDevices = io;
        // The array holds the only reference to it; it lives as long as this call.
        IUnknown* formats = pages.AddObject(MakePage(formatsArgs));

        // The bridge already exists, so there is no creation reference to drop: the one added by
        // the query passes directly to the array.
        if (m_state.m_pVirtualASIOBridge)
            pages.AddPage(QueryAs<IPropertyPage>(m_state.m_pVirtualASIOBridge.Get(), IID_IPropertyPage));

        // The Tessel page is offered only in real-time mode with that engine, and it is given the
        // formats page to work with.
        if (m_state.m_nRunningMode == TarnRM_REALTIME && m_state.m_bTesselEngine) {
            ManagerPageArgs args;
            args.kind = ManagerPageKind::Tessel;
            args.parentWindow = parent;
            args.manager = manager;
            args.formatsPage = formats;
            pages.AddObject(MakePage(args));
        }

        // The daughter-card page of each board, for the routing pages (no references).
        std::vector<IPropertyPage*> cardPages(m_state.BoardCount(), nullptr);
        // A board without a handler, or whose pages cannot be made, adds nothing; the loop goes on
        // with the next board and the set still succeeds.
        for (ULONG board = 0; board < m_state.BoardCount(); ++board) {
            kernel::CKernelHandler* h = m_state.BoardHandler(board);
            if (h == nullptr) continue;
            IPropertyPage** made = nullptr;
            ULONG n = 0;
            // The board returns its pages in a task-memory block of its own; each reference in it
            // moves to the array below.
            if (FAILED(h->CreateBoardPropertyPages(parent, &made, &n, formats)) || made == nullptr)
                continue;
            for (ULONG i = 0; i < n; ++i) {
                IPropertyPage* page = pages.AddPage(made[i]);
                // The query only tests whether this is a daughter-card page, so its reference is
                // dropped at once. The pointer kept in cardPages stays valid through the array's
                // own reference. If a board had several such pages, the last would be kept.
                if (auto* card = QueryAs<IUnknown>(page, kernel::IID_IDaughterCardPage)) {
                    card->Release();
                    cardPages[board] = page;
                }
            }
            // Frees only the board's block; the page references that were in it have already been
            // handed to AddPage.
            CoTaskMemFree(made);
        }
        result = S_OK;

        const RoutingTables& tables = m_facets.platform.Routing();
        // With the Tessel engine the routing pages load their own routing; otherwise, in real-time
        // mode on an ONDREL platform, each page is given the manager's tables and a lock state.
        if (m_state.m_bTesselEngine) {
            for (const RoutingSet& set : kRtxSets) {
                IPropertyPage* page = MakePage(RoutingArgs(set, parent, manager, cardPages));
                if (page == nullptr) continue;
                if (auto* routing = QueryAs<kernel::IRoutingPage>(page, kernel::IID_IRoutingPage)) {
                    // Done before AddObject, while the creation reference still guarantees that
                    // the page is alive; without a free entry AddObject would release it.
                    routing->LoadRouting();
                    routing->Release();
                }
                pages.AddObject(page);
            }
        } else if (m_state.m_nRunningMode == TarnRM_REALTIME &&
                   (m_state.m_nPlateformType & TarnPT_ONDREL) != 0) {
            // The list lock covers only this test, so the answer is a snapshot used for all the
            // sets below.
            const bool studios = [&] {
                std::shared_lock lock(m_state.m_lockStudioList);
                return !m_state.m_lstStudios.empty();
            }();
            const LONG mode = m_state.m_nAudioMode;
            // A sampling rate without a known factor counts as factor 1, which selects set 0 in
            // PCM mode.
            const LONG factor = SamplingRateFactor(m_state.m_nSamplingRate).value_or(1);
            for (const RoutingSet& set : kDspSets) {
                // True when the set does not match the current audio mode and rate. It counts only
                // while projects are open; with none open, sets that do not match are offered as
                // well. Example: PCM at factor 2 with a project open gives skip = false for index
                // 1 alone, so that page appears locked and the other sets are left out.
                bool skip = false;
                const WCHAR* studioReason = kReasonProjectsR2;
                switch (set.routingIndex) {
                    case 0: skip = mode != TarnAM_PCM || factor != 1; studioReason = kReasonProjectsR1; break;
                    case 1: skip = mode != TarnAM_PCM || factor != 2; break;
                    case 2: skip = mode != TarnAM_PCM || factor != 4; break;
                    case 3: skip = mode != TarnAM_PCM || factor != 8; break;
                    case 4:
                        skip = !vncommon::IsDsdMode(mode);
                        studioReason = kReasonProjectsR1;
                        break;
                    default: skip = mode != TarnAM_DXD; studioReason = kReasonProjectsR1; break;
                }
                // Indexes 4 and up, the DSD and DXD sets, are left out altogether in Zorma mode
                // and otherwise depend on a capable device.
                const bool highRate = set.routingIndex >= 4;
                if (highRate && m_state.m_bZormaMode) continue;
                // The tests that follow run in order and a later one overwrites the reason, so a
                // missing card or a mono-board configuration is reported in preference to open
                // projects.
                bool disabled = false;
                const WCHAR* reason = u"";
                if (studios) {
                    if (skip) continue;
                    disabled = true;
                    reason = studioReason;
                }
                // The page is still shown, but locked, so the user can read why. Index 4 gets the
                // DSD text and higher indexes the DXD text.
                if (highRate && !HasHighRateCapableDevice(m_state)) {
                    disabled = true;
                    reason = set.routingIndex == 4 ? kReasonNoDsdCard : kReasonNoDxdCard;
                }
                IPropertyPage* page = MakePage(RoutingArgs(set, parent, manager, cardPages));
                if (page == nullptr) continue;
                if (!highRate && m_state.BoardCount() == 1) {
                    // Starts at 0, so a board 0 without a handler is treated like one that answers
                    // 0: the page is locked with the mono-board reason.
                    ULONG value = 0;
                    if (kernel::CKernelHandler* h = m_state.BoardHandler(0))
                        h->SendDCCommand(kernel::kDCCommandNoChannelGroups, 0, &value);
                    if (value == 0) {
                        disabled = true;
                        reason = kReasonMonoBoard;
                    }
                }
                // Must precede AddObject, which gives up the creation reference. The result is not
                // used, so the page is added even when it does not take the routing.
                SetRouting(page, disabled, reason, m_state.m_nRoutingOffset[set.routingIndex],
                           tables[set.routingIndex]);
                pages.AddObject(page);
            }
        }

        // Only asks whether a preamp interface exists: the network node's device is tried first,
        // then the main board.
        const bool preamp = [&] {
            // The network node's device carries the preamps of the Tessel engine with RAVENNA.
            if (m_state.m_pRavennaNode && m_state.m_pRavennaNode->GetRavennaDevice() != nullptr)
                return true;
            kernel::CKernelHandler* main = m_state.MainHandler();
            void* object = nullptr;
            return main != nullptr && SUCCEEDED(main->GetPreampInterface(&object)) &&
                   object != nullptr;
        }();
        if (preamp) {
            ManagerPageArgs args;
            args.kind = ManagerPageKind::MicPreRemote;
            args.parentWindow = parent;
            args.manager = manager;
            args.formatsPage = formats;
            pages.AddObject(MakePage(args));
        }
        // Released only now because the formats arguments carried it as a plain pointer while that
        // page was being made.
        if (io != nullptr) io->Release();
    }

    if ((uFlags & 2u) != 0) {
        ManagerPageArgs args;
        args.kind = ManagerPageKind::TimeCode;
        args.parentWindow = parent;
        args.manager = manager;
        pages.AddObject(MakePage(args));
        result = S_OK;
    }

    *pppPages = slots;
    *puCount = pages.Count();
    return result;
}

// ---- the host's sinks and strings ----

HRESULT CManagerPages::AdvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) {
    // Registration happens under the manager's guard and fails with E_FAIL when entry is refused;
    // the sink list decides on the pointer itself.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_PropertyPageSinks.Advise(pSink);
}

HRESULT CManagerPages::UnadvisePropertyPageSink(ITarnPropertyPageAdviseSink* pSink) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_state.m_PropertyPageSinks.Unadvise(pSink);
}

// The two strings are kept by the sink object and set without entering the call guard, so a
// refused guard does not block them.
HRESULT CManagerPages::SetPropertyString1(const WCHAR* wcsValue) {
    m_state.m_PropertyPageSinks.SetString1(wcsValue);
    return S_OK;
}

HRESULT CManagerPages::SetPropertyString2(const WCHAR* wcsValue) {
    m_state.m_PropertyPageSinks.SetString2(wcsValue);
    return S_OK;
}

// Returns a fresh task-memory copy that the caller frees with CoTaskMemFree. A null copy is
// reported as E_OUTOFMEMORY.
HRESULT CManagerPages::GetPropertyString1(LPWSTR* pwcsValue) {
    if (pwcsValue == nullptr) return E_INVALIDARG;
    *pwcsValue = platform::com::TaskString(m_state.m_PropertyPageSinks.String1());
    return *pwcsValue != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CManagerPages::GetPropertyString2(LPWSTR* pwcsValue) {
    if (pwcsValue == nullptr) return E_INVALIDARG;
    *pwcsValue = platform::com::TaskString(m_state.m_PropertyPageSinks.String2());
    return *pwcsValue != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- what the pages ask of the manager ----

CPropertyPageSinks& CManagerPages::PageSinks() {
    return m_state.m_PropertyPageSinks;
}

// Edits nest: the counter's previous value decides, so only the step from 0 to 1 tells the sinks
// that editing began. Each call needs a matching EndPageEdit.
HRESULT CManagerPages::BeginPageEdit() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_pageEdits.fetch_add(1) == 0) m_state.m_PropertyPageSinks.FirePageEditBegin();
    return S_OK;
}

// Closes one level of the bracket; the sinks hear of the end only when the last level closes.
HRESULT CManagerPages::EndPageEdit() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Holds the count before the decrement. From 2 it drops to 1 and nothing is fired; from 1 it
    // drops to 0 and the end is fired. At 0 the loop does not run, so an extra call changes
    // nothing and still returns S_OK. A failed exchange reloads the value, so the test for zero is
    // repeated on the current count.
    LONG open = m_pageEdits.load();
    while (open > 0 && !m_pageEdits.compare_exchange_weak(open, open - 1)) {
    }
    if (open == 1) m_state.m_PropertyPageSinks.FirePageEditEnd();
    return S_OK;
}

HRESULT CManagerPages::LockPages() {
    m_pageLock.Lock();
    return S_OK;
}

// Returns E_FAIL when the lock refuses the release, so callers can tell an unmatched unlock from a
// good one.
HRESULT CManagerPages::UnlockPages() {
    return m_pageLock.Unlock() ? S_OK : E_FAIL;
}

// Fills the caller's lease with the board's handler and the state it came from. Nothing is written
// until the board has been found, so a failed call leaves the lease as it was.
HRESULT CManagerPages::LeaseBoard(ULONG board, CBoardLease* lease) {
    if (lease == nullptr) return E_POINTER;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    kernel::CKernelHandler* handler = m_state.BoardHandler(board);
    if (handler == nullptr) return E_INVALIDARG;
    lease->manager_ = platform::com::ComPtr<IUnknown>(Owner());
    lease->state_ = &m_state;
    lease->board_ = board;
    lease->handler_ = handler;
    // Read under the same guard entry as the handler, so the serial recorded belongs to the back
    // end that handler had when the lease was given.
    lease->backEnd_ = handler->BackEndSerial();
    return S_OK;
}

// Finds the board index of a handler by comparing pointers, then leases that board.
HRESULT CManagerPages::LeaseBoardOf(const kernel::CKernelHandler* handler, CBoardLease* lease) {
    if (lease == nullptr) return E_POINTER;
    // One guard for the search and the lease: no reset between them.
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // A null handler never enters the loop and so cannot match a board that has none; it ends as
    // E_INVALIDARG. LeaseBoard enters the guard again inside this one, so the guard has to allow
    // nested entry.
    for (ULONG board = 0; handler != nullptr && board < m_state.BoardCount(); ++board)
        if (m_state.BoardHandler(board) == handler) return LeaseBoard(board, lease);
    return E_INVALIDARG;
}

HRESULT CManagerPages::GetBoardName(ULONG board, LPWSTR* name) {
    if (name == nullptr) return E_POINTER;
    return m_facets.cards.GetBoardName(board, name);
}

HRESULT CManagerPages::GetBoardDCTypeName(ULONG board, LPWSTR* name) {
    if (name == nullptr) return E_POINTER;
    return m_facets.cards.GetBoardDCTypeName(board, name);
}

// The flag is atomic and is read without the guard, so a page can ask for it even when the guard
// refuses entry.
HRESULT CManagerPages::GetLTCLock(LONG* lock) {
    if (lock == nullptr) return E_POINTER;
    *lock = m_ltcLock.load();
    return S_OK;
}

HRESULT CManagerPages::SetLTCLock(LONG lock) {
    // Any nonzero value is stored as 1: setting -1 reads back as 1.
    m_ltcLock.store(lock != 0 ? 1 : 0);
    return S_OK;
}

HRESULT CManagerPages::GetMicPreRecallOptions(LONG* options) {
    if (options == nullptr) return E_POINTER;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    *options = m_micPreRecallOptions.load();
    return S_OK;
}

// Unlike the LTC lock, the value is stored exactly as given, with no range check, and only once
// the guard is entered.
HRESULT CManagerPages::SetMicPreRecallOptions(LONG options) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    m_micPreRecallOptions.store(options);
    return S_OK;
}

// The three time code calls pass straight through: neither the guard nor a null check is applied
// here, and the facet's result is returned unchanged.
HRESULT CManagerPages::GetExternalTimeCodeSource(ULONG* index) {
    return m_facets.timeCode.GetExternalTimeCodeSource(index);
}

HRESULT CManagerPages::SetExternalTimeCodeSource(ULONG index) {
    return m_facets.timeCode.SetExternalTimeCodeSource(index);
}

HRESULT CManagerPages::ListExternalTimeCodeSources(LPWSTR** names, ULONG* count) {
    return m_facets.timeCode.ListExternalTimeCodeSources(names, count);
}

// ---- the real-time core's buffers ----

HRESULT CManagerPages::GetHostInsertBufferSize(ULONG* size) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_facets.monitoring.GetHostInsertBufferSize(size);
}

// The guard is held across the forwarded call; the size is not checked here, and the monitoring
// facet's result is what the page sees.
HRESULT CManagerPages::SetHostInsertBufferSize(ULONG size) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_facets.monitoring.SetHostInsertBufferSize(size);
}

HRESULT CManagerPages::GetVirtualASIOBufferSize(ULONG* size) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_facets.monitoring.GetVirtualASIOBufferSize(size);
}

HRESULT CManagerPages::SetVirtualASIOBufferSize(ULONG size) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_facets.monitoring.SetVirtualASIOBufferSize(size);
}

// Forwarded without entering the guard here, unlike the buffer sizes above.
HRESULT CManagerPages::IsVirtualASIOEnabled(LONG* enabled) {
    return m_facets.monitoring.IsVirtualASIOEnabled(enabled);
}

// The platform facet returns the size directly, so the null check and the guard have to be applied
// here.
HRESULT CManagerPages::GetKernelBlockSize(ULONG* block) {
    if (block == nullptr) return E_POINTER;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    *block = m_facets.platform.GetKernelBlockSize();
    return S_OK;
}

HRESULT CManagerPages::GetHostInsertThreadCount(ULONG* count) {
    return m_facets.monitoring.GetHostInsertThreadCount(count);
}

HRESULT CManagerPages::AreProcessorsReserved(LONG* reserved) {
    return m_facets.monitoring.AreProcessorsReserved(reserved);
}

namespace {

// Finds one cell of the live tables; any nonzero input selects the input table. The pointer leads
// into the manager's own data, so callers use it only while they hold the guard.
ULONG* RoutingEntry(RoutingTables& tables, ULONG set, LONG input, ULONG row, ULONG column) {
    // The order matters: set and row are checked before they index the tables to obtain the column
    // limit. A set equal to kRoutingSetCount is refused without touching any table.
    if (set >= kRoutingSetCount || row >= kRoutingRows || column >= tables[set].input[row].size())
        return nullptr;
    return &(input ? tables[set].input : tables[set].output)[row][column];
}

}  // namespace

HRESULT CManagerPages::GetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                                       ULONG* value) {
    if (value == nullptr) return E_INVALIDARG;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    const ULONG* entry = RoutingEntry(m_facets.platform.Routing(), set, input, row, column);
    if (entry == nullptr) return E_INVALIDARG;
    *value = *entry;
    return S_OK;
}

// Changes the manager's table in place and stores the value unchecked. Nothing is applied here;
// that is a separate call to ApplyRouting, so a page can write many cells first.
HRESULT CManagerPages::SetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                                       ULONG value) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    ULONG* entry = RoutingEntry(m_facets.platform.Routing(), set, input, row, column);
    if (entry == nullptr) return E_INVALIDARG;
    *entry = value;
    return S_OK;
}

// This is the same per-set number that CreatePropertyPageSet passes to a routing page as its
// offset.
HRESULT CManagerPages::GetInternalBusCount(ULONG set, ULONG* count) {
    if (count == nullptr || set >= kRoutingSetCount) return E_INVALIDARG;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    *count = m_state.m_nRoutingOffset[set];
    return S_OK;
}

HRESULT CManagerPages::SetInternalBusCount(ULONG set, ULONG count) {
    if (set >= kRoutingSetCount) return E_INVALIDARG;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // Stored without a range check. Routing pages created later receive the new value; this call
    // does not notify those already open.
    m_state.m_nRoutingOffset[set] = count;
    return S_OK;
}

// Reports 1 in Zorma mode, the same flag that keeps the DSD and DXD routing pages out of the page
// set.
HRESULT CManagerPages::GetBusMode(LONG* eightSlots) {
    if (eightSlots == nullptr) return E_INVALIDARG;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    *eightSlots = m_state.m_bZormaMode ? 1 : 0;
    return S_OK;
}

// Puts the tables as they now stand into effect through the platform facet, under the guard that
// the cell writers also take.
HRESULT CManagerPages::ApplyRouting() {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return m_facets.platform.ApplyRouting();
}

// The name calls go directly to the channel-name store without entering the guard here; set and id
// are checked, if at all, by that store.
HRESULT CManagerPages::GetNameSetSize(ULONG set, ULONG* inputs, ULONG* outputs) {
    return m_state.m_ChannelNames.GetSetSize(set, inputs, outputs);
}

// Inputs and outputs have separate names, so the same id can refer to two records; any nonzero
// input selects the input one.
HRESULT CManagerPages::GetLiveName(ULONG set, LONG input, ULONG id, CLiveName* record) {
    return input ? m_state.m_ChannelNames.GetInputLiveName(set, id, record)
                 : m_state.m_ChannelNames.GetOutputLiveName(set, id, record);
}

HRESULT CManagerPages::SetLiveName(ULONG set, LONG input, ULONG id, const CLiveName& record) {
    return input ? m_state.m_ChannelNames.SetInputLiveName(set, id, record)
                 : m_state.m_ChannelNames.SetOutputLiveName(set, id, record);
}

HRESULT CManagerPages::ClearNameSet(ULONG set) { return m_state.m_ChannelNames.ClearSet(set); }

}  // namespace tarn::com
