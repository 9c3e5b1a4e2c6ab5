// An in-process server for the runtime's tests: a widget that refuses aggregation and a gadget
// that allows it, registered from registry scripts.

#include <cstring>
#include <string_view>

#include "platform/com/class_table.h"
#include "platform/com/object.h"
#include "platform/com/registrar.h"
#include "platform/com/server.h"
#include "platform/com/task_memory.h"
#include "platform/com/tests/test_server.h"

namespace {

using namespace platform::com;
using namespace platform::com::test_server;

// ITestWidget2 derives from ITestWidget, so a single base serves both interface entries. Unlike
// CTestGadget, this class sets no kAggregation. Both methods test the out pointer before they
// write through it.
class CTestWidget : public ObjectRoot, public ITestWidget2 {
public:
    using Interfaces =
        InterfaceMap<InterfaceEntry<ITestWidget2>, InterfaceEntry<ITestWidget>, MarshalerEntry>;

    // Goes with the MarshalerEntry in Interfaces and the ThreadingModel "Both" in the registry
    // script. A failure is passed on to whoever constructs the object.
    HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }

    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Describe(OLECHAR** text) override {
        if (text == nullptr) return E_POINTER;
        static constexpr char16_t kName[] = u"test widget";
        *text = static_cast<OLECHAR*>(CoTaskMemAlloc(sizeof kName));
        if (*text == nullptr) return E_OUTOFMEMORY;
        // sizeof counts bytes and includes the terminator: 11 characters and a zero, at 2 bytes
        // each, make 24.
        std::memcpy(*text, kName, sizeof kName);
        return S_OK;
    }
};

// GetValue answers a constant from the shared header, so a test can tell that its call reached
// this object.
class CTestGadget : public ObjectRoot, public ITestGadget {
public:
    static constexpr Aggregation kAggregation = Aggregation::Allowed;
    using Interfaces = InterfaceMap<InterfaceEntry<ITestGadget>, MarshalerEntry>;

    HRESULT FinalConstruct() { return CreateFreeThreadedMarshaler(); }

    HRESULT GetValue(LONG* value) override {
        if (value == nullptr) return E_POINTER;
        *value = kGadgetValue;
        return S_OK;
    }
};

// Has no entry for CLSID_TestUnserved, though the registry sends that class here; adding one would
// remove the case that the third script sets up.
ClassTable g_classes{
    ClassEntry::Of<CTestWidget>(CLSID_TestWidget),
    ClassEntry::Of<CTestGadget>(CLSID_TestGadget),
};

// The class and program identifiers repeat constants from test_server.h as text, so the two must
// change together. %MODULE% marks the place of the server's path, which DllRegisterServer hands to
// RegisterScript.
constexpr std::string_view kWidgetScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\TarnTest.Widget.1]
@="TestWidget Class"

[HKEY_CLASSES_ROOT\TarnTest.Widget.1\CLSID]
@="{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}"

[HKEY_CLASSES_ROOT\TarnTest.Widget]
@="TestWidget Class"

[HKEY_CLASSES_ROOT\TarnTest.Widget\CurVer]
@="TarnTest.Widget.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}]
@="TestWidget Class"

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}\ProgID]
@="TarnTest.Widget.1"

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}\VersionIndependentProgID]
@="TarnTest.Widget"

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// Written with a lower-case CLSID, as some scripts are.
constexpr std::string_view kGadgetScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\TarnTest.Gadget.1]
@="TestGadget Class"

[HKEY_CLASSES_ROOT\TarnTest.Gadget.1\CLSID]
@="{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}"

[HKEY_CLASSES_ROOT\TarnTest.Gadget]
@="TestGadget Class"

[HKEY_CLASSES_ROOT\TarnTest.Gadget\CurVer]
@="TarnTest.Gadget.1"

[HKEY_CLASSES_ROOT\CLSID\{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}]
@="TestGadget Class"

[HKEY_CLASSES_ROOT\CLSID\{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}\ProgID]
@="TarnTest.Gadget.1"

[HKEY_CLASSES_ROOT\CLSID\{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}\VersionIndependentProgID]
@="TarnTest.Gadget"

[HKEY_CLASSES_ROOT\CLSID\{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// A class that the registry sends here but the class table does not serve.
constexpr std::string_view kUnservedScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C003}]
@="Unserved Class"

[HKEY_CLASSES_ROOT\CLSID\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C003}\InprocServer32]
@="%MODULE%"
)";

// Registration and removal both walk this list, so a script added here takes part in both.
constexpr std::string_view kScripts[] = {kWidgetScript, kGadgetScript, kUnservedScript};

}  // namespace

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return g_classes.GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow() {
    return ModuleCanUnloadNow();
}

HRESULT DllRegisterServer() {
    // The address of a function in this server picks the module, so the path is the server's own
    // and not the host executable's.
    const auto module = ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
    // Checked before the first script, so without a path nothing is registered.
    if (module.empty()) return E_UNEXPECTED;
    for (const auto script : kScripts) {
        const HRESULT hr = RegisterScript(script, module);
        // The first failure ends the loop and is returned; the scripts after it are not run.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT DllUnregisterServer() {
    // Results are dropped so that one script that fails does not keep the others from being
    // removed.
    for (const auto script : kScripts) (void)UnregisterScript(script);
    return S_OK;
}
