/*
 * Implements registry handles on top of the hives that a Store holds. A handle keeps the store, a
 * root, a path and its access rights but no pointer into the tree, so key and value operations
 * look their key up again inside a Read or Write callback and notice when it has been deleted.
 * Resolve gives the view that reads use, while TargetHive and TargetPath pick the single place
 * where a write lands. Callbacks that change a hive mark it in Dirty. The typed getters and
 * setters convert bytes and go through QueryValue and SetValue, and import and export use the text
 * form.
 */
#include "platform/registry/registry.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/registry/reg_text.h"
#include "platform/registry/store.h"

namespace platform {

using registry_detail::Dirty;
using registry_detail::Hive;
using registry_detail::Hives;
using registry_detail::Key;
using registry_detail::KeyPath;
using registry_detail::Store;

namespace {

// 67,108,864 bytes; a file of exactly this size is still accepted.
constexpr std::size_t kMaxImportFileSize = 64 * 1024 * 1024;

// The keys a handle sees: for HKEY_CLASSES_ROOT the user's side over the machine's, for the
// other roots one key.
struct View {
    // Both pointers lead into the hives and either may be null. Code in a Read or Write callback
    // must copy what it needs before it returns, as QueryValue does.
    const Key* primary = nullptr;
    // Set for HKEY_CLASSES_ROOT alone, where it is the machine's key.
    const Key* secondary = nullptr;
    // A root exists even when its hive has no key for it yet, for example HKEY_CLASSES_ROOT while
    // neither hive holds Software\Classes.
    bool isRoot = false;

    bool Exists() const { return isRoot || primary != nullptr || secondary != nullptr; }

    const RegValue* FindValue(std::u16string_view name) const {
        // The primary side wins: a value in the user's hive hides the machine's value of the same
        // name.
        const RegValue* v = primary ? primary->FindValue(name) : nullptr;
        if (v == nullptr && secondary != nullptr) v = secondary->FindValue(name);
        return v;
    }
};

// Maps a path below HKEY_CLASSES_ROOT to its place in a hive: ".txt" becomes
// Software\Classes\.txt. The two extra levels are why MaxDepthBelow depends on the root.
KeyPath ClassesPath(std::span<const std::u16string> path) {
    KeyPath full{u"Software", u"Classes"};
    full.insert(full.end(), path.begin(), path.end());
    return full;
}

// Looks up without creating anything, so it serves under Read as well as Write. A path that is not
// there gives null pointers, and the caller tests Exists.
View Resolve(const Hives& h, RegistryRoot root, std::span<const std::u16string> path) {
    switch (root) {
        case RegistryRoot::LocalMachine:
            return {h[Hive::Machine].Find(path), nullptr, path.empty()};
        case RegistryRoot::CurrentUser:
            return {h[Hive::User].Find(path), nullptr, path.empty()};
        case RegistryRoot::ClassesRoot: {
            const KeyPath full = ClassesPath(path);
            return {h[Hive::User].Find(full), h[Hive::Machine].Find(full), path.empty()};
        }
    }
    return {};
}

// Where writes through a handle land.
Hive TargetHive(RegistryRoot root) {
    // HKEY_CLASSES_ROOT reads from both hives but writes to the machine's. A value set through it
    // therefore stays hidden while the user's hive has one of the same name.
    return root == RegistryRoot::CurrentUser ? Hive::User : Hive::Machine;
}

KeyPath TargetPath(RegistryRoot root, std::span<const std::u16string> path) {
    if (root == RegistryRoot::ClassesRoot) return ClassesPath(path);
    return KeyPath(path.begin(), path.end());
}

// Builds a new tree that shares no nodes with the hives. The primary's values come first in their
// own order, then those of the secondary whose names are not taken. With a null secondary the
// result is a plain deep copy, which is what the other two roots need for Export.
std::unique_ptr<Key> Merge(const Key* primary, const Key* secondary) {
    auto out = std::make_unique<Key>();
    if (primary != nullptr) out->values = primary->values;
    if (secondary != nullptr) {
        for (const auto& v : secondary->values)
            if (out->FindValue(v.name) == nullptr) out->values.push_back(v);
    }
    // Used as a set that ignores case. emplace keeps the entry that is already there and the
    // primary is visited first, so its spelling of a shared name wins.
    std::map<std::u16string, bool, registry_detail::NoCaseLess> names;
    for (const Key* k : {primary, secondary})
        if (k != nullptr)
            for (const auto& entry : k->subkeys) names.emplace(entry.first, true);
    for (const auto& entry : names) {
        const std::u16string_view name = entry.first;
        auto find = [&](const Key* k) -> const Key* {
            if (k == nullptr) return nullptr;
            const auto it = k->subkeys.find(name);
            return it == k->subkeys.end() ? nullptr : it->second.get();
        };
        // At least one of the two lookups finds a key, since the name came from one of the sides;
        // the other may be null, which Merge accepts.
        out->subkeys.emplace(entry.first, Merge(find(primary), find(secondary)));
    }
    return out;
}

// Low byte first and always with a terminator: "ab" becomes 61 00 62 00 00 00.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
    std::vector<BYTE> out;
    out.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// An odd byte at the end is ignored: five bytes give two units. Terminators are kept, and the
// callers deal with them.
std::u16string Utf16Units(const std::vector<BYTE>& data) {
    std::u16string out;
    out.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    return out;
}

// A path deeper than its hive can read back is refused: it would be written, then dropped as
// malformed the next time the file is read.
std::optional<KeyPath> Join(RegistryRoot root, const KeyPath& base, std::u16string_view sub) {
    // An empty sub is valid and gives base itself, so Open with "" makes a second handle to the
    // same key and DeleteTree with "" means the handle's own key.
    auto parts = registry_detail::SplitKeyPath(sub);
    if (!parts || base.size() + parts->size() > registry_detail::MaxDepthBelow(root))
        return std::nullopt;
    KeyPath full = base;
    full.insert(full.end(), parts->begin(), parts->end());
    return full;
}

}  // namespace

// Does not look into the hives, because a root counts as existing in any case. Handles to other
// keys start from one of these through Open or Create.
RegistryKey RegistryKey::Predefined(RegistryRoot root) {
    RegistryKey key;
    key.store_ = Store::ForEnvironment();
    key.root_ = root;
    key.access_ = KEY_ALL_ACCESS;
    return key;
}

// Handles opened from this one have their own store_ and path_, so they stay usable.
void RegistryKey::Close() {
    store_.reset();
    path_.clear();
    access_ = 0;
}

std::u16string RegistryKey::Path() const {
    if (!IsOpen()) return {};
    std::u16string out(registry_detail::RootName(root_));
    for (const auto& part : path_) {
        out += u'\\';
        out += part;
    }
    return out;
}

RegResult<RegistryKey> RegistryKey::Open(std::u16string_view subKey, REGSAM access) const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    auto full = Join(root_, path_, subKey);
    if (!full) return {ERROR_INVALID_PARAMETER};
    const DWORD r = store_->Read([&](const Hives& h) -> DWORD {
        // Testing the handle's own key first separates two failures: ERROR_KEY_DELETED when that
        // key has gone, ERROR_FILE_NOT_FOUND when just the subkey is absent. As handles hold
        // paths, a key created again under the same path makes an old handle work again.
        if (!Resolve(h, root_, path_).Exists()) return ERROR_KEY_DELETED;
        return Resolve(h, root_, *full).Exists() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (r != ERROR_SUCCESS) return {r};
    RegResult<RegistryKey> result;
    result.value.store_ = store_;
    result.value.root_ = root_;
    result.value.path_ = std::move(*full);
    result.value.access_ = access;
    return result;
}

RegResult<RegistryKey> RegistryKey::Create(std::u16string_view subKey, REGSAM access,
                                           DWORD* disposition) const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    auto full = Join(root_, path_, subKey);
    if (!full) return {ERROR_INVALID_PARAMETER};
    bool existed = false;
    const DWORD r = store_->Write([&](Hives& h, Dirty& dirty) -> DWORD {
        if (!Resolve(h, root_, path_).Exists()) return ERROR_KEY_DELETED;
        // Must be read before Ensure, which would make the answer true in every case. It looks at
        // both sides of HKEY_CLASSES_ROOT, while created below speaks of the target hive alone. A
        // key found just on the user's side is thus reported as opened although the machine's hive
        // gains a copy and is marked.
        existed = Resolve(h, root_, *full).Exists();
        if (!existed && (access_ & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        const KeyPath target = TargetPath(root_, *full);
        bool created = false;
        h[TargetHive(root_)].Ensure(target, &created);
        if (created) dirty.Mark(TargetHive(root_));
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return {r};
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    RegResult<RegistryKey> result;
    result.value.store_ = store_;
    result.value.root_ = root_;
    result.value.path_ = std::move(*full);
    result.value.access_ = access;
    return result;
}

RegResult<RegValue> RegistryKey::QueryValue(std::u16string_view name) const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    if ((access_ & KEY_QUERY_VALUE) == 0) return {ERROR_ACCESS_DENIED};
    RegResult<RegValue> result;
    result.error = store_->Read([&](const Hives& h) -> DWORD {
        const View view = Resolve(h, root_, path_);
        if (!view.Exists()) return ERROR_KEY_DELETED;
        const RegValue* v = view.FindValue(name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        // Copied while the callback runs, so the result does not depend on the hive afterwards.
        result.value = *v;
        return ERROR_SUCCESS;
    });
    return result;
}

// size is the buffer's capacity on entry and the value's size on return. Without data the call
// just reports the size. With an 8-byte value and *size of 4 it sets *size to 8, leaves data alone
// and returns ERROR_MORE_DATA; type has been filled in by then.
DWORD RegistryKey::QueryValue(std::u16string_view name, DWORD* type, BYTE* data,
                              DWORD* size) const {
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    const auto v = QueryValue(name);
    if (!v) return v.error;
    if (type != nullptr) *type = v.value.type;
    if (size == nullptr) return ERROR_SUCCESS;
    const auto needed = static_cast<DWORD>(v.value.data.size());
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::copy(v.value.data.begin(), v.value.data.end(), data);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

RegResult<DWORD> RegistryKey::QueryDword(std::u16string_view name) const {
    const auto v = QueryValue(name);
    if (!v) return {v.error};
    // The type alone says nothing about the length, because SetValue accepts any data with any
    // type. The size test has to come before the four bytes are indexed.
    if (v.value.type != REG_DWORD || v.value.data.size() != 4) return {ERROR_INVALID_DATA};
    const auto& d = v.value.data;
    return {ERROR_SUCCESS, static_cast<DWORD>(d[0]) | (static_cast<DWORD>(d[1]) << 8) |
                               (static_cast<DWORD>(d[2]) << 16) | (static_cast<DWORD>(d[3]) << 24)};
}

RegResult<ULONGLONG> RegistryKey::QueryQword(std::u16string_view name) const {
    const auto v = QueryValue(name);
    if (!v) return {v.error};
    if (v.value.type != REG_QWORD || v.value.data.size() != 8) return {ERROR_INVALID_DATA};
    ULONGLONG q = 0;
    // Goes from the highest byte down, so the byte at index 0 ends up lowest: 01 02 and six zeros
    // give 0x0201.
    for (int i = 7; i >= 0; --i) q = (q << 8) | v.value.data[static_cast<std::size_t>(i)];
    return {ERROR_SUCCESS, q};
}

RegResult<std::u16string> RegistryKey::QueryString(std::u16string_view name) const {
    const auto v = QueryValue(name);
    if (!v) return {v.error};
    // A REG_EXPAND_SZ comes back as it is stored; its variables are not expanded here.
    if (v.value.type != REG_SZ && v.value.type != REG_EXPAND_SZ) return {ERROR_INVALID_DATA};
    std::u16string text = Utf16Units(v.value.data);
    // Cuts at the first NUL, which drops the terminator and whatever follows it. Data stored
    // without a terminator is returned whole.
    const auto nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    return {ERROR_SUCCESS, std::move(text)};
}

RegResult<std::vector<std::u16string>> RegistryKey::QueryMultiString(
    std::u16string_view name) const {
    const auto v = QueryValue(name);
    if (!v) return {v.error};
    if (v.value.type != REG_MULTI_SZ) return {ERROR_INVALID_DATA};
    const std::u16string units = Utf16Units(v.value.data);
    RegResult<std::vector<std::u16string>> result;
    std::size_t start = 0;
    // For a NUL b NUL NUL, start goes from 0 to 2 to 4, where the NUL sits at start itself and
    // ends the list. If the last string has no terminator, end is the size of units and start
    // moves past it, which ends the loop.
    while (start < units.size()) {
        const std::size_t nul = units.find(u'\0', start);
        const std::size_t end = nul == std::u16string::npos ? units.size() : nul;
        if (end == start) break;  // the empty string ends the list
        result.value.emplace_back(units.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

RegResult<std::vector<BYTE>> RegistryKey::QueryBinary(std::u16string_view name) const {
    auto v = QueryValue(name);
    if (!v) return {v.error};
    if (v.value.type != REG_BINARY) return {ERROR_INVALID_DATA};
    return {ERROR_SUCCESS, std::move(v.value.data)};
}

DWORD RegistryKey::SetValue(std::u16string_view name, DWORD type,
                            std::span<const BYTE> data) const {
    if (!IsOpen()) return ERROR_INVALID_HANDLE;
    if ((access_ & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    // The name and the size are tested before Write, so a refused call never enters the store.
    if (!registry_detail::IsValidValueName(name) || data.size() > kMaxValueSize)
        return ERROR_INVALID_PARAMETER;
    return store_->Write([&](Hives& h, Dirty& dirty) -> DWORD {
        // Needed before Ensure, which would otherwise bring a deleted key back to life.
        if (!Resolve(h, root_, path_).Exists()) return ERROR_KEY_DELETED;
        // Ensure instead of Find, because a key seen through HKEY_CLASSES_ROOT may exist on the
        // user's side alone, and a root's own path may not be in the hive yet.
        Key& target = h[TargetHive(root_)].Ensure(TargetPath(root_, path_));
        target.SetValue(name, type, std::vector<BYTE>(data.begin(), data.end()));
        dirty.Mark(TargetHive(root_));
        return ERROR_SUCCESS;
    });
}

DWORD RegistryKey::SetDword(std::u16string_view name, DWORD value) const {
    const BYTE d[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                       static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return SetValue(name, REG_DWORD, d);
}

DWORD RegistryKey::SetQword(std::u16string_view name, ULONGLONG value) const {
    BYTE d[8];
    // The counterpart of the loop in QueryQword: byte i holds bits 8*i to 8*i+7.
    for (int i = 0; i < 8; ++i) d[i] = static_cast<BYTE>(value >> (8 * i));
    return SetValue(name, REG_QWORD, d);
}

DWORD RegistryKey::SetString(std::u16string_view name, std::u16string_view value) const {
    // QueryString stops at the first NUL, so a text holding one would not come back whole.
    if (value.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    return SetValue(name, REG_SZ, Utf16Bytes(value));
}

DWORD RegistryKey::SetExpandString(std::u16string_view name, std::u16string_view value) const {
    if (value.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
    return SetValue(name, REG_EXPAND_SZ, Utf16Bytes(value));
}

DWORD RegistryKey::SetMultiString(std::u16string_view name,
                                  std::span<const std::u16string> values) const {
    std::u16string units;
    for (const auto& s : values) {
        // An empty or NUL-holding string would end the list early when read back.
        if (s.empty() || s.find(u'\0') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
        units += s;
        units += u'\0';
    }
    // Each string already has its own NUL in units, and Utf16Bytes adds the one that ends the
    // list. "a" and "b" make 5 units, 10 bytes; an empty list is a single NUL, which
    // QueryMultiString reads as no strings.
    return SetValue(name, REG_MULTI_SZ, Utf16Bytes(units));
}

DWORD RegistryKey::SetBinary(std::u16string_view name, std::span<const BYTE> value) const {
    return SetValue(name, REG_BINARY, value);
}

DWORD RegistryKey::DeleteValue(std::u16string_view name) const {
    if (!IsOpen()) return ERROR_INVALID_HANDLE;
    if ((access_ & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return store_->Write([&](Hives& h, Dirty& dirty) -> DWORD {
        if (!Resolve(h, root_, path_).Exists()) return ERROR_KEY_DELETED;
        // Find, so that a failed delete creates nothing. Through HKEY_CLASSES_ROOT a value held
        // just in the user's hive can be read, but deleting it gives ERROR_FILE_NOT_FOUND, as the
        // delete goes to the machine's hive.
        Key* target = h[TargetHive(root_)].Find(TargetPath(root_, path_));
        if (target == nullptr || !target->DeleteValue(name)) return ERROR_FILE_NOT_FOUND;
        dirty.Mark(TargetHive(root_));
        return ERROR_SUCCESS;
    });
}

DWORD RegistryKey::DeleteTree(std::u16string_view subKey) const {
    if (!IsOpen()) return ERROR_INVALID_HANDLE;
    if ((access_ & (KEY_SET_VALUE | KEY_DELETE)) == 0) return ERROR_ACCESS_DENIED;
    auto full = Join(root_, path_, subKey);
    if (!full) return ERROR_INVALID_PARAMETER;
    return store_->Write([&](Hives& h, Dirty& dirty) -> DWORD {
        if (!Resolve(h, root_, path_).Exists()) return ERROR_KEY_DELETED;
        Key& hive = h[TargetHive(root_)];
        const KeyPath target = TargetPath(root_, *full);
        // Equal lengths mean that subKey was empty. The key is then emptied but stays, so the
        // handle remains valid, and Key::DeleteTree is never called with the empty path of a root,
        // which it does not allow.
        if (full->size() == path_.size()) {
            if (Key* k = hive.Find(target); k != nullptr) {
                k->Clear();
                dirty.Mark(TargetHive(root_));
            }
            return ERROR_SUCCESS;
        }
        if (!hive.DeleteTree(target)) return ERROR_FILE_NOT_FOUND;
        dirty.Mark(TargetHive(root_));
        return ERROR_SUCCESS;
    });
}

RegResult<std::vector<std::u16string>> RegistryKey::EnumKeys() const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    if ((access_ & KEY_ENUMERATE_SUB_KEYS) == 0) return {ERROR_ACCESS_DENIED};
    RegResult<std::vector<std::u16string>> result;
    result.error = store_->Read([&](const Hives& h) -> DWORD {
        const View view = Resolve(h, root_, path_);
        if (!view.Exists()) return ERROR_KEY_DELETED;
        // Sorts the names and removes duplicates without regard to case, so a key on both sides is
        // listed once, in the user's spelling. The order is the map's, not that of creation.
        std::map<std::u16string, bool, registry_detail::NoCaseLess> names;
        for (const Key* k : {view.primary, view.secondary})
            if (k != nullptr)
                for (const auto& entry : k->subkeys) names.emplace(entry.first, true);
        for (auto& entry : names) result.value.push_back(entry.first);
        return ERROR_SUCCESS;
    });
    return result;
}

RegResult<std::vector<RegValue>> RegistryKey::EnumValues() const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    if ((access_ & KEY_QUERY_VALUE) == 0) return {ERROR_ACCESS_DENIED};
    RegResult<std::vector<RegValue>> result;
    result.error = store_->Read([&](const Hives& h) -> DWORD {
        const View view = Resolve(h, root_, path_);
        if (!view.Exists()) return ERROR_KEY_DELETED;
        // The user's values come first, in the order they were set, followed by the machine's
        // values that they do not hide. This matches what QueryValue finds for each name.
        if (view.primary != nullptr) result.value = view.primary->values;
        if (view.secondary != nullptr) {
            for (const auto& v : view.secondary->values)
                if (view.primary == nullptr || view.primary->FindValue(v.name) == nullptr)
                    result.value.push_back(v);
        }
        return ERROR_SUCCESS;
    });
    return result;
}

RegResult<std::string> RegistryKey::Export() const {
    if (!IsOpen()) return {ERROR_INVALID_HANDLE};
    // The text holds values and subkeys, so both rights are required, not either one.
    constexpr REGSAM kNeeded = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    if ((access_ & kNeeded) != kNeeded) return {ERROR_ACCESS_DENIED};
    RegResult<std::string> result;
    result.error = store_->Read([&](const Hives& h) -> DWORD {
        const View view = Resolve(h, root_, path_);
        if (!view.Exists()) return ERROR_KEY_DELETED;
        result.value = std::string(registry_detail::kRegTextHeader) + "\n\n";
        // For HKEY_CLASSES_ROOT the text shows the merged view, without telling which hive a value
        // came from. Importing it puts everything into the machine's hive.
        const auto merged = Merge(view.primary, view.secondary);
        registry_detail::AppendRegText(result.value, Path(), *merged, path_.empty());
        return ERROR_SUCCESS;
    });
    return result;
}

namespace {
using registry_detail::Hive;
// One flag per hive, read by HiveWritable; the writing calls of RegistryKey do not look at it. As
// HiveOf gives HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT the same hive, denying one denies both.
std::atomic<bool> g_denyWrites[registry_detail::kHiveCount];

Hive HiveOf(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? Hive::User : Hive::Machine;
}
}  // namespace

void registry_testing::DenyHiveWrites(RegistryRoot root, bool deny) {
    g_denyWrites[static_cast<int>(HiveOf(root))] = deny;
}

bool HiveWritable(RegistryRoot root) {
    const Hive hive = HiveOf(root);
    if (g_denyWrites[static_cast<int>(hive)]) return false;
    const std::filesystem::path dir = RegistryDirectory();
    if (dir.empty()) return false;
    const std::filesystem::path file = dir / registry_detail::HiveFileName(hive);
    std::error_code ec;
    // An existing file decides the answer by itself; the folder is looked at just when there is no
    // file yet.
    if (std::filesystem::exists(file, ec)) return ::access(file.c_str(), W_OK) == 0;
    // The store makes the folder when it first writes.
    std::filesystem::path existing = dir;
    // Climbs to the nearest folder that exists, since that is where the missing ones would be
    // made: for /a/b/c with just /a present, /a is tested. A relative path may run out, and the
    // answer is then false.
    while (!existing.empty() && !std::filesystem::exists(existing, ec))
        existing = existing.parent_path();
    return !existing.empty() && ::access(existing.c_str(), W_OK) == 0;
}

// A text with any problem changes nothing: the operations that did parse are thrown away and the
// caller gets the list of problems. On success that list is cleared.
DWORD ImportRegistryText(std::string_view text, std::vector<std::string>* problems) {
    auto parsed = registry_detail::ParseRegText(text);
    if (!parsed.problems.empty()) {
        if (problems != nullptr) *problems = std::move(parsed.problems);
        return ERROR_INVALID_DATA;
    }
    if (problems != nullptr) problems->clear();
    const auto store = Store::ForEnvironment();
    return store->Write([&](Hives& h, Dirty& dirty) -> DWORD {
        using Kind = registry_detail::TextOp::Kind;
        // All operations run in one Write and in the order of the text, so a section that deletes
        // a key followed by one that creates it replaces the key. Deleting something that is not
        // there is no error and marks nothing.
        for (const auto& op : parsed.ops) {
            const Hive hive = TargetHive(op.root);
            // Adds Software\Classes for HKEY_CLASSES_ROOT, since op.path is relative to the root
            // named in the text.
            const KeyPath path = TargetPath(op.root, op.path);
            Key& root = h[hive];
            switch (op.kind) {
                case Kind::CreateKey: {
                    bool created = false;
                    root.Ensure(path, &created);
                    if (created) dirty.Mark(hive);
                    break;
                }
                case Kind::DeleteKey:
                    if (root.DeleteTree(path)) dirty.Mark(hive);
                    break;
                case Kind::SetValue:
                    root.Ensure(path).SetValue(op.value.name, op.value.type, op.value.data);
                    dirty.Mark(hive);
                    break;
                case Kind::DeleteValue:
                    if (Key* k = root.Find(path); k != nullptr && k->DeleteValue(op.value.name))
                        dirty.Mark(hive);
                    break;
            }
        }
        return ERROR_SUCCESS;
    });
}

DWORD ImportRegistryFile(const std::filesystem::path& file, std::vector<std::string>* problems) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return ERROR_FILE_NOT_FOUND;
    // Tested before the file is opened, so an oversized one is never loaded into memory.
    if (size > kMaxImportFileSize) return ERROR_INVALID_DATA;
    std::ifstream in(file, std::ios::binary);
    if (!in) return ERROR_ACCESS_DENIED;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return ERROR_REGISTRY_IO_FAILED;
    return ImportRegistryText(text, problems);
}

DWORD ExportRegistryFile(const RegistryKey& key, const std::filesystem::path& file) {
    // The export comes before the file is opened, because opening truncates it: a closed handle or
    // a deleted key leaves an existing file as it was.
    const auto text = key.Export();
    if (!text) return text.error;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return ERROR_CANTWRITE;
    out << text.value;
    // Closing flushes the buffer, and a write that fails there shows in the stream's state, so the
    // result is tested after it.
    out.close();
    return out ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace platform
