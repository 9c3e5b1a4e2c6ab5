#pragma once
// What the library's self-registration writes: one registry script per creatable class (applied
// with the library's path for "%MODULE%"), the type library's values and the event-log source.

#include <filesystem>
#include <span>
#include <string>

#include "platform/core/hresult.h"

namespace tarn::com {

// The five classes' scripts, in the order of the class table.
std::span<const std::string> ClassScripts();

// Event-log source first (its failures are ignored), then the classes and the type library;
// the result of that second step.
HRESULT RegisterServer(const std::filesystem::path& module);
// Removes the classes' registrations only; the type library and the event source stay.
HRESULT UnregisterServer();

}  // namespace tarn::com
