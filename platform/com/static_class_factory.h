#pragma once
// The class object of a server that stays loaded (its DllCanUnloadNow answers S_FALSE): one
// static object that counts no references and takes no module lock. It refuses aggregation and
// leaves each creation to a function.
//
//   HRESULT CreateDriver(REFIID iid, void** out);
//   platform::com::StaticClassFactory g_factory{&CreateDriver};
//   TARN_COM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID iid, void** out) {
//       return g_factory.QueryInterface(iid, out);
//   }

#include "platform/com/runtime.h"

namespace platform::com {

class StaticClassFactory final : public IClassFactory {
public:
    // Makes an object and answers it as `iid` in `out`, which is null on the call.
    using Create = HRESULT (*)(REFIID iid, void** out);

    explicit StaticClassFactory(Create create) : create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    const Create create_;
};

}  // namespace platform::com
