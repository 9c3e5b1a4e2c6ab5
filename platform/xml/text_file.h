#pragma once
// Whole-file reading and writing of XML text (and of other documents' bytes). A written file
// replaces the old one only once it is complete, so a failed or interrupted save never leaves a
// half-written settings file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/hresult.h"

namespace platform::xml {

// Utf16: byte-order mark FF FE, then little-endian UTF-16, no terminator (the layout of the
// settings documents and presets). Utf8: UTF-8 without a byte-order mark.
enum class TextEncoding { Utf8, Utf16 };

// Bigger inputs are refused before anything is allocated for them.
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;

// The bytes of text in the encoding, byte-order mark included.
std::string EncodeText(std::u16string_view text, TextEncoding encoding);

// Writes through a temporary file beside the target, then renames it over the target.
// HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND / ERROR_ACCESS_DENIED / ...) or E_FAIL on failure,
// and the target is left as it was.
HRESULT WriteTextFile(const std::filesystem::path& path, std::u16string_view text,
                      TextEncoding encoding);
// The same for bytes as they are.
HRESULT WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file of at most maxBytes bytes. ERROR_FILE_NOT_FOUND and the like as HRESULTs;
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a larger file or one that is not a regular file.
HRESULT ReadFileBytes(const std::filesystem::path& path, std::string& bytes,
                      std::size_t maxBytes = kMaxDocumentBytes);

}  // namespace platform::xml
