#pragma once
// A fresh registry folder for one test, named through TARN_REGISTRY_DIR and removed afterwards;
// the folder named before comes back, so one nested in a fixture's leaves the fixture's in use.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace platform::testing {

class TempRegistry {
public:
    TempRegistry() {
        if (const char* before = std::getenv("TARN_REGISTRY_DIR")) previous_ = before;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") +
                              "/tarn-registry-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
        Use(root_);
    }
    ~TempRegistry() {
        if (previous_)
            ::setenv("TARN_REGISTRY_DIR", previous_->c_str(), 1);
        else
            ::unsetenv("TARN_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    // Points the registry at dir (inside the temporary folder or elsewhere).
    void Use(const std::filesystem::path& dir) {
        dir_ = dir;
        ::setenv("TARN_REGISTRY_DIR", dir.c_str(), 1);
    }
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path Hive(const char* name) const { return dir_ / name; }

private:
    std::optional<std::string> previous_;
    std::filesystem::path root_;
    std::filesystem::path dir_;
};

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace platform::testing
