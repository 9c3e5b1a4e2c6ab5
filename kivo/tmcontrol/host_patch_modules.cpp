/*
 * Builds and changes the patch records that tell the engine where strips and buses read from and
 * write to. An Init takes blocks from the kernel's allocator, copies line addresses where its
 * stage needs them, fills the record and then puts its handle in the module's slot of the kernel
 * state; a failure releases what was taken. The input, input bus and post-mix patches copy from
 * the mixer's record, so the mixer's Init must come before theirs. Afterwards the setters publish
 * single words and signal the kernel, EnumParameters shows the patch words to a callback, and
 * Uninit clears the slot before the blocks go.
 */
#include "kivo/tmcontrol/host_patch_modules.h"

#include <algorithm>
#include <atomic>

#include "dsp/kernel/mixer.h"

namespace kivo {
namespace {

// Used for words the engine may be reading at the same moment. The relaxed order keeps one word
// whole but ties no two words together, so a setter that publishes two of them cannot count on the
// engine seeing both at once.
template <class T>
void Publish(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// The mixer's record, whose line tables the patches copy; null before the mixer's Init.
const dsp::MixerRecord* MixerOf(CHostKernel& kernel) {
    // The kernel must have its state by now; the Init methods that call this test for it first.
    return kernel.Binding().MapObjects<dsp::MixerRecord>(kernel.State()->mixer);
}

// A copy of the `count`-word table at `source`. False when either cannot be had.
bool CopyTable(CHostRecordBlocks& blocks, CHostKernel& kernel, std::uint32_t source,
               std::uint32_t count, std::uint32_t& handle) {
    // The handle is 0 on each path that copies nothing, so a record never gets a stale one. Zero
    // entries count as success, which lets a kernel without strips or buses be built.
    handle = 0;
    if (count == 0) return true;
    // What is copied are addresses, not samples. The source is mapped before the block is taken,
    // so a missing source costs no allocation; a block taken here belongs to the module's blocks
    // and goes with its Release.
    const auto* from = kernel.Binding().MapObjects<std::uint32_t>(source, count);
    std::uint32_t* to = nullptr;
    if (from == nullptr || !blocks.Take(count, handle, to)) return false;
    std::copy(from, from + count, to);
    return true;
}

// The handle `words` 32-bit words into the level table.
std::uint32_t LevelsAt(CHostKernel& kernel, std::uint64_t words) {
    // Levels are four-byte floats, so word 56 lies 224 bytes past the table's start.
    return static_cast<std::uint32_t>(kernel.State()->levelTable + words * 4);
}

// DSD meters for `count` channels: periods counted in DSD64 bits, eight a sample word.
bool TakeDsdMeters(CHostRecordBlocks& blocks, CHostKernel& kernel, std::uint32_t count,
                   std::uint32_t& states, std::uint32_t& results) {
    dsp::DsdMeterState* s = nullptr;
    dsp::MeterResult* r = nullptr;
    // A refusal of the second table leaves the first one held; the caller has to release its
    // blocks, as each Init here does.
    if (!blocks.Take(count, states, s) || !blocks.Take(count, results, r)) return false;
    // A period of 256 samples makes 8 * 256 = 2048 bits.
    const int bits = static_cast<int>(8 * KernelFrame(kernel));
    for (std::uint32_t i = 0; i < count; ++i) dsp::InitDsdMeter(1, bits, &s[i], &r[i]);
    return true;
}

// The DXD twin of TakeDsdMeters: its meters count the period in samples and not in bits, so 256
// samples stay 256. The same duty to release after a refusal holds.
bool TakeDxdMeters(CHostRecordBlocks& blocks, CHostKernel& kernel, std::uint32_t count,
                   std::uint32_t& states, std::uint32_t& results) {
    dsp::DxdMeterState* s = nullptr;
    dsp::MeterResult* r = nullptr;
    if (!blocks.Take(count, states, s) || !blocks.Take(count, results, r)) return false;
    const int samples = static_cast<int>(KernelFrame(kernel));
    for (std::uint32_t i = 0; i < count; ++i) dsp::InitDxdMeter(1, samples, &s[i], &r[i]);
    return true;
}

// Asks for the mode as the records hold it: a mode the engine does not know has become PCM there,
// so it is neither DXD nor DSD and gets no meters.
bool IsDxd(const CHostKernel& kernel) {
    return EngineAudioMode(kernel) == dsp::kAudioModeDxd;
}
bool IsDsd(const CHostKernel& kernel) {
    return dsp::IsDsdMode(EngineAudioMode(kernel));
}

// Reports `count` patch words of one table; 63 when the callback stops.
std::int32_t ReportWords(HostResourceCallback callback, void* user, std::uint32_t kind,
                         std::uint32_t direction, std::uint32_t* words, std::uint32_t count,
                         std::uint32_t perIndex = 1) {
    // The callback gets the address of the live engine word together with HostWriteValue, so the
    // pointer is good only until the module's Uninit. With two words per index, index 3 is
    // reported twice, for words 6 and 7. An empty table reports nothing and succeeds.
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::uint32_t k = 0; k < perIndex; ++k) {
            if (callback(user, kind, direction, i, nullptr, HostWriteValue,
                         &words[std::size_t{i} * perIndex + k], kAnyRate) != 0) {
                return kHostEnumerationStopped;
            }
        }
    }
    return kHostOk;
}

// The levels are read before the stamp moves: the other way round the engine could restart its
// peak-holds first and the peaks of the interval just ended would be lost. Each call thus begins a
// new interval. Only a change of the stamp counts, so its wrapping does no harm.
void SynchronizeInto(const float* levels, float* host, std::uint32_t count,
                     std::uint32_t& resetStamp) {
    for (std::uint32_t i = 0; i < count; ++i) {
        host[i] = std::atomic_ref<const float>(levels[i]).load(std::memory_order_relaxed);
    }
    // The engine restarts its peak-holds when it sees the stamp move.
    std::atomic_ref<std::uint32_t>(resetStamp).fetch_add(1, std::memory_order_relaxed);
}

// These prefixes start the message HostNotInitialized prints. The send and return sides of the
// insert patch share one.
constexpr char kInPatch[] = "INPATCH";
constexpr char kInPatchBus[] = "INPATCHBUS";
constexpr char kPreMix[] = "PRE_MIX_OUTPATCH";
constexpr char kPostMix[] = "POST_MIX_OUTPATCH";
constexpr char kOutGain[] = "OutPatchGain";
constexpr char kDirect[] = "DIRECTRECORDPATCH";
constexpr char kInsert[] = "INSERT_PATCH";

}  // namespace

// ---- input patch ----------------------------------------------------------------------------

CHostInPatchModule::CHostInPatchModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), blocks_(kernel) {}

// The blocks are freed by Uninit alone, as their holder's destructor does nothing. Uninit returns
// at once when there is no record, so an earlier explicit call does no harm.
CHostInPatchModule::~CHostInPatchModule() {
    Uninit();
}

std::int32_t CHostInPatchModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->inputPatch != 0) return kHostOk;
    const dsp::MixerRecord* mixer = MixerOf(*kernel_);
    // Answers kHostOutOfMemory also when the mixer is simply not built yet, since its line table
    // is needed below.
    if (mixer == nullptr) return kHostOutOfMemory;
    const std::uint32_t strips = kernel_->StripCount();
    // The stage mask is looked at only here. Whether sums_ exists afterwards decides where the
    // patch words live, so a later change of the mask does not move them.
    const bool sums = (state->stageMask & dsp::kStageInputPatchSum) != 0;
    const auto fail = [this] {
        Release();
        return kHostOutOfMemory;
    };
    std::uint32_t patch = 0, lines = 0, previous = 0, sumTable = 0;
    std::uint32_t* previousTable = nullptr;
    // The plain patch table is taken even when the strips sum several sources, while the larger
    // table is taken only then. A failure anywhere in the chain leaves earlier blocks held, which
    // fail gives back.
    if (!blocks_.Take(1, handle_, record_) || !blocks_.Take(strips, patch, patch_) ||
        !CopyTable(blocks_, *kernel_, mixer->stripLines, strips, lines) ||
        !blocks_.Take(strips, previous, previousTable) ||
        (sums && !blocks_.Take(std::uint64_t{strips} * dsp::kInputPatchSumSourcesPerStrip, sumTable,
                               sums_)) ||
        !MakeHostArray(hostLevels_, strips, 0.0f)) {
        return fail();
    }
    dsp::InputPatchRecord& r = *record_;
    // PCM gets no meter tables, and their handles stay at the zero Take wrote. The meters have to
    // be taken after the record, as their handles go straight into it.
    if (IsDsd(*kernel_)) {
        if (!TakeDsdMeters(blocks_, *kernel_, strips, r.dsdMeterStates, r.meterResults)) {
            return fail();
        }
    } else if (IsDxd(*kernel_)) {
        if (!TakeDxdMeters(blocks_, *kernel_, strips, r.dxdMeterStates, r.meterResults)) {
            return fail();
        }
    }
    FillRecordHeader(r.header, *kernel_, this, sizeof r, kModuleInPatch, routine, strips);
    // Input patches keep their patch words in table1 and the line addresses in table2; the output
    // patch groups have them the other way round. Sources thus stand in table1 and targets in
    // table2.
    r.header.table1 = patch;
    r.header.table2 = lines;
    r.previousSources = previous;
    r.sumSources = sumTable;
    r.levels = LevelsAt(*kernel_, 0);
    r.preMixLines = state->stripPreMixLines;
    // A level table that cannot be mapped does not fail Init: levels_ stays null,
    // SynchronizeLevels then copies nothing and the levels read as 0.
    levels_ = kernel_->Binding().MapObjects<const float>(r.levels, strips);
    strips_ = strips;
    // The state learns of the record only once it is filled; until then a failed Init can be
    // repeated.
    state->inputPatch = handle_;
    return kHostOk;
}

// Nulling sums_ matters beyond tidiness, because PatchWord and EnumParameters choose their table
// by it after the next Init.
void CHostInPatchModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    patch_ = sums_ = nullptr;
    levels_ = nullptr;
    hostLevels_.reset();
    strips_ = 0;
}

std::int32_t CHostInPatchModule::Uninit() {
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    // Another module's record in the slot is left alone, and this one is taken out before its
    // memory is freed.
    if (state != nullptr && state->inputPatch == handle_) state->inputPatch = 0;
    Release();
    return kHostOk;
}

// With summed sources this is the first of the strip's words: for strip 3 it lies 3 *
// kInputPatchSumSourcesPerStrip words in. SetPatch and GetPatch therefore deal with a strip's
// first source; the others are reached through the words EnumParameters reports.
std::uint32_t* CHostInPatchModule::PatchWord(std::uint32_t strip) const {
    return sums_ != nullptr ? sums_ + std::size_t{strip} * dsp::kInputPatchSumSourcesPerStrip
                            : patch_ + strip;
}

std::int32_t CHostInPatchModule::SetPatch(std::uint32_t strip, std::uint32_t value) {
    if (record_ == nullptr) return HostNotInitialized(kInPatch);
    // A strip out of range is ERROR_BAD_ARGUMENTS for the patch words but kHostIndexOutOfRange in
    // GetLevel, and callers can tell the two apart.
    if (strip >= strips_) return ERROR_BAD_ARGUMENTS;
    Publish(*PatchWord(strip), value);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostInPatchModule::GetPatch(std::uint32_t strip, std::uint32_t* value) {
    if (record_ == nullptr) return HostNotInitialized(kInPatch);
    if (strip >= strips_ || value == nullptr) return ERROR_BAD_ARGUMENTS;
    *value = *PatchWord(strip);
    return kHostOk;
}

std::int32_t CHostInPatchModule::SynchronizeLevels() {
    if (record_ == nullptr) return HostNotInitialized(kInPatch);
    if (levels_ != nullptr)
        SynchronizeInto(levels_, hostLevels_.get(), strips_, record_->resetStamp);
    return kHostOk;
}

// Answers the level as the last SynchronizeLevels copied it, 0 before the first one. Asking again
// without synchronizing gives the same value.
std::int32_t CHostInPatchModule::GetLevel(std::uint32_t strip, float* level) {
    if (record_ == nullptr) return HostNotInitialized(kInPatch);
    if (strip >= strips_) return kHostIndexOutOfRange;
    if (level == nullptr) return ERROR_BAD_ARGUMENTS;
    *level = hostLevels_[strip];
    return kHostOk;
}

std::int32_t CHostInPatchModule::EnumParameters(HostResourceCallback callback, void* user) {
    if (record_ == nullptr) return HostNotInitialized(kInPatch);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    // All the sources of a strip are reported under that strip's index, so an index comes up
    // kInputPatchSumSourcesPerStrip times.
    if (sums_ != nullptr) {
        return ReportWords(callback, user, kResourceInputPatch, kDirectionSource, sums_, strips_,
                           dsp::kInputPatchSumSourcesPerStrip);
    }
    return ReportWords(callback, user, kResourceInputPatch, kDirectionSource, patch_, strips_);
}

// ---- input bus patch ------------------------------------------------------------------------

CHostInPatchBusModule::CHostInPatchBusModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), blocks_(kernel) {}

CHostInPatchBusModule::~CHostInPatchBusModule() {
    Uninit();
}

std::int32_t CHostInPatchBusModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->inputPatchBus != 0) return kHostOk;
    const dsp::MixerRecord* mixer = MixerOf(*kernel_);
    // The bus buffers are copied from the mixer's record, so a mixer not yet built ends here
    // before anything is taken.
    if (mixer == nullptr) return kHostOutOfMemory;
    const std::uint32_t buses = kernel_->BusCount();
    std::uint32_t patch = 0, lines = 0;
    // Needs no meters and no host copies: the record, the patch words and the buffer addresses are
    // all this patch holds.
    if (!blocks_.Take(1, handle_, record_) || !blocks_.Take(buses, patch, patch_) ||
        !CopyTable(blocks_, *kernel_, mixer->busBuffers, buses, lines)) {
        Release();
        return kHostOutOfMemory;
    }
    FillRecordHeader(record_->header, *kernel_, this, sizeof *record_, kModuleInPatchBus, routine,
                     buses);
    record_->header.table1 = patch;
    record_->header.table2 = lines;
    buses_ = buses;
    state->inputPatchBus = handle_;
    return kHostOk;
}

// Also runs after a half-finished Init, where some of the pointers are still null; ReleaseAll
// frees just the blocks that were taken.
void CHostInPatchBusModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    patch_ = nullptr;
    buses_ = 0;
}

std::int32_t CHostInPatchBusModule::Uninit() {
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr && state->inputPatchBus == handle_) state->inputPatchBus = 0;
    Release();
    return kHostOk;
}

std::int32_t CHostInPatchBusModule::SetPatch(std::uint32_t bus, std::uint32_t value) {
    if (record_ == nullptr) return HostNotInitialized(kInPatchBus);
    if (bus >= buses_) return ERROR_BAD_ARGUMENTS;
    Publish(patch_[bus], value);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostInPatchBusModule::GetPatch(std::uint32_t bus, std::uint32_t* value) {
    if (record_ == nullptr) return HostNotInitialized(kInPatchBus);
    if (bus >= buses_ || value == nullptr) return ERROR_BAD_ARGUMENTS;
    *value = patch_[bus];
    return kHostOk;
}

std::int32_t CHostInPatchBusModule::EnumParameters(HostResourceCallback callback, void* user) {
    if (record_ == nullptr) return HostNotInitialized(kInPatchBus);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    return ReportWords(callback, user, kResourceInputBusPatch, kDirectionSource, patch_, buses_);
}

// ---- output patch groups --------------------------------------------------------------------

CHostOutPatchGroups::CHostOutPatchGroups(CHostKernel* kernel, const char* prefix,
                                         std::uint32_t resourceKind0,
                                         std::uint32_t dsp::KernelEngineState::*slot0,
                                         std::uint32_t dsp::KernelEngineState::*slot1)
    : CHostServiceModule(kernel),
      prefix_(prefix),
      resourceKind0_(resourceKind0),
      slots_{slot0, slot1},
      blocks_(kernel) {}

// Does not free the engine blocks. The derived destructors call Uninit, at a time when their own
// Forget can still run.
CHostOutPatchGroups::~CHostOutPatchGroups() = default;

// Builds both groups of a patch, with fill supplying what differs: the line table and word136. The
// caller has checked the state and that its slot is empty. Blocks the caller took beforehand
// belong to the same blocks_, so a failure here releases them too.
template <class Fill>
std::int32_t CHostOutPatchGroups::Build(std::uint32_t routine, std::uint32_t count,
                                        std::uint32_t levelStart, Fill fill) {
    dsp::KernelEngineState* state = kernel_->State();
    const bool dxd = IsDxd(*kernel_);
    for (std::uint32_t g = 0; g < 2; ++g) {
        Group& group = groups_[g];
        std::uint32_t patch = 0;
        // A failure in group 1 also undoes group 0, so the patch has both groups or none.
        if (!blocks_.Take(1, group.handle, group.record) ||
            !blocks_.Take(count, patch, group.patch) ||
            !MakeHostArray(group.hostLevels, count, 0.0f)) {
            Release();
            return kHostOutOfMemory;
        }
        dsp::OutputPatchRecord& r = *group.record;
        // In the DSD modes these records get no meters; there the input patch and the output gain
        // hold the DSD ones.
        if (dxd && !TakeDxdMeters(blocks_, *kernel_, count, r.dxdMeterStates, r.meterResults)) {
            Release();
            return kHostOutOfMemory;
        }
        FillRecordHeader(r.header, *kernel_, this, sizeof r, GetKind(), routine, count);
        r.header.table2 = patch;
        // Each group has count words of its own in the level table. With 24 strips and 8 buses the
        // pre-mix groups start at words 0 and 24, the post-mix groups at 48 and 56.
        r.levels = LevelsAt(*kernel_, std::uint64_t{levelStart} + std::uint64_t{g} * count);
        group.levels = kernel_->Binding().MapObjects<const float>(r.levels, count);
        // Runs when the header and the patch handle are in place, and sets table1. Its false means
        // a table could not be had.
        if (!fill(g, r)) {
            Release();
            return kHostOutOfMemory;
        }
    }
    // Count and slots are set after both groups are complete, so no slot names a half-built
    // record.
    count_ = count;
    state->*slots_[0] = groups_[0].handle;
    state->*slots_[1] = groups_[1].handle;
    return kHostOk;
}

// Assigning an empty Group also frees its host levels. Forget then lets the derived class drop
// pointers into the blocks that have just been freed.
void CHostOutPatchGroups::Release() {
    blocks_.ReleaseAll();
    for (Group& group : groups_) group = Group{};
    count_ = 0;
    Forget();
}

std::int32_t CHostOutPatchGroups::Uninit() {
    if (!Ready()) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr) {
        for (std::uint32_t g = 0; g < 2; ++g) {
            // The slots are tested one by one, so a slot that holds another record keeps it while
            // the other is cleared.
            if (state->*slots_[g] == groups_[g].handle) state->*slots_[g] = 0;
        }
    }
    Release();
    return kHostOk;
}

// Answers kHostOk, which is 0, when the call may go on; SetPatch and GetPatch return any other
// answer as it is. Of the flag only 0 is accepted.
std::int32_t CHostOutPatchGroups::CheckGroup(std::uint32_t group, std::uint32_t flag,
                                             std::uint32_t channel) {
    if (!Ready()) return HostNotInitialized(prefix_);
    if (group > 1 || flag != 0 || channel >= count_) return ERROR_BAD_ARGUMENTS;
    return kHostOk;
}

std::int32_t CHostOutPatchGroups::SetPatch(std::uint32_t group, std::uint32_t flag,
                                           std::uint32_t channel, std::uint32_t value) {
    if (const std::int32_t refused = CheckGroup(group, flag, channel)) return refused;
    Publish(groups_[group].patch[channel], value);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostOutPatchGroups::GetPatch(std::uint32_t group, std::uint32_t flag,
                                           std::uint32_t channel, std::uint32_t* value) {
    if (const std::int32_t refused = CheckGroup(group, flag, channel)) return refused;
    if (value == nullptr) return ERROR_BAD_ARGUMENTS;
    *value = groups_[group].patch[channel];
    return kHostOk;
}

std::int32_t CHostOutPatchGroups::GetLevel(std::uint32_t group, std::uint32_t channel,
                                           float* level) {
    // CheckGroup is not used here, because a channel out of range has to answer
    // kHostIndexOutOfRange and there is no flag to test.
    if (!Ready()) return HostNotInitialized(prefix_);
    if (group > 1) return ERROR_BAD_ARGUMENTS;
    if (channel >= count_) return kHostIndexOutOfRange;
    if (level == nullptr) return ERROR_BAD_ARGUMENTS;
    *level = groups_[group].hostLevels[channel];
    return kHostOk;
}

std::int32_t CHostOutPatchGroups::SynchronizeLevels(std::uint32_t group) {
    if (!Ready()) return HostNotInitialized(prefix_);
    if (group > 1) return ERROR_BAD_ARGUMENTS;
    Group& g = groups_[group];
    // Each group has its own stamp in its own record, so synchronizing one leaves the peak-holds
    // of the other running.
    if (g.levels != nullptr) {
        SynchronizeInto(g.levels, g.hostLevels.get(), count_, g.record->resetStamp);
    }
    return kHostOk;
}

std::int32_t CHostOutPatchGroups::EnumParameters(HostResourceCallback callback, void* user) {
    if (!Ready()) return HostNotInitialized(prefix_);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    for (std::uint32_t g = 0; g < 2; ++g) {
        // Group 1 is reported as the kind after resourceKind0_, so the two resource kinds must
        // stay neighbours. A stop in group 0 leaves group 1 unreported.
        const std::int32_t result = ReportWords(callback, user, resourceKind0_ + g,
                                                kDirectionTarget, groups_[g].patch, count_);
        if (result != kHostOk) return result;
    }
    return kHostOk;
}

// ---- pre-mix --------------------------------------------------------------------------------

CHostPreMixOutPatchModule::CHostPreMixOutPatchModule(CHostKernel* kernel)
    : CHostOutPatchGroups(kernel, kPreMix, kResourcePreMixGroup0,
                          &dsp::KernelEngineState::preMixPatch0,
                          &dsp::KernelEngineState::preMixPatch1) {}

// Has to happen here and not in the base class, whose destructor runs when the delay pointers of
// this class are gone.
CHostPreMixOutPatchModule::~CHostPreMixOutPatchModule() {
    Uninit();
}

// delays_ points into a block that Release has already freed, so it is only nulled and not read.
void CHostPreMixOutPatchModule::Forget() {
    delays_ = nullptr;
    hostDelays_.reset();
}

std::int32_t CHostPreMixOutPatchModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->preMixPatch0 != 0) return kHostOk;
    const std::uint32_t strips = kernel_->StripCount();
    std::uint32_t delays = 0;
    // The delays are taken before Build because its callback stores their handle in both records.
    // Up to here the slots of the state are untouched.
    if (!blocks_.Take(strips, delays, delays_) || !MakeHostArray(hostDelays_, strips, 0)) {
        Release();
        return kHostOutOfMemory;
    }
    // Group 0 taps the pre-mix lines, group 1 the main delay lines; both read the strip delays
    // (group 1 only in the DSD modes).
    return Build(routine, strips, 0, [&](std::uint32_t group, dsp::OutputPatchRecord& r) {
        // Both groups name the same delay table, so one SetStripDelay reaches both. In the
        // post-mix records the same word holds the bus partition instead.
        r.word136 = delays;
        // Group 0 refers to the state's own pre-mix table and takes no block for it, while group 1
        // gets a copy of its addresses. Release must therefore not free table1 by way of the
        // record.
        if (group == 0) {
            r.header.table1 = state->stripPreMixLines;
            return true;
        }
        return CopyTable(blocks_, *kernel_, state->stripDelayLines, strips, r.header.table1);
    });
}

std::int32_t CHostPreMixOutPatchModule::SetStripDelay(std::uint32_t strip, std::int32_t delay) {
    if (!Ready()) return HostNotInitialized(kPreMix);
    if (strip >= count_) return ERROR_BAD_ARGUMENTS;
    // Group 0 reads the pre-mix line, the DSD group 1 the main line: the delay must fit both.
    const dsp::KernelEngineState& state = *kernel_->State();
    const std::int64_t ring =
        std::min<std::int64_t>(kernel_->DelayRingLength(), state.preMixRingLength);
    // With a main ring of 8192 samples, a pre-mix ring of 2048 and a period of 256, the longest
    // delay is 2048 - 256 = 1792. A ring shorter than a period makes the limit negative, and then
    // even 0 is refused.
    if (delay < 0 || delay > ring - std::int64_t{KernelFrame(*kernel_)}) return ERROR_BAD_ARGUMENTS;
    // The engine's table holds unsigned words; the test above has ruled out negative values, so
    // the cast keeps the number.
    Publish(delays_[strip], static_cast<std::uint32_t>(delay));
    hostDelays_[strip] = delay;
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostPreMixOutPatchModule::GetStripDelay(std::uint32_t strip, std::int32_t* delay) {
    if (!Ready()) return HostNotInitialized(kPreMix);
    if (strip >= count_ || delay == nullptr) return ERROR_BAD_ARGUMENTS;
    *delay = hostDelays_[strip];
    return kHostOk;
}

// ---- post-mix -------------------------------------------------------------------------------

CHostPostMixOutPatchModule::CHostPostMixOutPatchModule(CHostKernel* kernel)
    : CHostOutPatchGroups(kernel, kPostMix, kResourcePostMixGroup0,
                          &dsp::KernelEngineState::postMixPatch0,
                          &dsp::KernelEngineState::postMixPatch1) {}

CHostPostMixOutPatchModule::~CHostPostMixOutPatchModule() {
    Uninit();
}

std::int32_t CHostPostMixOutPatchModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->postMixPatch0 != 0) return kHostOk;
    // The mixer is asked for its bus table before Build takes anything, so a missing mixer leaves
    // nothing to release.
    const dsp::MixerRecord* mixer = MixerOf(*kernel_);
    if (mixer == nullptr) return kHostOutOfMemory;
    const std::uint32_t buses = kernel_->BusCount();
    const std::uint32_t busTable = mixer->busBuffers;
    // The post-mix levels begin behind the two pre-mix groups of one word per strip each.
    return Build(routine, buses, 2 * kernel_->StripCount(),
                 [&](std::uint32_t, dsp::OutputPatchRecord& r) {
                     r.word136 = buses;  // the partition
                     return CopyTable(blocks_, *kernel_, busTable, buses, r.header.table1);
                 });
}

// The groups have separate partitions, so a border for both takes two calls. An index equal to the
// bus count is accepted and is the value Init sets.
std::int32_t CHostPostMixOutPatchModule::SetBusPartition(std::uint32_t group, std::uint32_t index) {
    if (!Ready()) return HostNotInitialized(kPostMix);
    if (group > 1 || index > count_) return ERROR_BAD_ARGUMENTS;
    Publish(groups_[group].record->word136, index);
    kernel_->SignalUpdate();
    return kHostOk;
}

// ---- output patch gain ----------------------------------------------------------------------

CHostOutPatchGainModule::CHostOutPatchGainModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), blocks_(kernel) {}

CHostOutPatchGainModule::~CHostOutPatchGainModule() {
    Uninit();
}

std::int32_t CHostOutPatchGainModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->outputPatchGain != 0) return kHostOk;
    const std::uint32_t buses = kernel_->BusCount();
    const auto fail = [this] {
        Release();
        return kHostOutOfMemory;
    };
    std::uint32_t table1 = 0, table2 = 0, slots = 0, masterTargets = 0, masterSteps = 0,
                  slotTargets = 0, slotSteps = 0, routers = 0, masterGains = 0, slotGains = 0;
    // The bus buffers come from the state, so this patch can be built without the mixer. The two
    // tables are separate copies of the same addresses. Master targets and gains keep the zeros
    // from Take, which the host's 0.0 matches; the slot gains start at 1.0 and are written below.
    if (!blocks_.Take(1, handle_, record_) ||
        !CopyTable(blocks_, *kernel_, state->busBuffers, buses, table1) ||
        !CopyTable(blocks_, *kernel_, state->busBuffers, buses, table2) ||
        !blocks_.Take(std::uint64_t{buses} * dsp::kOutputSlotsPerBus, slots, slots_) ||
        !blocks_.Take(buses, masterTargets, masterTargets_) ||
        !blocks_.Take(buses, masterSteps, masterSteps_) ||
        !blocks_.Take(buses, slotTargets, slotTargets_) ||
        !blocks_.Take(buses, slotSteps, slotSteps_) || !blocks_.Take(buses, routers, routers_) ||
        !blocks_.Take(buses, masterGains, masterGains_) ||
        !blocks_.Take(buses, slotGains, slotGains_) || !MakeHostArray(hostMaster_, buses, 0.0f) ||
        !MakeHostArray(hostSlot_, buses, 1.0f)) {
        return fail();
    }
    dsp::OutputPatchGainRecord& r = *record_;
    // Only the DSD modes have meters here, and their handles go straight into the record, which
    // therefore has to be taken first.
    if (IsDsd(*kernel_) &&
        !TakeDsdMeters(blocks_, *kernel_, buses, r.dsdMeterStates, r.dsdMeterResults)) {
        return fail();
    }
    FillRecordHeader(r.header, *kernel_, this, sizeof r, kModuleOutPatchGain, routine, buses);
    r.header.table1 = table1;
    r.header.table2 = table2;
    r.outputSlots = slots;
    r.masterTargets = masterTargets;
    r.masterLimits = masterSteps;
    r.slotTargets = slotTargets;
    r.slotLimits = slotSteps;
    r.passThrough = 0;
    // At first all the buses count as gain buses; SetBusPartition can lower the number.
    r.gainBuses = buses;
    r.routerEntries = routers;
    r.masterGains = masterGains;
    r.slotGains = slotGains;
    // Maps the copy made above. Without buses the pointer is not used, as the loop does not run.
    const auto* busBuffers = kernel_->Binding().MapObjects<std::uint32_t>(table1, buses);
    // Slot targets and slot gains both start at 1.0, so there is nothing to ramp at the start. The
    // step limits get the cap in place of the zeros from Take.
    for (std::uint32_t b = 0; b < buses; ++b) {
        masterSteps_[b] = kHostMaxRampStep;
        slotTargets_[b] = 1.0f;
        slotSteps_[b] = kHostMaxRampStep;
        slotGains_[b] = 1.0f;
        // The entry carries the bus's buffer address, its kind and its number. IdentifyBuffer
        // later recognizes a bus by the address of this entry, not by the buffer in it.
        routers_[b] = dsp::LiveEntry{busBuffers[b], 0, 0, 0, 0, kOffsetStudioOutputBus, b};
    }
    buses_ = buses;
    state->outputPatchGain = handle_;
    return kHostOk;
}

// The host gains are dropped as well, so a later Init starts again from master 0 and slot gain 1.
void CHostOutPatchGainModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    slots_ = nullptr;
    masterTargets_ = masterSteps_ = masterGains_ = nullptr;
    slotTargets_ = slotSteps_ = slotGains_ = nullptr;
    routers_ = nullptr;
    hostMaster_.reset();
    hostSlot_.reset();
    buses_ = 0;
}

std::int32_t CHostOutPatchGainModule::Uninit() {
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr && state->outputPatchGain == handle_) state->outputPatchGain = 0;
    Release();
    return kHostOk;
}

// The slot comes first here, the bus first in the slot gain calls. A bus's slots lie side by side,
// so bus 2 and slot 1 mean word 2 * kOutputSlotsPerBus + 1, the layout that the mixer's
// SetBusPointers steps through for kind 1.
std::int32_t CHostOutPatchGainModule::SetOutputSlot(std::uint32_t slot, std::uint32_t bus,
                                                    std::uint32_t value) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (slot >= dsp::kOutputSlotsPerBus || bus >= buses_) return ERROR_BAD_ARGUMENTS;
    Publish(slots_[std::size_t{bus} * dsp::kOutputSlotsPerBus + slot], value);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostOutPatchGainModule::GetOutputSlot(std::uint32_t slot, std::uint32_t bus,
                                                    std::uint32_t* value) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (slot >= dsp::kOutputSlotsPerBus || bus >= buses_ || value == nullptr) {
        return ERROR_BAD_ARGUMENTS;
    }
    *value = slots_[std::size_t{bus} * dsp::kOutputSlotsPerBus + slot];
    return kHostOk;
}

std::int32_t CHostOutPatchGainModule::SetMasterGainRamped(std::uint32_t bus, float gain,
                                                          std::uint32_t rampLength) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (bus >= buses_) return kHostIndexOutOfRange;
    // The ramp starts from the gain reached, not from the last target. From 0 to 1 over 2000
    // samples the step is 0.0005; over 1000 samples 0.001 is cut to 0.0008 and the ramp takes 1250
    // samples.
    const float current = std::atomic_ref<float>(masterGains_[bus]).load(std::memory_order_relaxed);
    Publish(masterSteps_[bus], HostRampStep(gain, current, rampLength));
    Publish(masterTargets_[bus], gain);
    hostMaster_[bus] = gain;
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostOutPatchGainModule::GetMasterGain(std::uint32_t bus, float* gain) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (bus >= buses_) return kHostIndexOutOfRange;
    if (gain == nullptr) return ERROR_BAD_ARGUMENTS;
    *gain = hostMaster_[bus];
    return kHostOk;
}

std::int32_t CHostOutPatchGainModule::SetOutputSlotGainRamped(std::uint32_t bus, std::uint32_t slot,
                                                              float gain,
                                                              std::uint32_t rampLength) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    // There is one slot gain per bus, not one for each of its output slots, so slot 0 is the only
    // number accepted and the arrays are indexed by bus alone.
    if (bus >= buses_ || slot != 0) return kHostIndexOutOfRange;
    const float current = std::atomic_ref<float>(slotGains_[bus]).load(std::memory_order_relaxed);
    Publish(slotSteps_[bus], HostRampStep(gain, current, rampLength));
    Publish(slotTargets_[bus], gain);
    hostSlot_[bus] = gain;
    kernel_->SignalUpdate();
    return kHostOk;
}

// Answers the target kept on the host, which is 1 until it is first set; how far the ramp has come
// is not told.
std::int32_t CHostOutPatchGainModule::GetOutputSlotGain(std::uint32_t bus, std::uint32_t slot,
                                                        float* gain) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (bus >= buses_ || slot != 0) return kHostIndexOutOfRange;
    if (gain == nullptr) return ERROR_BAD_ARGUMENTS;
    *gain = hostSlot_[bus];
    return kHostOk;
}

// The flag is passed on as given, while the index may go up to the bus count. Both words are
// published under one signal.
std::int32_t CHostOutPatchGainModule::SetBusPartition(std::uint32_t index, std::uint32_t flag) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (index > buses_) return ERROR_BAD_ARGUMENTS;
    Publish(record_->passThrough, flag);
    Publish(record_->gainBuses, index);
    kernel_->SignalUpdate();
    return kHostOk;
}

// The address is only compared and not read, so any pointer may be asked about, null included. It
// must be the very start of a router entry in this process, as EnumParameters reports it. With no
// match the answer is kind 7 and index 0, still with kHostOk.
std::int32_t CHostOutPatchGainModule::IdentifyBuffer(const void* address, std::uint32_t* kind,
                                                     std::uint32_t* index) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (kind == nullptr || index == nullptr) return ERROR_BAD_ARGUMENTS;
    *kind = 7;
    *index = 0;
    for (std::uint32_t b = 0; b < buses_; ++b) {
        if (address == &routers_[b]) {
            *kind = kOffsetStudioOutputBus;
            *index = b;
            break;
        }
    }
    return kHostOk;
}

std::int32_t CHostOutPatchGainModule::EnumParameters(HostResourceCallback callback, void* user) {
    if (record_ == nullptr) return HostNotInitialized(kOutGain);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    // Slots are reported first, kOutputSlotsPerBus times per bus index, and a stop among them also
    // skips the router entries.
    const std::int32_t result = ReportWords(callback, user, kResourceOutputSlot, kDirectionTarget,
                                            slots_, buses_, dsp::kOutputSlotsPerBus);
    if (result != kHostOk) return result;
    // Here the callback gets the entry itself, with no word and no write function, unlike the slot
    // reports above.
    for (std::uint32_t b = 0; b < buses_; ++b) {
        if (callback(user, kResourceStudioOutputBus, kDirectionRouterEntry, b, &routers_[b],
                     nullptr, nullptr, kAnyRate) != 0) {
            return kHostEnumerationStopped;
        }
    }
    return kHostOk;
}

// ---- direct record --------------------------------------------------------------------------

CHostDirectRecordPatchModule::CHostDirectRecordPatchModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), blocks_(kernel) {}

CHostDirectRecordPatchModule::~CHostDirectRecordPatchModule() {
    Uninit();
}

// Needs neither the mixer nor a line table: both tables are patch words, one per strip, and start
// at 0.
std::int32_t CHostDirectRecordPatchModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->directRecordPatch != 0) return kHostOk;
    const std::uint32_t strips = kernel_->StripCount();
    std::uint32_t inputs = 0, outputs = 0;
    if (!blocks_.Take(1, handle_, record_) || !blocks_.Take(strips, inputs, inputs_) ||
        !blocks_.Take(strips, outputs, outputs_)) {
        Release();
        return kHostOutOfMemory;
    }
    FillRecordHeader(record_->header, *kernel_, this, sizeof *record_, kModuleDirectRecordPatch,
                     routine, strips);
    // Sources in table1 and targets in table2, which agrees with the directions EnumParameters
    // reports.
    record_->header.table1 = inputs;
    record_->header.table2 = outputs;
    strips_ = strips;
    state->directRecordPatch = handle_;
    return kHostOk;
}

void CHostDirectRecordPatchModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    inputs_ = outputs_ = nullptr;
    strips_ = 0;
}

std::int32_t CHostDirectRecordPatchModule::Uninit() {
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr && state->directRecordPatch == handle_) state->directRecordPatch = 0;
    Release();
    return kHostOk;
}

std::int32_t CHostDirectRecordPatchModule::SetEntry(std::uint32_t side, std::uint32_t strip,
                                                    std::uint32_t value) {
    if (record_ == nullptr) return HostNotInitialized(kDirect);
    if (strip >= strips_) return ERROR_BAD_ARGUMENTS;
    // Side 0 means the outputs and any other number the inputs; GetEntry chooses the same way, so
    // a value is read back with the side it was set with.
    Publish((side != 0 ? inputs_ : outputs_)[strip], value);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostDirectRecordPatchModule::GetEntry(std::uint32_t side, std::uint32_t strip,
                                                    std::uint32_t* value) {
    if (record_ == nullptr) return HostNotInitialized(kDirect);
    if (strip >= strips_ || value == nullptr) return ERROR_BAD_ARGUMENTS;
    *value = (side != 0 ? inputs_ : outputs_)[strip];
    return kHostOk;
}

std::int32_t CHostDirectRecordPatchModule::EnumParameters(HostResourceCallback callback,
                                                          void* user) {
    if (record_ == nullptr) return HostNotInitialized(kDirect);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    // The inputs are reported before the outputs, under a kind of their own, so a strip's index
    // comes up once in each.
    const std::int32_t result =
        ReportWords(callback, user, kResourceDirectRecordIn, kDirectionSource, inputs_, strips_);
    if (result != kHostOk) return result;
    return ReportWords(callback, user, kResourceDirectRecordOut, kDirectionTarget, outputs_,
                       strips_);
}

// ---- insert patch ---------------------------------------------------------------------------

CHostInsertPatchModule::CHostInsertPatchModule(CHostKernel* kernel, Side side)
    : CHostServiceModule(kernel), side_(side), blocks_(kernel) {}

CHostInsertPatchModule::~CHostInsertPatchModule() {
    Uninit();
}

// Gives the member of the state that belongs to this side. Init, Uninit and the test for an
// existing record all go through it, so the send and the return module cannot touch each other's
// slot.
std::uint32_t dsp::KernelEngineState::*CHostInsertPatchModule::Slot() const {
    return side_ == Side::Send ? &dsp::KernelEngineState::insertSend
                               : &dsp::KernelEngineState::insertReturn;
}

std::int32_t CHostInsertPatchModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->*Slot() != 0) return kHostOk;
    const bool send = side_ == Side::Send;
    // Everything that is counted per channel below depends on the side: with 24 strips and 8 buses
    // the send module has 24 entries in each table and the return module 8.
    const std::uint32_t count = send ? kernel_->StripCount() : kernel_->BusCount();
    // The send side taps and refills the strip lines, the return side the bus buffers.
    const std::uint32_t source = send ? state->stripDelayLines : state->busBuffers;
    std::uint32_t lines = 0, targets = 0, sources = 0;
    // One failed step gives back all the blocks. The line addresses are a snapshot of the state's
    // table at this moment.
    if (!blocks_.Take(1, handle_, record_) || !CopyTable(blocks_, *kernel_, source, count, lines) ||
        !blocks_.Take(count, targets, sendTargets_) ||
        !blocks_.Take(count, sources, returnSources_)) {
        Release();
        return kHostOutOfMemory;
    }
    FillRecordHeader(record_->header, *kernel_, this, sizeof *record_, GetKind(), routine, count);
    // Both tables are the same block, because the stage reads from and writes back to the same
    // lines. It is held once in blocks_ and so freed once.
    record_->header.table1 = lines;
    record_->header.table2 = lines;
    record_->sendTargets = targets;
    record_->returnSources = sources;
    record_->mode = 0;
    count_ = count;
    state->*Slot() = handle_;
    return kHostOk;
}

void CHostInsertPatchModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    sendTargets_ = returnSources_ = nullptr;
    count_ = 0;
}

// The handle is compared before the slot is cleared, so a record that another module put there
// survives.
std::int32_t CHostInsertPatchModule::Uninit() {
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    if (state != nullptr && state->*Slot() == handle_) state->*Slot() = 0;
    Release();
    return kHostOk;
}

// The mode goes to the engine unchecked and unchanged; Init starts it at 0.
std::int32_t CHostInsertPatchModule::SetInsertMode(std::uint32_t mode) {
    if (record_ == nullptr) return HostNotInitialized(kInsert);
    Publish(record_->mode, mode);
    kernel_->SignalUpdate();
    return kHostOk;
}

// There is no host copy of the mode: the answer comes from the engine's record.
std::int32_t CHostInsertPatchModule::GetInsertMode(std::uint32_t* mode) {
    if (record_ == nullptr) return HostNotInitialized(kInsert);
    if (mode == nullptr) return ERROR_BAD_ARGUMENTS;
    *mode = record_->mode;
    return kHostOk;
}

std::int32_t CHostInsertPatchModule::EnumParameters(HostResourceCallback callback, void* user) {
    if (record_ == nullptr) return HostNotInitialized(kInsert);
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    const bool send = side_ == Side::Send;
    // Each side has its own pair of resource kinds, so the callback can tell send from return
    // although the indices overlap. Targets come first, and a stop there leaves the sources
    // unreported.
    const std::int32_t result =
        ReportWords(callback, user, send ? kResourceInsertSendTarget : kResourceInsertReturnTarget,
                    kDirectionTarget, sendTargets_, count_);
    if (result != kHostOk) return result;
    return ReportWords(callback, user,
                       send ? kResourceInsertSendSource : kResourceInsertReturnSource,
                       kDirectionSource, returnSources_, count_);
}

}  // namespace kivo
