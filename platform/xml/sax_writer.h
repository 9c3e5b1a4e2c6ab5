#pragma once
// SAX-style writing: a content handler interface that persistence code writes elements into,
// an attribute list for start tags, and a writer that turns the calls into XML text in memory.
//
// Every element is named by its qualified name alone (no namespace processing).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/hresult.h"

namespace platform::xml {

// The attributes of one start tag, in the order they were added.
class SaxAttributes {
public:
    // E_INVALIDARG for a name that is not an XML name, a name already present or a value that
    // XML cannot hold.
    HRESULT Add(std::u16string_view name, std::u16string_view value);
    void Clear() { items_.clear(); }

    std::size_t Count() const { return items_.size(); }
    const std::u16string& Name(std::size_t index) const { return items_.at(index).first; }
    const std::u16string& Value(std::size_t index) const { return items_.at(index).second; }

private:
    std::vector<std::pair<std::u16string, std::u16string>> items_;
};

// What a SAX producer calls. Handlers may be the host's own; every call answers an HRESULT
// and a producer stops at the first failure.
class SaxContentHandler {
public:
    virtual HRESULT StartDocument() = 0;
    virtual HRESULT EndDocument() = 0;
    // attributes may be null for none.
    virtual HRESULT StartElement(std::u16string_view name, const SaxAttributes* attributes) = 0;
    virtual HRESULT EndElement(std::u16string_view name) = 0;
    virtual HRESULT Characters(std::u16string_view text) = 0;

protected:
    ~SaxContentHandler() = default;
};

// Writes well-formed XML into a UTF-16 string. Calls that would break the document (a
// mismatched end tag, a second document element, text outside it, a bad name, a character XML
// cannot hold) are refused with E_INVALIDARG or E_UNEXPECTED and write nothing.
//
// With indentation each element starts on a new line, one tab deeper than its parent, except
// inside an element that holds text, whose content is written exactly as given.
class SaxWriter final : public SaxContentHandler {
public:
    SaxWriter() = default;
    ~SaxWriter() = default;

    // Declaration settings, used by StartDocument. Version: digits and dots; encoding: an
    // encoding name. E_INVALIDARG otherwise.
    HRESULT SetVersion(std::u16string_view version);
    HRESULT SetEncoding(std::u16string_view encoding);
    void SetStandalone(bool standalone) { standalone_ = standalone; }
    void SetIndent(bool indent) { indent_ = indent; }

    // The text written so far.
    const std::u16string& Output() const { return output_; }
    // Empties the output and forgets any open elements.
    void Reset();

    // Starts a new document: the output restarts with the XML declaration
    // (version, encoding, and standalone="yes" when set).
    HRESULT StartDocument() override;
    // E_UNEXPECTED while an element is still open.
    HRESULT EndDocument() override;
    HRESULT StartElement(std::u16string_view name, const SaxAttributes* attributes) override;
    HRESULT EndElement(std::u16string_view name) override;
    HRESULT Characters(std::u16string_view text) override;

private:
    struct Open {
        std::u16string name;
        bool hasElements = false;
        bool hasText = false;
    };

    void CloseStartTag();
    void NewLine(std::size_t depth);

    std::u16string version_ = u"1.0";
    std::u16string encoding_ = u"UTF-16";
    bool standalone_ = false;
    bool indent_ = false;

    std::u16string output_;
    std::vector<Open> open_;
    bool startTagOpen_ = false;
    bool rootDone_ = false;
    bool wroteAnything_ = false;
};

}  // namespace platform::xml
