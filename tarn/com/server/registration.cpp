/*
 * Builds one REGEDIT4 script per row of kClasses and uses the same scripts to register and to
 * unregister the classes. The scripts are made once, on first use, and carry "%MODULE%" where the
 * library's path belongs, so their text does not depend on where the library lies. Registration
 * tries the event source, then applies the class scripts and the type library's values, and stops
 * at the first failure among those last two.
 */
#include "tarn/com/server/registration.h"

#include <cctype>
#include <string>
#include <vector>

#include "platform/com/registrar.h"
#include "platform/core/guid.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "tarn/typelib/registration.h"
#include "tarn/typelib/tarnlib_ids.h"

namespace tarn::com {
namespace {

// One creatable class as its script names it.
struct ClassEntry {
    std::string_view progId;  // version independent; the script adds ".1"
    std::string_view description;
    const CLSID& clsid;
    bool lowerCaseClsid;  // the memory manager's script has always written it so
};

// A row here only leads to registry entries; the class table in module.cpp must hold the same
// CLSID for the class to be created.
constexpr ClassEntry kClasses[] = {
    {"Tarn.Manager", "TarnManager Class", CLSID_TarnManager, false},
    {"Tarn.Resources", "TarnResources Class", CLSID_TarnResources, false},
    {"Tarn.Studio", "TarnStudio Class", CLSID_TarnStudio, false},
    {"Tarn.TarnTimeCode", "TarnTimeCode Class", CLSID_TarnTimeCode, false},
    {"Tarn.TarnAudioDataManager", "TarnAudioDataManager Class", CLSID_TarnMemoryManager, true},
};

// The ProgIDs with their current version, and the CLSID key with the in-process server, which
// the registrar writes with the library's path for "%MODULE%".
std::string ClassScript(const ClassEntry& entry) {
    std::string clsid = platform::FormatGuid(entry.clsid);
    if (entry.lowerCaseClsid) {
        for (char& c : clsid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string progId(entry.progId);
    const std::string versioned = progId + ".1";
    const std::string clsidKey = "CLSID\\" + clsid;
    // Sets a key's default value: value("Tarn.Manager.1") gives @="Tarn.Manager.1" and a line end.
    // The data is not escaped, so it must hold no quote or backslash.
    const auto value = [](std::string_view data) { return "@=\"" + std::string(data) + "\"\n"; };

    std::string script = "REGEDIT4\n";
    const auto key = [&](const std::string& path, const std::string& values) {
        script += "\n[HKEY_CLASSES_ROOT\\" + path + "]\n" + values;
    };
    key(versioned, value(entry.description));
    key(versioned + "\\CLSID", value(clsid));
    key(progId, value(entry.description));
    key(progId + "\\CurVer", value(versioned));
    key("CLSID", "");
    key(clsidKey, value(entry.description));
    key(clsidKey + "\\ProgID", value(versioned));
    key(clsidKey + "\\VersionIndependentProgID", value(progId));
    // "Both" lets COM create the object directly in the caller's apartment, single-threaded or
    // multithreaded.
    key(clsidKey + "\\InprocServer32", value("%MODULE%") + "\"ThreadingModel\"=\"Both\"\n");
    return script;
}

const std::vector<std::string>& Scripts() {
    // The static is initialised once even when threads race, and nothing changes the strings
    // later, so a span from ClassScripts stays valid until the library's statics are destroyed.
    static const std::vector<std::string> scripts = [] {
        std::vector<std::string> out;
        for (const ClassEntry& entry : kClasses) out.push_back(ClassScript(entry));
        return out;
    }();
    return scripts;
}

// The event source's message file is at most 256 characters long.
constexpr std::size_t kMaxMessageFile = 256;

HRESULT RegisterTypeLibrary(std::u16string_view module) {
    const platform::RegistryKey root = platform::RegistryKey::ClassesRoot();
    for (const auto& value : tarn::typelib::TypeLibRegistryValues(module)) {
        auto key = root.Create(value.key);
        // The first error ends the loop; values written before it stay in the registry.
        if (!key) return HRESULT_FROM_WIN32(key.error);
        const DWORD error = key.value.SetString(value.name, value.data);
        if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

}  // namespace

std::span<const std::string> ClassScripts() {
    return Scripts();
}

HRESULT RegisterServer(const std::filesystem::path& module) {
    if (module.empty() || !module.is_absolute()) return E_UNEXPECTED;
    const std::u16string path = module.u16string();
    // A path of 300 characters skips the event source, yet the classes and the type library are
    // still registered.
    if (path.size() <= kMaxMessageFile) (void)platform::InstallEventSource(u"Tarn", path, 7);
    for (const std::string& script : Scripts()) {
        const HRESULT hr = platform::com::RegisterScript(script, module);
        if (FAILED(hr)) return hr;
    }
    return RegisterTypeLibrary(path);
}

HRESULT UnregisterServer() {
    // Each script is tried even when an earlier one failed, and no failure reaches the caller.
    for (const std::string& script : Scripts()) (void)platform::com::UnregisterScript(script);
    return S_OK;
}

}  // namespace tarn::com
