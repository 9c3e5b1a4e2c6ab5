/*
 * Hosts two loudness meters, stereo and surround, each with a logger, on one record in memory
 * shared with the audio engine. Init allocates and maps that record, builds the meters and loggers
 * on its sub-records, and publishes its handle in the engine state last; Uninit withdraws the
 * handle before releasing the memory. Setters keep a host-side copy of layouts and gains and write
 * the matching record words with release stores. Measurement calls go to index 0 for stereo or 1
 * for surround, and need a finished build. One recursive lock guards this state, and methods
 * ending in Locked expect the caller to hold it.
 */
#include "kivo/tmcontrol/host_pellix_module.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/kernel/mixer.h"
#include "kivo/tmcontrol/host_base_control.h"
#include "kivo/tmcontrol/host_module_records.h"
#include "kivo/tmcontrol/module_memory.h"
#include "vncommon/time/rate_helpers.h"

namespace kivo {
namespace {

// The record size goes both into the allocation and into the module header, so the two must come
// from the same type.
constexpr std::uint32_t kRecordBytes = sizeof(dsp::PellixRecord);
constexpr std::uint32_t kRecordAlign = alignof(dsp::PellixRecord);
static_assert(kRecordAlign == 8);
constexpr char kClassIdText[] = "{1CAF25E4-2F58-4F68-A8EE-BE99A8A41BB2}";
// The first row feeds the left output and the second the right, both in dB. Channel 0 goes left
// and channel 2 right at 0 dB, channel 1 goes to both at -3 dB, channels 3 and 4 go to one side
// each at -6 dB, and channel 5 has -144.5 dB on both sides.
constexpr float kDefaultGains[2][6] = {{0.0f, -3.0f, -144.5f, -6.0f, -144.5f, -144.5f},
                                       {-144.5f, -3.0f, 0.0f, -144.5f, -6.0f, -144.5f}};

// Stores one shared word atomically. Release order makes writes done earlier on this thread
// visible to a reader that loads the new value with acquire order. T is deduced from both
// arguments, so the value must have exactly the type of the word, which is why callers write 0u
// and not 0.
template <class T>
void Publish(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// The surround logger's option of an unordered channel pair, or -1.
int SurroundPairOption(LONG a, LONG b) {
    // The row index is the logger option number, so rows must not be reordered. The ten rows cover
    // the ten unordered pairs of channels 0 to 4.
    static constexpr int kPairs[10][2] = {{0, 2}, {3, 4}, {0, 3}, {2, 4}, {0, 1},
                                          {1, 2}, {1, 3}, {1, 4}, {2, 3}, {0, 4}};
    // Both orders are tried: (2, 4) and (4, 2) each match row 3 and give option 3.
    for (int i = 0; i < 10; ++i) {
        if ((a == kPairs[i][0] && b == kPairs[i][1]) || (a == kPairs[i][1] && b == kPairs[i][0]))
            return i;
    }
    // Reached for a channel paired with itself and for channel numbers outside 0 to 4, since no
    // row holds them.
    return -1;
}

// The pair setters use this to tell a real switch value from "leave this meter alone".
bool IsFlag(LONG v) { return v == 0 || v == 1; }

}  // namespace

// Turns a gain in dB into a sample multiplier, giving an exact zero at or below the floor. For
// example 0 dB gives 1.0, -6 dB about 0.501 and -20 dB gives 0.1. A NaN would fail the floor
// comparison and come out as NaN, so the gain setters reject it beforehand.
float PellixDownmixFactor(float db) {
    // The factors multiply samples: amplitude, not power.
    return db <= kPellixGainFloorDb ? 0.0f : std::pow(10.0f, db / 20.0f);
}

CHostPellixMeteringModule::CHostPellixMeteringModule(CHostKernel* kernel)
    : CHostServiceModule(kernel) {
    // Until a build writes the default table, the gain getters report the floor for every channel.
    for (auto& side : gains_)
        for (float& g : side) g = kPellixGainFloorDb;
    if (auto id = platform::ParseGuid(std::string_view(kClassIdText))) classId_ = *id;
}

// Uninit gives back the engine memory first. The sink reference taken in SetAdviseSink is separate
// from the record and survives Uninit, so it is dropped here.
CHostPellixMeteringModule::~CHostPellixMeteringModule() {
    Uninit();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (sink_ != nullptr) sink_->Release();
    sink_ = nullptr;
}

// ---- module ---------------------------------------------------------------------------------

std::int32_t CHostPellixMeteringModule::Init(std::uint32_t routine) {
    // Allocates the record and the two bus tables, fills the header, builds the meters, then makes
    // the record visible to the engine. A sampling rate must be set beforehand: with a rate of 0
    // the build fails and this returns kHostNotInitialized. On each failure after the record
    // exists, ReleaseLocked undoes the partial work.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    // The engine state has one slot for this kind of record. If it is already filled, by this
    // object or another, the call succeeds without allocating anything.
    if (state->pellixMetering != 0 || record_ != nullptr) return kHostOk;
    const std::uint32_t buses = kernel_->BusCount();
    CHostAllocatorBinding& binding = kernel_->Binding();
    const auto* mixer = binding.MapObjects<dsp::MixerRecord>(state->mixer);
    if (mixer == nullptr || (buses != 0 && mixer->busBuffers == 0)) return kHostOutOfMemory;
    const auto* stateBuses = binding.MapObjects<std::uint32_t>(state->busBuffers, buses);
    if (buses != 0 && stateBuses == nullptr) return kHostOutOfMemory;

    // Allocates, maps and zeroes a block, and leaves the handle at 0 on failure so that later
    // cleanup has no stale handle. The size is taken in 64 bits because a bus count times 4 can
    // exceed 32: 0x40000000 buses need 0x100000000 bytes, which is refused here but would wrap to
    // 0 in 32 bits.
    auto take = [&binding](std::uint64_t bytes, std::uint32_t& handle) -> void* {
        handle = 0;
        if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
        handle = binding.Allocate(static_cast<std::uint32_t>(bytes));
        void* memory = binding.Map(handle, bytes);
        if (memory == nullptr) {
            binding.Free(handle);
            handle = 0;
            return nullptr;
        }
        std::memset(memory, 0, bytes);
        return memory;
    };
    // The loggers' 64-bit positions need the record on 8 bytes; engine heaps give 4.
    auto* block = static_cast<std::uint8_t*>(take(kRecordBytes + kRecordAlign, block_));
    if (block == nullptr) return kHostOutOfMemory;
    // The extra kRecordAlign bytes requested leave room for this shift. A block at handle 20 has
    // remainder 4, so pad is 4 and the record starts at 24; a block at 24 needs a pad of 0, which
    // the outer remainder produces in place of 8.
    const std::uint32_t pad = (kRecordAlign - block_ % kRecordAlign) % kRecordAlign;
    // The pad was worked out from the handle, but the host reaches the record through a mapped
    // pointer. Both must be aligned, so a mapping whose base is off by less than 8 bytes is
    // refused.
    if (reinterpret_cast<std::uintptr_t>(block + pad) % kRecordAlign != 0) {
        binding.Free(block_);
        block_ = 0;
        return kHostOutOfMemory;
    }
    // Two handles are kept: handle_ is the aligned record that the engine sees, and block_ is what
    // the allocator returned and the one that must be freed.
    handle_ = block_ + pad;
    auto* record = reinterpret_cast<dsp::PellixRecord*>(block + pad);
    // Set before the tables are allocated, because BuildLocked and the cleanup path both work
    // through record_.
    record_ = record;
    routine_ = routine;
    std::uint32_t* inputs = nullptr;
    std::uint32_t* outputs = nullptr;
    if (buses != 0) {
        inputs = static_cast<std::uint32_t*>(take(std::uint64_t{buses} * 4, inputTable_));
        outputs = static_cast<std::uint32_t*>(take(std::uint64_t{buses} * 4, outputTable_));
        // Both allocations are tried before the check. ReleaseLocked then frees whichever one
        // succeeded along with the record block.
        if (inputs == nullptr || outputs == nullptr) {
            ReleaseLocked();
            return kHostOutOfMemory;
        }
        // Inputs and outputs start as the same list of bus buffers, so the module reads and writes
        // the same buffers in place.
        std::memcpy(inputs, stateBuses, std::size_t{buses} * 4);
        std::memcpy(outputs, stateBuses, std::size_t{buses} * 4);
    }
    // The header is assembled in a local and copied over the start of the record in one go. The
    // assertion guards that copy against running past the header area if either type changes.
    dsp::ModuleHeader header{};
    FillRecordHeader(header, *kernel_, this, kRecordBytes, kModulePellixMetering, routine, buses);
    header.table1 = inputTable_;
    header.table2 = outputTable_;
    static_assert(sizeof(dsp::ModuleHeader) <= sizeof(dsp::ModuleRecord));
    std::memcpy(&record->header, &header, sizeof(header));
    // 0xFFFFFFFF is the unsigned form of -1, the same word SetLayoutLocked writes for an
    // unassigned bus. The zeroed memory would otherwise name bus 0.
    for (std::uint32_t& b : record->stereoBuses) b = 0xFFFFFFFFu;
    for (std::uint32_t& b : record->surroundBuses) b = 0xFFFFFFFFu;

    const HRESULT built = BuildLocked();
    if (built == E_OUTOFMEMORY) {
        ReleaseLocked();
        return kHostOutOfMemory;
    }
    // Other build failures end here, including a sink that answers the change notice with a
    // nonzero result, since BuildLocked returns the result of that notice.
    if (FAILED(built)) {
        ReleaseLocked();
        return kHostNotInitialized;
    }
    // Must stay the last write to the shared state. Once the handle is stored the engine can find
    // the record, so the header, tables, sub-records and fold-down buffers have to be complete by
    // now.
    Publish(state->pellixMetering, handle_);
    kernel_->SignalUpdate();
    return kHostOk;
}

void CHostPellixMeteringModule::FreeDownmixLocked() {
    for (std::uint32_t& h : downmix_) {
        kernel_->Binding().Free(h);
        h = 0;
    }
    // The buffer words live in the record, so this has to run while the record is still allocated.
    // Init's failure path and Uninit both respect that through ReleaseLocked.
    if (record_ != nullptr) {
        Publish(record_->foldDownLeft, 0u);
        Publish(record_->foldDownRight, 0u);
    }
}

// Loggers go first because each was constructed with a raw pointer to its meter.
void CHostPellixMeteringModule::DestroyObjectsLocked() {
    for (auto& l : loggers_) l.reset();
    for (auto& m : meters_) m.reset();
}

// Takes everything down in dependency order: the meters and loggers were given handles inside the
// record, and FreeDownmixLocked writes to it, so the record block is freed after them. It also
// serves a half-built module, and record_ ends up null, which marks the module as not initialised.
void CHostPellixMeteringModule::ReleaseLocked() {
    DestroyObjectsLocked();
    FreeDownmixLocked();
    CHostAllocatorBinding& binding = kernel_->Binding();
    binding.Free(inputTable_);
    binding.Free(outputTable_);
    binding.Free(block_);
    inputTable_ = outputTable_ = handle_ = block_ = 0;
    record_ = nullptr;
}

std::int32_t CHostPellixMeteringModule::Uninit() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Makes a second call harmless, such as the one from the destructor after an explicit Uninit.
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    // The slot is cleared just when it holds this module's own handle. Init also succeeds when
    // another record occupies the slot, and that one must be left in place.
    if (state != nullptr && state->pellixMetering == handle_) Publish(state->pellixMetering, 0u);
    ReleaseLocked();
    return kHostOk;
}

// Converts the gain table to factors and writes them either to the pending set or to the set in
// use. It does nothing before Init; the gains stay in gains_.
void CHostPellixMeteringModule::WriteFactorsLocked(bool active) {
    if (record_ == nullptr) return;
    float* left = active ? record_->activeLeft : record_->pendingLeft;
    float* right = active ? record_->activeRight : record_->pendingRight;
    for (int c = 0; c < 6; ++c) {
        Publish(left[c], PellixDownmixFactor(gains_[0][c]));
        Publish(right[c], PellixDownmixFactor(gains_[1][c]));
    }
    // The counter moves after the twelve factors. With release stores, a reader that sees the new
    // count also sees the factors written before it, so moving this line up would let a change be
    // noticed before its values arrive.
    if (!active) Publish(record_->foldDownChange, record_->foldDownChange + 1);
}

// Puts layouts, stereo source and gains back to their defaults, in the members and in the record.
// Because BuildLocked calls it, values set before Init or before a change of sampling rate do not
// last and have to be set again.
void CHostPellixMeteringModule::WriteDefaultsLocked() {
    static constexpr LONG kNone[6] = {-1, -1, -1, -1, -1, -1};
    SetLayoutLocked(0, 2, kNone, -1, -1);
    SetLayoutLocked(1, 6, kNone, -1, -1);
    stereoSource_ = 0;
    std::memcpy(gains_, kDefaultGains, sizeof(gains_));
    if (record_ != nullptr) {
        Publish(record_->foldDownEnable, 0u);
        // Pending and in use alike, and the counters equal, so the engine keeps them.
        WriteFactorsLocked(false);
        // If the count was 7, the pending write above makes it 8, and 8 is stored as applied too.
        // The two then match and no change is outstanding.
        Publish(record_->foldDownApplied, record_->foldDownChange);
        WriteFactorsLocked(true);
    }
}

// Creates the fold-down buffers, meters and loggers for the current rate and block length, and
// needs record_ to be set. Init runs it before the record is published, and SetSamplingRate runs
// it through OutOfEngine. The new meters and loggers carry over no switches or options from the
// old ones.
HRESULT CHostPellixMeteringModule::BuildLocked() {
    if (rate_ == 0) return E_FAIL;
    FreeDownmixLocked();
    static constexpr LONG kNone[6] = {-1, -1, -1, -1, -1, -1};
    // Clearing the layouts here may restart the old meters and notify the sink.
    // WriteDefaultsLocked makes the same two calls later, but by then nothing differs, so they
    // cause no second notice.
    SetLayoutLocked(0, 2, kNone, -1, -1);
    SetLayoutLocked(1, 6, kNone, -1, -1);
    DestroyObjectsLocked();

    const std::uint32_t block = KernelFrame(*kernel_);
    CHostAllocatorBinding& binding = kernel_->Binding();
    // One mono buffer per side, holding one block of floats: a block of 480 samples takes 1920
    // bytes. If the second allocation fails, the first is freed as well.
    for (std::uint32_t& h : downmix_) {
        h = binding.Allocate(block * sizeof(float));
        void* memory = binding.Map(h, block * sizeof(float));
        if (memory == nullptr) {
            FreeDownmixLocked();
            return E_OUTOFMEMORY;
        }
        std::memset(memory, 0, block * sizeof(float));
    }
    // The handles are published after both buffers exist and are zeroed, so the record does not
    // point at uninitialised samples.
    Publish(record_->foldDownLeft, downmix_[0]);
    Publish(record_->foldDownRight, downmix_[1]);
    WriteDefaultsLocked();

    // Meters and loggers receive engine handles, not host pointers, for their parts of the record.
    // The offset is added to handle_ and not to block_, or the alignment padding would shift each
    // sub-record.
    meters_[0].reset(new (std::nothrow) CPellixUtilities(
        this, handle_ + static_cast<std::uint32_t>(offsetof(dsp::PellixRecord, stereo))));
    meters_[1].reset(new (std::nothrow) CPellixUtilities(
        this, handle_ + static_cast<std::uint32_t>(offsetof(dsp::PellixRecord, surround))));
    // A logger needs its meter's pointer, so loggers are attempted only when both meters were
    // allocated.
    if (meters_[0] && meters_[1]) {
        loggers_[0].reset(new (std::nothrow) CPellixLoggerUtilities(
            this, handle_ + static_cast<std::uint32_t>(offsetof(dsp::PellixRecord, stereoLogger)),
            meters_[0].get()));
        loggers_[1].reset(new (std::nothrow) CPellixLoggerUtilities(
            this,
            handle_ + static_cast<std::uint32_t>(offsetof(dsp::PellixRecord, surroundLogger)),
            meters_[1].get()));
    }
    if (!BuiltLocked()) {
        DestroyObjectsLocked();
        return E_OUTOFMEMORY;
    }
    const std::uint32_t interval = PellixLogInterval(rate_);
    // The conditions run left to right, so both meters are configured before either logger. One
    // failure discards all four objects, because the measurement calls rely on having the complete
    // set.
    if (FAILED(meters_[0]->Configure(rate_, block, dsp::kPellixStereoChannels)) ||
        FAILED(meters_[1]->Configure(rate_, block, dsp::kPellixSurroundChannels)) ||
        FAILED(loggers_[0]->Configure(interval)) || FAILED(loggers_[1]->Configure(interval))) {
        DestroyObjectsLocked();
        return E_FAIL;
    }
    return NotifyLocked();
}

// Runs f while the engine state is out of the control's module list, then puts the state back at
// its former position, so its place among the other modules is kept. f runs even when the state
// was not listed, and its result is what the caller gets. The caller's lock stays held throughout.
template <class F>
HRESULT CHostPellixMeteringModule::OutOfEngine(F&& f) {
    CHostBaseControl* control = kernel_->Control();
    const std::uint32_t state = kernel_->StateHandle();
    ULONG position = 0;
    // Taking the state out waits for a period in progress; without a place, it is not running.
    const bool listed = control != nullptr && state != 0 &&
                        control->GetModulePosition(state, &position) == 0 &&
                        control->RemoveModule(state) == 0;
    const HRESULT hr = f();
    if (listed) control->AddModule(state, position);
    return hr;
}

HRESULT CHostPellixMeteringModule::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITarnMemoryAllocator) {
        *ppvObject = static_cast<ITarnMemoryAllocator*>(this);
        return S_OK;
    }
    if (riid == IID_ITarnPellixMetering) {
        *ppvObject = static_cast<ITarnPellixMetering*>(this);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT CHostPellixMeteringModule::GetMappingOffset(LONG_PTR* pnOffset) {
    return ModuleMappingOffset(kernel_->Allocator(), pnOffset);
}

HRESULT CHostPellixMeteringModule::AllocMemory(ULONG uSize, void** ppMemory) {
    return ModuleAllocMemory(kernel_->Allocator(), uSize, ppMemory);
}

HRESULT CHostPellixMeteringModule::FreeMemory(void* pMemory) {
    return ModuleFreeMemory(kernel_->Allocator(), pMemory);
}

// ---- helpers --------------------------------------------------------------------------------

HRESULT CHostPellixMeteringModule::NotifyLocked() {
    if (sink_ == nullptr) return S_OK;
    return static_cast<ITarnPellixAdviseSink*>(sink_)->OnPellixChange() != 0 ? E_FAIL : S_OK;
}

// Stores a bus list and its two tags, where which 0 is stereo with exactly 2 buses and 1 is
// surround with exactly 6. A wrong count or null list is refused before anything changes.
HRESULT CHostPellixMeteringModule::SetLayoutLocked(std::uint32_t which, ULONG count,
                                                   const LONG* buses, LONG tag1, LONG tag2) {
    const ULONG n = which == 0 ? 2 : 6;
    if (count != n || buses == nullptr) return E_INVALIDARG;
    LONG* mine = which == 0 ? stereoBuses_ : surroundBuses_;
    LONG* tags = which == 0 ? stereoTags_ : surroundTags_;
    // The comparison has to come before the copy below; afterwards the stored and new lists would
    // always be equal.
    bool changed = tags[0] != tag1 || tags[1] != tag2;
    for (ULONG i = 0; i < n; ++i) changed = changed || mine[i] != buses[i];
    for (ULONG i = 0; i < n; ++i) mine[i] = buses[i];
    tags[0] = tag1;
    tags[1] = tag2;
    if (record_ != nullptr) {
        std::uint32_t* words = which == 0 ? record_->stereoBuses : record_->surroundBuses;
        // A bus of -1 becomes 0xFFFFFFFF in the record, matching what Init writes. The words are
        // stored even when nothing changed.
        for (ULONG i = 0; i < n; ++i) Publish(words[i], static_cast<std::uint32_t>(buses[i]));
    }
    // Setting the same layout and tags again neither restarts the meter nor tells the sink. A
    // change in a tag alone does both.
    if (!changed) return S_OK;
    if (meters_[which]) meters_[which]->Restart();
    return NotifyLocked();
}

// Applies a stereo and a surround switch in one call. A value other than 0 or 1 skips that meter,
// so (-1, 1) turns on surround and leaves stereo as it was. Both are attempted even if the first
// fails, and any failure is reported as E_FAIL.
template <class F>
HRESULT CHostPellixMeteringModule::PairLocked(LONG stereo, LONG surround, F&& f) {
    if (!BuiltLocked()) return E_POINTER;
    HRESULT hr = S_OK;
    if (IsFlag(stereo) && FAILED(f(0, stereo))) hr = E_FAIL;
    if (IsFlag(surround) && FAILED(f(1, surround))) hr = E_FAIL;
    return hr;
}

// Runs f on both meters even if the first one fails, and folds any failure into E_FAIL.
template <class F>
HRESULT CHostPellixMeteringModule::BothLocked(F&& f) {
    if (!BuiltLocked()) return E_POINTER;
    HRESULT hr = S_OK;
    for (auto& m : meters_)
        if (FAILED(f(*m))) hr = E_FAIL;
    return hr;
}

// Here the arguments select meters and are not switch values: any nonzero number means "do it for
// this one". PairLocked, by contrast, treats 0 as a command to switch off.
template <class F>
HRESULT CHostPellixMeteringModule::FlagsLocked(LONG stereo, LONG surround, F&& f) {
    if (!BuiltLocked()) return E_POINTER;
    HRESULT hr = S_OK;
    if (stereo != 0 && FAILED(f(*meters_[0]))) hr = E_FAIL;
    if (surround != 0 && FAILED(f(*meters_[1]))) hr = E_FAIL;
    return hr;
}

#define TARN_LOCK std::lock_guard<std::recursive_mutex> hold(lock_)
// Takes the lock and returns E_POINTER if the meters are not built. It declares a local and may
// return, so it belongs at the top of a method body as a statement of its own.
#define TARN_BUILT \
    TARN_LOCK;     \
    if (!BuiltLocked()) return E_POINTER

// ---- configuration --------------------------------------------------------------------------

HRESULT CHostPellixMeteringModule::SetSamplingRate(LONG rate) {
    // Before Init this just records the rate for the build to use. Afterwards a new rate rebuilds
    // the meters and loggers with the state out of the engine, which also resets layouts, gains
    // and stereo source to their defaults.
    TARN_LOCK;
    const LONG hz = SamplingRateToHz(rate);
    const std::uint32_t value = hz > 0 ? static_cast<std::uint32_t>(hz) : 0;
    // An unchanged rate returns early, which avoids a rebuild that would discard settings and
    // measurements.
    if (value == rate_) return S_OK;
    rate_ = value;
    if (record_ == nullptr) return S_OK;
    return OutOfEngine([this] {
        const HRESULT hr = BuildLocked();
        kernel_->SignalUpdate();
        return hr;
    });
}

HRESULT CHostPellixMeteringModule::GetSamplingRate(FLOAT* rate) {
    if (rate == nullptr) return E_INVALIDARG;
    TARN_LOCK;
    *rate = static_cast<FLOAT>(rate_);
    return S_OK;
}

// Needs no lock, since the code here assigns classId_ in the constructor alone.
HRESULT CHostPellixMeteringModule::GetClassID(GUID* classId) {
    if (classId == nullptr) return E_INVALIDARG;
    *classId = classId_;
    return S_OK;
}

HRESULT CHostPellixMeteringModule::SetStereoLayout(ULONG count, const LONG* buses, LONG tag1,
                                                   LONG tag2) {
    TARN_LOCK;
    return SetLayoutLocked(0, count, buses, tag1, tag2);
}

HRESULT CHostPellixMeteringModule::SetSurroundLayout(ULONG count, const LONG* buses, LONG tag1,
                                                     LONG tag2) {
    TARN_LOCK;
    return SetLayoutLocked(1, count, buses, tag1, tag2);
}

namespace {
// Supports the usual two-step query: with buses null it just reports the size. Otherwise count
// gives the capacity on entry and the number written on return, so a surround call with room for 8
// writes 6 entries and sets count to 6.
HRESULT CopyLayout(ULONG n, const LONG* from, ULONG* count, LONG* buses) {
    if (count == nullptr) return E_INVALIDARG;
    if (buses != nullptr) {
        if (*count < n) return E_INVALIDARG;
        for (ULONG i = 0; i < n; ++i) buses[i] = from[i];
    }
    *count = n;
    return S_OK;
}
}  // namespace

HRESULT CHostPellixMeteringModule::GetStereoLayout(ULONG* count, LONG* buses) {
    TARN_LOCK;
    return CopyLayout(2, stereoBuses_, count, buses);
}

HRESULT CHostPellixMeteringModule::GetSurroundLayout(ULONG* count, LONG* buses) {
    TARN_LOCK;
    return CopyLayout(6, surroundBuses_, count, buses);
}

HRESULT CHostPellixMeteringModule::GetStereoLayoutTags(LONG* tag1, LONG* tag2) {
    TARN_LOCK;
    if (tag1 != nullptr) *tag1 = stereoTags_[0];
    if (tag2 != nullptr) *tag2 = stereoTags_[1];
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetSurroundLayoutTags(LONG* tag1, LONG* tag2) {
    TARN_LOCK;
    if (tag1 != nullptr) *tag1 = surroundTags_[0];
    if (tag2 != nullptr) *tag2 = surroundTags_[1];
    return S_OK;
}

HRESULT CHostPellixMeteringModule::SetStereoSource(LONG downmix) {
    TARN_LOCK;
    stereoSource_ = downmix;
    // The value goes straight to the record without touching the fold-down counter, which covers
    // the factors alone.
    if (record_ != nullptr) Publish(record_->foldDownEnable, static_cast<std::uint32_t>(downmix));
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetStereoSource(LONG* downmix) {
    if (downmix == nullptr) return E_INVALIDARG;
    TARN_LOCK;
    *downmix = stereoSource_;
    return S_OK;
}

HRESULT CHostPellixMeteringModule::SetDownmixGains(ULONG count, const FLOAT* left,
                                                   const FLOAT* right) {
    // Arguments are checked completely before the table is touched, so a rejected call leaves the
    // old gains intact.
    if (left == nullptr || right == nullptr) return E_INVALIDARG;
    // Only the first six entries of each side exist.
    for (ULONG c = 0; c < 6 && c < count; ++c)
        if (std::isnan(left[c]) || std::isnan(right[c])) return E_INVALIDARG;
    TARN_LOCK;
    // Channels beyond count are set to the floor and not left alone: with count 2, channels 2 to 5
    // go silent on both sides. Entries past the sixth are ignored.
    for (ULONG c = 0; c < 6; ++c) {
        gains_[0][c] = c < count ? left[c] : kPellixGainFloorDb;
        gains_[1][c] = c < count ? right[c] : kPellixGainFloorDb;
    }
    WriteFactorsLocked(false);
    return S_OK;
}

HRESULT CHostPellixMeteringModule::SetDownmixGain(LONG side, LONG channel, FLOAT gain) {
    if (side < 0 || side > 1 || channel < 0 || channel > 5 || std::isnan(gain))
        return E_INVALIDARG;
    TARN_LOCK;
    gains_[side][channel] = gain;
    // One changed gain still rewrites the twelve pending factors, but moves the change counter by
    // a single step.
    WriteFactorsLocked(false);
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetDownmixGains(ULONG* count, FLOAT* left, FLOAT* right) {
    if (count == nullptr) return E_INVALIDARG;
    TARN_LOCK;
    if (left != nullptr || right != nullptr) {
        // The capacity matters once at least one array is given. With both null the call just
        // reports 6, and one side can be read without the other.
        if (*count < 6) return E_INVALIDARG;
        for (int c = 0; c < 6; ++c) {
            if (left != nullptr) left[c] = gains_[0][c];
            if (right != nullptr) right[c] = gains_[1][c];
        }
    }
    *count = 6;
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetDownmixGain(LONG side, LONG channel, FLOAT* gain) {
    if (side < 0 || side > 1 || channel < 0 || channel > 5 || gain == nullptr)
        return E_INVALIDARG;
    TARN_LOCK;
    *gain = gains_[side][channel];
    return S_OK;
}

// ---- measurement switches -------------------------------------------------------------------

HRESULT CHostPellixMeteringModule::EnableStereoScope(LONG enable) {
    TARN_BUILT;
    // A value other than 0 or 1 changes nothing and still returns S_OK. The three methods below
    // follow the same rule.
    return IsFlag(enable) && FAILED(meters_[0]->SetScopeEnable(enable)) ? E_FAIL : S_OK;
}
HRESULT CHostPellixMeteringModule::EnableSurroundPairs(LONG enable) {
    TARN_BUILT;
    return IsFlag(enable) && FAILED(meters_[1]->SetScopeEnable(enable)) ? E_FAIL : S_OK;
}
HRESULT CHostPellixMeteringModule::EnableStereoCorrelation(LONG enable) {
    TARN_BUILT;
    return IsFlag(enable) && FAILED(meters_[0]->SetCorrelationEnable(enable)) ? E_FAIL : S_OK;
}
HRESULT CHostPellixMeteringModule::EnableSurroundCorrelation(LONG enable) {
    TARN_BUILT;
    return IsFlag(enable) && FAILED(meters_[1]->SetCorrelationEnable(enable)) ? E_FAIL : S_OK;
}

// Generates one method per measurement switch, handing both values to the setter of the matching
// meter. TARN_LOCK is enough here because PairLocked does the built check itself.
#define TARN_PELLIX_PAIR(Name, Setter)                                                   \
    HRESULT CHostPellixMeteringModule::Name(LONG stereo, LONG surround) {               \
        TARN_LOCK;                                                                       \
        return PairLocked(stereo, surround,                                              \
                          [this](int m, LONG v) { return meters_[m]->Setter(v); });      \
    }
TARN_PELLIX_PAIR(EnableTruePeak, SetTruePeakEnable)
TARN_PELLIX_PAIR(EnableTruePeakMaximum, SetTruePeakMaximumEnable)
TARN_PELLIX_PAIR(EnablePeak, SetPeakEnable)
TARN_PELLIX_PAIR(EnableRms, SetRmsEnable)
TARN_PELLIX_PAIR(EnableMomentary, SetMomentaryEnable)
TARN_PELLIX_PAIR(EnableShortTerm, SetShortTermEnable)
TARN_PELLIX_PAIR(EnableUserWindow, SetUserWindowEnable)
TARN_PELLIX_PAIR(EnableIntegrated, SetIntegratedEnable)
TARN_PELLIX_PAIR(EnableLoudnessRange, SetLoudnessRangeEnable)
TARN_PELLIX_PAIR(EnableMaxMomentary, SetMaxMomentaryEnable)
TARN_PELLIX_PAIR(EnableMaxShortTerm, SetMaxShortTermEnable)
TARN_PELLIX_PAIR(SetPaused, SetPaused)
#undef TARN_PELLIX_PAIR

HRESULT CHostPellixMeteringModule::GetPaused(LONG* stereo, LONG* surround) {
    TARN_BUILT;
    if (stereo == nullptr || surround == nullptr) return E_INVALIDARG;
    // The meter is read into fixed-width locals first, because LONG need not be the same type as
    // std::int32_t. The outputs are written together at the end.
    std::int32_t a = 0, b = 0;
    meters_[0]->GetPaused(&a);
    meters_[1]->GetPaused(&b);
    *stereo = a;
    *surround = b;
    return S_OK;
}

// ---- logger options -------------------------------------------------------------------------

HRESULT CHostPellixMeteringModule::SetStereoLogCorrelation(LONG enable) {
    TARN_BUILT;
    // Any value other than 1 turns the option off, unlike the paired setters, where such a value
    // is skipped. Option 0 of the stereo logger is its correlation; on the surround logger, 0 is
    // the channel pair 0 and 2.
    return loggers_[0]->SetOption(0, enable == 1);
}

HRESULT CHostPellixMeteringModule::SetSurroundLogPair(LONG enable, LONG channelA,
                                                      LONG channelB) {
    TARN_BUILT;
    // The order of the two channels does not matter: 3 and 1, or 1 and 3, both give option 6.
    const int option = SurroundPairOption(channelA, channelB);
    if (option < 0) return E_INVALIDARG;
    return loggers_[1]->SetOption(static_cast<std::uint32_t>(option), enable == 1);
}

// The option numbers are shared by both loggers and start at 10, just past the surround pair
// options 0 to 9.
#define TARN_PELLIX_LOG(Name, option)                                                      \
    HRESULT CHostPellixMeteringModule::Name(LONG stereo, LONG surround) {                 \
        TARN_LOCK;                                                                         \
        return PairLocked(stereo, surround, [this](int m, LONG v) {                        \
            return loggers_[m]->SetOption(option, v == 1);                                 \
        });                                                                                \
    }
TARN_PELLIX_LOG(SetLogTruePeak, 12)
TARN_PELLIX_LOG(SetLogPeak, 10)
TARN_PELLIX_LOG(SetLogRms, 11)
TARN_PELLIX_LOG(SetLogMomentary, 13)
TARN_PELLIX_LOG(SetLogShortTerm, 14)
TARN_PELLIX_LOG(SetLogUserWindow, 15)
TARN_PELLIX_LOG(SetLogMomentaryTotal, 16)
TARN_PELLIX_LOG(SetLogShortTermTotal, 17)
TARN_PELLIX_LOG(SetLogUserWindowTotal, 18)
#undef TARN_PELLIX_LOG

// ---- times and ballistics -------------------------------------------------------------------

#define TARN_PELLIX_BOTH(Name, Call)                                                 \
    HRESULT CHostPellixMeteringModule::Name(FLOAT seconds) {                         \
        TARN_LOCK;                                                                   \
        return BothLocked([seconds](CPellixUtilities& m) { return m.Call(seconds); }); \
    }
TARN_PELLIX_BOTH(SetTruePeakDecayTime, SetTruePeakDecayTime)
TARN_PELLIX_BOTH(SetTruePeakHoldTime, SetTruePeakHoldTime)
TARN_PELLIX_BOTH(SetPeakHoldTime, SetPeakHoldTime)
TARN_PELLIX_BOTH(SetRmsDecayTime, SetRmsDecayTime)
TARN_PELLIX_BOTH(SetRmsWindow, SetRmsWindow)
TARN_PELLIX_BOTH(SetRmsHoldTime, SetRmsHoldTime)
TARN_PELLIX_BOTH(SetUserWindowLength, SetUserWindowTime)
TARN_PELLIX_BOTH(SetLoudnessHoldTime, SetLoudnessHoldTime)
TARN_PELLIX_BOTH(SetRelativeGate, SetRelativeGate)
#undef TARN_PELLIX_BOTH

HRESULT CHostPellixMeteringModule::SetPeakBallistics(FLOAT attack, FLOAT release,
                                                     FLOAT smoothing) {
    TARN_LOCK;
    // The three values travel together in a capture by reference, which is fine because BothLocked
    // runs the lambda before it returns.
    return BothLocked([&](CPellixUtilities& m) {
        return m.SetPeakBallistics(attack, release, smoothing);
    });
}

HRESULT CHostPellixMeteringModule::SetRelativeGateZero() {
    // Goes through the public setter, which takes the lock and checks the build, so neither is
    // repeated here. ClearRelativeGate works the same way with the gain floor.
    return SetRelativeGate(0.0f);
}

HRESULT CHostPellixMeteringModule::ClearRelativeGate() {
    return SetRelativeGate(kPellixGainFloorDb);
}

// ---- resets and refreshes -------------------------------------------------------------------

#define TARN_PELLIX_FLAGS(Name, Call)                                                       \
    HRESULT CHostPellixMeteringModule::Name(LONG stereo, LONG surround) {                  \
        TARN_LOCK;                                                                          \
        return FlagsLocked(stereo, surround, [](CPellixUtilities& m) { return m.Call(); }); \
    }
// These act on the meters whose argument is nonzero. The lambdas capture nothing, since the meter
// comes in as the parameter.
TARN_PELLIX_FLAGS(ResetTruePeakHold, ResetTruePeakHold)
TARN_PELLIX_FLAGS(ResetPeakHold, ResetPeakHold)
TARN_PELLIX_FLAGS(ResetRmsHold, ResetRmsHold)
TARN_PELLIX_FLAGS(ResetLoudnessHold, ResetLoudnessHold)
TARN_PELLIX_FLAGS(ResetIntegration, ResetIntegration)
TARN_PELLIX_FLAGS(UpdateRms, UpdateRms)
TARN_PELLIX_FLAGS(UpdatePeak, UpdatePeak)
TARN_PELLIX_FLAGS(UpdateTruePeak, UpdateTruePeak)
TARN_PELLIX_FLAGS(UpdateLoudness, UpdateLoudness)
TARN_PELLIX_FLAGS(UpdateLoudnessHistograms, UpdateLoudnessHistograms)
#undef TARN_PELLIX_FLAGS

HRESULT CHostPellixMeteringModule::UpdateStereoCorrelation(FLOAT slewLimit) {
    TARN_BUILT;
    return meters_[0]->UpdateCorrelation(slewLimit);
}
HRESULT CHostPellixMeteringModule::UpdateSurroundCorrelation(FLOAT slewLimit) {
    TARN_BUILT;
    return meters_[1]->UpdateCorrelation(slewLimit);
}
HRESULT CHostPellixMeteringModule::UpdateStereoScope() {
    TARN_BUILT;
    return meters_[0]->UpdateStereoScope();
}
HRESULT CHostPellixMeteringModule::UpdateSurroundPairs() {
    TARN_BUILT;
    return meters_[1]->UpdateSurroundPairs();
}
HRESULT CHostPellixMeteringModule::UpdateStereoLog() {
    TARN_BUILT;
    return loggers_[0]->UpdateLog();
}
HRESULT CHostPellixMeteringModule::UpdateSurroundLog() {
    TARN_BUILT;
    return loggers_[1]->UpdateLog();
}

// ---- readings -------------------------------------------------------------------------------

// which: 0 peak, 1 RMS, 2 true peak, 3 user window, 4 momentary, 5 short-term.
HRESULT CHostPellixMeteringModule::LevelsLocked(ULONG count, FLOAT** a, FLOAT** b,
                                                FLOAT* seconds, int which) {
    // Picks the meter from the number of values asked for, reads into local arrays, and copies out
    // on success. A null a or b means the caller does not want that array, while a pointer to a
    // null array is an error.
    if (!BuiltLocked()) return E_POINTER;
    int meter = -1;
    // Peak, RMS and true peak take exactly 2 or 6 values. The loudness readings also accept one
    // more, so 3 still selects the stereo meter and 7 the surround meter, while 4 or 5 is refused.
    if (which < 3) {
        meter = count == 2 ? 0 : count == 6 ? 1 : -1;
    } else {
        meter = count == 2 || count == 3 ? 0 : count == 6 || count == 7 ? 1 : -1;
    }
    if (meter < 0) return E_INVALIDARG;
    if ((a != nullptr && *a == nullptr) || (b != nullptr && *b == nullptr)) return E_INVALIDARG;
    // The locals have room for one entry beyond kMax, for the longer loudness counts. They are
    // zeroed so an entry the meter does not fill is copied out as 0.
    float va[PellixReadings::kMax + 1]{}, vb[PellixReadings::kMax + 1]{};
    float secs = 0.0f;
    CPellixUtilities& m = *meters_[meter];
    HRESULT hr = E_FAIL;
    switch (which) {
        case 0: hr = m.GetPeakValues(count, va, vb, &secs); break;
        case 1: hr = m.GetRmsValues(count, va, vb, &secs); break;
        case 2: hr = m.GetTruePeakValues(count, va, vb, &secs); break;
        case 3: hr = m.GetUserWindowValues(count, va, vb, &secs); break;
        case 4: hr = m.GetMomentaryValues(count, va, vb, &secs); break;
        default: hr = m.GetShortTermValues(count, va, vb, &secs); break;
    }
    // On failure the caller's arrays and seconds are left untouched.
    if (FAILED(hr)) return hr;
    for (ULONG i = 0; i < count; ++i) {
        if (a != nullptr) (*a)[i] = va[i];
        if (b != nullptr) (*b)[i] = vb[i];
    }
    if (seconds != nullptr) *seconds = secs;
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetPeakValues(ULONG count, FLOAT** current, FLOAT** held,
                                                 FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, current, held, seconds, 0);
}
HRESULT CHostPellixMeteringModule::GetRmsValues(ULONG count, FLOAT** current, FLOAT** held,
                                                FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, current, held, seconds, 1);
}
HRESULT CHostPellixMeteringModule::GetTruePeakValues(ULONG count, FLOAT** current, FLOAT** held,
                                                     FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, current, held, seconds, 2);
}
HRESULT CHostPellixMeteringModule::GetUserWindowValues(ULONG count, FLOAT** values,
                                                       FLOAT** maxima, FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, values, maxima, seconds, 3);
}
HRESULT CHostPellixMeteringModule::GetMomentaryValues(ULONG count, FLOAT** values,
                                                      FLOAT** maxima, FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, values, maxima, seconds, 4);
}
HRESULT CHostPellixMeteringModule::GetShortTermValues(ULONG count, FLOAT** values,
                                                      FLOAT** maxima, FLOAT* seconds) {
    TARN_LOCK;
    return LevelsLocked(count, values, maxima, seconds, 5);
}

HRESULT CHostPellixMeteringModule::GetIntegratedLoudness(FLOAT* stereo, FLOAT* surround,
                                                         LONG* stereoGated, LONG* surroundGated,
                                                         FLOAT* stereoSeconds,
                                                         FLOAT* surroundSeconds) {
    TARN_BUILT;
    FLOAT* lufs[2] = {stereo, surround};
    LONG* gated[2] = {stereoGated, surroundGated};
    FLOAT* secs[2] = {stereoSeconds, surroundSeconds};
    // Stereo is read and stored before surround, so if the surround reading fails the stereo
    // outputs have already been written. Null outputs are skipped one by one.
    for (int m = 0; m < 2; ++m) {
        float l = 0.0f, s = 0.0f;
        std::uint32_t g = 0;
        const HRESULT hr = meters_[m]->GetIntegratedLoudness(&l, &g, &s);
        if (FAILED(hr)) return hr;
        if (lufs[m] != nullptr) *lufs[m] = l;
        if (gated[m] != nullptr) *gated[m] = static_cast<LONG>(g);
        if (secs[m] != nullptr) *secs[m] = s;
    }
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetLoudnessRange(FLOAT* stereo, FLOAT* surround,
                                                    FLOAT* stereoHigh, FLOAT* surroundHigh,
                                                    FLOAT* stereoLow, FLOAT* surroundLow) {
    TARN_BUILT;
    FLOAT* range[2] = {stereo, surround};
    FLOAT* high[2] = {stereoHigh, surroundHigh};
    FLOAT* low[2] = {stereoLow, surroundLow};
    // Works in the same order as GetIntegratedLoudness: a failure on surround returns its error
    // with the stereo results already stored.
    for (int m = 0; m < 2; ++m) {
        float r = 0.0f, h = 0.0f, l = 0.0f;
        const HRESULT hr = meters_[m]->GetLoudnessRange(&r, &h, &l);
        if (FAILED(hr)) return hr;
        if (range[m] != nullptr) *range[m] = r;
        if (high[m] != nullptr) *high[m] = h;
        if (low[m] != nullptr) *low[m] = l;
    }
    return S_OK;
}

HRESULT CHostPellixMeteringModule::HistogramLocked(bool momentary, ULONG bins, FLOAT** stereo,
                                                   FLOAT* stereoMax, FLOAT** surround,
                                                   FLOAT* surroundMax) {
    if (!BuiltLocked()) return E_POINTER;
    FLOAT** arrays[2] = {stereo, surround};
    FLOAT* maxima[2] = {stereoMax, surroundMax};
    // A maximum comes from reading the histogram, so asking for one without its array is an
    // invalid argument. Leaving out both skips that meter.
    for (int m = 0; m < 2; ++m)
        if (arrays[m] == nullptr && maxima[m] != nullptr) return E_INVALIDARG;
    // Together with the null check below, this settles the arguments for both meters before either
    // array is written.
    if (bins < 1 || bins > dsp::kPellixHistogramBins) return E_FAIL;
    for (int m = 0; m < 2; ++m)
        if (arrays[m] != nullptr && *arrays[m] == nullptr) return E_FAIL;
    for (int m = 0; m < 2; ++m) {
        if (arrays[m] == nullptr) continue;
        float largest = 0.0f;
        // Bins go directly into the caller's array, which therefore must hold at least the number
        // of bins asked for. If surround fails, stereo has already been filled in.
        const HRESULT hr =
            momentary ? meters_[m]->GetMomentaryHistogram(bins, *arrays[m], &largest)
                      : meters_[m]->GetShortTermHistogram(bins, *arrays[m], &largest);
        if (FAILED(hr)) return E_FAIL;
        if (maxima[m] != nullptr) *maxima[m] = largest;
    }
    return S_OK;
}

HRESULT CHostPellixMeteringModule::GetMomentaryHistogram(ULONG bins, FLOAT** stereo,
                                                         FLOAT* stereoMax, FLOAT** surround,
                                                         FLOAT* surroundMax) {
    TARN_LOCK;
    return HistogramLocked(true, bins, stereo, stereoMax, surround, surroundMax);
}

HRESULT CHostPellixMeteringModule::GetShortTermHistogram(ULONG bins, FLOAT** stereo,
                                                         FLOAT* stereoMax, FLOAT** surround,
                                                         FLOAT* surroundMax) {
    TARN_LOCK;
    return HistogramLocked(false, bins, stereo, stereoMax, surround, surroundMax);
}

HRESULT CHostPellixMeteringModule::GetStereoScope(const FLOAT** left, const FLOAT** right,
                                                  ULONG* count, FLOAT* peak) {
    TARN_BUILT;
    if (left == nullptr || right == nullptr || count == nullptr || peak == nullptr)
        return E_INVALIDARG;
    // The meter counts in std::uint32_t, which may differ from ULONG, so the count goes through a
    // local and is stored on success.
    std::uint32_t n = 0;
    const HRESULT hr = meters_[0]->GetStereoScope(left, right, &n, peak);
    if (SUCCEEDED(hr)) *count = n;
    return hr;
}

HRESULT CHostPellixMeteringModule::GetStereoCorrelation(FLOAT* correlation) {
    TARN_BUILT;
    if (correlation == nullptr) return E_INVALIDARG;
    return meters_[0]->GetStereoCorrelation(correlation);
}

HRESULT CHostPellixMeteringModule::GetSurroundCorrelation(FLOAT* correlation, ULONG row,
                                                          ULONG column) {
    TARN_BUILT;
    if (correlation == nullptr) return E_INVALIDARG;
    // The meter takes row and column first and the output last, the reverse of this method's own
    // order.
    return meters_[1]->GetSurroundCorrelation(row, column, correlation);
}

HRESULT CHostPellixMeteringModule::GetSurroundPairs(const FLOAT** correlations,
                                                    const FLOAT** peaks, FLOAT* peak) {
    TARN_BUILT;
    if (correlations == nullptr || peaks == nullptr || peak == nullptr) return E_INVALIDARG;
    return meters_[1]->GetSurroundPairs(correlations, peaks, peak);
}

#define TARN_PELLIX_ONE(Name, meter, Call)                    \
    HRESULT CHostPellixMeteringModule::Name(FLOAT* value) {   \
        TARN_BUILT;                                           \
        if (value == nullptr) return E_INVALIDARG;            \
        return meters_[meter]->Call(value);                   \
    }
TARN_PELLIX_ONE(GetStereoTruePeakMaximum, 0, GetTruePeakMaximum)
TARN_PELLIX_ONE(GetSurroundTruePeakMaximum, 1, GetTruePeakMaximum)
TARN_PELLIX_ONE(GetStereoMaxMomentary, 0, GetMaxMomentary)
TARN_PELLIX_ONE(GetSurroundMaxMomentary, 1, GetMaxMomentary)
TARN_PELLIX_ONE(GetStereoMaxShortTerm, 0, GetMaxShortTerm)
TARN_PELLIX_ONE(GetSurroundMaxShortTerm, 1, GetMaxShortTerm)
#undef TARN_PELLIX_ONE

// ---- sink and logging -----------------------------------------------------------------------

HRESULT CHostPellixMeteringModule::SetAdviseSink(IUnknown* sink) {
    if (sink == nullptr) return E_INVALIDARG;
    TARN_LOCK;
    // One sink at a time: a second one is refused until ClearAdviseSink has run, so the first
    // reference cannot be overwritten and leaked.
    if (sink_ != nullptr) return E_FAIL;
    sink->AddRef();
    sink_ = sink;
    return S_OK;
}

HRESULT CHostPellixMeteringModule::ClearAdviseSink() {
    TARN_LOCK;
    if (sink_ == nullptr) return E_FAIL;
    IUnknown* sink = sink_;
    // The member is cleared before Release, because releasing may run foreign code that calls back
    // in through the recursive lock. Such a call then finds no sink instead of one being
    // destroyed.
    sink_ = nullptr;
    sink->Release();
    return S_OK;
}

namespace {
// Asks the caller's object for IDataUnitArray and hands that to the logger. A null records is
// allowed and passes a null array on, while an object without the interface is an invalid
// argument.
HRESULT LogRecordOf(CPellixLoggerUtilities& logger, IUnknown* records, LONGLONG* time) {
    IDataUnitArray* array = nullptr;
    if (records != nullptr &&
        FAILED(records->QueryInterface(IID_IDataUnitArray, reinterpret_cast<void**>(&array))))
        return E_INVALIDARG;
    const HRESULT hr = logger.GetLogRecord(array, time);
    // Balances the reference that a successful QueryInterface added, whether or not the logger's
    // call succeeded.
    if (array != nullptr) array->Release();
    return hr;
}
}  // namespace

HRESULT CHostPellixMeteringModule::GetStereoLogRecord(IUnknown* records, LONGLONG* time) {
    TARN_BUILT;
    return LogRecordOf(*loggers_[0], records, time);
}

HRESULT CHostPellixMeteringModule::GetSurroundLogRecord(IUnknown* records, LONGLONG* time) {
    TARN_BUILT;
    return LogRecordOf(*loggers_[1], records, time);
}

HRESULT CHostPellixMeteringModule::GetLogInterval(ULONG* samples) {
    // Depends on the stored rate alone, so it also answers before Init. It uses the same function
    // that BuildLocked uses to configure the loggers, which keeps the two in step.
    if (samples == nullptr) return E_INVALIDARG;
    TARN_LOCK;
    *samples = PellixLogInterval(rate_);
    return S_OK;
}

HRESULT CHostPellixMeteringModule::StartLogging(LONGLONG position) {
    TARN_BUILT;
    // Both loggers get the same start position, and the second is started even if the first fails.
    // The stereo error takes precedence in the result.
    const HRESULT a = loggers_[0]->StartLogging(position);
    const HRESULT b = loggers_[1]->StartLogging(position);
    return FAILED(a) ? a : b;
}

HRESULT CHostPellixMeteringModule::StopLogging() {
    TARN_BUILT;
    // Both are stopped regardless of the first result, so a stereo failure does not leave the
    // surround logger without its stop call.
    const HRESULT a = loggers_[0]->StopLogging();
    const HRESULT b = loggers_[1]->StopLogging();
    return FAILED(a) ? a : b;
}

#undef TARN_BUILT
#undef TARN_LOCK

}  // namespace kivo
