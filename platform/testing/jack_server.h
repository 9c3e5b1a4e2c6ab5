#pragma once
// A jackd of a test's own, with the dummy back-end, for tests that need a real audio clock.
//
// JACK's registry holds few servers and frees a dead one's entry only for its name, so names
// are reused; a lock file per name keeps two test processes (of this tree or another) from
// starting the same one. The server dies with the test (parent-death signal) and is stopped by
// its process id on every way out of the test. The constructor points JACK_DEFAULT_SERVER at it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::testing {

class JackServer {
public:
    // `period` frames at 48000 Hz; the server's output goes to `log`.
    JackServer(unsigned period, const std::filesystem::path& log);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // The server answers, and it is ours (bounded wait).
    bool Ready() const;
    void Stop();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    int lock_ = -1;
    pid_t pid_ = -1;
};

// Polls `condition` every few milliseconds until it holds or `limit` has passed.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// Output of a command run to its end.
std::string RunCommand(const std::string& command);
std::string ReadAll(const std::filesystem::path& path);
// Removes the semaphores a JACK client of that name leaves when its server goes first.
void RemoveJackClientLeftovers(const std::string& client);
// Removes the shared segments and semaphores of an ended server of that name (a killed server
// leaves them; the next server of the name would otherwise inherit them).
void RemoveJackServerLeftovers(const std::string& server);

}  // namespace platform::testing
