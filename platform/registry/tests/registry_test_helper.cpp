// A second process for the registry's multi-process tests.
//   write <prefix> <count>: waits for end of input, then sets <prefix><i> = i (one change each)
//                           under HKCU\Software\Corvane\Tarn\Concurrency
//   crash-before-replace <name> <text>: sets HKCU\Software\Corvane\Tarn <name> = <text> and is
//                           killed after the new hive file is written, before it replaces the old

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"

using namespace platform;

namespace {

void KillSelf(const std::filesystem::path&) { ::raise(SIGKILL); }

int Write(const std::string& prefix, int count) {
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    auto key = RegistryKey::CurrentUser().Create(u"Software\\Corvane\\Tarn\\Concurrency");
    if (!key) {
        std::fprintf(stderr, "create failed: %u\n", key.error);
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const DWORD r = key.value.SetDword(W(prefix + std::to_string(i)), static_cast<DWORD>(i));
        if (r != ERROR_SUCCESS) {
            std::fprintf(stderr, "set %d failed: %u\n", i, r);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return Write(argv[2], std::atoi(argv[3]));
    if (mode == "crash-before-replace" && argc == 4) {
        registry_testing::SetBeforeReplaceHook(&KillSelf);
        RegistryKey::CurrentUser()
            .Create(u"Software\\Corvane\\Tarn")
            .value.SetString(W(argv[2]), W(argv[3]));
        return 2;  // not reached when the hook ran
    }
    std::fprintf(stderr, "usage: registry_test_helper write <prefix> <count> | "
                         "crash-before-replace <name> <text>\n");
    return 64;
}
