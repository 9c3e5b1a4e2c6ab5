#include "platform/testing/net_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace platform::testing {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Root of a user namespace of our own, as `unshare -r` makes it. Only a single-threaded
// process may enter one.
bool BecomeNamespaceRoot(std::string* whyNot) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *whyNot = Errno("no user namespace (not root, and the process must be single-threaded)");
        return false;
    }
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        *whyNot = Errno("user namespace maps");
        return false;
    }
    return true;
}

// A child that keeps a new network namespace alive until killed (or until we die).
pid_t StartHolder(std::string* whyNot) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *whyNot = Errno("pipe");
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char result = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!write(ready[1], &result, 1);
        if (result == 0) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char result = 0;
    const bool made = pid > 0 && read(ready[0], &result, 1) == 1 && result == 1;
    close(ready[0]);
    if (!made) {
        *whyNot = pid > 0 ? "no network namespace could be made" : Errno("fork");
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

std::vector<char*> Arguments(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

std::unique_ptr<NetNamespaces> NetNamespaces::Create(std::string* whyNot) {
    std::string ignored;
    if (whyNot == nullptr) whyNot = &ignored;
    std::unique_ptr<NetNamespaces> spaces(new NetNamespaces);
    if (!spaces->Build(whyNot)) return nullptr;
    return spaces;
}

bool NetNamespaces::Build(std::string* whyNot) {
    static bool namespaceRoot = false;
    if (geteuid() != 0 && !namespaceRoot) {
        if (!BecomeNamespaceRoot(whyNot)) return false;
        namespaceRoot = true;
    }
    char pattern[] = "/tmp/tarn-netns-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *whyNot = Errno("temporary directory");
        return false;
    }
    directory_ = pattern;
    localHolder_ = StartHolder(whyNot);
    if (localHolder_ < 0) return false;
    peerHolder_ = StartHolder(whyNot);
    if (peerHolder_ < 0) return false;
    localFd_ = open(("/proc/" + std::to_string(localHolder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    peerFd_ = open(("/proc/" + std::to_string(peerHolder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (localFd_ < 0 || peerFd_ < 0) {
        *whyNot = Errno("namespace handles");
        return false;
    }
    const std::string peerPid = std::to_string(peerHolder_);
    const std::vector<std::vector<std::string>> local = {
        {"ip", "link", "add", kLocalInterface, "type", "veth", "peer", "name", kPeerInterface},
        {"ip", "link", "set", kPeerInterface, "netns", peerPid},
        {"sysctl", "-q", "-w", std::string("net.ipv6.conf.") + kLocalInterface + ".disable_ipv6=1"},
        {"ip", "link", "set", kLocalInterface, "up"},
    };
    const std::vector<std::vector<std::string>> peer = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "addr", "add", std::string(kPeerAddress) + "/24", "dev", kPeerInterface},
        {"ip", "link", "set", kPeerInterface, "up"},
    };
    for (const auto& command : local) {
        // The IPv6 switch is a nicety: a system without IPv6 has no such setting.
        if (RunInLocal(command) != 0 && command[0] != "sysctl") {
            *whyNot = "'" + command[0] + " " + command[1] + " " + command[2] + "' failed in the local namespace";
            return false;
        }
    }
    for (const auto& command : peer) {
        if (RunInPeer(command) != 0) {
            *whyNot = "'ip " + command[1] + " " + command[2] + "' failed in the peer namespace";
            return false;
        }
    }
    return true;
}

NetNamespaces::~NetNamespaces() {
    for (pid_t pid : started_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    LeaveLocal();
    for (int fd : {localFd_, peerFd_}) {
        if (fd >= 0) close(fd);
    }
    // The namespaces, and the veth pair with them, go with their last holder.
    for (pid_t pid : {localHolder_, peerHolder_}) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

bool NetNamespaces::EnterLocal() {
    if (savedFd_ >= 0) return true;
    savedFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (savedFd_ < 0) return false;
    if (setns(localFd_, CLONE_NEWNET) != 0) {
        close(savedFd_);
        savedFd_ = -1;
        return false;
    }
    return true;
}

void NetNamespaces::LeaveLocal() {
    if (savedFd_ < 0) return;
    setns(savedFd_, CLONE_NEWNET);
    close(savedFd_);
    savedFd_ = -1;
}

pid_t NetNamespaces::Spawn(int namespaceFd, const std::vector<std::string>& argv,
                           const std::string& logFile) {
    if (argv.empty()) return -1;
    std::vector<char*> args = Arguments(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setns(namespaceFd, CLONE_NEWNET) != 0) _exit(126);
        const int out = open(logFile.empty() ? "/dev/null" : logFile.c_str(),
                             O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, STDIN_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int NetNamespaces::Run(int namespaceFd, const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(namespaceFd, argv, directory_ + "/commands.log");
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t NetNamespaces::StartInPeer(const std::vector<std::string>& argv, const std::string& logFile) {
    const pid_t pid = Spawn(peerFd_, argv, logFile);
    if (pid > 0) started_.push_back(pid);
    return pid;
}

pid_t NetNamespaces::StartInLocal(const std::vector<std::string>& argv, const std::string& logFile) {
    const pid_t pid = Spawn(localFd_, argv, logFile);
    if (pid > 0) started_.push_back(pid);
    return pid;
}

int NetNamespaces::RunInPeer(const std::vector<std::string>& argv) { return Run(peerFd_, argv); }
int NetNamespaces::RunInLocal(const std::vector<std::string>& argv) { return Run(localFd_, argv); }

bool NetNamespaces::AddLocalInterface(const std::string& name, const std::string& type, const std::string& mac,
                                      const std::string& addressWithPrefix) {
    std::vector<std::string> add = {"ip", "link", "add", name, "address", mac, "type", type};
    if (type == "veth") {
        add.insert(add.end(), {"peer", "name", "p" + name});
    }
    if (RunInLocal(add) != 0) return false;
    if (!addressWithPrefix.empty() &&
        RunInLocal({"ip", "addr", "add", addressWithPrefix, "dev", name}) != 0) {
        return false;
    }
    return RunInLocal({"ip", "link", "set", name, "up"}) == 0;
}

bool NetNamespaces::AddLocalAddress(const std::string& addressWithPrefix) {
    const std::vector<std::vector<std::string>> local = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "addr", "add", addressWithPrefix, "dev", kLocalInterface},
        {"ip", "route", "add", "224.0.0.0/4", "dev", kLocalInterface},
    };
    for (const auto& command : local) {
        if (RunInLocal(command) != 0) return false;
    }
    return RunInPeer({"ip", "route", "add", "224.0.0.0/4", "dev", kPeerInterface}) == 0;
}

bool NetNamespaces::CaptureInLocal(const std::vector<std::string>& argv, std::string* output) {
    return Capture(localFd_, argv, output);
}

bool NetNamespaces::CaptureInPeer(const std::vector<std::string>& argv, std::string* output) {
    return Capture(peerFd_, argv, output);
}

bool NetNamespaces::Capture(int namespaceFd, const std::vector<std::string>& argv, std::string* output) {
    const std::string file = directory_ + "/capture.out";
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    const pid_t pid = Spawn(namespaceFd, argv, file);
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    std::ifstream in(file);
    output->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetNamespaces::Stop(pid_t pid, int signal) {
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) return false;
    started_.erase(it);
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    return true;
}

bool NetNamespaces::HasEnded(pid_t pid) {
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    started_.erase(it);
    return true;
}

bool WaitForFileText(const std::string& file, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace platform::testing
