#pragma once
// The manager's page lock: held by one thread at a time, re-entered by the thread that holds it
// (a sheet and a settings save on the UI thread both take it), and given up when its count drops
// to zero, by whichever thread drops the last count: a page that took it may be released on
// another thread. Threads other than the holder wait until then.

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarn::com {

class CPageLock {
public:
    CPageLock() = default;
    CPageLock(const CPageLock&) = delete;
    CPageLock& operator=(const CPageLock&) = delete;

    void Lock();
    // False, and nothing changed, when the lock is not held.
    bool Unlock();

    // For the tests: the count, the threads waiting, and whether the calling thread holds it.
    unsigned long Count() const;
    unsigned long Waiters() const;
    bool HeldByThisThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned long count_ = 0;
    unsigned long waiters_ = 0;
};

}  // namespace tarn::com
