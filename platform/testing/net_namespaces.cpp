/*
 * Builds two network namespaces joined by a veth pair and runs programs inside them. An idle child
 * process holds each namespace, and the handles opened on those children are what later children,
 * and a thread calling EnterLocal(), pass to setns(). Programs go through Spawn(), which prepares
 * all their data and then vforks into ExecPeer(). Run() and Capture() wait for the program
 * themselves, while the Start functions record it in started_, from which Stop(), HasEnded() or
 * the destructor takes it. A process must be taken off that list once it is reaped, because the
 * kernel may give its number to another.
 */
#include "platform/testing/net_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Reads errno as the failing call left it, so it has to run before any other call that may set it.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so the text goes out in one call and a short
    // write counts as a failure.
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Root of a user namespace of our own, as `unshare -r` makes it. Only a single-threaded
// process may enter one.
bool BecomeNamespaceRoot(std::string* whyNot) {
    // Both ids are read before unshare(): in the new namespace they have no mapping yet and would
    // read as the overflow id.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *whyNot = Errno("no user namespace (not root, and the process must be single-threaded)");
        return false;
    }
    // An unprivileged process may write its gid_map only once setgroups is denied, so this comes
    // before the maps.
    WriteFile("/proc/self/setgroups", "deny");
    // The fields are the id inside, the id outside and the count: for user 1000, "0 1000 1" makes
    // that one user root inside.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        *whyNot = Errno("user namespace maps");
        return false;
    }
    return true;
}

// In a user namespace that maps no account but its root, `folder`/passwd and `folder`/group: the
// machine's files with `account` made the root's. Nothing is written elsewhere.
bool WriteRootAccount(const std::string& folder, const std::string& account) {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0;
    // A machine's own namespace reads "0 0 4294967295", where the account keeps its id and no
    // files are needed. "0 1000 1" goes on to write them. A map that cannot be read counts as the
    // first case.
    if (!(map >> inside >> outside >> count) || (inside == 0 && outside == 0 && count > 1))
        return true;
    for (const char* file : {"passwd", "group"}) {
        std::ifstream in(std::string("/etc/") + file);
        std::ofstream out(folder + "/" + file);
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            // The colon is part of the comparison, so "avahi" does not also match a line of
            // "avahi-autoipd".
            if (line.compare(0, account.size() + 1, account + ":") == 0) {
                // name:password:0[:0]:the rest
                std::vector<std::string> fields;
                std::stringstream split(line);
                for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
                // Field 2 is the user id in passwd and the group id in group; passwd has its group
                // id in field 3. So "avahi:x:115:121:..." becomes "avahi:x:0:0:...".
                if (fields.size() > 2) fields[2] = "0";
                if (std::string(file) == "passwd" && fields.size() > 3) fields[3] = "0";
                line.clear();
                for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
                found = true;
            }
            out << line << '\n';
        }
        // A machine without the account gets a line for it with id 0, so looking the name up works
        // there too.
        if (!found) out << account << (std::string(file) == "passwd" ? ":x:0:0::/:/bin/false" : ":x:0:") << '\n';
        if (!out) return false;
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
        // The answer goes through the pipe after unshare(), because the parent must not open this
        // process's namespace entry before the new namespace is there: it would get a handle on
        // the old one.
        const char result = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        (void)!write(ready[1], &result, 1);
        if (result == 0) _exit(1);
        // pause() returns after a handled signal, hence the loop.
        for (;;) pause();
    }
    // With the parent's write end closed, read() gives 0 if the child ends without an answer,
    // instead of blocking.
    close(ready[1]);
    char result = 0;
    const bool made = pid > 0 && read(ready[0], &result, 1) == 1 && result == 1;
    close(ready[0]);
    if (!made) {
        *whyNot = pid > 0 ? "no network namespace could be made" : Errno("fork");
        if (pid > 0) {
            // The child may have ended already, but it stays a zombie until the waitpid() below,
            // so its number still belongs to it.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

// The pointers lead into the strings of `argv`, which must outlive the result and stay unchanged.
// The null at the end is what the exec functions stop at.
std::vector<char*> Arguments(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// The environment of a child: ours with `env` ("NAME=value") put over it. Built before fork.
std::vector<std::string> Environment(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // The name is compared with its "=", so an override "PATH=/x" replaces "PATH=/usr/bin" and
        // leaves "PATHEXT=a" alone. Dropping the old entry avoids two values for one name.
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& o) {
            return o.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

std::unique_ptr<NetNamespaces> NetNamespaces::Create(std::string* whyNot) {
    std::string ignored;
    if (whyNot == nullptr) whyNot = &ignored;
    std::unique_ptr<NetNamespaces> spaces(new NetNamespaces);
    // On failure the half-built object is destroyed here; its destructor passes over the members
    // still at -1 or empty, so Build() can return at any step without cleaning up.
    if (!spaces->Build(whyNot)) return nullptr;
    return spaces;
}

bool NetNamespaces::Build(std::string* whyNot) {
    // The process stays in its user namespace for the rest of its life, so a later object finds it
    // entered and does not ask for another.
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
    // These handles are used for every setns() from here on. Close-on-exec keeps them out of the
    // programs that are started.
    localFd_ = open(("/proc/" + std::to_string(localHolder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    peerFd_ = open(("/proc/" + std::to_string(peerHolder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (localFd_ < 0 || peerFd_ < 0) {
        *whyNot = Errno("namespace handles");
        return false;
    }
    const std::string peerPid = std::to_string(peerHolder_);
    // Both veth ends start out in the local namespace; the second command moves one to the
    // namespace of the peer holder, named by its process id. IPv6 is switched off before the link
    // comes up, so that the local end gets no link-local address.
    const std::vector<std::vector<std::string>> local = {
        {"ip", "link", "add", kLocalInterface, "type", "veth", "peer", "name", kPeerInterface},
        {"ip", "link", "set", kPeerInterface, "netns", peerPid},
        {"sysctl", "-q", "-w", std::string("net.ipv6.conf.") + kLocalInterface + ".disable_ipv6=1"},
        {"ip", "link", "set", kLocalInterface, "up"},
    };
    // These can run only after the move above, since the interface is not in the peer namespace
    // before it.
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
    // setns() works on the calling thread alone, so an object whose EnterLocal() was used should
    // be destroyed on that same thread.
    LeaveLocal();
    // An open handle keeps a namespace alive just as a process in it does, so both the handles and
    // the holders have to go.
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
        // By now the started programs are reaped and no longer write here. The error_code form
        // keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(directory_, ignored);
    }
}

bool NetNamespaces::EnterLocal() {
    // A second call must not save the handle again: it would record the local namespace as the one
    // to go back to.
    if (savedFd_ >= 0) return true;
    // The namespace belongs to the thread, and /proc/self would show that of the main thread.
    savedFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (savedFd_ < 0) return false;
    if (setns(localFd_, CLONE_NEWNET) != 0) {
        close(savedFd_);
        // Back to -1, so that LeaveLocal() does nothing and a later call tries afresh.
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

void RunAheadOfOtherWork() {
    const sched_param lowest{1};
    // Policy and nice value survive exec, so the program started next keeps them. Where neither is
    // permitted it runs at the priority it had.
    if (sched_setscheduler(0, SCHED_RR, &lowest) != 0) setpriority(PRIO_PROCESS, 0, -10);
}

namespace {

// What a peer's child needs, all made before it exists: it runs in the starter's memory.
struct PeerChild {
    // Entered with setns() before the program runs, so each socket it opens belongs to that
    // namespace.
    int namespaceFd;
    // Asks for a mount namespace with its own /run, and for the account files to be put in place
    // if they exist.
    bool privateRunFolder;
    bool ahead;
    const char* accounts[2];  // passwd, group to stand in for the machine's
    const char* log;
    char* const* args;
    char* const* envp;
};

// Runs between vfork() and exec on the starter's memory and stack: it may only make system calls,
// must not allocate and must leave by exec or _exit(), since exit() would run the starter's
// handlers. The exit status tells which step failed: 125 for the mounts, 126 for the namespace or
// the log, 127 for the program itself.
[[noreturn]] void ExecPeer(const PeerChild& c) {
    // The setting survives exec. The kernel sends the signal when the thread that started this
    // child ends, so a peer should be started from a thread that outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A terminal's interrupt is for the program that started the peer: it stops its peers
    // in order (and they die with it). A session of its own also gives the peer a share of
    // the processors of its own, as the other machine it stands for would have, rather than
    // a share among every process of the starter's session.
    setsid();
    if (setns(c.namespaceFd, CLONE_NEWNET) != 0) _exit(126);
    if (c.ahead) RunAheadOfOtherWork();
    if (c.privateRunFolder) {
        // A daemon whose pid file and socket paths are fixed: /run (and the static service
        // folder, which would publish the machine's own services) become private to it.
        if (unshare(CLONE_NEWNS) != 0) _exit(125);
        // Mounts may be shared with the parent namespace; making them private first keeps the ones
        // below from showing up on the machine.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
        if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) _exit(125);
        mkdir("/run/avahi-daemon", 0755);
        // The result is not checked: without that folder the mount fails, and there are no
        // services to hide.
        mount("tmpfs", "/etc/avahi/services", "tmpfs", MS_RDONLY, "mode=0755");
        const char* const machine[2] = {"/etc/passwd", "/etc/group"};
        for (int i = 0; i < 2; ++i) {
            // The files exist only if WriteRootAccount() wrote them. Otherwise access() fails and
            // the machine's own stay visible.
            if (access(c.accounts[i], R_OK) == 0 &&
                mount(c.accounts[i], machine[i], nullptr, MS_BIND, nullptr) != 0)
                _exit(125);
        }
    }
    // Appending lets programs that share a log, such as those of Run(), add to it one after
    // another.
    const int out = open(c.log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    // The program is looked up through the PATH of the starter; a PATH given in envp reaches the
    // program but does not steer this search.
    execvpe(c.args[0], c.args, c.envp);
    _exit(127);
}

}  // namespace

pid_t NetNamespaces::Spawn(int namespaceFd, const std::vector<std::string>& argv,
                           const std::string& logFile, const std::vector<std::string>& env,
                           bool privateRunFolder, bool ahead) {
    if (argv.empty()) return -1;
    std::vector<char*> args = Arguments(argv);
    // A peer's own temporary files (tshark's ring of a live capture among them) go to this
    // fixture's folder, which goes with it, never to the machine's.
    std::vector<std::string> withTemp = env;
    // A TMPDIR from the caller wins; the fixture's folder is added only when there is none.
    if (std::none_of(env.begin(), env.end(),
                     [](const std::string& e) { return e.rfind("TMPDIR=", 0) == 0; }))
        withTemp.push_back("TMPDIR=" + directory_);
    // A named vector, because envp points into its strings until the child has called exec.
    const std::vector<std::string> environment = Environment(withTemp);
    std::vector<char*> envp = Arguments(environment);
    // Account files written beside the log stand in for the machine's own (a user namespace
    // maps no account but its root); their names are made here, as the child may not allocate.
    const std::string folder = logFile.substr(0, logFile.rfind('/') + 1);
    const std::string passwd = folder + "passwd", group = folder + "group";
    // Holds pointers to locals of this function. They stay valid because vfork() suspends the
    // calling thread until the child has called exec or _exit().
    const PeerChild child{namespaceFd,
                          privateRunFolder,
                          ahead,
                          {passwd.c_str(), group.c_str()},
                          logFile.empty() ? "/dev/null" : logFile.c_str(),
                          args.data(),
                          envp.data()};
    // The child shares our memory until it runs the peer: a fork would copy the starter's page
    // tables, and its other threads (a real-time host's among them) would stall on every page
    // they write until the peer's program replaced the copy.
    const pid_t pid = vfork();
    if (pid == 0) ExecPeer(child);
    // A positive number means only that a child was made. A program that could not be run shows up
    // later, as exit status 125 to 127.
    return pid;
}

int NetNamespaces::Run(int namespaceFd, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env) {
    // The child is not put on started_, since it is reaped right here.
    const pid_t pid = Spawn(namespaceFd, argv, directory_ + "/commands.log", env);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A program ended by a signal has no exit status and gives -1, the same as one that could not
    // be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t NetNamespaces::StartInPeer(const std::vector<std::string>& argv, const std::string& logFile,
                                 const std::vector<std::string>& env) {
    const pid_t pid = Spawn(peerFd_, argv, logFile, env, false, true);
    if (pid > 0) Track(pid);
    return pid;
}

pid_t NetNamespaces::StartInLocal(const std::vector<std::string>& argv, const std::string& logFile,
                                  const std::vector<std::string>& env) {
    const pid_t pid = Spawn(localFd_, argv, logFile, env);
    if (pid > 0) Track(pid);
    return pid;
}

int NetNamespaces::RunInPeer(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env) {
    return Run(peerFd_, argv, env);
}
int NetNamespaces::RunInLocal(const std::vector<std::string>& argv) { return Run(localFd_, argv); }

bool NetNamespaces::AddLocalInterface(const std::string& name, const std::string& type, const std::string& mac,
                                      const std::string& addressWithPrefix) {
    std::vector<std::string> add = {"ip", "link", "add", name, "address", mac, "type", type};
    // With "aux0" the other end is "paux0". Linux allows 15 characters in an interface name, so a
    // veth's `name` may have 14 at most.
    if (type == "veth") {
        add.insert(add.end(), {"peer", "name", "p" + name});
    }
    if (RunInLocal(add) != 0) return false;
    if (!addressWithPrefix.empty() &&
        RunInLocal({"ip", "addr", "add", addressWithPrefix, "dev", name}) != 0) {
        return false;
    }
    // A failure here or above leaves the earlier steps in place; the interface then goes with the
    // namespace.
    return RunInLocal({"ip", "link", "set", name, "up"}) == 0;
}

// Meant for one call per object: a second one adds its address but then returns false, since the
// multicast route already exists.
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

bool NetNamespaces::AddLink(const std::string& localName, const std::string& peerName,
                            const std::string& localAddressWithPrefix,
                            const std::string& peerAddressWithPrefix) {
    const std::vector<std::vector<std::string>> local = {
        {"ip", "link", "add", localName, "type", "veth", "peer", "name", peerName},
        {"ip", "link", "set", peerName, "netns", std::to_string(peerHolder_)},
        {"ip", "addr", "add", localAddressWithPrefix, "dev", localName},
        {"ip", "link", "set", localName, "up"},
    };
    for (const auto& command : local)
        if (RunInLocal(command) != 0) return false;
    // The peer end is set up from its own namespace, so this has to follow the move in the list
    // above.
    if (RunInPeer({"ip", "addr", "add", peerAddressWithPrefix, "dev", peerName}) != 0 ||
        RunInPeer({"ip", "link", "set", peerName, "up"}) != 0)
        return false;
    // Recorded only when both ends work. StartDnsSdInLocal() and StartDnsSdInPeer() read these
    // lists when they are called, so a daemon already running does not learn of the link.
    extraLocal_.push_back(localName);
    extraPeer_.push_back(peerName);
    return true;
}

bool NetNamespaces::CaptureInLocal(const std::vector<std::string>& argv, std::string* output) {
    return Capture(localFd_, argv, output, {});
}

bool NetNamespaces::CaptureInPeer(const std::vector<std::string>& argv, std::string* output,
                                  const std::vector<std::string>& env) {
    return Capture(peerFd_, argv, output, env);
}

bool NetNamespaces::Capture(int namespaceFd, const std::vector<std::string>& argv,
                            std::string* output, const std::vector<std::string>& env) {
    const std::string file = directory_ + "/capture.out";
    std::error_code ignored;
    // ExecPeer() opens its log for appending, so the output of the previous capture must go first.
    // All captures of an object share this one file and must not overlap.
    std::filesystem::remove(file, ignored);
    const pid_t pid = Spawn(namespaceFd, argv, file, env);
    if (pid < 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    std::ifstream in(file);
    // The text holds standard output and error together and is handed over even when the program
    // fails, so the caller can show what it said.
    output->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetNamespaces::Stop(pid_t pid, int signal) {
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) return false;
    // Taken off the list before it is reaped, so the destructor cannot signal a number that has
    // passed to another process.
    started_.erase(it);
    // Signal 0 is delivered to nobody, which leaves just the wait. That wait has no time limit: a
    // program that ignores `signal` holds the caller here.
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    return true;
}

void NetNamespaces::Track(pid_t pid) {
    // The kernel can reuse the number of a reaped process. If it stayed in ended_, HasEnded()
    // would report the new process as ended at once.
    std::erase(ended_, pid);
    started_.push_back(pid);
}

bool NetNamespaces::HasEnded(pid_t pid) {
    // A caller that waits for several processes asks again about those that ended first.
    if (std::find(ended_.begin(), ended_.end(), pid) != ended_.end()) return true;
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) return false;
    int status = 0;
    // waitpid() gives 0 while the process still runs. A match means it is reaped now, and its
    // number has to leave started_.
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    started_.erase(it);
    ended_.push_back(pid);
    return true;
}

std::string NetNamespaces::StartDnsSdInLocal(const std::string& hostName, std::string* whyNot,
                                             pid_t* daemonPid) {
    std::string interfaces = kLocalInterface;
    // After AddLink() with local name "tarn1" the list reads "tarn0,tarn1", the comma-separated
    // form that allow-interfaces takes.
    for (const auto& name : extraLocal_) interfaces += "," + name;
    return StartDnsSd(localFd_, interfaces, hostName, whyNot, daemonPid);
}

std::string NetNamespaces::StartDnsSdInPeer(const std::string& hostName, std::string* whyNot,
                                            pid_t* daemonPid) {
    std::string interfaces = kPeerInterface;
    for (const auto& name : extraPeer_) interfaces += "," + name;
    return StartDnsSd(peerFd_, interfaces, hostName, whyNot, daemonPid);
}

std::string NetNamespaces::StartDnsSd(int namespaceFd, const std::string& interfaceName,
                                      const std::string& hostName, std::string* whyNot,
                                      pid_t* daemonPid) {
    std::string ignored;
    if (whyNot == nullptr) whyNot = &ignored;
    // The folder is named after the host, so two daemons of one object need different host names
    // to keep their sockets, configurations and logs apart.
    const std::string folder = directory_ + "/dnssd-" + hostName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string socket = folder + "/system_bus_socket";
    // The bus lets every user connect, own names and exchange messages, so no policy file has to
    // be installed on the machine.
    const std::string busConfig =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path=" + socket + "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/>\n"
        "    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n";
    const std::string daemonConfig =
        "[server]\nhost-name=" + hostName + "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" +
        interfaceName + "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
        "[wide-area]\nenable-wide-area=no\n"
        "[publish]\npublish-workstation=no\npublish-hinfo=no\npublish-aaaa-on-ipv4=no\n"
        "[reflector]\nenable-reflector=no\n";
    if (!WriteText(folder + "/bus.conf", busConfig) ||
        !WriteText(folder + "/avahi-daemon.conf", daemonConfig)) {
        *whyNot = "cannot write the daemon configurations in " + folder;
        return "";
    }
    // --nofork keeps the bus in the process that was spawned, so the number given to Track() is
    // the one to kill later.
    const pid_t bus = Spawn(namespaceFd,
                            {"dbus-daemon", "--config-file=" + folder + "/bus.conf", "--nofork",
                             "--nopidfile"},
                            folder + "/bus.log", {}, false, true);
    if (bus <= 0) {
        *whyNot = "dbus-daemon did not start";
        return "";
    }
    Track(bus);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The daemon connects to the bus as it starts, so the socket must exist first. The check after
    // the loop looks at the file and not at the clock, so a socket that appears at the last moment
    // still counts.
    while (!std::filesystem::exists(socket, error) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(socket, error)) {
        *whyNot = "dbus-daemon made no socket (see " + folder + "/bus.log)";
        return "";
    }
    const std::string address = "unix:path=" + socket;
    // The daemon hands its runtime folder to its own account, which a user namespace of ours
    // does not map: there the account is its root's.
    if (!WriteRootAccount(folder, "avahi")) {
        *whyNot = "cannot write the daemon's account files in " + folder;
        return "";
    }
    // The log lies in the folder WriteRootAccount() wrote to: Spawn() looks for passwd and group
    // beside the log, and the private mounts put them over the machine's.
    const pid_t daemon = Spawn(namespaceFd,
                               {"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits",
                                "--no-proc-title", "-f", folder + "/avahi-daemon.conf"},
                               folder + "/daemon.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + address},
                               true, true);
    if (daemon <= 0) {
        *whyNot = "avahi-daemon did not start";
        return "";
    }
    // Tracked before the wait for its start, so the destructor also ends a daemon that never came
    // up. The caller gets the process id in that case too.
    Track(daemon);
    if (daemonPid) *daemonPid = daemon;
    if (!WaitForFileText(folder + "/daemon.log", "Server startup complete.", 10000)) {
        // The folder goes with the namespaces: what the daemon said goes with the reason.
        std::ifstream log(folder + "/daemon.log");
        std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // Keeps the last 2000 bytes, where the cause of a failed start is most likely to be.
        if (said.size() > 2000) said.erase(0, said.size() - 2000);
        *whyNot = "avahi-daemon did not come up; it said:\n" + said;
        return "";
    }
    return address;
}

bool WaitForFileText(const std::string& file, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The file is read at least once, even with a timeout of 0. Each round reads it whole, so a
    // text that arrives in two writes is still found, and a file not there yet reads as empty.
    // Text from before the call counts as well.
    do {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace platform::testing
