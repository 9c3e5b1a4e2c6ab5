#pragma once
// Where the hive files live and what is wrong with one that was read. Defined with the store
// that reads and writes them; apart from registry.h so that the store needs no keys.

#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// The folder the environment names now (see the top of registry.h); empty when none can be found.
std::filesystem::path RegistryDirectory();

// Receives what is wrong with a hive file that was read (malformed lines, where a malformed
// file was kept before it was replaced). The default handler writes to standard error.
// Returns the previous handler; an empty handler restores the default.
using RegistryProblemHandler = std::function<void(const std::string& message)>;
RegistryProblemHandler SetRegistryProblemHandler(RegistryProblemHandler handler);

namespace registry_testing {
// Called with the temporary file's path after a new hive file was written and synced, just
// before it replaces the old one; null removes it. Lets a test stop a writer at that point.
void SetBeforeReplaceHook(void (*hook)(const std::filesystem::path& temp));
}  // namespace registry_testing

}  // namespace platform
