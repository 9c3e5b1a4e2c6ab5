#pragma once
// The library's message table: the codes of the errors and warnings that reach the user and
// their texts in English and French. Codes are HRESULT-shaped (0x8002xxxx warnings,
// 0xC002xxxx errors); every text ends with a line break, %1 and %2 are inserts.

#include <memory>
#include <span>
#include <string_view>

#include "platform/core/types.h"
#include "platform/eventlog/eventlog.h"

struct TarnMessageText {
    DWORD code;
    std::u16string_view english;
    std::u16string_view french;
};

// The event source the library reports under, and the caption of its message boxes.
inline constexpr std::u16string_view kTarnEventSource = u"Tarn";
inline constexpr std::u16string_view kTarnMessageBoxCaption = u"Tarn error";

// Every code in ascending order.
std::span<const TarnMessageText> TarnMessageTexts();

// The texts as the event log's message table (US English and French), built once.
std::shared_ptr<const platform::MessageTable> TarnMessageTable();

// True for codes whose severity bits say error (0xC...), false for warnings (0x8...).
constexpr bool IsErrorCode(DWORD code) { return (code >> 30) == 3; }
