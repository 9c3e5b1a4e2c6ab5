/*
 * Reads numbers out of a page's XML, checking the text before the common helpers convert it. Text
 * without a number thus comes back as an error and cannot pass for a real value.
 */
#include "tarn/ui/pages/model/page_xml.h"

#include <string>

#include "platform/core/wstring.h"

namespace tarn::ui::pages {
namespace {

bool IsBlank(char16_t c) {
    // The range runs from tab to carriage return, taking in line feed, vertical tab and form feed.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// What the _wtoi family reads a number from: blanks, a sign, then at least one digit.
bool HoldsInteger(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    // One digit is enough: " -12abc" passes, while "- 5" fails because a blank follows the sign.
    return i < text.size() && text[i] >= u'0' && text[i] <= u'9';
}

bool HoldsReal(std::u16string_view text) {
    return platform::LeadingFiniteNumber(text).has_value();
}

// The text is checked here; the conversion is the common helpers'.
template <typename T>
HRESULT ReadNumber(const XmlNode& node, std::u16string_view path, T& value,
                   bool (*holdsNumber)(std::u16string_view),
                   HRESULT (*convert)(const XmlNode&, std::u16string_view, T&)) {
    // The path is read twice, here for the check and again by convert; value is not touched until
    // the check has passed.
    std::u16string text;
    const HRESULT hr = ::XmlGetNodeValue(node, path, text);
    if (FAILED(hr)) return hr;
    if (!holdsNumber(text)) return E_FAIL;
    return convert(node, path, value);
}

}  // namespace

HRESULT XmlGetInt(const XmlNode& node, std::u16string_view path, INT& value) {
    return ReadNumber<INT>(node, path, value, HoldsInteger, ::XmlGetInt);
}

HRESULT XmlGetLong(const XmlNode& node, std::u16string_view path, LONG& value) {
    return ReadNumber<LONG>(node, path, value, HoldsInteger, ::XmlGetLong);
}

HRESULT XmlGetULong(const XmlNode& node, std::u16string_view path, ULONG& value) {
    return ReadNumber<ULONG>(node, path, value, HoldsInteger, ::XmlGetULong);
}

HRESULT XmlGetDouble(const XmlNode& node, std::u16string_view path, float& value) {
    return ReadNumber<float>(node, path, value, HoldsReal, ::XmlGetFloat);
}

}  // namespace tarn::ui::pages
