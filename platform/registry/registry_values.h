#pragma once
// What the registry stores: value types, the limits of names and data, the roots, a value and
// the result of an operation. Apart from registry.h so that the hive beneath it needs no keys.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace platform {

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Limits of names and data; longer input is refused with ERROR_INVALID_PARAMETER.
inline constexpr std::size_t kMaxKeyNameLength = 255;      // one path component, UTF-16 units
inline constexpr std::size_t kMaxValueNameLength = 16383;  // UTF-16 units
// Levels of a path in its hive; HKEY_CLASSES_ROOT, which lives in Software\Classes of its hive,
// takes two levels fewer.
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxValueSize = 1024 * 1024;  // bytes of one value's data

enum class RegistryRoot { LocalMachine, CurrentUser, ClassesRoot };

// The Win32 code of an operation and, when it is ERROR_SUCCESS, its answer.
template <typename T>
struct RegResult {
    DWORD error = ERROR_SUCCESS;
    T value{};

    bool ok() const { return error == ERROR_SUCCESS; }
    explicit operator bool() const { return ok(); }
};

// A value as stored: its type and its bytes (strings are UTF-16LE with their terminators).
struct RegValue {
    std::u16string name;  // empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

}  // namespace platform
