#include "platform/com/runtime.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/server_entry_points.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"

namespace {

using platform::RegistryKey;
using platform::com::DllCanUnloadNowFn;
using platform::com::DllGetClassObjectFn;

// A version-independent ProgID names its current version through CurVer; a chain longer than
// this is a loop.
constexpr int kMaxCurVerHops = 8;

// How long a server must stay unused before CoFreeUnusedLibraries unloads it.
constexpr std::chrono::milliseconds kDefaultUnloadDelay = std::chrono::minutes(10);
constexpr DWORD kDefaultDelay = 0xFFFFFFFF;  // INFINITE

thread_local ULONG t_initCount = 0;

HRESULT FromException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// A server loaded by the runtime.
struct Library {
    std::string path;
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;  // null: kept loaded
    int calls = 0;  // calls into the server in progress; it is not unloaded under them
    // When DllCanUnloadNow first agreed with no call in progress since; unset while in use.
    std::optional<std::chrono::steady_clock::time_point> idleSince;
};

struct Libraries {
    std::mutex mutex;
    std::vector<std::unique_ptr<Library>> loaded;
};

// Never destroyed: hosts may release objects from their own static destructors.
Libraries& TheLibraries() {
    static auto* libraries = new Libraries;
    return *libraries;
}

// One call in progress into a loaded server.
class LibraryCall {
public:
    LibraryCall() = default;
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
    ~LibraryCall() {
        if (library_ == nullptr) return;
        std::lock_guard lock(TheLibraries().mutex);
        --library_->calls;
    }

    // Finds the server loaded from path, or loads it.
    HRESULT Begin(const std::string& path) {
        Libraries& libs = TheLibraries();
        {
            std::lock_guard lock(libs.mutex);
            for (const auto& lib : libs.loaded) {
                if (lib->path == path) {
                    ++lib->calls;
                    lib->idleSince.reset();
                    library_ = lib.get();
                    return S_OK;
                }
            }
        }
        // Loaded without the lock: the library's start-up may use the runtime itself.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            std::fprintf(stderr, "component runtime: cannot load %s: %s\n", path.c_str(),
                         why != nullptr ? why : "unknown error");
            return CO_E_DLLNOTFOUND;
        }
        auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
            ::dlsym(handle, platform::com::kDllGetClassObject));
        if (getClassObject == nullptr) {
            std::fprintf(stderr, "component runtime: %s does not export %s\n", path.c_str(),
                         platform::com::kDllGetClassObject);
            ::dlclose(handle);
            return CO_E_ERRORINDLL;
        }
        auto canUnloadNow =
            reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, platform::com::kDllCanUnloadNow));

        bool extra = false;
        try {
            std::lock_guard lock(libs.mutex);
            for (const auto& lib : libs.loaded) {
                // Loaded meanwhile, or the same file under another name.
                if (lib->handle == handle) {
                    ++lib->calls;
                    lib->idleSince.reset();
                    library_ = lib.get();
                    extra = true;
                    break;
                }
            }
            if (!extra) {
                auto lib = std::make_unique<Library>();
                lib->path = path;
                lib->handle = handle;
                lib->getClassObject = getClassObject;
                lib->canUnloadNow = canUnloadNow;
                lib->calls = 1;
                library_ = lib.get();
                libs.loaded.push_back(std::move(lib));
            }
        } catch (...) {
            ::dlclose(handle);
            return FromException();
        }
        if (extra) ::dlclose(handle);
        return S_OK;
    }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
        return library_->getClassObject(clsid, iid, out);
    }

private:
    Library* library_ = nullptr;
};

HRESULT FromLookup(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return S_OK;
        case ERROR_FILE_NOT_FOUND:
            return REGDB_E_CLASSNOTREG;
        case ERROR_INVALID_DATA:
            return REGDB_E_INVALIDVALUE;
        default:
            return REGDB_E_READREGDB;
    }
}

// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, which must be an absolute path: a bare name
// would let the loader's search path choose the library.
HRESULT InprocServerPath(REFCLSID clsid, std::string& path) {
    const auto key = RegistryKey::ClassesRoot().Open(
        u"CLSID\\" + platform::FormatGuidW(clsid) + u"\\InprocServer32", platform::KEY_READ);
    if (!key) return FromLookup(key.error);
    const auto value = key.value.QueryString(u"");
    if (!value) return FromLookup(value.error);
    if (value.value.empty()) return REGDB_E_CLASSNOTREG;
    path = platform::Utf16ToUtf8(value.value);
    if (path.front() != '/') {
        std::fprintf(stderr,
                     "component runtime: class %s is registered with the relative path \"%s\"; "
                     "only an absolute path is loaded\n",
                     platform::FormatGuid(clsid).c_str(), path.c_str());
        return REGDB_E_INVALIDVALUE;
    }
    return S_OK;
}

// The default value of HKEY_CLASSES_ROOT\<progId>\<sub>.
platform::RegResult<std::u16string> ProgIdValue(const std::u16string& progId,
                                                std::u16string_view sub) {
    const auto key =
        RegistryKey::ClassesRoot().Open(progId + u"\\" + std::u16string(sub), platform::KEY_READ);
    if (!key) return {key.error, {}};
    return key.value.QueryString(u"");
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    constexpr DWORD kKnown =
        COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (reserved != nullptr || (coInit & ~kKnown) != 0) return E_INVALIDARG;
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, void* /*serverInfo*/, REFIID riid,
                         void** ppv) {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    try {
        std::string path;
        HRESULT hr = InprocServerPath(rclsid, path);
        if (FAILED(hr)) return hr;
        LibraryCall call;
        hr = call.Begin(path);
        if (FAILED(hr)) return hr;
        return call.GetClassObject(rclsid, riid, ppv);
    } catch (...) {
        return FromException();
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsContext, REFIID riid,
                         void** ppv) {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, clsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_UNEXPECTED;  // a server that answered success with nothing
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    *clsid = GUID_NULL;
    // A name the registry refuses, or a value of another type, is a bad class string too.
    const auto fromLookup = [](DWORD error) {
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_PARAMETER ||
                       error == ERROR_INVALID_DATA
                   ? CO_E_CLASSSTRING
                   : REGDB_E_READREGDB;
    };
    try {
        std::u16string name(progId, platform::WcsLen(progId));
        for (int hop = 0; hop <= kMaxCurVerHops; ++hop) {
            // A backslash would reach into another key than the ProgID's own.
            if (name.empty() || name.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
            const auto registered = ProgIdValue(name, u"CLSID");
            if (registered) {
                const auto parsed = platform::ParseGuid(registered.value);
                if (!parsed) return CO_E_CLASSSTRING;
                *clsid = *parsed;
                return S_OK;
            }
            if (registered.error != ERROR_FILE_NOT_FOUND) return fromLookup(registered.error);
            const auto current = ProgIdValue(name, u"CurVer");
            if (!current) return fromLookup(current.error);
            name = current.value;
        }
        return CO_E_CLASSSTRING;
    } catch (...) {
        return FromException();
    }
}

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD /*reserved*/) {
    const auto delay = unloadDelay == kDefaultDelay ? kDefaultUnloadDelay
                                               : std::chrono::milliseconds(unloadDelay);
    const auto now = std::chrono::steady_clock::now();
    std::vector<void*> unload;
    {
        Libraries& libs = TheLibraries();
        std::lock_guard lock(libs.mutex);
        try {
            unload.reserve(libs.loaded.size());
        } catch (...) {
            return;
        }
        for (auto it = libs.loaded.begin(); it != libs.loaded.end();) {
            Library& lib = **it;
            if (lib.calls != 0 || lib.canUnloadNow == nullptr || lib.canUnloadNow() != S_OK) {
                lib.idleSince.reset();
                ++it;
                continue;
            }
            // A thread whose Release just let the count fall to zero may still be returning
            // through the server's code: only a library idle for the whole delay is unmapped.
            if (!lib.idleSince) lib.idleSince = now;
            if (now - *lib.idleSince < delay) {
                ++it;
                continue;
            }
            unload.push_back(lib.handle);
            it = libs.loaded.erase(it);
        }
    }
    // Closed without the lock: the libraries' static destructors may use the runtime.
    for (void* handle : unload) ::dlclose(handle);
}

void CoFreeUnusedLibraries() {
    CoFreeUnusedLibrariesEx(kDefaultDelay, 0);
}
