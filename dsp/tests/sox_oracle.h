/*
 * Convert writes the caller's bytes to a file, runs sox on it as a child process, waits for it to
 * exit and reads the second file back. SoxFloat and SoxSigned build the option lists that describe
 * either side, and AsBytes turns typed samples into the bytes Convert takes. Failures are recorded
 * without ending the test, so a caller must be ready for an empty result.
 */
#pragma once
// sox as an independent sample-format converter: raw bytes in, raw bytes out, through files in
// a temporary folder that is removed on every path.

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace dsp_test {

class SoxOracle {
public:
    SoxOracle() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarn-sox-XXXXXX").string();
        // mkdtemp fills in the X's in place, so it needs this writable string. On failure dir_
        // stays empty, which Convert and the destructor check.
        if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    }
    ~SoxOracle() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would share the folder, and the first destructor to run would delete it under the
    // other.
    SoxOracle(const SoxOracle&) = delete;
    SoxOracle& operator=(const SoxOracle&) = delete;

    // Raw `input` described by `inFormat` (sox's format options), converted to `outFormat`.
    // Empty on failure, with the reason added to the test's failures.
    std::vector<std::uint8_t> Convert(const std::vector<std::uint8_t>& input,
                                      const std::vector<std::string>& inFormat,
                                      const std::vector<std::string>& outFormat) {
        if (dir_.empty()) {
            ADD_FAILURE() << "no temporary folder for sox";
            return {};
        }
        const std::string in = (dir_ / "in.raw").string();
        const std::string out = (dir_ / "out.raw").string();
        {
            // The inner scope closes the stream, so the bytes are flushed before sox opens the
            // file.
            std::ofstream file(in, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(input.data()),
                       static_cast<std::streamsize>(input.size()));
        }
        // No dither, only failures printed.
        std::vector<std::string> args = {"sox", "-D", "-V1", "-t", "raw", "-r", "48000"};
        args.insert(args.end(), inFormat.begin(), inFormat.end());
        args.push_back(in);
        args.insert(args.end(), {"-t", "raw"});
        args.insert(args.end(), outFormat.begin(), outFormat.end());
        args.push_back(out);
        // These pointers lead into the strings of args, which must not change until the spawn has
        // returned.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "sox could not be started (scripts/install-deps installs it)";
            return {};
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "sox failed with status " << status;
            return {};
        }
        std::ifstream file(out, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path dir_;
};

inline std::vector<std::string> SoxFloat(int channels) {
    return {"-c", std::to_string(channels), "-e", "floating-point", "-b", "32", "-L"};
}

inline std::vector<std::string> SoxSigned(int channels, int bits, bool bigEndian) {
    return {"-c",
            std::to_string(channels),
            "-e",
            "signed-integer",
            "-b",
            std::to_string(bits),
            bigEndian ? "-B" : "-L"};
}

// Bytes come out in the host's order, so "-L" fits on a little-endian machine: three floats give
// 12 bytes. T must be trivially copyable.
template <class T>
std::vector<std::uint8_t> AsBytes(const std::vector<T>& values) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(values.data());
    return std::vector<std::uint8_t>(p, p + values.size() * sizeof(T));
}

}  // namespace dsp_test
