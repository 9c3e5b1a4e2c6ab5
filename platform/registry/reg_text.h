#pragma once
// The REGEDIT4 text form, used for the hive files and for import and export.
//
// The text is UTF-8. "name"="text" holds a REG_SZ whose text has no control character (\\ and
// \" are the escapes); dword:0000000a a four-byte REG_DWORD; hex: a REG_BINARY; hex(t): any
// other type t with the value's stored bytes, so hex(2), hex(7) and a REG_SZ that the quoted
// form cannot hold carry UTF-16LE with their terminators: every value comes back byte for byte.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"

namespace platform::registry_detail {

inline constexpr std::string_view kRegTextHeader = "REGEDIT4";

struct TextOp {
    enum class Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::CreateKey;
    RegistryRoot root = RegistryRoot::LocalMachine;
    KeyPath path;
    RegValue value;  // name for SetValue and DeleteValue, type and data for SetValue
    std::size_t line = 0;
};

struct ParsedText {
    std::vector<TextOp> ops;
    std::vector<std::string> problems;  // "line N: what"
};

// Reads everything it can: a bad line is reported and skipped, a bad section header is
// reported and its values skipped, and parsing goes on with the next line.
ParsedText ParseRegText(std::string_view text);

// Appends the sections of key, named fullPath ("HKEY_CURRENT_USER\Software"), and of every key
// below it. A key whose header would say nothing (no values, with subkeys) is written anyway
// unless it is the hive's root.
// Applies one parsed operation to the hive below `root`.
void ApplyTextOp(Key& root, const TextOp& op);

void AppendRegText(std::string& out, const std::u16string& fullPath, const Key& key,
                   bool isHiveRoot);

}  // namespace platform::registry_detail
