/*
 * Puts a UTF-16 interface over a libxml2 tree. Document owns the tree along with the nodes it has
 * created, and Node values wrap pointers into it, so they go stale when the document loads again
 * or dies. New nodes are made and tracked by Document and then placed with AppendChild; those
 * still without a parent are freed when the tree is replaced. Loading reads bytes, parses them and
 * swaps the result in, while saving serialises the tree behind a declaration of its own.
 */
#include "platform/xml/document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <climits>
#include <memory>
#include <utility>

#include "platform/core/wstring.h"
#include "platform/xml/chars.h"
#include "platform/xml/libxml.h"

namespace platform::xml {
namespace {

// No network, no DTD loading, no entity substitution (so no external entity is ever read);
// CDATA merges into text so that a node's text reads whole; diagnostics go to ParseError,
// never to standard error.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The result points into the string, which must outlive its use; that is why callers keep the
// converted text in a named local.
const xmlChar* AsXml(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::u16string FromXml(const xmlChar* s) {
    if (s == nullptr) return {};
    return Utf8ToUtf16(reinterpret_cast<const char*>(s));
}

struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

std::u16string Content(const xmlNode* node) {
    // libxml2 returns a fresh copy, freed here after conversion.
    const XmlString content(xmlNodeGetContent(node));
    return FromXml(content.get());
}

std::u16string QualifiedName(const xmlNode* node) {
    std::u16string name;
    // Elements and attributes share the layout up to ns only for these two kinds.
    const xmlNs* ns = nullptr;
    if (node->type == XML_ELEMENT_NODE) ns = node->ns;
    if (node->type == XML_ATTRIBUTE_NODE) ns = reinterpret_cast<const xmlAttr*>(node)->ns;
    // A default namespace has no prefix, so such a node keeps its bare name; with prefix "a" it
    // reads "a:name".
    if (ns != nullptr && ns->prefix != nullptr) {
        name = FromXml(ns->prefix);
        name += u':';
    }
    name += FromXml(node->name);
    return name;
}

// Asks about the kind of node, not whether children exist: an empty element answers true.
// Attributes answer false although libxml2 hangs their text below them as children.
bool HasChildren(const xmlNode* node) {
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE;
}

bool IsAncestorOrSelf(const xmlNode* candidate, const xmlNode* node) {
    for (const xmlNode* n = node; n != nullptr; n = n->parent) {
        if (n == candidate) return true;
    }
    return false;
}

// Takes the place of libxml2's own handler, which would print to standard error.
void IgnoreXPathError(void*, xmlErrorPtr) {}

// A created node that has a parent is freed with the tree it hangs in, so only parentless ones are
// freed here. If B was appended to an unplaced A, A is the one root and takes B with it.
void FreeUnplaced(std::vector<xmlNode*>& created) {
    // Decide before freeing anything: a freed subtree may hold later entries of the list.
    std::vector<xmlNode*> roots;
    for (xmlNode* n : created) {
        if (n->parent == nullptr) roots.push_back(n);
    }
    for (xmlNode* n : roots) xmlFreeNode(n);
    created.clear();
}

}  // namespace

// ---- Node ----------------------------------------------------------------------------------

NodeType Node::Type() const {
    if (node_ == nullptr) return NodeType::Other;
    switch (node_->type) {
        case XML_ELEMENT_NODE:
            return NodeType::Element;
        case XML_ATTRIBUTE_NODE:
            return NodeType::Attribute;
        case XML_TEXT_NODE:
            return NodeType::Text;
        case XML_CDATA_SECTION_NODE:
            return NodeType::CData;
        case XML_ENTITY_REF_NODE:
            return NodeType::EntityReference;
        case XML_PI_NODE:
            return NodeType::ProcessingInstruction;
        case XML_COMMENT_NODE:
            return NodeType::Comment;
        case XML_DOCUMENT_NODE:
            return NodeType::Document;
        case XML_DTD_NODE:
            return NodeType::DocumentType;
        default:
            return NodeType::Other;
    }
}

std::u16string Node::Name() const {
    if (node_ == nullptr) return {};
    switch (node_->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE:
            return QualifiedName(node_);
        case XML_TEXT_NODE:
            return u"#text";
        case XML_CDATA_SECTION_NODE:
            return u"#cdata-section";
        case XML_COMMENT_NODE:
            return u"#comment";
        case XML_DOCUMENT_NODE:
            return u"#document";
        default:
            // For a processing instruction this is its target.
            return FromXml(node_->name);
    }
}

// No value and an empty value differ: an element gives nullopt, an empty comment an empty string.
std::optional<std::u16string> Node::Value() const {
    if (node_ == nullptr) return std::nullopt;
    switch (node_->type) {
        case XML_ATTRIBUTE_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return Content(node_);
        default:
            return std::nullopt;
    }
}

std::u16string Node::Text() const {
    if (node_ == nullptr) return {};
    // Elements and documents count here too, with the text of everything below them:
    // <a>x<b>y</b></a> gives "xy".
    return Content(node_);
}

Node Node::Parent() const {
    return node_ == nullptr ? Node() : Node(node_->parent);
}

Node Node::FirstChild() const {
    if (node_ == nullptr || !HasChildren(node_)) return Node();
    return Node(node_->children);
}

Node Node::NextSibling() const {
    // In libxml2 an attribute's next link leads to the next attribute, which is not a sibling in
    // the tree.
    if (node_ == nullptr || node_->type == XML_ATTRIBUTE_NODE) return Node();
    return Node(node_->next);
}

std::vector<Node> Node::Children() const {
    std::vector<Node> children;
    for (Node c = FirstChild(); c; c = c.NextSibling()) children.push_back(c);
    return children;
}

Node Node::Attribute(std::u16string_view name) const {
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return Node();
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
        auto* n = reinterpret_cast<xmlNode*>(a);
        // Compares the name as spelled, prefix included, and not the namespace behind it.
        if (QualifiedName(n) == name) return Node(n);
    }
    return Node();
}

std::vector<Node> Node::Attributes() const {
    std::vector<Node> attributes;
    if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return attributes;
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next)
        attributes.push_back(Node(reinterpret_cast<xmlNode*>(a)));
    return attributes;
}

HRESULT Node::SelectNodes(std::u16string_view xpath, std::vector<Node>& nodes) const {
    if (node_ == nullptr) return E_POINTER;
    if (node_->doc == nullptr) return E_UNEXPECTED;
    const std::string expression = Utf16ToUtf8(xpath);

    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> context(
        xmlXPathNewContext(node_->doc), &xmlXPathFreeContext);
    if (!context) return E_OUTOFMEMORY;
    // Relative expressions start at this node; absolute ones still start at the document.
    context->node = node_;
    context->error = &IgnoreXPathError;

    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(AsXml(expression), context.get()), &xmlXPathFreeObject);
    // An expression that cannot be evaluated and one that gives a number or string, such as
    // count(*), are refused alike.
    if (!result || result->type != XPATH_NODESET) return E_INVALIDARG;

    std::vector<Node> found;
    if (result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlNode* n = result->nodesetval->nodeTab[i];
            // Namespace nodes are copies that die with the result; they have no place here.
            if (n == nullptr || n->type == XML_NAMESPACE_DECL) continue;
            found.push_back(Node(n));
        }
    }
    // The caller's list changes only on success. No match is also a success, with an empty list.
    nodes = std::move(found);
    return S_OK;
}

Node Node::SelectSingleNode(std::u16string_view xpath) const {
    std::vector<Node> nodes;
    // A bad expression and no match both come back as an empty node.
    if (FAILED(SelectNodes(xpath, nodes)) || nodes.empty()) return Node();
    return nodes.front();
}

HRESULT Node::AppendChild(const Node& child) const {
    if (node_ == nullptr || child.node_ == nullptr) return E_POINTER;
    xmlNode* parent = node_;
    xmlNode* c = child.node_;
    // Both nodes must be of one document, since that document frees them and may hold their names.
    if (!HasChildren(parent) || c->doc != parent->doc) return E_INVALIDARG;
    switch (c->type) {
        case XML_ELEMENT_NODE:
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        default:
            return E_INVALIDARG;
    }
    // Placing a node under itself or its own descendant would close a loop in the tree.
    if (IsAncestorOrSelf(c, parent)) return E_INVALIDARG;
    if (parent->type == XML_DOCUMENT_NODE) {
        if (c->type == XML_ELEMENT_NODE) {
            const xmlNode* root = xmlDocGetRootElement(parent->doc);
            // A document has one root element. Appending the present root again is allowed and
            // moves it to the end.
            if (root != nullptr && root != c) return E_INVALIDARG;
        } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            // Outside the root element XML allows only white space as text.
            if (!IsXmlBlank(Content(c))) return E_INVALIDARG;
        }
    }

    // Takes the node out of its old place, so appending also moves. This has to come before
    // parent->last is read: if the node is already the last child, it would otherwise become its
    // own predecessor.
    xmlUnlinkNode(c);
    // Linked by hand: xmlAddChild merges text into a neighbour and frees it, which would leave
    // the caller's handle dangling.
    c->parent = parent;
    c->next = nullptr;
    c->prev = parent->last;
    if (parent->last != nullptr)
        parent->last->next = c;
    else
        parent->children = c;
    parent->last = c;
    return S_OK;
}

HRESULT Node::SetAttribute(std::u16string_view name, std::u16string_view value) const {
    if (node_ == nullptr) return E_POINTER;
    if (node_->type != XML_ELEMENT_NODE || !IsXmlName(name) || !IsXmlText(value))
        return E_INVALIDARG;
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
        if (QualifiedName(reinterpret_cast<xmlNode*>(a)) == name) {
            // This frees the attribute, so the loop must stop here and Node values for it go
            // stale. The new one is added at the end, which changes the order of the attributes.
            xmlRemoveProp(a);
            break;
        }
    }
    const std::string n = Utf16ToUtf8(name);
    const std::string v = Utf16ToUtf8(value);
    return xmlNewProp(node_, AsXml(n), AsXml(v)) != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- Document ------------------------------------------------------------------------------

Document::Document() {
    InitLibxml();
    // Starting with an empty document lets nodes be created without loading first. It is null if
    // memory runs out, which the other methods check for.
    doc_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
}

Document::~Document() {
    Replace(nullptr);
}

Document::Document(Document&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)),
      created_(std::move(other.created_)),
      error_(std::move(other.error_)) {
    // Two documents must never list the same node, or it would be freed twice.
    other.created_.clear();
}

Document& Document::operator=(Document&& other) noexcept {
    // Without this check, assigning a document to itself would free its own tree first.
    if (this != &other) {
        Replace(nullptr);
        doc_ = std::exchange(other.doc_, nullptr);
        created_ = std::move(other.created_);
        other.created_.clear();
        error_ = std::move(other.error_);
    }
    return *this;
}

void Document::Replace(_xmlDoc* doc) {
    // Must come before the tree is freed: it reads the parent of each created node, including
    // those placed in the tree.
    FreeUnplaced(created_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = doc;
}

HRESULT Document::LoadFile(const std::filesystem::path& path) {
    // Read here rather than by libxml2, which would take a name such as "http://..." as a URL.
    std::string bytes;
    const HRESULT hr = ReadFileBytes(path, bytes);
    if (FAILED(hr)) {
        // A file that cannot be read leaves an empty document, not the previous one.
        Replace(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        error_ = ParseError{};
        return hr;
    }
    return Parse(bytes, false);
}

HRESULT Document::LoadBytes(std::string_view bytes) {
    return Parse(bytes, false);
}

HRESULT Document::LoadText(std::u16string_view text) {
    // A mark already in the text is dropped so that the encoded bytes do not start with two.
    if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
    // Handed over as UTF-16 with its mark; the declaration's encoding no longer applies.
    return Parse(EncodeText(text, TextEncoding::Utf16), true);
}

HRESULT Document::Parse(std::string_view bytes, bool ignoreDeclaredEncoding) {
    InitLibxml();
    error_ = ParseError{};
    // The old tree goes before parsing starts, so every failure below leaves an empty document and
    // nodes from the previous one are stale either way.
    Replace(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    // libxml2 takes the length as an int, so the second test keeps the cast below from
    // overflowing.
    if (bytes.size() > kMaxDocumentBytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error_.reason = u"document too large";
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }

    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(
        xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())),
        &xmlFreeParserCtxt);
    if (!ctxt) {
        // An empty buffer gets no context either.
        error_.reason = bytes.empty() ? u"document is empty" : u"out of memory";
        return bytes.empty() ? E_FAIL : E_OUTOFMEMORY;
    }
    xmlCtxtUseOptions(ctxt.get(),
                      kParseOptions | (ignoreDeclaredEncoding ? XML_PARSE_IGNORE_ENC : 0));
    // Whatever process-wide defaults someone else set, this parse loads and substitutes nothing.
    ctxt->loadsubset = 0;
    ctxt->replaceEntities = 0;
    ctxt->validate = 0;

    xmlParseDocument(ctxt.get());
    xmlDoc* doc = ctxt->myDoc;
    // Freeing the context does not free the tree, so from here on this function owns it and must
    // either free it or hand it to Replace.
    ctxt->myDoc = nullptr;
    if (!ctxt->wellFormed || doc == nullptr) {
        // Malformed input can still leave a partial tree.
        if (doc != nullptr) xmlFreeDoc(doc);
        const xmlError& e = ctxt->lastError;
        // A failed parse never reports code 0, even when libxml2 recorded none.
        error_.code = e.code != 0 ? e.code : -1;
        error_.line = e.line;
        // The libxml2 parser puts the column in int2.
        error_.column = e.int2;
        error_.reason = FromXml(reinterpret_cast<const xmlChar*>(e.message));
        // libxml2 ends its messages with a line break.
        while (!error_.reason.empty() &&
               (error_.reason.back() == u'\n' || error_.reason.back() == u' '))
            error_.reason.pop_back();
        if (error_.reason.empty()) error_.reason = u"not well-formed";
        return E_FAIL;
    }
    Replace(doc);
    return S_OK;
}

Node Document::AsNode() const {
    // An xmlDoc starts with the same fields as an xmlNode, which is what lets the document be
    // walked as a node.
    return Node(reinterpret_cast<xmlNode*>(doc_));
}

Node Document::Root() const {
    return doc_ == nullptr ? Node() : Node(xmlDocGetRootElement(doc_));
}

// Takes over the new node at once: if it cannot be listed, it is freed here. The out parameter is
// set only on success.
HRESULT Document::Track(_xmlNode* node, Node& out) {
    if (node == nullptr) return E_OUTOFMEMORY;
    try {
        created_.push_back(node);
    } catch (...) {
        xmlFreeNode(node);
        return E_OUTOFMEMORY;
    }
    out = Node(node);
    return S_OK;
}

HRESULT Document::CreateElement(std::u16string_view name, Node& element) {
    if (doc_ == nullptr) return E_OUTOFMEMORY;
    if (!IsXmlName(name)) return E_INVALIDARG;
    const std::string n = Utf16ToUtf8(name);
    // The name is stored whole, with any prefix left in it and no namespace attached.
    return Track(xmlNewDocNode(doc_, nullptr, AsXml(n), nullptr), element);
}

HRESULT Document::CreateTextNode(std::u16string_view text, Node& node) {
    if (doc_ == nullptr) return E_OUTOFMEMORY;
    if (!IsXmlText(text)) return E_INVALIDARG;
    const std::string t = Utf16ToUtf8(text);
    if (t.size() > static_cast<std::size_t>(INT_MAX)) return E_INVALIDARG;
    // The text is taken literally, not as markup: an "&" stays one character and is escaped on
    // output.
    return Track(xmlNewDocTextLen(doc_, AsXml(t), static_cast<int>(t.size())), node);
}

std::u16string Document::Xml() const {
    if (doc_ == nullptr) return {};
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), &xmlBufferFree);
    if (!buffer) return {};
    // The declaration is left out because Save writes its own, and UTF-8 is what FromXml expects.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
    if (save == nullptr) return {};
    xmlSaveDoc(save, doc_);
    // Closing flushes the output, so the buffer is complete only after this.
    xmlSaveClose(save);
    return FromXml(xmlBufferContent(buffer.get()));
}

HRESULT Document::Save(const std::filesystem::path& path, TextEncoding encoding) const {
    if (doc_ == nullptr) return E_OUTOFMEMORY;
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"";
    // The declared encoding has to match the one the file is written in.
    text += encoding == TextEncoding::Utf16 ? u"UTF-16" : u"UTF-8";
    // Only an explicit "yes" is carried over; any other state writes no standalone attribute.
    text += doc_->standalone == 1 ? u"\" standalone=\"yes\"?>\n" : u"\"?>\n";
    text += Xml();
    return WriteTextFile(path, text, encoding);
}

}  // namespace platform::xml
