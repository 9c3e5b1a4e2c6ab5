#pragma once
// VNAL locks: one interface for the engine library and for the real-time process.
//
// Every lock offers, in this order: unlock, lock with a time-out (milliseconds, -1 for no
// limit) and lock, each answering whether it succeeded.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/ipc/named_mutex.h"
#include "platform/sync/critical_section.h"

inline constexpr LONG VNAL_INFINITE = -1;

class CVNAL_CriticalSectionBase {
public:
    virtual ~CVNAL_CriticalSectionBase() = default;
    virtual bool Unlock() = 0;
    virtual bool LockTimeout(LONG milliseconds) = 0;
    virtual bool Lock() = 0;

protected:
    CVNAL_CriticalSectionBase() = default;
    CVNAL_CriticalSectionBase(const CVNAL_CriticalSectionBase&) = delete;
    CVNAL_CriticalSectionBase& operator=(const CVNAL_CriticalSectionBase&) = delete;
};

// A recursive lock of one process, owned by the thread that took it. It has priority
// inheritance, so real-time threads may share it with ordinary ones.
class CVNAL_CriticalSection : public CVNAL_CriticalSectionBase {
public:
    CVNAL_CriticalSection() = default;
    // The name only helps when debugging.
    explicit CVNAL_CriticalSection(const char* name) : name_(name ? name : "") {}
    ~CVNAL_CriticalSection() override = default;

    // False when the calling thread does not hold it.
    bool Unlock() override;
    // Waits as long as it takes: the time-out is not honoured.
    bool LockTimeout(LONG milliseconds) override;
    bool Lock() override;

    const std::string& Name() const { return name_; }
    bool IsLockedByCurrentThread() const { return section_.IsOwnedByCurrentThread(); }

private:
    platform::CriticalSection section_;
    std::string name_;
};

// A mutex that serialises processes by name (recursive for its owning thread).
class CVNAL_NamedMutex : public CVNAL_CriticalSectionBase {
public:
    CVNAL_NamedMutex() = default;
    ~CVNAL_NamedMutex() override;

    // Creates the mutex of that name, not owned, or opens it, in place of any it had; true
    // when a handle exists.
    bool Create(std::u16string_view name);
    bool IsCreated() const { return mutex_ != nullptr; }

    // False when released by a thread that does not own it, or without a handle.
    bool Unlock() override;
    // Only -1 is accepted (as Lock); any other time-out fails at once.
    bool LockTimeout(LONG milliseconds) override;
    // A mutex whose owner died is taken over and reported as locked.
    bool Lock() override;

private:
    std::unique_ptr<platform::NamedMutex> mutex_;
};

// Holds a lock for a scope.
class CVNAL_ScopedLock {
public:
    explicit CVNAL_ScopedLock(CVNAL_CriticalSectionBase* lock, bool lockNow = true);
    explicit CVNAL_ScopedLock(CVNAL_CriticalSectionBase& lock, bool lockNow = true)
        : CVNAL_ScopedLock(&lock, lockNow) {}
    ~CVNAL_ScopedLock();
    CVNAL_ScopedLock(const CVNAL_ScopedLock&) = delete;
    CVNAL_ScopedLock& operator=(const CVNAL_ScopedLock&) = delete;

    // Takes the lock if not held yet.
    bool Lock();
    // Unlocks once if held.
    void Release();
    bool IsHeld() const { return held_; }

private:
    CVNAL_CriticalSectionBase* const lock_;
    bool held_ = false;
};

// Many readers or one writer. A waiting writer stops new readers, and any reader may be the
// last to leave, whichever thread it runs on.
class CVNAL_ReadWriteLock {
public:
    CVNAL_ReadWriteLock() = default;
    ~CVNAL_ReadWriteLock();
    CVNAL_ReadWriteLock(const CVNAL_ReadWriteLock&) = delete;
    CVNAL_ReadWriteLock& operator=(const CVNAL_ReadWriteLock&) = delete;

    void ReadLock();
    // False when no reader is in.
    bool ReadUnlock();
    // The writer keeps the entry lock until it leaves, so it must leave on its own thread.
    void WriteLock();
    // False when the calling thread is not the writer.
    bool WriteUnlock();

    LONG ReaderCount() const;
    // A writer is in, or holds the entry and waits for the readers to leave.
    bool HasWriter() const { return writers_.load(std::memory_order_acquire) != 0; }

private:
    // Readers and writers pass it in turn; a writer holds it for its whole turn.
    CVNAL_CriticalSection entry_;
    mutable std::mutex countLock_;
    std::condition_variable noReaders_;
    LONG readers_ = 0;
    std::atomic<LONG> writers_{0};
};

class CVNAL_ReadWriteLockGuard {
public:
    CVNAL_ReadWriteLockGuard(CVNAL_ReadWriteLock* lock, bool lockNow, bool shared);
    ~CVNAL_ReadWriteLockGuard();
    CVNAL_ReadWriteLockGuard(const CVNAL_ReadWriteLockGuard&) = delete;
    CVNAL_ReadWriteLockGuard& operator=(const CVNAL_ReadWriteLockGuard&) = delete;

    void Lock();
    void Release();
    bool IsHeld() const { return held_; }

private:
    CVNAL_ReadWriteLock* const lock_;
    const bool shared_;
    bool held_ = false;
};
