#include "vorak/engine_master.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "dsp/kernel/mixer.h"
#include "dsp/pellix/pellix.h"
#include "dsp/pellix/pellix_filters.h"
#include "platform/rtx/affinity.h"
#include "platform/rtx/priority.h"
#include "platform/rtx/trace.h"
#include "platform/sync/affinity.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/futex_word.h"
#include "platform/sync/wait.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/hardware.h"
#include "vorak/monotonic_deadline.h"
#include "vorak/nic_driver_export.h"
#include "vorak/perf_measure.h"

namespace vorak {
namespace {

constexpr ULONG kTraceMasterWake = 600;
constexpr ULONG kTraceBackground = 602;
// With nothing waiting for it, the background thread still collects replaced plans and looks
// for new background routines this often (about 11 ms at 64 samples and 48 kHz).
constexpr std::uint32_t kBackgroundSweepPeriods = 8;
constexpr std::size_t kMasterStackSize = 1 << 20;
constexpr DWORD kSilenceCountLimit = 2;
constexpr DWORD_PTR kKernelProcessors = (DWORD_PTR{1} << kMaxWorkingThreads) - 1;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int LowestProcessor(DWORD_PTR mask) {
    return mask == 0 ? -1 : std::countr_zero(static_cast<std::uint64_t>(mask));
}

// The processor a thread that starts the engine from `mask` belongs on: the lowest one that the
// calling thread may run on, so that a pinned caller keeps the master beside it.
unsigned ChooseMasterProcessor(DWORD_PTR mask) {
    DWORD_PTR allowed = mask & kKernelProcessors;
    if (allowed == 0) allowed = mask;
    if (const auto own = platform::GetThreadAffinityMask(platform::CurrentThreadRef())) {
        if ((*own & allowed) != 0) allowed &= *own;
    }
    const int lowest = LowestProcessor(allowed);
    return lowest < 0 ? 0 : static_cast<unsigned>(lowest);
}

// A thread pinned where the plan says, or where it may run if the processor is not the
// process's to use: the work is the same, only its placement suffers.
void Pin(platform::Thread& thread, unsigned processor, const char* what) {
    if (!platform::rtx::PinThreadToProcessor(thread.Ref(), processor)) {
        VorakPrint("%s cannot be pinned to Core %u\n", what, processor);
    }
}

// The longest frame every DSD format can be decimated for.
std::uint32_t MaxDxdFrameLength() {
    std::uint32_t limit = UINT32_MAX;
    for (std::uint32_t format = dsp::kAudioModeDsd64; format <= dsp::kAudioModeDsd256; ++format) {
        limit = std::min(limit, dsp::MaxDsdDecimationSamples(format));
    }
    return limit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Working thread

HRESULT CNativeAudioEngineWorkingThread::Start(unsigned core, dsp::KernelEngineInstance* instance,
                                               bool synchronous, CFramePlans::Slot* slot) {
    core_ = static_cast<int>(core);
    instance_ = instance;
    slot_ = slot;
    if (synchronous) {
        VorakPrint("Audio Engine Working Thread will run synchronously from calling thread; on "
                   "Core %d\n",
                   core_);
        return S_OK;
    }
    running_.store(true, std::memory_order_release);
    thread_ = platform::Thread::Start(
        [this] { return ThreadProc(); },
        platform::ThreadOptions().Suspended().StackSize(kStackSize).Name("engine worker"));
    if (!thread_) {
        running_.store(false, std::memory_order_release);
        VorakPrint("[ CNativeAudioEngineWorkingThread[%d]: CreateThread FAIL ]\n", core_);
        return E_FAIL;
    }
    Pin(*thread_, core, "Audio Engine Working Thread");
    platform::rtx::SetRealTimePriority(thread_->Ref(), kPriority);
    thread_->Resume();
    return S_OK;
}

DWORD CNativeAudioEngineWorkingThread::ThreadProc() {
    platform::MarkLockFreeThread();
    std::uint32_t seen = 0;
    // The processor monitor's busy time: what the host reads as this core's load.
    CPerfThreadMeter meter;
    for (;;) {
        std::uint32_t next = go_.load(std::memory_order_acquire);
        for (int spin = 0; spin < kSpin && next == seen; ++spin) {
            CpuRelax();
            next = go_.load(std::memory_order_acquire);
        }
        if (next == seen) {
            // Said before the last look, so a master that raises the word after it wakes us.
            workerSleeps_.store(1, std::memory_order_seq_cst);
            next = go_.load(std::memory_order_seq_cst);
            if (next == seen) platform::detail::FutexWait(go_, seen, nullptr);
            workerSleeps_.store(0, std::memory_order_relaxed);
            continue;
        }
        if (next & kStopBit) break;
        seen = next;
        // A job given up on before it started is dropped: its slice already went on without it.
        if (cancelled_.load(std::memory_order_acquire) != seen) RunJob();
        meter.Record();
        // The plan may go once no slot names it; the master names a new one only after this.
        if (slot_ != nullptr) slot_->store(nullptr, std::memory_order_seq_cst);
        done_.store(seen, std::memory_order_seq_cst);
        if (masterSleeps_.load(std::memory_order_seq_cst) != 0) {
            platform::detail::FutexWake(done_, 1);
        }
    }
    return 0;
}

void CNativeAudioEngineWorkingThread::RunJob() {
    if (job_ == Job::Kernel) {
        dsp::KernelProcess(instance_, static_cast<std::uint32_t>(core_), kernel_, flags_, filters_);
    } else {
        dsp::DecimateDsdSources(instance_, static_cast<std::uint32_t>(core_), frameLength_, first_,
                                last_);
    }
}

void CNativeAudioEngineWorkingThread::Hand() {
    if (!thread_) {
        RunJob();
        return;
    }
    wakes_.store(wakes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Never 0 (the start) and never with the stop bit.
    issued_ = (issued_ + 1) & ~kStopBit;
    if (issued_ == 0) issued_ = 1;
    go_.store(issued_, std::memory_order_seq_cst);
    if (workerSleeps_.load(std::memory_order_seq_cst) != 0) platform::detail::FutexWake(go_, 1);
}

void CNativeAudioEngineWorkingThread::RunKernel(std::uint32_t kernel, std::uint32_t flags,
                                                const dsp::KernelFilterLists* filters,
                                                const FramePlan* plan) {
    job_ = Job::Kernel;
    kernel_ = kernel;
    flags_ = flags;
    filters_ = filters;
    // Announced while the master's own slot still names it, so it is never freed in between.
    if (slot_ != nullptr && thread_) slot_->store(plan, std::memory_order_seq_cst);
    Hand();
}

void CNativeAudioEngineWorkingThread::RunDecimation(std::uint32_t frameLength, std::uint32_t first,
                                                    std::uint32_t last) {
    job_ = Job::Decimation;
    frameLength_ = frameLength;
    first_ = first;
    last_ = last;
    Hand();
}

bool CNativeAudioEngineWorkingThread::IsIdle() const {
    return !thread_ || done_.load(std::memory_order_acquire) == issued_;
}

void CNativeAudioEngineWorkingThread::Abandon() {
    if (thread_) cancelled_.store(issued_, std::memory_order_release);
}

DWORD CNativeAudioEngineWorkingThread::WaitDone(const timespec* deadline) {
    if (!thread_) return 0;
    for (int spin = 0; spin < kSpin; ++spin) {
        if (done_.load(std::memory_order_acquire) == issued_) return 0;
        CpuRelax();
    }
    DWORD result = 0;
    for (;;) {
        masterSleeps_.store(1, std::memory_order_seq_cst);
        const std::uint32_t now = done_.load(std::memory_order_seq_cst);
        if (now == issued_) break;
        if (!running_.load(std::memory_order_acquire)) {
            result = 1;
            break;
        }
        if (!platform::detail::FutexWait(done_, now, deadline) &&
            done_.load(std::memory_order_acquire) != issued_) {
            result = WAIT_TIMEOUT;
            break;
        }
    }
    masterSleeps_.store(0, std::memory_order_relaxed);
    return result;
}

DWORD CNativeAudioEngineWorkingThread::WaitDone(std::chrono::milliseconds timeout) {
    const timespec deadline = MonotonicDeadline(
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    return WaitDone(&deadline);
}

void CNativeAudioEngineWorkingThread::Stop() {
    if (!thread_) return;
    running_.store(false, std::memory_order_release);
    go_.fetch_or(kStopBit, std::memory_order_seq_cst);
    platform::detail::FutexWake(go_, 1);
    if (thread_->Join()) {
        VorakPrint("[ CNativeAudioEngineWorkingThread[%d] Task is terminated ]\n", core_);
    } else {
        VorakPrint("[ Stop CNativeAudioEngineWorkingThread[%d] failed ]\n", core_);
    }
    thread_.reset();
}

// ---------------------------------------------------------------------------------------------
// Engine

// The buses' live records, the table of their buffers' addresses and their samples, in one
// block that the host reaches by core address.
struct CNativeAudioEngine::InternalBusMemory {
    static constexpr std::size_t kLivesOffset = 0;
    static constexpr std::size_t kAddressesOffset = kInternalBuses * sizeof(dsp::LiveEntry);
    static constexpr std::size_t kSamplesOffset =
        (kAddressesOffset + kInternalBuses * sizeof(std::uint32_t) + 63) / 64 * 64;

    std::unique_ptr<CCoreBlock> block;
    dsp::LiveEntry* lives = nullptr;
    std::uint32_t* addresses = nullptr;
    float* samples = nullptr;
    DWORD frameSize = 0;

    std::size_t SampleCount() const { return std::size_t{kInternalBuses} * frameSize; }
};

struct EffectContextMemory {
    EffectContext context;
    std::uint32_t stamp;
    std::int32_t offsets[dsp::kOffsetTableSize];
};

CNativeAudioEngine::CNativeAudioEngine(NativeAudioEngineOptions options)
    : options_(std::move(options)),
      addresses_(CoreAddressSpace()),
      listNodes_(CoreAddressSpace()) {}

CNativeAudioEngine::~CNativeAudioEngine() {
    VorakPrint("AudioEngine destroy\n");
    StopMasterThread();
    StopBackgroundThread();
    {
        CVNAL_ScopedLock background(backgroundLock_);
        CollectPlans();
    }
    {
        CVNAL_ScopedLock lock(kernelLock_);
        // The kernels are the host's: only the list's own nodes go.
        dsp::ListDestroy(kernels_, nullptr, nullptr);
        kernels_ = nullptr;
    }
    dsp::DestroyKernelEngineInstance(instance_);
    instance_ = nullptr;
    effectContext_.reset();
    buses_.reset();
    prints_.Drain();
}

HRESULT CNativeAudioEngine::Init(IRtxIODevicesManager* ioDevicesManager) {
    if (ioDevicesManager == nullptr || ioDevicesManager_ != nullptr) return E_FAIL;
    ioDevicesManager_ = ioDevicesManager;
    // The hot kernels' versions, from what the processor runs, before any frame.
    dsp::SelectMixerKernels();
    dsp::pellix::SelectFilterKernels();
    if (MemAllocInternalBusLives() != S_OK) return E_FAIL;

    kernels_ = dsp::ListCreate("registred Kernel", 0);
    if (kernels_ == nullptr) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_FAIL;
    }

    environment_.addresses = &addresses_;
    environment_.stages = options_.stages;
    environment_.routines = &KernelRoutines();
    environment_.printer = &prints_;
    instance_ = options_.processorMask
                    ? dsp::CreateKernelEngineInstance(environment_, *options_.processorMask)
                    : dsp::CreateKernelEngineInstance(environment_);
    prints_.Drain();
    // Without an instance no kernel could run: the engine does not start.
    if (instance_ == nullptr) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_FAIL;
    }
    dsp::SetKernelAudioMode(instance_, ioDevicesManager_->GetAudioMode());

    // Effects are handed the context by core address, so it lives in a registered block.
    effectContext_ = CCoreBlock::Allocate(sizeof(EffectContextMemory));
    if (!effectContext_) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_FAIL;
    }
    auto* context = static_cast<EffectContextMemory*>(effectContext_->Data());
    const CoreAddress base = effectContext_->Address();
    context->context.stamp = base + offsetof(EffectContextMemory, stamp);
    context->context.offsetTable = base + offsetof(EffectContextMemory, offsets);
    MirrorEffectContext();

    UpdateDeadlineSpan();
    if (StartBackgroundThread() != S_OK) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return E_FAIL;
    }
    return StartMasterThread(ioDevicesManager_->IsCoreReserved());
}

HRESULT CNativeAudioEngine::MemAllocInternalBusLives() {
    VorakPrint("Internal Buses: %i\n", static_cast<int>(kInternalBuses));
    const DWORD frameSize = ioDevicesManager_->GetFrameSize();
    // A frame the kernels could not hold is no frame to size the buses by.
    if (frameSize == 0 || frameSize > dsp::kMaxPeriodSamples) {
        VorakPrint("MemAllocInternalBusLives: frame size %u out of range\n", frameSize);
        return E_INVALIDARG;
    }
    auto buses = std::make_unique<InternalBusMemory>();
    buses->frameSize = frameSize;
    buses->block = CCoreBlock::Allocate(InternalBusMemory::kSamplesOffset +
                                        buses->SampleCount() * sizeof(float));
    if (!buses->block) {
        VorakPrint("MemAllocInternalBusLives: Memory full pfBuffer\n");
        return E_OUTOFMEMORY;
    }
    auto* bytes = static_cast<BYTE*>(buses->block->Data());
    buses->lives = reinterpret_cast<dsp::LiveEntry*>(bytes + InternalBusMemory::kLivesOffset);
    buses->addresses = reinterpret_cast<std::uint32_t*>(bytes + InternalBusMemory::kAddressesOffset);
    buses->samples = reinterpret_cast<float*>(bytes + InternalBusMemory::kSamplesOffset);
    const CoreAddress samples = buses->block->Address() + InternalBusMemory::kSamplesOffset;
    for (DWORD i = 0; i < kInternalBuses; ++i) {
        const CoreAddress buffer = samples + i * frameSize * static_cast<DWORD>(sizeof(float));
        buses->lives[i] = dsp::LiveEntry{buffer, 0, 0, 0, 0, dsp::kOffsetInternalBus, i};
        buses->addresses[i] = buffer;
    }
    buses_ = std::move(buses);
    return S_OK;
}

std::optional<CoreAddress> CNativeAudioEngine::InternalBus(DWORD index) const {
    if (!buses_ || index >= kInternalBuses) return std::nullopt;
    return buses_->block->Address() + InternalBusMemory::kLivesOffset +
           index * static_cast<DWORD>(sizeof(dsp::LiveEntry));
}

std::uint64_t CNativeAudioEngine::WorkerWakes() const {
    std::uint64_t wakes = 0;
    for (std::size_t slot = 0; slot < workerCount_; ++slot) wakes += workers_[slot]->Wakes();
    return wakes;
}

CoreAddress CNativeAudioEngine::EffectContextAddress() const {
    return effectContext_ ? effectContext_->Address() : 0;
}

// ---- threads --------------------------------------------------------------------------------

HRESULT CNativeAudioEngine::StartMasterThread(bool reserveCore) {
    DWORD_PTR mask = 0;
    if (options_.processorMask) {
        mask = *options_.processorMask;
    } else if (!platform::rtx::RtGetProcessAffinityMask(&mask, nullptr)) {
        VorakPrint("InitThread: RtGetProcessAffinityMask error\n");
        return E_FAIL;
    }
    masterProcessor_ = static_cast<int>(options_.masterProcessor ? *options_.masterProcessor
                                                                 : ChooseMasterProcessor(mask));

    // Made suspended, and let go only once its working threads exist.
    master_ = platform::Thread::Start(
        [this] { return MasterThreadProc(); },
        platform::ThreadOptions().Suspended().StackSize(kMasterStackSize).Name("engine master"));
    if (!master_) {
        VorakPrint("[ Thread: CreateThread FAIL ]\n");
        return E_FAIL;
    }
    Pin(*master_, static_cast<unsigned>(masterProcessor_), "Audio Engine Master Thread");
    platform::rtx::SetRealTimePriority(master_->Ref(), kMasterPriority);

    std::array<WorkingThreadPlan, kMaxWorkingThreads> plan{};
    int reserved = -1;
    const std::size_t count = PlanWorkingThreads(mask, static_cast<unsigned>(masterProcessor_),
                                                 reserveCore, plan, &reserved);
    if (reserved >= 0) VorakPrint("Core %d will not be used for Kernel processing!\n", reserved);
    HRESULT result = count == 0 ? E_FAIL : S_OK;
    if (count == 0) VorakPrint("InitThread: no processor for Kernel processing\n");
    for (std::size_t slot = 0; slot < count && result == S_OK; ++slot) {
        auto worker = std::unique_ptr<CNativeAudioEngineWorkingThread>(
            new (std::nothrow) CNativeAudioEngineWorkingThread);
        if (!worker) {
            result = E_OUTOFMEMORY;
            break;
        }
        result = worker->Start(plan[slot].processor, instance_, plan[slot].synchronous,
                               &plans_.WorkerSlot(slot));
        if (result == S_OK) workers_[workerCount_++] = std::move(worker);
    }
    if (result != S_OK) {
        // A master that never ran ends with its object.
        master_.reset();
        for (std::size_t slot = 0; slot < workerCount_; ++slot) workers_[slot].reset();
        workerCount_ = 0;
        return E_FAIL;
    }
    masterRunning_.store(true, std::memory_order_release);
    master_->Resume();
    return S_OK;
}

void CNativeAudioEngine::StopMasterThread() {
    if (master_) {
        masterRunning_.store(false, std::memory_order_release);
        if (ioDevicesManager_ != nullptr) ioDevicesManager_->CancelWaitOnNextFrame();
        if (master_->Join()) {
            VorakPrint("[  AudioEngine Thread is terminated ]\n");
        } else {
            VorakPrint("[ Stop  Task failed ]\n");
        }
        master_.reset();
        prints_.Drain();
    }
    for (std::size_t slot = 0; slot < workerCount_; ++slot) {
        workers_[slot]->Stop();
        workers_[slot].reset();
    }
    workerCount_ = 0;
}

HRESULT CNativeAudioEngine::StartBackgroundThread() {
    backgroundRunning_.store(true, std::memory_order_release);
    background_ = platform::Thread::Start([this] { return BackgroundThreadProc(); },
                                          platform::ThreadOptions().Suspended().Name("engine bg"));
    if (!background_) {
        backgroundRunning_.store(false, std::memory_order_release);
        VorakPrint("[ Thread: CreateBackgroundThread FAIL ]\n");
        return E_FAIL;
    }
    platform::rtx::SetRealTimePriority(background_->Ref(), kBackgroundPriority);
    background_->Resume();
    return S_OK;
}

void CNativeAudioEngine::WakeBackground() {
    // A word and a futex, not an event: setting an event that a thread waits on takes the
    // event's lock, which the period never does.
    backgroundWakes_.fetch_add(1, std::memory_order_seq_cst);
    if (backgroundSleeps_.load(std::memory_order_seq_cst) != 0) {
        platform::detail::FutexWake(backgroundWakes_, 1);
    }
}

bool CNativeAudioEngine::BackgroundDue() {
    // A wake costs the master a system call and another thread its switch: on a shared
    // machine that is most of a small period's cost.
    if (++periodsSinceBackground_ >= kBackgroundSweepPeriods ||
        backgroundRoutines_.load(std::memory_order_relaxed) || prints_.Pending() ||
        DebugPortPulsesPending()) {
        periodsSinceBackground_ = 0;
        return true;
    }
    return false;
}

void CNativeAudioEngine::StopBackgroundThread() {
    if (!background_) return;
    backgroundRunning_.store(false, std::memory_order_release);
    backgroundWakes_.fetch_add(1, std::memory_order_seq_cst);
    platform::detail::FutexWake(backgroundWakes_, 1);
    if (background_->Join()) {
        VorakPrint("[  AudioEngine Background Thread is terminated ]\n");
    } else {
        VorakPrint("[ Stop  Task failed ]\n");
    }
    background_.reset();
}

DWORD CNativeAudioEngine::BackgroundThreadProc() {
    const DWORD id = platform::CurrentThreadId();
    const auto mask = platform::GetThreadAffinityMask(platform::CurrentThreadRef());
    VorakPrint("Audio Engine Background Thread ID = %d(0x%x), priority %d, on Core %d\n", id, id,
               platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()),
               LowestProcessor(mask.value_or(0)));
    std::uint32_t seen = backgroundWakes_.load(std::memory_order_seq_cst);
    // Woken by the period, so its wakes and its work are the engine's load like the master's.
    CPerfThreadMeter meter;
    for (;;) {
        // Said before the last look, so a master that counts a wake after it wakes us.
        backgroundSleeps_.store(1, std::memory_order_seq_cst);
        std::uint32_t now = backgroundWakes_.load(std::memory_order_seq_cst);
        while (now == seen && backgroundRunning_.load(std::memory_order_acquire)) {
            platform::detail::FutexWait(backgroundWakes_, seen, nullptr);
            now = backgroundWakes_.load(std::memory_order_seq_cst);
        }
        backgroundSleeps_.store(0, std::memory_order_relaxed);
        seen = now;
        if (!backgroundRunning_.load(std::memory_order_acquire)) break;
        platform::rtx::RtTraceEvent(kTraceBackground, 1);
        {
            CVNAL_ScopedLock lock(backgroundLock_);
            backgroundRoutines_.store(dsp::RunFilterBackgroundTasks(instance_, kernels_) != 0,
                                      std::memory_order_relaxed);
            CollectPlans();
        }
        platform::rtx::RtTraceEvent(kTraceBackground, 2);
        // The period's lines and debug-port pulses go out here, where waiting costs nothing.
        prints_.Drain();
        DrainDebugPortPulses();
        meter.Record();
    }
    prints_.Drain();
    return 0;
}

DWORD CNativeAudioEngine::MasterThreadProc() {
    platform::MarkLockFreeThread();
    const DWORD id = platform::CurrentThreadId();
    prints_.Printf("Audio Engine Master Thread ID = %d(0x%x), priority %d, on Core %d\n", id, id,
                   platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()),
                   masterProcessor_);
    IRtxIODevicesManager& devices = *ioDevicesManager_;
    // The processor monitor's busy time: the whole wake, its wait's cost with it.
    CPerfThreadMeter meter;
    while (masterRunning_.load(std::memory_order_acquire)) {
        DWORD frames = 0;
        if (devices.WaitOnNextFrame(frames) != S_OK) break;
        wakes_.fetch_add(1, std::memory_order_seq_cst);
        if (pauses_.load(std::memory_order_seq_cst) != 0) {
            pausedWakes_.fetch_add(1, std::memory_order_relaxed);
            // Unanswered, the nodes would take every later period for one still running.
            devices.SkipFrames();
        } else {
            IRtxEnginePlayback* const playback = this->playback_.load(std::memory_order_acquire);
            IRtxEngineHostInsert* const hostInsert =
                this->hostInsert_.load(std::memory_order_acquire);
            IRtxEngineVirtualASIO* const virtualASIO =
                this->virtualASIO_.load(std::memory_order_acquire);
            platform::rtx::RtTraceEvent(kTraceMasterWake, 1);
            // The period's length follows the rate.
            UpdateDeadlineSpan();
            ULONGLONG time = devices.GetSampleTime();
            devices.ReadInputs();
            for (DWORD frame = 0; frame < frames; ++frame) {
                devices.PrepareFrame(instance_->offsets, frame);
                // A thread given up on earlier may still write its slice of any bus: while it
                // does, no stage of the engine's own touches one (its flags, its silence).
                const bool late = !WorkersIdle();
                if (!late) BeginFrame();
                if (hostInsert != nullptr) hostInsert->ProcessFrame(time);
                if (virtualASIO != nullptr) virtualASIO->ProcessFrame(time);
                if (playback != nullptr) playback->OnBeforeFrame(time);
                instance_->sampleTime = time;
                frameAbandoned_ = false;
                if (late) {
                    skippedFrames_.fetch_add(1, std::memory_order_relaxed);
                    if (!reportedLate_) {
                        reportedLate_ = true;
                        prints_.Print("Audio Engine: kernels are left out while a late working "
                                      "thread finishes\n");
                    }
                    frameAbandoned_ = true;
                } else {
                    reportedLate_ = false;
                    const FramePlan& plan = *plans_.Acquire();
                    if (plan.generation != appliedGeneration_) ApplySplits(plan);
                    if (!plan.kernels.empty()) {
                        MirrorEffectContext();
                        dsp::PrepareDsdSources(instance_, plan.states.data(),
                                               static_cast<std::uint32_t>(plan.states.size()),
                                               false);
                        RunDSDDecimation();
                        for (const FramePlan::Kernel& kernel : plan.kernels) {
                            if (frameAbandoned_) break;
                            ProcessKernel(plan, kernel);
                        }
                    }
                    // A late thread keeps the plan named in its own slot.
                    plans_.Release();
                }
                if (playback != nullptr) playback->OnAfterFrame(time);
                if (hostInsert != nullptr) hostInsert->EndFrame();
                if (virtualASIO != nullptr) virtualASIO->EndFrame();
                EndFrame(WorkersIdle());
                time += devices.GetFrameLength();
            }
            devices.EndOfFrames();
            platform::rtx::RtTraceEvent(kTraceMasterWake, 2);
        }
        wakes_.fetch_add(1, std::memory_order_seq_cst);
        if (wakeWatchers_.load(std::memory_order_seq_cst) != 0) {
            platform::detail::FutexWake(wakes_, INT_MAX);
        }
        periods_.fetch_add(1, std::memory_order_acq_rel);
        if (BackgroundDue()) {
            periodBackgroundWakes_.fetch_add(1, std::memory_order_relaxed);
            WakeBackground();
        }
        meter.Record();
    }
    return 0;
}

// ---- one period -----------------------------------------------------------------------------

DWORD CNativeAudioEngine::RateFactor() const {
    const DWORD factor = ioDevicesManager_->GetRateFactor();
    return factor == 1 || factor == 2 || factor == 4 || factor == 8 ? factor : 1;
}

void CNativeAudioEngine::BeginFrame() {
    ioDevicesManager_->ClearLivesInUsage(instance_->offsets);
    const DWORD factor = RateFactor();
    for (DWORD i = 0; i < kInternalBuses; i += factor) {
        buses_->lives[i].readFlag = 0;
        buses_->lives[i].writtenFlag = 0;
    }
}

void CNativeAudioEngine::EndFrame(bool buses) {
    ioDevicesManager_->CheckLivesOutUsage(instance_->offsets);
    if (!buses) return;
    const DWORD factor = RateFactor();
    const std::size_t length = ioDevicesManager_->GetFrameLength();
    const vncommon::AudioMode mode = vncommon::SilenceModeOf(instance_->mode);
    const auto total = static_cast<std::int64_t>(buses_->SampleCount());
    for (DWORD i = 0; i < kInternalBuses; i += factor) {
        dsp::LiveEntry& live = buses_->lives[i];
        if (live.writtenFlag != 0) {
            live.counter = 0;
            continue;
        }
        if (live.counter >= kSilenceCountLimit) continue;
        ++live.counter;
        const std::uint32_t index = live.offsetIndex;
        if (index >= dsp::kOffsetTableSize) continue;
        // The frame must lie in the buses' memory, whatever the offset table says.
        const std::int64_t start = std::int64_t{i} * buses_->frameSize + instance_->offsets[index];
        if (start < 0 || start + static_cast<std::int64_t>(length) > total) continue;
        vncommon::FillSilence(buses_->samples + start, length, mode);
    }
}

void CNativeAudioEngine::ResetLivesUsage() {
    if (ioDevicesManager_ == nullptr) return;
    ioDevicesManager_->ClearLivesOutUsage();
    if (!buses_) return;
    const DWORD factor = RateFactor();
    for (DWORD i = 0; i < kInternalBuses; i += factor) buses_->lives[i].counter = 0;
}

void CNativeAudioEngine::MirrorEffectContext() {
    auto* context = static_cast<EffectContextMemory*>(effectContext_->Data());
    context->stamp = instance_->stamp;
    std::memcpy(context->offsets, instance_->offsets, sizeof context->offsets);
}

void CNativeAudioEngine::RunDSDDecimation() {
    if (instance_->mode != dsp::kAudioModeDxd) return;
    const std::uint32_t sources = instance_->dsdSourceCount;
    if (sources == 0 || workerCount_ == 0) return;
    std::array<ChannelRange, kMaxWorkingThreads> ranges{};
    SplitDecimation(sources, std::span(ranges.data(), workerCount_));
    const auto length = static_cast<std::uint32_t>(ioDevicesManager_->GetFrameLength());
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        const ChannelRange range = ranges[slot];
        if (range.count != 0) {
            workers_[slot]->RunDecimation(length, range.first, range.first + range.count - 1);
        }
    }
    const timespec deadline = WorkerDeadline();
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        if (ranges[slot].count != 0) WaitWorker(*workers_[slot], deadline);
    }
}

void CNativeAudioEngine::ApplySplits(const FramePlan& plan) {
    for (const FramePlan::Kernel& kernel : plan.kernels) {
        auto* state = addresses_.Resolve<dsp::KernelEngineState>(kernel.state, 1);
        if (state == nullptr) continue;
        std::memcpy(state->coreSlices, kernel.slices.data(), sizeof state->coreSlices);
    }
    appliedGeneration_ = plan.generation;
}

void CNativeAudioEngine::ProcessKernel(const FramePlan& plan, const FramePlan::Kernel& kernel) {
    if (frameAbandoned_) return;
    dsp::KernelEngineState* state = addresses_.Resolve<dsp::KernelEngineState>(kernel.state, 1);
    if (state == nullptr) return;
    // Each metered stem is measured on the one core that holds all its buses. The host lays its
    // stems out whenever it likes, so the split is brought to them before every frame; a bus
    // only moves between cores the plan gives outputs.
    dsp::KeepPellixStemsTogether(addresses_, kernel.state);
    const std::uint32_t mask = state->stageMask;
    RunPass(plan, kernel, true, mask & dsp::kInputPassMask);
    // Only now may the mixer read what every core wrote in the input pass.
    if (frameAbandoned_) return;
    RunPass(plan, kernel, false, mask & dsp::kOutputPassMask);
    if (frameAbandoned_) return;
    dsp::AdvanceKernelRings(*state);
}

void CNativeAudioEngine::RunPass(const FramePlan& plan, const FramePlan::Kernel& kernel,
                                 bool input, std::uint32_t flags) {
    bool given[kMaxWorkingThreads] = {};
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        CNativeAudioEngineWorkingThread& worker = *workers_[slot];
        const dsp::CoreSlice& slice = kernel.slices[static_cast<std::size_t>(worker.Core())];
        if ((input ? slice.inputCount : slice.outputCount) == 0) continue;
        given[slot] = true;
        worker.RunKernel(kernel.state, flags, &kernel.filters, &plan);
    }
    const timespec deadline = WorkerDeadline();
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        if (given[slot]) WaitWorker(*workers_[slot], deadline);
    }
}

bool CNativeAudioEngine::WorkersIdle() const {
    for (std::size_t slot = 0; slot < workerCount_; ++slot) {
        if (!workers_[slot]->IsIdle()) return false;
    }
    return true;
}

void CNativeAudioEngine::UpdateDeadlineSpan() {
    const std::uint64_t length = ioDevicesManager_->GetFrameLength();
    std::uint64_t rate = ioDevicesManager_->GetSamplingRate();
    // A manager without a rate yet: the lowest one any device runs at, the longest period.
    if (rate == 0) rate = 8000;
    const std::uint64_t periods = std::max<std::uint32_t>(options_.workerDeadlinePeriods, 1);
    const std::uint64_t ns = periods * std::max<std::uint64_t>(length, 1) * 1'000'000'000 / rate;
    deadlineSpan_.store(static_cast<std::int64_t>(ns), std::memory_order_relaxed);
}

timespec CNativeAudioEngine::WorkerDeadline() const {
    return MonotonicDeadline(deadlineSpan_.load(std::memory_order_relaxed));
}

bool CNativeAudioEngine::WaitWorker(CNativeAudioEngineWorkingThread& worker,
                                    const timespec& deadline) {
    if (worker.WaitDone(&deadline) != WAIT_TIMEOUT) return true;
    // Waiting longer would hold every output up behind one thread. Its job is dropped if it
    // has not started; if it has, nothing reads or writes beside it until it answers.
    worker.Abandon();
    if (!frameAbandoned_) skippedFrames_.fetch_add(1, std::memory_order_relaxed);
    frameAbandoned_ = true;
    overruns_.fetch_add(1, std::memory_order_relaxed);
    prints_.Printf("Audio Engine Working Thread on Core %d overran its deadline of %u periods; "
                   "its frame is left out\n",
                   worker.Core(), std::max<std::uint32_t>(options_.workerDeadlinePeriods, 1));
    return false;
}

// ---- commands -------------------------------------------------------------------------------

void CNativeAudioEngine::AwaitWakeEnd() {
    // Sequentially consistent with the master's count: either it saw the change made before
    // this call, or this sees it inside the wake that may not have.
    const std::uint32_t seen = wakes_.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) return;
    wakeWatchers_.fetch_add(1, std::memory_order_seq_cst);
    while (wakes_.load(std::memory_order_seq_cst) == seen) {
        platform::detail::FutexWait(wakes_, seen, nullptr);
    }
    wakeWatchers_.fetch_sub(1, std::memory_order_seq_cst);
}

class CNativeAudioEngine::PauseWakes {
public:
    explicit PauseWakes(CNativeAudioEngine& engine) : engine_(engine) {
        engine_.pauses_.fetch_add(1, std::memory_order_seq_cst);
        engine_.AwaitWakeEnd();
    }
    ~PauseWakes() { engine_.pauses_.fetch_sub(1, std::memory_order_seq_cst); }
    PauseWakes(const PauseWakes&) = delete;
    PauseWakes& operator=(const PauseWakes&) = delete;

private:
    CNativeAudioEngine& engine_;
};

HRESULT CNativeAudioEngine::AttachPlayback(IRtxEnginePlayback* playback) {
    if (playback == nullptr) {
        IRtxEnginePlayback* current = nullptr;
        {
            CVNAL_ScopedLock lock(engineLock_);
            current = playback_.exchange(nullptr, std::memory_order_seq_cst);
            AwaitWakeEnd();
        }
        if (current == nullptr) return E_INVALIDARG;
        current->Stop();
        return S_OK;
    }
    if (playback_.load() != nullptr) return E_FAIL;
    // Made ready before the master thread can see it.
    const HRESULT result = playback->Init(ioDevicesManager_ ? ioDevicesManager_->GetFrameSize() : 0);
    if (result != S_OK) {
        playback->Stop();
        return result;
    }
    // Outside the engine lock: the master thread cannot see it yet, and setting the rate clears
    // every live buffer, which would hold the running frames up for longer than a period.
    if (ioDevicesManager_ != nullptr) {
        playback->SetSamplingRate(ioDevicesManager_->GetSamplingRate(),
                                  ioDevicesManager_->GetAudioMode());
    }
    CVNAL_ScopedLock lock(engineLock_);
    playback_.store(playback, std::memory_order_seq_cst);
    return S_OK;
}

HRESULT CNativeAudioEngine::AttachHostInsert(IRtxEngineHostInsert* hostInsert) {
    CVNAL_ScopedLock lock(engineLock_);
    if (hostInsert != nullptr && ioDevicesManager_ != nullptr) {
        hostInsert->SetSamplingRate(ioDevicesManager_->GetSamplingRate(),
                                    ioDevicesManager_->GetAudioMode());
    }
    hostInsert_.exchange(hostInsert, std::memory_order_seq_cst);
    // The one it replaces may go once no wake uses it.
    AwaitWakeEnd();
    return S_OK;
}

HRESULT CNativeAudioEngine::AttachVirtualASIO(IRtxEngineVirtualASIO* server) {
    CVNAL_ScopedLock lock(engineLock_);
    if (server != nullptr && ioDevicesManager_ != nullptr) {
        server->SetSamplingRate(ioDevicesManager_->GetSamplingRate(),
                                ioDevicesManager_->GetAudioMode());
    }
    virtualASIO_.exchange(server, std::memory_order_seq_cst);
    AwaitWakeEnd();
    return S_OK;
}

HRESULT CNativeAudioEngine::GetDropStatus(DWORD* status) {
    if (status == nullptr) return E_FAIL;
    DWORD bits = 0;
    if (ioDevicesManager_ != nullptr && ioDevicesManager_->IsFrameDropped()) {
        bits |= 1;
        ioDevicesManager_->CountFrameDropRead();
    }
    // Frames the engine itself left out (a late or overrunning working thread) are lost audio
    // too; the host hears of them once, like the devices' drops.
    const std::uint64_t skipped = skippedFrames_.load(std::memory_order_relaxed);
    if (skipped != skippedFramesRead_) {
        bits |= 1;
        skippedFramesRead_ = skipped;
    }
    CVNAL_ScopedLock lock(engineLock_);
    if (auto* insert = hostInsert_.load(); insert != nullptr && insert->ReadDropStatus(true)) {
        bits |= 2;
    }
    if (auto* server = virtualASIO_.load(); server != nullptr && server->ReadDropStatus(true)) {
        bits |= 4;
    }
    *status = bits;
    return S_OK;
}

HRESULT CNativeAudioEngine::SetSamplingRate(DWORD rate, DWORD mode) {
    if (ioDevicesManager_ == nullptr || instance_ == nullptr) return E_FAIL;
    // DXD decimates DSD sources a frame at a time into buffers of a fixed size: a frame that
    // does not fit would leave every DSD source silent, so the mode is refused up front.
    if (mode == dsp::kAudioModeDxd) {
        // A rate outside every family is checked at the longest frame it could bring.
        const std::uint64_t length =
            std::uint64_t{ioDevicesManager_->GetFrameSize()} *
            vncommon::RateFactorOfHz(rate).value_or(vncommon::kMaxRateFactor);
        const std::uint32_t limit = MaxDxdFrameLength();
        if (length > limit) {
            VorakPrint("SetSamplingRate: frames of %llu samples are too long for DXD (at most %u)\n",
                       static_cast<unsigned long long>(length), limit);
            return E_INVALIDARG;
        }
    }
    HRESULT result = S_OK;
    {
        // The buffers are cleared here, on the command thread, while the wakes are left out.
        CVNAL_ScopedLock lock(engineLock_);
        PauseWakes pause(*this);
        if (auto* playback = playback_.load(); playback != nullptr) {
            prints_.Print("Playback->setsamplingrate\n");
            playback->SetSamplingRate(rate, mode);
        }
        if (auto* insert = hostInsert_.load()) insert->SetSamplingRate(rate, mode);
        if (auto* server = virtualASIO_.load()) server->SetSamplingRate(rate, mode);
        dsp::SetKernelAudioMode(instance_, mode);
        result = ioDevicesManager_->SetSamplingRate(rate, mode);
        ResetLivesUsage();
    }
    prints_.Drain();
    return result;
}

HRESULT CNativeAudioEngine::SetBoardLives(std::span<const BYTE> table) {
    CVNAL_ScopedLock lock(engineLock_);
    PauseWakes pause(*this);
    if (ioDevicesManager_ == nullptr) {
        ResetLivesUsage();
        return S_OK;
    }
    HRESULT result = ioDevicesManager_->SetBoardLives(table);
    if (FAILED(result)) return result;
    result = ioDevicesManager_->SetupLives();
    if (FAILED(result)) return result;
    ResetLivesUsage();
    return result;
}

}  // namespace vorak
