#pragma once
// Text conversions used around the persistence helpers.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/core/types.h"
#include "platform/core/wstring.h"

// Converts NUL-terminated narrow text of the code page into buffer (capacity units, terminator
// included), which is cleared first. Returns buffer, or null for a null buffer or text and when
// the converted text does not fit.
char16_t* XmlMultiByteToWide(char16_t* buffer, const char* text, std::size_t capacity,
                             platform::CodePage codePage);

// Two hexadecimal digits, either case, as one byte (first digit high); none when either is not
// a hexadecimal digit.
std::optional<BYTE> HexPairToByte(char first, char second);

// Composes base characters and their combining marks into precomposed characters (Unicode
// normalisation form C). Text that cannot be normalised is left as it was.
void FoldToPrecomposed(std::u16string& text);

// Decodes %XX escapes of UTF-8 bytes, then folds to precomposed characters. Characters that are
// not escaped keep their value; an escape that is not two hexadecimal digits stays as written,
// and so does %00, which would cut the text short wherever it goes next.
void UrlUnescapeUtf8(std::u16string& text);

// Replaces each of " * / : < > ? \ | with '_', then drops one leading blank.
void MakeValidFileName(std::u16string& text);
