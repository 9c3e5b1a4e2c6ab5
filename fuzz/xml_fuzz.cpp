// An XML document as the persistence code reads one: loaded from bytes, then every element's
// text and every attribute taken through the typed readers and the text conversions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vncommon/xml/xml_helpers.h"
#include "vncommon/xml/xml_text.h"

namespace {

// Output variables start at zero or empty and every result but the text's is dropped, because a
// refused conversion is as acceptable here as a value.
void ReadElement(const XmlNode& node) {
    std::u16string text;
    if (SUCCEEDED(XmlGetText(node, u".", text, true))) {
        // Both conversions work on the same copy, so the file name step gets whatever the unescape
        // step left, including characters that arrived percent coded.
        std::u16string copy = text;
        UrlUnescapeUtf8(copy);
        MakeValidFileName(copy);
    }
    double d = 0;
    LONGLONG i64 = 0;
    bool b = false;
    std::vector<BYTE> bytes;
    ULONGLONG u64 = 0;
    float f = 0;
    SHORT s = 0;
    BYTE by = 0;
    XmlGetTextDouble(node, u".", d);
    XmlGetTextInt64(node, u".", i64);
    XmlGetTextBool(node, u".", b);
    // In XPath "." is the element itself, while text() matches its own text nodes, so an element
    // without text selects nothing for these readers.
    XmlGetHexBytes(node, u"text()", bytes);
    XmlGetUInt64(node, u"text()", u64);
    XmlGetFloat(node, u"text()", f);
    XmlGetShort(node, u"text()", s);
    XmlGetByte(node, u"text()", by);
    for (const auto& attribute : node.Attributes()) {
        const std::u16string name = attribute.Name();
        std::u16string value;
        LONG l = 0;
        XmlGetAttributeString(node, name, value);
        XmlGetAttributeDouble(node, name, d);
        XmlGetAttributeLong(node, name, l);
        XmlGetAttributeInt64(node, name, i64);
        XmlReadAttributeBool(node, name, b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XmlDocument document;
    if (FAILED(document.LoadBytes(std::string_view(reinterpret_cast<const char*>(data), size))))
        return 0;
    std::vector<XmlNode> elements;
    if (FAILED(document.AsNode().SelectNodes(u"//*", elements))) return 0;
    for (const auto& e : elements) ReadElement(e);
    document.Xml();
    return 0;
}
