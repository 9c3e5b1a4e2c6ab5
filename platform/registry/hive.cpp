/*
 * Holds registry keys in memory as a tree, each key owning its values and subkeys, together with
 * the rules for names and paths. SplitKeyPath turns a text path into checked parts, and Find,
 * Ensure and DeleteTree then walk those parts down from the key they are called on. The Key
 * methods check no names themselves, so callers must do that first. Nothing here locks; callers
 * that share a tree between threads must do so themselves.
 */
#include "platform/registry/hive.h"

#include <algorithm>

namespace platform::registry_detail {
namespace {

// Covers tab, line feed and the other codes below 0x20, and 0x7F; 0x80 to 0x9F are let through.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// Lone surrogates would come back as U+FFFD from the UTF-8 text file: a different name.
bool HasControlOrLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (IsControl(c)) return true;
        if (IsHighSurrogate(c)) {
            // A high surrogate must be followed at once by a low one, and the pair is then skipped
            // as a whole: D83D DE00 passes, while D83D at the end or DE00 on its own does not.
            if (i + 1 >= s.size() || !IsLowSurrogate(s[i + 1])) return true;
            ++i;
        } else if (IsLowSurrogate(c)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The pointer leads into the vector of values, so adding or deleting a value of this key can leave
// it dangling.
const RegValue* Key::FindValue(std::u16string_view name) const {
    for (const auto& v : values)
        if (EqualsNoCase(v.name, name)) return &v;
    return nullptr;
}

// Replacing keeps the value's place and its first spelling: setting "path" when "Path" exists
// changes type and data, but the name stays "Path".
void Key::SetValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    for (auto& v : values) {
        if (EqualsNoCase(v.name, name)) {
            v.type = type;
            v.data = std::move(data);
            return;
        }
    }
    values.push_back(RegValue{std::u16string(name), type, std::move(data)});
}

bool Key::DeleteValue(std::u16string_view name) {
    const auto it = std::find_if(values.begin(), values.end(),
                                 [&](const RegValue& v) { return EqualsNoCase(v.name, name); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

// An empty path gives this key itself. The result belongs to the tree and stays valid until that
// key or one above it is deleted.
Key* Key::Find(std::span<const std::u16string> path) {
    Key* k = this;
    for (const auto& part : path) {
        const auto it = k->subkeys.find(std::u16string_view(part));
        if (it == k->subkeys.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

const Key* Key::Find(std::span<const std::u16string> path) const {
    // The cast does no harm because the other Find changes nothing, and the result becomes const
    // again on return.
    return const_cast<Key*>(this)->Find(path);
}

Key& Key::Ensure(std::span<const std::u16string> path, bool* created) {
    Key* k = this;
    bool last = false;
    for (const auto& part : path) {
        auto it = k->subkeys.find(std::u16string_view(part));
        // Overwritten for each part, so in the end it speaks for the last one. With A\B present,
        // A\B\C reports true and A\B false; an empty path reports false and returns this key.
        last = it == k->subkeys.end();
        if (last) it = k->subkeys.emplace(part, std::make_unique<Key>()).first;
        k = it->second.get();
    }
    if (created) *created = last;
    return *k;
}

bool Key::DeleteTree(std::span<const std::u16string> path) {
    // A key cannot delete itself, only something below it; the test also keeps size() - 1 from
    // wrapping around.
    if (path.empty()) return false;
    // For a single part the shortened path is empty, so Find returns this key as the parent.
    Key* parent = Find(path.first(path.size() - 1));
    if (parent == nullptr) return false;
    const auto it = parent->subkeys.find(std::u16string_view(path.back()));
    if (it == parent->subkeys.end()) return false;
    // The map owns the subkey, so erasing its entry destroys everything below it, and pointers
    // into that part become invalid.
    parent->subkeys.erase(it);
    return true;
}

void Key::Clear() {
    values.clear();
    subkeys.clear();
}

// Copies every level, so later changes to either tree do not show in the other. It calls itself
// once per level, so the depth of the tree sets the stack it needs.
std::unique_ptr<Key> Key::Clone() const {
    auto copy = std::make_unique<Key>();
    copy->values = values;
    for (const auto& [name, sub] : subkeys) copy->subkeys.emplace(name, sub->Clone());
    return copy;
}

// The length counts UTF-16 units, so a character outside the basic plane uses two. A backslash is
// refused because it separates the parts of a path.
bool IsValidKeyName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxKeyNameLength) return false;
    if (name == u"." || name == u"..") return false;
    if (name.find(u'\\') != std::u16string_view::npos) return false;
    return !HasControlOrLoneSurrogate(name);
}

// Looser than for keys: an empty name, backslashes and dots are all allowed.
bool IsValidValueName(std::u16string_view name) {
    return name.size() <= kMaxValueNameLength && !HasControlOrLoneSurrogate(name);
}

std::optional<KeyPath> SplitKeyPath(std::u16string_view path) {
    KeyPath parts;
    // An empty path is valid and has no parts; it stands for the starting key itself.
    if (path.empty()) return parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find(u'\\', start);
        const auto part = path.substr(start, end == std::u16string_view::npos ? path.size() - start
                                                                               : end - start);
        if (!IsValidKeyName(part)) return std::nullopt;
        parts.emplace_back(part);
        if (parts.size() > kMaxKeyDepth) return std::nullopt;
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// SplitKeyPath applies only the general limit, so the lower one for ClassesRoot has to be checked
// separately.
std::size_t MaxDepthBelow(RegistryRoot root) {
    return root == RegistryRoot::ClassesRoot ? kMaxKeyDepth - 2 : kMaxKeyDepth;
}

std::u16string_view RootName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::LocalMachine:
            return u"HKEY_LOCAL_MACHINE";
        case RegistryRoot::CurrentUser:
            return u"HKEY_CURRENT_USER";
        case RegistryRoot::ClassesRoot:
            return u"HKEY_CLASSES_ROOT";
    }
    // Reached only for a number that is none of the enumerators; the result is then an empty name.
    return {};
}

std::optional<RegistryRoot> RootFromName(std::u16string_view name) {
    for (auto root :
         {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser, RegistryRoot::ClassesRoot}) {
        // Case does not matter, but the name must be complete: "hkey_current_user" is found, the
        // short form "HKCU" is not.
        if (EqualsNoCase(name, RootName(root))) return root;
    }
    return std::nullopt;
}

}  // namespace platform::registry_detail
