/*
 * Reads and sets the processors a thread may run on through the Linux scheduler calls, converting
 * between the kernel's variable-size sets and DWORD_PTR masks. Reads go through ReadAffinity;
 * ToMask then keeps only the processors that fit a mask, while the processor list and the count
 * use the whole set. The functions taking a ThreadRef hold the target's liveLock from the live
 * check through the system calls, so the id they pass is that of a thread still marked live.
 */
#include "platform/sync/affinity.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "platform/core/hresult.h"
#include "platform/sync/thread_context.h"

namespace platform {
namespace {

constexpr unsigned kMaskBits = sizeof(DWORD_PTR) * CHAR_BIT;

struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// A processor set read from the kernel, sized for however many processors it knows of.
struct CpuSet {
    std::unique_ptr<cpu_set_t, CpuSetDeleter> set;
    std::size_t size = 0;
};

std::optional<CpuSet> ReadAffinity(pid_t tid) {
    // The kernel answers EINVAL when the buffer is smaller than its own set, so the size doubles
    // from 1024 up to 65536 processors. After any other error a larger buffer would not help, and
    // the read ends at once.
    for (int count = 1024; count <= (1 << 16); count *= 2) {
        CpuSet cpus{std::unique_ptr<cpu_set_t, CpuSetDeleter>(CPU_ALLOC(count)),
                    CPU_ALLOC_SIZE(count)};
        if (!cpus.set) return std::nullopt;
        if (sched_getaffinity(tid, cpus.size, cpus.set.get()) == 0) return cpus;
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

DWORD_PTR ToMask(const CpuSet& cpus) {
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < kMaskBits; ++cpu) {
        if (CPU_ISSET_S(cpu, cpus.size, cpus.set.get())) mask |= DWORD_PTR{1} << cpu;
    }
    return mask;
}

}  // namespace

std::optional<DWORD_PTR> SetThreadAffinityMask(const ThreadRef& thread, DWORD_PTR mask) {
    if (!thread || mask == 0) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    detail::ThreadContext& context = *thread.Context();
    std::lock_guard lock(context.liveLock);
    if (!context.live) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    const auto tid = static_cast<pid_t>(context.Id());
    const auto previous = ReadAffinity(tid);
    if (!previous) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // The bits past the mask's width stay clear, so setting a mask also takes the thread off every
    // processor the mask cannot name.
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (unsigned cpu = 0; cpu < kMaskBits; ++cpu) {
        if (mask & (DWORD_PTR{1} << cpu)) CPU_SET(cpu, &wanted);
    }
    if (sched_setaffinity(tid, sizeof(wanted), &wanted) != 0) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    // Zero here is still a success: a thread that was pinned only to processor 70 has no bit that
    // fits the mask.
    return ToMask(*previous);
}

std::optional<DWORD_PTR> GetThreadAffinityMask(const ThreadRef& thread) {
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    detail::ThreadContext& context = *thread.Context();
    std::lock_guard lock(context.liveLock);
    const auto cpus = context.live ? ReadAffinity(static_cast<pid_t>(context.Id())) : std::nullopt;
    if (!cpus) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return ToMask(*cpus);
}

std::optional<DWORD_PTR> GetProcessAffinityMask() {
    const auto cpus = ReadAffinity(getpid());
    if (!cpus) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return ToMask(*cpus);
}

std::vector<unsigned> UsableProcessors() {
    std::vector<unsigned> processors;
    const auto cpus = ReadAffinity(getpid());
    if (!cpus) return processors;
    const std::size_t bits = cpus->size * CHAR_BIT;
    for (std::size_t cpu = 0; cpu < bits; ++cpu) {
        if (CPU_ISSET_S(cpu, cpus->size, cpus->set.get()))
            processors.push_back(static_cast<unsigned>(cpu));
    }
    return processors;
}

DWORD UsableProcessorCount() {
    const auto cpus = ReadAffinity(getpid());
    // A failed read counts as one processor, so the result is never 0.
    if (!cpus) return 1;
    const int count = CPU_COUNT_S(cpus->size, cpus->set.get());
    return count > 0 ? static_cast<DWORD>(count) : 1;
}

bool PinCurrentThreadToProcessor(unsigned processor) {
    // Widened before the addition, so the largest unsigned value does not wrap to 0. The
    // allocation is rounded up to whole words: processor 70 needs 71 bits and gets 128 where a
    // word has 64.
    const std::size_t count = static_cast<std::size_t>(processor) + 1;
    CpuSet cpus{std::unique_ptr<cpu_set_t, CpuSetDeleter>(CPU_ALLOC(count)), CPU_ALLOC_SIZE(count)};
    if (!cpus.set) return false;
    CPU_ZERO_S(cpus.size, cpus.set.get());
    CPU_SET_S(processor, cpus.size, cpus.set.get());
    return sched_setaffinity(0, cpus.size, cpus.set.get()) == 0;
}

DWORD GetCurrentProcessorNumber() {
    const int cpu = sched_getcpu();
    // sched_getcpu returns -1 on failure, which comes out the same as processor 0.
    return cpu > 0 ? static_cast<DWORD>(cpu) : 0;
}

}  // namespace platform
