/*
 * Runs the studios' kernels inside the host process, one audio period at a time. A period clears
 * the live flags, takes in bridge and playback samples, calls the frame callback, runs each studio
 * in list order, hands the results to playback and bridge, and then silences lives nobody wrote.
 * It is driven either by a self-clocked live module through ProcessCallback or by the control's
 * own engine thread. Lives and period sizes change under livesLock_, the studio and effect lists
 * under kernelLock_, and where both are needed livesLock_ comes first. Detaching and destruction
 * close the module, wait for callbacks and join the thread before anything they use goes away.
 */
#include "kivo/tmcontrol/host_control.h"

#include <cstring>
#include <thread>

#include "dsp/kernel/core_address_space.h"
#include "dsp/kernel/kernel_stages.h"
#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/mixer.h"
#include "kivo/tmcontrol/host_codes.h"
#include "kivo/virtualasio/win32_bridge_server.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/sync/priority.h"
#include "vncommon/time/audio_format.h"

namespace kivo {

namespace {

constexpr ULONG kLiveDirection = 2;
constexpr ULONG kHostLiveKind = 3;
// Both kinds are offered for the same live entry: Attach reports every live once under each of
// them, with one address.
constexpr ULONG kResourceHostLiveA = 12;
constexpr ULONG kResourceHostLiveB = 13;
// Every lives block ends with one longest period of spare samples: a studio built for a longer
// period than the lives now have (before a frame-size or rate change reaches it) writes its
// last live into the spare instead of past the block.
constexpr std::uint64_t kLivesTailSamples = dsp::kMaxPeriodSamples;

// Turns the 32-bit addresses held in engine records into pointers of this process. A lookup can
// answer null, so results are tested before use.
const dsp::CoreAddressSpace& Space() { return dsp::ProcessCoreAddressSpace(); }

// The shared coefficient tables of the meters and the DSD decimators, built once per process
// and kept: a meter on another control may still read them.
void BuildSharedTables() {
    // The flag is static, so the first control constructed builds the tables and a second one
    // constructed at the same time waits until they are complete.
    static std::once_flag once;
    std::call_once(once, [] {
        dsp::BuildDsdMeterTables();
        dsp::BuildPcmMeterTables();
        dsp::BuildDsdDecimatorTables();
    });
}

// Matches an item of a shared list, where the item is the engine address itself. The effect bands
// are searched with it.
int SameItem(std::uint32_t item, void* context, dsp::ListAllocator&, std::uint32_t) {
    return item == *static_cast<const std::uint32_t*>(context);
}

// Matches an item of the studio list, where the state address is packed into a pointer and
// KernelListState takes it out again.
int SameKernel(void* item, void* context) {
    return dsp::KernelListState(item) == *static_cast<const std::uint32_t*>(context);
}

}  // namespace

// A live at a higher rate spreads over the buffers of its neighbours, so fewer indexes remain
// usable. Index 6 is even but no multiple of 4 and stops at 96000, index 4 reaches 192000, indexes
// 0 and 8 reach 384000, and odd ones exist at 48000 only. The tests must run from the largest
// divisor down, since a multiple of 8 also passes the others.
std::int32_t HostLiveMaxRate(ULONG index) {
    if (index % 8 == 0) return 384000;
    if (index % 4 == 0) return 192000;
    if (index % 2 == 0) return 96000;
    return 48000;
}

// Modes outside 1 to 4 collapse to 0, so the kernels, the playback and the bridge see just the
// values 0 to 4.
LONG EngineAudioMode(LONG mode) { return mode >= 1 && mode <= 4 ? mode : 0; }

// Band nodes are looked up through the process address space and not through this control's arena,
// as the bands are reached from the studio's own state record.
void* CHostControl::EffectNodes::Map(std::uint32_t handle, std::size_t bytes) {
    return Space().ResolveBytes(handle, bytes);
}

// ---- life -----------------------------------------------------------------------------------

CHostControl::CHostControl(ULONG frameSize) : CHostBaseControl(frameSize) {
    BuildSharedTables();
    // The environment must be complete before the instance is created from it.
    environment_.addresses = &Space();
    environment_.stages = &dsp::EngineStageRoutines();
    instance_ = dsp::CreateKernelEngineInstance(environment_, 0b1);
    kernels_ = dsp::ListCreate(kHostKernelListName, 0);
    // If this allocation or its mapping fails, lives_ stays null. The methods that touch the table
    // test for that, so the control still comes up, without lives.
    livesTable_ = arena_.Alloc(kHostLiveCount * sizeof(LiveRouterEntry));
    lives_ = static_cast<LiveRouterEntry*>(
        arena_.Map(livesTable_, kHostLiveCount * sizeof(LiveRouterEntry)));
    // One word that holds the engine's audio mode. ConnectPatch hands its address to every effect,
    // so a single write reaches all of them.
    modeContext_ = arena_.Alloc(sizeof(std::uint32_t));
    if (auto* word = static_cast<std::uint32_t*>(arena_.Map(modeContext_, sizeof(std::uint32_t)))) {
        *word = 0;
    }
    // A frame size of 0 or a failed allocation gives an empty block; PointLives then sets every
    // buffer address to 0.
    const LivesBlock block = NewLivesBlock(frameSize);
    livesBlock_ = block;
    PointLives(block, frameSize);
    // The period works with these copies, which change together with the block under livesLock_,
    // so sizes and buffers always belong to each other.
    periodFrame_ = FrameSize();
    periodEffective_ = ScaledFrameSize();
    // Set last: Attach refuses to enumerate until the lives and the studio list are in place.
    alive_ = true;
}

// The order matters. The module is closed and its callbacks have drained first, then the engine
// thread is joined, and only then do the bridge, the studio list and the instance go, because a
// running period uses all three.
CHostControl::~CHostControl() {
    alive_ = false;
    if (CHostLiveBase* live = live_.load()) {
        live->Close();
        live->SetProcessCallback(nullptr, nullptr);
        AwaitCallbacks();
        live_ = nullptr;
    }
    // Woken before the join below, since the engine thread may be inside one of the playback's
    // calls.
    if (CHostControlPlayback* playback = playback_.exchange(nullptr)) playback->Wake();
    StopEngineThread();
    // Released after the join because the engine thread keeps a plain pointer to the bridge for
    // its whole life.
    bridge_.reset();
    dsp::ListDestroy(kernels_, nullptr, nullptr);
    dsp::DestroyKernelEngineInstance(instance_);
}

// ---- lives ----------------------------------------------------------------------------------

CHostControl::LivesBlock CHostControl::NewLivesBlock(ULONG frameSize) {
    LivesBlock block;
    // Size 0 is a valid request for no lives. It gives the same empty block as a failure, so
    // callers tell the two apart by the size they asked for.
    if (frameSize == 0) return block;
    // Calculated in 64 bits, so a huge frame size is caught by the limit below instead of wrapping
    // to a small allocation.
    const std::uint64_t bytes =
        (std::uint64_t{kHostLiveCount} * frameSize + kLivesTailSamples) * sizeof(float);
    if (bytes > UINT32_MAX) return block;
    block.handle = arena_.Alloc(static_cast<std::uint32_t>(bytes));
    block.samples = static_cast<float*>(arena_.Map(block.handle, bytes));
    // An allocation that cannot be mapped is given back, so an empty block never carries a live
    // handle.
    if (block.samples == nullptr) {
        arena_.Free(block.handle);
        block.handle = 0;
        return block;
    }
    std::memset(block.samples, 0, bytes);
    return block;
}

// Lays the lives out one plain frame size apart, whatever the rate. With 256 samples, live 2
// starts at byte 2048 and live 4 at 4096; at 96000 Hz live 2 fills 512 samples and so takes over
// the room of live 3. Each entry is rewritten whole. Once the control is running, the caller holds
// livesLock_.
void CHostControl::PointLives(const LivesBlock& block, ULONG frameSize) {
    if (lives_ == nullptr) return;
    for (ULONG i = 0; i < kHostLiveCount; ++i) {
        const std::uint32_t buffer =
            block.handle == 0 ? 0 : block.handle + i * frameSize * sizeof(float);
        lives_[i] = LiveRouterEntry{buffer, 0, 0, 0, 0, dsp::kOffsetInternalBus, i};
    }
}

// The silent byte depends on the audio mode, so zero cannot be assumed.
std::uint8_t CHostControl::SilenceByte() const { return vncommon::SilenceByteOf(periodMode_); }

const LiveRouterEntry* CHostControl::Live(ULONG index) const {
    return lives_ != nullptr && index < kHostLiveCount ? &lives_[index] : nullptr;
}

// Gives the same entry as Live, but as the engine address that records can hold; 0 stands for no
// such live. IdentifyBuffer is the inverse.
ULONG CHostControl::LiveAddress(ULONG index) const {
    return index < kHostLiveCount && livesTable_ != 0
               ? livesTable_ + index * static_cast<ULONG>(sizeof(LiveRouterEntry))
               : 0;
}

LONG CHostControl::SetFrameSize(ULONG frameSize, LONG rateHz) {
    // The lock is recursive because SetSamplingRate holds it while the base class calls back into
    // this method.
    std::lock_guard<std::recursive_mutex> config(configLock_);
    // The new block first: a failure leaves the lives as they were.
    const LivesBlock fresh = NewLivesBlock(frameSize);
    // Only a nonzero size without samples is a failure; size 0 goes on and leaves the lives
    // without buffers.
    if (frameSize != 0 && fresh.samples == nullptr) return kHostOutOfMemory;
    LivesBlock old;
    {
        // Sizes, block and entries are swapped in one locked step, so RunKernels and
        // SilenceUnusedLives see either the old set or the new one, never a mixture.
        CVNAL_ScopedLock lives(livesLock_);
        CHostBaseControl::SetFrameSize(frameSize, rateHz);
        old = livesBlock_;
        livesBlock_ = fresh;
        PointLives(fresh, frameSize);
        periodFrame_ = FrameSize();
        periodEffective_ = ScaledFrameSize();
    }
    // Freed only after the swap, when no entry points into the old block any more.
    if (old.handle != 0) arena_.Free(old.handle);
    // A bridge without a block is already closed and is skipped. One that refuses the new size is
    // given up, and the frame size change still succeeds.
    if (bridge_ != nullptr && bridge_->Block() != nullptr && bridge_->SetFrameSize(frameSize) < 0) {
        GiveUpVirtualASIO();
    }
    return 0;
}

LONG CHostControl::SetSamplingRate(ULONG rateHz, tagTarnAudioMode mode, ULONG inputMode,
                                   ULONG outputMode) {
    std::lock_guard<std::recursive_mutex> config(configLock_);
    // The base stores the rate and then calls the SetFrameSize of this class, so a rate change
    // also brings a new lives block and new period sizes.
    const LONG scaled = CHostBaseControl::SetSamplingRate(rateHz, mode, inputMode, outputMode);
    if (scaled != 0) return scaled;
    const LONG engineMode = EngineAudioMode(mode);
    {
        // Both locks are taken in the order RunKernels uses; the opposite order could deadlock
        // with a running period. Holding both means no studio runs with the old mode in one place
        // and the new one in another.
        CVNAL_ScopedLock lives(livesLock_);
        CVNAL_ScopedLock kernels(kernelLock_);
        dsp::SetKernelAudioMode(instance_, static_cast<std::uint32_t>(engineMode));
        periodMode_ = static_cast<std::uint32_t>(engineMode);
        // Connected effects read the mode through this word, so it changes under the same locks as
        // the instance's mode.
        SetModeContext(periodMode_);
        // Silence changes with the mode: every idle live is silenced once more.
        if (lives_ != nullptr) {
            for (ULONG i = 0; i < kHostLiveCount; ++i) lives_[i].counter = 0;
        }
    }
    CHostLiveBase* live = live_.load();
    if (live != nullptr) {
        // The module gets the mode as the caller gave it, while the playback and the bridge get
        // the engine form, limited to 0 to 4.
        const LONG result = live->SetSamplingRate(rateHz, mode);
        if (result != 0) return result;
    }
    if (CHostControlPlayback* playback = playback_.load()) {
        const LONG result = playback->SetSamplingRate(rateHz, engineMode);
        if (result != 0) {
            if (live != nullptr) live->SetSamplingRate(rateHz, mode);
            return result;
        }
    }
    if (bridge_ != nullptr) {
        bridge_->SetSamplingRate(rateHz, static_cast<DWORD>(engineMode), inputMode, outputMode);
    }
    return 0;
}

void CHostControl::SetModeContext(std::uint32_t mode) {
    if (auto* word = static_cast<std::uint32_t*>(arena_.Map(modeContext_, sizeof(std::uint32_t)))) {
        *word = mode;
    }
}

// ---- period ---------------------------------------------------------------------------------

LONGLONG CHostControl::BeginPeriod(CHostControlPlayback* playback) {
    {
        CVNAL_ScopedLock lives(livesLock_);
        // The number of buffers one live covers at the current rate: 1024 effective samples over a
        // frame of 256 give 4, so lives 0, 4, 8 and so on are visited. With scaling off the two
        // sizes are equal and the step is 1.
        const ULONG step = periodFrame_ == 0 ? 0 : periodEffective_ / periodFrame_;
        if (step != 0 && lives_ != nullptr) {
            for (ULONG i = 0; i < kHostLiveCount; i += step) {
                // Cleared before anyone writes, because SilenceUnusedLives later takes a set
                // writtenFlag as proof that the live was filled in this very period.
                lives_[i].readFlag = 0;
                lives_[i].writtenFlag = 0;
            }
        }
    }
    // The playback supplies the time line; without one every period reports position 0.
    return playback != nullptr ? playback->GetHostSamplePosition() : 0;
}

void CHostControl::CallFrameCallback(LONGLONG position) {
    HostFrameCallback callback;
    void* user;
    {
        // Function and user pointer are copied as a pair under the lock, and the call is made
        // after its release. The callback may therefore call SetFrameCallback itself, and a
        // callback that was just replaced can still receive this one call.
        std::lock_guard<std::mutex> hold(callbackLock_);
        callback = callback_;
        user = callbackUser_;
    }
    if (callback != nullptr) callback(user, position);
}

namespace {

// Carries the engine instance through the untyped context pointer of the list walk.
struct StudioPass {
    dsp::KernelEngineInstance* instance;
};

// Runs one studio for one period: it clears the mix buses, processes the stages and then advances
// the rings.
std::int32_t RunStudio(void* item, void* context) {
    auto& pass = *static_cast<StudioPass*>(context);
    const std::uint32_t address = dsp::KernelListState(item);
    dsp::KernelEngineState* state = Space().Resolve<dsp::KernelEngineState>(address, 1);
    // An address that no longer resolves skips this studio alone; the answer is 0 just as after a
    // processed one.
    if (state == nullptr) return 0;
    // The studio's own period bounds the clear: it may have been built for a shorter one.
    const std::uint64_t samples = std::uint64_t{dsp::kBlockSamples} * state->blocksPerPeriod;
    // Without a mixer, or with a period of zero or too many samples, the clear is left out but the
    // studio's stages still run.
    if (const auto* mixer = Space().Resolve<dsp::MixerRecord>(state->mixer, 1);
        mixer != nullptr && samples != 0 && samples <= dsp::kMaxPeriodSamples) {
        const std::uint32_t* buses = Space().Resolve<std::uint32_t>(mixer->busBuffers, mixer->buses);
        for (std::uint32_t b = 0; buses != nullptr && b < mixer->buses; ++b) {
            // Each bus is resolved for the full length about to be cleared, so a bus that does not
            // cover the whole period is left alone.
            if (float* bus = Space().Resolve<float>(buses[b], samples)) {
                std::memset(bus, 0, samples * sizeof(float));
            }
        }
    }
    // The buses have to be clear by now, so that the stages do not find the previous period's
    // samples in them.
    dsp::KernelProcess(pass.instance, 0, address, state->stageMask);
    // The rings move on only after the stages have used their present positions.
    dsp::AdvanceKernelRings(*state);
    return 0;
}

}  // namespace

void CHostControl::RunKernels(LONGLONG position) {
    if (instance_ == nullptr) return;
    // Both locks are held for the whole pass. Changes to lives, studios or effects wait until the
    // period's kernels are done, and code called from here must not wait on a thread that needs
    // either lock.
    CVNAL_ScopedLock lives(livesLock_);
    CVNAL_ScopedLock kernels(kernelLock_);
    // Set before the check for an empty list, so the engine's time also advances while no studio
    // is added.
    instance_->sampleTime = static_cast<std::uint64_t>(position);
    if (kernels_ == nullptr || kernels_->head == nullptr) return;
    // Done once for the whole list, ahead of the first studio.
    dsp::PrepareDsdSources(instance_, kernels_, true);
    StudioPass pass{instance_};
    // The list is sorted by the position given to AddModule, so that position decides the order in
    // which studios run.
    dsp::ListForEach(kernels_, RunStudio, &pass);
}

// Gives idle lives one period of silence and then leaves them alone. The counter remembers it: a
// live that was written resets it to 0, so the first idle period afterwards clears the old sound,
// sets 1, and later idle periods skip the memory write.
void CHostControl::SilenceUnusedLives() {
    CVNAL_ScopedLock lives(livesLock_);
    if (periodFrame_ == 0 || livesBlock_.samples == nullptr || lives_ == nullptr) return;
    const ULONG step = periodEffective_ / periodFrame_;
    // The effective size can be smaller than the frame only in an inconsistent state; a step of 0
    // would keep the loop below from ever ending.
    if (step == 0) return;
    const std::uint64_t samples = periodEffective_;
    // The engine's offset for host lives, where it stays inside the spare tail.
    std::int64_t offset = instance_ != nullptr ? instance_->offsets[dsp::kOffsetInternalBus] : 0;
    // An offset outside the spare tail would carry the write for the last live beyond the block,
    // so it is replaced by 0.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > kLivesTailSamples) offset = 0;
    const std::uint8_t silence = SilenceByte();
    for (ULONG i = 0; i < kHostLiveCount; i += step) {
        LiveRouterEntry& live = lives_[i];
        if (live.writtenFlag != 0) {
            live.counter = 0;
            continue;
        }
        if (live.counter != 0) continue;
        // The distance between lives is the plain frame size, the length written is the effective
        // one. Live 6 with a frame of 256 at 96000 Hz starts at sample 1536 plus the offset and
        // gets 512 samples.
        float* samplesAt = livesBlock_.samples + std::uint64_t{i} * periodFrame_ + offset;
        std::memset(samplesAt, silence, samples * sizeof(float));
        live.counter = 1;
    }
}

void CHostControl::EndOfPeriod() {
    // Background work walks the same studio list, so the list must not change meanwhile. It comes
    // last in the period, after the output has been handed on.
    CVNAL_ScopedLock kernels(kernelLock_);
    dsp::RunFilterBackgroundTasks(instance_, kernels_);
}

// Entry point for self-clocked modules, called on the module's own thread; `context` is the
// control given to SetProcessCallback.
void CHostControl::ProcessCallback(void* context, LONG skipKernels, LONG skipPlayback) {
    auto* self = static_cast<CHostControl*>(context);
    if (self == nullptr) return;
    // Counted before the flag is tested. In the reverse order AwaitCallbacks could read a count of
    // 0 while a callback that had already passed the test was about to begin its period.
    self->activeCallbacks_.fetch_add(1);
    if (self->acceptCallbacks_.load()) self->RunPeriod(skipKernels != 0, skipPlayback != 0);
    self->activeCallbacks_.fetch_sub(1);
}

void CHostControl::RunPeriod(bool skipKernels, bool skipPlayback) {
    // Read once, so both halves of the period work with the same playback even if one is attached
    // in between.
    CHostControlPlayback* playback = playback_.load();
    const bool withPlayback = playback != nullptr && !skipPlayback;
    virtualasio::CWin32VNASIOBridgeEngineServer* const bridge = bridge_.get();
    const LONGLONG position = BeginPeriod(playback);
    // Client samples must arrive before the kernels run, and ToHost further down must follow them
    // to pick up this period's result.
    if (bridge != nullptr) bridge->FromHost(position);
    if (withPlayback) playback->PlaybackPeriod();
    // Called even when the kernels are skipped, so its user still sees every period.
    CallFrameCallback(position);
    if (!skipKernels) RunKernels(position);
    if (withPlayback) playback->RecordPeriod();
    if (bridge != nullptr) bridge->ToHost(position);
    SilenceUnusedLives();
    EndOfPeriod();
}

// Closes the gate and then waits until callbacks already inside have left. It must not be called
// from within a callback: that callback counts itself and the wait would never end. The gate stays
// shut until AttachLiveModule or Start opens it.
void CHostControl::AwaitCallbacks() {
    acceptCallbacks_ = false;
    while (activeCallbacks_.load() != 0) std::this_thread::yield();
}

// The period loop for modules without their own clock and for playback in render mode. The steps
// follow RunPeriod, with waits on the module at both ends and an exit wherever one of them answers
// kHostStop.
DWORD CHostControl::EngineThread() {
    if (instance_ == nullptr) return static_cast<DWORD>(-1);
    // Taken once: they stay until the thread is joined.
    CHostLiveBase* const live = live_.load();
    CHostControlPlayback* const playback = playback_.load();
    virtualasio::CWin32VNASIOBridgeEngineServer* const bridge = bridge_.get();
    for (;;) {
        // Tested once per period only. Whoever wants the thread to end must also release the wait
        // it may be in, by closing the module or waking the playback.
        if (stopThread_.load()) return kHostStop;
        // A live module sets the pace. Without one the loop has no wait of its own and goes as
        // fast as the playback's calls return.
        if (live != nullptr) {
            if (live->WaitForPeriod() == kHostStop) return kHostStop;
        } else if (playback == nullptr) {
            platform::ShowMessageBox(nullptr, u"Kernel Proc Ending", u"", platform::MB_OK);
            return 0;
        }
        const LONGLONG position = BeginPeriod(playback);
        if (bridge != nullptr) bridge->FromHost(position);
        if (playback != nullptr && playback->PlaybackPeriod() == kHostStop) {
            // FromHost has already run for this position, so the bridge gets its matching ToHost
            // before the thread leaves.
            if (bridge != nullptr) bridge->ToHost(position);
            return kHostStop;
        }
        CallFrameCallback(position);
        // Each studio is complete before RecordPeriod takes the results.
        RunKernels(position);
        if (playback != nullptr) playback->RecordPeriod();
        if (bridge != nullptr) bridge->ToHost(position);
        if (live != nullptr && live->EndPeriod() == kHostStop) return kHostStop;
        SilenceUnusedLives();
        EndOfPeriod();
    }
}

// ---- engine thread --------------------------------------------------------------------------

bool CHostControl::ReapEngineThread() {
    // The caller holds threadLock_. An ended thread is joined and dropped here, so the answer true
    // means that the place is free for a new thread.
    if (thread_ != nullptr && thread_->HasEnded()) {
        thread_->Join();
        thread_.reset();
    }
    return thread_ == nullptr;
}

// The caller holds threadLock_ and has made sure with ReapEngineThread that no thread is stored.
LONG CHostControl::StartEngineThread(int priority) {
    // Cleared before the thread exists; a stop request left from the previous thread would
    // otherwise end the new one in its first loop.
    stopThread_ = false;
    // Started suspended so that the priority is in force before the first period runs.
    auto thread = platform::Thread::Start([this] { return EngineThread(); },
                                          platform::ThreadOptions().Suspended().Name("HostEngine"));
    if (thread == nullptr) return kHostThreadFailed;
    // A thread never resumed ends without running.
    if (!thread->SetPriority(priority)) return kHostThreadFailed;
    thread->Resume();
    // Stored only after every step has succeeded, so a failure leaves thread_ empty and a later
    // attempt can start afresh.
    thread_ = std::move(thread);
    return 0;
}

void CHostControl::StopEngineThread() {
    std::unique_ptr<platform::Thread> thread;
    {
        // Setting the flag and taking the thread happen under one lock, so a start cannot slip in
        // between and clear the flag for the thread about to be joined.
        std::lock_guard<std::mutex> hold(threadLock_);
        stopThread_ = true;
        thread = std::move(thread_);
    }
    // Joined outside the lock, so HasEngineThread and the priority call do not hang while the last
    // period finishes. The engine thread itself must not come here, as it would wait for its own
    // end.
    if (thread != nullptr) thread->Join();
}

bool CHostControl::HasEngineThread() {
    std::lock_guard<std::mutex> hold(threadLock_);
    // An ended thread that nobody has joined yet counts as none and is cleaned up on the way.
    return !ReapEngineThread();
}

LONG CHostControl::SetEngineThreadPriority(int priority) {
    std::lock_guard<std::mutex> hold(threadLock_);
    // An ended thread is refused but not joined here; that is left to ReapEngineThread.
    if (thread_ == nullptr || thread_->HasEnded()) return kHostThreadFailed;
    return thread_->SetPriority(priority) ? 0 : kHostThreadFailed;
}

// ---- attachments ----------------------------------------------------------------------------

LONG CHostControl::AttachLiveModule(CHostLiveBase* module, ULONG rateHz, LONG audioMode,
                                    const platform::RegistryKey* deviceKey) {
    if (live_.load() != nullptr) return kHostLiveModuleAttached;
    if (module == nullptr) return ERROR_BAD_ARGUMENTS;
    CHostControlPlayback* playback = playback_.load();
    // A playback in render mode drives the engine thread by itself, so a live module cannot join
    // it as a second clock.
    if (playback != nullptr && playback->IsRenderMode()) return kHostPlaybackAttached;
    live_ = module;
    const LONG created = module->Create(rateHz, audioMode, deviceKey);
    if (created != 0) {
        // Close also follows a failed Create, so a module has to accept Close when it is only
        // partly created.
        module->Close();
        live_ = nullptr;
        return created;
    }
    // Only an ASIO module gets the bridge. A bridge that is switched off or unsuitable answers 0
    // and the attach goes on; a server that fails to open undoes it.
    if (module->Kind() == HostLiveKind::Asio && OpenVirtualASIO(module, rateHz, deviceKey) != 0) {
        module->Close();
        live_ = nullptr;
        return -1;
    }
    // Reopens the gate that an earlier DetachLiveModule shut. No period comes from this alone:
    // Start installs the callback.
    acceptCallbacks_ = true;
    return 0;
}

// A missing module and a failed query both read as latency 0. The bridge asks through this method
// each time, so it follows whatever module is attached at that moment.
DWORD CHostControl::LiveLatency(bool output) const {
    CHostLiveBase* live = live_.load();
    if (live == nullptr) return 0;
    ULONG samples = 0;
    const LONG result = output ? live->GetOutputLatency(&samples) : live->GetInputLatency(&samples);
    return result == 0 ? samples : 0;
}

LONG CHostControl::OpenVirtualASIO(CHostLiveBase*, ULONG rateHz,
                                   const platform::RegistryKey* deviceKey) {
    // Without a device key there are no settings to read, and a bridge that already exists is
    // kept. Neither is an error for the attaching module.
    if (deviceKey == nullptr || bridge_ != nullptr) return 0;
    DWORD enabled = 0;
    DWORD channels = 0;
    const platform::REGSAM access = platform::KEY_READ | platform::KEY_SET_VALUE | platform::KEY_CREATE_SUB_KEY;
    if (const auto sub = deviceKey->Open(u"ASIO\\VirtualASIO", access)) {
        // A value that is missing leaves its 0, so the bridge stays off unless both the switch and
        // a channel count are present.
        if (const auto value = sub.value.QueryDword(u"Enabled")) enabled = value.value;
        if (const auto value = sub.value.QueryDword(u"NbOfChannels")) channels = value.value;
    }
    std::u16string name;
    if (const auto value = deviceKey->QueryString(u"ApplicationName")) {
        // At most 260 UTF-16 units of the name are passed on.
        name = value.value.substr(0, 260);
    }
    if (enabled == 0 || channels == 0) return 0;
    // The bridge is opened for one block length, so it needs a device whose block does not grow
    // with the rate. The user is told, and the module attaches without it.
    if (!FixedBlock()) {
        platform::ShowMessageBox(nullptr, kVirtualASIOMisconfigured, u"",
                                 platform::MB_OK | platform::MB_ICONWARNING);
        return 0;
    }
    if (FrameSize() > virtualasio::kHostChannelCapacity) {
        // The module keeps running; only the bridge cannot take such a block.
        virtualasio::ReportBridgeGivenUp(FrameSize());
        return 0;
    }
    // The server gets the instance's offset table and a function that captures this control, so it
    // must go before both; the destructor releases it first.
    auto server = std::make_unique<virtualasio::CWin32VNASIOBridgeEngineServer>(
        virtualasio::EngineOffsetTable(instance_->offsets),
        [this](bool output) { return LiveLatency(output); });
    // The one failure reported to the caller. The server is still local here and disappears with
    // the return.
    if (server->Open(channels, FrameSize(), name) < 0) return -1;
    server->SetSamplingRate(rateHz, 0, 0, 0);
    // Published only once it is open and knows its rate, because periods pick the pointer up from
    // bridge_.
    bridge_ = std::move(server);
    return 0;
}

void CHostControl::GiveUpVirtualASIO() {
    // The server is closed but the object stays: the engine thread and a running callback may
    // still hold a plain pointer to it.
    virtualasio::ReportBridgeGivenUp(FrameSize());
    // Closed between periods: the period leaves a closed server alone.
    bridge_->Close();
}

LONG CHostControl::DetachLiveModule() {
    CHostLiveBase* live = live_.load();
    if (live == nullptr) return kHostNotInitialized;
    // Close comes first so that no new period is asked for, then the callback is removed, and then
    // those still inside are waited out.
    live->Close();
    live->SetProcessCallback(nullptr, nullptr);
    AwaitCallbacks();
    // The engine thread holds the module: it ends (Close makes its wait answer 65) before the
    // module may go.
    StopEngineThread();
    // Cleared last, after the callbacks and the thread that use the module have ended.
    live_ = nullptr;
    return 0;
}

LONG CHostControl::AttachPlayback(CHostControlPlayback* playback, ULONG rateHz, LONG audioMode) {
    if (playback_.load() != nullptr) return kHostPlaybackAttached;
    if (playback == nullptr) return ERROR_BAD_ARGUMENTS;
    // The playback learns the plain frame size first and the rate second. If either step is
    // refused it is woken and never becomes visible to a period.
    const LONG initialised = playback->Init(FrameSize());
    if (initialised != 0) {
        playback->Wake();
        return initialised;
    }
    const LONG rate = playback->SetSamplingRate(rateHz, EngineAudioMode(audioMode));
    if (rate != 0) {
        playback->Wake();
        return rate;
    }
    // A self-clocked module's next period picks this up. The engine thread reads playback_ once
    // when it begins, so with such a module the playback has to be attached before Start.
    playback_ = playback;
    // Render mode has no live module to start it, so its thread starts here, at normal priority as
    // no device is waiting.
    if (playback->IsRenderMode()) {
        std::lock_guard<std::mutex> hold(threadLock_);
        if (ReapEngineThread()) {
            const LONG started = StartEngineThread(THREAD_PRIORITY_NORMAL);
            if (started != 0) return started;
        }
    }
    return 0;
}

LONG CHostControl::Start(const platform::RegistryKey* deviceKey) {
    CHostLiveBase* live = live_.load();
    if (live == nullptr) return -1;
    // A self-clocked module brings its own thread. Gate and callback are in place before the
    // module starts, so its first buffer already runs a period.
    if (live->IsSelfClocked()) {
        acceptCallbacks_ = true;
        live->SetProcessCallback(&CHostControl::ProcessCallback, this);
        return live->Start();
    }
    {
        std::lock_guard<std::mutex> hold(threadLock_);
        // A thread that ended (on 65) is joined and forgotten, so a new one runs.
        if (ReapEngineThread()) {
            int priority = THREAD_PRIORITY_HIGHEST;
            // DirectSound alone may ask for the time-critical priority, and it must have its
            // settings key; a missing key is an error, while a missing value just keeps the
            // highest normal level.
            if (live->Kind() == HostLiveKind::DirectSound) {
                if (deviceKey == nullptr) return ERROR_BAD_ARGUMENTS;
                const auto sub = deviceKey->Open(u"DirectSound", platform::KEY_READ);
                if (!sub) return ERROR_BAD_ARGUMENTS;
                const auto realtime = sub.value.QueryDword(u"Realtime priority");
                if (realtime && realtime.value != 0) priority = THREAD_PRIORITY_TIME_CRITICAL;
            }
            const LONG started = StartEngineThread(priority);
            if (started != 0) return started;
        }
    }
    // The thread is already running and waits in WaitForPeriod when the module starts to deliver.
    return live->Start();
}

void CHostControl::SetFrameCallback(void* user, HostFrameCallback callback) {
    std::lock_guard<std::mutex> hold(callbackLock_);
    callback_ = callback;
    // Removing the callback drops its user pointer too, so GetFrameCallback never hands out the
    // context of a function that is gone.
    callbackUser_ = callback != nullptr ? user : nullptr;
}

void CHostControl::GetFrameCallback(HostFrameCallback* callback, void** user) {
    std::lock_guard<std::mutex> hold(callbackLock_);
    if (callback != nullptr) *callback = callback_;
    if (user != nullptr) *user = callbackUser_;
}

// Tells which live or playback buffer an engine address belongs to. The control's own table is
// tried first, then the live module, then the playback; an address nobody knows keeps
// kLiveUnknownEntry as its kind, and the status is 0 all the same.
LONG CHostControl::IdentifyBuffer(ULONG address, ULONG* kind, ULONG* index) {
    ULONG k = kLiveUnknownEntry;
    ULONG i = 0;
    // Held in 64 bits so that the end of a table close to the top of the 32-bit range does not
    // wrap.
    const std::uint64_t table = livesTable_;
    const std::uint64_t end = table + kHostLiveCount * sizeof(LiveRouterEntry);
    if (table != 0 && address >= table && address < end &&
        (address - table) % sizeof(LiveRouterEntry) == 0) {
        // Only the exact start of an entry counts: the address three entries past the table start
        // gives index 3, one byte more is passed on to the others.
        k = kHostLiveKind;
        i = static_cast<ULONG>((address - table) / sizeof(LiveRouterEntry));
    } else {
        if (CHostLiveBase* live = live_.load()) live->IdentifyEntry(address, &k, &i);
        // The playback is asked only if the module did not recognise the address, so the module's
        // answer wins.
        if (k == kLiveUnknownEntry) {
            if (CHostControlPlayback* playback = playback_.load()) {
                playback->IdentifyBuffer(address, &k, &i);
            }
        }
    }
    if (kind != nullptr) *kind = k;
    if (index != nullptr) *index = i;
    return 0;
}

LONG CHostControl::SendBoardAction(ULONG, ULONG, ULONG* result) {
    if (result != nullptr) *result = 0;
    return 0;
}

// Reports every resource a studio can connect to: host lives, then those of the module, the
// playback and the bridge. The limits and options are not used here, and the first nonzero answer
// of the callback ends everything.
LONG CHostControl::Attach(HostAttachCallback callback, void* context, ULONG, ULONG, ULONG, ULONG,
                          ULONG, ULONG, LONG) {
    if (!alive_.load()) return kHostNotInitialized;
    if (callback == nullptr) return ERROR_BAD_ARGUMENTS;
    for (ULONG i = 0; i < kHostLiveCount; ++i) {
        // The kinds alternate per live, so the callback receives live 0 twice, then live 1 twice.
        for (const ULONG kind : {kResourceHostLiveA, kResourceHostLiveB}) {
            if (callback(context, kind, kLiveDirection, i, LiveAddress(i), 0, HostLiveMaxRate(i)) !=
                0) {
                return kHostEnumerationStopped;
            }
        }
    }
    if (CHostLiveBase* live = live_.load()) {
        // Only kHostEnumerationStopped ends the walk; any other status of the module is passed
        // over and the playback and bridge are still listed.
        if (live->EnumerateLives(callback, context) == kHostEnumerationStopped) {
            return kHostEnumerationStopped;
        }
    }
    if (CHostControlPlayback* playback = playback_.load()) {
        if (playback->EnumParameters(callback, context) == kHostEnumerationStopped) {
            return kHostEnumerationStopped;
        }
    }
    // A bridge that was given up remains as an object but has no block, so its lives are not
    // offered.
    if (bridge_ != nullptr && bridge_->Block() != nullptr) {
        const bool fixed = FixedBlock();
        for (ULONG i = 0; i < bridge_->LivesInCount(); ++i) {
            // With a fixed block a live needs the same room at every rate and never spreads over
            // its neighbours, so each index is good up to 384000.
            const LONG rate = fixed ? 384000 : HostLiveMaxRate(i);
            if (callback(context, kResourceVirtualASIOIn, kLiveDirection, i, bridge_->LiveInAddress(i),
                         0, rate) != 0) {
                return kHostEnumerationStopped;
            }
        }
        for (ULONG i = 0; i < bridge_->LivesOutCount(); ++i) {
            const LONG rate = fixed ? 384000 : HostLiveMaxRate(i);
            if (callback(context, kResourceVirtualASIOOut, kLiveDirection, i,
                         bridge_->LiveOutAddress(i), 0, rate) != 0) {
                return kHostEnumerationStopped;
            }
        }
    }
    return 0;
}

// ---- kernels and effects --------------------------------------------------------------------

LONG CHostControl::GetEntryPoint(ULONG moduleKind, ULONG* entryPoint) {
    if (entryPoint == nullptr) return ERROR_BAD_ARGUMENTS;
    switch (moduleKind) {
        case 4: case 5: case 6: case 7: case 9: case 10: case 13: {
            // A local word takes the result, so a failed lookup leaves the caller's value as it
            // was.
            std::uint32_t word = 0;
            if (!dsp::GetKernelEntryPoint(moduleKind, &word)) return ERROR_BAD_ARGUMENTS;
            *entryPoint = word;
            return 0;
        }
        case 12: return 0;
        default: return ERROR_BAD_ARGUMENTS;
    }
}

// The caller holds kernelLock_ and must keep it as long as it uses the node, since RemoveModule
// deletes nodes under that lock. `node` may be null when only presence matters, and is set to null
// when nothing is found.
bool CHostControl::FindKernel(std::uint32_t state, dsp::ListNode** node) {
    dsp::ListNode* found = dsp::ListFind(kernels_, &SameKernel, &state);
    if (node != nullptr) *node = found;
    return found != nullptr;
}

// Returns a copy in running order, so the caller can go through it after the lock is released.
std::vector<ULONG> CHostControl::KernelOrder() {
    std::vector<ULONG> order;
    CVNAL_ScopedLock kernels(kernelLock_);
    for (const dsp::ListNode* node = kernels_ != nullptr ? kernels_->head : nullptr; node != nullptr;
         node = node->next) {
        order.push_back(dsp::KernelListState(node->item));
    }
    return order;
}

LONG CHostControl::AddModule(ULONG state, ULONG position) {
    dsp::KernelEngineState* s = Space().Resolve<dsp::KernelEngineState>(state, 1);
    if (s == nullptr || kernels_ == nullptr) return ERROR_BAD_ARGUMENTS;
    CVNAL_ScopedLock kernels(kernelLock_);
    // A studio may be listed only once; a second entry would process it twice in each period.
    if (FindKernel(state, nullptr)) return kHostAlreadyPresent;
    dsp::CoreSlice slice{};
    if (const auto* mixer = Space().Resolve<dsp::MixerRecord>(s->mixer, 1)) {
        // The engine has a single core, so its slice spans all strips and all buses. Without a
        // mixer the slice stays empty.
        slice = dsp::CoreSlice{0, mixer->strips, 0, mixer->buses};
    }
    // Written before the insertion, so the first period that sees the studio already finds its
    // slice.
    s->coreSlices[0] = slice;
    if (dsp::ListInsertSorted(kernels_, dsp::KernelListItem(state), position) == nullptr) {
        return kHostOutOfMemory;
    }
    return 0;
}

// Waiting for kernelLock_ means that no period is inside the studio's kernels on return, and later
// ones no longer find it in the list.
LONG CHostControl::RemoveModule(ULONG state) {
    CVNAL_ScopedLock kernels(kernelLock_);
    dsp::ListNode* node = nullptr;
    if (!FindKernel(state, &node)) return ERROR_BAD_ARGUMENTS;
    dsp::ListRemoveNode(kernels_, node);
    return 0;
}

LONG CHostControl::GetModulePosition(ULONG state, ULONG* position) {
    if (position == nullptr) return ERROR_BAD_ARGUMENTS;
    CVNAL_ScopedLock kernels(kernelLock_);
    dsp::ListNode* node = nullptr;
    if (!FindKernel(state, &node)) return ERROR_BAD_ARGUMENTS;
    *position = node->key;
    return 0;
}

// Moves a studio to another place in the running order. For a moment it is listed twice, which no
// period can see because kernelLock_ is held throughout.
LONG CHostControl::ReplaceModule(ULONG state, ULONG position) {
    CVNAL_ScopedLock kernels(kernelLock_);
    dsp::ListNode* node = nullptr;
    if (!FindKernel(state, &node)) return ERROR_BAD_ARGUMENTS;
    // The new place first: a failure leaves the studio where it was.
    if (dsp::ListInsertSorted(kernels_, dsp::KernelListItem(state), position) == nullptr) {
        return kHostOutOfMemory;
    }
    // Removed by node and not by state address, since a search at this point could find the new
    // entry.
    dsp::ListRemoveNode(kernels_, node);
    return 0;
}

// Picks the two effect lists of one side: the input inserts for a nonzero `side`, the output
// inserts for 0. Both lists have to resolve, so callers can search either without another test.
bool CHostControl::ResolveBands(std::uint32_t state, LONG side, EffectBands& bands) {
    bands.state = Space().Resolve<dsp::KernelEngineState>(state, 1);
    if (bands.state == nullptr) return false;
    bands.lower = side != 0 ? bands.state->inputPreInsert : bands.state->outputPreInsert;
    bands.upper = side != 0 ? bands.state->inputPostInsert : bands.state->outputPostInsert;
    return Space().Resolve<dsp::SharedList>(bands.lower, 1) != nullptr &&
           Space().Resolve<dsp::SharedList>(bands.upper, 1) != nullptr;
}

LONG CHostControl::ConnectPatch(ULONG state, ULONG effect, LONG side, ULONG position) {
    EffectBands bands;
    if (!ResolveBands(state, side, bands)) return ERROR_BAD_ARGUMENTS;
    dsp::ModuleRecord* record = Space().Resolve<dsp::ModuleRecord>(effect, 1);
    if (record == nullptr) return ERROR_BAD_ARGUMENTS;
    CVNAL_ScopedLock kernels(kernelLock_);
    std::uint32_t item = effect;
    // Both bands are searched, so an effect appears at most once on a side whatever its position;
    // the other side is not looked at.
    if (dsp::ListFind(bands.lower, &SameItem, &item, effectNodes_) != 0 ||
        dsp::ListFind(bands.upper, &SameItem, &item, effectNodes_) != 0) {
        return kHostAlreadyPresent;
    }
    // Set before the effect enters a list, because the next period may run it at once and it reads
    // the audio mode through this address.
    record->effectContext = modeContext_;
    // The position has two uses: it selects the band, with kLowerBandMaxPriority itself still in
    // the lower one, and it is the sort key inside that band.
    const std::uint32_t band = position <= dsp::kLowerBandMaxPriority ? bands.lower : bands.upper;
    if (dsp::ListInsertSorted(band, effect, position, effectNodes_) == 0) return kHostOutOfMemory;
    return 0;
}

LONG CHostControl::DisconnectPatch(ULONG state, ULONG effect, LONG side) {
    EffectBands bands;
    // Missing lists give the same answer as a missing effect: either way nothing is connected.
    if (!ResolveBands(state, side, bands)) return kHostEffectNotConnected;
    CVNAL_ScopedLock kernels(kernelLock_);
    std::uint32_t item = effect;
    // The position is not given, so the band is unknown and both are searched; the first hit is
    // the only one, as ConnectPatch admits no second.
    for (const std::uint32_t band : {bands.lower, bands.upper}) {
        if (const std::uint32_t node = dsp::ListFind(band, &SameItem, &item, effectNodes_)) {
            dsp::ListRemoveNode(band, node, effectNodes_);
            return 0;
        }
    }
    return kHostEffectNotConnected;
}

LONG CHostControl::ReconnectPatch(ULONG state, ULONG effect, LONG side, ULONG position) {
    EffectBands bands;
    if (!ResolveBands(state, side, bands)) return kHostEffectNotConnected;
    CVNAL_ScopedLock kernels(kernelLock_);
    std::uint32_t item = effect;
    for (const std::uint32_t band : {bands.lower, bands.upper}) {
        if (const std::uint32_t node = dsp::ListFind(band, &SameItem, &item, effectNodes_)) {
            // A new position can move the effect to the other band, so the target is worked out
            // afresh and need not be the band it was found in.
            const std::uint32_t target =
                position <= dsp::kLowerBandMaxPriority ? bands.lower : bands.upper;
            // Inserted before the old node goes, so running out of memory leaves the effect
            // connected at its former position.
            if (dsp::ListInsertSorted(target, effect, position, effectNodes_) == 0) {
                return kHostOutOfMemory;
            }
            // When target and band are the same list it now holds the effect twice; removing by
            // node takes out the old entry.
            dsp::ListRemoveNode(band, node, effectNodes_);
            return 0;
        }
    }
    return kHostEffectNotConnected;
}

// ---- fixed answers --------------------------------------------------------------------------

LONG CHostControl::GetLoad(ULONG, FLOAT* load, FLOAT* background) {
    // Both outputs are required here, unlike the queries further down that accept a null pointer
    // and skip it.
    if (load == nullptr || background == nullptr) return E_INVALIDARG;
    *load = 0.0f;
    *background = 0.0f;
    return 0;
}

LONG CHostControl::GetCoreCount(ULONG* count) {
    if (count == nullptr) return E_INVALIDARG;
    *count = 1;
    return 0;
}

LONG CHostControl::IsInputSignalPresent(tagTarnInputSignal, ULONG* present) {
    if (present != nullptr) *present = 0;
    return 0;
}

// Source 0 is the only one accepted; there is no choice to store, so any other value is refused.
LONG CHostControl::SetSyncSource(tagTarnSyncSource source) { return source == 0 ? 0 : -1; }

LONG CHostControl::GetSyncStatus(tagTarnInputSignal* source, LONG* locked) {
    // The control always reports itself locked, and to no input signal, so a caller waiting for
    // lock goes on at once.
    if (source != nullptr) *source = TarnIS_NONE;
    if (locked != nullptr) *locked = 1;
    return 0;
}

LONG CHostControl::IsAudioInterfacePresent(tagTarnAudioInterface, LONG* present) {
    if (present != nullptr) *present = 0;
    return 0;
}

LONG CHostControl::GetMonitoringRange(ULONG* first, ULONG* last) {
    if (live_.load() == nullptr) return kHostNotInitialized;
    // A range of -1 to -1 means no channels, the same form ChannelRange uses for a count of 0.
    if (first != nullptr) *first = static_cast<ULONG>(-1);
    if (last != nullptr) *last = static_cast<ULONG>(-1);
    return 0;
}

namespace {
// Turns a count into first and last index: 8 channels give 0 to 7. Zero needs its own case, as 0
// to -1 would look like a range that starts at channel 0.
void ChannelRange(ULONG count, ULONG* first, ULONG* last) {
    if (first != nullptr) *first = count == 0 ? static_cast<ULONG>(-1) : 0;
    if (last != nullptr) *last = count == 0 ? static_cast<ULONG>(-1) : count - 1;
}
}  // namespace

LONG CHostControl::GetInputRange(tagTarnDCInputSelection, ULONG* first, ULONG* last) {
    CHostLiveBase* live = live_.load();
    if (live == nullptr) return kHostNotInitialized;
    // The count comes from the attached module and the selection is ignored, since 0 is the only
    // one the control supports.
    ChannelRange(live->GetInputCount(), first, last);
    return 0;
}

LONG CHostControl::GetOutputRange(tagTarnDCOutputSelection, ULONG* first, ULONG* last) {
    CHostLiveBase* live = live_.load();
    if (live == nullptr) return kHostNotInitialized;
    ChannelRange(live->GetOutputCount(), first, last);
    return 0;
}

LONG CHostControl::SetInputSelection(tagTarnDCInputSelection selection) {
    return selection == 0 ? 0 : -1;
}

LONG CHostControl::IsInputSupported(tagTarnDCInputSelection selection, LONG* supported) {
    // Agrees with SetInputSelection: the one selection reported as supported is the one it
    // accepts.
    if (supported != nullptr) *supported = selection == 0 ? 1 : 0;
    return 0;
}

LONG CHostControl::SetOutputSelection(tagTarnDCOutputSelection selection) {
    return selection == 0 ? 0 : -1;
}

LONG CHostControl::IsOutputSupported(tagTarnDCOutputSelection selection, LONG* supported) {
    if (supported != nullptr) *supported = selection == 0 ? 1 : 0;
    return 0;
}

// Timecode goes to the VirtualASIO server's clients; without one there is nothing to do.
LONG CHostControl::ConfigureControl(ULONG syncMode, ULONG lxiLow, ULONG lxiHigh, ULONG lriLow,
                                    ULONG lriHigh, ULONG vliLow, ULONG vliHigh, ULONG ltcWord,
                                    const BYTE* ltcBytes, ULONG vitcWord, const BYTE* vitcBytes,
                                    ULONG count) {
    if (bridge_ != nullptr) {
        // The separate words and both byte areas are packed into one record first, so the bridge
        // takes a timecode as a whole in a single call.
        bridge_->WriteTimeCode(virtualasio::TimeCodeRecordFromWords(
            syncMode, lxiLow, lxiHigh, lriLow, lriHigh, vliLow, vliHigh, ltcWord, ltcBytes, vitcWord,
            vitcBytes, count));
    }
    return E_FAIL;
}

LONG CHostControl::ConfigureControl2(ULONG lxiLow, ULONG lxiHigh, ULONG count) {
    if (bridge_ != nullptr) {
        // The shorter form carries one position, in a low and a high word, and the count; it goes
        // to the bridge by its own call.
        bridge_->WriteMidTimeCode(virtualasio::MidTimeCodeRecordFromWords(lxiLow, lxiHigh, count));
    }
    return E_FAIL;
}

}  // namespace kivo
