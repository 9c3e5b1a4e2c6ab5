/*
 * Turns a registry script into one import, either of its own text or of deletions derived from it.
 * Registering escapes the module path, substitutes it for the token line by line and imports the
 * result. Unregistering parses the script with the token still in it, collects the keys that
 * receive values and imports a generated text that deletes them. Both print the parser's problems
 * to standard error; the module path lookup works apart from them.
 */
#include "platform/com/registrar.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/wstring.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

namespace platform::com {
namespace {

constexpr std::string_view kModuleToken = "%MODULE%";

HRESULT FromRegistryError(DWORD error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

// The path as quoted data of the text form; nullopt when that cannot hold it unchanged.
std::optional<std::string> QuotedModulePath(const std::filesystem::path& module) {
    const std::string& path = module.native();
    if (!module.is_absolute()) return std::nullopt;
    // Bytes that are not valid UTF-8 do not come back unchanged from UTF-16, so comparing the
    // round trip with the input detects them.
    if (Utf16ToUtf8(Utf8ToUtf16(path)) != path) return std::nullopt;
    std::string out;
    out.reserve(path.size() + 8);
    for (const char c : path) {
        // Where plain char is signed, bytes from 0x80 up would compare below 0x20 without this
        // cast, and each non-ASCII path would be refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// One line of the script with the token replaced inside quoted data; false when it stands
// anywhere else. Comments are copied as they are.
bool SubstituteLine(std::string_view line, std::string_view replacement, std::string& out) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == ';') {
        out += line;
        return true;
    }
    // Quotes and backslashes in a section header belong to the key name, so quoted stays false
    // there and a token in a header fails the script.
    const bool header = first != std::string_view::npos && line[first] == '[';
    bool quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i, kModuleToken.size()) == kModuleToken) {
            if (!quoted) return false;
            out += replacement;
            i += kModuleToken.size();
            continue;
        }
        const char c = line[i];
        // An escape pair is copied whole, so \" does not end the quoted data: in "a\"%MODULE%" the
        // token still counts as quoted. In "\%MODULE%" the pair takes the percent sign and the
        // rest stays literal.
        if (!header && quoted && c == '\\' && i + 1 < line.size()) {
            out += line.substr(i, 2);
            i += 2;
            continue;
        }
        if (!header && c == '"') quoted = !quoted;
        out += c;
        ++i;
    }
    return true;
}

std::optional<std::string> Substitute(std::string_view script, std::string_view replacement) {
    std::string out;
    out.reserve(script.size() + replacement.size());
    for (std::size_t start = 0;;) {
        const std::size_t nl = script.find('\n', start);
        // The text after the last newline is a line too, even when empty, so the output keeps the
        // script's newlines exactly.
        const auto line = script.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!SubstituteLine(line, replacement, out)) return std::nullopt;
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

void ReportProblems(const std::vector<std::string>& problems) {
    for (const auto& p : problems) std::fprintf(stderr, "registry script, %s\n", p.c_str());
}

// Strictly under: a key is not under itself. Whole components are compared without regard to case,
// so CLSID2\x is not under CLSID.
bool IsUnder(const registry_detail::KeyPath& path, const registry_detail::KeyPath& parent) {
    if (parent.size() >= path.size()) return false;
    for (std::size_t i = 0; i < parent.size(); ++i)
        if (!EqualsNoCase(path[i], parent[i])) return false;
    return true;
}

bool SameKey(const registry_detail::KeyPath& a, const registry_detail::KeyPath& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!EqualsNoCase(a[i], b[i])) return false;
    return true;
}

// A path of /proc/self/maps: the field after the inode, with the kernel's escape for a newline.
std::filesystem::path MappedFile(std::uintptr_t address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0;
        int consumed = 0;
        // Only the two addresses count towards sscanf's result. The blank before %n skips the
        // padding, so consumed is where the path starts, and taking the rest of the line keeps
        // spaces in it.
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &begin, &end, &consumed) < 2)
            continue;
        if (address < begin || address >= end) continue;
        const std::string path =
            consumed > 0 ? line.substr(static_cast<std::size_t>(consumed)) : std::string();
        // Names such as [vdso] are no files, and a deleted file's path no longer leads to what is
        // mapped.
        if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return {};
        return path;
    }
    return {};
}

}  // namespace

HRESULT RegisterScript(std::string_view script, const std::filesystem::path& module) {
    try {
        const auto quoted = QuotedModulePath(module);
        if (!quoted) return E_INVALIDARG;
        const auto text = Substitute(script, *quoted);
        if (!text) return E_INVALIDARG;
        std::vector<std::string> problems;
        const DWORD error = ImportRegistryText(*text, &problems);
        ReportProblems(problems);
        return FromRegistryError(error);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterScript(std::string_view script) {
    try {
        const auto parsed = registry_detail::ParseRegText(script);
        if (!parsed.problems.empty()) {
            ReportProblems(parsed.problems);
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        }
        using Kind = registry_detail::TextOp::Kind;
        std::vector<std::pair<RegistryRoot, registry_detail::KeyPath>> owned;
        for (const auto& op : parsed.ops) {
            // Only a key given a value is owned. An empty path is the root itself, which must
            // never reach the deletion text.
            if (op.kind != Kind::SetValue || op.path.empty()) continue;
            bool known = false;
            for (const auto& [root, path] : owned)
                known = known || (root == op.root && SameKey(path, op.path));
            if (!known) owned.emplace_back(op.root, op.path);
        }
        std::string text = "REGEDIT4\n";
        for (const auto& [root, path] : owned) {
            bool nested = false;
            // Deleting a key takes its subkeys along, so only the topmost owned keys are written:
            // owning CLSID\{A} and CLSID\{A}\InprocServer32 yields a single deletion, of
            // CLSID\{A}.
            for (const auto& [otherRoot, other] : owned)
                nested = nested || (otherRoot == root && IsUnder(path, other));
            if (nested) continue;
            text += "[-";
            text += Utf16ToUtf8(registry_detail::RootName(root));
            for (const auto& component : path) {
                text += '\\';
                text += Utf16ToUtf8(component);
            }
            text += "]\n";
        }
        std::vector<std::string> problems;
        const DWORD error = ImportRegistryText(text, &problems);
        ReportProblems(problems);
        return FromRegistryError(error);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::filesystem::path ModulePath(const void* address) {
    Dl_info info{};
    // dladdr fails for an address in no object the dynamic linker knows; the memory map is then
    // searched for the address itself.
    if (::dladdr(address, &info) == 0) return MappedFile(reinterpret_cast<std::uintptr_t>(address));
    if (info.dli_fname != nullptr && info.dli_fname[0] == '/') return info.dli_fname;
    // The executable is known by no absolute name here; its first mapping, at the load base,
    // is of its file.
    return MappedFile(reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

}  // namespace platform::com
