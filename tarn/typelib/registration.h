#pragma once
// What registering the type library writes: the values under HKEY_CLASSES_ROOT that let a
// process find TarnLib by its LIBID and version. Its interfaces are custom ones (neither dual nor
// for automation), so registration writes no Interface keys for them.

#include <string>
#include <string_view>
#include <vector>

namespace tarn::typelib {

// One string value; an empty name is the key's default value.
struct RegistryValue {
    std::u16string key;
    std::u16string name;
    std::u16string data;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// "TypeLib\{2F051492-0047-11D2-9A67-080009EE3694}\1.0".
std::u16string TypeLibVersionKey();

// The values, in the order written, for the library carried by the module at `modulePath`
// (its resource 1): the description, the module under the library's locale and system kind,
// the flags and the help folder (the module's folder).
std::vector<RegistryValue> TypeLibRegistryValues(std::u16string_view modulePath);

}  // namespace tarn::typelib
