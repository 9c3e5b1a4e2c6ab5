/*
 * Maps an object's UTF-16 name to one flat file name and finds the files of the current scope by
 * the same prefix. The namespace is dropped first, then the UTF-8 text is escaped and, if still
 * too long, cut and given a hash. The environment is read on each call, so naming and listing
 * agree only while TARN_IPC_PREFIX stays the same.
 */
#include "platform/ipc/object_name.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/core/hresult.h"
#include "platform/core/wstring.h"

namespace platform {
namespace {

constexpr std::size_t kMaxEncodedPrefix = 64;
constexpr std::size_t kMaxEncodedName = 160;

bool IsPlain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

// '.' separates the parts of a file name, so it is escaped inside them like anything else a
// file name cannot hold or that could read as a path.
std::string Escape(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        // UTF-8 bytes above 0x7F can be negative as char; unsigned keeps both table indexes within
        // 0 to 15. '.' is 0x2E and becomes %2E.
        const auto c = static_cast<unsigned char>(ch);
        if (IsPlain(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string Shorten(std::string encoded, std::size_t limit) {
    if (encoded.size() <= limit) return encoded;
    static constexpr char kHex[] = "0123456789abcdef";
    // Hashed before the cut, so the lost tail still counts. Escape never emits '~', so a shortened
    // name cannot equal an unshortened one.
    const std::uint64_t hash = Fnv1a(encoded);
    // Room for '~' and 16 hex digits: a limit of 160 keeps 143 characters.
    encoded.resize(limit - 17);
    // Cut before a partial escape so the kept part stays readable.
    const std::size_t percent = encoded.rfind('%');
    if (percent != std::string::npos && percent + 3 > encoded.size()) encoded.resize(percent);
    encoded.push_back('~');
    for (int shift = 60; shift >= 0; shift -= 4) encoded.push_back(kHex[(hash >> shift) & 0xF]);
    return encoded;
}

std::u16string_view DropNamespace(std::u16string_view name) {
    for (const std::u16string_view ns : {std::u16string_view(u"Global\\"),
                                         std::u16string_view(u"Local\\")}) {
        if (name.substr(0, ns.size()) == ns) return name.substr(ns.size());
    }
    return name;
}

}  // namespace

std::string ObjectFilePrefix() {
    const char* prefix = std::getenv("TARN_IPC_PREFIX");
    // User 1000 with prefix ci gives "tarn.1000.ci."; the closing dot keeps scope ci from matching
    // files of ci2.
    std::string out = "tarn.";
    out += std::to_string(geteuid());
    out += '.';
    out += Shorten(Escape(prefix ? prefix : ""), kMaxEncodedPrefix);
    out += '.';
    return out;
}

std::optional<std::string> ObjectFileName(std::u16string_view name) {
    name = DropNamespace(name);
    if (name.empty() || name.size() > kMaxObjectNameLength) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    return ObjectFilePrefix() + Shorten(Escape(Utf16ToUtf8(name)), kMaxEncodedName);
}

std::vector<std::string> ScopedObjectFiles() {
    std::vector<std::string> found;
    const std::string prefix = ObjectFilePrefix();
    if (DIR* dir = opendir(kSharedMemoryDirectory)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
        }
        closedir(dir);
    }
    return found;
}

}  // namespace platform
