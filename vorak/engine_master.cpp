#include "vorak/engine_master.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "platform/rtx/affinity.h"
#include "platform/rtx/priority.h"
#include "platform/rtx/trace.h"
#include "platform/sync/affinity.h"
#include "platform/sync/wait.h"
#include "vncommon/time/audio_format.h"
#include "vncommon/vnal/vnal_print.h"
#include "vorak/nic_driver_export.h"

namespace vorak {
namespace {

constexpr ULONG kTraceMasterWake = 600;
constexpr ULONG kTraceBackground = 602;
constexpr std::size_t kMasterStackSize = 1 << 20;
constexpr DWORD kSilenceCountLimit = 2;
constexpr DWORD_PTR kKernelProcessors = (DWORD_PTR{1} << kMaxWorkingThreads) - 1;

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
                                               bool synchronous) {
    core_ = static_cast<int>(core);
    instance_ = instance;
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
    while (running_.load(std::memory_order_acquire)) {
        // The go event comes first: a job given before the stop still runs and is answered.
        const platform::WaitResult woken = platform::WaitAny({&go_, &stop_});
        if (woken.status != platform::WaitStatus::Signaled || woken.index != 0) break;
        RunJob();
        done_.Set();
    }
    return 0;
}

void CNativeAudioEngineWorkingThread::RunJob() {
    if (job_ == Job::Kernel) {
        dsp::KernelProcess(instance_, static_cast<std::uint32_t>(core_), kernel_, flags_);
    } else {
        dsp::DecimateDsdSources(instance_, static_cast<std::uint32_t>(core_), frameLength_, first_,
                                last_);
    }
}

void CNativeAudioEngineWorkingThread::RunKernel(std::uint32_t kernel, std::uint32_t flags) {
    job_ = Job::Kernel;
    kernel_ = kernel;
    flags_ = flags;
    if (thread_) {
        go_.Set();
    } else {
        RunJob();
    }
}

void CNativeAudioEngineWorkingThread::RunDecimation(std::uint32_t frameLength, std::uint32_t first,
                                                    std::uint32_t last) {
    job_ = Job::Decimation;
    frameLength_ = frameLength;
    first_ = first;
    last_ = last;
    if (thread_) {
        go_.Set();
    } else {
        RunJob();
    }
}

DWORD CNativeAudioEngineWorkingThread::WaitDone(std::chrono::milliseconds timeout) {
    if (!thread_) return 0;
    const platform::WaitResult woken = platform::WaitAny({&done_, &stop_}, timeout);
    switch (woken.status) {
        case platform::WaitStatus::Signaled:
            return woken.index == 0 ? 0 : 1;
        case platform::WaitStatus::Timeout:
            return WAIT_TIMEOUT;
        default:
            return static_cast<DWORD>(E_FAIL);
    }
}

void CNativeAudioEngineWorkingThread::Stop() {
    if (!thread_) return;
    running_.store(false, std::memory_order_release);
    stop_.Set();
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
        result = worker->Start(plan[slot].processor, instance_, plan[slot].synchronous);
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

void CNativeAudioEngine::StopBackgroundThread() {
    if (!background_) return;
    backgroundRunning_.store(false, std::memory_order_release);
    backgroundStop_.Set();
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
    while (backgroundRunning_.load(std::memory_order_acquire)) {
        const platform::WaitResult woken = platform::WaitAny({&backgroundWake_, &backgroundStop_});
        if (woken.status != platform::WaitStatus::Signaled || woken.index != 0) break;
        platform::rtx::RtTraceEvent(kTraceBackground, 1);
        {
            CVNAL_ScopedLock lock(backgroundLock_);
            dsp::RunFilterBackgroundTasks(instance_, kernels_);
        }
        platform::rtx::RtTraceEvent(kTraceBackground, 2);
        // The period's lines are printed here, where waiting for the console costs nothing.
        prints_.Drain();
    }
    prints_.Drain();
    return 0;
}

DWORD CNativeAudioEngine::MasterThreadProc() {
    const DWORD id = platform::CurrentThreadId();
    prints_.Printf("Audio Engine Master Thread ID = %d(0x%x), priority %d, on Core %d\n", id, id,
                   platform::rtx::RtGetThreadPriority(platform::CurrentThreadRef()),
                   masterProcessor_);
    IRtxIODevicesManager& devices = *ioDevicesManager_;
    while (masterRunning_.load(std::memory_order_acquire)) {
        DWORD frames = 0;
        if (devices.WaitOnNextFrame(frames) != S_OK) break;
        {
            CVNAL_ScopedLock engine(engineLock_);
            platform::rtx::RtTraceEvent(kTraceMasterWake, 1);
            ULONGLONG time = devices.GetSampleTime();
            devices.ReadInputs();
            for (DWORD frame = 0; frame < frames; ++frame) {
                devices.PrepareFrame(instance_->offsets, frame);
                BeginFrame();
                if (hostInsert_ != nullptr) hostInsert_->ProcessFrame(time);
                if (virtualASIO_ != nullptr) virtualASIO_->ProcessFrame(time);
                if (playback_ != nullptr) playback_->OnBeforeFrame(time);
                instance_->sampleTime = time;
                {
                    CVNAL_ScopedLock kernels(kernelLock_);
                    if (kernels_->head != nullptr) {
                        MirrorEffectContext();
                        dsp::PrepareDsdSources(instance_, kernels_, false);
                        RunDSDDecimation();
                        dsp::ListForEach(kernels_, &CNativeAudioEngine::ProcessKernelItem, this);
                    }
                }
                if (playback_ != nullptr) playback_->OnAfterFrame(time);
                if (hostInsert_ != nullptr) hostInsert_->EndFrame();
                if (virtualASIO_ != nullptr) virtualASIO_->EndFrame();
                EndFrame();
                time += devices.GetFrameLength();
            }
            devices.EndOfFrames();
            platform::rtx::RtTraceEvent(kTraceMasterWake, 2);
        }
        periods_.fetch_add(1, std::memory_order_acq_rel);
        backgroundWake_.Set();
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

void CNativeAudioEngine::EndFrame() {
    ioDevicesManager_->CheckLivesOutUsage(instance_->offsets);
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
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        if (ranges[slot].count != 0) WaitWorker(*workers_[slot]);
    }
}

std::int32_t CNativeAudioEngine::ProcessKernelItem(void* item, void* context) {
    static_cast<CNativeAudioEngine*>(context)->ProcessKernel(dsp::KernelListState(item));
    return 0;
}

void CNativeAudioEngine::ProcessKernel(std::uint32_t kernel) {
    dsp::KernelEngineState* state = addresses_.Resolve<dsp::KernelEngineState>(kernel, 1);
    if (state == nullptr) return;
    const std::uint32_t mask = state->stageMask;
    RunPass(kernel, *state, true, mask & dsp::kInputPassMask);
    // Only now may the mixer read what every core wrote in the input pass.
    RunPass(kernel, *state, false, mask & dsp::kOutputPassMask);
    dsp::AdvanceKernelRings(*state);
}

void CNativeAudioEngine::RunPass(std::uint32_t kernel, const dsp::KernelEngineState& state,
                                 bool input, std::uint32_t flags) {
    bool given[kMaxWorkingThreads] = {};
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        CNativeAudioEngineWorkingThread& worker = *workers_[slot];
        const dsp::CoreSlice& slice = state.coreSlices[worker.Core()];
        if ((input ? slice.inputCount : slice.outputCount) == 0) continue;
        given[slot] = true;
        worker.RunKernel(kernel, flags);
    }
    for (std::size_t slot = workerCount_; slot-- > 0;) {
        if (given[slot]) WaitWorker(*workers_[slot]);
    }
}

void CNativeAudioEngine::WaitWorker(CNativeAudioEngineWorkingThread& worker) {
    DWORD result = worker.WaitDone(options_.workerDeadline);
    if (result != WAIT_TIMEOUT) return;
    // A thread past its deadline still writes its slice: the period cannot go on without it,
    // or the next stage and the outputs would race its writes. Say so, and wait for it.
    overruns_.fetch_add(1, std::memory_order_relaxed);
    prints_.Printf("Audio Engine Working Thread on Core %d overran its deadline of %lld ms; the "
                   "period waits for it\n",
                   worker.Core(), static_cast<long long>(options_.workerDeadline.count()));
    do {
        result = worker.WaitDone(options_.workerDeadline);
    } while (result == WAIT_TIMEOUT);
}

// ---- commands -------------------------------------------------------------------------------

HRESULT CNativeAudioEngine::AttachPlayback(IRtxEnginePlayback* playback) {
    if (playback == nullptr) {
        IRtxEnginePlayback* current = nullptr;
        {
            CVNAL_ScopedLock lock(engineLock_);
            current = std::exchange(playback_, nullptr);
        }
        if (current == nullptr) return E_INVALIDARG;
        current->Stop();
        return S_OK;
    }
    if (playback_ != nullptr) return E_FAIL;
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
    playback_ = playback;
    return S_OK;
}

HRESULT CNativeAudioEngine::AttachHostInsert(IRtxEngineHostInsert* hostInsert) {
    CVNAL_ScopedLock lock(engineLock_);
    if (hostInsert != nullptr && ioDevicesManager_ != nullptr) {
        hostInsert->SetSamplingRate(ioDevicesManager_->GetSamplingRate(),
                                    ioDevicesManager_->GetAudioMode());
    }
    hostInsert_ = hostInsert;
    return S_OK;
}

HRESULT CNativeAudioEngine::AttachVirtualASIO(IRtxEngineVirtualASIO* server) {
    CVNAL_ScopedLock lock(engineLock_);
    if (server != nullptr && ioDevicesManager_ != nullptr) {
        server->SetSamplingRate(ioDevicesManager_->GetSamplingRate(),
                                ioDevicesManager_->GetAudioMode());
    }
    virtualASIO_ = server;
    return S_OK;
}

HRESULT CNativeAudioEngine::GetDropStatus(DWORD* status) {
    if (status == nullptr) return E_FAIL;
    DWORD bits = 0;
    if (ioDevicesManager_ != nullptr && ioDevicesManager_->IsFrameDropped()) {
        bits |= 1;
        ioDevicesManager_->CountFrameDropRead();
    }
    if (hostInsert_ != nullptr && hostInsert_->ReadDropStatus(true)) bits |= 2;
    if (virtualASIO_ != nullptr && virtualASIO_->ReadDropStatus(true)) bits |= 4;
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
        CVNAL_ScopedLock lock(engineLock_);
        if (playback_ != nullptr) {
            prints_.Print("Playback->setsamplingrate\n");
            playback_->SetSamplingRate(rate, mode);
        }
        if (hostInsert_ != nullptr) hostInsert_->SetSamplingRate(rate, mode);
        if (virtualASIO_ != nullptr) virtualASIO_->SetSamplingRate(rate, mode);
        dsp::SetKernelAudioMode(instance_, mode);
        result = ioDevicesManager_->SetSamplingRate(rate, mode);
        ResetLivesUsage();
    }
    prints_.Drain();
    return result;
}

HRESULT CNativeAudioEngine::SetBoardLives(std::span<const BYTE> table) {
    CVNAL_ScopedLock lock(engineLock_);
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
