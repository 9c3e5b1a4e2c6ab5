/*
 * Binds the manager and C-runtime libraries at run time and forwards calls to them through a table
 * of function pointers. Load finds the folder in the registry, loads the manager and then the
 * runtime library, resolves every name into a local table and publishes it only when complete;
 * later loads just raise the user count. Unload lowers the count and frees both libraries when the
 * last user goes. All of this lives in one Binding per process, whose lock covers loading and
 * freeing but not the forwarded calls. A caller therefore has to hold its own use for as long as
 * it makes them.
 */
#include "tarn/kernel/dspcard/tm_wrapper.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/format.h"
#include "platform/core/hresult.h"
#include "platform/core/wstring.h"
#include "platform/devices/device/device.h"
#include "platform/eventlog/message_box.h"
#include "platform/registry/registry.h"
#include "platform/rtx/library.h"

namespace tarn::kernel {
namespace {

constexpr DWORD kOpenExisting = 3;
// The value's limit in bytes, its terminating null included.
constexpr std::size_t kMaxDllPathBytes = 520;
constexpr const char16_t* kCaption = u"Tarn Error";

// A new entry point needs a field here, a line in ResolveAll and one in AllEntryPointsSet, besides
// its forwarding method. The fields are null whenever the libraries are not loaded.
struct EntryPoints {
    tmmanDSPOpen_t* dspOpen = nullptr;
    tmmanDSPClose_t* dspClose = nullptr;
    tmmanDSPLoad_t* dspLoad = nullptr;
    tmmanDSPGetInfo_t* dspGetInfo = nullptr;
    tmmanValidateAddressAndLength_t* validateAddressAndLength = nullptr;
    tmmanDSPGetStatus_t* dspGetStatus = nullptr;
    tmmanDSPStart_t* dspStart = nullptr;
    tmmanDSPStop_t* dspStop = nullptr;
    tmmanDSPGetNum_t* dspGetNum = nullptr;
    tmmanSharedMemoryCreate_t* sharedMemoryCreate = nullptr;
    tmmanSharedMemoryDestroy_t* sharedMemoryDestroy = nullptr;
    tmmanEventCreate_t* eventCreate = nullptr;
    tmmanEventDestroy_t* eventDestroy = nullptr;
    tmmanEventSignal_t* eventSignal = nullptr;
    tmmanDSPGetTMOndDriverName_t* dspGetTMOndDriverName = nullptr;
    tmmanDisableDialogBox_t* disableDialogBox = nullptr;
    cruntimeInit_t* cruntimeInit = nullptr;
    cruntimeExit_t* cruntimeExit = nullptr;
    cruntimeCreate_t* cruntimeCreate = nullptr;
    cruntimeDestroy_t* cruntimeDestroy = nullptr;
};

struct Binding {
    // Held across loading and freeing, so that a use is counted only with every entry point set.
    std::mutex lock;
    // Declared before the runtime library, because members are destroyed in reverse order: at
    // process end the runtime library still goes first, as in FreeLibraries.
    std::unique_ptr<platform::rtx::Library> manager;
    std::unique_ptr<platform::rtx::Library> runtime;
    EntryPoints entries;
    // Atomic so that IsLoaded and Users can read without the lock. Such an answer is a snapshot
    // and does not keep the libraries loaded; only a counted use does.
    std::atomic<bool> loaded{false};
    std::atomic<LONG> users{0};
    DWORD dialogBoxValue = 0;
};

// The binding is created on first use, and the language guarantees that this happens once even
// when several threads arrive together.
Binding& B() {
    static Binding binding;
    return binding;
}

bool AnyCardDevice() {
    // The first path that opens ends the search. Only the fact that a device exists matters, so no
    // access is requested and the result is not kept.
    for (const char16_t* path : {u"\\\\.\\PNX1300", u"\\\\.\\PNX1500", u"\\\\.\\PNX1700"}) {
        if (platform::devices::CreateFileW(path, 0, 0, kOpenExisting,
                                           platform::devices::FILE_FLAG_OVERLAPPED))
            return true;
    }
    return false;
}

// The folder of the libraries with a trailing separator; nothing when the value is missing,
// too long or not an absolute path (a relative one would depend on the process's current
// directory).
std::optional<std::string> LibraryFolder() {
    auto key = platform::RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Trimedia");
    if (!key) return std::nullopt;
    auto value = key.value.QueryString(u"DllPath");
    if (!value || value.value.empty()) return std::nullopt;
    // Two bytes per character plus the null: 259 characters make exactly 520 bytes and pass, 260
    // make 522 and are refused.
    if ((value.value.size() + 1) * sizeof(char16_t) > kMaxDllPathBytes) return std::nullopt;
    std::string folder = platform::Utf16ToUtf8(value.value);
    if (!std::filesystem::path(folder).is_absolute()) return std::nullopt;
    // The empty value was refused above, so there is a last character to look at. "/opt/dsp"
    // becomes "/opt/dsp/", ready for a file name to be appended.
    if (folder.back() != '/') folder += '/';
    return folder;
}

// The function type is deduced from the field passed in, not from the name. Nothing checks that
// the two belong together, so a name paired with the wrong field still compiles.
template <class Function>
bool Resolve(const platform::rtx::Library& library, const char* name, Function*& entry) {
    entry = library.Find<Function>(name);
    return entry != nullptr;
}

// Both libraries must be loaded, as the pointers are dereferenced at once. The &= does not
// short-circuit, so every name is looked up even after one is missing, and the result is true only
// if all were found.
bool ResolveAll(Binding& b, EntryPoints& e) {
    const auto& m = *b.manager;
    const auto& r = *b.runtime;
    bool ok = true;
    ok &= Resolve(m, "tmmanDSPOpen", e.dspOpen);
    ok &= Resolve(m, "tmmanDSPClose", e.dspClose);
    ok &= Resolve(m, "tmmanDSPLoad", e.dspLoad);
    ok &= Resolve(m, "tmmanDSPGetInfo", e.dspGetInfo);
    ok &= Resolve(m, "tmmanValidateAddressAndLength", e.validateAddressAndLength);
    ok &= Resolve(m, "tmmanDSPGetStatus", e.dspGetStatus);
    ok &= Resolve(m, "tmmanDSPStart", e.dspStart);
    ok &= Resolve(m, "tmmanDSPStop", e.dspStop);
    ok &= Resolve(m, "tmmanDSPGetNum", e.dspGetNum);
    ok &= Resolve(m, "tmmanSharedMemoryCreate", e.sharedMemoryCreate);
    ok &= Resolve(m, "tmmanSharedMemoryDestroy", e.sharedMemoryDestroy);
    ok &= Resolve(m, "tmmanEventCreate", e.eventCreate);
    ok &= Resolve(m, "tmmanEventDestroy", e.eventDestroy);
    ok &= Resolve(m, "tmmanEventSignal", e.eventSignal);
    ok &= Resolve(m, "tmmanDSPGetTMOndDriverName", e.dspGetTMOndDriverName);
    ok &= Resolve(m, "tmmanDisableDialogBox", e.disableDialogBox);
    ok &= Resolve(r, "cruntimeInit", e.cruntimeInit);
    ok &= Resolve(r, "cruntimeExit", e.cruntimeExit);
    ok &= Resolve(r, "cruntimeCreate", e.cruntimeCreate);
    ok &= Resolve(r, "cruntimeDestroy", e.cruntimeDestroy);
    return ok;
}

void Box(std::u16string_view text) {
    platform::ShowMessageBox(nullptr, text, kCaption, platform::MB_OK);
}

// Frees the runtime library before the manager library it is served by.
void FreeLibraries(Binding& b) {
    // The table is cleared first, so that it holds no pointer into a library that has been freed.
    b.entries = {};
    b.runtime.reset();
    b.manager.reset();
}

}  // namespace

int TMWrapper::Load(DWORD value) {
    // Checked on each call, before the lock and the count, so a further user also gets 0 when no
    // device opens.
    if (!AnyCardDevice()) return 0;
    Binding& b = B();
    std::lock_guard guard(b.lock);
    // The libraries are already in place, so only the count rises. The caller's dialog-box value
    // is ignored here, because the first load has set it.
    if (b.users.load() >= 1) {
        b.users.fetch_add(1);
        return 1;
    }
    const auto folder = LibraryFolder();
    if (!folder) return 0;
    b.manager = platform::rtx::Library::Load(*folder + "tmman32.dll");
    // Nothing else has been loaded yet, so there is nothing to free on this way out.
    if (!b.manager) {
        Box(u"tmman32.dll not found");
        return 0;
    }
    const std::string runtimePath = *folder + "tmcrt.dll";
    b.runtime = platform::rtx::Library::Load(runtimePath);
    if (!b.runtime) {
        Box(platform::FormatW(u"tmcrt.dll not found (0x%x) %s",
                              static_cast<unsigned>(::GetLastError()),
                              platform::Utf8ToUtf16(runtimePath).c_str()));
    }
    EntryPoints entries;
    // The null test comes first because ResolveAll dereferences the runtime library. A missing
    // runtime library thus shows two boxes, its own and the general one.
    if (!b.runtime || !ResolveAll(b, entries)) {
        FreeLibraries(b);
        Box(u"Wrapper Failed");
        return 0;
    }
    // Copied only when complete, so the shared table never holds a partly resolved set.
    b.entries = entries;
    // Called straight from the table before the use is counted, so the setting is in force when
    // the first user gets its answer.
    b.entries.disableDialogBox(value);
    b.dialogBoxValue = value;
    b.loaded.store(true);
    // The count is below 1 at this point, so it is set rather than raised.
    b.users.store(1);
    return 1;
}

int TMWrapper::Unload() {
    Binding& b = B();
    std::lock_guard guard(b.lock);
    // An Unload without a matching Load leaves the count at 0 instead of taking it negative, so
    // the next Load counts correctly from 1.
    if (b.users.load() <= 0) {
        b.users.store(0);
        return 0;
    }
    // fetch_sub returns the count from before. With 2 users this gives 2 - 1 = 1 and the libraries
    // stay; with 1 it gives 0 and they are freed below. A result of 0 therefore covers both "still
    // in use" and "was not loaded".
    if (b.users.fetch_sub(1) - 1 > 0) return 0;
    b.loaded.store(false);
    FreeLibraries(b);
    return 1;
}

bool TMWrapper::IsLoaded() {
    return B().loaded.load();
}

LONG TMWrapper::Users() {
    return B().users.load();
}

// Takes the lock, so it waits for a running load or unload and sees the table either full or
// empty.
bool TMWrapper::AllEntryPointsSet() {
    Binding& b = B();
    std::lock_guard guard(b.lock);
    const EntryPoints& e = b.entries;
    const void* all[] = {
        reinterpret_cast<const void*>(e.dspOpen), reinterpret_cast<const void*>(e.dspClose),
        reinterpret_cast<const void*>(e.dspLoad), reinterpret_cast<const void*>(e.dspGetInfo),
        reinterpret_cast<const void*>(e.validateAddressAndLength),
        reinterpret_cast<const void*>(e.dspGetStatus), reinterpret_cast<const void*>(e.dspStart),
        reinterpret_cast<const void*>(e.dspStop), reinterpret_cast<const void*>(e.dspGetNum),
        reinterpret_cast<const void*>(e.sharedMemoryCreate),
        reinterpret_cast<const void*>(e.sharedMemoryDestroy),
        reinterpret_cast<const void*>(e.eventCreate), reinterpret_cast<const void*>(e.eventDestroy),
        reinterpret_cast<const void*>(e.eventSignal),
        reinterpret_cast<const void*>(e.dspGetTMOndDriverName),
        reinterpret_cast<const void*>(e.disableDialogBox),
        reinterpret_cast<const void*>(e.cruntimeInit), reinterpret_cast<const void*>(e.cruntimeExit),
        reinterpret_cast<const void*>(e.cruntimeCreate),
        reinterpret_cast<const void*>(e.cruntimeDestroy)};
    for (const void* p : all)
        if (p == nullptr) return false;
    return true;
}

DWORD TMWrapper::DialogBoxValue() {
    Binding& b = B();
    std::lock_guard guard(b.lock);
    // Load writes this field under the same lock and Unload leaves it, so the value can still be
    // read after the libraries are gone. It is 0 before the first successful load.
    return b.dialogBoxValue;
}

// Like the forwarding methods after it, this reads the table without the lock and returns the
// library's answer unchanged. Without a use held by the caller, the pointer may be null or cleared
// during the call.
tmmanStatus TMWrapper::tmmanDSPOpen(std::uint32_t dspNumber, tmmanHandle* dsp) {
    return B().entries.dspOpen(dspNumber, dsp);
}
tmmanStatus TMWrapper::tmmanDSPClose(tmmanHandle dsp) {
    return B().entries.dspClose(dsp);
}
tmmanStatus TMWrapper::tmmanDSPLoad(tmmanHandle dsp, std::uint32_t loadAddress, const char* path) {
    return B().entries.dspLoad(dsp, loadAddress, path);
}
tmmanStatus TMWrapper::tmmanDSPGetInfo(tmmanHandle dsp, tmmanDSPInfo* info) {
    return B().entries.dspGetInfo(dsp, info);
}
std::uint32_t TMWrapper::tmmanValidateAddressAndLength(const tmmanDSPInfo* info,
                                                       std::uint32_t address,
                                                       std::uint32_t length) {
    return B().entries.validateAddressAndLength(info, address, length);
}
tmmanStatus TMWrapper::tmmanDSPGetStatus(tmmanHandle dsp, std::uint32_t* status) {
    return B().entries.dspGetStatus(dsp, status);
}
tmmanStatus TMWrapper::tmmanDSPStart(tmmanHandle dsp) {
    return B().entries.dspStart(dsp);
}
// CTMProgramRunner calls this before it destroys the server, so that the program no longer runs
// when its server goes.
tmmanStatus TMWrapper::tmmanDSPStop(tmmanHandle dsp) {
    return B().entries.dspStop(dsp);
}
std::uint32_t TMWrapper::tmmanDSPGetNum() {
    return B().entries.dspGetNum();
}
tmmanStatus TMWrapper::tmmanSharedMemoryCreate(tmmanHandle dsp, const char* name,
                                               std::uint32_t size, void** hostAddress,
                                               tmmanHandle* block) {
    return B().entries.sharedMemoryCreate(dsp, name, size, hostAddress, block);
}
tmmanStatus TMWrapper::tmmanSharedMemoryDestroy(tmmanHandle block) {
    return B().entries.sharedMemoryDestroy(block);
}
// The host event's address goes to the manager, so the caller keeps that event alive until it has
// called tmmanEventDestroy on the returned handle.
tmmanStatus TMWrapper::tmmanEventCreate(tmmanHandle dsp, const char* name, void* hostEvent,
                                        std::uint32_t flags, tmmanHandle* event) {
    return B().entries.eventCreate(dsp, name, hostEvent, flags, event);
}
tmmanStatus TMWrapper::tmmanEventDestroy(tmmanHandle event) {
    return B().entries.eventDestroy(event);
}
tmmanStatus TMWrapper::tmmanEventSignal(tmmanHandle event) {
    return B().entries.eventSignal(event);
}
tmmanStatus TMWrapper::tmmanDSPGetTMOndDriverName(std::uint32_t dspNumber, char* path,
                                                  std::uint32_t size) {
    return B().entries.dspGetTMOndDriverName(dspNumber, path, size);
}
tmmanStatus TMWrapper::tmmanDisableDialogBox(std::uint32_t value) {
    return B().entries.disableDialogBox(value);
}
// Unlike the manager calls, 0 is treated as failure by CTMProgramRunner, which makes this call for
// its first started runner only.
std::int32_t TMWrapper::cruntimeInit(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                     std::uint32_t d) {
    return B().entries.cruntimeInit(a, b, c, d);
}
// Shuts the library down for the whole process, so it belongs after the last server has been
// destroyed. CTMProgramRunner ensures this with its count.
void TMWrapper::cruntimeExit() {
    B().entries.cruntimeExit();
}
// CTMProgramRunner takes only 1 as success and otherwise regards the server handle as unset.
std::int32_t TMWrapper::cruntimeCreate(tmmanHandle dsp, std::int32_t argc, char** argv,
                                       tmcrtParameters* parameters, tmmanHandle* server) {
    return B().entries.cruntimeCreate(dsp, argc, argv, parameters, server);
}
// On a 0 result CTMProgramRunner reads the error from status, which it sets to 0 beforehand.
std::int32_t TMWrapper::cruntimeDestroy(tmmanHandle server, std::uint32_t* status) {
    return B().entries.cruntimeDestroy(server, status);
}

}  // namespace tarn::kernel
