/*
 * Gives the system one vocabulary for results: HRESULT values, whose sign tells success from
 * failure, and plain Win32 codes, where zero means success. HRESULT_FROM_WIN32 carries a code from
 * the second set into the first, and HRESULT_CODE and HRESULT_FACILITY take the parts out again.
 * The constants and conversions are constexpr, so they can be used in static checks and case
 * labels; the last error is reached through two ordinary functions.
 */
#pragma once
// HRESULT, the Win32 error codes the system returns or reports, and a per-thread last error.

#include "platform/core/types.h"

using HRESULT = std::int32_t;

namespace platform::detail {
// Keeps the bits and changes only the type. A code with the top bit set becomes negative, which is
// what FAILED tests: 0x80004005 turns into -2147467259.
constexpr HRESULT hr(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
}  // namespace platform::detail

inline constexpr HRESULT S_OK = 0;
// A success code other than S_OK: SUCCEEDED accepts it, so code that must tell the two apart has
// to compare with S_OK.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = platform::detail::hr(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = platform::detail::hr(0x80004002u);
inline constexpr HRESULT E_POINTER = platform::detail::hr(0x80004003u);
inline constexpr HRESULT E_ABORT = platform::detail::hr(0x80004004u);
inline constexpr HRESULT E_FAIL = platform::detail::hr(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = platform::detail::hr(0x8000FFFFu);
// The 0x8007xxxx values here equal what HRESULT_FROM_WIN32 gives for the matching Win32 code: 5,
// 6, 14 and 87 in this group.
inline constexpr HRESULT E_ACCESSDENIED = platform::detail::hr(0x80070005u);
inline constexpr HRESULT E_HANDLE = platform::detail::hr(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = platform::detail::hr(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = platform::detail::hr(0x80070057u);
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): asked in a state that cannot serve the call.
inline constexpr HRESULT E_NOT_VALID_STATE = platform::detail::hr(0x8007139Fu);
// The 0x8004xxxx codes carry facility 4, not 7, so their low 16 bits are no Win32 error:
// REGDB_E_CLASSNOTREG yields code 0x154 and facility 4.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = platform::detail::hr(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = platform::detail::hr(0x80040111u);
inline constexpr HRESULT CLASS_E_NOTLICENSED = platform::detail::hr(0x80040112u);
inline constexpr HRESULT REGDB_E_READREGDB = platform::detail::hr(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = platform::detail::hr(0x80040151u);
inline constexpr HRESULT REGDB_E_KEYMISSING = platform::detail::hr(0x80040152u);
inline constexpr HRESULT REGDB_E_INVALIDVALUE = platform::detail::hr(0x80040153u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = platform::detail::hr(0x80040154u);
inline constexpr HRESULT REGDB_E_IIDNOTREG = platform::detail::hr(0x80040155u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = platform::detail::hr(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = platform::detail::hr(0x800401F3u);
inline constexpr HRESULT RPC_E_VERSION_MISMATCH = platform::detail::hr(0x80010110u);

// Tests the sign alone, so positive codes such as S_FALSE count as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Win32 error codes.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Distinct from ERROR_OUTOFMEMORY below: this one converts to 0x80070008, and only 14 converts to
// E_OUTOFMEMORY.
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_DATA = 13;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
inline constexpr DWORD ERROR_CANTWRITE = 1013;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
// Signed, as Win32 declares it (160L): the engine's modules and the driver interface answer it
// among their signed results.
inline constexpr LONG ERROR_BAD_ARGUMENTS = 160;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    // Read as signed, zero stays S_OK and a value with the top bit set is taken for a finished
    // HRESULT. Wrapping zero would turn success into a failure.
    if (static_cast<HRESULT>(error) <= 0) return static_cast<HRESULT>(error);
    // Joins the low 16 bits of the code, facility 7 from bit 16 up and the failure bit.
    // ERROR_FILE_NOT_FOUND, 2, becomes 0x80070002; code bits above the low 16 are dropped.
    return static_cast<HRESULT>((error & 0x0000FFFFu) | (7u << 16) | 0x80000000u);
}

// Splits without looking at the failure bit: E_INVALIDARG, 0x80070057, has code 0x57 = 87 and,
// below, facility 7.
constexpr DWORD HRESULT_CODE(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFFu; }
constexpr DWORD HRESULT_FACILITY(HRESULT hr) { return (static_cast<DWORD>(hr) >> 16) & 0x1FFFu; }

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
