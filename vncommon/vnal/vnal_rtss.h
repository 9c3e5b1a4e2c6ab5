#pragma once
// What only the real-time process's build of VNAL has: its print routing, the console print,
// the real-time clock, a spin lock and a mutex that several real-time processes share.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/ipc/named_mutex.h"
#include "platform/ipc/shared_memory.h"
#include "vncommon/vnal/vnal_synchronization.h"

// A printf-style print routine, as the network driver's export block holds one. Every message
// of VNAL goes through it once installed; until then, and after null is installed, messages
// go to the real-time console. Returns the previous routine.
using VNAL_PrintRoutine = int (*)(const char* format, ...);
VNAL_PrintRoutine VNAL_SetPrintRoutine(VNAL_PrintRoutine routine);

// Formats at most 256 characters and prints them on the real-time console.
void VNAL_DebugPrintfRT(const char* format, ...);
void VNAL_DebugPrintfRTW(const WCHAR* format, ...);

// The real-time clock in 100 ns units.
ULONGLONG VNAL_GetClockTime();

// The words of a spin lock. Plain atomics, so they may live in memory that several processes
// share (the table of CVNAL_RTSSDLLMutex).
struct VNAL_SpinLockWords {
    // Held only while the other words are tested and changed (where interrupts would be
    // disabled), never while the section runs.
    std::atomic<DWORD> guard{0};
    std::atomic<DWORD> count{0};
    std::atomic<DWORD> owner{0};
    std::atomic<DWORD> lastCount{0};
};
static_assert(std::atomic<DWORD>::is_always_lock_free);

// A recursive lock for very short sections. A waiter sleeps 100 us between tries.
class CVNAL_RTSSSpinLock : public CVNAL_CriticalSectionBase {
public:
    CVNAL_RTSSSpinLock() : m_words(&m_own) {}
    // Over words kept elsewhere, which must outlive the lock.
    explicit CVNAL_RTSSSpinLock(VNAL_SpinLockWords* words) : m_words(words) {}
    ~CVNAL_RTSSSpinLock() override = default;

    // Refused (false) unless the calling thread holds the lock.
    bool Unlock() override;
    // Gives up after `milliseconds` (-1: never).
    bool LockTimeout(LONG milliseconds) override;
    bool Lock() override;

    DWORD HolderCount() const { return m_words->count.load(std::memory_order_acquire); }
    DWORD Owner() const { return m_words->owner.load(std::memory_order_acquire); }

private:
    void EnterGuard();
    void LeaveGuard() { m_words->guard.store(0, std::memory_order_release); }

    VNAL_SpinLockWords m_own;
    VNAL_SpinLockWords* const m_words;
};

// One process's use of a named mutex.
class CVNAL_RTSSDLLProcessMutex {
public:
    CVNAL_RTSSDLLProcessMutex() = default;
    ~CVNAL_RTSSDLLProcessMutex();
    CVNAL_RTSSDLLProcessMutex(const CVNAL_RTSSDLLProcessMutex&) = delete;
    CVNAL_RTSSDLLProcessMutex& operator=(const CVNAL_RTSSDLLProcessMutex&) = delete;

    // Only when free: creates or opens the mutex `name` for the calling process. With
    // failIfExists, a mutex that already existed is closed again and false returned.
    bool Create(std::u16string_view name, bool failIfExists);
    bool Lock();
    bool Unlock();
    // Closes the handle and frees the entry; only from the owning process.
    bool Clear();
    // The owning process, 0 when free.
    DWORD GetOwner() const { return m_bFree ? 0 : m_ownerProcess; }
    bool IsFree() const { return m_bFree; }

private:
    bool m_bFree = true;
    DWORD m_ownerProcess = 0;
    std::unique_ptr<platform::NamedMutex> m_hMutex;
};

inline constexpr DWORD VNAL_RTSS_MUTEX_PROCESSES = 4;

// A named mutex that up to four real-time processes share. The constructing process picks the
// name "RTSSMutex_<base>_<k>" with the first k not in use and takes the first entry of the
// process table; other processes reach the same object with Open(name) and join with
// AddCurrentProcess (or at their first Lock). The table lives in shared memory beside the
// mutex, so every process sees the same entries.
class CVNAL_RTSSDLLMutex : public CVNAL_CriticalSectionBase {
public:
    explicit CVNAL_RTSSDLLMutex(std::u16string_view baseName);
    // The object that another process constructed, by its full name; null when there is none.
    static std::unique_ptr<CVNAL_RTSSDLLMutex> Open(std::u16string_view name);
    // Removes the calling process.
    ~CVNAL_RTSSDLLMutex() override;

    // False when the object could not be made (no mutex or table).
    bool IsValid() const { return m_pTable != nullptr; }
    // "RTSSMutex_<base>_<k>".
    const std::u16string& Name() const { return m_name; }

    bool AddCurrentProcess();
    bool RemoveCurrentProcess();
    // Frees the entry of another process (one that ended without leaving).
    bool RemoveProcess(DWORD processId);
    bool IsCurrentProcessAdded();

    bool Unlock() override;
    // Only -1 is accepted (as Lock).
    bool LockTimeout(LONG milliseconds) override;
    bool Lock() override;

    struct SharedTable;

private:
    struct OpenTag {};
    CVNAL_RTSSDLLMutex(OpenTag, std::u16string_view name);
    bool Attach(bool create);
    int FindEntry(DWORD processId) const;

    std::unique_ptr<platform::SharedMemory> m_hTableMemory;
    SharedTable* m_pTable = nullptr;
    // Guards the table, over words in the table itself.
    std::unique_ptr<CVNAL_RTSSSpinLock> m_pTableLock;
    // This process's handles, by table entry.
    CVNAL_RTSSDLLProcessMutex m_ProcessesMutex[VNAL_RTSS_MUTEX_PROCESSES];
    std::u16string m_name;
};
