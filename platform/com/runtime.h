#pragma once
// The component runtime that hosts, the library and its plug-ins call. There is one per process:
// it lives in the shared library libplatform_com_runtime.so that every user links, so class
// objects, loaded servers and task memory mean the same thing on both sides of every server.
//
// Only in-process servers exist: the default value of a class's InprocServer32 key (under
// HKEY_CLASSES_ROOT, CLSID, then the class's braced CLSID) must be the absolute path of the
// library, which is loaded with dlopen and asked through its DllGetClassObject. There are no
// apartments: any thread may call any object, and CoInitializeEx only counts.

#include "platform/com/unknown.h"

#define TARN_COM_RUNTIME_API extern "C" __attribute__((visibility("default")))
#define TARN_COM_RUNTIME_CXX __attribute__((visibility("default")))

using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;

// Server contexts. Only CLSCTX_INPROC_SERVER can be served; the others are accepted in a mask.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// CoInitializeEx flags; accepted and counted, they change nothing.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Results of loading a server.
inline constexpr HRESULT CO_E_DLLNOTFOUND = platform::detail::hr(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = platform::detail::hr(0x800401F9u);

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000,
                                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The class object of a creatable class.
class IClassFactory : public IUnknown {
public:
    // With an outer object, riid must be IID_IUnknown and the class must allow aggregation.
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Keeps the server loaded while locked, whether or not objects exist.
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
TARN_DECLARE_IID(IClassFactory, IID_IClassFactory);

// S_OK for the first call on a thread, S_FALSE for the later ones; each needs a CoUninitialize.
// reserved must be null; unknown flags give E_INVALIDARG.
TARN_COM_RUNTIME_API HRESULT CoInitializeEx(void* reserved, DWORD coInit);
TARN_COM_RUNTIME_API HRESULT CoInitialize(void* reserved);
// Undoes one CoInitializeEx of the calling thread; an unbalanced call is ignored.
TARN_COM_RUNTIME_API void CoUninitialize();

// The class object of clsid, loading its server when needed. REGDB_E_CLASSNOTREG when the class
// or its InprocServer32 path is not registered (or clsContext has no in-process server),
// REGDB_E_INVALIDVALUE when the path is not absolute, CO_E_DLLNOTFOUND when the library does not
// load, CO_E_ERRORINDLL when it does not export DllGetClassObject. serverInfo is not used.
TARN_COM_RUNTIME_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsContext, void* serverInfo,
                                              REFIID riid, void** ppv);
// CoGetClassObject for IClassFactory, then its CreateInstance.
TARN_COM_RUNTIME_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter,
                                              DWORD clsContext, REFIID riid, void** ppv);
// The CLSID registered under HKEY_CLASSES_ROOT\<progId>\CLSID; a version-independent ProgID
// without one is followed through its CurVer. CO_E_CLASSSTRING for an unknown ProgID, a ProgID
// that holds a backslash, or a registered CLSID that does not parse.
TARN_COM_RUNTIME_API HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// Unloads every loaded server that has been unused for unloadDelay milliseconds: no call of the
// runtime into it, and DllCanUnloadNow answering S_OK at the first call that found it so and
// again now. INFINITE (0xFFFFFFFF) means the default of ten minutes. A delay of 0 unloads at once, which is
// safe only when no other thread can still be returning from a server's Release.
TARN_COM_RUNTIME_API void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);
// CoFreeUnusedLibrariesEx(INFINITE, 0).
TARN_COM_RUNTIME_API void CoFreeUnusedLibraries();
