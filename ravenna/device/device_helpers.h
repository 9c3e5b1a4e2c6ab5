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
    integer_array,     // an array of signed 32-bit integers
    delay,             // an unsigned integer, a text holding one, or null for the default
};
bool IsSettingKind(const Json::Value& v, setting_kind kind);
// Throws std::runtime_error "Invalid type for <path>: <kind> expected." when v is of another kind.
void RequireSettingKind(const Json::Value& v, setting_kind kind, const std::string& path);

// A decimal index taken from a path, refused (std::out_of_range) outside [0, size).
Json::ArrayIndex CheckedIndex(const std::string& digits, Json::ArrayIndex size);
// A session id taken from a path; std::out_of_range when it does not fit a signed 32-bit integer.
uint32_t SessionIdFromPath(const std::string& digits);

}  // namespace device
