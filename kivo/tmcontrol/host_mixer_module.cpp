/*
 * Builds the engine's mixer record and its tables in engine memory and changes them while the
 * engine runs. Init takes the blocks and the host copies, fills them and then puts the record's
 * handle in the kernel state. The setters check their indices, publish to the engine's table, keep
 * a host copy where a getter needs one and signal the kernel; gain, delay, routing and group are
 * read back from those copies. Skip rows exist twice, and Link and the purge keep the two alike
 * under the module's lock. Calls work only between a successful Init and Uninit, which clears the
 * state's handle before freeing the blocks.
 */
#include "kivo/tmcontrol/host_mixer_module.h"

#include <algorithm>
#include <atomic>

#include "dsp/kernel/patches.h"

namespace kivo {
namespace {

constexpr char kPrefix[] = "MIXER";

// Modes 1 and 2 pick routing and DSD; any other number, 0 and 7 alike, becomes the matrix mode and
// is not refused. Init and SetMixingMode both translate here, while mixingMode_ keeps the number
// as given, so GetMixingMode still answers 7.
std::uint32_t EngineMixingMode(std::uint32_t mode) {
    switch (mode) {
        case 1:
            return dsp::kMixingModeRouting;
        case 2:
            return dsp::kMixingModeDsd;
        default:
            return dsp::kMixingModeMatrix;
    }
}

// A word the engine reads while the host writes it.
template <class T>
void Publish(T& word, T value) {
    // The store is atomic but relaxed: a reader sees the old or the new word whole, yet two words
    // published one after the other may be seen in either order.
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

}  // namespace

CHostMixerModule::CHostMixerModule(CHostKernel* kernel)
    : CHostServiceModule(kernel), blocks_(kernel) {}

// CHostRecordBlocks frees nothing in its own destructor, so the engine blocks go back through
// Uninit. The kernel must still be alive here if the module holds a record.
CHostMixerModule::~CHostMixerModule() {
    Uninit();
}

std::int32_t CHostMixerModule::Init(std::uint32_t routine) {
    dsp::KernelEngineState* state = kernel_->State();
    if (state == nullptr) return kHostNotInitialized;
    if (state->mixer != 0) return kHostOk;
    const std::uint32_t strips = kernel_->StripCount();
    const std::uint32_t buses = kernel_->BusCount();
    // Skip-row distances are bytes.
    if (buses > dsp::kMaxMixerBuses) return ERROR_BAD_ARGUMENTS;
    // The strip count is widened first so that the products cannot wrap in 32 bits. 64 strips and
    // 16 buses give 1024 crosspoints and 64 * 17 = 1088 row entries: the skip rows and the current
    // gains have one entry more per strip than the other tables.
    const std::uint64_t crosspoints = std::uint64_t{strips} * buses;
    const std::uint64_t rows = std::uint64_t{strips} * (buses + 1);
    // The current gains are the largest table, so this one test covers the crosspoint tables as
    // well. Take would refuse such a size too, but as kHostOutOfMemory, where this is an argument
    // error.
    if (rows * sizeof(float) > UINT32_MAX) return ERROR_BAD_ARGUMENTS;

    CHostAllocatorBinding& binding = kernel_->Binding();
    // Both source tables are mapped before anything is allocated, so a failure here needs no
    // Release. A null mapping counts only when the table should have entries; a kernel without
    // strips or buses still gets a mixer.
    const auto* stateLines = binding.MapObjects<std::uint32_t>(state->stripDelayLines, strips);
    const auto* stateBuses = binding.MapObjects<std::uint32_t>(state->busBuffers, buses);
    if ((strips != 0 && stateLines == nullptr) || (buses != 0 && stateBuses == nullptr)) {
        return kHostOutOfMemory;
    }

    // EngineRow and HostRow calculate with buses_, so the counts must be set before the rows are
    // cleared below. Release puts them back to 0 on failure.
    strips_ = strips;
    buses_ = buses;
    const auto fail = [this] {
        Release();
        return kHostOutOfMemory;
    };
    std::uint32_t lines = 0, busTable = 0, targets = 0, steps = 0, outputs = 0, delays = 0,
                  skip = 0, routing = 0, groups = 0, current = 0;
    std::uint32_t* lineCopy = nullptr;
    std::uint32_t* busCopy = nullptr;
    // The chain stops at the first refusal, with some blocks held and some pointers set, so
    // leaving has to go through fail. A table of no entries is no refusal: its handle is 0 and its
    // pointer null.
    if (!blocks_.Take(1, handle_, record_) || !blocks_.Take(strips, lines, lineCopy) ||
        !blocks_.Take(buses, busTable, busCopy) || !blocks_.Take(crosspoints, targets, targets_) ||
        !blocks_.Take(crosspoints, steps, steps_) || !blocks_.Take(buses, outputs, busOutputs_) ||
        !blocks_.Take(crosspoints, delays, delays_) || !blocks_.Take(rows, skip, skip_) ||
        !blocks_.Take(strips, routing, routing_) || !blocks_.Take(strips, groups, groups_) ||
        !blocks_.Take(rows, current, current_) || !MakeHostArray(hostTargets_, crosspoints, 0.0f) ||
        !MakeHostArray(hostDelays_, crosspoints, 0) ||
        !MakeHostArray<std::uint8_t>(hostSkip_, rows, 0) ||
        !MakeHostArray(hostRouting_, strips, -1) || !MakeHostArray(hostGroups_, strips, -1)) {
        return fail();
    }

    dsp::MixerRecord& r = *record_;
    r.size = sizeof(dsp::MixerRecord);
    r.kind = 1;
    r.routine = routine;
    r.strips = strips;
    r.stripLines = lines;
    r.buses = buses;
    r.busBuffers = busTable;
    r.owner = kernel_->OwnerWord(this);
    r.state = kernel_->StateHandle();
    r.blocksPerPeriod = kernel_->GroupsPerFrame();
    r.reciprocalPeriod = 1.0f / static_cast<float>(KernelFrame(*kernel_));
    r.audioModeValue = EngineAudioMode(*kernel_);
    r.targetGains = targets;
    r.stepLimits = steps;
    r.busOutputs = outputs;
    r.delays = delays;
    r.skipTable = skip;
    r.routing = routing;
    r.groups = groups;
    // The partition starts at the bus count, which is also the highest index SetBusPartition
    // accepts.
    r.mainBuses = buses;
    // Release leaves mixingMode_ alone, so an Init after Uninit carries on with the mode last set.
    r.mixingMode = EngineMixingMode(mixingMode_);
    r.currentGains = current;

    // The record gets its own copies of the line and buffer addresses; a later change to the
    // kernel's tables would not reach them.
    if (strips != 0) std::copy(stateLines, stateLines + strips, lineCopy);
    if (buses != 0) std::copy(stateBuses, stateBuses + buses, busCopy);
    std::fill(steps_, steps_ + crosspoints, kHostMaxRampStep);
    // The zeros from Take do not make an empty row: the purge takes a row as empty when its first
    // byte is at least buses_, so ClearSkipRow has to write it. Routing and group need -1 because
    // 0 would name bus or group 0.
    for (std::uint32_t s = 0; s < strips; ++s) {
        dsp::ClearSkipRow(EngineRow(s), buses);
        dsp::ClearSkipRow(HostRow(s), buses);
        routing_[s] = -1;
        groups_[s] = -1;
    }
    // Set last, so that a failure above leaves the state without a mixer and Init can be tried
    // again.
    state->mixer = handle_;
    return kHostOk;
}

// Takes no lock, because Uninit calls it with lock_ held and the mutex is not recursive. The
// pointers are nulled since their blocks are gone, and a null record_ is what makes later calls
// answer that the module is not initialized.
void CHostMixerModule::Release() {
    blocks_.ReleaseAll();
    handle_ = 0;
    record_ = nullptr;
    targets_ = steps_ = current_ = nullptr;
    delays_ = routing_ = groups_ = nullptr;
    skip_ = nullptr;
    busOutputs_ = nullptr;
    hostTargets_.reset();
    hostDelays_.reset();
    hostSkip_.reset();
    hostRouting_.reset();
    hostGroups_.reset();
    strips_ = buses_ = 0;
}

std::int32_t CHostMixerModule::Uninit() {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return kHostOk;
    dsp::KernelEngineState* state = kernel_->State();
    // Cleared before the blocks are freed, so that the state does not name freed memory, and only
    // while it holds this module's handle.
    if (state != nullptr && state->mixer == handle_) state->mixer = 0;
    Release();
    return kHostOk;
}

// The caller holds lock_ and has checked both indices. Changing both rows together is what lets
// the purge work on the host's row and copy the result to the engine's.
void CHostMixerModule::Link(std::uint32_t strip, std::uint32_t bus, bool linked) {
    dsp::UpdateActiveCrosspoint(EngineRow(strip), buses_, bus, linked);
    dsp::UpdateActiveCrosspoint(HostRow(strip), buses_, bus, linked);
}

std::int32_t CHostMixerModule::SetGainRamped(std::uint32_t strip, std::uint32_t bus, float gain,
                                             std::uint32_t rampLength) {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    const std::size_t xp = Crosspoint(strip, bus);
    // Rows of current gains are one entry longer than rows of targets: with 16 buses, strip 2 and
    // bus 3 mean entry 2 * 17 + 3 = 37 here but 2 * 16 + 3 = 35 for xp.
    const float current = std::atomic_ref<float>(current_[std::size_t{strip} * (buses_ + 1) + bus])
                              .load(std::memory_order_relaxed);
    // The step starts from the gain the engine has reached, so a change in mid-ramp continues from
    // there. From 0.25 to 0.5 over 1000 samples it is 0.00025; over 100 samples 0.0025 is cut to
    // 0.0008, and the ramp takes about 313 samples instead.
    Publish(steps_[xp], HostRampStep(gain, current, rampLength));
    Publish(targets_[xp], gain);
    hostTargets_[xp] = gain;
    // A zero gain stays linked until the engine has ramped it down and a purge ran.
    if (gain != 0.0f) Link(strip, bus, true);
    kernel_->SignalUpdate();
    return kHostOk;
}

// Answers the target last set, not the gain the engine has reached on its way there.
std::int32_t CHostMixerModule::GetGain(std::uint32_t strip, std::uint32_t bus, float* gain) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    if (gain == nullptr) return ERROR_BAD_ARGUMENTS;
    *gain = hostTargets_[Crosspoint(strip, bus)];
    return kHostOk;
}

std::int32_t CHostMixerModule::SetDelay(std::uint32_t strip, std::uint32_t bus,
                                        std::int32_t delay) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    // The engine reads one period ending `delay` samples back in the ring: a negative delay
    // would read ahead of what was written, a longer one past the oldest period kept.
    const std::int64_t longest =
        std::int64_t{kernel_->DelayRingLength()} - std::int64_t{KernelFrame(*kernel_)};
    // With a ring of 4096 samples and a period of 256 the longest delay is 3840. The signed 64-bit
    // difference goes negative for a ring shorter than a period, and then no delay passes.
    if (delay < 0 || delay > longest) return ERROR_BAD_ARGUMENTS;
    const std::size_t xp = Crosspoint(strip, bus);
    Publish(delays_[xp], delay);
    hostDelays_[xp] = delay;
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::GetDelay(std::uint32_t strip, std::uint32_t bus,
                                        std::int32_t* delay) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    if (delay == nullptr) return ERROR_BAD_ARGUMENTS;
    *delay = hostDelays_[Crosspoint(strip, bus)];
    return kHostOk;
}

std::int32_t CHostMixerModule::GetMixerType(std::uint32_t* strips, std::uint32_t* buses) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (strips != nullptr) *strips = strips_;
    if (buses != nullptr) *buses = buses_;
    return kHostOk;
}

std::int32_t CHostMixerModule::GetAllocation(std::uint32_t allocationClass, std::uint32_t* inputs,
                                             std::uint32_t* buses) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (allocationClass >= kAllocationClasses) return ERROR_BAD_ARGUMENTS;
    std::uint32_t strips = 0;
    std::uint32_t outputs = 0;
    // The kernel fills locals because either of the caller's pointers may be null; the two null
    // arguments stand for figures this call does not return.
    kernel_->GetStatistics(allocationClass, nullptr, &strips, nullptr, &outputs);
    if (inputs != nullptr) *inputs = strips;
    if (buses != nullptr) *buses = outputs;
    return kHostOk;
}

// Changes the link alone and leaves the gain as it is. A crosspoint linked here with a zero target
// and a zero engine gain is unlinked again by the next purge.
std::int32_t CHostMixerModule::UpdateActiveCrosspoint(std::uint32_t strip, std::uint32_t bus,
                                                      bool linked) {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    Link(strip, bus, linked);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::IsCrosspointActive(std::uint32_t strip, std::uint32_t bus,
                                                  std::uint32_t* active) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (!InRange(strip, bus)) return kHostIndexOutOfRange;
    if (active == nullptr) return ERROR_BAD_ARGUMENTS;
    *active = dsp::IsCrosspointActive(HostRow(strip), buses_, bus) ? 1 : 0;
    return kHostOk;
}

std::int32_t CHostMixerModule::SetMixingMode(std::uint32_t mode) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    mixingMode_ = mode;
    Publish(record_->mixingMode, EngineMixingMode(mode));
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::GetMixingMode(std::uint32_t* mode) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (mode == nullptr) return ERROR_BAD_ARGUMENTS;
    *mode = mixingMode_;
    return kHostOk;
}

std::int32_t CHostMixerModule::SetRoutingMixing(std::uint32_t strip, std::int32_t bus) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (strip >= strips_) return kHostIndexOutOfRange;
    // -1 is let through before the range test, and the sign is tested before the cast, so other
    // negative values are refused.
    if (bus != -1 && (bus < 0 || static_cast<std::uint32_t>(bus) >= buses_)) {
        return kHostIndexOutOfRange;
    }
    Publish(routing_[strip], bus);
    hostRouting_[strip] = bus;
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::GetRoutingMixing(std::uint32_t strip, std::int32_t* bus) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (strip >= strips_) return kHostIndexOutOfRange;
    if (bus == nullptr) return ERROR_BAD_ARGUMENTS;
    *bus = hostRouting_[strip];
    return kHostOk;
}

std::int32_t CHostMixerModule::SetStripGroup(std::uint32_t strip, std::int32_t group) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (strip >= strips_) return kHostIndexOutOfRange;
    // Group numbers share the range of the buses: with 8 buses, 0 to 7 and -1 pass.
    if (group != -1 && (group < 0 || static_cast<std::uint32_t>(group) >= buses_)) {
        return kHostIndexOutOfRange;
    }
    Publish(groups_[strip], group);
    hostGroups_[strip] = group;
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::GetStripGroup(std::uint32_t strip, std::int32_t* group) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (strip >= strips_) return kHostIndexOutOfRange;
    if (group == nullptr) return ERROR_BAD_ARGUMENTS;
    *group = hostGroups_[strip];
    return kHostOk;
}

std::int32_t CHostMixerModule::SetBusPointers(std::uint32_t kind, std::uint32_t firstBus,
                                              std::uint32_t lastBus) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    // Both ends belong to the range, so a single bus is given twice. A mixer without buses refuses
    // every range here.
    if (firstBus > lastBus || lastBus >= buses_) return kHostIndexOutOfRange;
    const dsp::KernelEngineState& state = *kernel_->State();
    CHostAllocatorBinding& binding = kernel_->Binding();
    // Where bus b points: the record's table start plus b entries of `stride` bytes.
    std::uint32_t table = 0;
    std::uint32_t stride = 0;
    if (kind == 1) {
        const auto* gain = binding.MapObjects<dsp::OutputPatchGainRecord>(state.outputPatchGain);
        // The patch's own count bounds its table; an address for a bus past it would point outside
        // the table.
        if (gain == nullptr || gain->header.count <= lastBus) return ERROR_BAD_ARGUMENTS;
        table = gain->outputSlots;
        stride = dsp::kOutputSlotsPerBus * sizeof(std::uint32_t);
    } else if (kind == 2) {
        const auto* postMix = binding.MapObjects<dsp::OutputPatchRecord>(state.postMixPatch0);
        if (postMix == nullptr || postMix->header.count <= lastBus) return ERROR_BAD_ARGUMENTS;
        table = postMix->header.table2;
        stride = sizeof(std::uint32_t);
    } else {
        return ERROR_BAD_ARGUMENTS;
    }
    if (table == 0) return ERROR_BAD_ARGUMENTS;
    // Entries outside the range end at 0, so an earlier range does not add to this one. Kind 2
    // with buses 2 to 3 gives table + 8 and table + 12. These are addresses worked out now;
    // building the patch record anew does not refresh them.
    for (std::uint32_t b = 0; b < buses_; ++b) Publish(busOutputs_[b], 0u);
    for (std::uint32_t b = firstBus; b <= lastBus; ++b) {
        Publish(busOutputs_[b], table + b * stride);
    }
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::SetBusPartition(std::uint32_t index) {
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    if (index > buses_) return ERROR_BAD_ARGUMENTS;
    Publish(record_->mainBuses, index);
    kernel_->SignalUpdate();
    return kHostOk;
}

std::int32_t CHostMixerModule::PurgeSilentCrosspoints() {
    std::lock_guard<std::mutex> hold(lock_);
    if (record_ == nullptr) return HostNotInitialized(kPrefix);
    // Skip rows and rows of current gains share this length of buses_ + 1 entries, while the
    // host's targets lie buses_ apart.
    const std::size_t row = std::size_t{buses_} + 1;
    std::uint32_t purged = 0;
    // The host's rows decide; a row that changed is copied whole to the engine's.
    for (std::uint32_t s = 0; s < strips_; ++s) {
        std::uint8_t* host = HostRow(s);
        if (host[0] >= buses_) continue;  // nothing linked
        // Targets come from the host copy, the gains reached from the engine's table. A zero
        // target alone is not enough: unlinking in mid-ramp would take the crosspoint from the
        // engine's visits before it is silent.
        const std::uint32_t n = dsp::PurgeSilentCrosspoints(
            host, hostTargets_.get() + std::size_t{s} * buses_, current_ + s * row, 1, buses_);
        if (n == 0) continue;
        std::uint8_t* engine = EngineRow(s);
        // Unlinking one crosspoint can change the distances stored for others, so the whole row is
        // copied, through Publish because the engine may be reading it.
        for (std::size_t i = 0; i < row; ++i) Publish(engine[i], host[i]);
        purged += n;
    }
    if (purged != 0) kernel_->SignalUpdate();
    return kHostOk;
}

}  // namespace kivo
