/*
 * Wraps a document node or a SAX content handler in a reference-counted component object that
 * callers see only as IUnknown. The two public functions go through one template, which builds the
 * object and hands over a single reference. Consumers then query the access interface and read the
 * wrapped value out through a pointer. The shared pointer inside each object ties the life of the
 * underlying data to the object's reference count.
 */
#include "tarn/com/storage/xml_objects.h"

#include <utility>

#include "platform/com/object.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;
using platform::com::InterfaceEntry;
using platform::com::InterfaceMap;
using platform::com::MakeObject;
using platform::com::Object;
using platform::com::ObjectRoot;

class CDomNodeObject : public ObjectRoot, public IXmlDomNodeAccess {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IXmlDomNodeAccess>>;

    CDomNodeObject(platform::xml::Node node, std::shared_ptr<const void> owner)
        : m_node(node), m_owner(std::move(owner)) {}

    HRESULT GetDomNode(platform::xml::Node* pNode) override {
        if (pNode == nullptr) return E_POINTER;
        *pNode = m_node;
        return S_OK;
    }

private:
    platform::xml::Node m_node;
    // Never read. The void type lets any kind of owner be held, and the last Release of the object
    // drops it.
    std::shared_ptr<const void> m_owner;
};

class CContentHandlerObject : public ObjectRoot, public ISaxContentHandlerAccess {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<ISaxContentHandlerAccess>>;

    explicit CContentHandlerObject(std::shared_ptr<platform::xml::SaxContentHandler> handler)
        : m_handler(std::move(handler)) {}

    HRESULT GetContentHandler(platform::xml::SaxContentHandler** ppHandler) override {
        // The pointer handed out is borrowed: no ownership goes with it, so the caller has to keep
        // this object, or another owner of the handler, while using it.
        if (ppHandler == nullptr) return E_POINTER;
        *ppHandler = m_handler.get();
        return m_handler ? S_OK : E_FAIL;
    }

private:
    std::shared_ptr<platform::xml::SaxContentHandler> m_handler;
};

template <typename T, typename... Args>
HRESULT Make(IUnknown** ppObject, Args&&... args) {
    if (ppObject == nullptr) return E_POINTER;
    *ppObject = nullptr;
    // This ComPtr drops its own reference when the function returns. The AddRef below is therefore
    // the caller's reference, and without it the object would be destroyed before the caller could
    // use it.
    ComPtr<Object<T>> object;
    const HRESULT hr = MakeObject<T>(object, std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    *ppObject = object->ControllingUnknown();
    (*ppObject)->AddRef();
    return S_OK;
}

}  // namespace

HRESULT MakeDomNodeObject(platform::xml::Node node, std::shared_ptr<const void> owner,
                          IUnknown** ppObject) {
    return Make<CDomNodeObject>(ppObject, node, std::move(owner));
}

HRESULT MakeContentHandlerObject(std::shared_ptr<platform::xml::SaxContentHandler> handler,
                                 IUnknown** ppObject) {
    // Refused before Make runs, so *ppObject is left as it was here, whereas a failure inside Make
    // leaves it null.
    if (!handler) return E_INVALIDARG;
    return Make<CContentHandlerObject>(ppObject, std::move(handler));
}

}  // namespace tarn::com
