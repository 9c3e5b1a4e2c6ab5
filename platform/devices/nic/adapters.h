#pragma once
// The network adapters of this process's network namespace, read through netlink, in the
// shape the system's adapter walk expects: index, name, description, friendly name, hardware
// address, interface type and IPv4 addresses.
//
// The description is a Windows notion with no Linux source: it comes from a table keyed by
// interface name, the values of HKLM "SYSTEM\CurrentControlSet\Control\Network\Descriptions"
// (scoped by TARN_REGISTRY_DIR), which tests and the demo script fill. An interface without an
// entry is described as the engine's card when TARN_NIC_INTERFACES names it, else by its own
// name. A loopback has no hardware address, as on the system the
// callers were written for.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace platform::devices::nic {

inline constexpr const char16_t* kDescriptionsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Network\\Descriptions";

// What the engine's card calls itself.
inline constexpr const char16_t* kCardDescription = u"Corvane PCIe 82574L Ethernet Controller";

// Interface types as the adapter walk filters them.
inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;

struct AdapterAddresses {
    DWORD ifIndex = 0;
    std::string name;
    std::u16string description;
    std::u16string friendlyName;
    std::vector<BYTE> physicalAddress;
    DWORD ifType = IF_TYPE_OTHER;
    bool up = false;
    // IPv4 addresses in the order netlink gives them, each as in_addr's s_addr (first octet in
    // the lowest byte).
    std::vector<std::uint32_t> ipv4;
};

// The adapters in interface-index order; false with `error` when netlink does not answer.
bool ReadAdapters(std::vector<AdapterAddresses>* adapters, std::string* error = nullptr);

// Sets (or, with an empty text, removes) the description of an interface.
bool SetAdapterDescription(const std::string& interfaceName, const std::u16string& description);

}  // namespace platform::devices::nic
