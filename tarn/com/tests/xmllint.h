#pragma once
// xmllint, the independent reader of the documents the tests write.

#include <cstdio>
#include <filesystem>
#include <string>

namespace tarn::com::testing {

// xmllint's answer to an XPath expression over the file.
inline std::string XPath(const std::filesystem::path& file, const std::string& expression) {
    const std::string command =
        "xmllint --nonet --xpath '" + expression + "' '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace tarn::com::testing
