#pragma once
// Small helpers of the device model: the rate factor, dotted IPv4 text, and JSON text in the
// node's one form (compact, one line, members in byte order) and back (comments allowed).

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace device {

// The engine's rate family (vncommon::RateFactorOfHz); a rate of none is reported and gives 1.
unsigned SamplingRateFactor(unsigned rate);

// Exactly four decimal parts of one to three digits, 0..255: a.b.c.d gives
// a<<24 | b<<16 | c<<8 | d. A refused text leaves out unchanged.
std::optional<uint32_t> ParseIPv4Address(const std::string& text);
bool ParseIPv4Address(const std::string& text, uint32_t& out);
std::string FormatIPv4Address(uint32_t address);
// "48k", "44k1", "22k0"; 352800 is "DXD/DSD".
std::string SamplingRateLabel(unsigned rate);

// One line, no indentation, members in ascending byte order, non-ASCII kept as UTF-8.
std::string WriteCompactJson(const Json::Value& value);
// Parses text; on failure returns false and sets error to the parser's message.
bool ParseJson(const std::string& text, Json::Value& out, std::string& error);

// Member key of v, or null when v is no object: reading never fails on the shape of outside input.
const Json::Value& Member(const Json::Value& v, const char* key);
// Element i of v, or null when v is no array or too short.
const Json::Value& Element(const Json::Value& v, Json::ArrayIndex i);
// Deep equality where numbers compare by value, whether stored signed, unsigned or real.
bool SameJson(const Json::Value& a, const Json::Value& b);
// v as an unsigned number, 0 when it is none.
unsigned AsUnsigned(const Json::Value& v);

// The kind of JSON value a setting takes. A settings message that gives any setting a value of
// another kind is refused whole, before anything of it is stored: what is stored is read later
// as its kind (by the save, the state, the sessions) and must never fail there.
enum class setting_kind {
    text,
    boolean,
    integer,           // signed 32-bit
    unsigned_integer,  // unsigned 32-bit
};
bool IsSettingKind(const Json::Value& v, setting_kind kind);
// Throws std::runtime_error "Invalid type for <path>: <kind> expected." when v is of another kind.
void RequireSettingKind(const Json::Value& v, setting_kind kind, const std::string& path);

// A settings value read as text the way the sessions read it: null gives "", a boolean or a
// number its JSON text; an array or an object has no text (nothing).
std::optional<std::string> SettingText(const Json::Value& v);
// A settings value read as a signed 32-bit integer: null 0, a boolean 0 or 1, a real cut
// toward zero; nothing for a text, an array, an object or a number outside the range.
std::optional<int32_t> SettingInteger(const Json::Value& v);
// A sink's delay: null 65535, a text read as a whole decimal number with one optional sign,
// anything SettingInteger reads as such; kept in 16 bits. Nothing for what cannot be read.
std::optional<uint16_t> SettingDelay(const Json::Value& v);
// Bytes below 0x20 and 0x7F: what would end or forge a line of a description or a request.
bool HasControlCharacters(const std::string& text);
// The text with a tab as a blank and the other control bytes left out, as descriptions are
// written.
std::string WithoutControlCharacters(const std::string& text);
// Throws std::runtime_error naming the setting when text carries a control character.
void RequirePlainText(const std::string& text, const std::string& path);
// SettingText of v without control characters; else the refusal naming the setting.
std::string RequireSettingText(const Json::Value& v, const std::string& path);
// The IPv4 addresses a stream may be sent to: multicast outside the local network control
// block 224.0.0.0/24, or a unicast host address; never 0.0.0.0/8, loopback, the reserved
// 240.0.0.0/4 or the broadcast address.
bool IsStreamDestination(uint32_t address);

// A decimal index taken from a path, refused (std::out_of_range) outside [0, size).
Json::ArrayIndex CheckedIndex(const std::string& digits, Json::ArrayIndex size);
// A session id taken from a path; std::out_of_range when it does not fit a signed 32-bit integer.
uint32_t SessionIdFromPath(const std::string& digits);

}  // namespace device
