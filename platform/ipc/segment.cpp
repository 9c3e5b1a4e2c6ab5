#include "platform/ipc/segment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/core/hresult.h"
#include "platform/ipc/object_name.h"

namespace platform::detail {
namespace {

// Each round either finds a live object, or loses a race to a creator or to a last closer;
// this many lost races in a row means something is wrong.
constexpr int kMaxAttempts = 100;

void SetErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            SetLastError(ERROR_FILE_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
        case ELOOP:  // a symbolic link where an object should be
            SetLastError(ERROR_ACCESS_DENIED);
            break;
        case ENAMETOOLONG:
            SetLastError(ERROR_INVALID_NAME);
            break;
        case EINVAL:
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        default:
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            break;
    }
}

int RetryEintr(int (*call)(int, int), int fd, int operation) {
    int rc;
    do {
        rc = call(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Removes the file at `path` only if it is still the one open as `fd`: a new object of the same
// name made meanwhile is left alone. Called with the exclusive lock held, which no one else can
// have, so the path cannot change hands between the check and the unlink except by a creator,
// whose file would be another one.
void RemoveIfSame(const std::string& path, int fd) {
    struct stat mine {};
    struct stat named {};
    if (fstat(fd, &mine) != 0 || lstat(path.c_str(), &named) != 0) return;
    if (mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) unlink(path.c_str());
}

bool OwnedByUsAlone(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

std::uint64_t RoundUpToPage(std::uint64_t size) {
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

bool EndsBelow4GiB(const void* base, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    return start < k4GiB && size <= k4GiB - start;
}

// Maps `size` bytes of `fd` (anonymous memory for -1) shared and read-write where `placement`
// allows; MAP_FAILED with errno set otherwise.
void* MapShared(int fd, std::size_t size, Placement placement, std::uintptr_t at = 0) {
    constexpr int kProtection = PROT_READ | PROT_WRITE;
    const int shared = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
    if (at != 0) {
        void* wanted = reinterpret_cast<void*>(at);
        void* got = mmap(wanted, size, kProtection, shared | MAP_FIXED_NOREPLACE, fd, 0);
        if (got == MAP_FAILED || got == wanted) return got;
        munmap(got, size);
        errno = EEXIST;
        return MAP_FAILED;
    }
    if (placement == Placement::Anywhere) return mmap(nullptr, size, kProtection, shared, fd, 0);
    if (size > k4GiB) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
#ifdef MAP_32BIT
    // The kernel's own low window (below 2 GiB) first.
    void* base = mmap(nullptr, size, kProtection, shared | MAP_32BIT, fd, 0);
    if (base != MAP_FAILED) {
        if (EndsBelow4GiB(base, size)) return base;
        munmap(base, size);
    }
#endif
    // Then every free place between 4 GiB and the lowest address worth trying, from the top.
    constexpr std::uint64_t kStep = std::uint64_t{16} << 20;
    constexpr std::uint64_t kLowest = std::uint64_t{1} << 24;
    const std::uint64_t top = (k4GiB - size) / kStep * kStep;
    for (std::uint64_t hint = top; hint >= kLowest && hint <= top; hint -= kStep) {
        void* wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(hint));
        void* got = mmap(wanted, size, kProtection, shared | MAP_FIXED_NOREPLACE, fd, 0);
        if (got == MAP_FAILED) continue;
        // Kernels before 4.17 take the flag as a mere hint.
        if (got == wanted) return got;
        munmap(got, size);
    }
    errno = ENOMEM;
    return MAP_FAILED;
}

std::string PathOf(const std::string& fileName) {
    return std::string(kSharedMemoryDirectory) + "/" + fileName;
}

void FillHeader(ObjectHeader& header, ObjectKind kind, std::uint64_t fileSize,
                std::uint64_t dataSize) {
    header.magic = kObjectMagic;
    header.version = kObjectVersion;
    header.kind = static_cast<std::uint16_t>(kind);
    header.fileSize = fileSize;
    header.dataSize = dataSize;
    header.dataOffset = kHeaderSize;
}

// The size of the file for `dataSize` bytes of data, or 0 if it cannot be represented.
std::uint64_t FileSizeFor(std::uint64_t dataSize) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) / 2;
    if (dataSize > kMax) return 0;
    return kHeaderSize + RoundUpToPage(dataSize);
}

}  // namespace

std::unique_ptr<Segment> Segment::CreateOrOpen(std::u16string_view name, ObjectKind kind,
                                               std::uint64_t dataSize, const Initializer& init,
                                               bool& existed, Placement placement) {
    return Acquire(name, kind, dataSize, &init, existed, placement);
}

std::unique_ptr<Segment> Segment::OpenExisting(std::u16string_view name, ObjectKind kind,
                                               Placement placement, std::uintptr_t dataAt) {
    bool existed = false;
    return Acquire(name, kind, 0, nullptr, existed, placement, dataAt);
}

std::unique_ptr<Segment> Segment::Acquire(std::u16string_view name, ObjectKind kind,
                                          std::uint64_t dataSize, const Initializer* init,
                                          bool& existed, Placement placement,
                                          std::uintptr_t dataAt) {
    const auto fileName = ObjectFileName(name);
    if (!fileName) return nullptr;
    const std::string path = PathOf(*fileName);

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != ENOENT) {
                SetErrorFromErrno(errno);
                return nullptr;
            }
            if (init == nullptr) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            bool raced = false;
            auto made = Make(path, kind, dataSize, *init, raced, placement);
            if (made || !raced) {
                existed = false;
                return made;
            }
            continue;  // someone else made it first: open theirs
        }

        struct stat st {};
        if (fstat(fd, &st) != 0 || !OwnedByUsAlone(st)) {
            // Planted by someone else, or opened up to others: never trust or remove it.
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Every live holder keeps a shared lock, so nobody holds this one: its holders died.
            RemoveIfSame(path, fd);
            close(fd);
            continue;
        }
        if (RetryEintr(&flock, fd, LOCK_SH) != 0 || fstat(fd, &st) != 0) {
            SetErrorFromErrno(errno);
            close(fd);
            return nullptr;
        }
        if (st.st_nlink == 0) {
            // The last holder removed it while we were locking.
            close(fd);
            continue;
        }
        auto segment = Adopt(fd, kind, dataSize, placement, dataAt);
        if (!segment) return nullptr;
        segment->path_ = path;
        existed = true;
        return segment;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

std::unique_ptr<Segment> Segment::Make(const std::string& path, ObjectKind kind,
                                       std::uint64_t dataSize, const Initializer& init,
                                       bool& raced, Placement placement) {
    const std::uint64_t fileSize = FileSizeFor(dataSize);
    if (fileSize == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const int fd = open(kSharedMemoryDirectory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    std::unique_ptr<Segment> segment(new Segment);
    segment->fd_ = fd;
    // Reserve the memory now: running out shows here as an error, not later as SIGBUS.
    if (fchmod(fd, 0600) != 0) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    if (const int error = posix_fallocate(fd, 0, static_cast<off_t>(fileSize))) {
        SetErrorFromErrno(error == EFBIG ? ENOMEM : error);
        return nullptr;
    }
    void* base = MapShared(fd, fileSize, placement);
    if (base == MAP_FAILED) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    segment->base_ = base;
    segment->mapSize_ = fileSize;
    segment->dataSize_ = dataSize;
    FillHeader(segment->Header(), kind, fileSize, dataSize);
    if (init) init(segment->Header());
    if (RetryEintr(&flock, fd, LOCK_SH) != 0) {
        SetErrorFromErrno(errno);
        return nullptr;
    }

    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int rc = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) {
        // No /proc: the direct form, which needs more privilege.
        rc = linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
    }
    if (rc != 0) {
        raced = errno == EEXIST;
        SetErrorFromErrno(errno);
        // Never linked: closing the descriptor frees it without touching the name.
        munmap(segment->base_, segment->mapSize_);
        segment->base_ = nullptr;
        close(segment->fd_);
        segment->fd_ = -1;
        return nullptr;
    }
    segment->path_ = path;
    return segment;
}

std::unique_ptr<Segment> Segment::Adopt(int fd, ObjectKind kind, std::uint64_t minDataSize,
                                        Placement placement, std::uintptr_t dataAt) {
    std::unique_ptr<Segment> segment(new Segment);
    segment->fd_ = fd;  // from here on the destructor unlocks and closes
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize < kHeaderSize || fileSize > std::numeric_limits<std::size_t>::max()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (dataAt != 0 && dataAt < kHeaderSize) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    void* base = MapShared(fd, static_cast<std::size_t>(fileSize), placement,
                           dataAt != 0 ? dataAt - kHeaderSize : 0);
    if (base == MAP_FAILED) {
        if (dataAt != 0 && errno == EEXIST) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        SetErrorFromErrno(errno);
        return nullptr;
    }
    segment->base_ = base;
    segment->mapSize_ = fileSize;

    // Read each field once: another process could change them under us.
    const ObjectHeader& header = segment->Header();
    const std::uint32_t magic = header.magic;
    const std::uint16_t version = header.version;
    const std::uint16_t storedKind = header.kind;
    const std::uint64_t storedFileSize = header.fileSize;
    const std::uint64_t dataSize = header.dataSize;
    const std::uint32_t dataOffset = header.dataOffset;
    if (magic != kObjectMagic || version != kObjectVersion || storedFileSize != fileSize ||
        dataOffset != kHeaderSize || dataSize > fileSize - kHeaderSize) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (storedKind != static_cast<std::uint16_t>(kind)) {
        // The name belongs to another kind of object: callers expect ERROR_INVALID_HANDLE.
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (kind == ObjectKind::Event && header.sync.resetMode > 1) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (dataSize < minDataSize) {
        // Using it at the size asked for would run past its end.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    segment->dataSize_ = dataSize;
    return segment;
}

std::unique_ptr<Segment> Segment::CreatePrivate(ObjectKind kind, std::uint64_t dataSize,
                                                const Initializer& init, Placement placement) {
    const std::uint64_t fileSize = FileSizeFor(dataSize);
    if (fileSize == 0 || fileSize > std::numeric_limits<std::size_t>::max()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* base = MapShared(-1, static_cast<std::size_t>(fileSize), placement);
    if (base == MAP_FAILED) {
        SetErrorFromErrno(errno);
        return nullptr;
    }
    std::unique_ptr<Segment> segment(new Segment);
    segment->base_ = base;
    segment->mapSize_ = fileSize;
    segment->dataSize_ = dataSize;
    FillHeader(segment->Header(), kind, fileSize, dataSize);
    if (init) init(segment->Header());
    return segment;
}

Segment::~Segment() {
    if (base_ != nullptr) munmap(base_, mapSize_);
    if (fd_ < 0) return;
    // Only the last holder gets the lock exclusively (the attempt gives up our shared one).
    if (!path_.empty() && flock(fd_, LOCK_EX | LOCK_NB) == 0) RemoveIfSame(path_, fd_);
    close(fd_);
}

}  // namespace platform::detail
