#pragma once
// Internal: the file behind every named object, and its lifetime across processes.
//
// An object is a file in the shared-memory directory: one header page, then the data of shared
// memory. Each holder keeps the file open with a shared flock; the holder that closes last (it
// alone can take the lock exclusively) removes the file. The kernel drops the locks of a process
// that dies, so an object whose holders all died has no lock at all: the next create or open
// sees that, removes it and starts afresh. A new object is made as an unnamed file, filled in
// and locked, and only then linked under its name, so nobody ever sees it half made.
//
// Everything in a header was written by another process and is checked before use.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::detail {

enum class ObjectKind : std::uint16_t { SharedMemory = 1, Event = 2, Mutex = 3 };

// Where a mapping may lie in the address space.
enum class Placement {
    Anywhere,
    // Wholly below 4 GiB, so that the low 32 bits of every address in it are the address.
    Below4GiB,
};

inline constexpr std::uint32_t kObjectMagic = 0x43504954;  // "TIPC"
inline constexpr std::uint16_t kObjectVersion = 1;
inline constexpr std::size_t kHeaderSize = 4096;

// The state of events and mutexes. Lock-free words only, so that no process can block another
// by stopping or dying in the middle of a change.
struct SyncState {
    // Bumped after every change that may satisfy a waiter; the futex word watchers sleep on.
    std::atomic<std::uint32_t> sequence;
    // Events: 1 while signalled.
    std::atomic<std::uint32_t> signaled;
    // Mutexes: 0 when free, kAbandonedFree when free after its owner died, else the owner as
    // pid << 32 | tid.
    std::atomic<std::uint64_t> owner;
    // Mutexes: how often the owner holds it; touched only by the owner's process.
    std::atomic<std::uint32_t> recursion;
    // Events: 0 auto-reset, 1 manual-reset; fixed at creation.
    std::uint32_t resetMode;
    // Mutexes: how many processes have a thread waiting for it; a release wakes the watchers
    // only then. A process that dies counted leaves only extra wakes behind.
    std::atomic<std::uint32_t> waiters;
};

inline constexpr std::uint64_t kAbandonedFree = 1ULL << 63;

struct ObjectHeader {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t kind;
    std::uint64_t fileSize;
    std::uint64_t dataSize;
    std::uint32_t dataOffset;
    std::uint32_t reserved;
    alignas(64) SyncState sync;
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && sizeof(std::atomic<std::uint64_t>) == 8);
static_assert(offsetof(ObjectHeader, sync) == 64);
static_assert(sizeof(ObjectHeader) <= kHeaderSize);

class Segment {
public:
    // Fills in a new object's header fields beyond the common ones.
    using Initializer = std::function<void(ObjectHeader&)>;

    // Opens the object of that name, or creates it with `dataSize` bytes of zeroed data.
    // `existed` tells which. An existing object must be of `kind` (else ERROR_INVALID_HANDLE) and
    // hold at least `dataSize` bytes (else ERROR_INVALID_PARAMETER). Null with the last error set.
    // With Placement::Below4GiB and no room there: ERROR_NOT_ENOUGH_MEMORY.
    static std::unique_ptr<Segment> CreateOrOpen(std::u16string_view name, ObjectKind kind,
                                                 std::uint64_t dataSize,
                                                 const Initializer& init, bool& existed,
                                                 Placement placement = Placement::Anywhere);
    // ERROR_FILE_NOT_FOUND when there is none. A non-zero `dataAt` maps the object so that its
    // data starts exactly there (ERROR_INVALID_ADDRESS when that room is taken).
    static std::unique_ptr<Segment> OpenExisting(std::u16string_view name, ObjectKind kind,
                                                 Placement placement = Placement::Anywhere,
                                                 std::uintptr_t dataAt = 0);
    // An object nobody else can reach: anonymous memory, no file.
    static std::unique_ptr<Segment> CreatePrivate(ObjectKind kind, std::uint64_t dataSize,
                                                  const Initializer& init,
                                                  Placement placement = Placement::Anywhere);

    // Unmaps; the last holder on the machine removes the file.
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    ObjectHeader& Header() const { return *static_cast<ObjectHeader*>(base_); }
    std::byte* Data() const { return static_cast<std::byte*>(base_) + kHeaderSize; }
    // What the object holds; at least what was asked for.
    std::uint64_t DataSize() const { return dataSize_; }
    bool IsNamed() const { return fd_ >= 0; }

private:
    Segment() = default;
    static std::unique_ptr<Segment> Acquire(std::u16string_view name, ObjectKind kind,
                                            std::uint64_t dataSize, const Initializer* init,
                                            bool& existed, Placement placement,
                                            std::uintptr_t dataAt = 0);
    static std::unique_ptr<Segment> Make(const std::string& path, ObjectKind kind,
                                         std::uint64_t dataSize, const Initializer& init,
                                         bool& raced, Placement placement);
    static std::unique_ptr<Segment> Adopt(int fd, ObjectKind kind, std::uint64_t minDataSize,
                                          Placement placement, std::uintptr_t dataAt = 0);

    int fd_ = -1;
    void* base_ = nullptr;
    std::size_t mapSize_ = 0;
    std::uint64_t dataSize_ = 0;
    std::string path_;
};

}  // namespace platform::detail
