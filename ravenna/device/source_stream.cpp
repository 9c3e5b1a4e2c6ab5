/*
 * Turns a sending session's settings into what its stream needs: how a period is cut into packets,
 * the destination, a default multicast group and the SDP description. The functions keep no state
 * and can be called in any order. The address text is split in one place for both the destination
 * and the description, so both read the same port from it. Unusable settings yield an empty result
 * instead of an exception.
 */
#include "ravenna/device/source_stream.h"

#include "ravenna/device/device_helpers.h"
#include "ravenna/device/sdp_attributes.h"
#include "ravenna/preamp/device_print.h"
#include "vncommon/channel/rtp_stream_info.h"

#include <charconv>

namespace device {
namespace {

std::vector<std::string> split_colons(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto begin = text.find_first_not_of(':', at);
        if (begin == std::string::npos) break;
        auto end = text.find(':', begin);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return out;
}

}  // namespace

std::optional<packetization> compute_packetization(const std::string& codec, std::size_t channels,
                                                   uint32_t frame_size) {
    const unsigned bytes = GetCodecWordLength(codec);
    if (bytes == 0 || channels == 0 || channels > kMaxSourceChannels || frame_size == 0)
        return std::nullopt;
    const uint32_t max = 1460u / bytes / static_cast<uint32_t>(channels);
    // Both divisions round up, which spreads frames evenly over the smallest number of packets.
    // With 3-byte samples, 8 channels and 64 frames, max is 60, so 2 packets of 32 frames result,
    // not 60 and 4.
    const uint32_t packets = (frame_size + max - 1) / max;
    const uint32_t frames = (frame_size + packets - 1) / packets;
    packetization p;
    p.frames_per_packet = frames < max ? frames : max;
    // At least 1, since one packet fewer could not hold the period. 64 channels of 3 bytes give
    // max 7, so 64 frames make 10 packets: nine of 7 frames and a last one of 1.
    p.last_packet = frame_size - (packets - 1) * p.frames_per_packet;
    DEVICE_PRINT("frame size = %u ui32NbOfPackets = %u ui32Max = %u ui32Min = %u\n", frame_size,
                 packets, p.frames_per_packet, p.last_packet);
    return p;
}

std::optional<stream_destination> parse_destination(const std::string& address) {
    auto parts = split_colons(address);
    if (parts.empty()) return std::nullopt;
    stream_destination d;
    d.group = parts[0];
    d.port_text = parts.size() == 2 ? parts[1] : kDefaultSourcePort;
    if (!ParseIPv4Address(d.group, d.group_address) || !IsStreamDestination(d.group_address))
        return std::nullopt;
    const char* first = d.port_text.data();
    const char* last = first + d.port_text.size();
    auto [end, error] = std::from_chars(first, last, d.port);
    // The 16-bit target makes "70000" a range error, and the end check refuses trailing text such
    // as "5004x".
    if (error != std::errc() || end != last || d.port_text.empty() || d.port == 0)
        return std::nullopt;
    return d;
}

std::string default_source_address(const std::string& node_address,
                                   const std::vector<std::string>& other_addresses) {
    uint32_t node = 0;
    ParseIPv4Address(node_address, node);
    const uint32_t low = node & 0xFFFFu;
    bool used[128] = {};
    for (const auto& text : other_addresses) {
        uint32_t other = 0;
        if (!ParseIPv4Address(text, other)) continue;
        if ((other >> 24) != 239 || (other & 0xFFFFu) != low) continue;
        const uint32_t n = (other >> 16) & 0xFFu;
        if (n < 128) used[n] = true;
    }
    for (uint32_t n = 1; n < 128; ++n)
        if (!used[n]) return FormatIPv4Address((239u << 24) | (n << 16) | low);
    return {};
}

sdp::session_description build_source_description(const source_description& s) {
    sdp::session_description d;
    d.orig.session_id = std::to_string(s.id);
    d.orig.session_version = std::to_string(s.version);
    d.orig.address = s.origin_address;
    // A line break in the name would start a new line in the description. If nothing is left, the
    // id stands in, so the session name is not empty.
    const std::string name = WithoutControlCharacters(s.name);
    d.session_name = name.empty() ? std::to_string(s.id) : name;
    d.attributes.push_back(std::make_shared<sdp::basic_attribute>("clock-domain", s.clock_domain));
    if (!s.with_media || s.address.empty() || s.channels == 0) return d;
    auto parts = split_colons(s.address);
    if (parts.empty()) return d;
    sdp::media_description m;
    m.port = parts.size() == 2 ? parts[1] : kDefaultSourcePort;
    m.formats = {std::to_string(s.payload_type)};
    m.conn = sdp::connection{"IN", "IP4", parts[0]};
    const auto channels =
        static_cast<uint16_t>(s.channels < sdp::rtpmap_attribute::kNoChannels ? s.channels : 0);
    // The payload type here must equal the one in m.formats, which is how SDP ties a codec to a
    // format.
    m.attributes.push_back(std::make_shared<sdp::rtpmap_attribute>(
        s.payload_type, s.codec, std::to_string(s.sampling_rate), channels));
    m.attributes.push_back(std::make_shared<sdp::sync_time_attribute>(0));
    m.attributes.push_back(
        std::make_shared<sdp::framecount_attribute>(s.last_packet, s.frame_size));
    if (s.extra_media_attribute) m.attributes.push_back(s.extra_media_attribute);
    d.media.push_back(std::move(m));
    return d;
}

}  // namespace device
