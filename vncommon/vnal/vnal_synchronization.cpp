/*
 * Wraps platform locks so that scoped guards can take and release them by pointer, remembering in
 * a flag whether they have anything to give back. The reader-writer lock is built from two parts:
 * an entry lock that readers pass through and a writer keeps, and a reader count under its own
 * briefly held mutex. Order matters there: the entry lock comes first, then the count, and a
 * leaving reader touches just the count, so it can go while a writer waits.
 */
#include "vncommon/vnal/vnal_synchronization.h"

#include "platform/core/hresult.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/wait.h"
#include "vncommon/vnal/vnal_print.h"

// CVNAL_CriticalSection

bool CVNAL_CriticalSection::Unlock() { return section_.Leave(); }

bool CVNAL_CriticalSection::LockTimeout(LONG) {
    section_.Enter();
    return true;
}

bool CVNAL_CriticalSection::Lock() { return LockTimeout(VNAL_INFINITE); }

// CVNAL_NamedMutex

CVNAL_NamedMutex::~CVNAL_NamedMutex() = default;

bool CVNAL_NamedMutex::Create(std::u16string_view name) {
    // The assignment drops the handle held before, even when the new creation fails and leaves
    // mutex_ null.
    mutex_ = platform::NamedMutex::Create(name, false);
    return mutex_ != nullptr;
}

bool CVNAL_NamedMutex::Unlock() {
    if (!mutex_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return mutex_->Release();
}

bool CVNAL_NamedMutex::LockTimeout(LONG milliseconds) {
    if (milliseconds != VNAL_INFINITE) return false;
    if (!mutex_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // An abandoned mutex is owned now: answering false would leave it held by a caller that
    // believes it has nothing to release.
    platform::NoteLockEntered();
    const platform::WaitStatus status = platform::WaitOne(*mutex_).status;
    return status == platform::WaitStatus::Signaled || status == platform::WaitStatus::Abandoned;
}

bool CVNAL_NamedMutex::Lock() { return LockTimeout(VNAL_INFINITE); }

// CVNAL_ScopedLock

CVNAL_ScopedLock::CVNAL_ScopedLock(CVNAL_CriticalSectionBase* lock, bool lockNow) : lock_(lock) {
    if (lockNow) Lock();
}

CVNAL_ScopedLock::~CVNAL_ScopedLock() { Release(); }

bool CVNAL_ScopedLock::Lock() {
    // A failed attempt leaves held_ false, so a later call tries again and Release stays a no-op.
    if (!held_ && lock_ != nullptr) held_ = lock_->Lock();
    return held_;
}

void CVNAL_ScopedLock::Release() {
    if (held_) {
        // Clearing the flag is what stops the destructor from unlocking again after an explicit
        // Release.
        held_ = false;
        lock_->Unlock();
    }
}

// CVNAL_ReadWriteLock

CVNAL_ReadWriteLock::~CVNAL_ReadWriteLock() {
    if (ReaderCount() != 0) VNAL_PrintAssert(__FILE__, __LINE__);
}

void CVNAL_ReadWriteLock::ReadLock() {
    // A writer holds the entry lock from before it waits for the readers until it leaves, so
    // new readers queue behind it.
    entry_.Lock();
    {
        std::lock_guard<std::mutex> count(countLock_);
        ++readers_;
    }
    entry_.Unlock();
}

bool CVNAL_ReadWriteLock::ReadUnlock() {
    // Takes countLock_ alone: waiting for the entry lock here would deadlock with a writer that
    // keeps it until this reader leaves.
    std::lock_guard<std::mutex> count(countLock_);
    if (readers_ <= 0) {
        VNAL_PrintAssert(__FILE__, __LINE__);
        return false;
    }
    if (--readers_ == 0) noReaders_.notify_all();
    return true;
}

void CVNAL_ReadWriteLock::WriteLock() {
    entry_.Lock();
    writers_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> count(countLock_);
    // The wait gives up countLock_ so that readers can leave. Once it sees 0 the count stays
    // there, because entry_ still holds back readers on other threads.
    noReaders_.wait(count, [this] { return readers_ == 0; });
}

bool CVNAL_ReadWriteLock::WriteUnlock() {
    // Tested before the decrement, so a call from the wrong thread leaves writers_ intact.
    if (!entry_.IsLockedByCurrentThread()) return false;
    writers_.fetch_sub(1, std::memory_order_acq_rel);
    return entry_.Unlock();
}

LONG CVNAL_ReadWriteLock::ReaderCount() const {
    std::lock_guard<std::mutex> count(countLock_);
    return readers_;
}

// CVNAL_ReadWriteLockGuard

CVNAL_ReadWriteLockGuard::CVNAL_ReadWriteLockGuard(CVNAL_ReadWriteLock* lock, bool lockNow,
                                                   bool shared)
    : lock_(lock), shared_(shared) {
    if (lockNow) Lock();
}

CVNAL_ReadWriteLockGuard::~CVNAL_ReadWriteLockGuard() { Release(); }

void CVNAL_ReadWriteLockGuard::Lock() {
    if (held_ || lock_ == nullptr) return;
    if (shared_) {
        lock_->ReadLock();
    } else {
        lock_->WriteLock();
    }
    held_ = true;
}

void CVNAL_ReadWriteLockGuard::Release() {
    if (!held_) return;
    held_ = false;
    if (shared_) {
        lock_->ReadUnlock();
    } else {
        lock_->WriteUnlock();
    }
}
