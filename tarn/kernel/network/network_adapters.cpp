/*
 * Reads the machine's adapters afresh on each search and turns the chosen ones into text records.
 * Both the single search and the listing go through Read, which logs a failure, and Record, which
 * formats the addresses. Nothing is kept between calls, so a record is a snapshot that later
 * address changes do not reach.
 */
#include "tarn/kernel/network/network_adapters.h"

#include <cstdio>

#include "platform/core/wstring.h"
#include "platform/devices/nic/adapters.h"
#include "vncommon/vnal/vnal_print.h"

namespace tarn::kernel {
namespace {

using platform::devices::nic::AdapterAddresses;

// Needs at least 6 bytes, as the indexes are not checked here; both searches test the size before
// they call Record. The buffer holds six pairs, five colons and the terminator: 18 characters.
std::string MacText(const std::vector<BYTE>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

std::string AddressText(std::uint32_t address) {
    char text[16];
    const auto* octets = reinterpret_cast<const BYTE*>(&address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

CNetworkInterfaceInfo Record(const AdapterAddresses& adapter) {
    CNetworkInterfaceInfo record;
    record.interfaceIndex = static_cast<LONG>(adapter.ifIndex);
    record.macAddress = MacText(adapter.physicalAddress);
    if (!adapter.ipv4.empty()) record.ipAddress = AddressText(adapter.ipv4.front());
    record.name = platform::Utf8ToUtf16(adapter.name);
    record.description = adapter.description;
    record.friendlyName = adapter.friendlyName;
    return record;
}

bool Read(std::vector<AdapterAddresses>* adapters) {
    std::string error;
    if (platform::devices::nic::ReadAdapters(adapters, &error)) return true;
    VNAL_DebugPrintf("GetAdaptersAddresses failed: %s\n", error.c_str());
    return false;
}

}  // namespace

bool FindNetworkAdapter(std::u16string_view description, std::string_view name, DWORD addressFilter,
                        bool mustHaveAddress, CNetworkInterfaceInfo* record) {
    const std::u16string wanted(description);
    VNAL_DebugPrintfW(u"Looking for: Adapter name: %s\n", wanted.c_str());
    std::vector<AdapterAddresses> adapters;
    if (record == nullptr || !Read(&adapters)) return false;
    for (const auto& adapter : adapters) {
        VNAL_DebugPrintf("\tAdapter name: %s\n", adapter.name.c_str());
        const bool hasAddress = !adapter.ipv4.empty();
        if (mustHaveAddress && !hasAddress) continue;
        if (!description.empty() && !adapter.description.starts_with(description)) continue;
        if (!name.empty() && !adapter.name.starts_with(name)) continue;
        // No address holds no bits: a filter needs an address to match.
        if (addressFilter != 0 && (!hasAddress || (adapter.ipv4.front() & addressFilter) != addressFilter)) continue;
        // Must come before Record, whose MAC formatting reads six bytes.
        if (adapter.physicalAddress.size() != 6) continue;
        *record = Record(adapter);
        VNAL_DebugPrintf("\tIfIndex (IPv4 interface): %u\n", static_cast<unsigned>(adapter.ifIndex));
        VNAL_DebugPrintf("\tAdapter name: %s\n", adapter.name.c_str());
        VNAL_DebugPrintfW(u"\tDescription: %s\n", adapter.description.c_str());
        VNAL_DebugPrintf("\tMAC: %s\n", record->macAddress.c_str());
        VNAL_DebugPrintf("\tIP: %s\n", record->ipAddress.c_str());
        return true;
    }
    return false;
}

// Entries already in the vector stay in front of the new ones. No matching adapter is still a
// success, with nothing added.
bool ListNetworkAdapters(DWORD interfaceType, std::vector<CNetworkInterfaceInfo>* adapters) {
    std::vector<AdapterAddresses> found;
    if (adapters == nullptr || !Read(&found)) return false;
    for (const auto& adapter : found) {
        if (adapter.physicalAddress.size() != 6) continue;
        if (interfaceType != 0 && adapter.ifType != interfaceType) continue;
        adapters->push_back(Record(adapter));
    }
    return true;
}

// The description is compared as a prefix, so a card whose description continues after the text,
// for instance with a number, matches too.
bool IsTesselNICPresent(CNetworkInterfaceInfo* record, bool mustHaveAddress) {
    return FindNetworkAdapter(kTesselNicDescription, {}, 0, mustHaveAddress, record);
}

}  // namespace tarn::kernel
