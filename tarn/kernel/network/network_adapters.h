#pragma once
// The adapter search: finds the engine's network card among the machine's adapters by
// description, name, address bits and MAC, and lists the adapters.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/devices/nic/adapters.h"

namespace tarn::kernel {

// A network adapter as the adapter search fills it.
struct CNetworkInterfaceInfo {
    LONG interfaceIndex = -1;
    std::u16string name;
    std::string ipAddress = "0.0.0.0";
    // Six two-digit hexadecimal numbers separated by colons.
    std::string macAddress;
    std::u16string description;
    std::u16string friendlyName;

    bool HasAddress() const { return !ipAddress.empty() && ipAddress != "0.0.0.0"; }
    void Clear() { *this = CNetworkInterfaceInfo(); }
};

// The description the engine's card carries.
inline constexpr const char16_t* kTesselNicDescription = platform::devices::nic::kCardDescription;

// The first adapter with a 6-byte hardware address for which every given filter holds: an
// IPv4 address (when `mustHaveAddress`), a description and a name that begin with the texts
// (when not empty), an IPv4 address holding every bit of `addressFilter` (an in_addr s_addr,
// first octet in the lowest byte; 0 for none). False, with `record` untouched, when none does
// or the adapters cannot be read.
bool FindNetworkAdapter(std::u16string_view description, std::string_view name, DWORD addressFilter,
                        bool mustHaveAddress, CNetworkInterfaceInfo* record);

// Appends every adapter with a 6-byte hardware address, of `interfaceType` only when it is not
// 0. False when the adapters cannot be read.
bool ListNetworkAdapters(DWORD interfaceType, std::vector<CNetworkInterfaceInfo>* adapters);

// The adapter search for the engine's card by its description alone.
bool IsTesselNICPresent(CNetworkInterfaceInfo* record, bool mustHaveAddress);

}  // namespace tarn::kernel
