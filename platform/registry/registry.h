#pragma once
// The registry: keys and typed values under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and the merged
// HKEY_CLASSES_ROOT view, kept in readable REGEDIT4 text hive files that several processes share.
//
// Where: $TARN_REGISTRY_DIR, else $XDG_CONFIG_HOME/tarn/registry, else ~/.config/tarn/registry.
// The folder holds HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg and registry.lock. Every change
// is a read-modify-write of its hive under an exclusive flock on registry.lock, re-reading the
// hive when another process changed it, and replaces the file atomically (temp file, fsync,
// rename), so concurrent writers lose nothing and a crash leaves the previous file intact.
//
// Names compare without case and keep the case they were created with. Subkeys enumerate in
// case-insensitive order, values in the order they were first set. Results are the Win32 codes.
//
// HKEY_CLASSES_ROOT is HKCU\Software\Classes over HKLM\Software\Classes: a value or key of the
// user's side hides the machine's one of the same name, enumeration shows both sides merged.
// Writes through it (values, new keys, deletions) go to HKLM\Software\Classes only.
//
// Not for real-time threads: every call takes a file lock and may read or write a file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/registry/registry_files.h"
#include "platform/registry/registry_values.h"

namespace platform {

using REGSAM = DWORD;

// Access rights of an open key.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_DELETE = 0x00010000;  // the DELETE standard right
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// What Create found.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

namespace registry_detail {
class Store;
}

// An open key. Move-only; closing (or destroying) it releases nothing outside the process.
// A key deleted while open answers ERROR_KEY_DELETED.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&&) noexcept = default;
    RegistryKey& operator=(RegistryKey&&) noexcept = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() = default;

    // The roots, always open with every right, in the folder the environment names now.
    static RegistryKey Predefined(RegistryRoot root);
    static RegistryKey LocalMachine() { return Predefined(RegistryRoot::LocalMachine); }
    static RegistryKey CurrentUser() { return Predefined(RegistryRoot::CurrentUser); }
    static RegistryKey ClassesRoot() { return Predefined(RegistryRoot::ClassesRoot); }

    bool IsOpen() const { return store_ != nullptr; }
    void Close();
    RegistryRoot Root() const { return root_; }
    // "HKEY_CURRENT_USER\Software\Corvane"; empty when closed.
    std::u16string Path() const;

    // subKey is a backslash-separated relative path; empty opens this key again. Components
    // that are empty, "." or "..", longer than kMaxKeyNameLength or hold control characters
    // are refused with ERROR_INVALID_PARAMETER. A missing key gives ERROR_FILE_NOT_FOUND.
    RegResult<RegistryKey> Open(std::u16string_view subKey, REGSAM access = KEY_READ) const;
    // Opens or creates every missing level; disposition (when given) tells which.
    RegResult<RegistryKey> Create(std::u16string_view subKey, REGSAM access = KEY_ALL_ACCESS,
                                  DWORD* disposition = nullptr) const;

    // RegQueryValueEx: with data null, *size receives the size; a buffer smaller than the data
    // gives ERROR_MORE_DATA with the needed size in *size and the buffer untouched.
    DWORD QueryValue(std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) const;
    RegResult<RegValue> QueryValue(std::u16string_view name) const;
    // Typed reads give ERROR_INVALID_DATA for a value of another type or size.
    RegResult<DWORD> QueryDword(std::u16string_view name) const;
    RegResult<ULONGLONG> QueryQword(std::u16string_view name) const;
    // REG_SZ or REG_EXPAND_SZ, not expanded, without its terminator.
    RegResult<std::u16string> QueryString(std::u16string_view name) const;
    RegResult<std::vector<std::u16string>> QueryMultiString(std::u16string_view name) const;
    RegResult<std::vector<BYTE>> QueryBinary(std::u16string_view name) const;

    // Names hold no control characters; the empty name is the default value.
    DWORD SetValue(std::u16string_view name, DWORD type, std::span<const BYTE> data) const;
    DWORD SetDword(std::u16string_view name, DWORD value) const;
    DWORD SetQword(std::u16string_view name, ULONGLONG value) const;
    // Strings holding a NUL character are refused, and so are empty strings in a multi-string.
    DWORD SetString(std::u16string_view name, std::u16string_view value) const;
    DWORD SetExpandString(std::u16string_view name, std::u16string_view value) const;
    DWORD SetMultiString(std::u16string_view name, std::span<const std::u16string> values) const;
    DWORD SetBinary(std::u16string_view name, std::span<const BYTE> value) const;

    DWORD DeleteValue(std::u16string_view name) const;
    // RegDeleteTree: removes subKey with everything under it; an empty subKey removes this
    // key's values and subkeys and keeps the key.
    DWORD DeleteTree(std::u16string_view subKey = {}) const;

    RegResult<std::vector<std::u16string>> EnumKeys() const;
    RegResult<std::vector<RegValue>> EnumValues() const;

    // This key and everything under it as REGEDIT4 text.
    RegResult<std::string> Export() const;

private:
    std::shared_ptr<registry_detail::Store> store_;
    RegistryRoot root_ = RegistryRoot::LocalMachine;
    std::vector<std::u16string> path_;
    REGSAM access_ = 0;
};

// Applies REGEDIT4 text: [HKEY_...\path] sections create keys, [-HKEY_...\path] deletes a tree,
// "name"=... and @=... set values, "name"=- deletes one. The whole text is checked first: on any
// problem nothing is applied, the answer is ERROR_INVALID_DATA and problems (when given)
// receives one line per fault ("line 12: ...").
DWORD ImportRegistryText(std::string_view text, std::vector<std::string>* problems = nullptr);
DWORD ImportRegistryFile(const std::filesystem::path& file,
                         std::vector<std::string>* problems = nullptr);
DWORD ExportRegistryFile(const RegistryKey& key, const std::filesystem::path& file);

// Whether the hive under root may be written by this process: its file (or, before it exists,
// its folder) grants writing. HKEY_CLASSES_ROOT answers for HKEY_LOCAL_MACHINE, where its writes
// go. Opening a key for writing does not ask this; callers that offer a machine-wide choice do.
bool HiveWritable(RegistryRoot root);

namespace registry_testing {
// Makes HiveWritable answer false for root's hive while set.
void DenyHiveWrites(RegistryRoot root, bool deny);
}  // namespace registry_testing

}  // namespace platform
