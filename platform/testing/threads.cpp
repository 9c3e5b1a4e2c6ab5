/*
 * Counts the process's threads as the entries of /proc/self/task, where Linux keeps one directory
 * per thread.
 */
#include "platform/testing/threads.h"

#include <filesystem>
#include <iterator>

namespace platform::testing {

std::size_t ThreadCount() {
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

}  // namespace platform::testing
