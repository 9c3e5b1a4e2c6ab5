#pragma once
// Vorak's audio engine: the master thread that runs one audio period after the other when the
// I/O devices manager says one is due, one working thread per usable processor that runs the
// kernels' passes on its slice of their channels, the background thread of the filters, the
// internal buses, and the lists of kernels and effects with the split of their channels.
//
// Locks, always taken in this order: the engine lock, the background lock, the kernel lock.
// None of them is ever taken by the master or a working thread (they mark themselves, and a
// critical section entered on such a thread is counted). The master picks the bridges and the
// playback up from atomic pointers at the start of every wake, and a command that swaps one
// waits until the wake that may still use the old one has ended (the wake counter is odd
// inside a wake). Rate and board-lives changes ask the master to leave its wakes out (they are
// counted, never waited in), wait for the wake under way, reconfigure off the period, and let
// it go again. The kernels and their effects reach the frames through a plan (frame_plan.h)
// that a command builds under the background and kernel locks and publishes in one exchange;
// the master applies a new plan's splits to the states at the start of a frame, when no
// working thread is busy. A command that unlinked anything returns only once no core can still
// read the plan it replaced. Nothing printed on the period goes straight to the console: it
// waits in the print ring.

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dsp/kernel/kernel_engine.h"
#include "dsp/kernel/ordered_list.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "vncommon/vnal/vnal_synchronization.h"
#include "vorak/core_address.h"
#include "vorak/engine_hooks.h"
#include "vorak/frame_plan.h"
#include "vorak/io_devices_manager.h"
#include "vorak/kernel_environment.h"
#include "vorak/work_split.h"

namespace vorak {

struct NativeAudioEngineOptions {
    // The stage routines of the kernels; null runs no stage.
    const dsp::KernelStageRoutines* stages = nullptr;
    // The processors to use; nothing reads the process's affinity mask.
    std::optional<DWORD_PTR> processorMask;
    // The master thread's processor; nothing takes the lowest one the calling thread may use.
    std::optional<unsigned> masterProcessor;
    // How many periods the master waits for a working thread before it reports an overrun and
    // leaves its frame out. About a second at 48 kHz in 64-sample periods: a slow machine (or a
    // sanitised build) that runs late for a burst of periods catches up instead of losing audio.
    std::uint32_t workerDeadlinePeriods = 750;
    // The least work (a channel 1, an effect 2) that earns one side of a kernel another working
    // thread: a stereo studio runs on the master alone, a large one still spreads. 1 spreads
    // every kernel over every thread.
    std::uint32_t splitCostPerThread = 64;
};

// What effects find at the address the engine writes into them: the core addresses of the
// instance's stamp word and of its offset table, as they stand for the frame being processed.
struct EffectContext {
    std::uint32_t stamp;
    std::uint32_t offsetTable;
};
static_assert(sizeof(EffectContext) == 8);

class CNativeAudioEngine;

// The master and a working thread meet on words of the thread's own: the master hands out a
// job by raising its number in `go_`, the thread answers by writing that number to `done_`.
// Each side spins a little before it sleeps on the word, and only wakes the other with a
// system call when that one said it sleeps; nothing else is shared between threads.
//
// A job the master gave up on (past its deadline) carries its number in `cancelled_`: a thread
// that comes to it only then drops it unrun. The master gives a thread no new job until it
// has answered the last one, so the job's fields are never written while it reads them.
class CNativeAudioEngineWorkingThread {
public:
    static constexpr int kPriority = 10;
    static constexpr std::size_t kStackSize = 1 << 20;
    // Pauses spent looking at the word before sleeping on it: a pass's jobs follow each other
    // closely, a period's first comes after a sleep anyway.
    static constexpr int kSpin = 256;

    CNativeAudioEngineWorkingThread() = default;
    ~CNativeAudioEngineWorkingThread() { Stop(); }
    CNativeAudioEngineWorkingThread(const CNativeAudioEngineWorkingThread&) = delete;
    CNativeAudioEngineWorkingThread& operator=(const CNativeAudioEngineWorkingThread&) = delete;

    // A synchronous thread makes nothing: its jobs run on the caller. The thread announces the
    // plan of the kernel job it runs in `slot` until the job is over.
    HRESULT Start(unsigned core, dsp::KernelEngineInstance* instance, bool synchronous,
                  CFramePlans::Slot* slot = nullptr);
    // Only while IsIdle(). `filters` lies in `plan`, which the caller holds.
    void RunKernel(std::uint32_t kernel, std::uint32_t flags,
                   const dsp::KernelFilterLists* filters = nullptr,
                   const FramePlan* plan = nullptr);
    void RunDecimation(std::uint32_t frameLength, std::uint32_t first, std::uint32_t last);
    // 0 when the job is done (at once without a thread), 1 when stopped, WAIT_TIMEOUT once the
    // monotonic `deadline` (null: none) has passed.
    DWORD WaitDone(const timespec* deadline);
    DWORD WaitDone(std::chrono::milliseconds timeout);
    // Gives up on the job handed out last: if it has not started it never will.
    void Abandon();
    // Whether the thread answered every job it was given (master thread).
    bool IsIdle() const;
    void Stop();

    int Core() const { return core_; }
    bool IsSynchronous() const { return thread_ == nullptr; }
    // Jobs handed to the thread, each one wake of it (none when synchronous).
    std::uint64_t Wakes() const { return wakes_.load(std::memory_order_relaxed); }

private:
    enum class Job { Kernel, Decimation };
    static constexpr std::uint32_t kStopBit = 1u << 31;
    DWORD ThreadProc();
    void RunJob();
    void Hand();

    int core_ = -1;
    std::unique_ptr<platform::Thread> thread_;
    std::atomic<bool> running_{false};
    alignas(64) std::atomic<std::uint32_t> go_{0};
    std::atomic<std::uint32_t> workerSleeps_{0};
    std::atomic<std::uint32_t> cancelled_{0};
    alignas(64) std::atomic<std::uint32_t> done_{0};
    std::atomic<std::uint32_t> masterSleeps_{0};
    alignas(64) std::uint32_t issued_ = 0;  // master thread
    std::atomic<std::uint64_t> wakes_{0};     // written by the master thread
    dsp::KernelEngineInstance* instance_ = nullptr;
    // Written by the master before the job's number goes out, read by the thread after it.
    Job job_ = Job::Kernel;
    std::uint32_t frameLength_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t last_ = 0;
    std::uint32_t kernel_ = 0;
    std::uint32_t flags_ = 0;
    const dsp::KernelFilterLists* filters_ = nullptr;
    CFramePlans::Slot* slot_ = nullptr;
};

class CNativeAudioEngine {
public:
    static constexpr DWORD kInternalBuses = 384;
    static constexpr int kMasterPriority = 10;
    static constexpr int kBackgroundPriority = 2;
    // Channels of one side of a kernel that the split takes on; more is damage.
    static constexpr std::uint32_t kMaxKernelChannels = 16384;

    explicit CNativeAudioEngine(NativeAudioEngineOptions options = {});
    ~CNativeAudioEngine();
    CNativeAudioEngine(const CNativeAudioEngine&) = delete;
    CNativeAudioEngine& operator=(const CNativeAudioEngine&) = delete;

    // Buses, kernel list, instance, background thread, then the master and working threads.
    HRESULT Init(IRtxIODevicesManager* ioDevicesManager);

    HRESULT AttachPlayback(IRtxEnginePlayback* playback);
    HRESULT AttachHostInsert(IRtxEngineHostInsert* hostInsert);
    HRESULT AttachVirtualASIO(IRtxEngineVirtualASIO* server);

    HRESULT GetDropStatus(DWORD* status);
    // Runs `change` under the engine lock with the wakes left out, so that it never overlaps a
    // period: the master takes no lock.
    template <class Change>
    HRESULT Exclusive(Change&& change) {
        HRESULT result;
        {
            CVNAL_ScopedLock lock(engineLock_);
            pauses_.fetch_add(1, std::memory_order_seq_cst);
            AwaitWakeEnd();
            result = change();
            pauses_.fetch_sub(1, std::memory_order_seq_cst);
        }
        prints_.Drain();
        return result;
    }
    HRESULT SetSamplingRate(DWORD rate, DWORD mode);
    HRESULT SetBoardLives(std::span<const BYTE> table);

    // ---- kernels and effects (addresses are core addresses) ---------------------------------
    HRESULT AddKernel(std::uint32_t kernel, DWORD priority);
    HRESULT DelKernel(std::uint32_t kernel);
    HRESULT ChangeKernelPriority(std::uint32_t kernel, DWORD priority);
    // `side` non-zero: the input side.
    HRESULT AddEffect(std::uint32_t kernel, std::uint32_t effect, DWORD side, DWORD priority);
    HRESULT DelEffect(std::uint32_t kernel, std::uint32_t effect, DWORD side);
    HRESULT ChangeEffectPriority(std::uint32_t kernel, std::uint32_t effect, DWORD side,
                                 DWORD priority);

    // ---- readings ---------------------------------------------------------------------------
    // The core address of internal bus `index`'s live record; nothing out of range.
    std::optional<CoreAddress> InternalBus(DWORD index) const;
    dsp::KernelEngineInstance* Instance() const { return instance_; }
    CoreAddress EffectContextAddress() const;
    std::size_t WorkingThreadCount() const { return workerCount_; }
    // Jobs handed to working threads of their own, over all of them.
    std::uint64_t WorkerWakes() const;
    const CNativeAudioEngineWorkingThread* WorkingThread(std::size_t slot) const {
        return slot < workerCount_ ? workers_[slot].get() : nullptr;
    }
    int MasterProcessor() const { return masterProcessor_; }
    // Wakes finished, and working-thread overruns reported.
    std::uint64_t Periods() const { return periods_.load(std::memory_order_acquire); }
    std::uint64_t Overruns() const { return overruns_.load(std::memory_order_relaxed); }
    // Wakes left out while a command reconfigured the engine.
    std::uint64_t PausedWakes() const { return pausedWakes_.load(std::memory_order_relaxed); }
    // How long the master gives a working thread as the period stands, in nanoseconds.
    std::int64_t WorkerDeadlineSpan() const {
        return deadlineSpan_.load(std::memory_order_relaxed);
    }
    // Frames whose kernels did not run, or not to the end, because a working thread was late.
    std::uint64_t SkippedFrames() const { return skippedFrames_.load(std::memory_order_relaxed); }
    CCoreListAllocator& ListNodes() { return listNodes_; }
    // Plans replaced and not yet freed (background thread frees them).
    std::size_t RetiredPlans() { return plans_.RetiredCount(); }
    // Prints what the period's threads left in the print ring.
    void DrainPrints() { prints_.Drain(); }
    // The print ring, for what else prints from the period's threads: never blocks; the
    // background thread prints its lines after the period that left them.
    dsp::KernelPrinter& Printer() { return prints_; }
    // How many times a period woke the background thread.
    std::uint64_t BackgroundWakesByPeriods() const {
        return periodBackgroundWakes_.load(std::memory_order_relaxed);
    }

private:
    struct InternalBusMemory;

    HRESULT MemAllocInternalBusLives();
    HRESULT StartMasterThread(bool reserveCore);
    void StopMasterThread();
    HRESULT StartBackgroundThread();
    void StopBackgroundThread();
    // Any thread, the master's included: never waits.
    void WakeBackground();
    DWORD MasterThreadProc();
    DWORD BackgroundThreadProc();

    void BeginFrame();
    // `buses`: the engine's buses are its own (no working thread is late).
    void EndFrame(bool buses);
    void ResetLivesUsage();
    DWORD RateFactor() const;
    void MirrorEffectContext();
    void RunDSDDecimation();
    // Writes the plan's splits into the states; only while no working thread is busy.
    void ApplySplits(const FramePlan& plan);
    void ProcessKernel(const FramePlan& plan, const FramePlan::Kernel& kernel);
    // Hands the kernel's pass to the threads whose slice of that side is not empty, then waits
    // for every one of them.
    void RunPass(const FramePlan& plan, const FramePlan::Kernel& kernel, bool input,
                 std::uint32_t flags);
    // False once the worker is past `deadline`: it is counted, reported and given up on, and
    // the rest of the frame's kernels do not run.
    bool WaitWorker(CNativeAudioEngineWorkingThread& worker, const timespec& deadline);
    timespec WorkerDeadline() const;
    // The deadline's span from the period's length as the devices manager has it now.
    void UpdateDeadlineSpan();
    // Whether every working thread answered its last job; a late one still writes its slice.
    bool WorkersIdle() const;
    // Returns once the wake under way, if any, has ended: what it picked up may go.
    void AwaitWakeEnd();
    // While one lives the master leaves its wakes out; it returns once none is under way.
    class PauseWakes;

    // kernel_lists.cpp
    bool IsKernelListed(std::uint32_t kernel);
    void UpdateDistribution(std::uint32_t kernel);
    void DistributeSide(dsp::CoreSlice* slices, std::uint32_t channels, std::uint32_t placement,
                        bool input);
    // Under the background and kernel locks: a plan of the lists as they stand, published.
    // Returns the generation of the plan it replaced (0 when none was made: out of memory).
    std::uint64_t PublishPlan();
    // Without a lock: returns once the plan of `generation` can no longer be read and the
    // nodes unlinked under it are freed.
    void AwaitPlanFreed(std::uint64_t generation);
    // Frees the plans no core can still read (background lock held).
    void CollectPlans();
    // The list nodes as command threads edit them: a node let go waits in `unlinked` until
    // the plan that may still name it is freed.
    class DeferredNodes final : public dsp::ListAllocator {
    public:
        explicit DeferredNodes(dsp::ListAllocator& nodes) : nodes_(nodes) {}
        std::uint32_t Allocate(std::uint32_t size) override { return nodes_.Allocate(size); }
        void Free(std::uint32_t handle) override {
            if (handle != 0) unlinked.push_back(handle);
        }
        void* Map(std::uint32_t handle, std::size_t bytes) override {
            return nodes_.Map(handle, bytes);
        }
        std::vector<std::uint32_t> unlinked;

    private:
        dsp::ListAllocator& nodes_;
    };
    struct EffectSide;
    bool ResolveSide(std::uint32_t kernel, DWORD side, EffectSide& lists);
    void ClearRetiredEffects(std::uint32_t kernel);
    std::uint32_t FindEffectNode(std::uint32_t list, std::uint32_t effect);
    std::uint32_t InsertEffectNode(std::uint32_t list, std::uint32_t effect, DWORD priority);
    void RemoveEffectNode(std::uint32_t list, std::uint32_t node);

    const NativeAudioEngineOptions options_;
    CKernelCoreAddresses addresses_;
    CKernelPrintRing prints_;
    CCoreListAllocator listNodes_;
    // What command threads edit the lists through: nodes they free wait for the plan.
    DeferredNodes edits_{listNodes_};
    CFramePlans plans_;
    // Each listed kernel's split, as the next plan takes it (kernel lock).
    std::unordered_map<std::uint32_t, std::array<dsp::CoreSlice, dsp::kMaxCores>> splits_;
    // Nodes of the effect bands that were given priority 0: their key is 0 without their
    // having asked to leave, so they are not cleared out as retired.
    std::unordered_set<std::uint32_t> parkedNodes_;

    std::unique_ptr<platform::Thread> master_;
    std::atomic<bool> masterRunning_{false};
    int masterProcessor_ = -1;
    std::size_t workerCount_ = 0;
    std::array<std::unique_ptr<CNativeAudioEngineWorkingThread>, kMaxWorkingThreads> workers_;

    std::unique_ptr<platform::Thread> background_;
    // Counted up by the master after every wake (and by the stop); the background thread says
    // when it sleeps, so that the master makes the system call only then.
    alignas(64) std::atomic<std::uint32_t> backgroundWakes_{0};
    std::atomic<std::uint32_t> backgroundSleeps_{0};
    std::atomic<bool> backgroundRunning_{false};
    // Whether the background thread's last pass ran a filter's background routine: the periods
    // then wake it every time; otherwise only when a line or a pulse waits, and every
    // kBackgroundSweepPeriods periods for what else it looks after.
    std::atomic<bool> backgroundRoutines_{false};
    std::uint32_t periodsSinceBackground_ = 0;  // the master's
    std::atomic<std::uint64_t> periodBackgroundWakes_{0};
    bool BackgroundDue();

    CVNAL_CriticalSection engineLock_{"engine"};
    CVNAL_CriticalSection kernelLock_{"kernels"};
    CVNAL_CriticalSection backgroundLock_{"background"};

    IRtxIODevicesManager* ioDevicesManager_ = nullptr;
    std::atomic<IRtxEnginePlayback*> playback_{nullptr};
    std::atomic<IRtxEngineHostInsert*> hostInsert_{nullptr};
    std::atomic<IRtxEngineVirtualASIO*> virtualASIO_{nullptr};
    // Odd while the master is inside a wake.
    std::atomic<std::uint32_t> wakes_{0};
    std::atomic<std::uint32_t> wakeWatchers_{0};
    // Non-zero while a command reconfigures what the wakes use; they are left out meanwhile.
    std::atomic<std::uint32_t> pauses_{0};

    dsp::KernelEnvironment environment_{};
    dsp::KernelEngineInstance* instance_ = nullptr;
    dsp::List* kernels_ = nullptr;
    std::unique_ptr<CCoreBlock> effectContext_;
    std::unique_ptr<InternalBusMemory> buses_;

    std::atomic<std::uint64_t> periods_{0};
    std::atomic<std::uint64_t> overruns_{0};
    std::atomic<std::uint64_t> skippedFrames_{0};
    // The skipped count the last drop-status read reported; the command thread's alone.
    std::uint64_t skippedFramesRead_ = 0;
    std::atomic<std::uint64_t> pausedWakes_{0};
    std::atomic<std::int64_t> deadlineSpan_{0};
    // Master thread: the generation whose splits the states hold.
    std::uint64_t appliedGeneration_ = 0;
    // The frame being processed was given up on (master thread).
    bool frameAbandoned_ = false;
    bool reportedLate_ = false;
};

}  // namespace vorak
