/*
 * Writes and removes the registry entries through which COM finds this module's five classes.
 * RegisterServer checks the module path, installs the event source, runs the class scripts in
 * table order and finishes with the type library. UnregisterServer walks the same table, so a
 * class added there is covered in both directions. Registration stops at the first script or type
 * library error and returns it, and what was written before that point stays.
 */
#include "tarn/com/registration.h"

#include <array>
#include <string>

#include "platform/com/registrar.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "tarn/com/typelib/registration.h"

namespace tarn::com {
namespace {

// The memory manager's script writes its CLSID in lower case, as it always has.
constexpr std::string_view kManagerScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\Tarn.Manager.1]
@="TarnManager Class"

[HKEY_CLASSES_ROOT\Tarn.Manager.1\CLSID]
@="{2F0514A1-0047-11D2-9A67-080009EE3694}"

[HKEY_CLASSES_ROOT\Tarn.Manager]
@="TarnManager Class"

[HKEY_CLASSES_ROOT\Tarn.Manager\CurVer]
@="Tarn.Manager.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{2F0514A1-0047-11D2-9A67-080009EE3694}]
@="TarnManager Class"

[HKEY_CLASSES_ROOT\CLSID\{2F0514A1-0047-11D2-9A67-080009EE3694}\ProgID]
@="Tarn.Manager.1"

[HKEY_CLASSES_ROOT\CLSID\{2F0514A1-0047-11D2-9A67-080009EE3694}\VersionIndependentProgID]
@="Tarn.Manager"

[HKEY_CLASSES_ROOT\CLSID\{2F0514A1-0047-11D2-9A67-080009EE3694}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// The versioned name leads to the CLSID, the unversioned one to the current version through
// CurVer, and the CLSID key leads back to both. The identifier occurs five times and has to match
// in all of them. %MODULE% stands where the module path belongs.
constexpr std::string_view kResourcesScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\Tarn.Resources.1]
@="TarnResources Class"

[HKEY_CLASSES_ROOT\Tarn.Resources.1\CLSID]
@="{A117BEB4-0208-11D2-9A67-080009EE3694}"

[HKEY_CLASSES_ROOT\Tarn.Resources]
@="TarnResources Class"

[HKEY_CLASSES_ROOT\Tarn.Resources\CurVer]
@="Tarn.Resources.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{A117BEB4-0208-11D2-9A67-080009EE3694}]
@="TarnResources Class"

[HKEY_CLASSES_ROOT\CLSID\{A117BEB4-0208-11D2-9A67-080009EE3694}\ProgID]
@="Tarn.Resources.1"

[HKEY_CLASSES_ROOT\CLSID\{A117BEB4-0208-11D2-9A67-080009EE3694}\VersionIndependentProgID]
@="Tarn.Resources"

[HKEY_CLASSES_ROOT\CLSID\{A117BEB4-0208-11D2-9A67-080009EE3694}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// "@" sets a key's default value. The text is a raw string, so the backslashes in the key paths
// are written once.
constexpr std::string_view kStudioScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\Tarn.Studio.1]
@="TarnStudio Class"

[HKEY_CLASSES_ROOT\Tarn.Studio.1\CLSID]
@="{A7C48EA2-0C27-11D2-9A69-080009EE3694}"

[HKEY_CLASSES_ROOT\Tarn.Studio]
@="TarnStudio Class"

[HKEY_CLASSES_ROOT\Tarn.Studio\CurVer]
@="Tarn.Studio.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{A7C48EA2-0C27-11D2-9A69-080009EE3694}]
@="TarnStudio Class"

[HKEY_CLASSES_ROOT\CLSID\{A7C48EA2-0C27-11D2-9A69-080009EE3694}\ProgID]
@="Tarn.Studio.1"

[HKEY_CLASSES_ROOT\CLSID\{A7C48EA2-0C27-11D2-9A69-080009EE3694}\VersionIndependentProgID]
@="Tarn.Studio"

[HKEY_CLASSES_ROOT\CLSID\{A7C48EA2-0C27-11D2-9A69-080009EE3694}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// The class part of this name repeats the prefix, "Tarn.TarnTimeCode", unlike "Tarn.Studio".
// Clients look the class up by this exact text, so shortening it would break them.
constexpr std::string_view kTimeCodeScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\Tarn.TarnTimeCode.1]
@="TarnTimeCode Class"

[HKEY_CLASSES_ROOT\Tarn.TarnTimeCode.1\CLSID]
@="{2EBD2535-2DCE-11D2-9A89-080009EE3694}"

[HKEY_CLASSES_ROOT\Tarn.TarnTimeCode]
@="TarnTimeCode Class"

[HKEY_CLASSES_ROOT\Tarn.TarnTimeCode\CurVer]
@="Tarn.TarnTimeCode.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{2EBD2535-2DCE-11D2-9A89-080009EE3694}]
@="TarnTimeCode Class"

[HKEY_CLASSES_ROOT\CLSID\{2EBD2535-2DCE-11D2-9A89-080009EE3694}\ProgID]
@="Tarn.TarnTimeCode.1"

[HKEY_CLASSES_ROOT\CLSID\{2EBD2535-2DCE-11D2-9A89-080009EE3694}\VersionIndependentProgID]
@="Tarn.TarnTimeCode"

[HKEY_CLASSES_ROOT\CLSID\{2EBD2535-2DCE-11D2-9A89-080009EE3694}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// "Both" lets the class be created directly in single-threaded and multithreaded apartments, so
// its objects must cope with calls from several threads.
constexpr std::string_view kMemoryManagerScript = R"(REGEDIT4

[HKEY_CLASSES_ROOT\Tarn.TarnAudioDataManager.1]
@="TarnAudioDataManager Class"

[HKEY_CLASSES_ROOT\Tarn.TarnAudioDataManager.1\CLSID]
@="{11d52081-619e-47d3-a438-f929a447a85b}"

[HKEY_CLASSES_ROOT\Tarn.TarnAudioDataManager]
@="TarnAudioDataManager Class"

[HKEY_CLASSES_ROOT\Tarn.TarnAudioDataManager\CurVer]
@="Tarn.TarnAudioDataManager.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{11d52081-619e-47d3-a438-f929a447a85b}]
@="TarnAudioDataManager Class"

[HKEY_CLASSES_ROOT\CLSID\{11d52081-619e-47d3-a438-f929a447a85b}\ProgID]
@="Tarn.TarnAudioDataManager.1"

[HKEY_CLASSES_ROOT\CLSID\{11d52081-619e-47d3-a438-f929a447a85b}\VersionIndependentProgID]
@="Tarn.TarnAudioDataManager"

[HKEY_CLASSES_ROOT\CLSID\{11d52081-619e-47d3-a438-f929a447a85b}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

// The size is written out and must follow the list: too small doesn't compile, while too large
// leaves empty scripts at the end.
constexpr std::array<std::string_view, 5> kScripts = {kManagerScript, kResourcesScript,
                                                      kStudioScript, kTimeCodeScript,
                                                      kMemoryManagerScript};

// The event source's message file is at most 256 characters long.
constexpr std::size_t kMaxMessageFile = 256;

// Writes the values one by one and returns at the first that fails, so a failure can leave part of
// them in place.
HRESULT RegisterTypeLibrary(std::u16string_view module) {
    const platform::RegistryKey root = platform::RegistryKey::ClassesRoot();
    for (const auto& value : tarn::typelib::TypeLibRegistryValues(module)) {
        auto key = root.Create(value.key);
        // Wraps the Win32 code as a failure HRESULT: access denied, code 5, becomes 0x80070005.
        if (!key) return HRESULT_FROM_WIN32(key.error);
        const DWORD error = key.value.SetString(value.name, value.data);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the life of the module.
std::span<const std::string_view> ClassScripts() {
    return kScripts;
}

HRESULT RegisterServer(const std::filesystem::path& module) {
    // The path is stored for other processes to load from, and a relative one would depend on
    // their current folder.
    if (module.empty() || !module.is_absolute()) return E_UNEXPECTED;
    const std::u16string path = module.u16string();
    // The length counts UTF-16 units without a terminator: 256 still installs the source, 257
    // skips it. Neither a skip nor a failed installation stops the registration, because the
    // classes work without an event source.
    if (path.size() <= kMaxMessageFile) (void)platform::InstallEventSource(u"Tarn", path, 7);
    for (const std::string_view script : kScripts) {
        const HRESULT hr = platform::com::RegisterScript(script, module);
        if (FAILED(hr)) return hr;
    }
    // Runs last, so its result is the answer of the whole registration once the scripts have
    // succeeded.
    return RegisterTypeLibrary(path);
}

HRESULT UnregisterServer() {
    // One failing script doesn't keep the others from being removed, and the call succeeds even
    // when nothing was registered.
    for (const std::string_view script : kScripts) (void)platform::com::UnregisterScript(script);
    return S_OK;
}

}  // namespace tarn::com
