// REGEDIT4 text imported into a registry folder of its own, then the user's hive exported
// and read back: an import never fails half-way into a hive that cannot be read again.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        ::setenv("TARN_REGISTRY_DIR", fuzz::TempFolder().c_str(), 1);
        platform::SetRegistryProblemHandler([](const std::string&) {});
        return true;
    }();
    (void)ready;
    std::vector<std::string> problems;
    platform::ImportRegistryText(std::string_view(reinterpret_cast<const char*>(data), size),
                                 &problems);
    for (auto which : {platform::RegistryRoot::CurrentUser, platform::RegistryRoot::LocalMachine}) {
        const auto root = platform::RegistryKey::Predefined(which);
        const auto text = root.Export();
        if (!text.ok()) continue;
        std::vector<std::string> again;
        platform::ImportRegistryText(text.value, &again);
        if (!again.empty()) std::abort();
        root.DeleteTree();
    }
    return 0;
}
