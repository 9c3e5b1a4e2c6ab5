#pragma once
// Network namespaces for tests that need a link: a "local" namespace, where the code under test
// opens its sockets, and a "peer" namespace where the independent peers run, joined by a veth
// pair. The local end has no IP address; the peer end has 192.0.2.1/24. Nothing leaves the two
// namespaces.
//
// Without root the process first becomes root of a user namespace of its own (as `unshare -rn`
// does), which needs it to be single-threaded at that moment; Create then says why not instead
// of failing, for the test to skip. Everything made here (peers, namespaces, the temporary
// directory) is removed by the destructor, on every exit path of the test.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

class NetNamespaces {
public:
    static constexpr const char* kLocalInterface = "tarn0";
    static constexpr const char* kPeerInterface = "peer0";
    static constexpr const char* kPeerAddress = "192.0.2.1";

    // Null with the reason when namespaces cannot be made here.
    static std::unique_ptr<NetNamespaces> Create(std::string* whyNot);
    ~NetNamespaces();
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    // A directory of the test's own, removed with the object.
    const std::string& Directory() const { return directory_; }

    // Moves the calling thread into the local namespace: sockets it opens and threads it starts
    // from now on belong there. The destructor (or LeaveLocal) moves it back.
    bool EnterLocal();
    void LeaveLocal();

    // Starts a program (argv[0] looked up in PATH) in a namespace with standard output and error
    // to `logFile`; its process id, or -1. It is killed with the object, or when this process
    // dies.
    // `env` ("NAME=value") is added to the program's environment. A peer stands for another
    // machine: it runs ahead of this one's other work (real-time priority 1, below every engine
    // thread, or nice -10, where this user may), so that a busy machine does not make it late.
    pid_t StartInPeer(const std::vector<std::string>& argv, const std::string& logFile,
                      const std::vector<std::string>& env = {});
    pid_t StartInLocal(const std::vector<std::string>& argv, const std::string& logFile,
                       const std::vector<std::string>& env = {});
    // Runs a program to its end in a namespace; its exit status, or -1.
    int RunInPeer(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    int RunInLocal(const std::vector<std::string>& argv);
    // Adds an interface of `type` ("dummy", "veth", ...) to the local namespace, up, with `mac`
    // and, when not empty, an IPv4 address with its prefix ("192.0.2.10/24"). A veth gets its
    // peer end, named "p" + `name`, in the local namespace too, down. (A dummy needs the
    // kernel's dummy module, which a container may lack; a veth always works.)
    bool AddLocalInterface(const std::string& name, const std::string& type, const std::string& mac,
                           const std::string& addressWithPrefix);
    // Gives the local end of the link an address ("192.0.2.2/24"), brings the local loopback
    // up and routes IPv4 multicast over the link on both sides, for a node that listens and
    // holds group membership on that address.
    bool AddLocalAddress(const std::string& addressWithPrefix);
    // A second link between the namespaces: a veth pair `localName`/`peerName` with an address
    // (with prefix) on each end, both up. The mDNS daemons started later answer on it too.
    bool AddLink(const std::string& localName, const std::string& peerName,
                 const std::string& localAddressWithPrefix, const std::string& peerAddressWithPrefix);
    // Runs a program to its end in the local namespace and gives what it wrote; false when it
    // failed.
    bool CaptureInLocal(const std::vector<std::string>& argv, std::string* output);
    bool CaptureInPeer(const std::vector<std::string>& argv, std::string* output,
                       const std::vector<std::string>& env = {});

    // Starts an mDNS daemon in a namespace, on a D-Bus system bus of its own (its socket in
    // Directory()), answering only on that namespace's end of the link, over IPv4, as
    // `hostName`. Gives the bus address for DBUS_SYSTEM_BUS_ADDRESS of the programs that talk
    // to it; empty with the reason when it did not come up. Both run ahead of the machine's
    // other work, as a peer does: a daemon that answers a probe late lets a taken name pass as
    // free. Both processes are killed with the object; the daemon runs in a mount namespace of
    // its own, its fixed run folder on a private tmpfs, so several run side by side.
    // `daemonPid`, when given, receives the daemon's process id (to stop or pause it).
    std::string StartDnsSdInLocal(const std::string& hostName, std::string* whyNot,
                                  pid_t* daemonPid = nullptr);
    std::string StartDnsSdInPeer(const std::string& hostName, std::string* whyNot,
                                 pid_t* daemonPid = nullptr);

    // Sends `signal` to one started process (0: none, to wait for its end) and reaps it; false
    // if it is not one of ours.
    bool Stop(pid_t pid, int signal);
    // True (and reaped) once a started process has ended by itself; asked again, still true.
    bool HasEnded(pid_t pid);

private:
    NetNamespaces() = default;
    bool Build(std::string* whyNot);
    pid_t Spawn(int namespaceFd, const std::vector<std::string>& argv, const std::string& logFile,
                const std::vector<std::string>& env = {}, bool privateRunFolder = false,
                bool ahead = false);
    int Run(int namespaceFd, const std::vector<std::string>& argv,
            const std::vector<std::string>& env = {});
    bool Capture(int namespaceFd, const std::vector<std::string>& argv, std::string* output,
                 const std::vector<std::string>& env);
    std::string StartDnsSd(int namespaceFd, const std::string& interfaceName,
                           const std::string& hostName, std::string* whyNot, pid_t* daemonPid);

    std::string directory_;
    pid_t localHolder_ = -1;
    pid_t peerHolder_ = -1;
    int localFd_ = -1;
    int peerFd_ = -1;
    int savedFd_ = -1;
    void Track(pid_t pid);

    std::vector<pid_t> started_;
    // Reaped after they ended by themselves, until a new process takes the number.
    std::vector<pid_t> ended_;
    std::vector<std::string> extraLocal_;
    std::vector<std::string> extraPeer_;
};

// In a child about to run a peer or a test's server (async-signal-safe): another machine, or the
// test's clock, is not held back by this one's other work. Real-time priority 1 (round robin,
// below every engine thread), else nice -10, else what this user may have.
void RunAheadOfOtherWork();

// Waits until `file` holds `text` (tests of independent peers that announce themselves).
bool WaitForFileText(const std::string& file, const std::string& text, int timeoutMs);

}  // namespace platform::testing
