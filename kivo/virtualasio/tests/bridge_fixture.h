#pragma once
// What the bridge's tests share: a name scope of their own, a host server over it with the
// watcher thread off, and waits on the header's words that end with a failure, never a hang.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "dsp/kernel/core_address_space.h"
#include "kivo/virtualasio/bridge_common.h"
#include "platform/ipc/object_name.h"
#include "vncommon/channel/virtualasio_layout.h"

namespace kivo::virtualasio::testing {

// Each test names its objects apart, so tests run side by side.
class ScopedIpcPrefix {
public:
    ScopedIpcPrefix() {
        static std::atomic<int> counter{0};
        const std::string prefix =
            "vasio" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
    }
    ~ScopedIpcPrefix() { ::unsetenv("TARN_IPC_PREFIX"); }
};

inline std::string ObjectPath(std::u16string_view name) {
    return std::string(platform::kSharedMemoryDirectory) + "/" +
           platform::ObjectFileName(name).value_or("?");
}

inline unsigned ObjectMode(std::u16string_view name) {
    struct stat info {};
    if (::stat(ObjectPath(name).c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// True once `word` reaches `value`; false after a generous bound (a broken peer).
inline bool AwaitWord(const DWORD& word, DWORD value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LoadShared(word) != value) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The samples of a live record at the engine's current offset.
inline float* LiveSamples(const dsp::LiveEntry& entry, std::int32_t offset, std::size_t count) {
    float* base = dsp::ProcessCoreAddressSpace().Resolve<float>(entry.buffer, count + offset);
    return base != nullptr ? base + offset : nullptr;
}

}  // namespace kivo::virtualasio::testing
