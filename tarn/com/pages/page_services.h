#pragma once
// What the control panel's pages ask of the manager, and how they reach a board. The manager
// answers IManagerPageServices; pages query it on the manager they are built with.
//
// A page never keeps a kernel handler: an engine reset rebuilds handlers and their back-ends
// while the page lives on. It keeps a lease on its board instead. Each use of the lease is one
// page operation under the manager's call guard, so no reset runs during it; once the board's
// handler or its back-end has been rebuilt, or the manager is closing, the lease answers E_FAIL
// and calls nothing.

#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "tarn/com/state/channel_names.h"
#include "tarn/kernel/board_page_services.h"

namespace tarn::kernel {
class CKernelHandler;
}  // namespace tarn::kernel

namespace tarn::com {

struct CManagerState;
class CPropertyPageSinks;

class CBoardLease {
public:
    // Leases nothing: every use answers E_FAIL.
    CBoardLease() = default;

    bool IsHeld() const { return state_ != nullptr; }
    // The board's place among the manager's boards, as it was when the lease was taken.
    ULONG BoardIndex() const { return board_; }

    // Runs `operation` with the board's services; its result, or E_FAIL without running it.
    HRESULT Use(const std::function<HRESULT(kernel::IBoardPageServices&)>& operation) const;

private:
    friend class CManagerPages;

    // Holds the manager, so that the state below outlives the lease.
    platform::com::ComPtr<IUnknown> manager_;
    CManagerState* state_ = nullptr;
    ULONG board_ = 0;
    // Compared, never called: the handler the lease was taken on may be gone.
    const kernel::CKernelHandler* handler_ = nullptr;
    ULONGLONG backEnd_ = 0;
};

class IManagerPageServices : public IUnknown {
public:
    // The host's property-page sinks: questions before a setting changes, notices after.
    virtual CPropertyPageSinks& PageSinks() = 0;
    // A settings edit that spans pages: the first begin tells the sinks PageEditBegin, the end
    // that closes the last one PageEditEnd. An end without a begin changes nothing. E_FAIL when
    // the call guard refuses.
    virtual HRESULT BeginPageEdit() = 0;
    virtual HRESULT EndPageEdit() = 0;
    // The page lock (page_lock.h): waits while another thread holds it. Unlock answers E_FAIL
    // when the lock is not held.
    virtual HRESULT LockPages() = 0;
    virtual HRESULT UnlockPages() = 0;
    // A lease on a board, by its index or by its handler as the board's page builder hands it;
    // E_INVALIDARG for a board the manager does not have, E_FAIL when the call guard refuses.
    virtual HRESULT LeaseBoard(ULONG board, CBoardLease* lease) = 0;
    virtual HRESULT LeaseBoardOf(const kernel::CKernelHandler* handler, CBoardLease* lease) = 0;
    // A board's label and its daughter card's name in task memory the caller frees;
    // E_INVALIDARG for a board the manager does not have.
    virtual HRESULT GetBoardName(ULONG board, LPWSTR* name) = 0;
    virtual HRESULT GetBoardDCTypeName(ULONG board, LPWSTR* name) = 0;
    // Whether the sync source is the LTC pseudo source; the pages keep it, 0 at start.
    virtual HRESULT GetLTCLock(LONG* lock) = 0;
    virtual HRESULT SetLTCLock(LONG lock) = 0;
    // The preamp recall word the host reads; the manager only keeps it, 0 at start. E_FAIL when
    // the call guard refuses.
    virtual HRESULT GetMicPreRecallOptions(LONG* options) = 0;
    virtual HRESULT SetMicPreRecallOptions(LONG options) = 0;
    // The external timecode reader's source, chosen among the sources the host's timecode sink
    // lists (an array of task-memory names the caller frees with its strings); E_FAIL without
    // such a sink.
    virtual HRESULT GetExternalTimeCodeSource(ULONG* index) = 0;
    virtual HRESULT SetExternalTimeCodeSource(ULONG index) = 0;
    virtual HRESULT ListExternalTimeCodeSources(LPWSTR** names, ULONG* count) = 0;
    // The real-time core's buffers in samples: the plug-in engine's (host insert) and the
    // bridge's (VirtualASIO), with the manager's rules and results; whether the bridge is on;
    // the engine's block size (0 without an engine); the plug-in engine's worker count in use;
    // whether the engine's processors are reserved for it. E_FAIL when the call guard refuses.
    virtual HRESULT GetHostInsertBufferSize(ULONG* size) = 0;
    virtual HRESULT SetHostInsertBufferSize(ULONG size) = 0;
    virtual HRESULT GetVirtualASIOBufferSize(ULONG* size) = 0;
    virtual HRESULT SetVirtualASIOBufferSize(ULONG size) = 0;
    virtual HRESULT IsVirtualASIOEnabled(LONG* enabled) = 0;
    virtual HRESULT GetKernelBlockSize(ULONG* block) = 0;
    virtual HRESULT GetHostInsertThreadCount(ULONG* count) = 0;
    virtual HRESULT AreProcessorsReserved(LONG* reserved) = 0;
    // The routing store (routing_tables.h): a pair of tables and an internal-bus count per
    // routing set (0-3 PCM at rate factor 1, 2, 4, 8; 4 DSD; 5 DXD). `input` picks the input
    // table, else the output one. E_INVALIDARG for a set, row or column outside the store or a
    // null out pointer; E_FAIL when the call guard refuses.
    virtual HRESULT GetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                                    ULONG* value) = 0;
    virtual HRESULT SetRoutingEntry(ULONG set, LONG input, ULONG row, ULONG column,
                                    ULONG value) = 0;
    virtual HRESULT GetInternalBusCount(ULONG set, ULONG* count) = 0;
    virtual HRESULT SetInternalBusCount(ULONG set, ULONG count) = 0;
    // Whether the bus runs in its 8-slot mode (else 16 slots).
    virtual HRESULT GetBusMode(LONG* eightSlots) = 0;
    // Sends the current mode's tables to the boards, silencing their outputs first; E_FAIL while
    // studios or acquired resources exist (the tables stay stored for the next application).
    virtual HRESULT ApplyRouting() = 0;
    // The channel-name sets (storage/channel_names.h), 0 to 7. A read past a table's end gives
    // the empty entry and E_INVALIDARG; a store grows the table.
    virtual HRESULT GetNameSetSize(ULONG set, ULONG* inputs, ULONG* outputs) = 0;
    virtual HRESULT GetLiveName(ULONG set, LONG input, ULONG id, CLiveName* record) = 0;
    virtual HRESULT SetLiveName(ULONG set, LONG input, ULONG id, const CLiveName& record) = 0;
    virtual HRESULT ClearNameSet(ULONG set) = 0;

protected:
    ~IManagerPageServices() = default;
};
// {C2C6B8E4-5A0F-4F63-9E57-3A9D1B7E2F40}
inline constexpr IID IID_IManagerPageServices{
    0xC2C6B8E4, 0x5A0F, 0x4F63, {0x9E, 0x57, 0x3A, 0x9D, 0x1B, 0x7E, 0x2F, 0x40}};

}  // namespace tarn::com

TARN_DECLARE_IID(tarn::com::IManagerPageServices, tarn::com::IID_IManagerPageServices);
