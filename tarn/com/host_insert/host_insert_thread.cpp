// One worker of the host-insert pool: woken for a studio's request, on its own thread or the
// caller's, it runs the host's insert on each of its channels and keeps its peak load before it
// signals done.

#include <algorithm>
#include <mutex>

#include "platform/sync/affinity.h"
#include "platform/sync/wait.h"
#include "tarn/com/host_insert/host_insert_pool.h"
#include "tarn/com/state/studio_data.h"
#include "tarn/com/state/studio_inserts.h"
#include "vncommon/threads/thread_priority.h"
#include "vncommon/utilities/event_logger.h"

namespace tarn::com {
namespace {

constexpr int kWorkerLevel = 31;

}  // namespace

// A gather length of 0 is raised to 1, so data() of both buffers points at a real element, and the
// same floor on the frequency keeps the later divisions away from zero.
CHostInsertThread::CHostInsertThread(CHostInsertThreadPool& pool, ULONG gatherLength,
                                     kivo::IHostInsertClock& clock)
    : pool_(pool),
      clock_(clock),
      gatherIn_(std::max<ULONG>(gatherLength, 1)),
      gatherOut_(std::max<ULONG>(gatherLength, 1)),
      frequency_(std::max<LONGLONG>(clock.Frequency(), 1)) {
    // Until SetSamplingRate brings a rate, loads are scaled for 44100 Hz: a clock of 10,000,000
    // ticks a second gives 0.00441.
    loadScale_.store(44100.0 / static_cast<double>(frequency_));
}

CHostInsertThread::~CHostInsertThread() {
    Stop();
}

// Without a thread of its own the worker still serves: thread_ stays empty and Wake runs the cycle
// on the caller. The processor is stored before the thread exists, so ThreadProc reads it without
// a lock.
HRESULT CHostInsertThread::Start(ULONG number, bool withThread, std::optional<unsigned> processor) {
    number_ = number;
    processor_ = processor;
    run_.store(true);
    if (!withThread) return S_OK;
    thread_ = platform::Thread::Start([this] { return ThreadProc(); },
                                      platform::ThreadOptions().Name("HostInsert"));
    return thread_ ? S_OK : E_FAIL;
}

// The exchange lets one call do the work, so the destructor may follow an explicit Stop. run_
// falls before stop_ is set, so the loop ends whichever of the two the thread sees first.
HRESULT CHostInsertThread::Stop() {
    if (!run_.exchange(false) || !thread_) return S_OK;
    stop_.Set();
    thread_->Join();
    thread_.reset();
    return S_OK;
}

DWORD CHostInsertThread::ThreadProc() {
    SetThreadAbsolutePriority(0, kWorkerLevel);
    // Shifting by the mask's width or more is undefined, so a processor number past it leaves the
    // thread unpinned; processor 3 gives the mask 8.
    if (processor_ && *processor_ < sizeof(DWORD_PTR) * 8)
        platform::SetThreadAffinityMask(platform::CurrentThreadRef(),
                                        DWORD_PTR{1} << *processor_);
    while (run_.load()) {
        const platform::WaitResult r = platform::WaitAny({&wake_, &stop_});
        if (r.status != platform::WaitStatus::Signaled) break;
        if (r.index == 0 && run_.load()) RunCycle();
    }
    return 0;
}

DWORD CHostInsertThread::WaitDone(std::chrono::milliseconds timeout) {
    const platform::WaitResult r = platform::WaitAny({&done_, &stop_}, timeout);
    if (r.status == platform::WaitStatus::Timeout) return kTimedOut;
    if (r.status != platform::WaitStatus::Signaled) return static_cast<DWORD>(E_FAIL);
    return r.index == 0 ? kDone : kStopped;
}

// S_OK means the cycle was only signalled, S_FALSE that it has already run here. lastStudio_ is
// written before the event so that the woken thread sees it.
HRESULT CHostInsertThread::Wake(bool lastStudio) {
    lastStudio_ = lastStudio;
    if (thread_) {
        wake_.Set();
        return S_OK;
    }
    RunCycle();
    return S_FALSE;
}

void CHostInsertThread::RunCycle() {
    CEventLogScope logged(kEventHostInsert);
    const LONGLONG start = clock_.Ticks();
    ProcessChannels();
    // Measured before the done signal: once it is set the next studio's request may be written.
    const LONGLONG end = clock_.Ticks();
    accumulated_ += end - start;
    const bool last = lastStudio_;
    const ULONG samples = request_.samples;
    if (last) {
        // A reset arrives as a count and not as a write to peak_, so the cycle stays the one place
        // that changes the peak; several requests since the last look clear it once.
        const ULONG requests = resetRequests_.load(std::memory_order_relaxed);
        if (requests != resetSeen_) {
            peak_.store(0.0f, std::memory_order_relaxed);
            resetSeen_ = requests;
        }
        if (samples != 0) {
            // Ticks per sample times rate over frequency is the share of real time used: at 48000
            // Hz and 10,000,000 ticks a second the scale is 0.0048, so 26,667 ticks for 256
            // samples give about 0.5.
            const long double load = static_cast<long double>(
                                         static_cast<unsigned long long>(accumulated_)) /
                                     samples * loadScale_.load(std::memory_order_relaxed);
            const float value = static_cast<float>(load);
            if (!(peak_.load(std::memory_order_relaxed) > value))
                peak_.store(value, std::memory_order_relaxed);
        }
        accumulated_ = 0;
    }
    done_.Set();
}

void CHostInsertThread::ProcessChannels() {
    CStudioData* studio = request_.studio;
    if (studio == nullptr || !studio->m_pInserts) return;
    CStudioInserts& inserts = *studio->m_pInserts;
    const LONG board = pool_.BoardIndex();
    auto run = [&](LONG first, LONG last, bool strips) {
        if (first < 0) return;
        const auto& map = strips ? studio->m_pInputMap : studio->m_pBusMap;
        for (LONG i = first; i <= last; ++i) {
            CInsertChannel* channel =
                strips ? inserts.Strip(static_cast<ULONG>(i)) : inserts.Bus(static_cast<ULONG>(i));
            if (channel == nullptr) continue;
            // Held across the host's call, so a change made under this lock cannot fall between
            // the checks and the call.
            std::lock_guard lock(channel->lock);
            if (!channel->enabled || !channel->linked || channel->process == nullptr) continue;
            if (channel->first >= map.size() || map[channel->first].board != board) continue;
            ULONG gathered = 0;
            // gathered moves on only for buffers that are kept, so skipped channels leave no gaps:
            // of engine channels 10, -1 and 12 the host gets two buffers and a count of 2.
            for (ULONG j = channel->first;
                 j < channel->first + channel->count && gathered < gatherIn_.size(); ++j) {
                const LONG k = strips ? inserts.GetInputEngineChannel(j)
                                      : inserts.GetBusEngineChannel(j);
                // A channel beyond the engine's tables has no buffer to hand over.
                if (k < 0 || static_cast<ULONG>(k) >= request_.tableLength) continue;
                gatherIn_[gathered] = request_.inputs[k];
                gatherOut_[gathered] = request_.outputs[k];
                ++gathered;
            }
            channel->process->ProcessInsertChannel(channel->cookie, gatherIn_.data(),
                                                   gatherOut_.data(), gathered, request_.samples);
        }
    };
    run(request_.firstStrip, request_.lastStrip, true);
    run(request_.firstBus, request_.lastBus, false);
}

HRESULT CHostInsertThread::SetSamplingRate(double hz) {
    rate_.store(hz);
    loadScale_.store(hz / static_cast<double>(frequency_));
    return S_OK;
}

// The value handed out is the peak before the reset; the clearing waits for the next cycle of a
// last studio. With a null load the reset is dropped too.
HRESULT CHostInsertThread::GetPeakLoad(LONG reset, FLOAT* load) {
    if (load != nullptr) {
        *load = peak_.load(std::memory_order_relaxed);
        if (reset != 0) resetRequests_.fetch_add(1, std::memory_order_relaxed);
    }
    return S_OK;
}

}  // namespace tarn::com
