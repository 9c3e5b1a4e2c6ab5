// A host in a process of its own: creates "Tarn.Manager" through the component runtime as a
// workstation would, reaches each of its interfaces, releases it and checks that the library
// unloads. Usage: tarn_com_test_host <library path>. Exit code 0 when every check held; each
// failed check is printed.

#include <dlfcn.h>

#include <cstdio>

#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/com/task_memory.h"
#include "tarn/com/tests/interface_table.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "tarn_com_test_host: FAILED: %s (hr 0x%08X)\n", what,
                 static_cast<unsigned>(hr));
}

bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

void UseManager(const char* library) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"Tarn.Manager", &clsid);
    Check(hr == S_OK && clsid == CLSID_TarnManager, "the ProgID names the manager's class", hr);
    hr = CLSIDFromProgID(u"Tarn.Manager.1", &clsid);
    Check(hr == S_OK && clsid == CLSID_TarnManager, "the versioned ProgID too", hr);

    platform::com::ComPtr<ITarnManager> manager;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnManager,
                          manager.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && manager, "the manager is created by ProgID", hr);
    if (!manager) return;
    Check(IsLoaded(library), "the library is loaded while the manager lives");

    platform::com::ComPtr<IUnknown> identity;
    manager->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    for (const auto& c : tarn::com::testing::kManagerInterfaces) {
        void* p = reinterpret_cast<void*>(1);
        hr = manager->QueryInterface(*c.iid, &p);
        if (c.freshManagerAnswers) {
            Check(hr == S_OK && p != nullptr, c.name, hr);
            if (hr != S_OK) continue;
            auto* unknown = static_cast<IUnknown*>(p);
            platform::com::ComPtr<IUnknown> same;
            unknown->QueryInterface(IID_IUnknown, same.ReleaseAndGetVoidAddressOf());
            Check(same == identity, c.name);
            unknown->Release();
        } else {
            Check(hr == E_NOINTERFACE && p == nullptr, c.name, hr);
        }
    }

    // No platform is initialised here: a machine without DSP cards has none of them.
    LONG present = 1;
    hr = manager->IsPlateformPresent(TarnPT_ONDREL, &present);
    Check(hr == S_OK && present == 0, "the DSP-card platform is not present", hr);

    // Without a window framework no window takes a message.
    hr = manager->PreTranslateMessage(nullptr);
    Check(hr == S_OK, "no window handles a message", hr);

    // The resource lists are creatable by the host too, empty.
    platform::com::ComPtr<ITarnTargets> targets;
    hr = CoCreateInstance(CLSID_TarnResources, nullptr, CLSCTX_INPROC_SERVER, IID_ITarnTargets,
                          targets.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && targets, "Tarn.Resources is created", hr);
    if (targets) {
        tagTarnTARGET* list = nullptr;
        ULONG count = 1;
        hr = targets->ListTargets(&list, &count);
        Check(hr == S_OK && list != nullptr && count == 0, "a new list is empty", hr);
        CoTaskMemFree(list);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarn_com_test_host <library>\n");
        return 2;
    }
    const char* library = argv[1];
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Check(!IsLoaded(library), "the library is not loaded before the first creation");
    UseManager(library);
    CoFreeUnusedLibrariesEx(0, 0);  // one thread: no delay needed
    Check(!IsLoaded(library), "the library unloads after the last release");
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
