// The simulated driver as an in-process component. The server holds at most one driver object:
// every creation while it lives hands out the same one, so a test that creates it first (and
// asks it for IID_ISimulatedAsioDriver) configures and steps the driver a host loads later.
#include <mutex>

#include "platform/com/server.h"
#include "platform/com/static_class_factory.h"
#include "platform/devices/asio/simulated_driver.h"

namespace {

using platform::asio::CSimulatedAsioDriver;

std::recursive_mutex g_lock;
CSimulatedAsioDriver* g_driver = nullptr;

void Forget() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_driver = nullptr;
}

HRESULT CreateDriver(REFIID iid, void** out) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (g_driver == nullptr) {
        g_driver = new CSimulatedAsioDriver();
        g_driver->onFinalRelease = &Forget;
        const HRESULT result = g_driver->QueryInterface(iid, out);
        g_driver->Release();  // the creation's own reference
        return result;
    }
    return g_driver->QueryInterface(iid, out);
}

platform::com::StaticClassFactory g_factory{&CreateDriver};

}  // namespace

TARN_COM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID iid, void** out) {
    return g_factory.QueryInterface(iid, out);
}
// The server stays loaded: a driver's callbacks may still be on their way out of it.
TARN_COM_SERVER_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
TARN_COM_SERVER_EXPORT HRESULT DllRegisterServer() {
    return E_NOTIMPL;
}
TARN_COM_SERVER_EXPORT HRESULT DllUnregisterServer() {
    return E_NOTIMPL;
}
