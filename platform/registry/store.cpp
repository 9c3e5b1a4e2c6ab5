/*
 * Keeps one cached copy of the two hives per folder and runs callers' functions on it under the
 * lock that processes share. A call enters through Read or Write, takes the store's mutex, then a
 * flock on the lock file, and Refresh reloads whichever hive changed before the function sees the
 * tree. Write then saves the hives marked dirty through a temporary file and a rename. Problems
 * met on the way collect in pending_ and reach the handler only after both locks are released.
 * Refresh must come before the function, and the flock must last until Save is done.
 */
#include "platform/registry/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/registry/reg_text.h"
#include "platform/registry/registry_files.h"

namespace platform {
namespace {

std::mutex g_handlerMutex;
RegistryProblemHandler g_handler;
std::atomic<void (*)(const std::filesystem::path&)> g_beforeReplace{nullptr};

void Deliver(const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    // The handler is copied and then called without g_handlerMutex, so it may itself call
    // SetRegistryProblemHandler without deadlocking.
    RegistryProblemHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    for (const auto& m : messages) {
        if (handler) {
            handler(m);
        } else {
            std::fprintf(stderr, "tarn registry: %s\n", m.c_str());
        }
    }
}

}  // namespace

RegistryProblemHandler SetRegistryProblemHandler(RegistryProblemHandler handler) {
    std::lock_guard lock(g_handlerMutex);
    // After the swap the parameter holds the previous handler, which is what gets returned; an
    // empty one means the default was in use.
    std::swap(g_handler, handler);
    return handler;
}

void registry_testing::SetBeforeReplaceHook(void (*hook)(const std::filesystem::path&)) {
    g_beforeReplace = hook;
}

std::filesystem::path RegistryDirectory() {
    namespace fs = std::filesystem;
    // An empty variable counts as unset. A relative folder is accepted here, unlike in
    // XDG_CONFIG_HOME and HOME, which are passed over unless they start with a slash.
    const char* env = std::getenv("TARN_REGISTRY_DIR");
    fs::path dir;
    if (env != nullptr && *env != 0) {
        dir = env;
    } else {
        fs::path config;
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (xdg != nullptr && xdg[0] == '/') {
            config = xdg;
        } else if (home != nullptr && home[0] == '/') {
            config = fs::path(home) / ".config";
        } else {
            passwd pw{};
            passwd* found = nullptr;
            char buf[4096];
            // The strings in pw point into buf, so pw_dir has to be used up before this block
            // ends.
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr && found->pw_dir[0] == '/')
                config = fs::path(found->pw_dir) / ".config";
        }
        if (config.empty()) return {};
        dir = config / "tarn" / "registry";
    }
    std::error_code ec;
    // Relative folders resolve against the current directory at each call: "data/../reg" under
    // /srv gives /srv/reg. Normalizing lets different spellings of a folder share one Store;
    // symbolic links are not resolved.
    auto absolute = fs::absolute(dir, ec);
    return ec ? fs::path{} : absolute.lexically_normal();
}

namespace registry_detail {
namespace {

constexpr const char* kLockFileName = "registry.lock";
constexpr off_t kMaxHiveFileSize = 64 * 1024 * 1024;

bool IsAccessError(int e) { return e == EACCES || e == EPERM || e == EROFS; }

DWORD ReadError(int e) { return IsAccessError(e) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED; }

// Takes the errno of the failed step by value, so callers must pass it before another system call
// overwrites it.
DWORD WriteError(int e) {
    if (IsAccessError(e)) return ERROR_ACCESS_DENIED;
    if (e == ENOENT || e == ENOTDIR) return ERROR_PATH_NOT_FOUND;
    return ERROR_CANTWRITE;
}

// Sole owner of a descriptor; a copy would close the same number twice. For the lock file the
// close also drops the flock, so the object's scope is the span of the lock.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and tells whether the close reported an error.
    int Close() {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// A signal can interrupt the wait for a lock held elsewhere; that is no failure, so the call is
// repeated.
int Flock(int fd, int op) {
    int r;
    do {
        r = ::flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

// write may take only part of the data, so the loop goes on from done. On false, errno still tells
// the reason.
bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Every hive's change bumps its counter in the lock file, so a reader notices a change even
// when the replaced file got the same inode, size and coarse time stamp as the old one.
bool ReadGenerations(int lockFd, std::uint64_t (&gens)[kHiveCount]) {
    gens[0] = gens[1] = 0;
    if (lockFd < 0) return false;
    // A short file (new, or only the first hive changed yet) reads as zeros past its end.
    std::uint64_t buf[kHiveCount] = {0, 0};
    // On failure the counters stay zero. Refresh carries on with those zeros, while Save gives up,
    // since it must not count on from a number it could not read.
    if (::pread(lockFd, buf, sizeof buf, 0) < 0) return false;
    gens[0] = buf[0];
    gens[1] = buf[1];
    return true;
}

// A static object, not a leaked pointer: a library that links the registry and is unloaded
// must take its cache with it.
std::map<std::string, std::shared_ptr<Store>>& Stores() {
    static std::map<std::string, std::shared_ptr<Store>> stores;
    return stores;
}
// Guards the map only; the contents of each Store are under its own mutex_.
std::mutex g_storesMutex;


}  // namespace

std::string HiveFileName(Hive h) {
    return h == Hive::Machine ? "HKEY_LOCAL_MACHINE.reg" : "HKEY_CURRENT_USER.reg";
}

bool Store::FileSig::operator==(const FileSig& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

Store::Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

// Every caller naming the same folder gets the same Store, and so one cache and one mutex. The map
// keeps its own reference, so a Store outlives the keys that use it.
std::shared_ptr<Store> Store::ForEnvironment() {
    const auto dir = RegistryDirectory();
    std::lock_guard lock(g_storesMutex);
    auto& slot = Stores()[dir.string()];
    if (!slot) slot = std::make_shared<Store>(dir);
    return slot;
}

std::filesystem::path Store::HivePath(Hive h) const { return dir_ / HiveFileName(h); }

// Call with mutex_ held: pending_ has no other guard, and Read and Write empty it before they
// unlock.
void Store::Problem(std::string message) { pending_.push_back(std::move(message)); }

DWORD Store::Read(const std::function<DWORD(const Hives&)>& fn) {
    std::vector<std::string> report;
    DWORD r;
    {
        std::lock_guard lock(mutex_);
        r = ReadLocked(fn);
        report.swap(pending_);
    }
    // Delivered after mutex_ is released, so a handler that uses the registry does not wait on a
    // lock its own thread holds.
    Deliver(report);
    return r;
}

DWORD Store::Write(const std::function<DWORD(Hives&, Dirty&)>& fn) {
    std::vector<std::string> report;
    DWORD r;
    {
        std::lock_guard lock(mutex_);
        r = WriteLocked(fn);
        report.swap(pending_);
    }
    Deliver(report);
    return r;
}

DWORD Store::ReadLocked(const std::function<DWORD(const Hives&)>& fn) {
    struct stat st{};
    if (dir_.empty() || ::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // No folder yet: an empty registry, and nothing created just for looking.
        Invalidate();
        return fn(hives_);
    }
    const auto lockPath = dir_ / kLockFileName;
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        // A folder we may only read is still read, without the lock: files are only ever
        // replaced whole, so a reader never sees half a file.
        Fd readOnly(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (readOnly.get() >= 0 && Flock(readOnly.get(), LOCK_SH) != 0)
            return ERROR_REGISTRY_IO_FAILED;
        // With no descriptor the counters read as zero, and changes are noticed by the file
        // signature alone.
        const DWORD r = Refresh(readOnly.get());
        return r != ERROR_SUCCESS ? r : fn(hives_);
    }
    if (Flock(lock.get(), LOCK_SH) != 0) return ERROR_REGISTRY_IO_FAILED;
    const DWORD r = Refresh(lock.get());
    return r != ERROR_SUCCESS ? r : fn(hives_);
}

DWORD Store::WriteLocked(const std::function<DWORD(Hives&, Dirty&)>& fn) {
    if (dir_.empty()) return ERROR_PATH_NOT_FOUND;
    if (const DWORD r = EnsureDirectory(); r != ERROR_SUCCESS) return r;
    const auto lockPath = dir_ / kLockFileName;
    // Held until this function returns, which covers the refresh, the change and the save.
    // Releasing it earlier would let another process write in between and have its change
    // overwritten.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return WriteError(errno);
    if (Flock(lock.get(), LOCK_EX) != 0) return ERROR_REGISTRY_IO_FAILED;
    // A hive that could not be read stops the write here, before fn runs, so its file is not
    // replaced by an incomplete tree.
    if (const DWORD r = Refresh(lock.get()); r != ERROR_SUCCESS) return r;
    RemoveStaleTemps();

    Dirty dirty;
    DWORD r;
    try {
        r = fn(hives_, dirty);
    } catch (...) {
        // fn edits the cached tree in place, so an exception may leave it half changed; dropping
        // the cache makes the next call start from the files.
        Invalidate();
        throw;
    }
    if (r != ERROR_SUCCESS) {
        // A refusal before anything was marked dirty keeps the cache. fn must therefore mark a
        // hive even when it fails after changing it.
        if (dirty.Any()) Invalidate();
        return r;
    }
    // Hives are replaced one after the other, so an error at the second leaves the first already
    // saved.
    for (int i = 0; i < kHiveCount; ++i) {
        if (!dirty.hive[i]) continue;
        r = Save(static_cast<Hive>(i), lock.get());
        if (r != ERROR_SUCCESS) {
            // Memory may hold a change the file does not: read the file again next time.
            Invalidate();
            return r;
        }
    }
    return ERROR_SUCCESS;
}

DWORD Store::EnsureDirectory() {
    std::filesystem::path partial;
    // Creates each level in turn: /a/b tries "/", "/a" and "/a/b". Levels already there keep their
    // mode, and since EEXIST also comes back for a plain file, the stat below checks the final
    // one.
    for (const auto& part : dir_) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return WriteError(errno);
    }
    struct stat st{};
    if (::stat(dir_.c_str(), &st) != 0) return WriteError(errno);
    if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

void Store::Invalidate() {
    for (int i = 0; i < kHiveCount; ++i) {
        state_[i].loaded = false;
        hives_.keys[i].Clear();
    }
}

// Call with the lock held where there is one, so that counters and files belong together. Both
// hives are checked whichever one the caller wants, and an error in either fails the call.
DWORD Store::Refresh(int lockFd) {
    std::uint64_t gens[kHiveCount];
    ReadGenerations(lockFd, gens);
    for (int i = 0; i < kHiveCount; ++i) {
        const Hive h = static_cast<Hive>(i);
        FileSig sig;
        struct stat st{};
        if (::stat(HivePath(h).c_str(), &st) == 0) {
            sig = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        } else if (errno != ENOENT) {
            state_[i].loaded = false;
            return ReadError(errno);
        }
        HiveState& s = state_[i];
        if (s.loaded && s.sig == sig && s.generation == gens[i]) continue;
        if (const DWORD r = Load(h, gens[i]); r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

DWORD Store::Load(Hive h, std::uint64_t generation) {
    HiveState& s = state_[static_cast<int>(h)];
    Key& root = hives_[h];
    root.Clear();
    // Resets loaded as well, so each error return below leaves the hive to be read again by the
    // next call.
    s = HiveState{};
    const auto path = HivePath(h);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT) return ReadError(errno);
        s.loaded = true;
        s.generation = generation;
        return ERROR_SUCCESS;
    }
    struct stat st{};
    // Asks the open descriptor, not the path, so that the signature belongs to the file actually
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return ReadError(errno);
    if (st.st_size > kMaxHiveFileSize) {
        Problem(path.string() + ": larger than " + std::to_string(kMaxHiveFileSize) +
                " bytes; not read and not replaced");
        return ERROR_REGISTRY_CORRUPT;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadError(errno);
        // The file ended before the size fstat gave; the resize below cuts off the unread zero
        // bytes.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);

    ParsedText parsed = ParseRegText(text);
    const RegistryRoot expected =
        h == Hive::Machine ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
    for (const auto& op : parsed.ops) {
        if (op.root != expected) {
            // Only the section lines are reported, so a foreign section with ten values gives one
            // problem, not eleven.
            if (op.kind == TextOp::Kind::CreateKey || op.kind == TextOp::Kind::DeleteKey)
                parsed.problems.push_back("line " + std::to_string(op.line) +
                                          ": section of another root; it and its values are "
                                          "skipped");
            continue;
        }
        ApplyTextOp(root, op);
    }
    for (const auto& p : parsed.problems) Problem(path.string() + ": " + p);
    s.loaded = true;
    // Lines that were understood are in use despite the problems; the flag makes Save keep the
    // original before replacing it.
    s.malformed = !parsed.problems.empty();
    s.sig = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    s.generation = generation;
    return ERROR_SUCCESS;
}

// The lines a malformed file holds beyond what was understood must not vanish with it.
DWORD Store::KeepMalformed(Hive h) {
    const auto path = HivePath(h);
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
    auto kept = path;
    kept += ".malformed-" + std::string(stamp) + "-" + std::to_string(::getpid());
    // A hard link holds on to the old contents once the rename gives the path to a new file.
    // Copying is the fallback, for instance where the file system has no hard links.
    if (::link(path.c_str(), kept.c_str()) != 0) {
        std::error_code ec;
        if (!std::filesystem::copy_file(path, kept, ec) || ec) {
            Problem(path.string() + ": malformed, and it could not be kept as " + kept.string() +
                    "; not replaced");
            return ERROR_REGISTRY_CORRUPT;
        }
    }
    Problem(path.string() + ": malformed; the file was kept as " + kept.string() +
            " before being replaced");
    return ERROR_SUCCESS;
}

void Store::RemoveStaleTemps() {
    // Under the exclusive lock no writer is busy, so any temp file is a crashed writer's.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().string();
        for (int i = 0; i < kHiveCount; ++i) {
            const std::string prefix = HiveFileName(static_cast<Hive>(i)) + ".tmp.";
            // Six is the length of the suffix mkostemp fills in: "HKEY_CURRENT_USER.reg.tmp." has
            // 26 characters, so only names of 32 match. Kept malformed files have another prefix
            // and stay.
            if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
                ::unlink(entry.path().c_str());
        }
    }
}

DWORD Store::Save(Hive h, int lockFd) {
    HiveState& s = state_[static_cast<int>(h)];
    if (s.malformed) {
        if (const DWORD r = KeepMalformed(h); r != ERROR_SUCCESS) return r;
    }
    std::string text(kRegTextHeader);
    text += "\n\n";
    AppendRegText(text, std::u16string(RootName(h == Hive::Machine ? RegistryRoot::LocalMachine
                                                                   : RegistryRoot::CurrentUser)),
                  hives_[h], true);

    const auto path = HivePath(h);
    // The temporary file sits beside the hive because rename replaces a file atomically only
    // within one file system.
    std::string temp = path.string() + ".tmp.XXXXXX";
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return WriteError(errno);
    auto fail = [&](int e) {
        ::unlink(temp.c_str());
        return WriteError(e);
    };
    // The first failing step ends the chain with its errno intact. Syncing before the rename keeps
    // a crash from leaving the hive's name on data that never reached the disk.
    if (::fchmod(fd.get(), 0600) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0)
        return fail(errno);
    if (fd.Close() != 0) return fail(errno);

    std::uint64_t gens[kHiveCount];
    if (!ReadGenerations(lockFd, gens)) return fail(errno);
    // With counters 4 and 9, saving the hive of index 1 writes 10 at offset 8 and leaves the 4
    // alone.
    const std::uint64_t generation = gens[static_cast<int>(h)] + 1;
    const off_t offset = static_cast<off_t>(sizeof(std::uint64_t)) * static_cast<int>(h);
    // The counter goes up before the rename. A writer that dies in between costs others a needless
    // reload, whereas the opposite order could leave a new file under an old counter.
    if (::pwrite(lockFd, &generation, sizeof generation, offset) !=
        static_cast<ssize_t>(sizeof generation))
        return fail(errno);

    if (auto hook = g_beforeReplace.load()) hook(temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Makes the rename itself durable; the result is not checked, as the new file is already in
    // place.
    if (dir.get() >= 0) ::fsync(dir.get());

    struct stat st{};
    // Taken after the rename, which may change the file's ctime. Recording this state lets the
    // next Refresh accept the cached tree without rereading our own write.
    if (::stat(path.c_str(), &st) != 0) return ReadError(errno);
    s.sig = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    s.generation = generation;
    s.malformed = false;
    return ERROR_SUCCESS;
}

}  // namespace registry_detail
}  // namespace platform
