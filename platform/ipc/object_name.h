#pragma once
// Where a named object lives outside the process.
//
// Every object is a file in the POSIX shared-memory directory whose name is scoped by the user
// and by TARN_IPC_PREFIX, so that other users and parallel test runs never meet. Names are
// case-sensitive; a leading "Global\" or "Local\" is dropped, since every process of a user
// shares one namespace here. Any character may appear in a name: what a file name cannot hold
// is escaped, and a very long name is shortened with a hash of the whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kSharedMemoryDirectory = "/dev/shm";
// Longest name accepted, in UTF-16 units (MAX_PATH).
inline constexpr std::size_t kMaxObjectNameLength = 260;

// The file name (inside kSharedMemoryDirectory) of the object `name`. Nothing, with
// ERROR_INVALID_NAME, for an empty name (once the namespace is dropped) or one too long.
std::optional<std::string> ObjectFileName(std::u16string_view name);

// What every file name of the current scope (user and TARN_IPC_PREFIX) starts with.
std::string ObjectFilePrefix();

// The file names in kSharedMemoryDirectory that belong to the current scope: what a run left
// behind, for the tests and tools that check and clean up after it.
std::vector<std::string> ScopedObjectFiles();

}  // namespace platform
