// The JACK driver as an in-process component: each creation is a new driver object configured
// from its entry in the driver list. Registration lists it as "software\asio\JACK".
#include <dlfcn.h>

#include "platform/com/server.h"
#include "platform/com/static_class_factory.h"
#include "platform/core/guid.h"
#include "platform/devices/asio/jack_driver.h"
#include "platform/registry/registry.h"

namespace {

using platform::asio::CJackAsioDriver;

// The object starts with one reference of its own, and a successful QueryInterface adds the
// caller's. The Release then leaves 1 for the caller, or takes the count from 1 to 0 when the
// interface was refused, so the failure path needs no separate cleanup.
HRESULT CreateDriver(REFIID iid, void** out) {
    auto* driver = new CJackAsioDriver(platform::asio::ReadJackAsioConfig());
    const HRESULT result = driver->QueryInterface(iid, out);
    driver->Release();  // the creation's own reference
    return result;
}

platform::com::StaticClassFactory g_factory{&CreateDriver};

// Each byte becomes one UTF-16 unit. The cast to unsigned char stops a byte such as 0xE9 from
// sign-extending to 0xFFE9 where char is signed.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

const std::u16string kClassKey =
    u"CLSID\\" + platform::FormatGuidW(platform::asio::CLSID_JackAsioDriver);

}  // namespace

TARN_COM_SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out != nullptr) *out = nullptr;
    if (clsid != platform::asio::CLSID_JackAsioDriver) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}
// JACK's threads may still be leaving the driver's callbacks.
TARN_COM_SERVER_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}
TARN_COM_SERVER_EXPORT HRESULT DllRegisterServer() {
    Dl_info info{};
    // Looking up the address of this very function yields the path of the module that contains it,
    // so no install path has to be configured.
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 ||
        info.dli_fname == nullptr) {
        return E_FAIL;
    }
    auto server = platform::RegistryKey::ClassesRoot().Create(kClassKey + u"\\InprocServer32");
    auto entry = platform::RegistryKey::LocalMachine().Create(u"software\\asio\\JACK");
    if (!server || !entry) return E_FAIL;
    if (server.value.SetString(u"", Widen(info.dli_fname)) != 0) return E_FAIL;
    // ReadJackAsioConfig finds the driver's settings by this value, not by the key's name.
    if (entry.value.SetString(u"CLSID", platform::FormatGuidW(
                                            platform::asio::CLSID_JackAsioDriver)) != 0) {
        return E_FAIL;
    }
    return S_OK;
}
// A key that cannot be opened is skipped and the result is still S_OK, so unregistering twice
// succeeds.
TARN_COM_SERVER_EXPORT HRESULT DllUnregisterServer() {
    if (auto list = platform::RegistryKey::LocalMachine().Open(u"software\\asio",
                                                               platform::KEY_ALL_ACCESS)) {
        list.value.DeleteTree(u"JACK");
    }
    if (auto classes =
            platform::RegistryKey::ClassesRoot().Open(u"CLSID", platform::KEY_ALL_ACCESS)) {
        classes.value.DeleteTree(platform::FormatGuidW(platform::asio::CLSID_JackAsioDriver));
    }
    return S_OK;
}
