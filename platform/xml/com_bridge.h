#pragma once
// How a component hands a document node or a SAX content handler across a component interface:
// the receiver gets an IUnknown and asks it for one of these. The node stays valid while the
// object that handed it out is held; the handler while that object is held.

#include "platform/com/unknown.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"

// An object that stands for one node of a document.
class IXmlDomNodeAccess : public IUnknown {
public:
    // E_POINTER for a null out pointer.
    virtual HRESULT GetDomNode(platform::xml::Node* pNode) = 0;

protected:
    ~IXmlDomNodeAccess() = default;
};
// {264662BA-3574-4C73-97AF-F360B7FB66B7}
inline constexpr IID IID_IXmlDomNodeAccess{
    0x264662BA, 0x3574, 0x4C73, {0x97, 0xAF, 0xF3, 0x60, 0xB7, 0xFB, 0x66, 0xB7}};
TARN_DECLARE_IID(IXmlDomNodeAccess, IID_IXmlDomNodeAccess);

// An object that stands for a SAX content handler (a writer, or a host's own handler).
class ISaxContentHandlerAccess : public IUnknown {
public:
    // The handler, owned by the object; E_POINTER for a null out pointer.
    virtual HRESULT GetContentHandler(platform::xml::SaxContentHandler** ppHandler) = 0;

protected:
    ~ISaxContentHandlerAccess() = default;
};
// {A6109EF0-D1F0-4F7C-8298-C9DF209AD302}
inline constexpr IID IID_ISaxContentHandlerAccess{
    0xA6109EF0, 0xD1F0, 0x4F7C, {0x82, 0x98, 0xC9, 0xDF, 0x20, 0x9A, 0xD3, 0x02}};
TARN_DECLARE_IID(ISaxContentHandlerAccess, IID_ISaxContentHandlerAccess);
