/*
 * Provides a marshaler object that answers IMarshal while refusing the stream work. It has two
 * identities: the inner unknown counts its own references in refs_, while the embedded Marshal
 * forwards its IUnknown calls to the outer object. An aggregating object keeps the inner unknown
 * and passes IMarshal requests to it, so clients holding the result keep the outer object alive.
 */
#include "platform/com/marshal.h"

#include <atomic>
#include <new>

namespace {

// The marshaler: an inner unknown that its outer object holds, and an IMarshal whose IUnknown
// calls go to the outer object. Nothing is ever marshaled between apartments or processes here.
class FreeThreadedMarshaler final : public IUnknown {
public:
    // Without an outer object the marshaler controls itself, and IMarshal references then count in
    // refs_. The constructor only stores the pointer.
    explicit FreeThreadedMarshaler(IUnknown* outer) : marshal_(outer != nullptr ? outer : this) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown) {
            AddRef();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        if (iid == IID_IMarshal) {
            // Counts on the controlling object, not on the inner unknown: with an outer count of 1
            // and refs_ of 1, a successful request leaves 2 and 1. The caller's Release through
            // IMarshal brings the outer count back to 1.
            marshal_.AddRef();
            *out = static_cast<IMarshal*>(&marshal_);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // Acquire-release ordering makes the other threads' earlier use of the object visible
        // before the last Release deletes it.
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

private:
    class Marshal final : public IMarshal {
    public:
        explicit Marshal(IUnknown* controlling) : controlling_(controlling) {}

        HRESULT QueryInterface(REFIID iid, void** out) override {
            return controlling_->QueryInterface(iid, out);
        }
        ULONG AddRef() override { return controlling_->AddRef(); }
        ULONG Release() override { return controlling_->Release(); }

        HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) override {
            // The out value is cleared even though the call fails, so the caller is not left with
            // an unset identifier.
            if (cid != nullptr) *cid = GUID_NULL;
            return E_NOTIMPL;
        }
        HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
            if (size != nullptr) *size = 0;
            return E_NOTIMPL;
        }
        HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override {
            return E_NOTIMPL;
        }
        HRESULT UnmarshalInterface(IStream*, REFIID, void** ppv) override {
            if (ppv != nullptr) *ppv = nullptr;
            return E_NOTIMPL;
        }
        HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
        // Nothing is connected elsewhere, so there is nothing to disconnect.
        HRESULT DisconnectObject(DWORD) override { return S_OK; }

    private:
        IUnknown* const controlling_;  // not counted: the outer object owns this marshaler
    };

    ~FreeThreadedMarshaler() = default;

    std::atomic<ULONG> refs_{1};
    Marshal marshal_;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** ppunkMarshal) {
    // The new object starts with a count of 1, which passes to the caller without another AddRef.
    // When allocation fails, the out pointer is null.
    if (ppunkMarshal == nullptr) return E_INVALIDARG;
    *ppunkMarshal = new (std::nothrow) FreeThreadedMarshaler(outer);
    return *ppunkMarshal != nullptr ? S_OK : E_OUTOFMEMORY;
}
