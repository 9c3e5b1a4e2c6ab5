/*
 * Builds processor masks with one bit per processor and applies them through the sync layer. The
 * machine's mask comes from the kernel's online list, parsed into bits, with the configured
 * processor count as fallback. Process masks and thread pinning go through platform/sync, so this
 * code mainly checks arguments and shapes masks.
 */
#include "platform/rtx/affinity.h"

#include <sys/sysinfo.h>

#include <cstdio>

#include "platform/core/hresult.h"
#include "platform/sync/affinity.h"

namespace platform::rtx {
namespace {

constexpr unsigned kMaskBits = sizeof(DWORD_PTR) * 8;

// Parses a cpu list such as "0-3,8,10-11".
DWORD_PTR ParseCpuList(const char* text) {
    DWORD_PTR mask = 0;
    while (*text != '\0' && *text != '\n') {
        unsigned first = 0;
        unsigned last = 0;
        int used = 0;
        // %n stores how far the match reached, so text can advance past it. "0-3,8" first gives
        // bits 0 to 3, then the single number 8, ending as 0x10F.
        if (std::sscanf(text, "%u-%u%n", &first, &last, &used) != 2) {
            if (std::sscanf(text, "%u%n", &first, &used) != 1) break;
            last = first;
        }
        // The kMaskBits bound keeps the shift defined; higher processors are left out.
        for (unsigned cpu = first; cpu <= last && cpu < kMaskBits; ++cpu) {
            mask |= DWORD_PTR{1} << cpu;
        }
        text += used;
        if (*text == ',') ++text;
    }
    return mask;
}

}  // namespace

DWORD_PTR SystemAffinityMask() {
    if (FILE* file = std::fopen("/sys/devices/system/cpu/online", "re")) {
        char text[256] = {};
        const bool read = std::fgets(text, sizeof(text), file) != nullptr;
        std::fclose(file);
        if (read) {
            if (const DWORD_PTR mask = ParseCpuList(text)) return mask;
        }
    }
    const int count = get_nprocs_conf();
    if (count <= 0) return 1;
    // Shifting by the full width is undefined, so this case is answered separately; below it, 4
    // processors give 0xF.
    if (static_cast<unsigned>(count) >= kMaskBits) return ~DWORD_PTR{0};
    return (DWORD_PTR{1} << count) - 1;
}

bool RtGetProcessAffinityMask(DWORD_PTR* processMask, DWORD_PTR* systemMask) {
    if (processMask == nullptr && systemMask == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (processMask != nullptr) {
        const auto mask = GetProcessAffinityMask();
        // Leaves before either output is written.
        if (!mask) return false;
        *processMask = *mask;
    }
    if (systemMask != nullptr) *systemMask = SystemAffinityMask();
    return true;
}

bool PinThreadToProcessor(const ThreadRef& thread, unsigned processor) {
    if (processor >= kMaskBits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return SetThreadAffinityMask(thread, DWORD_PTR{1} << processor).has_value();
}

}  // namespace platform::rtx
