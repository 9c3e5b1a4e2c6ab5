/*
 * Builds the engine state and the tables, sample lines and lists it refers to, then registers
 * modules with it and takes everything down again. SetSize and SetMemoryAllocator come first;
 * CreateKernel then checks geometry and sizes before it allocates, and an allocation that fails
 * once the state exists goes through DestroyKernel, so there is a single release path.
 * RegisterFilter gives a module a place in modules_, and that place yields the owner word by which
 * DestroyKernel later works out, from the records in the state, which modules to call. StateLock
 * spins on a word inside the state; in this code DestroyKernel takes it while it clears the hooks.
 */
#include "kivo/tmcontrol/host_kernel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "vncommon/time/audio_format.h"

namespace kivo {
namespace {

constexpr std::uint64_t kMaxBlockBytes = UINT32_MAX;

// A block of `bytes` bytes, zeroed, or 0. Sizes past what a 32-bit allocator can give were
// refused before the build started.
std::uint32_t AllocZeroed(CHostAllocatorBinding& binding, std::uint64_t bytes, bool large) {
    CHostBaseMemoryAllocator* allocator = binding.Allocator();
    // The narrowing loses nothing as long as the caller has held `bytes` to kMaxBlockBytes, as
    // CreateKernel does for its tables and lines.
    const auto size = static_cast<std::uint32_t>(bytes);
    const std::uint32_t handle = large ? allocator->AllocLarge(size) : allocator->Alloc(size);
    if (handle == 0) return 0;
    void* memory = binding.Map(handle, size);
    // Memory has to go back through the call that matches its allocation, large or ordinary, which
    // is why `large` is looked at again here.
    if (memory == nullptr) {
        // Memory its own allocator cannot reach is no use to the builder.
        if (large) {
            allocator->FreeLarge(handle);
        } else {
            allocator->Free(handle);
        }
        return 0;
    }
    // Later code counts on the zeros: a lock word of 0 is a free lock, and an owner word of 0
    // means no module, so a state that is only half built can be torn down.
    std::memset(memory, 0, size);
    return handle;
}

// Handle `base` moved on by `bytes`: inside one block, so it cannot leave the 32-bit space.
std::uint32_t HandleAt(std::uint32_t base, std::uint64_t bytes) {
    // CreateKernel keeps the whole block within 32 bits, and `bytes` is the offset of a line that
    // starts inside it.
    return static_cast<std::uint32_t>(base + bytes);
}

// Match function for ListFind in RegisterFilter; `context` points to the wanted kind. An entry
// that cannot be mapped counts as no match.
int IsKind(std::uint32_t item, void* context, dsp::ListAllocator& allocator, std::uint32_t) {
    const auto* entry =
        static_cast<const RegisteredFilterEntry*>(allocator.Map(item, sizeof(RegisteredFilterEntry)));
    return entry != nullptr && entry->kind == *static_cast<const std::uint32_t*>(context);
}

// Handed to ListDestroy for the registered list, whose entries RegisterFilter allocated from the
// same binding.
void FreeEntry(std::uint32_t item, void* context) {
    static_cast<CHostAllocatorBinding*>(context)->Free(item);
}

// The state is plain memory laid out for the engine, so the word is not a std::atomic; atomic_ref
// gives atomic access without changing the layout.
std::atomic_ref<std::uint32_t> LockWord(dsp::KernelEngineState& state) {
    return std::atomic_ref<std::uint32_t>(state.hostLock[0]);
}

// Module record slots of the state, in state order.
constexpr std::uint32_t dsp::KernelEngineState::*kModuleSlots[] = {
    &dsp::KernelEngineState::mixer,          &dsp::KernelEngineState::inputPatch,
    &dsp::KernelEngineState::preMixPatch0,   &dsp::KernelEngineState::preMixPatch1,
    &dsp::KernelEngineState::inputPatchBus,  &dsp::KernelEngineState::postMixPatch0,
    &dsp::KernelEngineState::postMixPatch1,  &dsp::KernelEngineState::outputPatchGain,
    &dsp::KernelEngineState::dither,         &dsp::KernelEngineState::pellixMetering,
    &dsp::KernelEngineState::directRecordPatch, &dsp::KernelEngineState::insertSend,
    &dsp::KernelEngineState::insertReturn,
};

}  // namespace

// ---- module bases ---------------------------------------------------------------------------

std::int32_t HostWriteValue(std::uint32_t* address, std::uint32_t value) {
    if (address == nullptr) return ERROR_BAD_ARGUMENTS;
    *address = value;
    return kHostOk;
}

// The derived part is already gone here, so Uninit can no longer run; dropping the module from the
// kernel's table keeps DestroyKernel from calling it. The kernel must still be alive at this
// point.
CHostModule::~CHostModule() {
    if (kernel_ != nullptr) kernel_->ForgetModule(this);
}

std::int32_t CHostServiceModule::EnumParameters(HostResourceCallback, void*) { return 1; }

// ---- geometry -------------------------------------------------------------------------------

std::optional<KernelGeometry> ComputeKernelGeometry(std::uint32_t frame, std::uint32_t rateHz,
                                                    std::uint32_t platform) {
    // A frame shorter than one block would give no blocks and an infinite 1 / (16 x blocks) in
    // every record.
    if (frame == 0 || frame % dsp::kBlockSamples != 0 || frame > dsp::kMaxPeriodSamples) {
        return std::nullopt;
    }
    const auto factor = vncommon::RateFactorOfHz(rateHz);
    if (!factor) return std::nullopt;
    const std::uint32_t c = *factor;
    KernelGeometry geometry{frame / dsp::kBlockSamples, 1, 1};
    const std::uint32_t g = geometry.groupsPerFrame;
    if (platform == kHostPlatformNative) {
        // The frame stays uncut when it holds exactly 1, 2 or 4 blocks per rate factor. With 64
        // samples at factor 1, g is 4 and g / c is 4, so count and factor stay 1.
        const bool whole = g % c == 0 && (g / c == 1 || g / c == 2 || g / c == 4);
        if (!whole) {
            // Starts at four blocks per rate factor and halves until the value divides the frame;
            // it stops at 1 at the latest. For 96 samples at factor 2, g is 6 and f goes 8, 4, 2,
            // which gives 6 sub-blocks with factor 2.
            std::uint32_t f = 4 * c;
            while (g % f != 0) f /= 2;
            geometry.subBlockFactor = f;
            geometry.subBlockCount = g;
        }
    }
    return geometry;
}

std::uint64_t LevelTableWords(std::uint32_t strips, std::uint32_t buses) {
    const std::uint64_t words = 2 * std::uint64_t{strips} + 2 * std::uint64_t{buses};
    // For 10 strips and 4 buses the 28 words round up to 32. With neither, the rounding gives 0
    // and the max raises it to 16. The sums are done in 64 bits so that large counts do not wrap.
    return std::max<std::uint64_t>(16, (words + 15) / 16 * 16);
}

// ---- state lock -----------------------------------------------------------------------------

CHostKernel::StateLock::StateLock(dsp::KernelEngineState& state) : state_(state) {
    // A thread that already holds the lock would spin here forever, so it must not be taken twice.
    auto word = LockWord(state_);
    std::uint32_t expected = 0;
    while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange writes the value it saw into `expected`. Without this reset the next
        // try would compare against 1 and "take" a lock that someone else holds.
        expected = 0;
        std::this_thread::yield();
    }
}

// The release store pairs with the acquire in the constructor, so the next holder sees what was
// stored under the lock.
CHostKernel::StateLock::~StateLock() { LockWord(state_).store(0, std::memory_order_release); }

// ---- kernel ---------------------------------------------------------------------------------

CHostKernel::CHostKernel() = default;

CHostKernel::~CHostKernel() { DestroyKernel(); }

void CHostKernel::SetSize(std::uint32_t strips, std::uint32_t buses, std::uint32_t platform) {
    // The old state goes first, while the members still hold the sizes it was built for, since
    // modules are called during the teardown.
    DestroyKernel();
    strips_ = strips;
    buses_ = buses;
    platform_ = platform;
}

std::int32_t CHostKernel::SetMemoryAllocator(CHostBaseMemoryAllocator* allocator) {
    if (state_ != nullptr) return kHostAlreadyPresent;
    allocator_ = allocator;
    // The binding and allocator_ must name the same allocator: ReleaseBlocks frees the large
    // blocks through the binding's allocator and the others through the binding itself.
    binding_.Bind(allocator);
    return kHostOk;
}

std::int32_t CHostKernel::CreateKernel(std::uint32_t format, std::uint32_t frame,
                                       std::uint32_t rateHz, std::uint32_t maxDelay) {
    if (allocator_ == nullptr) return kHostNotInitialized;
    if (state_ != nullptr) return kHostAlreadyPresent;
    const auto geometry = ComputeKernelGeometry(frame, rateHz, platform_);
    if (!geometry) return ERROR_BAD_ARGUMENTS;
    const std::uint32_t mainLength = dsp::MainRingLength(frame, maxDelay);
    // The factor can be dereferenced because ComputeKernelGeometry has already refused any rate
    // without one.
    const std::uint32_t preMixLength =
        dsp::PreMixRingLength(frame, *vncommon::RateFactorOfHz(rateHz));
    if (mainLength == 0 || preMixLength == 0) return ERROR_BAD_ARGUMENTS;

    // Every size in 64 bits, and each block within what a 32-bit allocator can give.
    const std::uint64_t strips = strips_;
    const std::uint64_t buses = buses_;
    const std::uint64_t levelWords = LevelTableWords(strips_, buses_);
    const std::uint64_t stripLineBytes = std::uint64_t{mainLength} * sizeof(float);
    const std::uint64_t preMixLineBytes = std::uint64_t{preMixLength} * sizeof(float);
    const std::uint64_t busBytes = std::uint64_t{frame} * sizeof(float);
    // The 4-byte tables need no entry of their own: strips * 4 is below strips * 8, and buses * 4
    // is below the bus samples, as a frame has at least 16 of them.
    for (const std::uint64_t bytes : {stripLineBytes * strips, preMixLineBytes * strips,
                                      busBytes * buses, strips * 8, levelWords * 4}) {
        if (bytes > kMaxBlockBytes) return ERROR_BAD_ARGUMENTS;
    }

    stateHandle_ = AllocZeroed(binding_, sizeof(dsp::KernelEngineState), false);
    // Returns directly instead of through `fail`, because DestroyKernel does nothing while state_
    // is null.
    if (stateHandle_ == 0) return kHostOutOfMemory;
    state_ = binding_.MapObjects<dsp::KernelEngineState>(stateHandle_);
    dsp::KernelEngineState& s = *state_;
    s.stageMask = format;
    s.blocksPerPeriod = geometry->groupsPerFrame;
    s.mainRingLength = mainLength;
    s.preMixRingLength = preMixLength;
    s.subBlockCount = geometry->subBlockCount;
    s.subBlockFactor = geometry->subBlockFactor;
    groups_ = geometry->groupsPerFrame;
    subBlockCount_ = geometry->subBlockCount;
    subBlockFactor_ = geometry->subBlockFactor;
    delayRingLength_ = mainLength;

    // Usable only once state_ is set. Handles not yet obtained are still 0 in blocks_, which is
    // how the release tells what was built.
    const auto fail = [this] {
        DestroyKernel();
        return kHostOutOfMemory;
    };

    // A table of no entries stays 0: no allocator has to give an empty block.
    if (strips != 0) {
        blocks_.stripTable = AllocZeroed(binding_, strips * 4, false);
        if (blocks_.stripTable == 0) return fail();
        s.stripDelayLines = blocks_.stripTable;
        blocks_.preMixTable = AllocZeroed(binding_, strips * 8, false);
        if (blocks_.preMixTable == 0) return fail();
        s.stripPreMixLines = blocks_.preMixTable;
    }
    if (buses != 0) {
        blocks_.busTable = AllocZeroed(binding_, buses * 4, false);
        if (blocks_.busTable == 0) return fail();
        s.busBuffers = blocks_.busTable;
    }
    if (strips != 0) {
        blocks_.stripLines = AllocZeroed(binding_, stripLineBytes * strips, true);
        if (blocks_.stripLines == 0) return fail();
        auto* table = binding_.MapObjects<std::uint32_t>(blocks_.stripTable, strips);
        for (std::uint64_t i = 0; i < strips; ++i) {
            // All strips share one large block, cut into equal lines. With a ring of 1280 samples
            // a line is 5120 bytes, so strip 3 starts 15360 bytes after the base.
            table[i] = HandleAt(blocks_.stripLines, i * stripLineBytes);
        }
        blocks_.preMixLines = AllocZeroed(binding_, preMixLineBytes * strips, true);
        if (blocks_.preMixLines == 0) return fail();
        auto* records = binding_.MapObjects<std::uint32_t>(blocks_.preMixTable, 2 * strips);
        for (std::uint64_t i = 0; i < strips; ++i) {
            // Each pre-mix record is two words, the line's handle and a second word that starts at
            // 0, hence the 8 bytes per strip in the table.
            records[2 * i] = HandleAt(blocks_.preMixLines, i * preMixLineBytes);
            records[2 * i + 1] = 0;
        }
    }
    if (buses != 0) {
        blocks_.busSamples = AllocZeroed(binding_, busBytes * buses, false);
        if (blocks_.busSamples == 0) return fail();
        auto* table = binding_.MapObjects<std::uint32_t>(blocks_.busTable, buses);
        for (std::uint64_t i = 0; i < buses; ++i) {
            table[i] = HandleAt(blocks_.busSamples, i * busBytes);
        }
    }
    blocks_.levelTable = AllocZeroed(binding_, levelWords * 4, false);
    if (blocks_.levelTable == 0) return fail();
    s.levelTable = blocks_.levelTable;
    s.levelWordCount = static_cast<std::uint32_t>(levelWords);

    // The seven list words are addressed as one array from registeredFilters on, so the
    // used-filter words must follow it directly in the state. Index 0 is the registered list, 1 to
    // 6 are the used ones.
    std::uint32_t* lists = &s.registeredFilters;
    for (std::uint32_t i = 0; i <= kUsedFilterLists; ++i) {
        blocks_.lists[i] = i == 0 ? dsp::ListCreate(kRegisteredFiltersName, 0, binding_)
                                  : dsp::ListCreate(kUsedFiltersName, 1, binding_);
        if (blocks_.lists[i] == 0) return fail();
        lists[i] = blocks_.lists[i];
    }
    return kHostOk;
}

// Needs a mapped state and a bound allocator. It leaves blocks_ as it is, because DestroyKernel
// still needs the list handles from it; calling it twice without clearing blocks_ would free the
// same handles again.
void CHostKernel::ReleaseBlocks() {
    dsp::KernelEngineState& s = *state_;
    CHostBaseMemoryAllocator& allocator = *binding_.Allocator();
    // The strip and pre-mix lines came from AllocLarge and go back through FreeLarge; the other
    // blocks were ordinary allocations.
    if (blocks_.stripLines != 0) allocator.FreeLarge(blocks_.stripLines);
    binding_.Free(blocks_.stripTable);
    if (blocks_.preMixLines != 0) allocator.FreeLarge(blocks_.preMixLines);
    binding_.Free(blocks_.preMixTable);
    binding_.Free(blocks_.busSamples);
    binding_.Free(blocks_.busTable);
    binding_.Free(blocks_.levelTable);
    s.stripDelayLines = s.stripPreMixLines = s.busBuffers = 0;
    s.levelTable = s.levelWordCount = 0;
}

void CHostKernel::DestroyKernel() {
    if (state_ == nullptr) return;
    dsp::KernelEngineState& s = *state_;
    {
        // The hooks are cleared under the lock, so a holder that is using them finishes first. The
        // inner scope makes the guard let go while the state is still mapped.
        StateLock hold(s);
        if (std::any_of(std::begin(s.hostHooks), std::end(s.hostHooks),
                        [](std::uint32_t word) { return word != 0; })) {
            std::fill(std::begin(s.hostHooks), std::end(s.hostHooks), 0u);
        }
    }
    std::fill(std::begin(s.hostLock), std::end(s.hostLock), 0u);
    // From here on the table words in the state are 0, so a module's Uninit below still finds a
    // state but no strip, bus or level tables.
    ReleaseBlocks();

    // Each module with a record left is told once; both groups of a patch module are one module.
    std::vector<CHostModule*> owners;
    // The owners are gathered before any of them is called, because Uninit releases the very
    // records this loop reads.
    for (const auto slot : kModuleSlots) {
        const auto* record = binding_.MapObjects<dsp::ModuleRecord>(s.*slot);
        if (record == nullptr) continue;
        const std::uint32_t owner = record->owner;
        // The owner word comes from memory the engine can write, so it is range-checked before
        // use. Word 2 means modules_[1]; a null entry is a module that was destroyed earlier.
        if (owner == 0 || owner > modules_.size() || modules_[owner - 1] == nullptr) continue;
        CHostModule* module = modules_[owner - 1];
        if (std::find(owners.begin(), owners.end(), module) == owners.end()) {
            owners.push_back(module);
        }
    }
    for (CHostModule* module : owners) module->Uninit();

    std::uint32_t* lists = &s.registeredFilters;
    for (std::uint32_t i = kUsedFilterLists; i >= 1; --i) {
        // No item function is passed for the used lists, so their items are not freed here; the
        // registered list below owns its entries and passes FreeEntry.
        dsp::ListDestroy(blocks_.lists[i], nullptr, nullptr, binding_);
        lists[i] = 0;
    }
    dsp::ListDestroy(blocks_.lists[0], FreeEntry, &binding_, binding_);
    lists[0] = 0;

    // The state goes last, since `s` and `lists` point into it.
    binding_.Free(stateHandle_);
    state_ = nullptr;
    stateHandle_ = 0;
    blocks_ = Blocks{};
    // Owner words start again from 1 with the next state.
    modules_.clear();
}

std::int32_t CHostKernel::RegisterFilter(CHostModule* module, std::uint32_t routine) {
    if (module == nullptr) return ERROR_BAD_ARGUMENTS;
    if (state_ == nullptr) return kHostNotInitialized;
    std::uint32_t kind = module->GetKind();
    const std::uint32_t list = blocks_.lists[0];
    // The kind is the key of the list, so a second module of the same kind is turned away before
    // anything is allocated.
    if (dsp::ListFind(list, IsKind, &kind, binding_) != 0) return kHostDuplicateKind;
    const std::uint32_t entryHandle = binding_.Allocate(sizeof(RegisteredFilterEntry));
    auto* entry = binding_.MapObjects<RegisteredFilterEntry>(entryHandle);
    if (entry == nullptr) {
        binding_.Free(entryHandle);
        return kHostOutOfMemory;
    }
    *entry = RegisteredFilterEntry{kind, routine, {0, 0}};
    // Until the push succeeds the entry belongs to this function and must be freed on failure;
    // afterwards the list owns it.
    if (dsp::ListPushBack(list, entryHandle, binding_) == 0) {
        binding_.Free(entryHandle);
        return kHostOutOfMemory;
    }
    // A module already in the table keeps its place, and with it a single owner word.
    if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) {
        modules_.push_back(module);
    }
    // Comes last because OwnerWord answers 0 for a module that is not in modules_ yet, and Init
    // builds records that carry that word. Modules of other types are only registered.
    if (auto* service = dynamic_cast<CHostServiceModule*>(module)) service->Init(routine);
    return kHostOk;
}

std::int32_t CHostKernel::SignalUpdate() {
    if (state_ == nullptr) return kHostNotInitialized;
    // With release order, a reader that loads the new count with acquire also sees the parameter
    // stores made before this call.
    std::atomic_ref<std::uint32_t>(state_->updateCounter).fetch_add(1, std::memory_order_release);
    return kHostOk;
}

std::int32_t CHostKernel::GetStatistics(std::uint32_t index, std::uint32_t* a, std::uint32_t* b,
                                        std::uint32_t* c, std::uint32_t* d) const {
    if (index >= dsp::kMaxCores) return ERROR_BAD_ARGUMENTS;
    // Success without a state leaves the outputs unwritten, so callers should set them beforehand.
    if (state_ == nullptr) return kHostOk;
    const dsp::CoreSlice record = state_->coreSlices[index];
    if (a != nullptr) *a = record.firstInput;
    if (b != nullptr) *b = record.inputCount;
    if (c != nullptr) *c = record.firstOutput;
    if (d != nullptr) *d = record.outputCount;
    return kHostOk;
}

std::uint32_t CHostKernel::OwnerWord(const CHostModule* module) const {
    const auto it = std::find(modules_.begin(), modules_.end(), module);
    // The null test matters because ForgetModule leaves null entries, and a search for null would
    // find one and return its word.
    return it == modules_.end() || module == nullptr
               ? 0
               : static_cast<std::uint32_t>(it - modules_.begin() + 1);
}

// Blanks the entry instead of erasing it, since owner words are positions. If the second of three
// modules goes, the third must still be found under word 3.
void CHostKernel::ForgetModule(const CHostModule* module) {
    for (CHostModule*& entry : modules_) {
        if (entry == module) entry = nullptr;
    }
}

}  // namespace kivo
