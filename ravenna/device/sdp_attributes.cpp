/*
 * Converts SDP attribute text into typed objects and writes those objects back as text.
 * create_attribute cuts a line at its first colon, chooses a class by the name and reads the
 * numbers through split and to_unsigned. A number that does not convert throws bad_cast, while
 * some malformed "midi-pre" values are kept as generic text instead. parse_description passes
 * create_attribute to parse as its factory, so a whole description yields these types.
 */
#include "ravenna/device/sdp_attributes.h"

#include <limits>
#include <string_view>

#include "ravenna/preamp/device_print.h"

namespace sdp {
namespace {

// Pieces of `text` between runs of the separator characters.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    // The pieces are views into `text`, so the caller's string must outlive them. Runs of
    // separators collapse and no piece is ever empty: "a//b" cut at "/" gives two pieces.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto begin = text.find_first_not_of(separators, at);
        if (begin == std::string_view::npos) break;
        auto end = text.find_first_of(separators, begin);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return out;
}

// The whole piece as a decimal number of T's width; one leading sign, "-" giving the
// two's-complement value.
template <class T>
T to_unsigned(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) throw bad_cast();
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') throw bad_cast();
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps value at or below T's maximum before the next
        // multiplication, so the 64-bit accumulator cannot wrap for the 16- and 32-bit types used
        // here.
        if (value > std::numeric_limits<T>::max()) throw bad_cast();
    }
    auto result = static_cast<T>(value);
    // A 16-bit operand is negated as int, so the cast brings it back into range: "-1" becomes
    // 65535, "-2" becomes 65534.
    return negative ? static_cast<T>(-result) : result;
}

}  // namespace

std::string rtpmap_attribute::value() const {
    std::string out = std::to_string(payload_type_) + " " + encoding_ + "/" + clock_rate_;
    // Both 0 and kNoChannels leave the count out: 98, "L24", "48000" and 8 give "98 L24/48000/8",
    // without a count "98 L24/48000".
    if (channels_ != 0 && channels_ != kNoChannels) out += "/" + std::to_string(channels_);
    return out;
}

std::string framecount_attribute::value() const {
    std::string out = std::to_string(first_);
    // Equal ends are written as one number, which create_attribute reads back as both first and
    // second.
    if (second_ != first_) out += "-" + std::to_string(second_);
    return out;
}

std::string midi_pre_attribute::value() const {
    std::string out = std::to_string(midi_channel_) + ";";
    for (std::size_t i = 0; i < pre_channels_.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(pre_channels_[i]);
    }
    return out;
}

attribute_ptr create_attribute(const std::string& text) {
    auto colon = text.find(':');
    // A line without a colon is a bare name and has no value to convert.
    if (colon == std::string::npos) return std::make_shared<basic_attribute>(text);
    std::string name = text.substr(0, colon);
    std::string value = text.substr(colon + 1);
    if (name == "rtpmap") {
        auto parts = split(value, " \t");
        // Payload type, then encoding/clock rate: anything shorter is not a mapping.
        if (parts.size() < 2) throw bad_cast();
        auto type = to_unsigned<std::uint16_t>(parts[0]);
        auto pieces = split(parts[1], "/");
        if (pieces.size() < 2) throw bad_cast();
        std::uint16_t channels = rtpmap_attribute::kNoChannels;
        if (pieces.size() >= 3) channels = to_unsigned<std::uint16_t>(pieces[2]);
        return std::make_shared<rtpmap_attribute>(type, std::string(pieces[0]),
                                                  std::string(pieces[1]), channels);
    }
    if (name == "sync-time")
        return std::make_shared<sync_time_attribute>(to_unsigned<std::uint32_t>(value));
    if (name == "framecount") {
        // The hyphen is a separator here, so "64-128" and "64 - 128" both give 64 and 128, and no
        // minus sign reaches to_unsigned.
        auto parts = split(value, " \t-");
        if (parts.empty()) throw bad_cast();
        auto first = to_unsigned<std::uint32_t>(parts[0]);
        auto second = parts.size() > 1 ? to_unsigned<std::uint32_t>(parts[1]) : first;
        return std::make_shared<framecount_attribute>(first, second);
    }
    if (name == "midi-pre") {
        // split drops empty pieces, so "1;" with no list has one part and ends up as a generic
        // attribute.
        auto parts = split(value, ";");
        if (parts.size() != 2) {
            DEVICE_PRINT("midi_pre attribute invalid: %s\n", value.c_str());
            return std::make_shared<basic_attribute>(name, value);
        }
        auto head = split(parts[0], " ");
        if (head.empty()) throw bad_cast();
        if (head.size() >= 3) {
            DEVICE_PRINT("2. midi_pre attribute invalid: %s\n", value.c_str());
            return std::make_shared<basic_attribute>(name, value);
        }
        std::uint16_t port = midi_pre_attribute::kNoPort;
        // Two numbers before the semicolon are port and channel, a single one is the channel
        // alone; head.back() is the channel either way.
        if (head.size() == 2) port = to_unsigned<std::uint16_t>(head[0]);
        auto channel = to_unsigned<std::uint32_t>(head.back());
        std::vector<std::uint32_t> list;
        for (auto piece : split(parts[1], " ")) list.push_back(to_unsigned<std::uint32_t>(piece));
        return std::make_shared<midi_pre_attribute>(port, channel, std::move(list));
    }
    return std::make_shared<basic_attribute>(name, value);
}

session_description parse_description(std::string_view text) {
    return parse(text, create_attribute);
}

}  // namespace sdp
