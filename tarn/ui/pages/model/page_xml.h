#pragma once
// The XML routines of the pages' ReadXML and WriteXML: values are element texts below the page's
// element, integers in decimal and reals with "%f", in the C locale.
//
// The readers select the first node of an XPath relative to the node ("Reference/text()") and
// change the value only on S_OK. A path that selects nothing, and a text that holds no number
// ("abc", "", "nan"), answer E_FAIL: a missing key, which leaves the page's value as it was.
// A number followed by other text reads as its leading number ("12abc" is 12).

#include <string_view>

#include "vncommon/xml/xml_helpers.h"

namespace tarn::ui::pages {

using ::XmlGetNodeValue;
using ::XmlWriteDouble;
using ::XmlWriteInt;
using ::XmlWriteLong;
using ::XmlWriteString;

HRESULT XmlGetInt(const XmlNode& node, std::u16string_view path, INT& value);
HRESULT XmlGetLong(const XmlNode& node, std::u16string_view path, LONG& value);
// Both "%u" and "%d" texts: -1 reads 4294967295.
HRESULT XmlGetULong(const XmlNode& node, std::u16string_view path, ULONG& value);
// Read as a double and kept as a single-precision float.
HRESULT XmlGetDouble(const XmlNode& node, std::u16string_view path, float& value);

}  // namespace tarn::ui::pages
