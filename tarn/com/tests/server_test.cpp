// The library as a server: what registration writes, what unregistration removes, and a host
// in a fresh process creating the manager by ProgID.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include <unistd.h>

#include "platform/com/server.h"
#include "platform/core/format.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/typelib/registration.h"
#include "tarn/typelib/tarnlib_ids.h"
#include "tarn/typelib/tarnlib_manager.h"

namespace tarn::com {
namespace {

using Value = std::tuple<std::u16string, std::u16string, std::u16string>;  // key, name, data

// Every value under a key, with its path below HKEY_LOCAL_MACHINE; DWORDs as "dword:N".
void Collect(const platform::RegistryKey& key, const std::u16string& path, std::set<Value>& out) {
    // The checks are fatal but return only from the current call, since this function is void. A
    // key that cannot be read records a failure, and the callers go on with whatever the set holds
    // by then.
    auto values = key.EnumValues();
    ASSERT_TRUE(values);
    for (const auto& v : values.value) {
        std::u16string data;
        // A number is turned into text so that one tuple type holds both kinds of value: a DWORD
        // of 7 becomes "dword:7", the form LibraryAndSourceValues expects. The text is plain
        // ASCII, so copying it char by char into UTF-16 is exact.
        if (v.type == platform::REG_DWORD) {
            auto d = key.QueryDword(v.name);
            const std::string text = "dword:" + std::to_string(d.value);
            data.assign(text.begin(), text.end());
        } else {
            // Whatever is not a DWORD is read as a string, and a value that cannot be read so
            // fails the test instead of being left out of the comparison.
            auto s = key.QueryString(v.name);
            ASSERT_TRUE(s) << "value of an unexpected type";
            data = s.value;
        }
        out.emplace(path, v.name, data);
    }
    auto subkeys = key.EnumKeys();
    ASSERT_TRUE(subkeys);
    for (const auto& name : subkeys.value) {
        auto sub = key.Open(name);
        ASSERT_TRUE(sub);
        // The root has an empty path, so its subkeys get no leading backslash: "Software" first,
        // then "Software\Classes". A key without values of its own adds nothing to the set, so an
        // empty key goes unnoticed by the tests that compare sets.
        Collect(sub.value, path.empty() ? name : path + u"\\" + name, out);
    }
}

// The tests compare this whole snapshot for equality, so they need a registry that holds nothing
// but what the library wrote.
std::set<Value> Everything() {
    std::set<Value> out;
    Collect(platform::RegistryKey::LocalMachine(), u"", out);
    return out;
}

// Widens each char to one UTF-16 unit without decoding, so the text has to be ASCII.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Nine values for each class, built from its ProgID, CLSID and description. They are kept apart
// from LibraryAndSourceValues because unregistration removes these and leaves the others.
std::set<Value> ClassValues(const std::u16string& module) {
    struct Class {
        std::u16string progId, clsid, description;
    };
    // The values are compared as exact text, so the braces and the letter case, lower in the last
    // CLSID, must be just what registration writes.
    const Class classes[] = {
        {u"Tarn.Manager", u"{2F0514A1-0047-11D2-9A67-080009EE3694}", u"TarnManager Class"},
        {u"Tarn.Resources", u"{A117BEB4-0208-11D2-9A67-080009EE3694}", u"TarnResources Class"},
        {u"Tarn.Studio", u"{A7C48EA2-0C27-11D2-9A69-080009EE3694}", u"TarnStudio Class"},
        {u"Tarn.TarnTimeCode", u"{2EBD2535-2DCE-11D2-9A89-080009EE3694}", u"TarnTimeCode Class"},
        {u"Tarn.TarnAudioDataManager", u"{11d52081-619e-47d3-a438-f929a447a85b}",
         u"TarnAudioDataManager Class"},
    };
    const std::u16string root = u"Software\\Classes\\";
    std::set<Value> out;
    for (const Class& c : classes) {
        out.emplace(root + c.progId + u".1", u"", c.description);
        out.emplace(root + c.progId + u".1\\CLSID", u"", c.clsid);
        out.emplace(root + c.progId, u"", c.description);
        // The plain ProgID names its current version, so Tarn.Manager has a CurVer of
        // Tarn.Manager.1. Under the CLSID key below, ProgID holds the versioned name and
        // VersionIndependentProgID the plain one.
        out.emplace(root + c.progId + u"\\CurVer", u"", c.progId + u".1");
        const std::u16string key = root + u"CLSID\\" + c.clsid;
        out.emplace(key, u"", c.description);
        out.emplace(key + u"\\ProgID", u"", c.progId + u".1");
        out.emplace(key + u"\\VersionIndependentProgID", u"", c.progId);
        out.emplace(key + u"\\InprocServer32", u"", module);
        out.emplace(key + u"\\InprocServer32", u"ThreadingModel", u"Both");
    }
    return out;
}

// What a registration leaves behind after unregistration: the event source and the type library.
std::set<Value> LibraryAndSourceValues(const std::u16string& module) {
    std::set<Value> out{
        {u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarn", u"EventMessageFile",
         module},
        {u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tarn", u"TypesSupported",
         u"dword:7"},
    };
    // The type library's keys come relative to the classes root, while Collect gives paths from
    // the machine root, hence the prefix.
    for (const auto& v : tarn::typelib::TypeLibRegistryValues(module))
        out.emplace(u"Software\\Classes\\" + v.key, v.name, v.data);
    return out;
}

// Loads the library at run time and finds its entry points by their exported names, so a missing
// export fails in SetUp before the test body runs.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, and not at
        // some later call. RTLD_LOCAL keeps the library's symbols from resolving those of
        // libraries loaded later.
        library_ = ::dlopen(TARN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        registerServer_ = reinterpret_cast<platform::com::DllRegisterServerFn>(
            ::dlsym(library_, platform::com::kDllRegisterServer));
        unregisterServer_ = reinterpret_cast<platform::com::DllUnregisterServerFn>(
            ::dlsym(library_, platform::com::kDllUnregisterServer));
        getClassObject_ = reinterpret_cast<platform::com::DllGetClassObjectFn>(
            ::dlsym(library_, platform::com::kDllGetClassObject));
        ASSERT_NE(registerServer_, nullptr);
        ASSERT_NE(unregisterServer_, nullptr);
        ASSERT_NE(getClassObject_, nullptr);
    }
    void TearDown() override {
        // The pointer is null when loading failed, as TearDown runs even then, and when a test has
        // closed the library itself or wants it to stay loaded.
        if (library_ != nullptr) ::dlclose(library_);
    }

    // Constructed with the fixture, so it is in place before SetUp loads the library.
    platform::testing::TempRegistry registry_;
    void* library_ = nullptr;
    // These three point into the loaded library and must not be called once a test has closed it.
    platform::com::DllRegisterServerFn registerServer_ = nullptr;
    platform::com::DllUnregisterServerFn unregisterServer_ = nullptr;
    platform::com::DllGetClassObjectFn getClassObject_ = nullptr;
    // The same path that is given to dlopen; registration must write it as the module for the
    // comparisons to hold.
    const std::u16string module_ = Wide(TARN_LIBRARY);
};

TEST_F(ServerTest, RegistrationWritesExactlyTheClassesTheTypeLibraryAndTheEventSource) {
    ASSERT_EQ(registerServer_(), S_OK);
    std::set<Value> expected = ClassValues(module_);
    const std::set<Value> rest = LibraryAndSourceValues(module_);
    const std::set<Value> written = Everything();
    expected.insert(rest.begin(), rest.end());
    // Equality of the two sets catches a value too many as well as one missing or different.
    EXPECT_EQ(written, expected);
}

TEST_F(ServerTest, UnregistrationRemovesTheClassesOnlyAndRegisteringAgainWorks) {
    ASSERT_EQ(registerServer_(), S_OK);
    const std::set<Value> registered = Everything();
    EXPECT_EQ(unregisterServer_(), S_OK);
    std::set<Value> left = Everything();
    for (const Value& v : ClassValues(module_)) EXPECT_EQ(left.count(v), 0u);
    for (const Value& v : LibraryAndSourceValues(module_)) EXPECT_EQ(left.count(v), 1u);
    auto clsid = platform::RegistryKey::ClassesRoot().Open(u"CLSID");
    EXPECT_TRUE(clsid) << "the CLSID key itself stays";
    EXPECT_EQ(unregisterServer_(), S_OK);  // never fails, also with nothing to remove
    ASSERT_EQ(registerServer_(), S_OK);
    // The second registration meets the type library and event source values still there from the
    // first, and must end in the same set.
    EXPECT_EQ(Everything(), registered);
}

TEST_F(ServerTest, OnlyTheFiveClassesAreServed) {
    for (const CLSID* clsid : {&CLSID_TarnKernel, &CLSID_TarnGeneralPage, &CLSID_TarnAudioData,
                               &CLSID_TarnGainSegments}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject_(*clsid, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    }
    for (const CLSID* clsid : {&CLSID_TarnManager, &CLSID_TarnResources, &CLSID_TarnStudio,
                               &CLSID_TarnTimeCode, &CLSID_TarnMemoryManager}) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject_(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        // With nowhere to put the object the factory must refuse, so there is only the factory
        // itself to release.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
        factory->Release();
    }
}

TEST_F(ServerTest, TheManagerRefusesAggregationAndHoldsTheLibrary) {
    auto canUnload = reinterpret_cast<platform::com::DllCanUnloadNowFn>(
        ::dlsym(library_, platform::com::kDllCanUnloadNow));
    ASSERT_NE(canUnload, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(CLSID_TarnManager, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
              S_OK);
    IUnknown* outer = factory;  // any unknown will do as an outer object
    // Starts as a non-null value so that the null check after the refused call proves the factory
    // cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    IUnknown* manager = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&manager)),
              S_OK);
    // Released before the library is asked, so that the manager alone accounts for the S_FALSE.
    // Its own release then has to bring the answer to S_OK.
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    manager->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(ServerTest, TheTimeCodeClassMakesAnAggregatableGenerator) {
    ::setenv("TARN_IPC_PREFIX", ("tarn-server-tc." + std::to_string(::getpid())).c_str(), 1);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(CLSID_TarnTimeCode, IID_IClassFactory,
                              reinterpret_cast<void**>(&factory)),
              S_OK);
    ITarnTimeCode* timeCode = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITarnTimeCode,
                                      reinterpret_cast<void**>(&timeCode)),
              S_OK);
    // Starts at -1 so that the 0 read afterwards must have been written by the call.
    LONG present = -1;
    EXPECT_EQ(timeCode->IsTimeCodePresent(&present), S_OK);
    EXPECT_EQ(present, 0);
    IUnknown* server = nullptr;
    EXPECT_EQ(timeCode->QueryInterface(IID_ITarnSyncServer, reinterpret_cast<void**>(&server)),
              S_OK);
    if (server != nullptr) server->Release();
    timeCode->Release();
    IUnknown* inner = nullptr;
    // The factory again serves as the outer object, so it is released only after the inner one.
    // COM requires an aggregated creation to ask for IUnknown, and the pointer it returns controls
    // the inner object's own lifetime.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    if (inner != nullptr) inner->Release();
    factory->Release();
    // The named events' watcher keeps a registry for the life of the process; unloading the
    // library under it would lose it.
    library_ = nullptr;
}

TEST_F(ServerTest, AHostInAFreshProcessCreatesTheManagerByProgId) {
    ASSERT_EQ(registerServer_(), S_OK);
    // Only the registration was made in this process; the exit code is all that the test sees of
    // the host's work.
    auto host = platform::Process::Start(TARN_COM_TEST_HOST, {TARN_LIBRARY});
    ASSERT_NE(host, nullptr);
    // A host still running after the bound ends the test here, before its exit code is read.
    ASSERT_EQ(host->Wait(std::chrono::seconds(60)), platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

// The host's own simulated boards are the ones the server's back-end opens and boots.
TEST_F(ServerTest, AHostWithTwoDspBoardsInitialisesTheDspCardPlatformThroughTheManager) {
    ASSERT_EQ(registerServer_(), S_OK);
    ::dlclose(library_);
    // Cleared so that TearDown does not close the library a second time. Registration has to come
    // before the close, because its entry point lies in the library.
    library_ = nullptr;
    ::setenv("TARN_IPC_PREFIX", ("tarn-server-dsp." + std::to_string(::getpid())).c_str(), 1);
    // The prefix is set before the start because a child's environment is fixed at that moment. It
    // holds this process's id, so test runs side by side get different prefixes.
    auto host = platform::Process::Start(TARN_COM_DSPCARD_HOST,
                                         {TARN_LIBRARY, TRIMEDIA_DIR, DRIVER_FILES_DIR});
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Wait(std::chrono::seconds(60)), platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

// The Tessel machine of the host, with one board as the engine's I/O: the server's back-ends
// boot the board, start Vorak on it and stop both at the release.
TEST_F(ServerTest, AHostStartsTheTesselPlatformWithABoardThroughTheManager) {
    ASSERT_EQ(registerServer_(), S_OK);
    ::dlclose(library_);
    library_ = nullptr;
    ::setenv("TARN_IPC_PREFIX", ("tarn-server-tessel." + std::to_string(::getpid())).c_str(), 1);
    auto host = platform::Process::Start(
        TARN_COM_TESSEL_HOST,
        {TARN_LIBRARY, TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY});
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Wait(std::chrono::seconds(120)), platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

// The same machine with a studio of 8 inputs and 2 buses: Vorak runs its kernel while the
// studio runs, and its release leaves no studio record in the manager or its handler.
TEST_F(ServerTest, AHostRunsAStudioOnTheTesselEngineAndReleasesIt) {
    ::setenv("TARN_IPC_PREFIX",
             ("tarn-server-tessel-studio." + std::to_string(::getpid())).c_str(), 1);
    // Unlike the hosts above, this one is given no library path and nothing is registered for it.
    // The fixture's copy of the library stays loaded here until TearDown.
    auto host = platform::Process::Start(
        TARN_COM_TESSEL_STUDIO_HOST,
        {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY});
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Wait(std::chrono::seconds(120)), platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

// The same machine with a studio of two strips given to the host's insert client: the
// manager's pool hands them to the client once per host-insert block, and Vorak drops none.
TEST_F(ServerTest, AHostProcessesAStudiosStripsThroughItsInsertClientOnTheTesselEngine) {
    ::setenv("TARN_IPC_PREFIX",
             ("tarn-server-tessel-insert." + std::to_string(::getpid())).c_str(), 1);
    auto host = platform::Process::Start(
        TARN_COM_TESSEL_INSERT_HOST,
        {TRIMEDIA_DIR, DRIVER_FILES_DIR, VORAK_BINARY, NIC_DRIVER_BINARY});
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Wait(std::chrono::seconds(120)), platform::WaitStatus::Signaled);
    EXPECT_EQ(host->ExitCode(), 0u);
}

}  // namespace
}  // namespace tarn::com
