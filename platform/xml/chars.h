#pragma once
// What XML 1.0 allows in names and in character data, checked on UTF-16 text before it goes
// into a document: a character the grammar forbids would make the file unreadable later.

#include <string_view>

namespace platform::xml {

// The Name production (fifth edition), colons allowed; the empty string is not a name.
bool IsXmlName(std::u16string_view name);

// Every character is an XML Char: tab, line feed, carriage return, U+0020..U+D7FF,
// U+E000..U+FFFD and well-formed surrogate pairs.
bool IsXmlText(std::u16string_view text);

// Only XML's white space: space, tab, line feed and carriage return (also for the empty string).
bool IsXmlBlank(std::u16string_view text);

}  // namespace platform::xml
