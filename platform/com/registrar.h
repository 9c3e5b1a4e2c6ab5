#pragma once
// Registration of a server's classes from registry scripts: REGEDIT4 text, as platform/registry
// imports it, in which "%MODULE%" inside quoted data stands for the server library's full path.
//
//   REGEDIT4
//
//   [HKEY_CLASSES_ROOT\CLSID\{2F0514A1-0047-11D2-9A67-080009EE3694}\InprocServer32]
//   @="%MODULE%"
//   "ThreadingModel"="Both"
//
// The path is escaped for quoted data, so no path can end the text early or add to the script;
// a path that quoted data cannot hold (a control character, bytes that are not UTF-8) is refused.
//
// The registrar belongs to the shared runtime, so that a server which is later unloaded leaves
// nothing of it behind.
//
// Unregistration removes, with everything under it, each key to which the script gives a value
// and whose parent it does not: a key the script only passes through (a section without values,
// such as [HKEY_CLASSES_ROOT\CLSID]) is never removed.

#include <filesystem>
#include <string_view>

#include "platform/com/runtime.h"
#include "platform/core/hresult.h"

namespace platform::com {

// Applies the script as one change: on any error nothing is written. E_INVALIDARG when module
// is not an absolute path that quoted data can hold, or when "%MODULE%" stands outside quoted
// data; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) when the script does not parse (the faults go to
// standard error); a registry failure as its HRESULT.
TARN_COM_RUNTIME_CXX HRESULT RegisterScript(std::string_view script,
                                            const std::filesystem::path& module);

// Removes what the script registered (see above), as one change. A key that is already gone is
// not an error.
TARN_COM_RUNTIME_CXX HRESULT UnregisterScript(std::string_view script);

// The absolute path of the loaded library (or executable) that holds address; empty when it
// cannot be found.
TARN_COM_RUNTIME_CXX std::filesystem::path ModulePath(const void* address);

}  // namespace platform::com
