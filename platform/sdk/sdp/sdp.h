#pragma once
// The kit's session descriptions (RFC 8866): a small model, a writer, a parser that turns each
// attribute line into an object through a factory the caller chooses, and equality as same text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sdp {

class attribute {
public:
    virtual ~attribute() = default;
    virtual std::string name() const = 0;
    // The text after ":"; empty for a property attribute.
    virtual std::string value() const = 0;
    // name, then ":" and the value when the value is not empty.
    std::string text() const;
};

class basic_attribute : public attribute {
public:
    explicit basic_attribute(std::string name, std::string value = {})
        : name_(std::move(name)), value_(std::move(value)) {}
    std::string name() const override { return name_; }
    std::string value() const override { return value_; }

private:
    std::string name_;
    std::string value_;
};

using attribute_ptr = std::shared_ptr<attribute>;
// Turns the text after "a=" into an attribute; may raise, which ends the parse.
using attribute_factory = std::function<attribute_ptr(const std::string&)>;

// A property attribute without ":", else name and value split at the first ":".
attribute_ptr make_basic_attribute(const std::string& text);

class parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct connection {
    std::string network_type = "IN";
    std::string address_type = "IP4";
    std::string address_text;
    // The address without any "/ttl" or "/count" suffix.
    std::string address() const;
};

struct origin {
    std::string user = "-";
    std::string session_id = "0";
    std::string session_version = "0";
    std::string network_type = "IN";
    std::string address_type = "IP4";
    std::string address;
};

struct media_description {
    std::string media = "audio";
    std::string port;
    std::string protocol = "RTP/AVP";
    std::vector<std::string> formats;
    std::optional<connection> conn;
    std::vector<attribute_ptr> attributes;
};

struct session_description {
    std::string version = "0";
    origin orig;
    std::string session_name;
    std::optional<connection> conn;
    std::string start_time = "0";
    std::string stop_time = "0";
    std::vector<attribute_ptr> attributes;
    std::vector<media_description> media;
};

// Lines v, o, s, c (when set), t, a, then per media m, c, a; each ends with CR LF. A tab in a
// field is written as a blank, any other control byte not at all.
std::string write(const session_description& description);

// Lines may end with CR LF or LF; within a line a tab reads as a blank and other control bytes
// are left out. Lines of types the model does not keep are skipped. A description without v=
// first or without o= is refused.
session_description parse(std::string_view text,
                          const attribute_factory& factory = make_basic_attribute);

// Two descriptions are equal when they are written as the same text.
bool operator==(const session_description& a, const session_description& b);

}  // namespace sdp
