// A host in a process of its own: creates the test server's classes through the runtime as a
// workstation would. Usage: com_test_client <scenario> <server library path>. Exit code 0 when
// every check of the scenario held; each failed check is printed.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/com/task_memory.h"
#include "platform/com/tests/test_server.h"
#include "platform/core/guid.h"

namespace {

using namespace platform::com;
using namespace platform::com::test_server;

// Check adds to this and main turns it into the exit code, so a failed check does not stop the
// scenario by itself.
int g_failures = 0;

void Check(bool ok, const char* what, HRESULT hr = S_OK) {
    if (ok) return;
    ++g_failures;
    std::fprintf(stderr, "com_test_client: FAILED: %s (hr 0x%08X)\n", what,
                 static_cast<unsigned>(hr));
}

// RTLD_NOLOAD only asks whether the library is already in the process. A hit still adds a
// reference to the library, which dlclose must give back; otherwise this probe would itself keep
// the server loaded and the later unload checks would fail.
bool IsLoaded(const char* path) {
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

void CreateByProgIdAndClsid() {
    CLSID byName{}, byVersionedName{};
    HRESULT hr = CLSIDFromProgID(kWidgetProgId, &byName);
    Check(hr == S_OK && byName == CLSID_TestWidget, "version-independent ProgID gives the CLSID",
          hr);
    hr = CLSIDFromProgID(kWidgetProgIdVersioned, &byVersionedName);
    Check(hr == S_OK && byVersionedName == CLSID_TestWidget, "versioned ProgID gives the CLSID",
          hr);

    ComPtr<ITestWidget> widget;
    // Uses the CLSID that came out of the ProgID, so the lookup and the creation are tested as one
    // chain.
    hr = CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                          widget.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && widget, "create by the ProgID's CLSID", hr);
    // The rest of the scenario calls through the pointer, so it stops here after the failure has
    // been counted.
    if (!widget) return;
    LONG sum = 0;
    hr = widget->Add(2, 3, &sum);
    Check(hr == S_OK && sum == 5, "the created object works", hr);

    ComPtr<ITestWidget2> widget2;
    hr = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget2,
                          widget2.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && widget2, "create by CLSID", hr);
    if (!widget2) return;
    Check(!IsSameObject(widget.Get(), widget2.Get()), "two creations give two objects");

    // Identity: every route to IUnknown answers one pointer.
    ComPtr<ITestWidget2> viaQuery;
    hr = widget.As(&viaQuery);
    Check(hr == S_OK, "QueryInterface for the derived interface", hr);
    // Three routes to IUnknown are compared: from the base interface, from the derived one and
    // from the marshaler. COM identity rests on them being equal, and IsSameObject is of use only
    // while that holds.
    ComPtr<IUnknown> fromBase, fromDerived, fromMarshal;
    widget->QueryInterface(IID_IUnknown, fromBase.ReleaseAndGetVoidAddressOf());
    viaQuery->QueryInterface(IID_IUnknown, fromDerived.ReleaseAndGetVoidAddressOf());
    ComPtr<IMarshal> marshal;
    hr = widget.As(&marshal);
    Check(hr == S_OK && marshal, "the free-threaded object answers IMarshal", hr);
    if (marshal) marshal->QueryInterface(IID_IUnknown, fromMarshal.ReleaseAndGetVoidAddressOf());
    Check(fromBase && fromBase == fromDerived && fromBase == fromMarshal,
          "IUnknown is the same pointer from every interface");
    ComPtr<ITestGadget> none;
    hr = widget.As(&none);
    Check(hr == E_NOINTERFACE && !none, "an interface the class lacks gives E_NOINTERFACE", hr);

    // Task memory allocated by the server is freed by the host.
    OLECHAR* text = nullptr;
    hr = widget2->Describe(&text);
    // The null test comes before the string_view is built, because building one from a null
    // pointer is undefined.
    Check(hr == S_OK && text != nullptr && std::u16string_view(text) == u"test widget",
          "text handed over in task memory", hr);
    // Only the difference between the two readings counts, as other blocks may already have been
    // freed. One more free and no new bad free show that the host's call found the server's block
    // in the same ledger; had text been null, the free would be ignored and the check would fail.
    const auto before = GetTaskMemoryStats();
    CoTaskMemFree(text);
    const auto after = GetTaskMemoryStats();
    Check(after.frees == before.frees + 1 && after.badFrees == before.badFrees,
          "the host frees the server's task memory in the one allocator");
}

// An outer object that aggregates a gadget and hands out its interface as its own.
class COuter : public ObjectRoot, public ITestWidget {
public:
    // Passes its own controlling unknown as the outer object and asks for IID_IUnknown, the one
    // interface that may be asked for when aggregating. The result is the gadget's own unknown,
    // through which the outer object keeps it alive and queries it.
    HRESULT FinalConstruct() {
        return CoCreateInstance(CLSID_TestGadget, ControllingUnknown(), CLSCTX_INPROC_SERVER,
                                IID_IUnknown, inner_.ReleaseAndGetVoidAddressOf());
    }
    // Reached from the interface map for IID_ITestGadget only. It asks the inner unknown, because
    // a query on the outer object would come straight back to this entry.
    HRESULT QueryInner(REFIID iid, void** out) { return inner_->QueryInterface(iid, out); }
    HRESULT Add(LONG, LONG, LONG*) override { return E_NOTIMPL; }

    using Interfaces = InterfaceMap<InterfaceEntry<ITestWidget>,
                                    DelegatedEntry<IID_ITestGadget, &COuter::QueryInner>>;

private:
    ComPtr<IUnknown> inner_;
};

void AggregateGadget() {
    ComPtr<Object<COuter>> outerObject;

    // The widget refuses to be aggregated.
    HRESULT hr = MakeObject<COuter>(outerObject);
    Check(hr == S_OK, "an outer object aggregates the gadget", hr);
    if (!outerObject) return;
    IUnknown* outer = outerObject->ControllingUnknown();
    // Starts as a non-null marker, so that finding null afterwards proves the refused call cleared
    // the out parameter.
    void* raw = reinterpret_cast<void*>(1);
    hr = CoCreateInstance(CLSID_TestWidget, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &raw);
    Check(hr == CLASS_E_NOAGGREGATION && raw == nullptr,
          "the widget refuses aggregation with CLASS_E_NOAGGREGATION", hr);

    // An aggregatable class still needs IID_IUnknown to be asked for.
    raw = reinterpret_cast<void*>(1);
    hr = CoCreateInstance(CLSID_TestGadget, outer, CLSCTX_INPROC_SERVER, IID_ITestGadget, &raw);
    Check(hr == CLASS_E_NOAGGREGATION && raw == nullptr,
          "aggregation asking for another interface than IUnknown is refused", hr);

    // The gadget's interface, reached through the outer object, speaks for the outer object.
    ComPtr<ITestGadget> gadget;
    hr = outer->QueryInterface(IID_ITestGadget, gadget.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && gadget, "the outer object hands out the inner interface", hr);
    if (!gadget) return;
    LONG value = 0;
    Check(gadget->GetValue(&value) == S_OK && value == kGadgetValue, "the inner object works");
    ComPtr<IUnknown> identity;
    gadget->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    // A client holding only the gadget interface must see one object, so its IUnknown has to be
    // the outer one and not the one kept in inner_.
    Check(identity.Get() == outer, "the inner interface's IUnknown is the outer object");
    ComPtr<ITestWidget> back;
    hr = gadget.As(&back);
    Check(hr == S_OK && back, "the inner interface reaches the outer object's interfaces", hr);
    ComPtr<IMarshal> marshal;
    // The query travels from the gadget to the outer object, whose map lists no IMarshal; what the
    // inner object might answer does not matter.
    hr = gadget.As(&marshal);
    Check(hr == E_NOINTERFACE, "the outer object, not the inner one, decides about IMarshal", hr);

    // Alone, the gadget is an object of its own.
    ComPtr<ITestGadget> alone;
    hr = CoCreateInstance(CLSID_TestGadget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestGadget,
                          alone.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && alone, "the gadget is created alone without an outer object", hr);
}

// Follows the server library through its whole life: absent, loaded by a creation, held in turn by
// an object, a class object and a lock, then unloaded, loaded again and unloaded again. Each stage
// drops the previous holder first or adds just one, so a failed check points at one cause.
void Unload(const char* serverPath) {
    Check(!IsLoaded(serverPath), "the server is not loaded before the first creation");
    // One thread: nothing can still be returning from the server, so no delay is needed.
    ComPtr<ITestWidget> widget;
    HRESULT hr = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                                  widget.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK, "create", hr);
    Check(IsLoaded(serverPath), "creation loads the server");
    CoFreeUnusedLibrariesEx(0, 0);
    Check(IsLoaded(serverPath), "a live object keeps the server loaded");
    // The object has to go before the class object and lock are tried, or it would keep the server
    // loaded and hide their effect.
    widget.Reset();

    // A locked server stays, with no object and no class object held.
    ComPtr<IClassFactory> factory;
    hr = CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                          factory.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && factory, "class object", hr);
    if (!factory) return;
    Check(factory->LockServer(TRUE) == S_OK, "LockServer(TRUE)");
    CoFreeUnusedLibrariesEx(0, 0);
    Check(IsLoaded(serverPath), "a class object held outside keeps the server loaded");
    // With the class object released, the lock is the only thing left that can hold the server
    // during the next sweep.
    factory.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    Check(IsLoaded(serverPath), "a server lock keeps the server loaded");
    // The lock outlives the pointer it was taken through, so the class object is fetched again to
    // undo it.
    hr = CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                          factory.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && factory && factory->LockServer(FALSE) == S_OK, "LockServer(FALSE)", hr);
    // Released before the sweep, since a class object held outside would keep the library loaded
    // just as it did above.
    factory.Reset();

    CoFreeUnusedLibrariesEx(0, 0);
    Check(!IsLoaded(serverPath), "the server is unloaded once DllCanUnloadNow agrees");

    // And comes back when needed.
    hr = CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                          widget.ReleaseAndGetVoidAddressOf());
    Check(hr == S_OK && IsLoaded(serverPath), "an unloaded server is loaded again", hr);
    widget.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    Check(!IsLoaded(serverPath), "and unloaded again");
}

}  // namespace

// Exit code 2 means the program was called wrongly and 1 that a check failed, so a caller can tell
// the two apart.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s create|aggregation|unload <server library>\n", argv[0]);
        return 2;
    }
    const std::string_view scenario = argv[1];
    // S_OK is expected and not merely success: S_FALSE would mean this thread had already been
    // initialized.
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) Check(false, "CoInitializeEx");
    if (scenario == "create") {
        CreateByProgIdAndClsid();
    } else if (scenario == "aggregation") {
        AggregateGadget();
    } else if (scenario == "unload") {
        // Only this scenario looks at the path; the other two reach the server through its
        // registration alone.
        Unload(argv[2]);
    } else {
        std::fprintf(stderr, "com_test_client: unknown scenario %s\n", argv[1]);
        return 2;
    }
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
