/*
 * Builds the strings that the two memory windows show and the level names under which their
 * settings are stored. Amounts take their unit from inclusive limits, so exactly 1024 bytes still
 * reads as bytes and exactly 1 MiB as 1024 kilobytes. The usage window's title and key depend on
 * the memory's owner, with the core handled apart from the boards.
 */
#include "tarn/ui/windows/model/memory_texts.h"

#include "platform/core/format.h"
#include "tarn/ui/windows/model/base_window.h"

namespace tarn::ui::windows {

namespace {

constexpr ULONG kKilo = 1024;
constexpr ULONG kMega = 1024 * 1024;

}  // namespace

std::u16string MemoryAmount(ULONG bytes) {
    if (bytes <= kKilo) return platform::FormatW(u"%8u ", bytes);
    // 1536 bytes give "1.50k", and 3145728 in the line below give "3.00M".
    if (bytes <= kMega) return platform::FormatW(u"%4.2fk", bytes / double(kKilo));
    return platform::FormatW(u"%4.2fM", bytes / double(kMega));
}

std::u16string MemoryManagerStatus(const monitoring::MemoryManagerSample& s) {
    return u"AudioData Used " + MemoryAmount(s.audioUsed) + u" Free " + MemoryAmount(s.audioFree) +
           u", GainSegments Used " + MemoryAmount(s.gainUsed) + u" Free " +
           MemoryAmount(s.gainFree);
}

std::u16string MemoryUsageTitle(const monitoring::MemoryOwner& owner) {
    if (owner.core) return u"Tarn Memory Monitor (Tessel)";
    const int board = static_cast<int>(owner.boardNumber);
    return platform::FormatW(u"Tarn Memory Monitor (Board%d)", board) + u" " +
           BoardModeName(owner.boardMode);
}

std::u16string MemoryUsageText(ULONG used) {
    if (used <= kKilo) return platform::FormatW(u"Memory Usage = %u Bytes", used);
    if (used <= kMega)
        return platform::FormatW(u"Memory Usage = %.2f kBytes", used / double(kKilo));
    return platform::FormatW(u"Memory Usage = %.2f MBytes", used / double(kMega));
}

// No decimals are printed: a total of 1.75 MiB reads as 2.
std::u16string MemoryTotalText(ULONG total) {
    return platform::FormatW(u"Total = %.f MBytes", total / double(kMega));
}

std::vector<std::u16string> MemoryManagerKeyLevels() {
    return {u"TarnProfiling", u"MemoryManagerMonitor"};
}

// The key names a board by its boardIndex while the title uses its boardNumber, so the two figures
// can differ for one board.
std::vector<std::u16string> MemoryUsageKeyLevels(const monitoring::MemoryOwner& owner) {
    return {u"TarnProfiling", u"MemoryMonitor",
            owner.core ? std::u16string(u"RTX")
                       : platform::FormatW(u"Board%d", static_cast<int>(owner.boardIndex))};
}

}  // namespace tarn::ui::windows
