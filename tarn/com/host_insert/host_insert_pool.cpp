/*
 * Carries audio between the engine's host-insert channels and the studios' inserts, with a slot
 * table and a studio list that command calls and the engine's callback share under one mutex.
 * Start has to run first, since linking patches studio resources to the engine handles it stores
 * in the slots. After that the callback enters ProcessCycle, which takes the linked studios in
 * list order, cuts their strips and buses into one range per worker, wakes the workers and waits
 * for them. UnlinkAll takes this down from the callback inwards, and the destructor relies on that
 * before it destroys the workers.
 */
#include "tarn/com/host_insert/host_insert_pool.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/registry/registry.h"
#include "platform/sync/affinity.h"
#include "platform/sync/wait.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/kernel/kernel_handler.h"
#include "tarn/kernel/platform_codes.h"
#include "tarn/kernel/studio_kernel.h"
#include "tarn/monitoring/load_sources.h"

namespace tarn::com {

namespace {

// Forwards to the kernel handler and adds only what the pool's interface needs, such as the
// support test and the callback cast. It keeps a reference and owns nothing, so the handler must
// outlive it.
class CHandlerHostInsertEngine final : public IHostInsertEngine {
public:
    explicit CHandlerHostInsertEngine(kernel::CKernelHandler& handler) : h_(handler) {}
    LONG BoardIndex() override { return h_.BoardPosition(); }
    bool SupportsHostInsert() override {
        // The factory is tested as well as the platform type, because the right platform without a
        // back-end cannot take part.
        return h_.Factory() != nullptr && h_.PlatformType() == kernel::kPlatformTessel;
    }
    HRESULT AcquireTarget(const tagTarnTARGET& target, LONG* handle) override {
        return h_.AcquireTarget(&target, handle);
    }
    HRESULT AcquireSource(const tagTarnSOURCE& source, LONG* handle) override {
        return h_.AcquireSource(&source, handle);
    }
    HRESULT ReleaseResource(LONG handle) override { return h_.ReleaseResource(handle); }
    HRESULT AcquireStudioSource(kernel::CStudioKernel* k, const tagTarnSOURCE& source,
                                LONG* handle) override {
        return h_.AcquireStudioSource(k, &source, handle);
    }
    HRESULT AcquireStudioTarget(kernel::CStudioKernel* k, const tagTarnTARGET& target,
                                LONG* handle) override {
        return h_.AcquireStudioTarget(k, &target, handle);
    }
    HRESULT ReleaseStudioResource(kernel::CStudioKernel* k, LONG handle) override {
        return h_.ReleaseStudioResource(k, handle);
    }
    HRESULT Patch(kernel::CStudioKernel* s, kernel::CStudioKernel* t, LONG source,
                  LONG target) override {
        return h_.Patch(s, t, source, target);
    }
    HRESULT UnPatch(kernel::CStudioKernel* s, kernel::CStudioKernel* t, LONG source,
                    LONG target) override {
        return h_.UnPatch(s, t, source, target);
    }
    HRESULT SetCoreCallback(void* context, kivo::HostInsertProcessCallback callback) override {
        // The handler takes the callback as an untyped pointer, so the compiler no longer checks
        // its signature; a change to HostInsertProcessCallback has to be matched by hand where the
        // handler calls it.
        return h_.SetCoreCallback(context, reinterpret_cast<void*>(callback));
    }
    HRESULT SetInsertPatchValue(kernel::CStudioKernel* k, LONG preMix, LONG value) override {
        // Any nonzero preMix is folded to 1, so the handler sees only 0 or 1.
        return h_.SetInsertPatchValue(k, preMix != 0 ? 1 : 0, value);
    }

private:
    kernel::CKernelHandler& h_;
};

}  // namespace

std::unique_ptr<IHostInsertEngine> MakeHandlerHostInsertEngine(kernel::CKernelHandler& handler) {
    return std::make_unique<CHandlerHostInsertEngine>(handler);
}

// The two values are read independently: one that is absent leaves its field empty and does not
// affect the other. Without the key both stay empty, and ShapeHostInsertPool falls back to its
// processor-based defaults.
HostInsertSettings ReadHostInsertSettings() {
    HostInsertSettings settings;
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings");
    if (!key) return settings;
    if (auto v = key.value.QueryDword(u"HostInsertNumberOfThreads")) settings.threads = v.value;
    if (auto v = key.value.QueryDword(u"HostInsertThreadAffinityEnabled"))
        settings.affinity = v.value;
    return settings;
}

// The defaults come first and the settings override them one by one. With 4 processors and no
// settings there are 3 workers, pinned; a thread setting of 8 is cut to 4, and a setting of 0
// leaves the 3. With 2 processors the shape stays at 1 worker, not pinned.
HostInsertPoolShape ShapeHostInsertPool(DWORD processors, const HostInsertSettings& settings) {
    HostInsertPoolShape shape;
    if (processors > 2) {
        shape.workers = processors - 1;
        shape.affinity = true;
    }
    // No worker at all would leave nobody for the engine's callback to run.
    if (settings.threads && *settings.threads != 0)
        shape.workers = std::min<DWORD>(*settings.threads, std::max<DWORD>(processors, 1));
    // An affinity value that is present decides alone, so 0 turns pinning off even where the
    // processor count had turned it on.
    if (settings.affinity) shape.affinity = *settings.affinity == 1;
    shape.workers = std::max<ULONG>(shape.workers, 1);
    return shape;
}

// Counts down n over the set bits from the lowest up. For mask 1011 in binary and n = 2, bits 0
// and 1 use up the count, bit 2 is clear and skipped, and the result is processor 3.
std::optional<unsigned> NthProcessorOf(DWORD_PTR mask, ULONG n) {
    for (unsigned cpu = 0; cpu < sizeof(DWORD_PTR) * 8; ++cpu) {
        if ((mask & (DWORD_PTR{1} << cpu)) == 0) continue;
        if (n == 0) return cpu;
        --n;
    }
    return std::nullopt;
}

// Sizes the slots and brings up the workers, but takes nothing from the engine; that is left to
// Start. The engine is held by reference and is still called from the destructor, so it must
// outlive the pool.
CHostInsertThreadPool::CHostInsertThreadPool(IHostInsertEngine& engine, ULONG slotCount,
                                             HostInsertPoolOptions options)
    : engine_(engine), options_(std::move(options)) {
    board_ = engine_.BoardIndex();
    slotCount = std::min<ULONG>(slotCount, kivo::kHostInsertMaxChannels);
    slots_.assign(slotCount, HostInsertSlot{});
    // Zero in poolTarget and poolSource means no engine handle is held, which is what UnlinkAll
    // tests. Whether a slot is free depends on studio alone, so the zeros in the other fields do
    // not matter.
    for (HostInsertSlot& s : slots_) s = {nullptr, false, 0, 0, 0, 0, 0, 0};
    m_lstLinkedStudios.reserve(16);

    // If the process mask cannot be read, 1 stands in for it: a single processor, hence by default
    // a single worker that runs on the callback.
    const DWORD_PTR mask =
        options_.processorMask.value_or(platform::GetProcessAffinityMask().value_or(1));
    const DWORD processors = static_cast<DWORD>(std::popcount(mask));
    const HostInsertSettings settings =
        options_.settings ? *options_.settings : ReadHostInsertSettings();
    const HostInsertPoolShape shape = ShapeHostInsertPool(processors, settings);
    affinity_ = shape.affinity;
    kivo::IHostInsertClock& clock =
        options_.clock != nullptr ? *options_.clock : kivo::HostInsertSteadyClock();
    // A strip is gathered whole: it can hold at most as many channels as there are slots.
    const ULONG gather = std::max<ULONG>(slotCount, 1);
    // The workers are created in one loop and started in the next, so the vector has stopped
    // growing before any thread runs.
    for (ULONG i = 0; i < shape.workers; ++i)
        threads_.push_back(std::make_unique<CHostInsertThread>(*this, gather, clock));
    for (ULONG i = 0; i < shape.workers; ++i) {
        const bool last = i + 1 == shape.workers;
        // Worker n runs on the n-th processor of the mask; the first is the engine callback's.
        std::optional<unsigned> processor;
        // With mask 1111 and the default 3 workers, the first two are pinned to processors 1 and
        // 2. The last has no thread, so there is nothing to pin.
        if (affinity_ && !last) processor = NthProcessorOf(mask, i + 1);
        threads_[i]->Start(i + 1, !last, processor);
    }
}

// The order matters: the window reads the workers' peaks, and the callback wakes them. Both must
// be stopped before the workers are destroyed.
CHostInsertThreadPool::~CHostInsertThreadPool() {
    loadWindow_.Close();
    UnlinkAll();
    threads_.clear();
}

// The callback is registered only after the whole slot table has its handles. With no slots the
// loop is skipped, and the callback is still registered and S_OK returned.
HRESULT CHostInsertThreadPool::Start() {
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < slots_.size(); ++i) {
        const tagTarnTARGET target{TarnTT_DIRECTIO_TOHOST, i, TarnOM_EXCLUSIVE};
        LONG handle = 0;
        hr = engine_.AcquireTarget(target, &handle);
        if (SUCCEEDED(hr)) {
            // Stored at once, before the source is tried: if the source then fails, UnlinkAll
            // finds this target in the slot and releases it too.
            slots_[i].poolTarget = handle;
            const tagTarnSOURCE source{TarnST_DIRECTIO_FROMHOST, i, TarnOM_EXCLUSIVE};
            handle = 0;
            hr = engine_.AcquireSource(source, &handle);
            if (SUCCEEDED(hr)) slots_[i].poolSource = handle;
        }
        if (FAILED(hr)) {
            UnlinkAll();
            return hr;
        }
    }
    engine_.SetCoreCallback(this, &CHostInsertThreadPool::OnCoreCallback);
    // Tells UnlinkAll that there is a callback to remove; on the failure path above it is still
    // false.
    callbackSet_ = true;
    return hr;
}

// Returns a copy made under the lock, so the caller sees one consistent state that a later link
// does not change. An index past the end gives a default slot.
HostInsertSlot CHostInsertThreadPool::Slot(ULONG n) const {
    std::lock_guard lock(m_cs);
    return n < slots_.size() ? slots_[n] : HostInsertSlot{};
}

ULONG CHostInsertThreadPool::GetFreeSlotCount() const {
    std::lock_guard lock(m_cs);
    return static_cast<ULONG>(
        std::count_if(slots_.begin(), slots_.end(), [](auto& s) { return s.studio == nullptr; }));
}

// Takes no lock itself: LinkChannel calls it with m_cs held, and locking that mutex a second time
// on the same thread would not be allowed.
LONG CHostInsertThreadPool::FindFreeSlot() const {
    for (ULONG i = 0; i < slots_.size(); ++i)
        if (slots_[i].studio == nullptr) return static_cast<LONG>(i);
    return -1;
}

// Looks for slots, not for list membership. A studio linked with no enabled strip or bus is in the
// linked list but holds no slot, so this says false while AnyStudioLinked says true.
bool CHostInsertThreadPool::IsStudioLinked(const CStudioData* record) const {
    std::lock_guard lock(m_cs);
    return std::any_of(slots_.begin(), slots_.end(),
                       [record](auto& s) { return s.studio == record; });
}

bool CHostInsertThreadPool::AnyStudioLinked() const {
    std::lock_guard lock(m_cs);
    return !m_lstLinkedStudios.empty();
}

// Decides whether a studio concerns this pool and finds its kernel on the pool's board. A false
// result is no error: LinkStudio and UnlinkStudio answer it with S_OK and change nothing.
bool CHostInsertThreadPool::EntryTest(const CStudioData* record, kernel::CStudioKernel** k) {
    *k = nullptr;
    if (!engine_.SupportsHostInsert() || record->m_bSingleBoard || !record->m_pInserts)
        return false;
    // The sign is tested before the cast, since a negative board would otherwise become a huge
    // index.
    if (board_ < 0 || static_cast<ULONG>(board_) >= record->m_pStudioKernels.size()) return false;
    *k = record->m_pStudioKernels[static_cast<size_t>(board_)];
    return *k != nullptr;
}

// Builds both halves of one channel's loop: studio send to the slot's engine target, and the
// slot's engine source back to the studio return. The caller holds m_cs. j is the studio-wide
// channel, local its index on this board, and only the latter goes to the studio kernel.
HRESULT CHostInsertThreadPool::LinkChannel(CStudioData& record, kernel::CStudioKernel* k,
                                           bool send, ULONG j, ULONG local) {
    const LONG n = FindFreeSlot();
    if (n < 0) return E_FAIL;
    HostInsertSlot& slot = slots_[static_cast<size_t>(n)];
    slot.studio = &record;
    slot.send = send;
    slot.channel = static_cast<LONG>(j);
    slot.localIndex = static_cast<LONG>(local);
    // The inserts record which slot serves the channel; UnlinkLocked sets this back to -1.
    if (send)
        record.m_pInserts->SetInputEngineChannel(j, n);
    else
        record.m_pInserts->SetBusEngineChannel(j, n);
    const tagTarnSOURCE source{send ? TarnST_PREMIX_INSERT_SEND : TarnST_POSTMIX_INSERT_SEND, local,
                               TarnOM_EXCLUSIVE};
    slot.studioSource = -1;
    engine_.AcquireStudioSource(k, source, &slot.studioSource);
    // In Patch and UnPatch a null kernel marks the engine's own side, here the target and in the
    // return patch below the source.
    engine_.Patch(k, nullptr, slot.studioSource, slot.poolTarget);
    const tagTarnTARGET target{send ? TarnTT_PREMIX_INSERT_RETURN : TarnTT_POSTMIX_INSERT_RETURN,
                               local, TarnOM_EXCLUSIVE};
    slot.studioTarget = -1;
    engine_.AcquireStudioTarget(k, target, &slot.studioTarget);
    engine_.Patch(nullptr, k, slot.poolSource, slot.studioTarget);
    return S_OK;
}

HRESULT CHostInsertThreadPool::LinkStudio(CStudioData* record) {
    if (record == nullptr) return E_INVALIDARG;
    kernel::CStudioKernel* k = nullptr;
    if (!EntryTest(record, &k)) return S_OK;
    CStudioInserts& inserts = *record->m_pInserts;
    // A strip or bus is placed by the board of its first channel alone. A first channel beyond the
    // map counts as not on the board.
    auto onBoard = [this](const std::vector<StudioInputMapEntry>& map, ULONG first) {
        return first < map.size() && map[first].board == board_;
    };

    // Counted and taken under one lock, so another link cannot take the slots in between.
    std::lock_guard lock(m_cs);
    // Linking starts from a clean state, so a call for a linked studio rebuilds its links. Its old
    // slots must be free before the count below, or a studio that fills the table could not be
    // linked again. If the count then fails, the studio stays unlinked.
    UnlinkLocked(record, k);
    // Counts channels, not strips: two enabled stereo strips and one stereo bus on this board need
    // 6 slots. The conditions must match those of the linking loops below, or the check would not
    // cover what they take.
    ULONG needed = 0;
    for (ULONG i = 0; i < inserts.StripCount(); ++i)
        if (inserts.IsStripEnabled(i) && onBoard(record->m_pInputMap, inserts.Strip(i)->first))
            needed += inserts.Strip(i)->count;
    for (ULONG i = 0; i < inserts.BusCount(); ++i)
        if (inserts.IsBusEnabled(i) && onBoard(record->m_pBusMap, inserts.Bus(i)->first))
            needed += inserts.Bus(i)->count;
    const auto freeSlots = static_cast<ULONG>(
        std::count_if(slots_.begin(), slots_.end(), [](auto& s) { return s.studio == nullptr; }));
    if (freeSlots < needed) return E_FAIL;

    // Peaks measured with the former set of channels say nothing about the new load, so they start
    // again from zero.
    for (auto& t : threads_) t->ClearPeak();
    bool anyStrip = false, anyBus = false;
    for (ULONG i = 0; i < inserts.StripCount(); ++i) {
        CInsertChannel* strip = inserts.Strip(i);
        if (!inserts.IsStripEnabled(i)) continue;
        anyStrip = true;
        if (!onBoard(record->m_pInputMap, strip->first)) continue;
        for (ULONG j = strip->first; j < strip->first + strip->count; ++j)
            if (FAILED(LinkChannel(*record, k, true, j, record->m_pInputMap[j].index)))
                return E_FAIL;
        inserts.SetStripLinked(i, true);
    }
    for (ULONG i = 0; i < inserts.BusCount(); ++i) {
        CInsertChannel* bus = inserts.Bus(i);
        if (!inserts.IsBusEnabled(i)) continue;
        anyBus = true;
        if (!onBoard(record->m_pBusMap, bus->first)) continue;
        for (ULONG j = bus->first; j < bus->first + bus->count; ++j)
            if (FAILED(LinkChannel(*record, k, false, j, record->m_pBusMap[j].index)))
                return E_FAIL;
        inserts.SetBusLinked(i, true);
    }
    // The insert patches are switched on only after the channels have been patched. The first
    // argument after the kernel selects pre-mix for strips or post-mix for buses.
    if (anyStrip) engine_.SetInsertPatchValue(k, 1, 1);
    if (anyBus) engine_.SetInsertPatchValue(k, 0, 1);
    inserts.m_bInsertsLinked = anyStrip || anyBus;
    // The list order is the order in which ProcessCycle serves the studios. Because of the unlink
    // above, a studio that is linked again moves to the end.
    if (std::find(m_lstLinkedStudios.begin(), m_lstLinkedStudios.end(), record) ==
        m_lstLinkedStudios.end())
        m_lstLinkedStudios.push_back(record);
    return S_OK;
}

// The caller holds m_cs. For a studio without slots the loop does nothing, but the insert patches
// are still switched off and the studio leaves the list, which makes it usable as the first step
// of a link.
void CHostInsertThreadPool::UnlinkLocked(CStudioData* record, kernel::CStudioKernel* k) {
    for (HostInsertSlot& slot : slots_) {
        if (slot.studio != record) continue;
        if (slot.channel >= 0) {
            if (slot.send)
                record->m_pInserts->SetInputEngineChannel(static_cast<ULONG>(slot.channel), -1);
            else
                record->m_pInserts->SetBusEngineChannel(static_cast<ULONG>(slot.channel), -1);
        }
        // Both patches are undone before the studio handles they name are released. The pool's own
        // target and source stay in the slot for the next link.
        engine_.UnPatch(k, nullptr, slot.studioSource, slot.poolTarget);
        engine_.UnPatch(nullptr, k, slot.poolSource, slot.studioTarget);
        engine_.ReleaseStudioResource(k, slot.studioSource);
        engine_.ReleaseStudioResource(k, slot.studioTarget);
        slot.channel = -1;
        slot.localIndex = -1;
        slot.studioSource = -1;
        slot.studioTarget = -1;
        slot.studio = nullptr;
    }
    engine_.SetInsertPatchValue(k, 1, 0);
    engine_.SetInsertPatchValue(k, 0, 0);
    record->m_pInserts->m_bInsertsLinked = false;
    m_lstLinkedStudios.erase(
        std::remove(m_lstLinkedStudios.begin(), m_lstLinkedStudios.end(), record),
        m_lstLinkedStudios.end());
}

HRESULT CHostInsertThreadPool::UnlinkStudio(CStudioData* record) {
    if (record == nullptr) return E_INVALIDARG;
    kernel::CStudioKernel* k = nullptr;
    if (!EntryTest(record, &k)) return S_OK;
    std::lock_guard lock(m_cs);
    UnlinkLocked(record, k);
    return S_OK;
}

// Start's failure path and the destructor both come through here, and a second call finds nothing
// left to release. Afterwards the slots have no engine handles, so Start must run again before a
// studio is linked.
HRESULT CHostInsertThreadPool::UnlinkAll() {
    if (callbackSet_) {
        // Returns once a callback that runs has ended: no period uses the pool after this.
        engine_.SetCoreCallback(nullptr, nullptr);
        callbackSet_ = false;
    }
    HRESULT result = S_OK;
    for (ULONG i = 0; i < slots_.size(); ++i) {
        CStudioData* studio = nullptr;
        {
            // The lock is held just for the read, because UnlinkStudio takes the same mutex, which
            // is not recursive. One call clears the studio from every slot it holds, so later
            // rounds usually find those slots free.
            std::lock_guard lock(m_cs);
            studio = slots_[i].studio;
        }
        if (studio != nullptr) UnlinkStudio(studio);
        std::lock_guard lock(m_cs);
        // A studio the entry test turns away still gives its slots back.
        if (slots_[i].studio != nullptr) slots_[i].studio = nullptr;
        // The studio side is gone by now, so no patch made by UnlinkLocked still uses this handle
        // when it is released. Setting it to 0 keeps a later call from releasing it twice.
        if (slots_[i].poolTarget != 0) {
            result = engine_.ReleaseResource(slots_[i].poolTarget);
            slots_[i].poolTarget = 0;
        }
        if (slots_[i].poolSource != 0) {
            result = engine_.ReleaseResource(slots_[i].poolSource);
            slots_[i].poolSource = 0;
        }
    }
    std::lock_guard lock(m_cs);
    m_lstLinkedStudios.clear();
    return result;
}

void CHostInsertThreadPool::OnCoreCallback(void* context, float* const* inputs,
                                           float* const* outputs, DWORD channels, DWORD samples,
                                           DWORD startLow, DWORD startHigh) {
    static_cast<CHostInsertThreadPool*>(context)->ProcessCycle(inputs, outputs, channels, samples,
                                                               startLow, startHigh);
}

// Runs on the engine's callback, one studio after another, and returns only when the workers are
// done, so the buffer tables need to stay valid just for this call. A skipped period also returns
// S_OK; only the counter shows it.
HRESULT CHostInsertThreadPool::ProcessCycle(float* const* inputs, float* const* outputs,
                                            ULONG tableLength, ULONG samples, ULONG valueA,
                                            ULONG valueB) {
    // The lock is then kept for the whole period, so a link or unlink waits until the workers have
    // finished with the studio and its slots.
    std::unique_lock lock(m_cs, std::try_to_lock);
    if (!lock.owns_lock()) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
    const ULONG workers = static_cast<ULONG>(threads_.size());
    for (size_t r = 0; r < m_lstLinkedStudios.size(); ++r) {
        CStudioData* record = m_lstLinkedStudios[r];
        const bool lastStudio = r + 1 == m_lstLinkedStudios.size();
        CStudioInserts& inserts = *record->m_pInserts;
        // Called once per studio, before its requests are handed out, so it never runs alongside
        // the workers' processing of that studio.
        inserts.CallInsertProcess(valueA, valueB);
        ULONG enabledStrips = 0, enabledBuses = 0;
        for (ULONG i = 0; i < inserts.StripCount(); ++i) enabledStrips += inserts.IsStripEnabled(i);
        for (ULONG i = 0; i < inserts.BusCount(); ++i) enabledBuses += inserts.IsBusEnabled(i);
        // Strips rounded down (the last worker takes the rest), buses rounded up.
        ULONG perStrips = static_cast<ULONG>(
            std::floor(static_cast<float>(enabledStrips) / static_cast<float>(workers)));
        // With 5 enabled strips, 5 enabled buses and 2 workers, strips go 2 and 3, buses 3 and 2.
        // The two roundings thus put the larger shares on different workers.
        ULONG perBuses = static_cast<ULONG>(
            std::ceil(static_cast<float>(enabledBuses) / static_cast<float>(workers)));
        // A share of 0 would never match the count in split, and the first worker would take the
        // whole range. With 2 strips and 3 workers the share becomes 1, and the last worker gets
        // none.
        if (perStrips == 0) perStrips = 1;
        if (perBuses == 0) perBuses = 1;

        // Cuts the next range off at the cursor. The share counts enabled entries only, but the
        // range is contiguous and may contain disabled ones. With 0, 2, 3 and 5 enabled out of 6
        // and a share of 2, the first worker gets 0 to 2 and the last gets 3 to 5.
        auto split = [](ULONG& cursor, ULONG count, ULONG per, bool last, auto enabled,
                        LONG& first, LONG& lastIndex) {
            while (cursor < count && !enabled(cursor)) ++cursor;
            if (cursor >= count) {
                first = lastIndex = -1;
                return;
            }
            first = static_cast<LONG>(cursor);
            ULONG n = cursor;
            if (last) {
                // The last worker takes everything up to the end, so no remainder of the rounding
                // is lost.
                n = count;
            } else {
                ULONG counted = 0;
                while (n < count) {
                    if (enabled(n)) ++counted;
                    ++n;
                    if (counted == per) break;
                }
            }
            lastIndex = static_cast<LONG>(n) - 1;
            cursor = n;
        };
        ULONG s = 0, b = 0;
        for (ULONG k = 0; k < workers; ++k) {
            HostInsertRequest& request = threads_[k]->Request();
            request.studio = record;
            const bool lastWorker = k + 1 == workers;
            split(s, inserts.StripCount(), perStrips, lastWorker,
                  [&](ULONG i) { return inserts.IsStripEnabled(i); }, request.firstStrip,
                  request.lastStrip);
            split(b, inserts.BusCount(), perBuses, lastWorker,
                  [&](ULONG i) { return inserts.IsBusEnabled(i); }, request.firstBus,
                  request.lastBus);
            request.inputs = inputs;
            request.outputs = outputs;
            // With either table missing the length is 0, so the request promises no entries in the
            // other one either.
            request.tableLength = inputs != nullptr && outputs != nullptr ? tableLength : 0;
            request.samples = samples;
            // The request is complete before the wake. The last worker's cycle runs inside its own
            // Wake call, on this thread; as it is woken last, the others are already working by
            // then.
            threads_[k]->Wake(lastStudio);
        }
        // A late worker still owns its request: the next studio waits for it.
        for (ULONG k = 0; k < workers; ++k) {
            if (threads_[k]->WaitDone(options_.deadline) != CHostInsertThread::kTimedOut) continue;
            // Counted per late worker and per studio, so one period can add more than one. After
            // the report the wait goes on without a limit, since moving on would overwrite a
            // request still in use.
            overruns_.fetch_add(1, std::memory_order_relaxed);
            if (options_.onOverrun) options_.onOverrun(k);
            threads_[k]->WaitDone(platform::kInfinite);
        }
    }
    return S_OK;
}

HRESULT CHostInsertThreadPool::SetSamplingRate(ULONG hz) {
    for (auto& t : threads_) t->SetSamplingRate(static_cast<double>(hz));
    return S_OK;
}

namespace {

// The pool's workers as the load window reads them; the pool closes the window before it goes.
class CPoolLoadSource final : public monitoring::IHostInsertLoadSource {
public:
    explicit CPoolLoadSource(const CHostInsertThreadPool& pool) : pool_(pool) {}
    ULONG WorkerCount() override { return pool_.ThreadCount(); }
    float ReadPeak(ULONG worker) override {
        FLOAT load = 0.0f;
        // Passing 1 asks for a reset, so a reading covers the time since the one before. For an
        // index past the worker count there is no thread, and the load stays 0.
        if (CHostInsertThread* thread = pool_.GetThread(worker)) thread->GetPeakLoad(1, &load);
        return load;
    }

private:
    const CHostInsertThreadPool& pool_;
};

}  // namespace

monitoring::WindowSourcePtr CHostInsertThreadPool::LoadWindowSource() const {
    return std::make_unique<CPoolLoadSource>(*this);
}

// Hiding returns S_OK whether or not a window was open. The source given to the window refers back
// to this pool, which is why the destructor closes the window first.
HRESULT CHostInsertThreadPool::ShowLoadWindow(LONG show, void* parent) {
    if (show == 0) {
        loadWindow_.Close();
        return S_OK;
    }
    if (loadWindow_.Open(monitoring::WindowKind::HostInsertLoad, LoadWindowSource(), parent, false,
                         false))
        return S_OK;
    return E_NOT_VALID_STATE;
}

HRESULT CHostInsertThreadPool::GetPeakLoad(ULONG worker, LONG reset, FLOAT* load) {
    if (worker >= threads_.size()) return E_FAIL;
    return threads_[worker]->GetPeakLoad(reset, load);
}

}  // namespace tarn::com
