#pragma once
// A stand-in of the system's network configuration store: components by class with their bind
// names, each component's binding paths (the lower components a path goes through, enabled or
// not), and a write lock that names its holder.
//
// The store is the text file TARN_NETCFG_FILE names; the machine's own network configuration
// is never touched. Without the setting (or without the file) the store is empty. The write
// lock is an advisory lock on "<file>.lock", which holds the holder's name; it goes with its
// holder's process.
//
// File lines, tab-separated:
//   component <class> <bind name> <display name>     class: client, service, protocol, adapter
//   path <owner's bind name> <1 enabled | 0 disabled> <lower bind names, space-separated>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

namespace platform::devices::nic {

inline constexpr const char* kNetworkConfigVariable = "TARN_NETCFG_FILE";
// The write lock is held by another program.
inline constexpr HRESULT NETCFG_E_NO_WRITE_LOCK = static_cast<HRESULT>(0x8004A024);

enum class ComponentClass { Client, Service, Protocol, Adapter };

struct BindingPath {
    std::vector<std::string> lowerComponents;
    bool enabled = true;
};

struct NetworkComponent {
    ComponentClass componentClass = ComponentClass::Protocol;
    std::string bindName;
    std::string displayName;
    std::vector<BindingPath> paths;
};

class NetworkConfig {
public:
    // Reads the store, with the write lock when `writeLock` (waiting up to `timeout`).
    // NETCFG_E_NO_WRITE_LOCK with the holder's name when another holds it; E_FAIL for a store
    // that cannot be read (with the reason in `error`).
    static HRESULT Open(bool writeLock, const std::string& clientName, std::chrono::milliseconds timeout,
                        std::unique_ptr<NetworkConfig>* config, std::string* holder = nullptr,
                        std::string* error = nullptr);
    // Releases the lock; changes not applied are lost.
    ~NetworkConfig();
    NetworkConfig(const NetworkConfig&) = delete;
    NetworkConfig& operator=(const NetworkConfig&) = delete;

    std::vector<NetworkComponent>& Components() { return components_; }
    std::vector<NetworkComponent*> ComponentsOf(ComponentClass componentClass);
    // Writes the store whole, replacing the file at once. E_ACCESSDENIED without the write
    // lock; S_OK for an empty store without a file.
    HRESULT Apply();

private:
    NetworkConfig() = default;
    std::string path_;
    int lockFd_ = -1;
    std::vector<NetworkComponent> components_;
};

}  // namespace platform::devices::nic
