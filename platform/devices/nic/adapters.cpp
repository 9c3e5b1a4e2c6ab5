/*
 * Builds the adapter list from two netlink dumps on one socket, the links first and then the IPv4
 * addresses, joined by interface index. The descriptions come last, from the registry table, the
 * driver's list of cards or the interface name. The caller's list is cleared at the start and
 * filled after both dumps have succeeded, so a failure leaves it empty. SetAdapterDescription
 * edits the registry values that the next read picks up.
 */
#include "platform/devices/nic/adapters.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/core/wstring.h"
#include "platform/devices/nic/nic_driver.h"
#include "platform/registry/registry.h"

namespace platform::devices::nic {
namespace {

// Owns the netlink descriptor, so that each return from ReadAdapters closes it. A failed socket
// call leaves a negative descriptor, which the caller checks through fd().
class Socket {
public:
    Socket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sends one dump request and hands every answer message to `each`.
template <class Each>
bool Dump(int fd, int type, int family, std::uint32_t sequence, Each each, std::string* error) {
    // A dump request is the netlink header followed by a body that names the address family; the
    // braces zero the fields not set below.
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = static_cast<__u16>(type);
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtgen_family = static_cast<unsigned char>(family);
    // A port id of zero, left by the initialisation, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        *error = std::string("netlink request: ") + std::strerror(errno);
        return false;
    }
    // One recv gives one datagram, which may hold several messages, and a dump may span several
    // datagrams. The outer loop therefore goes on until NLMSG_DONE or an error.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            // A signal came before any data; the dump is still pending, so the read is repeated.
            if (errno == EINTR) continue;
            *error = std::string("netlink answer: ") + std::strerror(errno);
            return false;
        }
        int length = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            // Both dumps use the same socket. A message with another sequence number belongs to
            // some other request and must not be taken as data or as the end of this one.
            if (message->nlmsg_seq != sequence) continue;
            if (message->nlmsg_type == NLMSG_DONE) return true;
            if (message->nlmsg_type == NLMSG_ERROR) {
                *error = "netlink refused the dump";
                return false;
            }
            // The message lies in the buffer that the next recv overwrites, so the callback has to
            // copy what it keeps.
            each(message);
        }
    }
}

DWORD InterfaceType(unsigned short arpType) {
    switch (arpType) {
    case ARPHRD_ETHER: return IF_TYPE_ETHERNET_CSMACD;
    case ARPHRD_LOOPBACK: return IF_TYPE_SOFTWARE_LOOPBACK;
    default: return IF_TYPE_OTHER;
    }
}

// A key or value that cannot be read leaves its entries out and is no error: ReadAdapters then
// falls back to the card text or the interface name.
std::map<std::string, std::u16string> Descriptions() {
    std::map<std::string, std::u16string> table;
    const auto key = RegistryKey::LocalMachine().Open(kDescriptionsKey, KEY_READ);
    if (!key) return table;
    const auto values = key.value.EnumValues();
    if (!values) return table;
    for (const auto& value : values.value) {
        const auto text = key.value.QueryString(value.name);
        if (text) table[Utf16ToUtf8(value.name)] = text.value;
    }
    return table;
}

}  // namespace

bool ReadAdapters(std::vector<AdapterAddresses>* adapters, std::string* error) {
    std::string ignored;
    // Lets the code below, and Dump, write a reason without testing the pointer each time.
    if (error == nullptr) error = &ignored;
    adapters->clear();
    Socket socket;
    if (socket.fd() < 0) {
        *error = std::string("netlink socket: ") + std::strerror(errno);
        return false;
    }
    // Ordered by interface index, which gives the result its order, and looked up by index when
    // the addresses arrive.
    std::map<int, AdapterAddresses> byIndex;
    const bool links = Dump(
        socket.fd(), RTM_GETLINK, AF_UNSPEC, 1,
        [&](nlmsghdr* message) {
            if (message->nlmsg_type != RTM_NEWLINK) return;
            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
            AdapterAddresses adapter;
            adapter.ifIndex = static_cast<DWORD>(info->ifi_index);
            adapter.ifType = InterfaceType(info->ifi_type);
            adapter.up = (info->ifi_flags & IFF_UP) != 0;
            // The attributes follow the fixed ifinfomsg part. RTA_NEXT reduces the length as it
            // advances, and RTA_OK ends the walk when no whole attribute is left.
            int length = static_cast<int>(IFLA_PAYLOAD(message));
            for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const std::size_t size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == IFLA_IFNAME) {
                    // The payload carries a terminating zero, which must not become part of the
                    // name; strnlen also stays within the payload if there is none.
                    adapter.name.assign(data, strnlen(data, size));
                } else if (attribute->rta_type == IFLA_ADDRESS && info->ifi_type != ARPHRD_LOOPBACK) {
                    adapter.physicalAddress.assign(data, data + size);
                }
            }
            byIndex[info->ifi_index] = std::move(adapter);
        },
        error);
    if (!links) return false;
    const bool addresses = Dump(
        socket.fd(), RTM_GETADDR, AF_INET, 2,
        [&](nlmsghdr* message) {
            if (message->nlmsg_type != RTM_NEWADDR) return;
            auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(message));
            const auto found = byIndex.find(static_cast<int>(info->ifa_index));
            // An interface that appeared after the link dump has no entry in the map, so its
            // addresses are left out.
            if (found == byIndex.end() || info->ifa_family != AF_INET) return;
            int length = static_cast<int>(IFA_PAYLOAD(message));
            // The two attributes may come in either order: IFA_LOCAL overwrites an earlier
            // IFA_ADDRESS, and a later IFA_ADDRESS is ignored once haveLocal is set.
            std::uint32_t local = 0;
            bool haveLocal = false;
            bool haveAny = false;
            for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                // An IPv4 address is 4 bytes; this also keeps the copies below from reading past
                // the attribute.
                if (RTA_PAYLOAD(attribute) != 4) continue;
                // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
                // point-to-point link.
                if (attribute->rta_type == IFA_LOCAL) {
                    std::memcpy(&local, RTA_DATA(attribute), 4);
                    haveLocal = true;
                } else if (attribute->rta_type == IFA_ADDRESS && !haveLocal) {
                    std::memcpy(&local, RTA_DATA(attribute), 4);
                }
                haveAny = haveAny || attribute->rta_type == IFA_LOCAL || attribute->rta_type == IFA_ADDRESS;
            }
            // The flag decides and not the value, since zero is a possible content of local.
            if (haveAny) found->second.ipv4.push_back(local);
        },
        error);
    if (!addresses) return false;
    const auto descriptions = Descriptions();
    const auto cards = Driver::InterfacesFromEnvironment();
    for (auto& [index, adapter] : byIndex) {
        const auto description = descriptions.find(adapter.name);
        if (description != descriptions.end()) {
            adapter.description = description->second;
        } else if (std::find(cards.begin(), cards.end(), adapter.name) != cards.end()) {
            adapter.description = kCardDescription;
        } else {
            adapter.description = Utf8ToUtf16(adapter.name);
        }
        adapter.friendlyName = Utf8ToUtf16(adapter.name);
        // Moves the adapter out of the map, so this comes after the last use of its name.
        adapters->push_back(std::move(adapter));
    }
    return true;
}

bool SetAdapterDescription(const std::string& interfaceName, const std::u16string& description) {
    auto key = RegistryKey::LocalMachine().Create(kDescriptionsKey);
    if (!key) return false;
    if (description.empty()) {
        const DWORD status = key.value.DeleteValue(Utf8ToUtf16(interfaceName));
        // Removing a description that is not there counts as done, so the call can be repeated.
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    return key.value.SetString(Utf8ToUtf16(interfaceName), description) == ERROR_SUCCESS;
}

}  // namespace platform::devices::nic
