#pragma once
// A small document object model over libxml2 for the settings documents, presets and node files:
// load from a file or from memory (UTF-8 or UTF-16, with or without a byte-order mark), select
// nodes with XPath relative to a node, build, and save.
//
// Parsing never loads a DTD, never resolves an external entity and never touches the network:
// a reference to an external entity stays an unexpanded reference and reads as no text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/xml/text_file.h"

struct _xmlNode;
struct _xmlDoc;

namespace platform::xml {

enum class NodeType {
    Element,
    Attribute,
    Text,
    CData,
    EntityReference,
    ProcessingInstruction,
    Comment,
    Document,
    DocumentType,
    Other,
};

// Why the last load failed: reason, line and column (1-based) where the parser stopped.
struct ParseError {
    int code = 0;
    int line = 0;
    int column = 0;
    std::u16string reason;
};

class Document;

// A handle to a node of a Document, cheap to copy. It stays valid while its document lives and
// is not reloaded; a null handle answers every query with nothing.
class Node {
public:
    Node() = default;

    bool IsNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const Node&, const Node&) = default;

    NodeType Type() const;
    // Element and attribute names as written (prefix included); "#text", "#cdata-section",
    // "#comment", "#document"; the target of a processing instruction.
    std::u16string Name() const;
    // The node's own value: the text of a text, CDATA, comment or processing-instruction node,
    // the value of an attribute; none for elements and documents.
    std::optional<std::u16string> Value() const;
    // All text below the node, in document order.
    std::u16string Text() const;

    Node Parent() const;
    // Children of elements and of the document; other nodes have none here.
    Node FirstChild() const;
    Node NextSibling() const;
    std::vector<Node> Children() const;

    // Attributes of an element.
    Node Attribute(std::u16string_view name) const;
    std::vector<Node> Attributes() const;

    // XPath 1.0 with this node as context, nodes in document order. E_POINTER on a null node,
    // E_INVALIDARG for an expression that does not parse or does not give a node-set.
    HRESULT SelectNodes(std::u16string_view xpath, std::vector<Node>& nodes) const;
    // The first selected node, or a null handle when there is none or the expression is bad.
    Node SelectSingleNode(std::u16string_view xpath) const;

    // Appends child as the last child of this element or document, moving it when it is
    // already placed. Text never merges into a neighbour, so handles stay valid. E_INVALIDARG
    // for a child of another document, a child that contains this node, a node kind that cannot
    // be a child here, or a second document element.
    HRESULT AppendChild(const Node& child) const;
    // Adds or replaces an attribute of an element; E_INVALIDARG for a bad name or value.
    HRESULT SetAttribute(std::u16string_view name, std::u16string_view value) const;

private:
    friend class Document;
    explicit Node(_xmlNode* node) : node_(node) {}

    _xmlNode* node_ = nullptr;
};

class Document {
public:
    // An empty document, ready to be built or loaded.
    Document();
    ~Document();
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Each load replaces the content (and invalidates its node handles). S_OK when parsed;
    // E_FAIL when the text is not well-formed XML (see LastParseError), the file error as an
    // HRESULT, HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for input above kMaxDocumentBytes.
    // After a failure the document is empty.
    HRESULT LoadFile(const std::filesystem::path& path);
    // Bytes in any encoding the byte-order mark or the declaration names.
    HRESULT LoadBytes(std::string_view bytes);
    // Text already decoded; an encoding named in its declaration is ignored.
    HRESULT LoadText(std::u16string_view text);
    const ParseError& LastParseError() const { return error_; }

    // The document node: the context for absolute and root-relative paths.
    Node AsNode() const;
    // The document element, or a null handle.
    Node Root() const;

    // New nodes belong to this document and are placed with AppendChild; those never placed
    // are freed with the document. E_INVALIDARG for a bad name or for text that XML cannot hold.
    HRESULT CreateElement(std::u16string_view name, Node& element);
    HRESULT CreateTextNode(std::u16string_view text, Node& node);

    // The markup without an XML declaration.
    std::u16string Xml() const;
    // Writes an XML declaration naming the encoding, then the markup.
    HRESULT Save(const std::filesystem::path& path, TextEncoding encoding) const;

private:
    HRESULT Parse(std::string_view bytes, bool ignoreDeclaredEncoding);
    void Replace(_xmlDoc* doc);
    HRESULT Track(_xmlNode* node, Node& out);

    _xmlDoc* doc_ = nullptr;
    std::vector<_xmlNode*> created_;
    ParseError error_;
};

}  // namespace platform::xml
