#pragma once
// Persistence helpers: read a node's text or an attribute as a typed value, write an element
// whose text is a typed value, build elements and text nodes.
//
// Values travel as text: integers in decimal, floating point with "%f", booleans as "TRUE" and
// "FALSE", byte arrays as two lower-case hexadecimal digits per byte.
//
// Readers take a node and an XPath relative to it; the value is the value of the first node
// the path selects, so a path that names an element ends in "/text()" (the XmlGetText family
// adds it). They answer S_OK, E_FAIL when the path selects nothing, E_POINTER for a null node,
// E_INVALIDARG for a bad path, and change the out value only on success. Text that is not a
// number reads as 0, as the C runtime's conversions do.
//
// Writers take a content handler and an element name and write <name>text</name>; they stop
// at the first call that fails and answer its HRESULT (E_POINTER for a null handler).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"

using XmlNode = platform::xml::Node;
using XmlDocument = platform::xml::Document;
using XmlContentHandler = platform::xml::SaxContentHandler;
using XmlAttributes = platform::xml::SaxAttributes;

// ---- Element readers ----------------------------------------------------------------------

// The value of the first selected node; E_FAIL also when that node has no value of its own
// (an element or the document: the path lacks "/text()").
HRESULT XmlGetNodeValue(const XmlNode& node, std::u16string_view path, std::u16string& value);

// Decimal with an optional sign; a minus wraps as the C runtime's unsigned conversion does,
// too large saturates.
HRESULT XmlGetUInt64(const XmlNode& node, std::u16string_view path, ULONGLONG& value);
HRESULT XmlGetInt64(const XmlNode& node, std::u16string_view path, LONGLONG& value);
HRESULT XmlGetDouble(const XmlNode& node, std::u16string_view path, double& value);
HRESULT XmlGetFloat(const XmlNode& node, std::u16string_view path, float& value);
HRESULT XmlGetLong(const XmlNode& node, std::u16string_view path, LONG& value);
// Unsigned 32-bit values read both as written with "%u" (up to 4294967295) and as their
// signed image written with "%d" (-1 reads 4294967295).
HRESULT XmlGetULong(const XmlNode& node, std::u16string_view path, ULONG& value);
HRESULT XmlGetInt(const XmlNode& node, std::u16string_view path, INT& value);
HRESULT XmlGetUInt(const XmlNode& node, std::u16string_view path, UINT& value);
// The narrower readers keep the low bits of the integer read.
HRESULT XmlGetShort(const XmlNode& node, std::u16string_view path, SHORT& value);
HRESULT XmlGetUShort(const XmlNode& node, std::u16string_view path, USHORT& value);
HRESULT XmlGetChar(const XmlNode& node, std::u16string_view path, std::int8_t& value);
HRESULT XmlGetByte(const XmlNode& node, std::u16string_view path, BYTE& value);
// "TRUE" and "FALSE" in any case (as SaxWriteBool writes them), otherwise a number, true
// when not 0.
HRESULT XmlGetBool(const XmlNode& node, std::u16string_view path, bool& value);

// ---- Text readers -------------------------------------------------------------------------
// The path names an element; "/text()" is added unless the path already ends with it. An
// element that exists but holds no text reads as empty text (S_OK).

// With fold, the text is folded to precomposed characters.
HRESULT XmlGetText(const XmlNode& node, std::u16string_view path, std::u16string& text,
                   bool fold = false);
HRESULT XmlGetTextDouble(const XmlNode& node, std::u16string_view path, double& value);
HRESULT XmlGetTextInt64(const XmlNode& node, std::u16string_view path, LONGLONG& value);
// True only when the text equals "TRUE" ignoring case.
HRESULT XmlGetTextBool(const XmlNode& node, std::u16string_view path, bool& value);

// The node value as two hexadecimal digits per byte (either case). E_FAIL when the path
// selects nothing; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for an odd length or a character
// that is not a hexadecimal digit. bytes is replaced only on success.
HRESULT XmlGetHexBytes(const XmlNode& node, std::u16string_view path, std::vector<BYTE>& bytes);

// ---- Attribute readers --------------------------------------------------------------------

// An attribute value: an integer, a double or text. Attributes of a loaded document are text;
// the typed forms come from callers that hand values over already converted.
using XmlAttributeValue = std::variant<std::int32_t, double, std::u16string>;

// E_FAIL when the node is not an element or has no such attribute.
HRESULT XmlGetAttribute(const XmlNode& node, std::u16string_view name, XmlAttributeValue& value);

// Conversion of an attribute value: integers as they are, doubles truncated toward zero by the
// integer forms (saturating at the type's limits, NaN reads 0), text parsed as the element
// readers parse it. Text is accepted only as text; E_FAIL otherwise.
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, std::u16string& value);
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, double& value);
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, float& value);
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, LONG& value);
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, ULONG& value);
HRESULT XmlConvertAttribute(const XmlAttributeValue& from, LONGLONG& value);

HRESULT XmlGetAttributeString(const XmlNode& node, std::u16string_view name, std::u16string& value);
HRESULT XmlGetAttributeDouble(const XmlNode& node, std::u16string_view name, double& value);
HRESULT XmlGetAttributeFloat(const XmlNode& node, std::u16string_view name, float& value);
HRESULT XmlGetAttributeLong(const XmlNode& node, std::u16string_view name, LONG& value);
HRESULT XmlGetAttributeULong(const XmlNode& node, std::u16string_view name, ULONG& value);
HRESULT XmlGetAttributeInt64(const XmlNode& node, std::u16string_view name, LONGLONG& value);
HRESULT XmlGetAttributeInt(const XmlNode& node, std::u16string_view name, INT& value);
HRESULT XmlGetAttributeUInt(const XmlNode& node, std::u16string_view name, UINT& value);

HRESULT XmlReadAttributeString(const XmlNode& node, std::u16string_view name, std::u16string& value,
                               bool fold = false);
HRESULT XmlReadAttributeDouble(const XmlNode& node, std::u16string_view name, double& value);
HRESULT XmlReadAttributeInt64(const XmlNode& node, std::u16string_view name, LONGLONG& value);
// True only when the attribute's text equals "TRUE" ignoring case.
HRESULT XmlReadAttributeBool(const XmlNode& node, std::u16string_view name, bool& value);

// ---- Element writers ----------------------------------------------------------------------
// The element carries no attributes: the attributes argument is the caller's list for its own
// start tags and is left alone.

HRESULT XmlWriteInt(XmlContentHandler* handler, const XmlAttributes* attributes,
                    std::u16string_view name, INT value);
HRESULT XmlWriteLong(XmlContentHandler* handler, const XmlAttributes* attributes,
                     std::u16string_view name, LONG value);
HRESULT XmlWriteUInt64(XmlContentHandler* handler, const XmlAttributes* attributes,
                       std::u16string_view name, ULONGLONG value);
HRESULT XmlWriteInt64(XmlContentHandler* handler, const XmlAttributes* attributes,
                      std::u16string_view name, LONGLONG value);
HRESULT XmlWriteDouble(XmlContentHandler* handler, const XmlAttributes* attributes,
                       std::u16string_view name, double value);
HRESULT XmlWriteString(XmlContentHandler* handler, const XmlAttributes* attributes,
                       std::u16string_view name, std::u16string_view value);
// E_INVALIDARG for null bytes; S_FALSE and nothing written for a length of 0.
HRESULT XmlWriteHexBytes(XmlContentHandler* handler, const XmlAttributes* attributes,
                         std::u16string_view name, const BYTE* bytes, std::size_t length);
HRESULT SaxWriteDouble(XmlContentHandler* handler, const XmlAttributes* attributes,
                       std::u16string_view name, double value);
HRESULT SaxWriteInt64(XmlContentHandler* handler, const XmlAttributes* attributes,
                      std::u16string_view name, LONGLONG value);
HRESULT SaxWriteBool(XmlContentHandler* handler, const XmlAttributes* attributes,
                     std::u16string_view name, bool value);

// ---- SAX steps ----------------------------------------------------------------------------

HRESULT SaxStartElement(XmlContentHandler* handler, std::u16string_view name,
                        const XmlAttributes* attributes);
HRESULT SaxEndElement(XmlContentHandler* handler, std::u16string_view name);
HRESULT SaxCharacters(XmlContentHandler* handler, std::u16string_view text);
HRESULT SaxWriteElement(XmlContentHandler* handler, std::u16string_view name,
                        std::u16string_view text);

// ---- DOM builders -------------------------------------------------------------------------
// Each answers the first failure of the document (bad name or text, a parent that cannot take
// the node) or S_OK.

HRESULT XmlAppendText(XmlDocument& document, const XmlNode& parent, std::u16string_view text);
// The new element is appended to parent; with lineBreak a line feed is its first child, so
// that its children start on a new line. element is null unless this succeeds.
HRESULT XmlCreateElement(XmlDocument& document, const XmlNode& parent, std::u16string_view name,
                         XmlNode& element, bool lineBreak);
// Appends a line feed to parent when newline is set.
HRESULT XmlAppendNewline(XmlDocument& document, const XmlNode& parent, bool newline);
// <name>text</name> appended to parent, followed with lineBreak by a line feed.
HRESULT XmlAddTextElement(XmlDocument& document, const XmlNode& parent, std::u16string_view name,
                          std::u16string_view text, bool lineBreak);
