#pragma once
// The manager's pool of host-insert workers on the Tessel engine. The pool takes one link slot
// per engine host-insert channel (a to-host target and a from-host source of the engine),
// links each running studio's enabled strips and buses to free slots, and once per engine
// period spreads every linked studio's channels over its workers, which hand them to the
// host's insert clients. The last worker has no thread: it runs on the engine's callback.
//
// The engine's callback never waits for a command thread: a period that finds a link or an
// unlink in progress is skipped (and counted) instead.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kivo/tmcontrol/host_host_insert.h"
#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/sync/event.h"
#include "platform/sync/thread.h"
#include "tarn/monitoring/monitoring_window.h"
#include "tarn/typelib/tarnlib.h"

namespace tarn::kernel {
class CKernelHandler;
class CStudioKernel;
}  // namespace tarn::kernel

namespace tarn::com {

class CStudioData;
class CHostInsertThreadPool;

// The registry values under "Software\Corvane\Tarn\Settings" (machine); nothing when absent
// or not a 32-bit value.
struct HostInsertSettings {
    std::optional<DWORD> threads;
    std::optional<DWORD> affinity;
};
HostInsertSettings ReadHostInsertSettings();

struct HostInsertPoolShape {
    ULONG workers = 1;
    bool affinity = false;
};
// One worker up to two processors, one fewer than the processors above; "threads" (1 and up)
// up to the processor count, 0 keeps that default; "affinity" 1 pins, any other value does
// not. Always at least one worker.
HostInsertPoolShape ShapeHostInsertPool(DWORD processors, const HostInsertSettings& settings);
// The n-th processor (0 first) of `mask`; nothing when the mask holds fewer.
std::optional<unsigned> NthProcessorOf(DWORD_PTR mask, ULONG n);

// What the pool needs of the Tessel engine's handler; tests put a recorder in its place.
class IHostInsertEngine {
public:
    virtual ~IHostInsertEngine() = default;
    // The board the handler serves.
    virtual LONG BoardIndex() = 0;
    // A back-end is there and carries host insert.
    virtual bool SupportsHostInsert() = 0;
    virtual HRESULT AcquireTarget(const tagTarnTARGET& target, LONG* handle) = 0;
    virtual HRESULT AcquireSource(const tagTarnSOURCE& source, LONG* handle) = 0;
    virtual HRESULT ReleaseResource(LONG handle) = 0;
    virtual HRESULT AcquireStudioSource(kernel::CStudioKernel* k, const tagTarnSOURCE& source,
                                        LONG* handle) = 0;
    virtual HRESULT AcquireStudioTarget(kernel::CStudioKernel* k, const tagTarnTARGET& target,
                                        LONG* handle) = 0;
    virtual HRESULT ReleaseStudioResource(kernel::CStudioKernel* k, LONG handle) = 0;
    virtual HRESULT Patch(kernel::CStudioKernel* sourceKernel, kernel::CStudioKernel* targetKernel,
                          LONG source, LONG target) = 0;
    virtual HRESULT UnPatch(kernel::CStudioKernel* sourceKernel,
                            kernel::CStudioKernel* targetKernel, LONG source, LONG target) = 0;
    // Once this returns with a null callback, the previous one is not running.
    virtual HRESULT SetCoreCallback(void* context, kivo::HostInsertProcessCallback callback) = 0;
    // The studio kernel's pre-mix (1) or post-mix (0) insert patch on (1) or off (0).
    virtual HRESULT SetInsertPatchValue(kernel::CStudioKernel* k, LONG preMix, LONG value) = 0;
};
std::unique_ptr<IHostInsertEngine> MakeHandlerHostInsertEngine(kernel::CKernelHandler& handler);

// What a worker processes: one studio's strips and buses in the two ranges (first -1: none).
struct HostInsertRequest {
    CStudioData* studio = nullptr;
    LONG firstStrip = -1;
    LONG lastStrip = -1;
    LONG firstBus = -1;
    LONG lastBus = -1;
    float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    // Entries of the two tables.
    ULONG tableLength = 0;
    ULONG samples = 0;
};

class CHostInsertThread {
public:
    CHostInsertThread(CHostInsertThreadPool& pool, ULONG gatherLength,
                      kivo::IHostInsertClock& clock);
    ~CHostInsertThread();
    CHostInsertThread(const CHostInsertThread&) = delete;
    CHostInsertThread& operator=(const CHostInsertThread&) = delete;

    // Without a thread the worker's cycles run on whoever wakes it. `processor`: pin there.
    HRESULT Start(ULONG number, bool withThread, std::optional<unsigned> processor);
    // Wakes the thread and joins it.
    HRESULT Stop();
    static constexpr DWORD kDone = 0;
    static constexpr DWORD kStopped = 1;
    static constexpr DWORD kTimedOut = 258;
    DWORD WaitDone(std::chrono::milliseconds timeout);
    HRESULT Wake(bool lastStudio);
    void RunCycle();
    HRESULT SetSamplingRate(double hz);
    HRESULT GetPeakLoad(LONG reset, FLOAT* load);
    void ClearPeak() { peak_.store(0.0f, std::memory_order_relaxed); }

    HostInsertRequest& Request() { return request_; }
    ULONG Number() const { return number_; }
    bool HasThread() const { return thread_ != nullptr; }
    std::optional<unsigned> Processor() const { return processor_; }

private:
    DWORD ThreadProc();
    void ProcessChannels();

    CHostInsertThreadPool& pool_;
    kivo::IHostInsertClock& clock_;
    ULONG number_ = 0;
    std::optional<unsigned> processor_;
    std::atomic<bool> run_{false};
    std::unique_ptr<platform::Thread> thread_;
    platform::Event wake_{platform::ResetMode::Auto};
    platform::Event done_{platform::ResetMode::Auto};
    platform::Event stop_{platform::ResetMode::Auto};
    HostInsertRequest request_;
    bool lastStudio_ = false;
    std::vector<float*> gatherIn_;
    std::vector<float*> gatherOut_;
    const LONGLONG frequency_;
    std::atomic<double> loadScale_{0.0};
    std::atomic<double> rate_{44100.0};
    LONGLONG accumulated_ = 0;
    std::atomic<float> peak_{0.0f};
    std::atomic<ULONG> resetRequests_{0};
    ULONG resetSeen_ = 0;
};

// One link slot: an engine host-insert channel and what is patched to it.
struct HostInsertSlot {
    CStudioData* studio = nullptr;
    bool send = false;
    LONG channel = -1;
    LONG localIndex = -1;
    LONG studioSource = -1;
    LONG poolTarget = 0;
    LONG poolSource = 0;
    LONG studioTarget = -1;
};

struct HostInsertPoolOptions {
    // Nothing: read from the registry.
    std::optional<HostInsertSettings> settings;
    // Nothing: the process's processors.
    std::optional<DWORD_PTR> processorMask;
    // Null: the monotonic clock. Must outlive the pool.
    kivo::IHostInsertClock* clock = nullptr;
    // How long a period waits for a worker before it reports an overrun (and waits on).
    std::chrono::milliseconds deadline{1000};
    // Told of each overrun, on the engine's callback thread.
    std::function<void(ULONG worker)> onOverrun;
};

class CHostInsertThreadPool {
public:
    // `slotCount` is capped at the engine's host-insert channels.
    CHostInsertThreadPool(IHostInsertEngine& engine, ULONG slotCount,
                          HostInsertPoolOptions options = {});
    ~CHostInsertThreadPool();
    CHostInsertThreadPool(const CHostInsertThreadPool&) = delete;
    CHostInsertThreadPool& operator=(const CHostInsertThreadPool&) = delete;

    // Takes every slot's engine target and source, then registers the engine callback. A
    // failure gives back what was taken and is returned.
    HRESULT Start();

    ULONG SlotCount() const { return static_cast<ULONG>(slots_.size()); }
    HostInsertSlot Slot(ULONG n) const;
    ULONG GetFreeSlotCount() const;
    LONG FindFreeSlot() const;
    bool IsStudioLinked(const CStudioData* record) const;
    bool AnyStudioLinked() const;
    ULONG ThreadCount() const { return static_cast<ULONG>(threads_.size()); }
    CHostInsertThread* GetThread(ULONG n) const {
        return n < threads_.size() ? threads_[n].get() : nullptr;
    }
    bool Affinity() const { return affinity_; }

    HRESULT LinkStudio(CStudioData* record);
    HRESULT UnlinkStudio(CStudioData* record);
    // Removes the engine callback, unlinks every studio and gives the slots back; the last
    // release's result.
    HRESULT UnlinkAll();

    // One engine period: every linked studio in turn, its channels spread over the workers.
    HRESULT ProcessCycle(float* const* inputs, float* const* outputs, ULONG tableLength,
                         ULONG samples, ULONG valueA, ULONG valueB);
    static void OnCoreCallback(void* context, float* const* inputs, float* const* outputs,
                               DWORD channels, DWORD samples, DWORD startLow, DWORD startHigh);

    HRESULT SetSamplingRate(ULONG hz);
    // E_FAIL for a worker past the count.
    HRESULT GetPeakLoad(ULONG worker, LONG reset, FLOAT* load);

    // The workers' load window: made when shown and none is open, destroyed when hidden. S_OK;
    // E_NOT_VALID_STATE when its view cannot be made here.
    HRESULT ShowLoadWindow(LONG show, void* parent);
    bool IsLoadWindowShown() const { return loadWindow_.IsOpen(); }
    // What the load window reads: the workers' peaks, each reading starting a new one.
    monitoring::WindowSourcePtr LoadWindowSource() const;

    // Periods in which a worker missed the deadline.
    ULONG OverrunCount() const { return overruns_.load(std::memory_order_relaxed); }
    // Periods skipped because a link was being changed.
    ULONG SkippedPeriods() const { return skipped_.load(std::memory_order_relaxed); }
    LONG BoardIndex() const { return board_; }

private:
    bool EntryTest(const CStudioData* record, kernel::CStudioKernel** k);
    void UnlinkLocked(CStudioData* record, kernel::CStudioKernel* k);
    HRESULT LinkChannel(CStudioData& record, kernel::CStudioKernel* k, bool send, ULONG j,
                        ULONG local);

    IHostInsertEngine& engine_;
    HostInsertPoolOptions options_;
    LONG board_ = 0;
    mutable std::mutex m_cs;
    std::vector<HostInsertSlot> slots_;
    std::vector<CStudioData*> m_lstLinkedStudios;
    std::vector<std::unique_ptr<CHostInsertThread>> threads_;
    bool affinity_ = false;
    bool callbackSet_ = false;
    std::atomic<ULONG> overruns_{0};
    std::atomic<ULONG> skipped_{0};
    // Last: the window reads the workers; the destructor closes it before anything goes.
    monitoring::CWindowSlot loadWindow_;
};

}  // namespace tarn::com
