#include <gtest/gtest.h>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

using namespace platform;
using platform::testing::ReadFile;
using platform::testing::TempRegistry;
using platform::testing::WriteFile;

namespace {

// Raw value data from byte values written as ints.
std::vector<BYTE> ValueData(std::initializer_list<int> list) {
    std::vector<BYTE> out;
    for (int b : list) out.push_back(static_cast<BYTE>(b));
    return out;
}

RegistryKey OpenKey(RegistryKey root, std::u16string_view path) {
    auto key = root.Open(path);
    EXPECT_EQ(key.error, ERROR_SUCCESS) << Utf16ToUtf8(path);
    return std::move(key.value);
}

const char kSample[] =
    "REGEDIT4\r\n"
    "\r\n"
    "; settings of the engine\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\Settings]\r\n"
    "@=\"default text\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Tarn \\\"quoted\\\"\"\r\n"
    "\"TesselMemorySize\"=dword:00000100\r\n"
    "\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\r\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
    "  17,18,19,1a\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Unicode\"=\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Corvane\\Tarn\\IODeviceIOStatus]\r\n"
    "\"Wnd Left\"=dword:ffffffff\r\n"
    "\"Gone\"=dword:00000001\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\Tarn.Manager]\r\n"
    "@=\"TarnManager Class\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\Obsolete\\Deep]\r\n"
    "\"x\"=dword:00000001\r\n"
    "\r\n"
    "[-HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\Obsolete]\r\n";

}  // namespace

TEST(RegistryText, ImportAppliesEveryForm) {
    TempRegistry reg;
    std::vector<std::string> problems;
    ASSERT_EQ(ImportRegistryText(kSample, &problems), ERROR_SUCCESS);
    EXPECT_TRUE(problems.empty());

    const auto settings =
        OpenKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn\\Settings");
    EXPECT_EQ(settings.QueryString(u"").value, u"default text");
    EXPECT_EQ(settings.QueryString(u"Path").value, u"C:\\Program Files\\Tarn \"quoted\"");
    EXPECT_EQ(settings.QueryDword(u"TesselMemorySize").value, 256u);
    EXPECT_EQ(settings.QueryQword(u"Big").value, 0x0123456789ABCDEFull);
    const auto blob = settings.QueryBinary(u"Blob").value;
    ASSERT_EQ(blob.size(), 27u);
    EXPECT_EQ(blob[26], 0x1a);
    EXPECT_EQ(settings.QueryString(u"Expand").value, u"%A%");
    EXPECT_EQ(settings.QueryValue(u"Expand").value.type, REG_EXPAND_SZ);
    EXPECT_EQ(settings.QueryMultiString(u"Multi").value,
              (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(settings.QueryString(u"Unicode").value, u"caf\u00e9 \u20ac");

    const auto status =
        OpenKey(RegistryKey::CurrentUser(), u"Software\\Corvane\\Tarn\\IODeviceIOStatus");
    EXPECT_EQ(status.QueryDword(u"Wnd Left").value, 0xFFFFFFFFu);
    EXPECT_EQ(status.QueryDword(u"Gone").error, ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(OpenKey(RegistryKey::LocalMachine(), u"Software\\Classes\\Tarn.Manager")
                  .QueryString(u"")
                  .value,
              u"TarnManager Class");
    EXPECT_EQ(RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Obsolete").error,
              ERROR_FILE_NOT_FOUND);
}

TEST(RegistryText, ExportThenImportGivesTheSameRegistry) {
    TempRegistry reg;
    ASSERT_EQ(ImportRegistryText(kSample), ERROR_SUCCESS);
    auto tarn = OpenKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn");
    {
        auto writable =
            RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn", KEY_ALL_ACCESS);
        // Values the quoted form cannot hold still come back byte for byte.
        ASSERT_EQ(writable.value.SetString(u"Lines", u"a\r\nb"), ERROR_SUCCESS);
        ASSERT_EQ(writable.value.SetValue(u"Odd", REG_SZ, ValueData({0x41, 0x00, 0x42})),
                  ERROR_SUCCESS);
        ASSERT_EQ(writable.value.SetValue(u"Unterminated", REG_SZ, ValueData({0x41, 0x00})),
                  ERROR_SUCCESS);
        ASSERT_EQ(writable.value.SetBinary(u"Long", std::vector<BYTE>(300, 0xAB)), ERROR_SUCCESS);
        ASSERT_EQ(writable.value.SetString(u"Quote\"Back\\slash", u"]["), ERROR_SUCCESS);
    }
    const auto exported = tarn.Export();
    ASSERT_TRUE(exported);
    EXPECT_EQ(
        exported.value.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn]\n", 0), 0u);
    EXPECT_NE(exported.value.find("\"TesselMemorySize\"=dword:00000100\n"), std::string::npos);
    EXPECT_NE(exported.value.find("\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\n"), std::string::npos);
    EXPECT_NE(exported.value.find("\"Quote\\\"Back\\\\slash\"=\"][\"\n"), std::string::npos);
    // Long hex data wraps as regedit does.
    EXPECT_NE(exported.value.find(",\\\n  ab,ab"), std::string::npos);

    const auto file = reg.root() / "tarn.reg";
    ASSERT_EQ(ExportRegistryFile(tarn, file), ERROR_SUCCESS);
    EXPECT_EQ(ReadFile(file), exported.value);

    reg.Use(reg.root() / "other");
    std::vector<std::string> problems;
    ASSERT_EQ(ImportRegistryFile(file, &problems), ERROR_SUCCESS) << problems.front();
    const auto again = OpenKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn").Export();
    EXPECT_EQ(again.value, exported.value);
    const auto copy = OpenKey(RegistryKey::LocalMachine(), u"Software\\Corvane\\Tarn");
    EXPECT_EQ(copy.QueryValue(u"Odd").value.data, ValueData({0x41, 0x00, 0x42}));
    EXPECT_EQ(copy.QueryString(u"Lines").value, u"a\r\nb");
}

TEST(RegistryText, ExportOfClassesRootShowsTheMergedView) {
    TempRegistry reg;
    ASSERT_EQ(ImportRegistryText("REGEDIT4\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Tarn.Studio]\n"
                                 "@=\"machine\"\n\"M\"=dword:00000001\n"
                                 "[HKEY_CURRENT_USER\\Software\\Classes\\Tarn.Studio]\n"
                                 "@=\"user\"\n"),
              ERROR_SUCCESS);
    const auto text = RegistryKey::ClassesRoot().Export();
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value,
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\Tarn.Studio]\n"
              "@=\"user\"\n"
              "\"M\"=dword:00000001\n\n");
}

TEST(RegistryText, MalformedTextIsRefusedWholeWithItsLine) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"[HKEY_CURRENT_USER\\A]\n", "line 1: the text does not start with REGEDIT4"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:1,2g\n", "line 3: bad byte"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,,02\n", "line 3: bad byte"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,02,\n", "line 3: bad byte"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex:123\n", "line 3: bad byte"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:\n", "line 3: dword:"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=dword:0x10\n", "line 3: dword:"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=hex(123456789):00\n", "line 3: hex(type)"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\\nb\"\n", "line 3: unknown escape"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"abc\n", "line 3: quoted text is not closed"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\"b\n", "line 3: text after"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"\xC3\x28\"\n", "line 3: text is not valid"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\" dword:1\n", "line 3: '=' expected"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"\"=dword:1\n", "line 3: invalid value name"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"x\"=qword:1\n", "line 3: unknown value form"},
        {"REGEDIT4\n[HKEY_SOMEWHERE\\A]\n", "line 2: unknown root"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A\\..\\B]\n", "line 2: invalid key path"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", "line 2: invalid key path"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A\n", "line 2: section header does not end"},
        {"REGEDIT4\n[-HKEY_CURRENT_USER]\n", "line 2: a root cannot be deleted"},
        {"REGEDIT4\n\"x\"=dword:1\n", "line 2: value outside of a key section"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\nstray text\n", "line 3: not a section header"},
    };
    for (const auto& c : cases) {
        TempRegistry reg;
        std::vector<std::string> problems;
        EXPECT_EQ(ImportRegistryText(c.text, &problems), ERROR_INVALID_DATA) << c.text;
        ASSERT_FALSE(problems.empty()) << c.text;
        EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << c.text << " -> " << problems[0];
    }
    // Nothing of a refused text is applied, not even the good part before the fault.
    TempRegistry reg;
    EXPECT_EQ(ImportRegistryText("REGEDIT4\n[HKEY_CURRENT_USER\\Good]\n\"v\"=dword:1\n"
                                 "[HKEY_CURRENT_USER\\Bad]\n\"w\"=hex:zz\n"),
              ERROR_INVALID_DATA);
    EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Good").error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ImportRegistryFile(reg.root() / "missing.reg"), ERROR_FILE_NOT_FOUND);
}
