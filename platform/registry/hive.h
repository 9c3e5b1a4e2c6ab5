#pragma once
// The in-memory tree of one hive, and the rules for key and value names.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/registry/registry_values.h"

namespace platform::registry_detail {

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return CompareNoCase(a, b) < 0;
    }
};

using KeyPath = std::vector<std::u16string>;

struct Key {
    std::vector<RegValue> values;  // in the order they were first set
    std::map<std::u16string, std::unique_ptr<Key>, NoCaseLess> subkeys;

    const RegValue* FindValue(std::u16string_view name) const;
    // An existing value keeps the case of its name.
    void SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
    bool DeleteValue(std::u16string_view name);

    Key* Find(std::span<const std::u16string> path);
    const Key* Find(std::span<const std::u16string> path) const;
    // Creates the missing levels; created (when given) tells whether the last one was new.
    Key& Ensure(std::span<const std::u16string> path, bool* created = nullptr);
    // path must not be empty; false when it does not exist.
    bool DeleteTree(std::span<const std::u16string> path);
    void Clear();
    std::unique_ptr<Key> Clone() const;
};

// One path component: 1..kMaxKeyNameLength units, not "." or "..", no backslash, no control
// character and no lone surrogate (neither would survive the text form unchanged).
bool IsValidKeyName(std::u16string_view name);
bool IsValidValueName(std::u16string_view name);
// "a\b\c" into its components; "" is the empty path. Nothing else is accepted.
std::optional<KeyPath> SplitKeyPath(std::u16string_view path);

// How many levels a path below `root` may have: HKEY_CLASSES_ROOT's keys live two levels down
// (Software\Classes) in their hive, whose paths may have kMaxKeyDepth levels.
std::size_t MaxDepthBelow(RegistryRoot root);

std::u16string_view RootName(RegistryRoot root);
std::optional<RegistryRoot> RootFromName(std::u16string_view name);

}  // namespace platform::registry_detail
