#pragma once
// What several fuzz targets share: the input as a reader of fixed-size fields, a private
// temporary folder and named objects of their own, removed at exit.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <cstdlib>

#include "platform/ipc/object_name.h"

namespace fuzz {

// Takes fields from the front of the input; what is missing reads as zero.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <class T>
    T Take() {
        T v{};
        const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        if (n) std::memcpy(&v, data_, n);
        data_ += n;
        size_ -= n;
        return v;
    }
    // Up to n bytes, copied so that a read past their end is seen.
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > size_) n = size_;
        std::vector<uint8_t> out(data_, data_ + n);
        data_ += n;
        size_ -= n;
        return out;
    }
    std::string_view Rest() const { return {reinterpret_cast<const char*>(data_), size_}; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A folder of its own for the whole run, removed when the program ends.
inline const std::filesystem::path& TempFolder() {
    struct Folder {
        Folder() {
            std::string t = (std::filesystem::temp_directory_path() / "tarn-fuzz-XXXXXX").string();
            if (::mkdtemp(t.data()) == nullptr) std::abort();
            path = t;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    };
    static Folder folder;
    return folder.path;
}

}  // namespace fuzz

namespace fuzz {

// What this program left of its named shared objects (those under its own prefix), removed.
inline void RemoveNamedObjects() {
    std::error_code ec;
    for (const std::string& name : platform::ScopedObjectFiles())
        std::filesystem::remove(std::filesystem::path(platform::kSharedMemoryDirectory) / name, ec);
}

// Named shared objects of this program are its own: a prefix with the run that scripts/fuzz
// names (TARN_FUZZ_RUN; it removes what a crashed run left), the target and the process. What
// is still there at a normal exit goes then.
inline void ScopeNamedObjects(const char* target) {
    static const bool once = [target] {
        std::string prefix = "fuzz.";
        if (const char* run = std::getenv("TARN_FUZZ_RUN"); run != nullptr && *run != '\0') {
            prefix += std::string(run) + ".";
        }
        prefix += std::string(target) + "." + std::to_string(::getpid()) + ".";
        ::setenv("TARN_IPC_PREFIX", prefix.c_str(), 1);
        std::atexit(RemoveNamedObjects);
        return true;
    }();
    (void)once;
}

}  // namespace fuzz
