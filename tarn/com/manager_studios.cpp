// The studios facet: the studio list, and the studios' way to the engine: a studio keeps only
// its handle and reaches the kernel handler of the right board, or its own engine, through the
// manager.

#include "tarn/com/manager_studios.h"

#include <algorithm>
#include <mutex>

#include "tarn/com/manager_state.h"

namespace tarn::com {

// Keeps the list of studios and turns a handle into the boards, kernels and streams that serve it.
// A handle is only an address, which GetStudioData must find in the list before the record is
// read. A dispatch opens here, with the entry check, the guard and then the lookup; the Resolve
// methods fill its targets from the studio's own table or the manager's board list. Stream checks
// read atomic tables that ResetStreamTables rewrites. The pool calls fail until
// EnsureMemoryManager has made the memory manager.
const CStudioData* CManagerStudios::OpenDispatch(const CStudioData* handle, DispatchChecks checks,
                                                 std::optional<CManagerCallGuard>& guard) const {
    // Comes first, so a call turned away here does not take the guard.
    if (checks.entry && m_state.NothingToAsk()) return nullptr;
    if (checks.guard) {
        // Built in the caller's optional, so the guard outlasts this function and is held for as
        // long as the caller keeps it.
        guard.emplace(m_state.m_guard);
        if (!guard->Entered()) return nullptr;
    }
    // Null stands for an unknown handle as well as for a failed check or a refused guard; the
    // caller cannot tell them apart.
    return GetStudioData(handle);
}

// Takes ownership and returns the record's address, which serves as the handle from then on. The
// record sits behind a unique_ptr, so its address holds when the list grows or shrinks.
CStudioData* CManagerStudios::AddStudioData(std::unique_ptr<CStudioData> record) {
    if (!record) return nullptr;
    std::unique_lock lock(m_state.m_lockStudioList);
    m_state.m_lstStudios.push_back(std::move(record));
    return m_state.m_lstStudios.back().get();
}

// Hands ownership back, so the record is destroyed by the caller and after the list lock is
// released. An unknown or already removed handle gives null.
std::unique_ptr<CStudioData> CManagerStudios::RemoveStudioData(CStudioData* handle) {
    std::unique_lock lock(m_state.m_lockStudioList);
    auto it = std::find_if(m_state.m_lstStudios.begin(), m_state.m_lstStudios.end(),
                           [handle](const auto& r) { return r.get() == handle; });
    if (it == m_state.m_lstStudios.end()) return nullptr;
    // Moved out before the erase, which would otherwise destroy the record along with its list
    // entry.
    std::unique_ptr<CStudioData> record = std::move(*it);
    m_state.m_lstStudios.erase(it);
    return record;
}

ULONG CManagerStudios::StudioCount() const {
    std::shared_lock lock(m_state.m_lockStudioList);
    return static_cast<ULONG>(m_state.m_lstStudios.size());
}

// Compares addresses without dereferencing the handle, so an unknown one is harmless to ask about.
// The lock covers the search only: the record must stay in the list while the caller uses the
// result. A thread that already holds this lock must not call in.
CStudioData* CManagerStudios::GetStudioData(const CStudioData* handle) const {
    if (handle == nullptr) return nullptr;
    std::shared_lock lock(m_state.m_lockStudioList);
    for (const auto& record : m_state.m_lstStudios)
        if (record.get() == handle) return record.get();
    return nullptr;
}

// Index i means the same board in the studio's table and in the manager's list, which lets
// firstBoard pair a manager's handler with the studio's kernel. Only the List rule reads set. On
// failure the count is 0.
HRESULT CManagerStudios::ResolveKernelRule(const CStudioData& studio, KernelRule rule, ModeSet set,
                                           KernelTargets& targets) const {
    targets.count = 0;
    // Checks no bound. The loops stop at kMaxBoards, so items must have room for that many.
    auto add = [&targets](kernel::CKernelHandler* handler, kernel::CStudioKernel* kernel) {
        targets.items[targets.count++] = {handler, kernel};
    };
    // Requires a handler only; the kernel is passed on as it is, null included.
    auto entry0 = [&]() -> HRESULT {
        if (studio.m_pHandlers[0] == nullptr) return E_FAIL;
        add(studio.m_pHandlers[0], studio.m_pStudioKernels[0]);
        return S_OK;
    };
    // The first board of the manager's list in `modes` (any board when widened) that holds the
    // studio.
    auto firstBoard = [&](ModeSet modes, bool widened) -> HRESULT {
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i) {
            if (!widened && !modes.Has(m_state.m_nProcessingMode[i])) continue;
            // A gap in the manager's list is skipped and does not end the search, unlike a null
            // handler in the studio's table.
            if (studio.m_pStudioKernels[i] == nullptr || !m_state.m_pBoardHandlers[i]) continue;
            add(m_state.m_pBoardHandlers[i].get(), studio.m_pStudioKernels[i]);
            return S_OK;
        }
        return E_FAIL;
    };
    switch (rule) {
        case KernelRule::Mix:
            if (studio.m_bSingleEngine) return entry0();
            // Widening lets a single-board studio use the board it lives on even when that board's
            // mode is not in kMixerBoards.
            return firstBoard(kMixerBoards, studio.m_bSingleBoard);
        case KernelRule::Post:
            if (studio.m_bSingleEngine) return entry0();
            // Not widened: a studio with no kernel on a board in kPostMixBoards gets E_FAIL here,
            // where PostWidened would still accept a single-board studio.
            return firstBoard(kPostMixBoards, false);
        case KernelRule::PostWidened:
            if (studio.m_bSingleEngine) return entry0();
            return firstBoard(kPostMixBoards, studio.m_bSingleBoard);
        case KernelRule::First:
            if (studio.m_bSingleEngine || studio.m_bSingleBoard) return entry0();
            return firstBoard(kMixerBoards, false);
        case KernelRule::List:
            if (studio.m_bSingleEngine || studio.m_bSingleBoard) return entry0();
            // Takes the first match only, and in the order of the studio's own table rather than
            // the manager's.
            for (ULONG i = 0; i < kMaxBoards && studio.m_pHandlers[i] != nullptr; ++i) {
                if (!set.Has(studio.m_pHandlers[i]->ProcessingMode())) continue;
                if (studio.m_pStudioKernels[i] == nullptr) continue;
                add(studio.m_pHandlers[i], studio.m_pStudioKernels[i]);
                return S_OK;
            }
            return E_FAIL;
        case KernelRule::Each:
        case KernelRule::One:
            // With three handlers and kernels on entries 1 and 2 only, Each yields both entries
            // and One yields entry 1.
            for (ULONG i = 0; i < kMaxBoards && studio.m_pHandlers[i] != nullptr; ++i) {
                if (studio.m_pStudioKernels[i] == nullptr) continue;
                add(studio.m_pHandlers[i], studio.m_pStudioKernels[i]);
                if (rule == KernelRule::One) break;
            }
            return targets.count > 0 ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

// Looks at handlers alone, so All also includes a board on which the studio has no kernel. Finding
// none is a failure for each of the rules.
HRESULT CManagerStudios::ResolveHandlerRule(const CStudioData& studio, HandlerRule rule,
                                            HandlerTargets& targets) const {
    targets.count = 0;
    switch (rule) {
        case HandlerRule::All:
            for (ULONG i = 0; i < kMaxBoards && studio.m_pHandlers[i] != nullptr; ++i)
                targets.items[targets.count++] = studio.m_pHandlers[i];
            break;
        case HandlerRule::Entry0:
            if (studio.m_pHandlers[0] != nullptr)
                targets.items[targets.count++] = studio.m_pHandlers[0];
            break;
        case HandlerRule::Main: {
            kernel::CKernelHandler* handler =
                studio.m_bSingleEngine ? studio.m_pHandlers[0] : m_state.m_pMainHandler;
            if (handler != nullptr) targets.items[targets.count++] = handler;
            break;
        }
    }
    return targets.count > 0 ? S_OK : E_FAIL;
}

// Play, Play0 and Rec find one board through the stream tables; Boards and Every collect from the
// manager's list. A single-engine studio uses its own first handler under each rule, and the board
// tables are not consulted.
HRESULT CManagerStudios::ResolveStreamRule(const CStudioData& studio, StreamRule rule, ModeSet set,
                                           ULONG stream, HandlerTargets& targets) const {
    targets.count = 0;
    auto add = [&targets](kernel::CKernelHandler* handler) {
        if (handler == nullptr) return E_FAIL;
        targets.items[targets.count++] = handler;
        return S_OK;
    };
    switch (rule) {
        case StreamRule::Play:
        case StreamRule::Rec:
        case StreamRule::Play0: {
            const ULONG limit = rule == StreamRule::Rec ? kRecordStreamCount : kPlaybackStreamCount;
            // Must precede the table access below. It also holds for a single-engine studio, which
            // would not index the table.
            if (stream >= limit) return E_INVALIDARG;
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            if (m_state.m_nBoardCount == 0) return E_FAIL;
            LONG board =
                rule == StreamRule::Rec
                    ? m_state.m_RecordStreamTable[stream].board.load(std::memory_order_relaxed)
                    : m_state.m_PlaybackStreamTable[stream].board.load(std::memory_order_relaxed);
            // Only Play0 falls back: a stream whose board is -1 goes to board 0, while Play and
            // Rec fail on it in the next test.
            if (board < 0 && rule == StreamRule::Play0) board = 0;
            // The sign is tested before the cast, and the count is compared because the tables
            // hold plain board numbers.
            if (board < 0 || static_cast<ULONG>(board) >= m_state.m_nBoardCount) return E_FAIL;
            return add(m_state.m_pBoardHandlers[static_cast<ULONG>(board)].get());
        }
        case StreamRule::Boards:
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            if (m_state.m_nBoardCount == 0) return E_FAIL;
            for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
                if (set.Has(m_state.m_nProcessingMode[i]) && m_state.m_pBoardHandlers[i])
                    targets.items[targets.count++] = m_state.m_pBoardHandlers[i].get();
            return targets.count > 0 ? S_OK : E_FAIL;
        case StreamRule::Every:
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
                if (m_state.m_pBoardHandlers[i])
                    targets.items[targets.count++] = m_state.m_pBoardHandlers[i].get();
            // Unlike Boards, succeeds with no target at all, so the caller must cope with a count
            // of 0.
            return S_OK;
    }
    return E_FAIL;
}

// For a single-engine studio a stream in range is enough; otherwise the stream must have a board,
// with -1 meaning none.
bool CManagerStudios::IsPlaybackStreamValid(const CStudioData* handle, ULONG stream) const {
    if (stream >= kPlaybackStreamCount) return false;
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return false;
    return studio->m_bSingleEngine ||
           m_state.m_PlaybackStreamTable[stream].board.load(std::memory_order_relaxed) != -1;
}

// Record streams of a single-engine studio have their own table, so here both kinds of studio must
// have a board set.
bool CManagerStudios::IsRecordStreamValid(const CStudioData* handle, ULONG stream) const {
    if (stream >= kRecordStreamCount) return false;
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return false;
    const auto& table = studio->m_bSingleEngine ? m_state.m_SingleEngineRecordStreamTable
                                                : m_state.m_RecordStreamTable;
    // Relaxed loads make each field whole but do not tie it to the others, so two fields of one
    // entry may come from different updates.
    return table[stream].board.load(std::memory_order_relaxed) != -1;
}

HRESULT CManagerStudios::GetRecordStreamPreMixFlag(const CStudioData* handle, ULONG stream,
                                                   LONG* preMix) const {
    if (preMix == nullptr || !IsRecordStreamValid(handle, stream)) return E_INVALIDARG;
    // Looked up again because the validity check dropped the list lock on its return, and the
    // studio may have been removed since.
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return E_INVALIDARG;
    const auto& table = studio->m_bSingleEngine ? m_state.m_SingleEngineRecordStreamTable
                                                : m_state.m_RecordStreamTable;
    *preMix = table[stream].preMix.load(std::memory_order_relaxed);
    return S_OK;
}

// Does no range check: stream must be below kPlaybackStreamCount. The reference is to the live
// entry, whose fields can still change.
const PlaybackStreamEntry& CManagerStudios::PlaybackStream(ULONG stream) const {
    return m_state.m_PlaybackStreamTable[stream];
}

void CManagerStudios::ResetStreamTables() {
    std::lock_guard lock(m_state.m_csResources);
    // With exactly one board the streams start on board 0; with none or several they start
    // unassigned, at -1. The count is read once, so it must be final before this runs.
    const LONG board = m_state.m_nBoardCount == 1 ? 0 : -1;
    for (auto& e : m_state.m_PlaybackStreamTable) {
        e.board.store(board, std::memory_order_relaxed);
        e.studio.store(nullptr, std::memory_order_relaxed);
    }
    for (auto* table : {&m_state.m_RecordStreamTable, &m_state.m_SingleEngineRecordStreamTable}) {
        for (auto& e : *table) {
            e.board.store(board, std::memory_order_relaxed);
            e.studio.store(nullptr, std::memory_order_relaxed);
        }
    }
}

// ---- the memory manager ----

void CManagerStudios::EnsureMemoryManager() {
    // One lock covers both the test and the creation, so two threads cannot each make a manager. A
    // failed creation is not reported; the pointer stays null and a later call tries again.
    std::lock_guard lock(m_state.m_csMemoryManager);
    if (m_state.m_pMemoryManager) return;
    platform::com::ComPtr<platform::com::Object<studio::CTarnMemoryManager>> made;
    if (SUCCEEDED(platform::com::MakeObject(made))) m_state.m_pMemoryManager = std::move(made);
}

// Returns a plain pointer without adding a reference, so it is good only while m_pMemoryManager
// keeps the object.
studio::CTarnMemoryManager* CManagerStudios::GetMemoryManager() const {
    std::lock_guard lock(m_state.m_csMemoryManager);
    return m_state.m_pMemoryManager.Get();
}

// Does not create the manager on demand. Without one the output is cleared, if there is one, so
// the caller is not left with an old pointer.
HRESULT CManagerStudios::GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac,
                                           ULONG length, ITarnAudioData2** out) {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    if (memory == nullptr) {
        if (out != nullptr) *out = nullptr;
        return E_FAIL;
    }
    return memory->GetTarnAudioData2(type, sac, length, out);
}

HRESULT CManagerStudios::GetTarnGainSegments(ULONG count, ITarnGainSegments** out) {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    if (memory == nullptr) {
        if (out != nullptr) *out = nullptr;
        return E_FAIL;
    }
    return memory->GetTarnGainSegments(count, out);
}

// S_OK says that the pool was told to free, not how much it released. With no manager there is no
// pool, and the answer is E_FAIL.
HRESULT CManagerStudios::FreeAudioDataPool() {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    if (memory == nullptr) return E_FAIL;
    memory->FreeAudioDataPool();
    return S_OK;
}

HRESULT CManagerStudios::FreeGainSegmentsPool() {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    if (memory == nullptr) return E_FAIL;
    memory->FreeGainSegmentsPool();
    return S_OK;
}

}  // namespace tarn::com
