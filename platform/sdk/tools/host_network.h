#pragma once
// What the node asks of the machine's own network: its host name and the kernel's neighbour
// table.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

// The machine's host name; nothing when the system cannot say.
std::optional<std::string> HostName();

// The peer's MAC address as the kernel's neighbour table knows it (addresses in host order).
// When the peer is not there yet, one empty datagram goes from `local` to `peer`:`port` and the
// table is read again for up to `wait`. Only a complete, six-byte entry counts.
bool KernelNeighbourMAC(std::uint32_t local, std::uint32_t peer, std::uint16_t port,
                        std::uint8_t mac[6],
                        std::chrono::milliseconds wait = std::chrono::seconds(1));

}  // namespace platform::net
