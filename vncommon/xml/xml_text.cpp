/*
 * Converts text between narrow, UTF-8, escaped and precomposed forms, and makes file names out of
 * it. HexDigit underlies HexPairToByte, which UrlUnescapeUtf8 applies to every complete escape
 * before handing its result to FoldToPrecomposed. The functions that take a string reference
 * rewrite it in place, and nothing is kept between calls.
 */
#include "vncommon/xml/xml_text.h"

#include <unicode/unorm2.h>

#include <algorithm>
#include <climits>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

char16_t* XmlMultiByteToWide(char16_t* buffer, const char* text, std::size_t capacity,
                             platform::CodePage codePage) {
    if (buffer == nullptr || text == nullptr) return nullptr;
    std::fill(buffer, buffer + capacity, u'\0');
    const std::u16string wide = platform::NarrowToWide(text, codePage);
    return platform::WcsCopy(buffer, capacity, wide) ? buffer : nullptr;
}

std::optional<BYTE> HexPairToByte(char first, char second) {
    const int high = HexDigit(first);
    const int low = HexDigit(second);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit fills the upper four bits: '4' and '1' give 4 << 4 | 1 = 0x41.
    return static_cast<BYTE>(high << 4 | low);
}

void FoldToPrecomposed(std::u16string& text) {
    // ICU takes lengths as int32_t, so longer text stays unfolded.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return;
    const auto length = static_cast<int32_t>(text.size());
    // Learn the length first, then convert into a buffer of that size.
    const int32_t needed = unorm2_normalize(nfc, text.data(), length, nullptr, 0, &status);
    // The sizing call has no buffer, so an overflow status is its normal outcome and not a
    // failure.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return;
    std::u16string folded(static_cast<std::size_t>(needed), u'\0');
    // ICU functions do nothing when entered with a failure status, so the overflow must be cleared
    // before the second call.
    status = U_ZERO_ERROR;
    unorm2_normalize(nfc, text.data(), length, folded.data(), needed, &status);
    if (U_FAILURE(status)) return;
    text = std::move(folded);
}

void UrlUnescapeUtf8(std::u16string& text) {
    // UTF-8 rather than the narrow code page, so that characters that were not escaped survive.
    const std::string in = platform::Utf16ToUtf8(text);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const auto byte = HexPairToByte(in[i + 1], in[i + 2]);
            if (byte && *byte != 0) {
                out += static_cast<char>(*byte);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    // Converted only once all bytes are gathered, since one character may span several escapes:
    // %C3%A9 is a single é.
    text = platform::Utf8ToUtf16(out);
    FoldToPrecomposed(text);
}

void MakeValidFileName(std::u16string& text) {
    for (char16_t& c : text) {
        switch (c) {
            case u'"':
            case u'*':
            case u'/':
            case u':':
            case u'<':
            case u'>':
            case u'?':
            case u'\\':
            case u'|':
                c = u'_';
                break;
            default:
                break;
        }
    }
    if (!text.empty() && text.front() == u' ') text.erase(0, 1);
}
