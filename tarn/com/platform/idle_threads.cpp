/*
 * Keeps one counted set of spinning idle-class threads for the whole process. AddUse and
 * ReleaseUse move the count under one mutex, and its steps from 0 to 1 and from 1 to 0 start and
 * join the threads. Each thread publishes its id for Threads() and then loops until the shared run
 * flag falls.
 */
#include "tarn/com/platform/idle_threads.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <log4cxx/logger.h>

#include "platform/sync/affinity.h"
#include "platform/sync/priority.h"
#include "platform/sync/sleep.h"
#include "platform/sync/thread_ref.h"
#include "tarn/com/state/manager_boundary.h"

namespace tarn::com {

struct CIdleThreads::Impl {
    struct Entry {
        int cpu = -1;
        std::atomic<long> tid{0};
        std::thread thread;
    };
    mutable std::mutex lock;
    LONG uses = 0;
    std::atomic<bool> run{false};
    // Sized by the processor count when the set starts.
    std::vector<std::unique_ptr<Entry>> table;
    CpuLister lister;

    std::vector<int> Cpus() const {
        if (lister) return lister();
        const std::vector<unsigned> usable = platform::UsableProcessors();
        return std::vector<int>(usable.begin(), usable.end());
    }

    // Runs under the lock held by AddUse, and raises the flag before the first thread can test it.
    void Start() {
        run.store(true);
        for (int cpu : Cpus()) {
            auto entry = std::make_unique<Entry>();
            entry->cpu = cpu;
            Entry* e = entry.get();
            try {
                e->thread = std::thread([this, e] {
                    // Class and processor are settled before the id is published, so whoever
                    // sees the id sees the thread as it will stay.
                    if (!platform::SetCurrentThreadIdleClass())
                        LOG4CXX_WARN(ManagerLogger(), "an idle thread keeps the normal policy");
                    if (e->cpu < 0 ||
                        !platform::PinCurrentThreadToProcessor(static_cast<unsigned>(e->cpu)))
                        LOG4CXX_WARN(ManagerLogger(),
                                     "an idle thread cannot be pinned to processor " << e->cpu);
                    e->tid.store(static_cast<long>(platform::CurrentThreadId()));
                    // Relaxed order is enough: the flag hands over no data, and the join in Stop
                    // does the synchronising.
                    while (run.load(std::memory_order_relaxed))
                        platform::Sleep(std::chrono::milliseconds(0));
                });
            } catch (const std::system_error&) {
                LOG4CXX_WARN(ManagerLogger(), "an idle thread cannot be started");
                // Threads started before the failure stay in the table and keep running, so Stop
                // still joins them.
                return;
            }
            table.push_back(std::move(entry));
        }
    }

    // Joins while the caller holds the lock; the thread body does not take that lock, so the join
    // cannot deadlock on it.
    void Stop() {
        run.store(false);
        for (auto& entry : table)
            if (entry->thread.joinable()) entry->thread.join();
        table.clear();
    }
};

CIdleThreads& CIdleThreads::Instance() {
    static CIdleThreads instance;
    return instance;
}

CIdleThreads::Impl& CIdleThreads::State() const {
    static Impl impl;
    return impl;
}

void CIdleThreads::AddUse(bool enabled) {
    Impl& s = State();
    std::lock_guard guard(s.lock);
    // The use counts even when enabled is false, so AddUse(false) followed by AddUse(true) leaves
    // two uses and no threads.
    if (s.uses++ == 0 && enabled) s.Start();
}

void CIdleThreads::ReleaseUse() {
    Impl& s = State();
    std::lock_guard guard(s.lock);
    // A surplus release is ignored, which keeps the count from going below zero.
    if (s.uses == 0) return;
    if (--s.uses == 0) s.Stop();
}

LONG CIdleThreads::UseCount() const {
    Impl& s = State();
    std::lock_guard guard(s.lock);
    return s.uses;
}

std::vector<IdleThreadInfo> CIdleThreads::Threads() const {
    Impl& s = State();
    std::lock_guard guard(s.lock);
    std::vector<IdleThreadInfo> out;
    for (const auto& e : s.table) out.push_back({e->cpu, e->tid.load()});
    return out;
}

void CIdleThreads::SetCpuLister(CpuLister lister) {
    Impl& s = State();
    std::lock_guard guard(s.lock);
    s.lister = std::move(lister);
}

}  // namespace tarn::com
