/*
 * Runs jackd as a child process under a name claimed by file lock, with polling, command and
 * clean-up helpers around it. The constructor takes the lock, points the environment at the name
 * and forks the server; Ready() then polls until the server answers or has ended. Stop() reaps the
 * process before it clears the name's files in /dev/shm, and the destructor closes the lock only
 * after that, so no other test process can claim the name during the clean-up.
 */
#include "platform/testing/jack_server.h"
#include "platform/testing/net_namespaces.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace platform::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
    pclose(pipe);
    return out;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RemoveJackClientLeftovers(const std::string& client) {
    std::error_code error;
    for (const auto& file : fs::directory_iterator("/dev/shm", error)) {
        const std::string name = file.path().filename().string();
        // The size test keeps the start position from going below zero. For client "tone" the last
        // five characters must be "_tone": "jack_sem.x_tone" goes and "jack_sem.x_ringtone" stays.
        if (name.rfind("jack_sem.", 0) == 0 && name.size() > client.size() &&
            name.compare(name.size() - client.size() - 1, std::string::npos, "_" + client) == 0) {
            fs::remove(file.path(), error);
        }
    }
}

void RemoveJackServerLeftovers(const std::string& server) {
    std::error_code error;
    // The closing underscore keeps "tarn-asio-1" from matching the segments of a "tarn-asio-10".
    const std::string segment = "jack_" + server + "_";
    const std::string semaphore = "_" + server + "_";
    for (const auto& file : fs::directory_iterator("/dev/shm", error)) {
        const std::string name = file.path().filename().string();
        const bool ours = name.rfind(segment, 0) == 0 ||
                          (name.rfind("jack_sem.", 0) == 0 && name.find(semaphore) != std::string::npos);
        if (ours) fs::remove(file.path(), error);
    }
}

JackServer::JackServer(unsigned period, const fs::path& log) {
    // Up to 3000 rounds over the four names, 20 ms apart: about a minute for another process to
    // give one up.
    for (int tries = 0; tries < 3000 && lock_ < 0; ++tries) {
        for (int i = 0; i < 4 && lock_ < 0; ++i) {
            const std::string path = "/tmp/tarn-asio-jack-" + std::to_string(i) + ".lock";
            // A forked child shares the lock through its copy of the descriptor; close-on-exec
            // drops that copy, so closing lock_ is enough to free the name.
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
    // pid_ stays -1 here, as after a failed fork, so Ready() returns false and Stop() does
    // nothing.
    if (lock_ < 0) return;
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const std::string p = std::to_string(period);
    pid_ = fork();
    if (pid_ == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (out != nullptr) dup2(fileno(stdout), 2);
        // The tests' clock: a busy machine must not make its periods late.
        RunAheadOfOtherWork();
        // setpriv replaces itself with jackd, so pid_ is the server's own process id.
        execlp("setpriv", "setpriv", "--pdeathsig", "KILL", "jackd", "--no-realtime", "-S", "-n",
               name_.c_str(), "-d", "dummy", "-r", "48000", "-p", p.c_str(), nullptr);
        _exit(127);
    }
}

JackServer::~JackServer() {
    Stop();
    if (lock_ >= 0) close(lock_);
}

bool JackServer::Ready() const {
    if (pid_ <= 0) return false;
    // A server that ended is reaped inside the poll, so the last waitpid() returns -1 and the
    // result is false; for a running one it returns 0.
    return Eventually(
               [&] {
                   if (waitpid(pid_, nullptr, WNOHANG) != 0) return true;  // ended: not ready
                   return RunCommand("jack_wait -s '" + name_ + "' -c 2>/dev/null") ==
                          "running\n";
               },
               10s) &&
           waitpid(pid_, nullptr, WNOHANG) == 0;
}

void JackServer::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // jackd can hang in its own shutdown: a few seconds, then the kill.
    if (!Eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3s)) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    RemoveJackServerLeftovers(name_);
}

}  // namespace platform::testing
