// The studios facet: the studio list, and the studios' way to the engine: a studio keeps only
// its handle and reaches the kernel handler of the right board, or its own engine, through the
// manager.

#include "tarn/com/studios/manager_studios.h"

#include <algorithm>
#include <mutex>

#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/studio/studio.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/time/rate_helpers.h"

namespace tarn::com {

// Common entry for a studio call: optionally refuses when the manager has nothing to ask,
// optionally enters the call guard, then looks the handle up. The guard is built in the caller's
// optional, so it stays entered after this returns and until the caller lets it go. Null stands
// for all three refusals alike; after a failed entry the optional still holds a guard, so test the
// returned pointer, not the optional.
const CStudioData* CManagerStudios::OpenDispatch(const CStudioData* handle, DispatchChecks checks,
                                                 std::optional<CManagerCallGuard>& guard) const {
    if (checks.entry && m_state.NothingToAsk()) return nullptr;
    if (checks.guard) {
        guard.emplace(m_state.m_guard);
        if (!guard->Entered()) return nullptr;
    }
    return GetStudioData(handle);
}

// The list takes ownership and the raw address handed back becomes the studio's handle. The record
// is held through a unique_ptr, so that address stays the same when the list grows or other
// studios are erased. A null record is refused and leaves the list untouched.
CStudioData* CManagerStudios::AddStudioData(std::unique_ptr<CStudioData> record) {
    if (!record) return nullptr;
    std::unique_lock lock(m_state.m_lockStudioList);
    m_state.m_lstStudios.push_back(std::move(record));
    return m_state.m_lstStudios.back().get();
}

// Takes the record out of the list and gives its ownership to the caller, so it is destroyed after
// the list lock is released. The handle is only compared with the stored addresses and never
// dereferenced, which lets a stale or repeated handle end in null.
std::unique_ptr<CStudioData> CManagerStudios::RemoveStudioData(CStudioData* handle) {
    std::unique_lock lock(m_state.m_lockStudioList);
    auto it = std::find_if(m_state.m_lstStudios.begin(), m_state.m_lstStudios.end(),
                           [handle](const auto& r) { return r.get() == handle; });
    if (it == m_state.m_lstStudios.end()) return nullptr;
    std::unique_ptr<CStudioData> record = std::move(*it);
    m_state.m_lstStudios.erase(it);
    return record;
}

// The count is exact only while the shared lock is held; a studio may be added or removed before
// the caller uses it.
ULONG CManagerStudios::StudioCount() const {
    std::shared_lock lock(m_state.m_lockStudioList);
    return static_cast<ULONG>(m_state.m_lstStudios.size());
}

CStudioData* CManagerStudios::GetStudioData(const CStudioData* handle) const {
    return m_state.FindStudio(handle);
}

// A null bus is allowed: running, stopping and deleting a studio each test the pointer and skip
// their bus step.
void CManagerStudios::SetStudioBus(IStudioBus* bus) { m_state.m_pStudioBus = bus; }

IStudioBus* CManagerStudios::StudioBus() const { return m_state.m_pStudioBus; }

// Turns a rule into the handler and kernel pairs a call must go to. Success means at least one
// target; on failure the count is 0. `set` matters to the List rule alone, the others bring their
// own board modes or none. The Each rule is the one that can give more than one target.
HRESULT CManagerStudios::ResolveKernelRule(const CStudioData& studio, KernelRule rule, ModeSet set,
                                           KernelTargets& targets) const {
    targets.count = 0;
    auto add = [&targets](kernel::CKernelHandler* handler, kernel::CStudioKernel* kernel) {
        targets.items[targets.count++] = {handler, kernel};
    };
    // Entry 0 is where CreateStudioCore puts the handler and kernel of a studio that is not spread
    // over the boards, so single-engine studios are answered from here without looking at the
    // manager's boards.
    auto entry0 = [&]() -> HRESULT {
        if (studio.m_pHandlers[0] == nullptr) return E_FAIL;
        add(studio.m_pHandlers[0], studio.m_pStudioKernels[0]);
        return S_OK;
    };
    // The first board of the manager's list in `modes` (any board when widened) that holds the
    // studio.
    auto firstBoard = [&](ModeSet modes, bool widened) -> HRESULT {
        // The index is a board number in all three arrays, so a studio's kernel is matched with
        // the handler of the same board. A board in the right mode is still passed over when the
        // studio has no kernel there, as happens to a pre-mix board that got no strips.
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i) {
            if (!widened && !modes.Has(m_state.m_nProcessingMode[i])) continue;
            if (studio.m_pStudioKernels[i] == nullptr || !m_state.m_pBoardHandlers[i]) continue;
            add(m_state.m_pBoardHandlers[i].get(), studio.m_pStudioKernels[i]);
            return S_OK;
        }
        return E_FAIL;
    };
    switch (rule) {
        case KernelRule::Mix:
            if (studio.m_bSingleEngine) return entry0();
            // A single-board studio has its one kernel in entry 0, and that board's mode may lie
            // outside the wanted set. Widening drops the mode test so that the kernel is still
            // found.
            return firstBoard(kMixerBoards, studio.m_bSingleBoard);
        case KernelRule::Post:
            if (studio.m_bSingleEngine) return entry0();
            // Not widened: a single-board studio whose board is outside the post-mix modes gets
            // E_FAIL here, while PostWidened would find its kernel.
            return firstBoard(kPostMixBoards, false);
        case KernelRule::PostWidened:
            if (studio.m_bSingleEngine) return entry0();
            return firstBoard(kPostMixBoards, studio.m_bSingleBoard);
        case KernelRule::First:
            if (studio.m_bSingleEngine || studio.m_bSingleBoard) return entry0();
            return firstBoard(kMixerBoards, false);
        case KernelRule::List:
            if (studio.m_bSingleEngine || studio.m_bSingleBoard) return entry0();
            // Walks the studio's own handlers and asks each for its mode, instead of reading the
            // manager's mode table. The handlers are filled from index 0 without gaps, so the
            // first null ends the walk; a null kernel is no such end and is merely skipped.
            for (ULONG i = 0; i < kMaxBoards && studio.m_pHandlers[i] != nullptr; ++i) {
                if (!set.Has(studio.m_pHandlers[i]->ProcessingMode())) continue;
                if (studio.m_pStudioKernels[i] == nullptr) continue;
                add(studio.m_pHandlers[i], studio.m_pStudioKernels[i]);
                return S_OK;
            }
            return E_FAIL;
        // Each and One share the walk: Each collects the pairs of all boards where the studio has
        // a kernel, One stops after the first such pair.
        case KernelRule::Each:
        case KernelRule::One:
            for (ULONG i = 0; i < kMaxBoards && studio.m_pHandlers[i] != nullptr; ++i) {
                if (studio.m_pStudioKernels[i] == nullptr) continue;
                add(studio.m_pHandlers[i], studio.m_pStudioKernels[i]);
                if (rule == KernelRule::One) break;
            }
            return targets.count > 0 ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

// Like ResolveKernelRule, but for commands that need a handler and no kernel. All therefore
// includes boards on which the studio has no kernel, which the Each rule there leaves out. An
// empty result is E_FAIL.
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
            // A single-engine studio must talk to its own engine, which need not be the manager's
            // main handler.
            kernel::CKernelHandler* handler =
                studio.m_bSingleEngine ? studio.m_pHandlers[0] : m_state.m_pMainHandler;
            if (handler != nullptr) targets.items[targets.count++] = handler;
            break;
        }
    }
    return targets.count > 0 ? S_OK : E_FAIL;
}

// Finds the handlers for a stream call. The per-stream rules go through the board noted in the
// stream tables, while Boards and Every go through the manager's board list. In each rule a
// single-engine studio goes straight to its own handler, and the tables and board list are not
// consulted.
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
            // The range is checked before the single-engine shortcut, so a bad index gives
            // E_INVALIDARG for every kind of studio, and the table reads below stay in bounds.
            if (stream >= limit) return E_INVALIDARG;
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            if (m_state.m_nBoardCount == 0) return E_FAIL;
            // The board is loaded once into a local, because another thread may change the entry:
            // the value that passes the range check below is then the one used as the index.
            LONG board =
                rule == StreamRule::Rec
                    ? m_state.m_RecordStreamTable[stream].board.load(std::memory_order_relaxed)
                    : m_state.m_PlaybackStreamTable[stream].board.load(std::memory_order_relaxed);
            // Play0 treats a stream without a board as one on board 0. With two boards and an
            // entry of -1, Play0 answers with board 0's handler where Play and Rec answer E_FAIL.
            if (board < 0 && rule == StreamRule::Play0) board = 0;
            if (board < 0 || static_cast<ULONG>(board) >= m_state.m_nBoardCount) return E_FAIL;
            return add(m_state.m_pBoardHandlers[static_cast<ULONG>(board)].get());
        }
        case StreamRule::Boards:
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            if (m_state.m_nBoardCount == 0) return E_FAIL;
            // Boards filters by mode and fails when nothing matches. Every, below, takes each
            // board that has a handler and returns S_OK even with no target, so its callers must
            // cope with a count of 0.
            for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
                if (set.Has(m_state.m_nProcessingMode[i]) && m_state.m_pBoardHandlers[i])
                    targets.items[targets.count++] = m_state.m_pBoardHandlers[i].get();
            return targets.count > 0 ? S_OK : E_FAIL;
        case StreamRule::Every:
            if (studio.m_bSingleEngine) return add(studio.m_pHandlers[0]);
            for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
                if (m_state.m_pBoardHandlers[i])
                    targets.items[targets.count++] = m_state.m_pBoardHandlers[i].get();
            return S_OK;
    }
    return E_FAIL;
}

// For a single-engine studio an index in range is enough, as its playback never goes through the
// board table. For the others the stream must have a board, which -1 says it has not.
bool CManagerStudios::IsPlaybackStreamValid(const CStudioData* handle, ULONG stream) const {
    if (stream >= kPlaybackStreamCount) return false;
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return false;
    return studio->m_bSingleEngine ||
           m_state.m_PlaybackStreamTable[stream].board.load(std::memory_order_relaxed) != -1;
}

bool CManagerStudios::IsRecordStreamValid(const CStudioData* handle, ULONG stream) const {
    if (stream >= kRecordStreamCount) return false;
    const CStudioData* studio = GetStudioData(handle);
    if (studio == nullptr) return false;
    // Single-engine studios have a record table of their own, so their streams and those of the
    // boards do not hide each other. GetRecordStreamPreMixFlag must choose between the tables in
    // the same way.
    const auto& table = studio->m_bSingleEngine ? m_state.m_SingleEngineRecordStreamTable
                                                : m_state.m_RecordStreamTable;
    return table[stream].board.load(std::memory_order_relaxed) != -1;
}

HRESULT CManagerStudios::GetRecordStreamPreMixFlag(const CStudioData* handle, ULONG stream,
                                                   LONG* preMix) const {
    if (preMix == nullptr || !IsRecordStreamValid(handle, stream)) return E_INVALIDARG;
    const CStudioData* studio = GetStudioData(handle);
    // The validity check made its own lookup and holds no lock now, so the studio may have left
    // the list since; this second lookup is tested again for that reason. The output is written
    // only on success.
    if (studio == nullptr) return E_INVALIDARG;
    const auto& table = studio->m_bSingleEngine ? m_state.m_SingleEngineRecordStreamTable
                                                : m_state.m_RecordStreamTable;
    *preMix = table[stream].preMix.load(std::memory_order_relaxed);
    return S_OK;
}

// Returns a reference into the live table without a range check: the caller must keep `stream`
// below kPlaybackStreamCount. The fields are atomics and may change while the reference is held.
const PlaybackStreamEntry& CManagerStudios::PlaybackStream(ULONG stream) const {
    return m_state.m_PlaybackStreamTable[stream];
}

void CManagerStudios::ResetStreamTables() {
    std::lock_guard lock(m_state.m_csResources);
    // With exactly one board there is no choice to make, so every stream starts on board 0;
    // otherwise -1 marks it as unassigned. DeleteStudio works out the same value when it gives a
    // studio's streams back, and the two must agree.
    const LONG board = m_state.m_nBoardCount == 1 ? 0 : -1;
    for (auto& e : m_state.m_PlaybackStreamTable) {
        e.board.store(board, std::memory_order_relaxed);
        e.studio.store(nullptr, std::memory_order_relaxed);
    }
    // Both record tables are reset alike. The pre-mix flags are left as they are.
    for (auto* table : {&m_state.m_RecordStreamTable, &m_state.m_SingleEngineRecordStreamTable}) {
        for (auto& e : *table) {
            e.board.store(board, std::memory_order_relaxed);
            e.studio.store(nullptr, std::memory_order_relaxed);
        }
    }
}

// ---- the memory manager ----

void CManagerStudios::EnsureMemoryManager() {
    // The lock covers the test and the creation together, so two callers cannot each make a memory
    // manager. If creation fails the pointer stays null, and the next call tries again.
    std::lock_guard lock(m_state.m_csMemoryManager);
    if (m_state.m_pMemoryManager) return;
    platform::com::ComPtr<platform::com::Object<studio::CTarnMemoryManager>> made;
    if (SUCCEEDED(platform::com::MakeObject(made))) m_state.m_pMemoryManager = std::move(made);
}

// The pointer comes back without a reference of its own, and the lock protects only the read. It
// is good for as long as the manager's state keeps the object; null means none has been made.
studio::CTarnMemoryManager* CManagerStudios::GetMemoryManager() const {
    std::lock_guard lock(m_state.m_csMemoryManager);
    return m_state.m_pMemoryManager.Get();
}

HRESULT CManagerStudios::GetTarnAudioData2(tagTarnStreamDataType type, LONGLONG sac,
                                           ULONG length, ITarnAudioData2** out) {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    if (memory == nullptr) {
        // The output is cleared so that a caller who looks at it after the failure does not find
        // an old pointer there.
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

HRESULT CManagerStudios::FreeAudioDataPool() {
    studio::CTarnMemoryManager* memory = GetMemoryManager();
    // Nothing can be pooled before the memory manager exists, and that is reported as E_FAIL
    // rather than as an empty success.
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

// ---- studio creation and lifetime ----

namespace {

using kernel::kProcessingMixAndPostMix;
using kernel::kProcessingMixAndPreMix;
using kernel::kProcessingPostMix;
using kernel::kProcessingPreMix;

// The size at a rate factor of 1. CreateStudioCore multiplies it by the factor of the current
// sampling rate, so a factor of 2 gives blocks of 2560.
constexpr ULONG kDefaultBlockSize = 1280;

// The host's size list must fit in the count it describes.
bool SizesFit(const ULONG* sizes, ULONG count, ULONG total) {
    if (sizes == nullptr) return true;
    // Summed in 64 bits: in 32 bits, sizes 0xFFFFFFFF and 2 would wrap to 1 and seem to fit. A sum
    // below the total passes too; only a larger one is refused.
    ULONGLONG sum = 0;
    for (ULONG i = 0; i < count; ++i) sum += sizes[i];
    return sum <= total;
}

// The native host's studio callbacks: when no pool serves the studio, its strips' and buses'
// host inserts run inline on the engine's thread. The tables are indexed by the kernel's own
// inputs (buses), so their length is the studio's.
HRESULT StudioSendsCallback(void* context, float* const* inputs, float* const* outputs,
                            ULONG /*unused*/, ULONG samples, ULONG valueA, ULONG valueB) {
    // The context is the studio record given to SetStudioKernelCallbackA. The engine keeps it as a
    // bare pointer, so the hook has to be cleared before the record is freed, which DeleteStudio
    // does.
    auto* record = static_cast<CStudioData*>(context);
    if (record == nullptr || !record->m_pInserts) return E_FAIL;
    return record->m_pInserts->ProcessSends(record->m_pInputMap, inputs, outputs,
                                            record->m_nInputSize, samples, valueA, valueB);
}

HRESULT StudioReturnsCallback(void* context, float* const* inputs, float* const* outputs,
                              ULONG /*unused*/, ULONG samples) {
    // The counterpart for the buses: it uses the bus map and bus count where the sends callback
    // uses the input ones. Its context is the same record and follows the same lifetime rule.
    auto* record = static_cast<CStudioData*>(context);
    if (record == nullptr || !record->m_pInserts) return E_FAIL;
    return record->m_pInserts->ProcessReturns(record->m_pBusMap, inputs, outputs,
                                              record->m_nBusSize, samples);
}

// One strip while it is being placed: `size` consecutive studio inputs starting at `first`. Board
// -1 means not placed yet.
struct StripSlot {
    bool assigned = false;
    ULONG size = 0;
    ULONG first = 0;
    LONG board = -1;
    ULONG order = 0;  // when it was assigned, for the board's local input order
};

}  // namespace

// Builds a studio object around a record's handle. The handle is stored before Attach, so the
// object already carries it when it meets the manager. `out` is written only once all steps have
// succeeded; before that the smart pointer releases a half-made object. The cast relies on
// CreateStudioInstance making a studio::CStudio.
HRESULT CManagerStudios::MakeStudioObject(studio::IStudioManager* manager, ULONG_PTR handle,
                                          ITarnStudio** out) {
    platform::com::ComPtr<ITarnStudio> object;
    HRESULT hr = studio::CreateStudioInstance(nullptr, IID_ITarnStudio,
                                              object.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    hr = object->SetData(handle);
    if (FAILED(hr)) return hr;
    hr = static_cast<studio::CStudio*>(object.Get())->Attach(manager);
    if (FAILED(hr)) return hr;
    *out = object.Detach();
    return S_OK;
}

// A handle maps to one object: emplace does not replace, so a second insert for the same handle
// fails and the first stays. The map holds bare pointers and keeps no object alive, so an object
// must be removed before it goes.
HRESULT CManagerStudios::InsertStudioObject(ULONG_PTR handle, studio::CStudio* object) {
    if (object == nullptr) return E_INVALIDARG;
    std::lock_guard lock(m_csStudioObjects);
    return m_studioObjects.emplace(handle, object).second ? S_OK : E_FAIL;
}

HRESULT CManagerStudios::RemoveStudioObject(ULONG_PTR handle) {
    std::lock_guard lock(m_csStudioObjects);
    return m_studioObjects.erase(handle) != 0 ? S_OK : E_FAIL;
}

// The lock ends with the call, so the pointer is good only while something else keeps the object
// alive.
studio::CStudio* CManagerStudios::FindStudioObject(ULONG_PTR handle) const {
    std::lock_guard lock(m_csStudioObjects);
    auto it = m_studioObjects.find(handle);
    return it == m_studioObjects.end() ? nullptr : it->second;
}

// The plain form: each input is a strip of its own and each bus stands alone. It is refused on two
// or more boards. The description vectors are scratch, since CreateStudioCore overwrites them with
// board numbers that this caller has no way to return.
HRESULT CManagerStudios::CreateStudio(ULONG uInputSize, ULONG uBusSize, ITarnStudio** ppStudio) {
    if (ppStudio != nullptr) *ppStudio = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (m_state.NothingToAsk() || m_state.m_nBoardCount >= 2) return E_FAIL;
    std::vector<ULONG> strips(uInputSize, 1);
    std::vector<ULONG> buses(uBusSize, 1);
    return CreateStudioCore(false, uInputSize, uInputSize, strips.data(), uBusSize, uBusSize,
                            buses.data(), kDefaultBlockSize, ppStudio);
}

// The two description arrays go both ways: they hold the strip and bus sizes on entry, and on
// success the number of the board each one landed on. A caller that needs the sizes again must
// keep a copy.
HRESULT CManagerStudios::CreateStudioEx(ULONG uInputSize, ULONG uStripsCount,
                                        ULONG* puStripsDescription, ULONG uBusSize,
                                        ULONG uBusesCount, ULONG* puBusesDescription,
                                        ITarnStudio** ppStudio) {
    if (ppStudio != nullptr) *ppStudio = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    return CreateStudioCore(false, uInputSize, uStripsCount, puStripsDescription, uBusSize,
                            uBusesCount, puBusesDescription, kDefaultBlockSize, ppStudio);
}

HRESULT CManagerStudios::CreateStudioSingleBoard(ULONG uInputSize, ULONG uStripsCount,
                                                 ULONG* puStripsDescription, ULONG uBusSize,
                                                 ULONG uBusesCount, ULONG* puBusesDescription,
                                                 ITarnStudio** ppStudio) {
    if (ppStudio != nullptr) *ppStudio = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // `true` keeps the whole studio in one kernel even when the manager has several boards, so
    // nothing is distributed.
    return CreateStudioCore(true, uInputSize, uStripsCount, puStripsDescription, uBusSize,
                            uBusesCount, puBusesDescription, kDefaultBlockSize, ppStudio);
}

HRESULT CManagerStudios::CreateStudioWithStripOptions(
    ULONG uInputSize, ULONG uStripsCount, ULONG* puStripsDescription, ULONG uBusSize,
    ULONG uBusesCount, ULONG* puBusesDescription, ULONG uStripsOption, ULONG* puStripOptions,
    ITarnStudio** ppStudio) {
    // Takes no call guard here because CreateStudioEx3 enters it and clears the output itself.
    return CreateStudioEx3(0, uInputSize, uStripsCount, puStripsDescription, uBusSize,
                           uBusesCount, puBusesDescription, uStripsOption, puStripOptions,
                           kDefaultBlockSize, ppStudio);
}

HRESULT CManagerStudios::CreateStudioEx3(ULONG uSingleBoard, ULONG uInputSize,
                                         ULONG uStripsCount, ULONG* puStripsDescription,
                                         ULONG uBusSize, ULONG uBusesCount,
                                         ULONG* puBusesDescription, ULONG uStripsOption,
                                         ULONG* puStripOptions, ULONG uBlockSize,
                                         ITarnStudio** ppStudio) {
    if (ppStudio != nullptr) *ppStudio = nullptr;
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    // The flag is strictly 0 or 1; another value is refused before anything is created.
    if (uSingleBoard > 1) return E_FAIL;
    const HRESULT hr =
        CreateStudioCore(uSingleBoard == 1, uInputSize, uStripsCount, puStripsDescription,
                         uBusSize, uBusesCount, puBusesDescription, uBlockSize, ppStudio);
    if (FAILED(hr)) return hr;
    ULONG_PTR handle = 0;
    (*ppStudio)->GetData(&handle);
    // The options belong to the concrete object, found through the handle it carries. If it is not
    // in the object map the studio is still good, and only its options stay unset.
    studio::CStudio* object = FindStudioObject(handle);
    if (object == nullptr) return hr;
    if (puStripOptions != nullptr) {
        object->Profiling().SetMixerStripsOption(uStripsOption);
        // One option is read per input, not per strip, so the array must hold uInputSize entries.
        for (ULONG i = 0; i < uInputSize; ++i) object->Profiling().SetMixerStripOption(i, puStripOptions[i]);
    } else {
        object->Profiling().SetMixerStripsOption(uBusSize);
    }
    return hr;
}

// Shared by all the create calls, which enter the call guard first. It checks the sizes, fills a
// record, makes the kernels (spread over the boards or in one engine), puts the record in the list
// and only then makes the studio object, because the record's address is the object's handle.
// Until the record is listed a failure is undone locally; afterwards DeleteStudio does it.
HRESULT CManagerStudios::CreateStudioCore(bool singleBoard, ULONG inputs, ULONG stripsCount,
                                          ULONG* strips, ULONG buses, ULONG busesCount,
                                          ULONG* busDescriptions, ULONG blockSize,
                                          ITarnStudio** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Scales the caller's block size too, not just the default: 1280 at a factor of 4 becomes
    // 5120. A rate without a factor counts as 1.
    blockSize *= static_cast<ULONG>(SamplingRateFactor(m_state.m_nSamplingRate).value_or(1));
    if (m_state.NothingToAsk()) return E_FAIL;
    if (inputs == 0 || stripsCount == 0 || buses == 0 || busesCount == 0) return E_INVALIDARG;
    // In a DSD mode the studio must have as many buses as inputs.
    if (vncommon::IsDsdMode(m_state.m_nAudioMode) && buses != inputs) return E_INVALIDARG;
    if (!SizesFit(strips, stripsCount, inputs) || !SizesFit(busDescriptions, busesCount, buses))
        return E_INVALIDARG;

    auto record = std::make_unique<CStudioData>();
    record->m_bSingleBoard = singleBoard;
    // Decides how the studio is reached from now on: the resolve rules and the stream checks read
    // this flag to go to entry 0 rather than to the board tables.
    record->m_bSingleEngine =
        m_state.m_bTesselEngine || (m_state.m_nPlateformType & TarnPT_HOST) != 0;
    record->m_nInputSize = inputs;
    record->m_nBusSize = buses;
    record->m_pInputMap.assign(inputs, {});
    record->m_pBusMap.assign(buses, {});
    {
        // The descriptions are rewritten below: the host-insert tables keep the sizes.
        std::vector<ULONG> stripSizes(stripsCount, 1), busSizes(busesCount, 1);
        if (strips != nullptr) stripSizes.assign(strips, strips + stripsCount);
        if (busDescriptions != nullptr) busSizes.assign(busDescriptions, busDescriptions + busesCount);
        record->m_pInserts =
            std::make_unique<CStudioInserts>(stripSizes, inputs, busSizes, buses);
    }

    // Whatever the kernels got goes again when a later step fails.
    auto undoKernels = [](CStudioData& r) {
        for (ULONG i = 0; i < kMaxBoards; ++i) {
            if (r.m_pHandlers[i] != nullptr && r.m_pStudioKernels[i] != nullptr)
                r.m_pHandlers[i]->DeleteStudioKernel(r.m_pStudioKernels[i]);
            // Both entries are nulled, so running the undo again, or a later walk over the record,
            // finds nothing to delete twice.
            r.m_pStudioKernels[i] = nullptr;
            r.m_pHandlers[i] = nullptr;
        }
    };

    HRESULT hr = S_OK;
    // Spreading needs several boards, no Tessel engine and a caller who did not ask for a single
    // board. All other studios get exactly one kernel, in the else branch.
    if (m_state.m_nBoardCount > 1 && !m_state.m_bTesselEngine && !singleBoard) {
        ULONGLONG inputCapacity = 0, busCapacity = 0;
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i) {
            const LONG mode = m_state.m_nProcessingMode[i];
            // Without a capacity function both sums stay 0, and as at least one input is required
            // the studio is then refused. Boards that pre-mix count towards the inputs and boards
            // that post-mix towards the buses, so two pre-mix boards of 64 inputs allow 128.
            if (!m_capacity) continue;
            if (mode == kProcessingPreMix || mode == kProcessingMixAndPreMix)
                inputCapacity += m_capacity(i, true);
            if (mode == kProcessingPostMix || mode == kProcessingMixAndPostMix)
                busCapacity += m_capacity(i, false);
        }
        if (inputs > inputCapacity || buses > busCapacity) return E_FAIL;
        // The handlers go in before distribution because DistributeStudio creates the kernels
        // through them and undoKernels deletes through them. Boards that end up without a kernel
        // keep their handler entry.
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i)
            record->m_pHandlers[i] = m_state.m_pBoardHandlers[i].get();
        hr = DistributeStudio(*record, stripsCount, strips, blockSize);
        if (FAILED(hr)) {
            undoKernels(*record);
            return hr;
        }
        // The buses live on the first board that mixes after the inputs (the last board when
        // none does).
        ULONG mixBoard = m_state.m_nBoardCount - 1;
        // With modes pre-mix, pre-mix, post-mix the search stops at 2, and each bus description
        // becomes 2.
        for (ULONG b = 0; b < m_state.m_nBoardCount && b < kMaxBoards; ++b) {
            const LONG mode = m_state.m_nProcessingMode[b];
            if (mode == kProcessingMixAndPostMix || mode == kProcessingPostMix) {
                mixBoard = b;
                break;
            }
        }
        if (busDescriptions != nullptr)
            for (ULONG b = 0; b < busesCount; ++b) busDescriptions[b] = mixBoard;
    } else {
        // The Tessel engine comes first when it is on, then board 0, and the main handler when the
        // chosen one is missing.
        kernel::CKernelHandler* handler = m_state.m_bTesselEngine
                                              ? m_state.m_pTesselHandler.get()
                                              : m_state.BoardHandler(0);
        if (handler == nullptr) handler = m_state.m_pMainHandler;
        if (handler == nullptr) return E_FAIL;
        kernel::CStudioKernel* studioKernel = nullptr;
        hr = handler->CreateStudioKernel(inputs, buses, blockSize, &studioKernel,
                                         singleBoard ? 7 : 0);
        if (FAILED(hr)) return hr;
        record->m_pStudioKernels[0] = studioKernel;
        record->m_pHandlers[0] = handler;
        // With one kernel the maps are the identity: studio input j is input j of entry 0. The
        // descriptions accordingly come back as all zeros.
        for (ULONG j = 0; j < inputs; ++j) record->m_pInputMap[j] = {0, j};
        if (strips != nullptr)
            for (ULONG s = 0; s < stripsCount; ++s) strips[s] = 0;
        for (ULONG b = 0; b < buses; ++b) record->m_pBusMap[b] = {0, b};
        if (busDescriptions != nullptr)
            for (ULONG b = 0; b < busesCount; ++b) busDescriptions[b] = 0;
        // The hooks get the record's bare address. Moving the unique_ptr into the list below does
        // not move the record, so the address stays right.
        if (!singleBoard && InlineHostInserts()) {
            handler->SetStudioKernelCallbackA(studioKernel, record.get(),
                                              reinterpret_cast<void*>(&StudioSendsCallback));
            handler->SetStudioKernelCallbackB(studioKernel, record.get(),
                                              reinterpret_cast<void*>(&StudioReturnsCallback));
        }
    }

    // From here the list owns the record and `record` is empty, so a failure has to go through
    // DeleteStudio and no longer through undoKernels.
    CStudioData* handle = AddStudioData(std::move(record));
    platform::com::ComPtr<ITarnStudio> studio;
    hr = m_studioMaker(&m_link, reinterpret_cast<ULONG_PTR>(handle),
                       studio.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !studio) {
        // A studio object that got as far as its manager already deleted the record when it
        // went; the record may still be here when it did not.
        studio.Reset();
        // The result is ignored on purpose: if the record has already gone, the handle is not
        // found in the list and nothing more happens. A maker that reports success without an
        // object is turned into E_FAIL.
        DeleteStudio(handle);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (studio::CStudio* object = FindStudioObject(reinterpret_cast<ULONG_PTR>(handle)))
        object->Profiling().InitSettings(m_state.m_homeKey.Path(), inputs, buses);

    // The boards hear 0 when the first studio appears and 1 from DeleteStudio when the last has
    // gone. The exchange lets just one caller send it, and the flag is touched only when the count
    // is 1.
    if (StudioCount() == 1 && !m_studiosAnnounced.exchange(true)) {
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i) {
            ULONG result = 0;
            if (m_state.m_pBoardHandlers[i])
                m_state.m_pBoardHandlers[i]->SendDCCommand(kernel::kDCCommandBoardUse, 0, &result);
        }
    }
    *out = studio.Detach();
    return S_OK;
}

// True when the low 16 bits of the platform type are exactly the host type and host inserts are
// switched on. The setting is read when the studio is created, so a later change does not add
// hooks to existing studios.
bool CManagerStudios::InlineHostInserts() const {
    LONG enabled = 0;
    return (static_cast<ULONG>(m_state.m_nPlateformType) & 0xFFFFu) == TarnPT_HOST &&
           SUCCEEDED(m_facets.monitoring.IsHostInsertEnabled(&enabled)) && enabled != 0;
}

// Shares a studio among the boards: places strips on the pre-mix boards, fills the input map,
// creates a kernel on each board that has work and reports each strip's board in `strips`. A strip
// is never split between pre-mix boards. On failure the kernels already made stay in the record
// for the caller to delete.
HRESULT CManagerStudios::DistributeStudio(CStudioData& record, ULONG stripsCount, ULONG* strips,
                                          ULONG blockSize) {
    const ULONG boards = std::min(m_state.m_nBoardCount, kMaxBoards);
    const ULONG inputs = record.m_nInputSize;
    const ULONG buses = record.m_nBusSize;
    auto modeOf = [&](ULONG b) { return m_state.m_nProcessingMode[b]; };
    auto capacityOf = [&](ULONG b) { return m_capacity ? m_capacity(b, true) : ULONG{0}; };

    std::vector<StripSlot> slots;
    std::vector<ULONG> quota(boards, 0);
    ULONG preMixBoards = 0;
    for (ULONG b = 0; b < boards; ++b)
        if (modeOf(b) == kProcessingPreMix) ++preMixBoards;

    if (preMixBoards != 0) {
        // Without descriptions every input is a strip of its own.
        const ULONG count = strips != nullptr ? stripsCount : inputs;
        // Running start of each strip: sizes 2, 1, 4 give starts 0, 2, 3.
        ULONG first = 0;
        for (ULONG s = 0; s < count; ++s) {
            StripSlot slot;
            slot.size = strips != nullptr ? strips[s] : 1;
            slot.first = first;
            first += slot.size;
            slots.push_back(slot);
        }
        std::vector<StripSlot> sorted = slots;
        std::vector<ULONG> index(sorted.size());
        // `index` orders the strips from largest to smallest while `slots` keeps the host's order:
        // sizes 1, 4, 2 give 1, 2, 0. Large strips are placed first because they are the hardest
        // to fit once the boards fill up.
        for (ULONG i = 0; i < index.size(); ++i) index[i] = i;
        for (ULONG i = 0; i < index.size(); ++i)
            for (ULONG j = i + 1; j < index.size(); ++j)
                if (slots[index[j]].size > slots[index[i]].size) std::swap(index[i], index[j]);

        ULONG remaining = inputs;
        ULONG unquoted = preMixBoards;
        // Shares the inputs evenly, from the last pre-mix board to the first. The formula is
        // remaining / unquoted rounded to nearest: 10 inputs on 3 boards give (20+3)/6 = 3, then
        // (14+2)/4 = 4, and the last one takes the remaining 3. Each share is capped by its
        // board's capacity.
        for (ULONG b = boards; b-- > 0;) {
            if (modeOf(b) != kProcessingPreMix) continue;
            if (remaining == 0) break;
            ULONG q = unquoted == 1 ? remaining : (2 * remaining + unquoted) / (2 * unquoted);
            q = std::min(q, capacityOf(b));
            quota[b] = q;
            remaining -= q;
            --unquoted;
        }
        // A small board handled late may leave inputs over. The shares are then redone by filling
        // boards from the first. With 30 inputs and capacities 8 and 32, the even split gives
        // board 1 15 and board 0 8, leaving 7; the refill gives 8 and 22.
        if (remaining != 0) {
            remaining = inputs;
            for (ULONG b = 0; b < boards; ++b) {
                if (modeOf(b) != kProcessingPreMix) continue;
                quota[b] = std::min(remaining, capacityOf(b));
                remaining -= quota[b];
            }
        }

        bool done = false;
        // Each pass tries to pack all strips into the current quotas from scratch; when that fails
        // the quotas grow and the next pass starts over. It ends with a full placement, or when no
        // quota can grow any more.
        for (ULONG pass = 0; !done; ++pass) {
            std::vector<ULONG> left = quota;
            ULONG assigned = 0, order = 0;
            for (ULONG b = 0; b < boards; ++b) {
                if (modeOf(b) != kProcessingPreMix) continue;
                for (ULONG i : index) {
                    if (left[b] == 0) break;
                    StripSlot& slot = slots[i];
                    // A strip too big for the space left is passed over, not waited for, so
                    // smaller ones behind it can still fill the board.
                    if (slot.assigned || slot.size > left[b]) continue;
                    slot.assigned = true;
                    slot.board = static_cast<LONG>(b);
                    slot.order = order++;
                    left[b] -= slot.size;
                    assigned += slot.size;
                }
            }
            bool allStrips = std::all_of(slots.begin(), slots.end(),
                                         [](const StripSlot& s) { return s.assigned; });
            // Every strip must be placed and their sizes must add up to the input count. SizesFit
            // lets a smaller sum through, but with pre-mix boards such a list never meets this
            // test and ends in E_FAIL.
            if (allStrips && assigned == inputs) {
                done = true;
                break;
            }
            // Wipes the placement but keeps each strip's size and start, which later passes still
            // need.
            for (StripSlot& slot : slots) slot = {false, slot.size, slot.first, -1, 0};
            bool raised = false;
            for (ULONG b = 0; b < boards; ++b) {
                if (modeOf(b) != kProcessingPreMix || quota[b] >= capacityOf(b)) continue;
                // The raise grows with each pass: 1, then 2, then 3, up to capacity. Strips of 4
                // and 2 on two boards begin with quotas of 3 each; the 4 fits neither, the quotas
                // become 4, and the next pass puts the 4 on the first board and the 2 on the
                // second.
                quota[b] = std::min(quota[b] + pass + 1, capacityOf(b));
                raised = true;
            }
            // With every quota at its capacity another pass would repeat the same result, so the
            // loop has to stop here.
            if (!raised) break;
        }
        if (!done) return E_FAIL;
    }

    for (ULONG b = 0; b < boards; ++b) {
        ULONG kernelInputs = inputs, kernelBuses = buses;
        switch (modeOf(b)) {
            case kProcessingPreMix: {
                std::vector<const StripSlot*> mine;
                for (const StripSlot& slot : slots)
                    if (slot.board == static_cast<LONG>(b)) mine.push_back(&slot);
                // Local inputs are numbered in the order of placement, largest strip first, not in
                // the host's order. The order counter runs on across boards, so only its relative
                // value within one board matters.
                std::sort(mine.begin(), mine.end(),
                          [](const StripSlot* x, const StripSlot* y) { return x->order < y->order; });
                ULONG local = 0;
                for (const StripSlot* slot : mine)
                    for (ULONG k = 0; k < slot->size; ++k)
                        record.m_pInputMap[slot->first + k] = {static_cast<LONG>(b), local++};
                // A pre-mix board without strips gets no kernel. The `continue` goes on with the
                // next board and leaves this kernel entry null, which the resolve rules and the
                // run and stop loops skip.
                if (local == 0) continue;
                kernelInputs = local;
                kernelBuses = 1;
                break;
            }
            // This mode takes every input under its own number. Where several boards write the
            // map, the later one's entries stay.
            case kProcessingMixAndPreMix:
                for (ULONG i = 0; i < inputs; ++i)
                    record.m_pInputMap[i] = {static_cast<LONG>(b), i};
                break;
            // A post-mix board keeps all the buses but needs no studio inputs, so its kernel is
            // made with a single one.
            case kProcessingPostMix:
                kernelInputs = 1;
                break;
            default:
                break;
        }
        kernel::CStudioKernel* studioKernel = nullptr;
        const HRESULT hr = record.m_pHandlers[b]->CreateStudioKernel(
            kernelInputs, kernelBuses, blockSize, &studioKernel, 0);
        if (FAILED(hr)) return hr;
        record.m_pStudioKernels[b] = studioKernel;
    }

    if (strips != nullptr) {
        ULONG first = 0;
        for (ULONG s = 0; s < stripsCount; ++s) {
            // The size is read before its place is overwritten with the board number, as the
            // running start still needs it. A strip starting past the inputs, or whose input has
            // no board, is reported as board 0.
            const ULONG size = strips[s];
            strips[s] = first < inputs && record.m_pInputMap[first].board >= 0
                            ? static_cast<ULONG>(record.m_pInputMap[first].board)
                            : 0;
            first += size;
        }
    }
    for (ULONG i = 0; i < buses; ++i) record.m_pBusMap[i] = {0, i};
    return S_OK;
}

// Takes a studio apart in a fixed order: out of the list, streams back, insert and bus slots
// freed, hooks cleared, kernels deleted, and the record last, since the earlier steps still use
// it. An unknown or already deleted handle gives E_FAIL and changes nothing.
HRESULT CManagerStudios::DeleteStudio(CStudioData* handle) {
    // Out of the list first: no dispatch reaches kernels that are going.
    std::unique_ptr<CStudioData> record = RemoveStudioData(handle);
    if (!record) return E_FAIL;

    if (!record->m_bSingleEngine) {
        std::lock_guard lock(m_state.m_csResources);
        // Only streams held by this studio return to the state ResetStreamTables gives them, board
        // 0 with a single board and -1 otherwise. The same lock is taken so that a reset cannot
        // run in between.
        const LONG board = m_state.m_nBoardCount == 1 ? 0 : -1;
        for (PlaybackStreamEntry& e : m_state.m_PlaybackStreamTable) {
            if (e.studio.load() != handle) continue;
            e.board.store(board);
            e.studio.store(nullptr);
        }
        for (RecordStreamEntry& e : m_state.m_RecordStreamTable) {
            if (e.studio.load() != handle) continue;
            e.board.store(board);
            e.preMix.store(0);
            e.studio.store(nullptr);
        }
    }

    // The host-insert slots and the bus slots go while their kernels still exist.
    if (m_state.m_pHostInsert != nullptr) m_state.m_pHostInsert->UnlinkStudio(record.get());
    // The engine's hooks into this record go whatever the host-insert setting says now: it may
    // have changed since they were set, and clearing a hook never set changes nothing.
    for (ULONG i = 0; i < kMaxBoards && record->m_pHandlers[i] != nullptr; ++i) {
        // Each hook has this record as its context, so it must be gone before the record is freed
        // at the end.
        record->m_pHandlers[i]->SetStudioKernelCallbackA(record->m_pStudioKernels[i], nullptr,
                                                         nullptr);
        record->m_pHandlers[i]->SetStudioKernelCallbackB(record->m_pStudioKernels[i], nullptr,
                                                         nullptr);
    }
    if (m_state.m_pStudioBus != nullptr) m_state.m_pStudioBus->DetachStudioFromBus(*record);
    for (ULONG i = 0; i < kMaxBoards && record->m_pHandlers[i] != nullptr; ++i)
        if (record->m_pHandlers[i]->HasStudioKernel(record->m_pStudioKernels[i]))
            record->m_pHandlers[i]->ResetPatches(record->m_pStudioKernels[i]);

    // Every kernel goes, whatever one of them answers.
    HRESULT first = S_OK;
    // Runs over all entries instead of stopping at a null one, and empties each before deleting
    // its kernel. The first failure is kept for the return value while the rest are still deleted.
    for (ULONG i = 0; i < kMaxBoards; ++i) {
        kernel::CKernelHandler* handler = record->m_pHandlers[i];
        kernel::CStudioKernel* studioKernel = record->m_pStudioKernels[i];
        record->m_pHandlers[i] = nullptr;
        record->m_pStudioKernels[i] = nullptr;
        if (handler == nullptr || studioKernel == nullptr) continue;
        const HRESULT hr = handler->DeleteStudioKernel(studioKernel);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    // Freed only now that no kernel is left that could refer to it.
    record.reset();

    // Only boards that were told of a studio hear that none is left.
    if (StudioCount() == 0 && m_studiosAnnounced.exchange(false)) {
        for (ULONG i = 0; i < m_state.m_nBoardCount && i < kMaxBoards; ++i) {
            ULONG result = 0;
            if (m_state.m_pBoardHandlers[i])
                m_state.m_pBoardHandlers[i]->SendDCCommand(kernel::kDCCommandBoardUse, 1, &result);
        }
    }
    return first;
}

// Starts the studio's kernel on each of its boards, after taking bus and host-insert slots. If one
// board refuses, the boards already started are stopped, the slots go back and that board's error
// is returned.
HRESULT CManagerStudios::RunStudioKernels(CStudioData* handle, ULONG priority) {
    CStudioData* record = GetStudioData(handle);
    if (record == nullptr) return E_FAIL;
    if (m_runner.run == nullptr) return E_NOTIMPL;
    // Running again keeps the slots it already has. The host-insert link comes with the pool.
    bool attached = false;
    if (m_state.m_pStudioBus != nullptr) {
        const HRESULT hr = m_state.m_pStudioBus->AttachStudioToBus(*record);
        if (FAILED(hr)) return hr;
        // S_OK alone counts as newly attached. Another success code leaves this false, so a failed
        // run below does not take away slots that this call did not get.
        attached = hr == S_OK;
    }
    // A studio the pool cannot take is processed without it.
    if (m_state.m_pHostInsert != nullptr) m_state.m_pHostInsert->LinkStudio(record);
    for (ULONG i = 0; i < kMaxBoards && record->m_pHandlers[i] != nullptr; ++i) {
        if (record->m_pStudioKernels[i] == nullptr) continue;
        const HRESULT hr = m_runner.run(*record->m_pHandlers[i], record->m_pStudioKernels[i],
                                        priority);
        // If the board at index 2 fails, the loop below stops index 1 and then 0; the failed one
        // itself is not stopped.
        if (SUCCEEDED(hr)) continue;
        // A studio runs on all its boards or on none.
        while (i-- > 0)
            if (record->m_pStudioKernels[i] != nullptr && m_runner.stop != nullptr)
                m_runner.stop(*record->m_pHandlers[i], record->m_pStudioKernels[i]);
        if (attached) m_state.m_pStudioBus->DetachStudioFromBus(*record);
        if (m_state.m_pHostInsert != nullptr) m_state.m_pHostInsert->UnlinkStudio(record);
        return hr;
    }
    return S_OK;
}

// Tries every board even after one has failed and returns the first error. The host-insert and bus
// slots are given back in any case, after the kernels were told to stop.
HRESULT CManagerStudios::StopStudioKernels(CStudioData* handle) {
    CStudioData* record = GetStudioData(handle);
    if (record == nullptr) return E_FAIL;
    if (m_runner.stop == nullptr) return E_NOTIMPL;
    HRESULT first = S_OK;
    for (ULONG i = 0; i < kMaxBoards && record->m_pHandlers[i] != nullptr; ++i) {
        if (record->m_pStudioKernels[i] == nullptr) continue;
        const HRESULT hr = m_runner.stop(*record->m_pHandlers[i], record->m_pStudioKernels[i]);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    // Its host-insert and bus slots are lent to the next studio that runs.
    if (m_state.m_pHostInsert != nullptr) m_state.m_pHostInsert->UnlinkStudio(record);
    if (m_state.m_pStudioBus != nullptr) m_state.m_pStudioBus->DetachStudioFromBus(*record);
    return first;
}

// Runs the kernels first and registers the studio's clients with the time code afterwards, so a
// run that fails leaves no client registered. StopStudio undoes this in reverse.
HRESULT CManagerStudios::RunStudio(ITarnStudio* pStudio) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pStudio == nullptr) return E_INVALIDARG;
    ULONG priority = 0;
    // A studio that cannot tell its priority runs with 0 instead of failing.
    if (FAILED(pStudio->GetPriority(&priority))) priority = 0;
    ULONG_PTR handle = 0;
    HRESULT hr = pStudio->GetData(&handle);
    if (FAILED(hr)) return hr;
    hr = RunStudioKernels(reinterpret_cast<CStudioData*>(handle), priority);
    if (FAILED(hr)) return hr;
    // A studio that does not follow the interrupts still runs.
    platform::com::ComPtr<ITarnSyncClient> sync;
    if (SUCCEEDED(pStudio->QueryInterface(IID_ITarnSyncClient, sync.ReleaseAndGetVoidAddressOf())) && sync)
        m_facets.timeCode.RegisterClient(sync.Get());
    platform::com::ComPtr<studio::ITarnPlaybackClient> playback;
    if (SUCCEEDED(pStudio->QueryInterface(studio::IID_ITarnPlaybackClient, playback.ReleaseAndGetVoidAddressOf())) &&
        playback)
        m_facets.timeCode.RegisterPlaybackClient(playback.Get());
    return S_OK;
}

// The clients are revoked before the kernels stop, so the studio is off the time code's lists by
// the time its boards halt. They stay revoked even when stopping the kernels reports an error.
HRESULT CManagerStudios::StopStudio(ITarnStudio* pStudio) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (pStudio == nullptr) return E_INVALIDARG;
    ULONG_PTR handle = 0;
    HRESULT hr = pStudio->GetData(&handle);
    if (FAILED(hr)) return hr;
    platform::com::ComPtr<ITarnSyncClient> sync;
    if (SUCCEEDED(pStudio->QueryInterface(IID_ITarnSyncClient, sync.ReleaseAndGetVoidAddressOf())) && sync)
        m_facets.timeCode.RevokeClient(sync.Get());
    platform::com::ComPtr<studio::ITarnPlaybackClient> playback;
    if (SUCCEEDED(pStudio->QueryInterface(studio::IID_ITarnPlaybackClient, playback.ReleaseAndGetVoidAddressOf())) &&
        playback)
        m_facets.timeCode.RevokePlaybackClient(playback.Get());
    return StopStudioKernels(reinterpret_cast<CStudioData*>(handle));
}

namespace {

// Falls back to 1 for a rate without a factor, as CreateStudioCore does for the block size, so
// both treat such a rate alike.
LONG RateFactor(tagTarnSamplingRate rate) {
    return SamplingRateFactor(rate).value_or(1);
}

}  // namespace

// Gives one figure for inputs and outputs alike: a base chosen by platform, divided by the rate
// factor, because higher rates leave fewer channels. Both outputs are required, and nothing is
// written on failure.
HRESULT CManagerStudios::GetMaxChannelCount(ULONG* inputs, ULONG* outputs) {
    CManagerCallGuard guard(m_state.m_guard);
    if (!guard.Entered()) return E_FAIL;
    if (!m_state.m_bInitialised) return E_FAIL;
    if (inputs == nullptr || outputs == nullptr) return E_INVALIDARG;
    const LONG flags = m_state.m_nPlateformType;
    ULONG base = 128;
    // Matches platform types whose upper 16 bits are 2, whatever the lower ones say. This test
    // comes first, so Zorma mode lowers the base to 64 only on other platforms, and never on the
    // plain host type. A base of 768 at a factor of 4 gives 192 channels.
    if (flags >= 0x20000 && flags <= 0x2FFFF)
        base = 768;
    else if (flags != TarnPT_HOST && m_state.m_bZormaMode)
        base = 64;
    const ULONG factor = static_cast<ULONG>(RateFactor(m_state.m_nSamplingRate));
    *inputs = *outputs = base / factor;
    return S_OK;
}

}  // namespace tarn::com
