/*
 * Turns SAX-style calls into XML text in output_, checking names, text and nesting before writing,
 * so a refused call leaves the output as it was. A start tag stays without its closing bracket
 * until content or the end tag arrives, which lets an element without content end in "/>". The
 * open_ stack ties the calls together: its top gives the name the end tag must match and the kind
 * of content seen, and its size gives the indentation depth.
 */
#include "platform/xml/sax_writer.h"

#include "platform/xml/chars.h"

namespace platform::xml {
namespace {

// A carriage return is written as a reference so that reading does not turn it into a line
// feed; in attribute values tab and line feed too, which reading would turn into blanks.
void AppendEscaped(std::u16string& out, std::u16string_view text, bool attribute) {
    for (const char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            // Escaped everywhere because "]]>" may not stand in character data.
            case u'>':
                out += u"&gt;";
                break;
            case u'\r':
                out += u"&#13;";
                break;
            case u'"':
                if (attribute)
                    out += u"&quot;";
                else
                    out += c;
                break;
            case u'\t':
                if (attribute)
                    out += u"&#9;";
                else
                    out += c;
                break;
            case u'\n':
                if (attribute)
                    out += u"&#10;";
                else
                    out += c;
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

HRESULT SaxAttributes::Add(std::u16string_view name, std::u16string_view value) {
    if (!IsXmlName(name) || !IsXmlText(value)) return E_INVALIDARG;
    for (const auto& item : items_) {
        // Qualified names are compared whole, so a:id and b:id can stand together.
        if (item.first == name) return E_INVALIDARG;
    }
    items_.emplace_back(name, value);
    return S_OK;
}

HRESULT SaxWriter::SetVersion(std::u16string_view version) {
    if (version.empty()) return E_INVALIDARG;
    for (const char16_t c : version) {
        if (!((c >= u'0' && c <= u'9') || c == u'.')) return E_INVALIDARG;
    }
    version_ = version;
    return S_OK;
}

HRESULT SaxWriter::SetEncoding(std::u16string_view encoding) {
    // EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*
    if (encoding.empty()) return E_INVALIDARG;
    for (std::size_t i = 0; i < encoding.size(); ++i) {
        const char16_t c = encoding[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        // Digits and marks pass only after the first place: "UTF-16" is accepted, "8859-1" fails
        // at i = 0.
        if (!(letter || (i > 0 && other))) return E_INVALIDARG;
    }
    encoding_ = encoding;
    return S_OK;
}

// The declaration settings and the indent flag survive, so a writer can be used again with them.
void SaxWriter::Reset() {
    output_.clear();
    open_.clear();
    startTagOpen_ = false;
    rootDone_ = false;
    wroteAnything_ = false;
}

void SaxWriter::CloseStartTag() {
    if (startTagOpen_) {
        output_ += u'>';
        startTagOpen_ = false;
    }
}

void SaxWriter::NewLine(std::size_t depth) {
    output_ += u'\n';
    output_.append(depth, u'\t');
}

HRESULT SaxWriter::StartDocument() {
    Reset();
    output_ = u"<?xml version=\"" + version_ + u"\" encoding=\"" + encoding_ + u"\"";
    if (standalone_) output_ += u" standalone=\"yes\"";
    output_ += u"?>";
    // Counts as output, so an indented root element starts on the line after the declaration.
    wroteAnything_ = true;
    return S_OK;
}

HRESULT SaxWriter::EndDocument() {
    return open_.empty() ? S_OK : E_UNEXPECTED;
}

HRESULT SaxWriter::StartElement(std::u16string_view name, const SaxAttributes* attributes) {
    if (!IsXmlName(name)) return E_INVALIDARG;
    if (open_.empty() && rootDone_) return E_UNEXPECTED;

    CloseStartTag();
    if (!open_.empty()) {
        Open& parent = open_.back();
        // The new element is not on the stack yet, so the size is its own depth: with only the
        // root open, the child gets one tab.
        if (indent_ && !parent.hasText) NewLine(open_.size());
        parent.hasElements = true;
    } else if (indent_ && wroteAnything_) {
        NewLine(0);
    }

    output_ += u'<';
    output_ += name;
    if (attributes != nullptr) {
        for (std::size_t i = 0; i < attributes->Count(); ++i) {
            output_ += u' ';
            output_ += attributes->Name(i);
            output_ += u"=\"";
            AppendEscaped(output_, attributes->Value(i), true);
            output_ += u'"';
        }
    }
    startTagOpen_ = true;
    wroteAnything_ = true;
    open_.push_back(Open{std::u16string(name)});
    return S_OK;
}

HRESULT SaxWriter::EndElement(std::u16string_view name) {
    if (open_.empty()) return E_UNEXPECTED;
    if (open_.back().name != name) return E_INVALIDARG;

    // This reference dies with pop_back, so its flags are read before that.
    const Open& element = open_.back();
    if (startTagOpen_) {
        output_ += u"/>";
        startTagOpen_ = false;
    } else {
        // The element is still on the stack, so its own depth is one less than the size: the
        // root's end tag gets no tab.
        if (indent_ && element.hasElements && !element.hasText) NewLine(open_.size() - 1);
        output_ += u"</";
        output_ += name;
        output_ += u'>';
    }
    open_.pop_back();
    if (open_.empty()) rootDone_ = true;
    return S_OK;
}

HRESULT SaxWriter::Characters(std::u16string_view text) {
    if (!IsXmlText(text)) return E_INVALIDARG;
    if (open_.empty()) {
        // Only blanks may stand outside the document element.
        if (!IsXmlBlank(text)) return E_UNEXPECTED;
        output_ += text;
        return S_OK;
    }
    CloseStartTag();
    // Even empty text counts: the element then ends with a separate end tag, not "/>", and its
    // direct children are no longer indented.
    open_.back().hasText = true;
    AppendEscaped(output_, text, false);
    wroteAnything_ = true;
    return S_OK;
}

}  // namespace platform::xml
