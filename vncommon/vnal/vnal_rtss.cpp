/*
 * Implements a recursive spin lock and, on top of it, a named mutex shared by several real-time
 * processes. The shared mutex keeps a table of member processes in shared memory, guarded by a
 * spin lock whose words lie in that table. A process's index in the table also selects its own
 * handle in the object's local array. Locking therefore joins the table if needed, looks up the
 * index, and then waits on that handle; unlocking looks up the index again and releases the same
 * handle.
 */
#include "vncommon/vnal/vnal_rtss.h"

#include <chrono>
#include <thread>

#include "platform/core/format.h"
#include "platform/core/hresult.h"
#include "platform/ipc/process.h"
#include "platform/rtx/clock.h"
#include "platform/rtx/console.h"
#include "platform/rtx/objects.h"
#include "platform/rtx/trace.h"
#include "platform/sync/lock_free_thread.h"
#include "platform/sync/thread_ref.h"

using platform::rtx::RtPrintf;

namespace {

// Where the process table of a shared mutex lives, beside the mutex of that name.
std::u16string TableName(std::u16string_view mutexName) {
    return std::u16string(mutexName) + u".table";
}

// Names are tried with the numbers 0 to 999.
constexpr DWORD kMaxMutexNumber = 1000;

}  // namespace

// CVNAL_RTSSSpinLock

void CVNAL_RTSSSpinLock::EnterGuard() {
    // Held for a handful of instructions only.
    while (m_words->guard.exchange(1, std::memory_order_acquire) != 0) {
        // Gives up the time slice so that a holder on the same processor can run and clear the
        // guard.
        std::this_thread::yield();
    }
}

bool CVNAL_RTSSSpinLock::LockTimeout(LONG milliseconds) {
    platform::NoteLockEntered();
    const DWORD self = platform::CurrentThreadId();
    const auto start = std::chrono::steady_clock::now();
    DWORD count = 0;
    for (;;) {
        EnterGuard();
        // Relaxed access is enough for these words: they are changed only under the guard, whose
        // acquire and release order them between threads.
        count = m_words->count.load(std::memory_order_relaxed);
        // Free, or held by this thread already. The break keeps the guard, so no other thread can
        // take the lock between this test and the stores after the loop.
        if (count == 0 || m_words->owner.load(std::memory_order_relaxed) == self) break;
        // The guard must be released before sleeping, or the owner could not get in to unlock.
        LeaveGuard();
        platform::rtx::RtTraceEvent(2, 8);
        // The time is checked after a failed try, so a timeout of 0 still makes one attempt.
        if (milliseconds != VNAL_INFINITE &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds)) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        // 1000 units of 100 ns make the 100 us between tries.
        platform::rtx::SleepFor(1000);
    }
    m_words->owner.store(self, std::memory_order_relaxed);
    m_words->count.store(count + 1, std::memory_order_relaxed);
    m_words->lastCount.store(count + 1, std::memory_order_relaxed);
    LeaveGuard();
    platform::rtx::RtTraceEvent(1, 257);
    // Reports a nested lock, with the depth before it: the second Lock by the same thread prints
    // "r1." and the thread id.
    if (count != 0) RtPrintf("r%u.0x%x", count, self);
    return true;
}

bool CVNAL_RTSSSpinLock::Lock() { return LockTimeout(VNAL_INFINITE); }

bool CVNAL_RTSSSpinLock::Unlock() {
    const DWORD self = platform::CurrentThreadId();
    EnterGuard();
    const DWORD count = m_words->count.load(std::memory_order_relaxed);
    if (count == 0 || m_words->owner.load(std::memory_order_relaxed) != self) {
        // An unbalanced unlock would hand the lock to nobody, or free it under its holder.
        LeaveGuard();
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    m_words->count.store(count - 1, std::memory_order_relaxed);
    // Only the outermost unlock clears the owner. Going from 2 to 1, the thread still holds the
    // lock and must still be recognised.
    if (count == 1) m_words->owner.store(0, std::memory_order_relaxed);
    m_words->lastCount.store(count - 1, std::memory_order_relaxed);
    LeaveGuard();
    platform::rtx::RtTraceEvent(1, 2);
    return true;
}

// CVNAL_RTSSDLLProcessMutex

CVNAL_RTSSDLLProcessMutex::~CVNAL_RTSSDLLProcessMutex() = default;

bool CVNAL_RTSSDLLProcessMutex::Create(std::u16string_view name, bool failIfExists) {
    if (!m_bFree) return false;
    // A string_view need not end in a terminator, which the system call requires.
    const std::u16string terminated(name);
    // FALSE: the mutex is created without being locked. If the name exists, this opens that mutex
    // and the last error says so.
    m_hMutex = platform::rtx::RtCreateMutexW(FALSE, terminated.c_str());
    if (!m_hMutex) return false;
    if (failIfExists && GetLastError() == ERROR_ALREADY_EXISTS) {
        m_hMutex.reset();
        // Closing the handle may change the last error, so it is set again for the caller.
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    m_ownerProcess = platform::GetCurrentProcessId();
    m_bFree = false;
    return true;
}

bool CVNAL_RTSSDLLProcessMutex::Lock() {
    const DWORD self = platform::GetCurrentProcessId();
    // The handle belongs to the process that created it, so a copy of this object seen from
    // another process must not use it.
    if (m_bFree || self != m_ownerProcess) {
        RtPrintf("CVNAL_RTSSDLLProcessMutex::Lock called from the wrong process 0x%x should be 0x%x",
                 self, m_ownerProcess);
        return false;
    }
    const DWORD result = platform::rtx::RtWaitForSingleObject(m_hMutex.get(), INFINITE);
    // An abandoned mutex is ours now, and must be reported so, or nobody would release it.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) return true;
    RtPrintf("CVNAL_RTSSDLLProcessMutex::Lock failed error 0x%x, ui32Return = 0x%x\n",
             GetLastError(), result);
    return false;
}

bool CVNAL_RTSSDLLProcessMutex::Unlock() {
    const DWORD self = platform::GetCurrentProcessId();
    if (m_bFree || self != m_ownerProcess) {
        RtPrintf("CVNAL_RTSSDLLProcessMutex::Unlock called from the wrong process 0x%x should be 0x%x",
                 self, m_ownerProcess);
        return false;
    }
    if (!platform::rtx::RtReleaseMutex(m_hMutex.get())) {
        RtPrintf("CVNAL_RTSSDLLProcessMutex::Unlock failed error 0x%x\n", GetLastError());
        return false;
    }
    return true;
}

bool CVNAL_RTSSDLLProcessMutex::Clear() {
    const DWORD self = platform::GetCurrentProcessId();
    // A free object has owner 0, so clearing it is refused as well; callers test IsFree first.
    if (self != m_ownerProcess) {
        RtPrintf("CVNAL_RTSSDLLProcessMutex::Clear called from the wrong process 0x%x should be 0x%x",
                 self, m_ownerProcess);
        return false;
    }
    m_hMutex.reset();
    m_ownerProcess = 0;
    m_bFree = true;
    return true;
}

// CVNAL_RTSSDLLMutex

struct CVNAL_RTSSDLLMutex::SharedTable {
    VNAL_SpinLockWords lock;
    struct Entry {
        std::atomic<DWORD> used;
        std::atomic<DWORD> process;
    } entries[VNAL_RTSS_MUTEX_PROCESSES];
};

CVNAL_RTSSDLLMutex::CVNAL_RTSSDLLMutex(std::u16string_view baseName) {
    const std::u16string base(baseName);
    for (DWORD k = 0; k < kMaxMutexNumber; ++k) {
        std::u16string name = platform::FormatW(u"RTSSMutex_%s_%d", base.c_str(), static_cast<int>(k));
        // The probe keeps the name ours until the first entry holds it.
        auto probe = platform::rtx::RtCreateMutexW(FALSE, name.c_str());
        if (!probe) {
            RtPrintf("CVNAL_RTSSDLLMutex: cannot create %S error 0x%x\n", name.c_str(), GetLastError());
            return;
        }
        // The name is taken, so this probe is closed and the next number tried: if "RTSSMutex_A_0"
        // exists, "RTSSMutex_A_1" is next.
        if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
        m_name = std::move(name);
        // On failure m_pTable stays null, which is how IsValid reports it.
        if (!Attach(true)) return;
        // The table is new: nobody else can be in it yet.
        if (!m_ProcessesMutex[0].Create(m_name, false)) {
            m_hTableMemory.reset();
            m_pTable = nullptr;
            return;
        }
        m_pTable->entries[0].process.store(platform::GetCurrentProcessId(),
                                           std::memory_order_relaxed);
        // Stored last, with release, so that whoever sees the entry in use also sees its process
        // id.
        m_pTable->entries[0].used.store(1, std::memory_order_release);
        return;
    }
    RtPrintf("CVNAL_RTSSDLLMutex: no free name for %S\n", base.c_str());
}

CVNAL_RTSSDLLMutex::CVNAL_RTSSDLLMutex(OpenTag, std::u16string_view name) : m_name(name) {
    // Only maps the table. The process takes no entry until AddCurrentProcess or its first Lock.
    Attach(false);
}

std::unique_ptr<CVNAL_RTSSDLLMutex> CVNAL_RTSSDLLMutex::Open(std::u16string_view name) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<CVNAL_RTSSDLLMutex> mutex(new CVNAL_RTSSDLLMutex(OpenTag{}, name));
    if (!mutex->IsValid()) return nullptr;
    return mutex;
}

bool CVNAL_RTSSDLLMutex::Attach(bool create) {
    const std::u16string tableName = TableName(m_name);
    if (create) {
        m_hTableMemory = platform::SharedMemory::Create(tableName, sizeof(SharedTable));
    } else {
        m_hTableMemory = platform::SharedMemory::Open(tableName);
        // A block smaller than the table would be read past its end, so it is treated as absent.
        if (m_hTableMemory && m_hTableMemory->Size() < sizeof(SharedTable)) m_hTableMemory.reset();
    }
    if (!m_hTableMemory) return false;
    // Fresh shared memory is zero-filled: a free table and an unlocked lock.
    m_pTable = static_cast<SharedTable*>(m_hTableMemory->Data());
    m_pTableLock = std::make_unique<CVNAL_RTSSSpinLock>(&m_pTable->lock);
    return true;
}

CVNAL_RTSSDLLMutex::~CVNAL_RTSSDLLMutex() {
    if (m_pTable != nullptr && IsCurrentProcessAdded()) RemoveCurrentProcess();
    // Closes handles that have no table entry any more, for instance because another process freed
    // the entry with RemoveProcess.
    for (auto& entry : m_ProcessesMutex) {
        if (!entry.IsFree()) entry.Clear();
    }
    // The lock goes before the table memory, because its words lie there.
    m_pTableLock.reset();
    m_pTable = nullptr;
}

// The caller must hold the table lock and have checked that m_pTable is not null. Gives -1 when
// the process has no entry.
int CVNAL_RTSSDLLMutex::FindEntry(DWORD processId) const {
    for (DWORD i = 0; i < VNAL_RTSS_MUTEX_PROCESSES; ++i) {
        const auto& entry = m_pTable->entries[i];
        if (entry.used.load(std::memory_order_acquire) != 0 &&
            entry.process.load(std::memory_order_relaxed) == processId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CVNAL_RTSSDLLMutex::AddCurrentProcess() {
    if (m_pTable == nullptr) return false;
    const DWORD self = platform::GetCurrentProcessId();
    // Held over both the search and the claim; otherwise two processes could take the same free
    // entry.
    CVNAL_ScopedLock lock(m_pTableLock.get());
    int index = FindEntry(self);
    if (index >= 0) {
        // Already in the table (through another object of this process, perhaps).
        if (m_ProcessesMutex[index].IsFree()) return m_ProcessesMutex[index].Create(m_name, false);
        return true;
    }
    for (DWORD i = 0; i < VNAL_RTSS_MUTEX_PROCESSES; ++i) {
        auto& entry = m_pTable->entries[i];
        if (entry.used.load(std::memory_order_acquire) != 0) continue;
        // The entry is free in the table, but this object may still hold a handle from an earlier
        // use of it. Create refuses a slot that is not free, so the old handle goes first.
        if (!m_ProcessesMutex[i].IsFree()) m_ProcessesMutex[i].Clear();
        // The handle is made before the entry is marked, so a failure leaves the table unchanged.
        if (!m_ProcessesMutex[i].Create(m_name, false)) return false;
        entry.process.store(self, std::memory_order_relaxed);
        entry.used.store(1, std::memory_order_release);
        return true;
    }
    RtPrintf("CVNAL_RTSSDLLMutex::AddCurrentProcess Process(%u) doesn't found room in m_ProcessesMutex\n",
             self);
    return false;
}

bool CVNAL_RTSSDLLMutex::RemoveCurrentProcess() {
    if (m_pTable == nullptr) return false;
    const DWORD self = platform::GetCurrentProcessId();
    CVNAL_ScopedLock lock(m_pTableLock.get());
    const int index = FindEntry(self);
    if (index < 0) {
        RtPrintf("CVNAL_RTSSDLLMutex::RemoveCurrentProcess Process(%u) doesn't found this process!!!\n",
                 self);
        return false;
    }
    if (!m_ProcessesMutex[index].IsFree()) m_ProcessesMutex[index].Clear();
    m_pTable->entries[index].used.store(0, std::memory_order_release);
    m_pTable->entries[index].process.store(0, std::memory_order_relaxed);
    return true;
}

bool CVNAL_RTSSDLLMutex::RemoveProcess(DWORD processId) {
    if (m_pTable == nullptr) return false;
    // For the calling process the local handle must be closed too, which RemoveCurrentProcess
    // does.
    if (processId == platform::GetCurrentProcessId()) return RemoveCurrentProcess();
    CVNAL_ScopedLock lock(m_pTableLock.get());
    const int index = FindEntry(processId);
    if (index < 0) {
        RtPrintf("CVNAL_RTSSDLLMutex::RemoveProcess Process(%u) doesn't found this process!!!\n",
                 processId);
        return false;
    }
    // Its handle was that process's own; only the entry is freed here.
    m_pTable->entries[index].used.store(0, std::memory_order_release);
    m_pTable->entries[index].process.store(0, std::memory_order_relaxed);
    return true;
}

bool CVNAL_RTSSDLLMutex::IsCurrentProcessAdded() {
    if (m_pTable == nullptr) return false;
    CVNAL_ScopedLock lock(m_pTableLock.get());
    return FindEntry(platform::GetCurrentProcessId()) >= 0;
}

bool CVNAL_RTSSDLLMutex::LockTimeout(LONG milliseconds) {
    // A finite timeout is refused at once, without trying the mutex.
    if (milliseconds != VNAL_INFINITE) return false;
    const DWORD self = platform::GetCurrentProcessId();
    // A process without an entry joins first (AddCurrentProcess is a no-op once it has one).
    int index = -1;
    if (AddCurrentProcess()) {
        // The table lock ends with this block, before the wait below. If a waiter kept it, the
        // holder could not look up its index in Unlock, and neither would get on.
        CVNAL_ScopedLock lock(m_pTableLock.get());
        index = FindEntry(self);
    }
    if (index < 0 || !m_ProcessesMutex[index].Lock()) {
        RtPrintf("[%d]Lock failed: %S\n", static_cast<int>(self), m_name.c_str());
        return false;
    }
    return true;
}

bool CVNAL_RTSSDLLMutex::Lock() { return LockTimeout(VNAL_INFINITE); }

bool CVNAL_RTSSDLLMutex::Unlock() {
    const DWORD self = platform::GetCurrentProcessId();
    int index = -1;
    if (m_pTable != nullptr) {
        CVNAL_ScopedLock lock(m_pTableLock.get());
        index = FindEntry(self);
    }
    // The slot can be free although the process has an entry, when the entry was made through
    // another object of the same process. Unlike Lock, this does not join or create a handle,
    // since a mutex never taken through this object cannot be released by it.
    if (index < 0 || m_ProcessesMutex[index].IsFree()) {
        RtPrintf("-------------------CVNAL_RTSSDLLMutex::Unlock[%S] Process(%u) not found; probably "
                 "missing call to AddCurrentProcess()\n",
                 m_name.c_str(), self);
        return false;
    }
    if (!m_ProcessesMutex[index].Unlock()) {
        RtPrintf("[%d]Unlock failed: %S\n", static_cast<int>(self), m_name.c_str());
        return false;
    }
    return true;
}
