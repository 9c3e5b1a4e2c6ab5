/*
 * Tests the COM runtime from the caller's side: initialisation counts, ProgID and class object
 * lookup, object creation and the unloading of idle servers. The plain runtime tests write
 * registry keys by hand, while the server tests first let the test server register itself and then
 * reach its classes through the runtime. Whether that library is mapped is state of the whole
 * process, so the tests that create its objects here end by freeing it and expect it gone. The
 * last tests run a client in a process of its own.
 */
#include "platform/com/runtime.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/com/com_ptr.h"
#include "platform/com/server.h"
#include "platform/com/tests/test_server.h"
#include "platform/core/guid.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

// Declared at global scope because POSIX leaves this declaration to the program; inside the
// namespace it would name a different variable.
extern char** environ;

namespace platform::com {
namespace {

using namespace platform::com::test_server;

bool IsLoaded(const char* path) {
    // RTLD_NOLOAD gives a handle only if the library is already mapped. The handle still adds a
    // reference, so without the dlclose this check would itself keep the server loaded and break
    // later unload checks.
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// Calls one of the test server's registration entry points, as a registration tool does.
HRESULT CallServer(const char* entry) {
    // Opened only for the call: once this reference is dropped, the IsLoaded checks measure what
    // the runtime itself keeps loaded.
    void* handle = ::dlopen(TARN_COM_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return E_UNEXPECTED;
    const auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
    const HRESULT hr = fn != nullptr ? fn() : E_UNEXPECTED;
    ::dlclose(handle);
    return hr;
}

void SetDefault(std::u16string_view key, std::u16string_view value) {
    const auto k = RegistryKey::ClassesRoot().Create(key);
    ASSERT_TRUE(k.ok());
    ASSERT_EQ(k.value.SetString(u"", value), ERROR_SUCCESS);
}

std::u16string Value(std::u16string_view key, std::u16string_view name = u"") {
    const auto k = RegistryKey::ClassesRoot().Open(key);
    if (!k) return u"<no key>";
    const auto v = k.value.QueryString(name);
    return v ? v.value : u"<no value>";
}

class RuntimeTest : public ::testing::Test {
protected:
    testing::TempRegistry registry_;
};

TEST_F(RuntimeTest, InitialisationCountsPerThread) {
    // The second call reports S_FALSE because the thread is already initialised, and asking for
    // another mode does not make it fail. The new thread has its own count and begins with S_OK.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();  // one too many is ignored
    // S_OK rather than S_FALSE shows that the count stopped at zero: three uninitialisations after
    // two initialisations did not take it below.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();

    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
}

TEST_F(RuntimeTest, ProgIdsFindTheirClassDirectlyOrThroughCurVer) {
    const CLSID expected = *ParseGuid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    SetDefault(u"P.Direct\\CLSID", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    SetDefault(u"P.Lower\\CLSID", u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    SetDefault(u"P.Current\\CurVer", u"P.Direct");
    SetDefault(u"P.Loop\\CurVer", u"P.Loop");
    SetDefault(u"P.Bad\\CLSID", u"not a class");
    SetDefault(u"P.ToNowhere\\CurVer", u"P.Missing");
    SetDefault(u"P.Escape\\CurVer", u"CLSID\\{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

    struct Case {
        const char16_t* progId;
        HRESULT expected;
    };
    // P.Current takes one step through CurVer to P.Direct and its CLSID. P.Loop points at itself,
    // so the lookup has to stop and fail instead of following it forever. p.direct and P.Lower
    // show that case matters neither in the ProgID nor in the stored class id.
    const Case cases[] = {
        {u"P.Direct", S_OK},
        {u"p.direct", S_OK},
        {u"P.Lower", S_OK},
        {u"P.Current", S_OK},
        {u"P.Loop", CO_E_CLASSSTRING},
        {u"P.Bad", CO_E_CLASSSTRING},
        {u"P.Missing", CO_E_CLASSSTRING},
        {u"P.ToNowhere", CO_E_CLASSSTRING},
        {u"P.Escape", CO_E_CLASSSTRING},
        {u"P.Direct\\CLSID", CO_E_CLASSSTRING},
        {u"..", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.progId));
        // Preset to the right answer, so a failing lookup passes only if it overwrites this with
        // GUID_NULL.
        CLSID clsid = expected;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected);
        EXPECT_EQ(clsid, c.expected == S_OK ? expected : GUID_NULL);
    }
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"P.Direct", nullptr), E_INVALIDARG);
}

TEST_F(RuntimeTest, ClassObjectLookupFailsClearlyAndLoadsNothingItShouldNot) {
    const CLSID clsid = *ParseGuid("{5D4C3B2A-1908-4776-8554-433221100FED}");
    const std::u16string server = u"CLSID\\" + FormatGuidW(clsid) + u"\\InprocServer32";
    struct Case {
        const char* what;
        std::u16string path;  // empty: the key with no value; "-": no key
        HRESULT expected;
    };
    const Case cases[] = {
        {"not registered", u"-", REGDB_E_CLASSNOTREG},
        {"no path", u"", REGDB_E_CLASSNOTREG},
        {"relative path", u"libcom_test_server.so", REGDB_E_INVALIDVALUE},
        {"missing library", u"/nonexistent/tarn/libnothing.so", CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", Utf8ToUtf16(TARN_COM_RUNTIME_LIBRARY), CO_E_ERRORINDLL},
    };
    // Each case starts without a CLSID tree. The result of DeleteTree is ignored because at first
    // there may be nothing to delete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)RegistryKey::ClassesRoot().DeleteTree(u"CLSID");
        if (c.path != u"-") {
            const auto key = RegistryKey::ClassesRoot().Create(server);
            ASSERT_TRUE(key.ok());
            if (!c.path.empty()) {
                ASSERT_EQ(key.value.SetString(u"", c.path), ERROR_SUCCESS);
            }
        }
        // A non-null start value shows that the failing call itself clears the output pointer.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out),
                  c.expected);
        EXPECT_EQ(out, nullptr);
        out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    // The loader's search path would have found the relative name; it was not asked.
    EXPECT_FALSE(IsLoaded(TARN_COM_TEST_SERVER));

    // The key is still there from the last case. A DWORD now replaces the path string as its
    // default value, and the lookup must refuse it for its type.
    const auto key = RegistryKey::ClassesRoot().Open(server, KEY_ALL_ACCESS);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key.value.SetDword(u"", 1), ERROR_SUCCESS);
    void* out = nullptr;
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &out),
              REGDB_E_INVALIDVALUE);
    EXPECT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_INVALIDARG);
}

class TestServerTest : public RuntimeTest {
protected:
    // gtest runs SetUp after constructing the fixture, so registry_ is in place before the server
    // writes its keys. A failure here skips the test body.
    void SetUp() override { ASSERT_EQ(CallServer(kDllRegisterServer), S_OK); }
};

TEST_F(TestServerTest, RegistrationWritesTheClassAndProgIdKeys) {
    const std::u16string widget = u"CLSID\\{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}";
    struct Case {
        std::u16string key;
        std::u16string name;
        std::u16string data;
    };
    // The gadget's class id keeps its lower case, so the data is stored as the script spells it.
    const Case cases[] = {
        {u"TarnTest.Widget.1", u"", u"TestWidget Class"},
        {u"TarnTest.Widget.1\\CLSID", u"", u"{6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}"},
        {u"TarnTest.Widget", u"", u"TestWidget Class"},
        {u"TarnTest.Widget\\CurVer", u"", u"TarnTest.Widget.1"},
        {widget, u"", u"TestWidget Class"},
        {widget + u"\\ProgID", u"", u"TarnTest.Widget.1"},
        {widget + u"\\VersionIndependentProgID", u"", u"TarnTest.Widget"},
        {widget + u"\\InprocServer32", u"", Utf8ToUtf16(TARN_COM_TEST_SERVER)},
        {widget + u"\\InprocServer32", u"ThreadingModel", u"Both"},
        {u"TarnTest.Gadget.1\\CLSID", u"", u"{6b1a8d10-3c55-4a8e-9d0b-2f1e61a4c002}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.key + u" " + c.name));
        EXPECT_EQ(Value(c.key, c.name), c.data);
    }
    // The version-independent ProgID has no CLSID key of its own, so its lookup has to go through
    // CurVer to TarnTest.Widget.1.
    EXPECT_FALSE(RegistryKey::ClassesRoot().Open(u"TarnTest.Widget\\CLSID").ok());

    ASSERT_EQ(CallServer(kDllUnregisterServer), S_OK);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kWidgetProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(RegistryKey::ClassesRoot().Open(widget).ok());
    EXPECT_TRUE(RegistryKey::ClassesRoot().Open(u"CLSID").ok());
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
}

TEST_F(TestServerTest, ServesItsClassesInThisProcessAndIsUnloadedWhenUnused) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kGadgetProgId, &clsid), S_OK);  // lower-case CLSID in the script
    EXPECT_EQ(clsid, CLSID_TestGadget);
    ComPtr<ITestGadget> gadget;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestGadget,
                               gadget.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG value = 0;
    EXPECT_EQ(gadget->GetValue(&value), S_OK);
    EXPECT_EQ(value, kGadgetValue);
    EXPECT_TRUE(IsLoaded(TARN_COM_TEST_SERVER));

    // Registered to the server, but not a class it serves.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestUnserved, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
        CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // Only in-process servers exist.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);

    // With a zero delay an unused server goes at once, so it is the live gadget that holds it
    // here. After Reset the same call unmaps it.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(IsLoaded(TARN_COM_TEST_SERVER));
    gadget.Reset();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(IsLoaded(TARN_COM_TEST_SERVER));
}

TEST_F(TestServerTest, AServerIsUnloadedOnlyAfterItsDelayUnused) {
    const auto create = [] {
        ComPtr<ITestWidget> widget;
        EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITestWidget, widget.ReleaseAndGetVoidAddressOf()),
                  S_OK);
    };
    create();
    // The default delay is minutes: found unused twice, the server stays.
    CoFreeUnusedLibraries();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(TARN_COM_TEST_SERVER));

    // In milliseconds: the call at 0 notes the server as unused, and create at about 90 uses it
    // again, so the next call starts a new delay although 30 have long passed. The call at about
    // 180 finds a full delay unused and unloads it.
    constexpr DWORD kDelay = 30;
    CoFreeUnusedLibrariesEx(kDelay, 0);  // found unused from now
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kDelay));
    create();  // used again: the delay starts over at the next call
    CoFreeUnusedLibrariesEx(kDelay, 0);
    EXPECT_TRUE(IsLoaded(TARN_COM_TEST_SERVER));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kDelay));
    CoFreeUnusedLibrariesEx(kDelay, 0);
    EXPECT_FALSE(IsLoaded(TARN_COM_TEST_SERVER));
}

// A thread's last Release returns through the server's code after the module count reached
// zero; the unload delay is what keeps another thread's CoFreeUnusedLibraries from unmapping it.
TEST_F(TestServerTest, ThreadsCreateAndFreeConcurrently) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                ComPtr<ITestWidget> widget;
                EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ITestWidget, widget.ReleaseAndGetVoidAddressOf()),
                          S_OK);
                LONG sum = 0;
                // If creation failed, sum stays 0 and the check below fails, as i + 1 is at least
                // 1; no call goes through the null pointer.
                if (widget) {
                    EXPECT_EQ(widget->Add(i, 1, &sum), S_OK);
                }
                EXPECT_EQ(sum, i + 1);
                // Released before the free call, so the server can really be idle when the runtime
                // looks, while other threads may be creating from it.
                widget.Reset();
                CoFreeUnusedLibraries();
            }
        });
    }
    for (auto& t : threads) t.join();
    // The default delay of minutes has not run out, so the calls made by the threads left the
    // server loaded; the zero delay then removes it.
    EXPECT_TRUE(IsLoaded(TARN_COM_TEST_SERVER));
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(IsLoaded(TARN_COM_TEST_SERVER));
}

// Runs the host of com_test_client.cpp in a process of its own; its exit code, or -1 when it
// could not start or did not finish in time.
int RunClient(const char* scenario) {
    // posix_spawn needs the array to end in a null pointer. The client gets the scenario as its
    // first argument and the server's path as its second.
    const char* argv[] = {TARN_COM_TEST_CLIENT, scenario, TARN_COM_TEST_SERVER, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // WNOHANG makes waitpid return 0 while the client still runs, which lets the loop watch the
    // deadline between polls 5 ms apart.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // The blocking waitpid after SIGKILL collects the client, so no zombie process stays
        // behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A client ended by a signal has no exit code and yields -1, which no exit status from 0 to
    // 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from TestServerTest.
class SecondProcessTest : public TestServerTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(SecondProcessTest, HostCreatesTheRegisteredClasses) {
    EXPECT_EQ(RunClient(GetParam()), 0) << "the client printed the checks that failed";
}

// Each string reaches the client as its scenario argument, so a name added here must be one the
// client knows.
INSTANTIATE_TEST_SUITE_P(Scenarios, SecondProcessTest,
                         ::testing::Values("create", "aggregation", "unload"));

}  // namespace
}  // namespace platform::com
