#pragma once
// A jackd of the test's own (dummy back-end, its own server name) and the small helpers the
// JACK tests share.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace kivo {

namespace jack_fixture {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Output of a command run to its end.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
    pclose(pipe);
    return out;
}

template <class F>
inline bool Eventually(F condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A jackd with the dummy back-end under one of a few server names. JACK's registry holds few
// servers and frees a dead one's entry only for its name, so names are reused; a lock file per
// name keeps two test processes (of this tree or another) from starting the same one. The
// server dies with the test (parent-death signal) and is stopped by its process id on every
// way out of the test.
class JackServer {
public:
    JackServer(unsigned period, const fs::path& log) {
        for (int tries = 0; tries < 3000 && lock_ < 0; ++tries) {
            for (int i = 0; i < 4 && lock_ < 0; ++i) {
                const std::string path = "/tmp/tarn-asio-jack-" + std::to_string(i) + ".lock";
                const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
                if (fd < 0) continue;
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    lock_ = fd;
                    name_ = "tarn-asio-" + std::to_string(i);
                } else {
                    close(fd);
                }
            }
            if (lock_ < 0) std::this_thread::sleep_for(20ms);
        }
        if (lock_ < 0) return;
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const std::string p = std::to_string(period);
        pid_ = fork();
        if (pid_ == 0) {
            FILE* out = std::freopen(log.c_str(), "w", stdout);
            if (out != nullptr) dup2(fileno(stdout), 2);
            execlp("setpriv", "setpriv", "--pdeathsig", "KILL", "jackd", "--no-realtime", "-S",
                   "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", p.c_str(), nullptr);
            _exit(127);
        }
    }
    ~JackServer() {
        Stop();
        if (lock_ >= 0) close(lock_);
    }
    // The server answers, and it is ours.
    bool Ready() const {
        if (pid_ <= 0) return false;
        return Eventually(
            [&] {
                if (waitpid(pid_, nullptr, WNOHANG) != 0) return true;  // ended: not ready
                return RunCommand("jack_wait -s '" + name_ + "' -c 2>/dev/null") == "running\n";
            },
            10s) &&
               waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // jackd can hang in its own shutdown: a few seconds, then the kill.
        if (!Eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s)) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    int lock_ = -1;
    pid_t pid_ = -1;
};

}  // namespace jack_fixture

}  // namespace kivo
