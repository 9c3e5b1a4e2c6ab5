#pragma once
// The hive files of one registry folder: cached in memory, re-read when another process changed
// them, replaced atomically under a lock shared by every process that uses the folder.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/hive.h"

namespace platform::registry_detail {

enum class Hive { Machine = 0, User = 1 };
inline constexpr int kHiveCount = 2;

struct Hives {
    Key keys[kHiveCount];
    Key& operator[](Hive h) { return keys[static_cast<int>(h)]; }
    const Key& operator[](Hive h) const { return keys[static_cast<int>(h)]; }
};

struct Dirty {
    bool hive[kHiveCount] = {false, false};
    void Mark(Hive h) { hive[static_cast<int>(h)] = true; }
    bool Any() const { return hive[0] || hive[1]; }
};

class Store {
public:
    explicit Store(std::filesystem::path dir);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The store of the folder the environment names now; one per folder and process.
    static std::shared_ptr<Store> ForEnvironment();

    // fn sees the hives as the files hold them now, under a shared lock.
    DWORD Read(const std::function<DWORD(const Hives&)>& fn);
    // fn changes the hives under the exclusive lock and marks what it changed; the marked
    // hives are written back when fn succeeds. A failure leaves the files as they were.
    DWORD Write(const std::function<DWORD(Hives&, Dirty&)>& fn);

private:
    struct FileSig {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const FileSig& o) const;
    };
    struct HiveState {
        bool loaded = false;
        bool malformed = false;  // the file on disk holds lines the tree does not
        FileSig sig;
        std::uint64_t generation = 0;
    };

    DWORD ReadLocked(const std::function<DWORD(const Hives&)>& fn);
    DWORD WriteLocked(const std::function<DWORD(Hives&, Dirty&)>& fn);
    DWORD EnsureDirectory();
    DWORD Refresh(int lockFd);
    DWORD Load(Hive h, std::uint64_t generation);
    DWORD Save(Hive h, int lockFd);
    DWORD KeepMalformed(Hive h);
    void RemoveStaleTemps();
    void Invalidate();
    std::filesystem::path HivePath(Hive h) const;
    void Problem(std::string message);

    std::mutex mutex_;
    const std::filesystem::path dir_;
    Hives hives_;
    HiveState state_[kHiveCount];
    std::vector<std::string> pending_;  // problems to hand out once the mutex is released
};

// The file name of a hive inside the folder.
std::string HiveFileName(Hive h);

}  // namespace platform::registry_detail
