/*
 * Answers two questions about the machine's network: its host name and the MAC address of a peer.
 * The MAC lookup reads the kernel's table in /proc/net/arp; when the peer is missing, it sends a
 * datagram that makes the kernel resolve the address, then polls the table until a deadline.
 * Nothing is cached between calls.
 */
#include "platform/sdk/tools/host_network.h"
#include "platform/sdk/tools/cloexec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform::net {
namespace {

bool ParseMAC(const std::string& text, std::uint8_t mac[6]) {
    unsigned b[6];
    char tail;
    // The trailing %c must stay unmatched: six means the text ends after the sixth byte, while
    // "01:02:03:04:05:06x" gives seven and is refused.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &tail) != 6)
        return false;
    bool zero = true;
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<std::uint8_t>(b[i]);
        zero &= b[i] == 0;
    }
    // An all-zero address is refused, though mac has been overwritten by then.
    return !zero;
}

bool ReadNeighbour(std::uint32_t peer, std::uint8_t mac[6]) {
    std::string text;
    if (!tools::ReadWholeFile("/proc/net/arp", text)) return false;
    std::istringstream table(text);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hw;
        if (!(fields >> ip >> type >> flags >> hw)) continue;
        in_addr address{};
        // The table's address is in network order and peer in host order, hence ntohl.
        if (inet_pton(AF_INET, ip.c_str(), &address) != 1 || ntohl(address.s_addr) != peer)
            continue;
        unsigned long f = 0;
        try {
            f = std::stoul(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        // The kernel sets this bit once the address is resolved; an entry still pending is passed
        // over.
        constexpr unsigned long kComplete = 0x2;
        if ((f & kComplete) && ParseMAC(hw, mac)) return true;
    }
    return false;
}

// Errors are ignored, since the caller learns the outcome from the table. Binding to local fixes
// the source address.
void Nudge(std::uint32_t local, std::uint32_t peer, std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(peer);
    to.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
        (void)::sendto(s, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
}

}  // namespace

std::optional<std::string> HostName() {
    // Zeroed, with one byte held back from the call, so the name is terminated even if it is cut
    // short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

bool KernelNeighbourMAC(std::uint32_t local, std::uint32_t peer, std::uint16_t port,
                        std::uint8_t mac[6], std::chrono::milliseconds wait) {
    if (ReadNeighbour(peer, mac)) return true;
    Nudge(local, peer, port);
    // The steady clock keeps the wait right when the system time is changed. With a wait of zero
    // the datagram is still sent, but the table is not read again.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ReadNeighbour(peer, mac)) return true;
    }
    return false;
}

}  // namespace platform::net
