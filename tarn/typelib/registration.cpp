/*
 * Builds, as plain data, the registry entries that describe the type library for a given module
 * path; nothing here writes to the registry. Library details come from TarnLib(), and the version
 * key prefixes each entry's key.
 */
#include "tarn/typelib/registration.h"

#include "platform/core/guid.h"
#include "tarn/typelib/type_info.h"

namespace tarn::typelib {

namespace {

std::u16string Hex(unsigned value) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    // Digits come out lowest first, so each goes in at the front: 26 gives "a", then "1a". Testing
    // after the body makes zero yield "0", not an empty key part.
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

std::u16string_view SysKindName(SysKind kind) {
    switch (kind) {
        case SysKind::Win16:
            return u"win16";
        case SysKind::Win32:
            return u"win32";
        case SysKind::Mac:
            return u"mac";
        case SysKind::Win64:
            return u"win64";
    }
    return u"win32";
}

// The result excludes the separator, is empty when there is none, and points into `path`, so
// callers must copy it to keep it.
std::u16string_view FolderOf(std::u16string_view path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash);
}

}  // namespace

std::u16string TypeLibVersionKey() {
    const LibraryInfo& lib = TarnLib();
    // Versions are written in hexadecimal, as the locale below is.
    return u"TypeLib\\" + platform::FormatGuidW(lib.libid) + u"\\" + Hex(lib.majorVersion) + u"." +
           Hex(lib.minorVersion);
}

std::vector<RegistryValue> TypeLibRegistryValues(std::u16string_view modulePath) {
    const LibraryInfo& lib = TarnLib();
    const std::u16string key = TypeLibVersionKey();
    std::u16string description(lib.helpString.begin(), lib.helpString.end());
    // The locale is unpadded hexadecimal: 1033 becomes "409".
    const std::u16string moduleKey =
        key + u"\\" + Hex(lib.lcid) + u"\\" + std::u16string(SysKindName(lib.sysKind));
    return {
        {key, u"", std::move(description)},
        {moduleKey, u"", std::u16string(modulePath)},
        {key + u"\\FLAGS", u"", u"0"},
        {key + u"\\HELPDIR", u"", std::u16string(FolderOf(modulePath))},
    };
}

}  // namespace tarn::typelib
