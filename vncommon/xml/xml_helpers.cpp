/*
 * Reads typed values out of XML nodes and attributes, and writes elements either as SAX events or
 * as DOM nodes. Path readers go through XmlGetNodeValue, which takes the first match, and
 * attribute readers through XmlGetAttribute and an XmlConvertAttribute overload chosen by the
 * target type. Readers assign their output only on success, so a caller can preset a default and
 * keep it when the node is missing. Number parsing itself reports no error: once text was found,
 * the reader succeeds with whatever the parser made of it. The typed writers format a value and
 * hand it to WriteTextElement, which sends start, text and end in that order.
 */
#include "vncommon/xml/xml_helpers.h"

#include <cmath>
#include <limits>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "vncommon/xml/xml_text.h"

namespace {

using platform::xml::NodeType;

// The slash is part of the step, so removing this suffix from a/text() leaves the element path a.
constexpr std::u16string_view kTextStep = u"/text()";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// _wcstoui64 in base 10: blanks, a sign, digits; a minus negates modulo 2^64, too large
// saturates.
ULONGLONG ParseUInt64(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool negative = false;
    // The index steps over either sign, but only a minus sets the flag.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    ULONGLONG value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        const unsigned digit = static_cast<unsigned>(s[i] - u'0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With value 1844674407370955161 a digit 5 still fits and gives the maximum,
        // 18446744073709551615, while a digit 6 lowers the limit to ...160 and saturates. This
        // return also skips the negation below.
        if (value > (std::numeric_limits<ULONGLONG>::max() - digit) / 10)
            return std::numeric_limits<ULONGLONG>::max();
        value = value * 10 + digit;
    }
    // Text "-1" therefore reads as 18446744073709551615.
    return negative ? ULONGLONG{0} - value : value;
}

// Unsigned 32-bit text in either of its written forms: 0..4294967295 or the signed image.
ULONG ParseUInt32(std::u16string_view s) {
    // Going through a signed 64-bit value lets both forms meet: "4294967295" and "-1" give the
    // same result. Beyond the two ranges the value is clamped, so "4294967296" gives 4294967295
    // and "-2147483649" gives 2147483648, the image of the lowest LONG.
    const LONGLONG v = platform::wtoi64(s);
    if (v > static_cast<LONGLONG>(std::numeric_limits<ULONG>::max()))
        return std::numeric_limits<ULONG>::max();
    if (v < std::numeric_limits<LONG>::min())
        return static_cast<ULONG>(std::numeric_limits<LONG>::min());
    return static_cast<ULONG>(v);
}

// Narrows a double with explicit results for what a float cannot hold, because C++ leaves an
// out-of-range conversion undefined. For example, 1e39 becomes infinity and -1e39 negative
// infinity.
float ToFloat(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Truncation toward zero, saturating at [lo, hi] (both exact as doubles); NaN gives 0.
LONGLONG Truncate(double d, LONGLONG lo, LONGLONG hi) {
    // NaN compares false with both limits and would reach the cast at the end, which is undefined
    // for it, so it has to be caught first.
    if (std::isnan(d)) return 0;
    const double t = std::trunc(d);
    // Comparing as doubles before the cast keeps the cast in range. With the limits of LONG, 1e10
    // returns 2147483647 and -2.9 returns -2.
    if (t <= static_cast<double>(lo)) return lo;
    if (t >= static_cast<double>(hi)) return hi;
    return static_cast<LONGLONG>(t);
}

// Separate from Truncate because the largest LONGLONG is not exact as a double: it would round up
// to 2^63. The test is therefore made against 2^63 itself, and everything below it can be cast.
LONGLONG TruncateInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return std::numeric_limits<LONGLONG>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<LONGLONG>::min();
    return static_cast<LONGLONG>(std::trunc(d));
}

// Shared body of the typed path readers: fetches the text, converts it and casts the result to T.
// The cast narrows without a range check, so a converter wider than T wraps: "300" read into a
// BYTE gives 44. A failed fetch leaves value as it was.
template <typename T, typename Convert>
HRESULT ReadConverted(const XmlNode& node, std::u16string_view path, T& value, Convert convert) {
    std::u16string text;
    const HRESULT hr = XmlGetNodeValue(node, path, text);
    if (SUCCEEDED(hr)) value = static_cast<T>(convert(text));
    return hr;
}

// Makes a path point at text nodes without doubling the step: "title" becomes "title/text()", and
// a path that already ends in the step is returned unchanged. An empty path means the text
// directly under the node itself.
std::u16string WithTextStep(std::u16string_view path) {
    if (path.empty()) return u"text()";
    if (path == u"text()" || path.ends_with(kTextStep)) return std::u16string(path);
    return std::u16string(path) + std::u16string(kTextStep);
}

// The text of the element the path names: its first text node, or empty text when the
// element exists but holds none.
HRESULT ReadElementText(const XmlNode& node, std::u16string_view path, std::u16string& text) {
    const std::u16string full = WithTextStep(path);
    std::u16string value;
    HRESULT hr = XmlGetNodeValue(node, full, value);
    // XmlGetNodeValue answers E_FAIL when nothing matched, which can mean an empty element or no
    // element at all. The steps below tell the two apart; other errors, such as E_POINTER for a
    // null node, go straight back.
    if (hr == E_FAIL) {
        std::u16string_view base(full);
        // The bare form "text()" is one character shorter than the suffix, so it is dropped whole.
        // The empty base then stands for the node itself.
        base.remove_suffix(base.size() >= kTextStep.size() ? kTextStep.size() : base.size());
        XmlNode element = node;
        if (!base.empty()) {
            std::vector<XmlNode> nodes;
            if (SUCCEEDED(node.SelectNodes(base, nodes)) && !nodes.empty()) {
                element = nodes.front();
            } else {
                element = XmlNode();
            }
        }
        // Only a real element may turn the failure into empty text. A missing one, or a match of
        // another node type, keeps E_FAIL.
        if (element && element.Type() == NodeType::Element) {
            value.clear();
            hr = S_OK;
        }
    }
    if (SUCCEEDED(hr)) text = std::move(value);
    return hr;
}

// Stricter than ParseBool: no blanks are trimmed and no numbers are read, so "1" and " TRUE" are
// both false.
bool EqualsTrue(std::u16string_view text) {
    return platform::EqualsNoCase(text, u"TRUE");
}

// Accepts TRUE and FALSE in any case with blanks around them, and otherwise treats the text as a
// number where nonzero is true. So " True " and "7" are true, and "0" is false.
bool ParseBool(std::u16string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    const std::u16string_view word = text.substr(begin, end - begin);
    if (platform::EqualsNoCase(word, u"TRUE")) return true;
    if (platform::EqualsNoCase(word, u"FALSE")) return false;
    return platform::wtoi(text) != 0;
}

// Fetches an attribute and converts it, with T selecting the XmlConvertAttribute overload.
// XmlGetAttribute stores text in the variant, so the text branch of the converter applies here.
// Converting into a local keeps value unchanged when either step fails.
template <typename T>
HRESULT ReadAttribute(const XmlNode& node, std::u16string_view name, T& value) {
    XmlAttributeValue raw;
    HRESULT hr = XmlGetAttribute(node, name, raw);
    if (FAILED(hr)) return hr;
    T converted{};
    hr = XmlConvertAttribute(raw, converted);
    if (SUCCEEDED(hr)) value = converted;
    return hr;
}

// Sends one complete element without attributes. The first failing call ends the sequence, so
// after an error in the text no end tag follows and the element stays open in the handler's
// stream.
HRESULT WriteTextElement(XmlContentHandler* handler, std::u16string_view name,
                         std::u16string_view text) {
    if (handler == nullptr) return E_POINTER;
    HRESULT hr = handler->StartElement(name, nullptr);
    if (FAILED(hr)) return hr;
    hr = handler->Characters(text);
    if (FAILED(hr)) return hr;
    return handler->EndElement(name);
}

}  // namespace

// ---- Element readers ----------------------------------------------------------------------

HRESULT XmlGetNodeValue(const XmlNode& node, std::u16string_view path, std::u16string& value) {
    // The error codes matter to callers: E_POINTER means there was no node to search, and E_FAIL
    // that nothing matched or the match has no value. ReadElementText relies on E_FAIL to detect
    // empty elements, so changing it would break that fallback.
    if (node.IsNull()) return E_POINTER;
    std::vector<XmlNode> nodes;
    const HRESULT hr = node.SelectNodes(path, nodes);
    if (FAILED(hr)) return hr;
    if (nodes.empty()) return E_FAIL;
    std::optional<std::u16string> v = nodes.front().Value();
    if (!v) return E_FAIL;
    // Only the first match counts; further ones are ignored.
    value = std::move(*v);
    return S_OK;
}

HRESULT XmlGetUInt64(const XmlNode& node, std::u16string_view path, ULONGLONG& value) {
    return ReadConverted(node, path, value, ParseUInt64);
}

HRESULT XmlGetInt64(const XmlNode& node, std::u16string_view path, LONGLONG& value) {
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi64(t); });
}

HRESULT XmlGetDouble(const XmlNode& node, std::u16string_view path, double& value) {
    return ReadConverted(node, path, value, platform::wtof);
}

HRESULT XmlGetFloat(const XmlNode& node, std::u16string_view path, float& value) {
    // Parsed at double precision first, then narrowed by ToFloat, so text too large for a float
    // ends as infinity.
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return ToFloat(platform::wtof(t)); });
}

HRESULT XmlGetLong(const XmlNode& node, std::u16string_view path, LONG& value) {
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetULong(const XmlNode& node, std::u16string_view path, ULONG& value) {
    // ParseUInt32 rather than wtoi, because values above 2147483647 must survive.
    return ReadConverted(node, path, value, ParseUInt32);
}

HRESULT XmlGetInt(const XmlNode& node, std::u16string_view path, INT& value) {
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetUInt(const XmlNode& node, std::u16string_view path, UINT& value) {
    return ReadConverted(node, path, value, ParseUInt32);
}

HRESULT XmlGetShort(const XmlNode& node, std::u16string_view path, SHORT& value) {
    // The int result is cut to 16 bits: "40000" reads as -25536.
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetUShort(const XmlNode& node, std::u16string_view path, USHORT& value) {
    // The same cut on the unsigned side makes "-1" read as 65535.
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetChar(const XmlNode& node, std::u16string_view path, std::int8_t& value) {
    // Keeps the low 8 bits as a signed value, so "200" reads as -56.
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetByte(const XmlNode& node, std::u16string_view path, BYTE& value) {
    return ReadConverted(node, path, value,
                         [](const std::u16string& t) { return platform::wtoi(t); });
}

HRESULT XmlGetBool(const XmlNode& node, std::u16string_view path, bool& value) {
    return ReadConverted(node, path, value, ParseBool);
}

// ---- Text readers -------------------------------------------------------------------------

HRESULT XmlGetText(const XmlNode& node, std::u16string_view path, std::u16string& text, bool fold) {
    // Works on a local so that text changes only once reading and folding are done. An existing
    // but empty element succeeds with empty text, which sets this apart from XmlGetNodeValue.
    std::u16string value;
    const HRESULT hr = ReadElementText(node, path, value);
    if (FAILED(hr)) return hr;
    if (fold) FoldToPrecomposed(value);
    text = std::move(value);
    return hr;
}

HRESULT XmlGetTextDouble(const XmlNode& node, std::u16string_view path, double& value) {
    std::u16string text;
    // Unlike XmlGetDouble, this appends the text step to the path itself, and an empty element
    // counts as success with empty text passed to the parser.
    const HRESULT hr = ReadElementText(node, path, text);
    if (SUCCEEDED(hr)) value = platform::wtof(text);
    return hr;
}

HRESULT XmlGetTextInt64(const XmlNode& node, std::u16string_view path, LONGLONG& value) {
    std::u16string text;
    const HRESULT hr = ReadElementText(node, path, text);
    if (SUCCEEDED(hr)) value = platform::wtoi64(text);
    return hr;
}

HRESULT XmlGetTextBool(const XmlNode& node, std::u16string_view path, bool& value) {
    std::u16string text;
    const HRESULT hr = ReadElementText(node, path, text);
    // An empty element reads as false with success, and so does any word other than TRUE.
    if (SUCCEEDED(hr)) value = EqualsTrue(text);
    return hr;
}

HRESULT XmlGetHexBytes(const XmlNode& node, std::u16string_view path, std::vector<BYTE>& bytes) {
    std::u16string text;
    // Uses the path as given, without adding a text step, so an element without text fails here
    // instead of giving an empty list.
    const HRESULT hr = XmlGetNodeValue(node, path, text);
    if (FAILED(hr)) return hr;
    // Two digits make one byte, so an odd length cannot be split into pairs.
    if (text.size() % 2 != 0) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    std::vector<BYTE> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Only ASCII can be a digit; anything else must not alias one through a narrowing.
        if (text[i] >= 0x80 || text[i + 1] >= 0x80) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        // Both units are known to be below 0x80 here, so the casts keep their value; the pair '0',
        // 'a' gives 0x0A.
        const auto b = HexPairToByte(static_cast<char>(text[i]), static_cast<char>(text[i + 1]));
        if (!b) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        out.push_back(*b);
    }
    // Handed over only after the last pair was accepted, so a bad digit near the end does not
    // leave a partial list with the caller.
    bytes = std::move(out);
    return S_OK;
}

// ---- Attribute readers --------------------------------------------------------------------

HRESULT XmlGetAttribute(const XmlNode& node, std::u16string_view name, XmlAttributeValue& value) {
    // E_POINTER stands for a null node and E_FAIL for an absent attribute, the same split as in
    // XmlGetNodeValue.
    if (node.IsNull()) return E_POINTER;
    const XmlNode attribute = node.Attribute(name);
    if (attribute.IsNull()) return E_FAIL;
    std::optional<std::u16string> text = attribute.Value();
    if (!text) return E_FAIL;
    value = std::move(*text);
    return S_OK;
}

// Accepts text only: a variant holding a number fails with E_FAIL and is not formatted into a
// string.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, std::u16string& value) {
    const auto* text = std::get_if<std::u16string>(&from);
    if (text == nullptr) return E_FAIL;
    value = *text;
    return S_OK;
}

// Numbers are taken directly and text is parsed. The last branch uses std::get, which throws on a
// mismatch, so a new alternative in the variant needs a branch of its own before it.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, double& value) {
    if (const auto* i = std::get_if<std::int32_t>(&from))
        value = *i;
    else if (const auto* d = std::get_if<double>(&from))
        value = *d;
    else
        value = platform::wtof(std::get<std::u16string>(from));
    return S_OK;
}

HRESULT XmlConvertAttribute(const XmlAttributeValue& from, float& value) {
    double d = 0;
    // The result can be ignored because the double overload returns S_OK on every path.
    XmlConvertAttribute(from, d);
    value = ToFloat(d);
    return S_OK;
}

// A double is cut toward zero and held within the range of LONG, so 2.9 gives 2 and 1e10 gives
// 2147483647.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, LONG& value) {
    if (const auto* i = std::get_if<std::int32_t>(&from))
        value = *i;
    else if (const auto* d = std::get_if<double>(&from))
        value = static_cast<LONG>(
            Truncate(*d, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    else
        value = platform::wtoi(std::get<std::u16string>(from));
    return S_OK;
}

// The lower limit for doubles is that of LONG, not zero, so negative values keep their signed
// image. Thus -1, as an integer, a double or text, gives 4294967295 each time.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, ULONG& value) {
    if (const auto* i = std::get_if<std::int32_t>(&from))
        value = static_cast<ULONG>(*i);
    else if (const auto* d = std::get_if<double>(&from))
        value = static_cast<ULONG>(
            Truncate(*d, std::numeric_limits<LONG>::min(), std::numeric_limits<ULONG>::max()));
    else
        value = ParseUInt32(std::get<std::u16string>(from));
    return S_OK;
}

// Doubles go through TruncateInt64, since Truncate needs limits that are exact as doubles.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, LONGLONG& value) {
    if (const auto* i = std::get_if<std::int32_t>(&from))
        value = *i;
    else if (const auto* d = std::get_if<double>(&from))
        value = TruncateInt64(*d);
    else
        value = platform::wtoi64(std::get<std::u16string>(from));
    return S_OK;
}

HRESULT XmlGetAttributeString(const XmlNode& node, std::u16string_view name,
                              std::u16string& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeDouble(const XmlNode& node, std::u16string_view name, double& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeFloat(const XmlNode& node, std::u16string_view name, float& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeLong(const XmlNode& node, std::u16string_view name, LONG& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeULong(const XmlNode& node, std::u16string_view name, ULONG& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeInt64(const XmlNode& node, std::u16string_view name, LONGLONG& value) {
    return ReadAttribute(node, name, value);
}

HRESULT XmlGetAttributeInt(const XmlNode& node, std::u16string_view name, INT& value) {
    // LONG is named to pick the converter. The reference parameter binds only because INT and LONG
    // are the same type on this platform layer.
    return ReadAttribute<LONG>(node, name, value);
}

HRESULT XmlGetAttributeUInt(const XmlNode& node, std::u16string_view name, UINT& value) {
    return ReadAttribute<ULONG>(node, name, value);
}

HRESULT XmlReadAttributeString(const XmlNode& node, std::u16string_view name, std::u16string& value,
                               bool fold) {
    // The local keeps value unchanged on failure and lets the folding finish before the result is
    // handed over.
    std::u16string text;
    const HRESULT hr = XmlGetAttributeString(node, name, text);
    if (FAILED(hr)) return hr;
    if (fold) FoldToPrecomposed(text);
    value = std::move(text);
    return hr;
}

HRESULT XmlReadAttributeDouble(const XmlNode& node, std::u16string_view name, double& value) {
    return XmlGetAttributeDouble(node, name, value);
}

HRESULT XmlReadAttributeInt64(const XmlNode& node, std::u16string_view name, LONGLONG& value) {
    return XmlGetAttributeInt64(node, name, value);
}

HRESULT XmlReadAttributeBool(const XmlNode& node, std::u16string_view name, bool& value) {
    std::u16string text;
    const HRESULT hr = XmlGetAttributeString(node, name, text);
    // A present attribute always succeeds, and only TRUE in any case gives true; "1" gives false.
    // An absent attribute leaves value alone.
    if (SUCCEEDED(hr)) value = EqualsTrue(text);
    return hr;
}

// ---- Element writers ----------------------------------------------------------------------

HRESULT XmlWriteInt(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                    INT value) {
    // The attributes parameter has no name because it is ignored: the element is written without
    // attributes. The other typed writers do the same.
    return WriteTextElement(handler, name, platform::FormatW(u"%d", value));
}

HRESULT XmlWriteLong(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                     LONG value) {
    return WriteTextElement(handler, name, platform::FormatW(u"%ld", value));
}

HRESULT XmlWriteUInt64(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                       ULONGLONG value) {
    // I64 is the Microsoft length prefix for 64-bit integers, so the formatter has to understand
    // it.
    return WriteTextElement(handler, name, platform::FormatW(u"%I64u", value));
}

HRESULT XmlWriteInt64(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                      LONGLONG value) {
    return WriteTextElement(handler, name, platform::FormatW(u"%I64d", value));
}

HRESULT XmlWriteDouble(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                       double value) {
    // By printf rules %f writes six decimals: 0.1 becomes 0.100000, and a value as small as 1e-7
    // becomes 0.000000.
    return WriteTextElement(handler, name, platform::FormatW(u"%f", value));
}

HRESULT XmlWriteString(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                       std::u16string_view value) {
    return WriteTextElement(handler, name, value);
}

HRESULT XmlWriteHexBytes(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                         const BYTE* bytes, std::size_t length) {
    // The order of the checks decides the answer: a null pointer is an error even when length is
    // 0.
    if (handler == nullptr) return E_POINTER;
    if (bytes == nullptr) return E_INVALIDARG;
    // S_FALSE still passes SUCCEEDED, so a caller who needs to know that no element was written
    // must compare for it.
    if (length == 0) return S_FALSE;
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, so 0x0A is written as "0a", the pair order in which XmlGetHexBytes
        // reads.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return WriteTextElement(handler, name, text);
}

HRESULT SaxWriteDouble(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                       double value) {
    return WriteTextElement(handler, name, platform::FormatW(u"%f", value));
}

HRESULT SaxWriteInt64(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                      LONGLONG value) {
    return WriteTextElement(handler, name, platform::FormatW(u"%I64d", value));
}

HRESULT SaxWriteBool(XmlContentHandler* handler, const XmlAttributes*, std::u16string_view name,
                     bool value) {
    // These words are the ones that EqualsTrue and ParseBool recognise, so the value can be read
    // back by either.
    return WriteTextElement(handler, name, value ? u"TRUE" : u"FALSE");
}

// ---- SAX steps ----------------------------------------------------------------------------

HRESULT SaxStartElement(XmlContentHandler* handler, std::u16string_view name,
                        const XmlAttributes* attributes) {
    // Passes the attributes on, unlike the typed writers. The caller has to close the element with
    // SaxEndElement under the same name.
    if (handler == nullptr) return E_POINTER;
    return handler->StartElement(name, attributes);
}

HRESULT SaxEndElement(XmlContentHandler* handler, std::u16string_view name) {
    if (handler == nullptr) return E_POINTER;
    return handler->EndElement(name);
}

HRESULT SaxCharacters(XmlContentHandler* handler, std::u16string_view text) {
    if (handler == nullptr) return E_POINTER;
    return handler->Characters(text);
}

HRESULT SaxWriteElement(XmlContentHandler* handler, std::u16string_view name,
                        std::u16string_view text) {
    return WriteTextElement(handler, name, text);
}

// ---- DOM builders -------------------------------------------------------------------------

HRESULT XmlAppendText(XmlDocument& document, const XmlNode& parent, std::u16string_view text) {
    // Checked before anything is created, so a null parent leaves the document untouched.
    if (parent.IsNull()) return E_POINTER;
    XmlNode node;
    const HRESULT hr = document.CreateTextNode(text, node);
    if (FAILED(hr)) return hr;
    return parent.AppendChild(node);
}

HRESULT XmlCreateElement(XmlDocument& document, const XmlNode& parent, std::u16string_view name,
                         XmlNode& element, bool lineBreak) {
    // Cleared first, so the caller holds a null node after any failure. The caller must not pass
    // the same object as parent and element, because this reset would null the parent before it is
    // checked.
    element = XmlNode();
    if (parent.IsNull()) return E_POINTER;
    XmlNode created;
    HRESULT hr = document.CreateElement(name, created);
    if (FAILED(hr)) return hr;
    hr = parent.AppendChild(created);
    if (FAILED(hr)) return hr;
    // The line break goes inside the new element, as its first child. If adding it fails, the
    // element is already attached to the parent although the caller gets a null node.
    if (lineBreak) {
        hr = XmlAppendText(document, created, u"\n");
        if (FAILED(hr)) return hr;
    }
    element = created;
    return S_OK;
}

HRESULT XmlAppendNewline(XmlDocument& document, const XmlNode& parent, bool newline) {
    // Without a newline to add this succeeds at once, even for a null parent.
    if (!newline) return S_OK;
    return XmlAppendText(document, parent, u"\n");
}

HRESULT XmlAddTextElement(XmlDocument& document, const XmlNode& parent, std::u16string_view name,
                          std::u16string_view text, bool lineBreak) {
    XmlNode element;
    // Passes false for the line break, which would otherwise land inside the element ahead of its
    // text. The break is added to the parent at the end, after the element.
    HRESULT hr = XmlCreateElement(document, parent, name, element, false);
    if (FAILED(hr)) return hr;
    // A failure from here on does not undo the earlier step: the element stays under the parent.
    hr = XmlAppendText(document, element, text);
    if (FAILED(hr)) return hr;
    return XmlAppendNewline(document, parent, lineBreak);
}
