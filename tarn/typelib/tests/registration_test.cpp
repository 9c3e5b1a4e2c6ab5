/*
 * Checks the registry values computed for the type library from a module path: their keys, their
 * order and the help folder derived from the path. The values are then loaded into a map standing
 * in for the registry, and the identifier in the key leads back to the library's type information.
 */
#include "tarn/typelib/registration.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/core/guid.h"
#include "tarn/typelib/type_info.h"

namespace {

using namespace tarn::typelib;

const std::u16string kKey = u"TypeLib\\{2F051492-0047-11D2-9A67-080009EE3694}\\1.0";

TEST(RegistrationTest, WritesTheLibraryUnderItsIdAndVersion) {
    EXPECT_EQ(TypeLibVersionKey(), kKey);
    const std::vector<RegistryValue> expected = {
        {kKey, u"", u"Tarn 1.0 Type Library"},
        {kKey + u"\\409\\win32", u"", u"/opt/tarn/lib/libtarn.so"},
        {kKey + u"\\FLAGS", u"", u"0"},
        {kKey + u"\\HELPDIR", u"", u"/opt/tarn/lib"},
    };
    EXPECT_EQ(TypeLibRegistryValues(u"/opt/tarn/lib/libtarn.so"), expected);
}

TEST(RegistrationTest, HelpFolderIsTheModulesFolder) {
    struct Case {
        std::u16string module;
        std::u16string folder;
    };
    // The folder is the text before the last separator of either kind. It is empty when that
    // separator comes first or when there is none.
    const Case cases[] = {
        {u"C:\\Program Files\\Tarn\\Tarn.dll", u"C:\\Program Files\\Tarn"},
        {u"/libtarn.so", u""},
        {u"libtarn.so", u""},
    };
    for (const Case& c : cases) {
        const auto values = TypeLibRegistryValues(c.module);
        EXPECT_EQ(values.at(1).data, c.module);
        EXPECT_EQ(values.at(3).data, c.folder);
    }
}

// What a process that finds the library through the registry reads back.
TEST(RegistrationTest, ReadingTheRegisteredLibraryBack) {
    std::map<std::u16string, std::u16string> registry;
    for (const RegistryValue& v : TypeLibRegistryValues(u"/opt/tarn/lib/libtarn.so")) {
        registry[v.key + u"@" + v.name] = v.data;
    }
    // Counted before the lookup below, because operator[] would insert a missing entry.
    ASSERT_EQ(registry.count(kKey + u"\\409\\win32@"), 1u);
    EXPECT_EQ(registry[kKey + u"\\409\\win32@"], u"/opt/tarn/lib/libtarn.so");

    // The identifier starts after the eight characters of the TypeLib prefix and spans 38
    // characters, braces included.
    const auto libid = platform::ParseGuid(kKey.substr(8, 38));
    ASSERT_TRUE(libid.has_value());
    ASSERT_EQ(*libid, TarnLib().libid);
    const InterfaceInfo* manager = TarnLib().FindInterface("ITarnManager");
    ASSERT_NE(manager, nullptr);
    const MethodInfo* last = manager->FindMethod("SetInitAdviseSink");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->position, 59u);
    EXPECT_EQ(last->memberId, 0x60010038);
    const CoclassInfo* coclass = TarnLib().FindCoclass("TarnManager");
    ASSERT_NE(coclass, nullptr);
    EXPECT_EQ(&coclass->DefaultInterface(), manager);
}

}  // namespace
