#pragma once
// What a sending session works out from its settings: the packets of one period, the stream's
// destination, its default multicast group and its session description.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sdk/sdp/sdp.h"

namespace device {

// The engine's streams carry at most this many channels.
inline constexpr std::size_t kMaxSourceChannels = 64;
inline constexpr const char* kDefaultSourcePort = "5678";

struct packetization {
    uint32_t frames_per_packet = 0;
    uint32_t last_packet = 0;  // frames in the last packet of a period
};

// Cuts a period of frame_size frames into packets of at most 1460 audio bytes. Nothing for a
// codec without a sample size, no channels, more channels than a stream carries, or no frames.
std::optional<packetization> compute_packetization(const std::string& codec, std::size_t channels,
                                                   uint32_t frame_size);

struct stream_destination {
    std::string group;      // dotted text as given
    std::string port_text;  // as given, or the default port
    uint32_t group_address = 0;
    uint16_t port = 0;
};

// The address text split at runs of ":": with exactly two parts the second is the port, else the
// default port. Nothing when the group is not a dotted IPv4 address a stream may be sent to
// (IsStreamDestination) or the port not a number from 1 to 65535.
std::optional<stream_destination> parse_destination(const std::string& address);

// 239.n.c.d with c.d the last two octets of the node's address and n the smallest of 1..127 that
// no other source's plain dotted address uses; empty when all are taken.
std::string default_source_address(const std::string& node_address,
                                   const std::vector<std::string>& other_addresses);

struct source_description {
    uint32_t id = 0;
    uint64_t version = 0;
    std::string name;
    std::string origin_address;
    std::string clock_domain;
    bool with_media = false;  // streaming, or asked for the full description
    std::string address;
    uint8_t payload_type = 98;
    std::string codec;
    unsigned sampling_rate = 0;
    std::size_t channels = 0;
    uint32_t last_packet = 0;
    uint32_t frame_size = 0;
    sdp::attribute_ptr extra_media_attribute;
};

// Five lines without media (not streaming, or no address or map), else the ten or eleven.
sdp::session_description build_source_description(const source_description& source);

}  // namespace device
