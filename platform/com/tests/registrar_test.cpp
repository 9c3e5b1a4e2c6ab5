/*
 * Tests writing a registry script with a module path into HKEY_CLASSES_ROOT, removing its keys
 * again, and finding the file that holds an address. The script tests call RegisterScript or
 * UnregisterScript, then read the keys back through RegistryKey instead of relying on the returned
 * code alone. The fixture's TempRegistry is the state they share with the registrar, and tests
 * count on starting without the keys of the scripts.
 */
#include "platform/com/registrar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/task_memory.h"
#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

namespace platform::com {
namespace {

// The bare CLSID key is listed without a value while every other key has one. The unregistration
// test depends on this difference.
constexpr std::string_view kScriptA = R"(REGEDIT4
; %MODULE% in a comment means nothing

[HKEY_CLASSES_ROOT\Test.A.1]
@="A Class"

[HKEY_CLASSES_ROOT\Test.A.1\CLSID]
@="{11111111-2222-3333-4444-555555555555}"

[HKEY_CLASSES_ROOT\Test.A]
@="A Class"

[HKEY_CLASSES_ROOT\Test.A\CurVer]
@="Test.A.1"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{11111111-2222-3333-4444-555555555555}]
@="A Class"

[HKEY_CLASSES_ROOT\CLSID\{11111111-2222-3333-4444-555555555555}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"
)";

constexpr std::string_view kScriptB = R"(REGEDIT4

[HKEY_CLASSES_ROOT\CLSID\{66666666-2222-3333-4444-555555555555}]
@="B Class"

[HKEY_CLASSES_ROOT\CLSID\{66666666-2222-3333-4444-555555555555}\InprocServer32]
@="%MODULE%"
)";

constexpr std::u16string_view kServerA =
    u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32";
constexpr std::u16string_view kServerB =
    u"CLSID\\{66666666-2222-3333-4444-555555555555}\\InprocServer32";

bool KeyExists(std::u16string_view path) {
    return RegistryKey::ClassesRoot().Open(path).ok();
}

// Missing data comes back as a marker in angle brackets, so a failed comparison shows whether the
// key or its value was absent.
std::u16string DefaultValue(std::u16string_view path) {
    const auto key = RegistryKey::ClassesRoot().Open(path);
    if (!key) return u"<no key>";
    const auto value = key.value.QueryString(u"");
    return value ? value.value : u"<no value>";
}

class RegistrarTest : public ::testing::Test {
protected:
    testing::TempRegistry registry_;
};

TEST_F(RegistrarTest, ThePathIsStoredExactlyWhateverItHolds) {
    const std::string paths[] = {
        "/opt/tarn/libtarn.so",      "/opt/my dir/lib tarn.so",        R"(/opt/q"uote/lib.so)",
        R"(/opt/back\slash/lib.so)", R"(/opt/ends with a backslash\)", R"(/x" "Evil"="1)",
        "/opt/caf\xC3\xA9/lib.so",
    };
    // Each pass registers over the keys of the one before, so the new path must also replace the
    // old. Pasted in unescaped, the sixth path would turn the default value's line into @="/x"
    // "Evil"="1", hence the count of two values below.
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_EQ(RegisterScript(kScriptA, path), S_OK);
        EXPECT_EQ(DefaultValue(kServerA), Utf8ToUtf16(path));
        const auto key = RegistryKey::ClassesRoot().Open(kServerA);
        ASSERT_TRUE(key.ok());
        const auto values = key.value.EnumValues();
        ASSERT_TRUE(values.ok());
        ASSERT_EQ(values.value.size(), 2u);  // the default value and ThreadingModel only
        EXPECT_EQ(values.value[1].name, u"ThreadingModel");
    }
    EXPECT_EQ(DefaultValue(u"Test.A\\CurVer"), u"Test.A.1");
}

TEST_F(RegistrarTest, PathsThatQuotedDataCannotHoldAreRefusedAndNothingIsWritten) {
    // Relative paths, control characters and a byte that is not UTF-8. Unescaped, the fourth path
    // would close the quotes, break the line and add "Evil"="1" as a second value.
    const std::string paths[] = {
        "relative/lib.so",       "lib.so",
        "/opt/new\nline/lib.so", "/opt/x\"\n\"Evil\"=\"1",
        "/opt/tab\there.so",     "/opt/not-utf8-\xFF.so",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RegisterScript(kScriptA, path), E_INVALIDARG);
        EXPECT_FALSE(KeyExists(u"Test.A"));
        EXPECT_FALSE(KeyExists(kServerA));
    }
}

TEST_F(RegistrarTest, ScriptsThatAreWrongChangeNothing) {
    struct Case {
        std::string_view script;
        HRESULT expected;
    };
    // The third and fourth scripts give Test.A a well-formed default value before the bad line, so
    // the missing key shows that earlier lines are not left applied. The last script lacks the
    // REGEDIT4 header.
    const Case cases[] = {
        // The token only stands inside quoted data.
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\Test.A]\n@=%MODULE%\n", E_INVALIDARG},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\%MODULE%]\n@=\"x\"\n", E_INVALIDARG},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\Test.A]\n@=\"x\"\n\"name\"=dword:%MODULE%\n", E_INVALIDARG},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\Test.A]\n@=\"x\"\nnot a line\n",
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"[HKEY_CLASSES_ROOT\\Test.A]\n@=\"x\"\n", HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(RegisterScript(c.script, "/opt/lib.so"), c.expected);
        EXPECT_FALSE(KeyExists(u"Test.A"));
    }
}

TEST_F(RegistrarTest, UnregisteringRemovesWhatTheScriptGaveValuesAndKeepsTheRest) {
    ASSERT_EQ(RegisterScript(kScriptA, "/opt/a.so"), S_OK);
    ASSERT_EQ(RegisterScript(kScriptB, "/opt/b.so"), S_OK);
    // Something else under a key of the script goes with it: the whole class key is removed.
    ASSERT_EQ(RegistryKey::ClassesRoot()
                  .Create(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Extra")
                  .error,
              ERROR_SUCCESS);

    EXPECT_EQ(UnregisterScript(kScriptA), S_OK);
    EXPECT_FALSE(KeyExists(u"Test.A"));
    EXPECT_FALSE(KeyExists(u"Test.A.1"));
    EXPECT_FALSE(KeyExists(u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    // CLSID stays because the script gives it no value; other classes live below it.
    EXPECT_TRUE(KeyExists(u"CLSID"));
    EXPECT_EQ(DefaultValue(kServerB), u"/opt/b.so");

    // Again, with nothing left to remove.
    EXPECT_EQ(UnregisterScript(kScriptA), S_OK);
    EXPECT_EQ(UnregisterScript("not a script"), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(DefaultValue(kServerB), u"/opt/b.so");
}

TEST_F(RegistrarTest, ModulePathFindsTheLibraryOrExecutableOfAnAddress) {
    namespace fs = std::filesystem;
    // The function lies in the runtime library, so its address must lead to that file. equivalent
    // compares the files themselves, so a symlink or another spelling still matches.
    const fs::path runtime = ModulePath(reinterpret_cast<const void*>(&CoTaskMemAlloc));
    ASSERT_FALSE(runtime.empty());
    EXPECT_TRUE(runtime.is_absolute());
    EXPECT_TRUE(fs::equivalent(runtime, TARN_COM_RUNTIME_LIBRARY));

    // Static storage puts the variable in the executable's own image; a plain local would be on
    // the stack, which belongs to no file.
    static int inThisExecutable = 0;
    const fs::path self = ModulePath(&inThisExecutable);
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));

    EXPECT_TRUE(ModulePath(nullptr).empty());
}

}  // namespace
}  // namespace platform::com
