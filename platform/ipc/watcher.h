#pragma once
// Internal: how a change that another process makes reaches this process's waiters.
//
// One thread per process (another per 127 objects) sleeps on the sequence words of every open
// named event and mutex at once (futex_waitv). When a word moves it takes the dispatcher lock
// and lets the object hand its new state to the waiting threads, exactly as an in-process Set
// does. It also polls, while any mutex is owned, whether the owner still lives, since a thread
// that dies moves no word.
//
// It runs at the top real-time priority: the threads it wakes may be real-time ones.

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::detail {

class WatchShard;

class WatchTarget {
public:
    // The shared state may have changed: offer it to the waiters. No lock held.
    virtual void OnSharedChange() = 0;
    // Whether Poll() should be called every poll interval.
    virtual bool NeedsPoll() const { return false; }
    virtual void Poll() {}

protected:
    ~WatchTarget() = default;
};

// While it exists, changes of `sequence` reach `target`. Once destroyed, the watcher never
// touches either again.
class Watch {
public:
    static std::unique_ptr<Watch> Start(std::atomic<std::uint32_t>& sequence, WatchTarget& target);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    Watch(std::shared_ptr<WatchShard> shard, WatchTarget& target)
        : shard_(std::move(shard)), target_(target) {}

    std::shared_ptr<WatchShard> shard_;
    WatchTarget& target_;
};

}  // namespace platform::detail
