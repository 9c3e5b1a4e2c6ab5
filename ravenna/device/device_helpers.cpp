/*
 * Converts and checks the small values the device model handles: IPv4 text, JSON documents,
 * setting values and path indexes. The parsers want the whole text to match and answer with an
 * empty optional, false or an exception, while the JSON readers Member and Element answer with a
 * shared null so that look-ups can be chained on input of any shape. The Setting functions read a
 * value leniently, and the Require functions build on them and throw with the path of the setting.
 */
#include "ravenna/device/device_helpers.h"

#include "ravenna/preamp/device_print.h"
#include "vncommon/time/audio_format.h"

#include <json/reader.h>
#include <json/writer.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

namespace device {

// A caller cannot tell an unknown rate from a factor of 1 by the result; the printed line is the
// one sign of it.
unsigned SamplingRateFactor(unsigned rate) {
    if (const auto factor = vncommon::RateFactorOfHz(rate)) return *factor;
    DEVICE_PRINT("invalid samplingrate %u\n", rate);
    return 1;
}

std::optional<uint32_t> ParseIPv4Address(const std::string& text) {
    uint32_t value = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        unsigned octet = 0;
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, octet);
        // The length is tested besides the value because "0001" is in range yet has four digits.
        if (ec != std::errc() || octet > 255 || next - p > 3) return std::nullopt;
        p = next;
        value = (value << 8) | octet;
    }
    if (p != end) return std::nullopt;
    return value;
}

bool ParseIPv4Address(const std::string& text, uint32_t& out) {
    const auto value = ParseIPv4Address(text);
    if (value) out = *value;
    return value.has_value();
}

// 44100 gives 44, "k" and 100 / 100 = 1, so "44k1". Only the hundreds digit is kept; the rest is
// cut, not rounded.
std::string SamplingRateLabel(unsigned rate) {
    if (rate == 352800) return "DXD/DSD";
    std::string label = std::to_string(rate / 1000) + "k";
    if (rate % 1000 != 0) label += std::to_string((rate % 1000) / 100);
    return label;
}

std::string FormatIPv4Address(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string WriteCompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

namespace {
// Deeper than any document of the node's; far below what the reader's recursion can take.
constexpr int kJsonDepthLimit = 256;
}  // namespace

bool ParseJson(const std::string& text, Json::Value& out, std::string& error) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["stackLimit"] = kJsonDepthLimit;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parsed into a local value first, so a failed parse leaves out as it was.
    Json::Value parsed;
    std::string errors;
    bool parsedOk = false;
    try {
        parsedOk = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (const Json::Exception&) {
        // jsoncpp raises, rather than answers, when the nesting passes its stack limit.
        error = "JSON nested too deeply";
        return false;
    }
    if (!parsedOk) {
        // The parser ends its messages with a line end; it is trimmed so the text can stand inside
        // another message.
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' '))
            errors.pop_back();
        error = errors.empty() ? std::string("parse error") : errors;
        return false;
    }
    out = std::move(parsed);
    return true;
}

// The reference points into v or at the static null, so it lasts no longer than v. With a
// temporary v it must be used within the same statement. Looking a key up does not insert it.
const Json::Value& Member(const Json::Value& v, const char* key) {
    static const Json::Value null;
    if (!v.isObject()) return null;
    const Json::Value* found = v.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : null;
}

// A null stored in the array reads the same as an index past its end, so loops that run until null
// stop there too.
const Json::Value& Element(const Json::Value& v, Json::ArrayIndex i) {
    static const Json::Value null;
    if (!v.isArray() || i >= v.size()) return null;
    return v[i];
}

bool SameJson(const Json::Value& a, const Json::Value& b) {
    const bool a_number = a.isNumeric() && !a.isBool();
    const bool b_number = b.isNumeric() && !b.isBool();
    if (a_number && b_number) {
        // Whole numbers are compared as integers because a double cannot tell 9007199254740993
        // from 9007199254740992. When one of them does not fit the signed range both must fit the
        // unsigned one, so -1 never equals 18446744073709551615.
        if (a.isIntegral() && b.isIntegral()) {
            if (a.isInt64() && b.isInt64()) return a.asInt64() == b.asInt64();
            return a.isUInt64() && b.isUInt64() && a.asUInt64() == b.asUInt64();
        }
        return a.asDouble() == b.asDouble();
    }
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        if (a.size() != b.size()) return false;
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            if (!SameJson(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.isObject()) {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding each key of a in b is enough to prove the key sets equal.
        for (const auto& key : a.getMemberNames()) {
            if (!b.isMember(key) || !SameJson(a[key], b[key])) return false;
        }
        return true;
    }
    return a == b;
}

unsigned AsUnsigned(const Json::Value& v) {
    if (v.isUInt()) return v.asUInt();
    // The range is tested before the cast, which is undefined for a real outside it. 3.7 gives 3,
    // -1 gives 0.
    if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() <= 4294967295.0)
        return static_cast<unsigned>(v.asDouble());
    return 0;
}

bool IsSettingKind(const Json::Value& v, setting_kind kind) {
    switch (kind) {
        case setting_kind::text:
            return v.isString();
        case setting_kind::boolean:
            return v.isBool();
        case setting_kind::integer:
            return v.isInt() && !v.isBool();
        case setting_kind::unsigned_integer:
            return v.isUInt() && !v.isBool();
    }
    return false;
}

namespace {
const char* KindName(setting_kind kind) {
    switch (kind) {
        case setting_kind::text:
            return "text";
        case setting_kind::boolean:
            return "boolean";
        case setting_kind::integer:
            return "integer";
        case setting_kind::unsigned_integer:
            return "unsigned integer";
    }
    return "value";
}
}  // namespace

void RequireSettingKind(const Json::Value& v, setting_kind kind, const std::string& path) {
    if (!IsSettingKind(v, kind))
        throw std::runtime_error("Invalid type for " + path + ": " + KindName(kind) + " expected.");
}

std::optional<std::string> SettingText(const Json::Value& v) {
    if (v.isArray() || v.isObject()) return std::nullopt;
    return v.asString();
}

std::optional<int32_t> SettingInteger(const Json::Value& v) {
    // Asked before asInt, which throws for a value it cannot convert, such as 3000000000.
    if (v.isString() || !v.isConvertibleTo(Json::intValue)) return std::nullopt;
    return static_cast<int32_t>(v.asInt());
}

std::optional<uint16_t> SettingDelay(const Json::Value& v) {
    if (v.isNull()) return uint16_t{65535};
    if (v.isString()) {
        const std::string text = v.asString();
        const char* p = text.data();
        const char* end = p + text.size();
        // from_chars reads a minus but no plus, so the plus is stepped over here. "+5" goes on at
        // the 5, "+-5" is refused, and a lone "+" leaves nothing to read and is refused below.
        if (p != end && *p == '+' && ++p != end && *p == '-') return std::nullopt;
        long long n = 0;
        auto [stop, ec] = std::from_chars(p, end, n);
        if (p == end || ec != std::errc() || stop != end) return std::nullopt;
        // Keeps the low 16 bits: "-1" gives 65535 and "65537" gives 1.
        return static_cast<uint16_t>(static_cast<unsigned long long>(n) & 0xFFFFu);
    }
    const auto n = SettingInteger(v);
    if (!n) return std::nullopt;
    return static_cast<uint16_t>(static_cast<uint32_t>(*n) & 0xFFFFu);
}

bool HasControlCharacters(const std::string& text) {
    // Read as unsigned char, since the bytes of UTF-8 text from 0x80 up could otherwise be
    // negative and count as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string WithoutControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7F)
            out += static_cast<char>(c);
    }
    return out;
}

void RequirePlainText(const std::string& text, const std::string& path) {
    if (HasControlCharacters(text))
        throw std::runtime_error("Invalid text for " + path +
                                 ": line ends and control characters are not allowed.");
}

std::string RequireSettingText(const Json::Value& v, const std::string& path) {
    const auto text = SettingText(v);
    // SettingText is empty just for arrays and objects, and for those this call throws, so text is
    // set below it.
    if (!text) RequireSettingKind(v, setting_kind::text, path);
    RequirePlainText(*text, path);
    return *text;
}

bool IsStreamDestination(uint32_t a) {
    const uint32_t first = a >> 24;
    if (first == 0 || first == 127 || first >= 240) return false;
    if ((a & 0xFFFFFF00u) == 0xE0000000u) return false;  // 224.0.0.0/24
    return true;
}

// No sign is accepted and the digits must fill the text, so "-1", "3x" and "" are refused. A size
// of 0 refuses every index, and n below size makes the cast exact.
Json::ArrayIndex CheckedIndex(const std::string& digits, Json::ArrayIndex size) {
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n >= size)
        throw std::out_of_range("Index out of range: " + digits);
    return static_cast<Json::ArrayIndex>(n);
}

// Read as a signed int so that "2147483648" fails in the conversion; a negative number converts
// and is refused by the last test.
uint32_t SessionIdFromPath(const std::string& digits) {
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 0)
        throw std::out_of_range("Session id out of range: " + digits);
    return static_cast<uint32_t>(n);
}

}  // namespace device
