#pragma once
// The node's SDP attribute lines: "rtpmap", "sync-time", "framecount" and "midi-pre" as objects,
// every other line (among them "clock-domain") as a generic attribute.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sdk/sdp/sdp.h"

namespace sdp {

// A number of an attribute that does not convert; ends the parse of the whole description.
class bad_cast : public std::runtime_error {
public:
    bad_cast() : std::runtime_error("bad cast") {}
};

class rtpmap_attribute : public attribute {
public:
    static constexpr std::uint16_t kNoChannels = 65535;
    rtpmap_attribute(std::uint16_t payload_type, std::string encoding, std::string clock_rate,
                     std::uint16_t channels = kNoChannels)
        : payload_type_(payload_type),
          encoding_(std::move(encoding)),
          clock_rate_(std::move(clock_rate)),
          channels_(channels) {}
    std::string name() const override { return "rtpmap"; }
    std::string value() const override;
    std::uint16_t payload_type() const { return payload_type_; }
    const std::string& encoding() const { return encoding_; }
    const std::string& clock_rate() const { return clock_rate_; }
    std::uint16_t channels() const { return channels_; }

private:
    std::uint16_t payload_type_;
    std::string encoding_;
    std::string clock_rate_;
    std::uint16_t channels_;
};

class sync_time_attribute : public attribute {
public:
    explicit sync_time_attribute(std::uint32_t time) : time_(time) {}
    std::string name() const override { return "sync-time"; }
    std::string value() const override { return std::to_string(time_); }
    std::uint32_t time() const { return time_; }

private:
    std::uint32_t time_;
};

class framecount_attribute : public attribute {
public:
    framecount_attribute(std::uint32_t first, std::uint32_t second)
        : first_(first), second_(second) {}
    std::string name() const override { return "framecount"; }
    std::string value() const override;
    std::uint32_t first() const { return first_; }
    std::uint32_t second() const { return second_; }

private:
    std::uint32_t first_;
    std::uint32_t second_;
};

class midi_pre_attribute : public attribute {
public:
    static constexpr std::uint16_t kNoPort = 65535;
    static constexpr std::uint16_t kDefaultPort = 5040;
    midi_pre_attribute(std::uint16_t port, std::uint32_t midi_channel,
                       std::vector<std::uint32_t> pre_channels)
        : port_(port), midi_channel_(midi_channel), pre_channels_(std::move(pre_channels)) {}
    std::string name() const override { return "midi-pre"; }
    // The port is not written.
    std::string value() const override;
    std::uint16_t port() const { return port_ == kNoPort ? kDefaultPort : port_; }
    std::uint32_t midi_channel() const { return midi_channel_; }
    const std::vector<std::uint32_t>& pre_channels() const { return pre_channels_; }

private:
    std::uint16_t port_;
    std::uint32_t midi_channel_;
    std::vector<std::uint32_t> pre_channels_;
};

// The text after "a=" as an attribute; raises bad_cast for a number that does not convert.
attribute_ptr create_attribute(const std::string& text);

// parse() with the attributes above.
session_description parse_description(std::string_view text);

}  // namespace sdp
