/*
 * Keeps the configuration store in memory between Open, which parses the text file, and Apply,
 * which writes it back whole. For a writer, Open takes the lock before it reads, and the object
 * holds it in lockFd_ until it is destroyed, so another writer that uses the lock cannot change
 * the file between the read and the write. An empty path_ means that there is no store: nothing is
 * locked, read or written.
 */
#include "platform/devices/nic/network_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform::devices::nic {
namespace {

using namespace std::chrono_literals;

// The order must be that of ComponentClass: ParseClass casts an index to the enum and Apply casts
// the enum back to an index, so "protocol" at 2 stands for Protocol.
const char* const kClassNames[] = {"client", "service", "protocol", "adapter"};

bool ParseClass(const std::string& text, ComponentClass* componentClass) {
    for (int i = 0; i < 4; ++i) {
        if (text == kClassNames[i]) {
            *componentClass = static_cast<ComponentClass>(i);
            return true;
        }
    }
    return false;
}

// Empty fields are kept between tabs but dropped between spaces. A separator at the end of the
// line adds no field: "path", "x", "1" and a final tab give three fields, not four.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator)) {
        if (separator != ' ' || !part.empty()) parts.push_back(part);
    }
    return parts;
}

// Gives at most 255 bytes, and an empty string when nothing is written there or the read fails.
// pread leaves the file offset alone.
std::string ReadHolder(int fd) {
    char buffer[256] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool Load(const std::string& path, std::vector<NetworkComponent>* components, std::string* error) {
    std::ifstream in(path);
    if (!in) return true;  // no file: an empty store
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto fields = Split(line, '\t');
        // Sets the message with the line number and returns false, so that a caller can leave with
        // one statement.
        const auto bad = [&] {
            *error = path + ":" + std::to_string(number) + ": not a component or path line";
            return false;
        };
        if (fields[0] == "component") {
            NetworkComponent component;
            if (fields.size() < 3 || !ParseClass(fields[1], &component.componentClass) || fields[2].empty()) return bad();
            component.bindName = fields[2];
            if (fields.size() > 3) component.displayName = fields[3];
            components->push_back(std::move(component));
        } else if (fields[0] == "path") {
            if (fields.size() < 3 || (fields[2] != "0" && fields[2] != "1")) return bad();
            // A path must come after its component's line. If several components share the bind
            // name, the last one read gets the path.
            NetworkComponent* owner = nullptr;
            for (auto& component : *components) {
                if (component.bindName == fields[1]) owner = &component;
            }
            if (owner == nullptr) return bad();
            BindingPath bindingPath;
            bindingPath.enabled = fields[2] == "1";
            // A path without lower components ends in a tab and gives three fields, which is valid
            // and leaves the list empty.
            if (fields.size() > 3) bindingPath.lowerComponents = Split(fields[3], ' ');
            owner->paths.push_back(std::move(bindingPath));
        } else {
            return bad();
        }
    }
    return true;
}

}  // namespace

HRESULT NetworkConfig::Open(bool writeLock, const std::string& clientName, std::chrono::milliseconds timeout,
                            std::unique_ptr<NetworkConfig>* config, std::string* holder, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    config->reset();
    std::unique_ptr<NetworkConfig> opened(new NetworkConfig);
    const char* path = std::getenv(kNetworkConfigVariable);
    opened->path_ = path != nullptr ? path : "";
    if (!opened->path_.empty() && writeLock) {
        // The lock is on a file of its own because Apply replaces the store by a rename, and a
        // lock on the store would stay with the replaced file.
        const std::string lockPath = opened->path_ + ".lock";
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = lockPath + ": " + std::strerror(errno);
            return E_FAIL;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Tried without blocking, so that the deadline can be checked between tries. The first try
        // comes before that check: a timeout of zero still gets the lock if it is free.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *error = lockPath + ": " + std::strerror(errno);
                close(fd);
                return E_FAIL;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                if (holder != nullptr) *holder = ReadHolder(fd);
                close(fd);
                return NETCFG_E_NO_WRITE_LOCK;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Emptied first, or a shorter name would leave the tail of a longer one behind it.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, clientName.data(), clientName.size(), 0) < 0) {
            // The name is for others' messages only; the lock is held all the same.
        }
        opened->lockFd_ = fd;
    }
    // When the load fails, opened is destroyed on return and its destructor releases the lock just
    // taken.
    if (!opened->path_.empty() && !Load(opened->path_, &opened->components_, error)) return E_FAIL;
    *config = std::move(opened);
    return S_OK;
}

NetworkConfig::~NetworkConfig() {
    if (lockFd_ >= 0) {
        // The name is cleared while the lock is still held; done later, it could wipe the name of
        // the next holder.
        if (ftruncate(lockFd_, 0) != 0) {
        }
        flock(lockFd_, LOCK_UN);
        close(lockFd_);
    }
}

// The pointers lead into components_ and become invalid when that vector grows, shrinks or is
// destroyed.
std::vector<NetworkComponent*> NetworkConfig::ComponentsOf(ComponentClass componentClass) {
    std::vector<NetworkComponent*> found;
    for (auto& component : components_) {
        if (component.componentClass == componentClass) found.push_back(&component);
    }
    return found;
}

HRESULT NetworkConfig::Apply() {
    if (path_.empty()) return S_OK;
    if (lockFd_ < 0) return E_ACCESSDENIED;
    // Does not create a file just to say that the store is empty. If the file exists it is
    // rewritten, so that removed components disappear from it.
    if (components_.empty() && access(path_.c_str(), F_OK) != 0) return S_OK;
    const std::string temporary = path_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& component : components_) {
            out << "component\t" << kClassNames[static_cast<int>(component.componentClass)] << '\t'
                << component.bindName << '\t' << component.displayName << '\n';
        }
        // The paths follow all the components because Load looks up a path's owner among those
        // already read.
        for (const auto& component : components_) {
            for (const auto& bindingPath : component.paths) {
                out << "path\t" << component.bindName << '\t' << (bindingPath.enabled ? '1' : '0') << '\t';
                for (std::size_t i = 0; i < bindingPath.lowerComponents.size(); ++i) {
                    out << (i ? " " : "") << bindingPath.lowerComponents[i];
                }
                out << '\n';
            }
        }
        // Pushes the buffered text out, so that a failed write shows in the stream state before
        // the old file is replaced.
        out.flush();
        if (!out) return E_FAIL;
    }
    // A rename within one directory replaces the file in one step: a reader opens either the old
    // store or the whole new one.
    if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
        std::remove(temporary.c_str());
        return E_FAIL;
    }
    return S_OK;
}

}  // namespace platform::devices::nic
