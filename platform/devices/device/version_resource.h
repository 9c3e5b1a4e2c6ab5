#pragma once
// The version text of a driver's file, as the system's version functions give it: the
// "FileVersion" string of the first translation that "\VarFileInfo\Translation" lists, taken
// from the version resource of a PE file. Every offset, length and count in the file is
// checked against the file before it is used; a file that is not a PE file, has no version
// resource, or whose resource does not hold the string gives nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform::devices {

std::optional<std::u16string> ReadFileVersionText(const std::filesystem::path& file);
// The same over the file's bytes.
std::optional<std::u16string> FileVersionTextOf(std::span<const std::uint8_t> image);

}  // namespace platform::devices
