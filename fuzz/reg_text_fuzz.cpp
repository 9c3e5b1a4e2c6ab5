// A hive file as the registry reads it: parsed, applied to a hive, written back; what is
// written must read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/wstring.h"
#include "platform/registry/hive.h"
#include "platform/registry/reg_text.h"

using namespace platform::registry_detail;

namespace {

std::string Written(const Key& root) {
    std::string out(kRegTextHeader);
    out += "\r\n\r\n";
    AppendRegText(out, u"HKEY_CURRENT_USER", root, true);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ParsedText parsed = ParseRegText(text);
    Key root;
    for (const auto& op : parsed.ops)
        if (op.root == platform::RegistryRoot::CurrentUser) ApplyTextOp(root, op);
    const std::string first = Written(root);
    const ParsedText again = ParseRegText(first);
    if (!again.problems.empty()) std::abort();
    Key copy;
    for (const auto& op : again.ops) ApplyTextOp(copy, op);
    if (Written(copy) != first) std::abort();
    return 0;
}
