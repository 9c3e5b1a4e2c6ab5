/*
 * Spreads the watched sequence words over shards, each with one thread that compares the words
 * with their last seen values, calls the targets and sleeps until a word moves. Watch::Start picks
 * a shard with a free slot from the process-wide registry, or makes one, and adds an entry;
 * destroying the Watch takes the entry out and then gives the slot back. The registry lock guards
 * the slot counts and each shard's own mutex its entries. Changes to the entries and the request
 * to stop reach a sleeping thread through the shard's control word.
 */
#include "platform/ipc/watcher.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/ipc/futex.h"
#include "platform/sync/priority.h"
#include "platform/sync/scheduler_ops.h"
#include "platform/sync/thread_ref.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform::detail {
namespace {

// futex_waitv takes at most 128 words; one is the shard's own control word.
constexpr std::size_t kShardCapacity = 127;
// The shortest time between two rounds of Poll calls, and so roughly how late a target can learn
// what no word announces.
constexpr std::chrono::milliseconds kPollInterval{20};

// Kernels before 5.16 lack futex_waitv; the shard then checks its words every millisecond.
long WaitOnAny(std::vector<futex_waitv>& waits, const timespec* deadline) {
    // The deadline is an absolute time on the monotonic clock, and null means no limit. If a word
    // no longer holds its expected value, the call returns at once instead of sleeping.
    return syscall(SYS_futex_waitv, waits.data(), static_cast<unsigned>(waits.size()), 0u,
                   deadline, CLOCK_MONOTONIC);
}

// Splits the time into whole seconds and the rest: 2.5 s is 2'500'000'000 ns and gives 2 and
// 500'000'000.
timespec ToTimespec(std::chrono::steady_clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    return timespec{static_cast<time_t>(ns.count() / 1'000'000'000),
                    static_cast<long>(ns.count() % 1'000'000'000)};
}

}  // namespace

class WatchShard {
public:
    WatchShard() = default;
    ~WatchShard() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            // Bumped under the same mutex as the flag, so the thread either sees stop_ at its next
            // test or holds an outdated control value, and then its wait ends at once.
            control_.fetch_add(1);
        }
        FutexWakePrivate(control_);
        // The thread uses this object's members, so they must not go before it has ended. It is
        // not joinable if Start failed.
        if (thread_.joinable()) thread_.join();
    }

    bool Start() {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        return true;
    }

    // Called with the registry lock held, which is what keeps the counts honest.
    bool HasRoom() const { return reserved_ < kShardCapacity; }
    // A slot is taken before the entry is added and under the same lock as HasRoom, so two callers
    // cannot both get the last one: at 126 the first makes it 127 and the second finds no room.
    void Reserve() { ++reserved_; }

    void Add(std::atomic<std::uint32_t>& sequence, WatchTarget& target) {
        {
            std::lock_guard lock(mutex_);
            // The present value counts as already seen, so the target hears only of changes made
            // after this point.
            entries_.push_back(Entry{&sequence, &target, sequence.load()});
            control_.fetch_add(1);
        }
        FutexWakePrivate(control_);
    }

    // The loop calls targets with mutex_ held, so once this has the mutex no call is running, and
    // after the erase none can start. For the same reason a target must not add or remove a watch
    // on its own shard from inside a callback.
    void Remove(WatchTarget& target) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->target == &target) {
                    entries_.erase(it);
                    break;
                }
            }
            control_.fetch_add(1);
        }
        FutexWakePrivate(control_);
    }

    // Called after Remove, so a slot never counts as free while its entry is still in the list;
    // otherwise a wait could exceed 128 words.
    void Release() { --reserved_; }

private:
    struct Entry {
        std::atomic<std::uint32_t>* sequence;
        WatchTarget* target;
        // The value of the word when the target was last told, or when the entry was added.
        std::uint32_t seen;
    };

    void Loop() {
        pthread_setname_np(pthread_self(), "tarn-ipc-watch");
        // Always the real scheduler: a test's replacement is meant for the threads it starts.
        ApplySchedulingWith(RealSchedulerOps(), CurrentThreadRef(),
                            SchedulingParams{SchedulingParams::Policy::Fifo,
                                             sched_get_priority_max(SCHED_FIFO)});
        std::vector<futex_waitv> waits;
        std::vector<WatchTarget*> changed;
        waits.reserve(kShardCapacity + 1);
        changed.reserve(kShardCapacity);
        auto nextPoll = std::chrono::steady_clock::now();
        bool haveWaitv = true;

        std::unique_lock lock(mutex_);
        while (!stop_) {
            waits.clear();
            changed.clear();
            // The control word first: a change of the entries after this read ends the wait.
            waits.push_back(futex_waitv{control_.load(), reinterpret_cast<std::uintptr_t>(&control_),
                                        FUTEX_32 | FUTEX_PRIVATE_FLAG, 0});
            bool poll = false;
            for (Entry& entry : entries_) {
                // This one reading is both compared with the seen value and passed to the wait as
                // the expected one. A change after it, even during the callbacks below, makes the
                // wait return at once, so none is slept through.
                const std::uint32_t now = entry.sequence->load();
                if (now != entry.seen) {
                    entry.seen = now;
                    changed.push_back(entry.target);
                }
                // No private flag here, unlike the control word: these words are changed by other
                // processes, and a private wait would miss their wakes.
                waits.push_back(futex_waitv{now, reinterpret_cast<std::uintptr_t>(entry.sequence),
                                            FUTEX_32, 0});
                poll = poll || entry.target->NeedsPoll();
            }
            for (WatchTarget* target : changed) target->OnSharedChange();
            // Word changes can wake the loop far more often than every 20 ms. After a poll at 100
            // ms, a wake at 105 ms calls only the changed targets and then sleeps until 120 ms.
            if (poll && std::chrono::steady_clock::now() >= nextPoll) {
                for (Entry& entry : entries_) {
                    // Asked again because the callbacks above may have changed the answer.
                    if (entry.target->NeedsPoll()) entry.target->Poll();
                }
                nextPoll = std::chrono::steady_clock::now() + kPollInterval;
            }
            // Sleeping without the mutex lets Add, Remove and the destructor in; what they change
            // is picked up on the next round.
            lock.unlock();

            if (haveWaitv) {
                const timespec deadline = ToTimespec(nextPoll);
                // Only a missing system call matters here. After a wake, a timeout, a signal or a
                // changed word, the next round simply reads all words again.
                if (WaitOnAny(waits, poll ? &deadline : nullptr) < 0 && errno == ENOSYS) {
                    haveWaitv = false;
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<std::uint32_t> control_{0};
    bool stop_ = false;
    std::size_t reserved_ = 0;  // registry lock
    std::thread thread_;
};

namespace {

struct Registry {
    std::mutex mutex;
    // Weak, so that only Watch objects keep a shard and its thread alive; expired ones are dropped
    // during the next Start.
    std::vector<std::weak_ptr<WatchShard>> shards;
};

Registry& TheRegistry() {
    static Registry* registry = [] {
        auto* made = new Registry;  // never destroyed: objects may outlive statics
#if defined(__SANITIZE_ADDRESS__)
        // Kept past the unloading of a library holding this code; its pointer goes then.
        __lsan_ignore_object(made);
#endif
        return made;
    }();
    return *registry;
}

}  // namespace

// Walks the whole list even after finding a shard, to clear out expired ones. Returns null, with
// the last error set, if a new shard's thread cannot be started.
std::unique_ptr<Watch> Watch::Start(std::atomic<std::uint32_t>& sequence, WatchTarget& target) {
    Registry& registry = TheRegistry();
    std::shared_ptr<WatchShard> shard;
    {
        std::lock_guard lock(registry.mutex);
        for (auto it = registry.shards.begin(); it != registry.shards.end();) {
            auto live = it->lock();
            if (!live) {
                it = registry.shards.erase(it);
                continue;
            }
            if (!shard && live->HasRoom()) shard = std::move(live);
            ++it;
        }
        if (!shard) {
            shard = std::make_shared<WatchShard>();
            if (!shard->Start()) return nullptr;
            // Listed only once its thread runs, so no later caller can pick a shard that nobody
            // serves.
            registry.shards.push_back(shard);
        }
        shard->Reserve();
    }
    shard->Add(sequence, target);
    return std::unique_ptr<Watch>(new Watch(std::move(shard), target));
}

Watch::~Watch() {
    // Comes first: from here on the target gets no more calls, so its owner may destroy it once
    // this destructor returns.
    shard_->Remove(target_);
    std::lock_guard lock(TheRegistry().mutex);
    shard_->Release();
    // Dropping the last reference to a shard afterwards stops its thread, outside both locks.
}

}  // namespace platform::detail
