#pragma once
// The words of the two memory windows: their titles, registry keys and status strips.

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "tarn/monitoring/memory_sources.h"

namespace tarn::ui::windows {

inline constexpr const char16_t* kMemoryManagerTitle = u"Tarn Playback Engine Memory Monitor";

// A byte count in the playback memory monitor's status line: plain bytes up to 1 KiB, then
// kilobytes up to 1 MiB, then megabytes.
std::u16string MemoryAmount(ULONG bytes);
// The playback memory monitor's status line for its newest sample.
std::u16string MemoryManagerStatus(const monitoring::MemoryManagerSample& sample);

// "Tarn Memory Monitor (Tessel)", or the board's number and processing mode.
std::u16string MemoryUsageTitle(const monitoring::MemoryOwner& owner);
// The left-hand status text for u bytes in use.
std::u16string MemoryUsageText(ULONG used);
// The left-hand text while no sample has been taken.
inline constexpr const char16_t* kMemoryUsageUnknown = u"Unknown";
// The right-hand status text.
std::u16string MemoryTotalText(ULONG total);

// The registry levels of each window's settings below HKEY_CURRENT_USER\Software\Corvane\Tarn.
std::vector<std::u16string> MemoryManagerKeyLevels();
std::vector<std::u16string> MemoryUsageKeyLevels(const monitoring::MemoryOwner& owner);

}  // namespace tarn::ui::windows
