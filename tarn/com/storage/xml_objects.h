#pragma once
// Component objects over a document node and over a SAX content handler, handed to pages and
// hosts as IUnknown (platform/xml/com_bridge.h).

#include <memory>

#include "platform/com/unknown.h"
#include "platform/xml/com_bridge.h"

namespace tarn::com {

// An object for `node`; `owner` keeps its document alive as long as the object lives.
HRESULT MakeDomNodeObject(platform::xml::Node node, std::shared_ptr<const void> owner,
                          IUnknown** ppObject);

// An object for `handler`, which it shares.
HRESULT MakeContentHandlerObject(std::shared_ptr<platform::xml::SaxContentHandler> handler,
                                 IUnknown** ppObject);

}  // namespace tarn::com
