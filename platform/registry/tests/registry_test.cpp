#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "platform/core/wstring.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"

using namespace platform;
using platform::testing::ReadFile;
using platform::testing::TempRegistry;
using platform::testing::WriteFile;

namespace {

constexpr char16_t kTarn[] = u"Software\\Corvane\\Tarn";

RegistryKey CreateKey(const RegistryKey& parent, std::u16string_view path) {
    auto key = parent.Create(path);
    EXPECT_EQ(key.error, ERROR_SUCCESS) << "creating key";
    return std::move(key.value);
}

std::vector<BYTE> Bytes(std::initializer_list<int> list) {
    std::vector<BYTE> out;
    for (int b : list) out.push_back(static_cast<BYTE>(b));
    return out;
}

// Every hive file read back by a store that never saw it in memory: a fresh folder with a copy.
void ReopenFromCopy(TempRegistry& reg) {
    const auto copy = reg.root() / "copy";
    std::filesystem::create_directory(copy);
    for (const char* name : {"HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg"})
        if (std::filesystem::exists(reg.Hive(name)))
            std::filesystem::copy_file(reg.Hive(name), copy / name);
    reg.Use(copy);
}

}  // namespace

TEST(Registry, EveryValueTypeRoundTripsThroughTheHiveFile) {
    TempRegistry reg;
    const std::vector<std::u16string> multi = {u"first", u"second \u00e9\U0001F3B5", u"3"};
    const auto binary = Bytes({0x00, 0xFF, 0x10, 0x00, 0x7F});
    {
        auto key = CreateKey(RegistryKey::CurrentUser(), kTarn);
        ASSERT_EQ(key.SetDword(u"Dword", 0xC0020210u), ERROR_SUCCESS);
        ASSERT_EQ(key.SetQword(u"Qword", 0x0123456789ABCDEFull), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"String", u"C:\\Path \"quoted\" \u00e9\u20ac"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"Empty", u""), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"Lines", u"one\r\ntwo\ttab"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetExpandString(u"Expand", u"%HOME%\\tarn"), ERROR_SUCCESS);
        ASSERT_EQ(key.SetMultiString(u"Multi", multi), ERROR_SUCCESS);
        ASSERT_EQ(key.SetMultiString(u"NoStrings", {}), ERROR_SUCCESS);
        ASSERT_EQ(key.SetBinary(u"Binary", binary), ERROR_SUCCESS);
        ASSERT_EQ(key.SetBinary(u"EmptyBinary", {}), ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(u"", u"default"), ERROR_SUCCESS);
        // Raw data of any type and shape comes back byte for byte.
        ASSERT_EQ(key.SetValue(u"OddString", REG_SZ, Bytes({0x41, 0x00, 0x42})), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"ShortDword", REG_DWORD, Bytes({1, 2})), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"Custom", 0x12345678, Bytes({9})), ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(u"None", REG_NONE, {}), ERROR_SUCCESS);
    }
    ReopenFromCopy(reg);
    auto opened = RegistryKey::CurrentUser().Open(kTarn);
    ASSERT_TRUE(opened);
    const RegistryKey& key = opened.value;
    EXPECT_EQ(key.QueryDword(u"Dword").value, 0xC0020210u);
    EXPECT_EQ(key.QueryQword(u"Qword").value, 0x0123456789ABCDEFull);
    EXPECT_EQ(key.QueryString(u"String").value, u"C:\\Path \"quoted\" \u00e9\u20ac");
    EXPECT_EQ(key.QueryString(u"Empty").value, u"");
    EXPECT_EQ(key.QueryString(u"Lines").value, u"one\r\ntwo\ttab");
    EXPECT_EQ(key.QueryString(u"Expand").value, u"%HOME%\\tarn");
    EXPECT_EQ(key.QueryValue(u"Expand").value.type, REG_EXPAND_SZ);
    EXPECT_EQ(key.QueryMultiString(u"Multi").value, multi);
    EXPECT_TRUE(key.QueryMultiString(u"NoStrings").value.empty());
    EXPECT_EQ(key.QueryBinary(u"Binary").value, binary);
    EXPECT_TRUE(key.QueryBinary(u"EmptyBinary").ok());
    EXPECT_TRUE(key.QueryBinary(u"EmptyBinary").value.empty());
    EXPECT_EQ(key.QueryString(u"").value, u"default");
    EXPECT_EQ(key.QueryValue(u"OddString").value.data, Bytes({0x41, 0x00, 0x42}));
    EXPECT_EQ(key.QueryValue(u"ShortDword").value.data, Bytes({1, 2}));
    EXPECT_EQ(key.QueryValue(u"Custom").value.type, 0x12345678u);
    EXPECT_EQ(key.QueryValue(u"None").value.type, REG_NONE);
    // Values enumerate in the order they were first set.
    const auto values = key.EnumValues();
    ASSERT_TRUE(values);
    ASSERT_EQ(values.value.size(), 15u);
    EXPECT_EQ(values.value.front().name, u"Dword");
    EXPECT_EQ(values.value.back().name, u"None");
}

TEST(Registry, PathsAndValueNamesCompareWithoutCaseAndKeepTheirCase) {
    TempRegistry reg;
    auto key = CreateKey(RegistryKey::LocalMachine(), kTarn);
    ASSERT_EQ(key.SetDword(u"Board Count", 2), ERROR_SUCCESS);

    auto same = RegistryKey::LocalMachine().Open(u"SOFTWARE\\corvane\\tArN");
    ASSERT_TRUE(same);
    EXPECT_EQ(same.value.QueryDword(u"BOARD COUNT").value, 2u);

    DWORD disposition = 0;
    auto sub = RegistryKey::LocalMachine().Create(u"software\\CORVANE\\tarn\\Settings",
                                                  KEY_ALL_ACCESS, &disposition);
    ASSERT_TRUE(sub);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegistryKey::LocalMachine().Create(u"SOFTWARE\\Corvane", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegistryKey::LocalMachine().Open(u"Software").value.EnumKeys().value,
              std::vector<std::u16string>{u"Corvane"});

    // Setting a value under another case replaces it and keeps the first name.
    ASSERT_EQ(key.SetDword(u"BOARD count", 3), ERROR_SUCCESS);
    const auto values = key.EnumValues().value;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, u"Board Count");
    EXPECT_EQ(key.QueryDword(u"board count").value, 3u);
    EXPECT_NE(ReadFile(reg.Hive("HKEY_LOCAL_MACHINE.reg"))
                  .find("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\Settings]"),
              std::string::npos);
}

TEST(Registry, ErrorsAreTheWin32Codes) {
    TempRegistry reg;
    auto key = CreateKey(RegistryKey::CurrentUser(), kTarn);
    ASSERT_EQ(key.SetDword(u"Dword", 1), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(u"Text", u"abc"), ERROR_SUCCESS);

    EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software\\Missing").error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.QueryDword(u"Missing").error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.DeleteValue(u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.DeleteTree(u"Missing"), ERROR_FILE_NOT_FOUND);
    // A typed read of another type or size.
    EXPECT_EQ(key.QueryString(u"Dword").error, ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryQword(u"Dword").error, ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryDword(u"Text").error, ERROR_INVALID_DATA);
    EXPECT_EQ(key.QueryBinary(u"Text").error, ERROR_INVALID_DATA);
    // Input that would make a name ambiguous or unreadable.
    EXPECT_EQ(key.SetString(u"Nul", std::u16string(u"a\0b", 3)), ERROR_INVALID_PARAMETER);
    const std::vector<std::u16string> withEmpty = {u"a", u"", u"b"};
    EXPECT_EQ(key.SetMultiString(u"Multi", withEmpty), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetDword(u"new\nline", 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.SetBinary(u"Huge", std::vector<BYTE>(kMaxValueSize + 1)),
              ERROR_INVALID_PARAMETER);
    const char16_t loneSurrogate[] = {u'x', 0xD800, 0};
    for (std::u16string_view bad : std::vector<std::u16string_view>{
             u"\\Leading", u"Trailing\\", u"a\\\\b", u"a\\..\\b", u".", u"..", u"tab\there",
          std::u16string_view(loneSurrogate)}) {
        EXPECT_EQ(key.Create(bad).error, ERROR_INVALID_PARAMETER) << Utf16ToUtf8(bad);
        EXPECT_EQ(key.Open(bad).error, ERROR_INVALID_PARAMETER) << Utf16ToUtf8(bad);
    }
    EXPECT_EQ(key.Create(std::u16string(256, u'k')).error, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(key.Create(std::u16string(255, u'k')));
    EXPECT_TRUE(key.Create(u"a.b\\..c\\[x]\\with space"));

    // Rights: a key opened for reading refuses changes.
    auto readOnly = RegistryKey::CurrentUser().Open(kTarn, KEY_READ);
    ASSERT_TRUE(readOnly);
    EXPECT_EQ(readOnly.value.SetDword(u"Dword", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.value.DeleteValue(u"Dword"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.value.DeleteTree(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readOnly.value.Create(u"New").error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(readOnly.value.Create(u"a.b"));  // opening an existing one needs no right
    auto writeOnly = RegistryKey::CurrentUser().Open(kTarn, KEY_WRITE);
    EXPECT_EQ(writeOnly.value.QueryDword(u"Dword").error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(writeOnly.value.EnumKeys().error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.QueryDword(u"Dword").value, 1u);

    RegistryKey closed;
    EXPECT_EQ(closed.QueryDword(u"Dword").error, ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.SetDword(u"Dword", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.Open(u"x").error, ERROR_INVALID_HANDLE);
}

TEST(Registry, BufferQueryReportsSizeAndMoreData) {
    TempRegistry reg;
    auto key = CreateKey(RegistryKey::CurrentUser(), kTarn);
    ASSERT_EQ(key.SetString(u"Path", u"abc"), ERROR_SUCCESS);

    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(key.QueryValue(u"Path", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);  // three units and the terminator

    BYTE small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    size = sizeof small;
    EXPECT_EQ(key.QueryValue(u"Path", nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(small[0], 0xEE);  // untouched

    BYTE exact[8];
    size = sizeof exact;
    EXPECT_EQ(key.QueryValue(u"Path", nullptr, exact, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(exact[0], 'a');
    EXPECT_EQ(exact[6], 0);
    EXPECT_EQ(key.QueryValue(u"Path", nullptr, exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key.QueryValue(u"Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumerateAndDelete) {
    TempRegistry reg;
    auto tarn = CreateKey(RegistryKey::LocalMachine(), kTarn);
    for (auto name : {u"Settings", u"debug", u"RTX", u"Ravenna"}) CreateKey(tarn, name);
    CreateKey(tarn, u"RTX\\Deep\\Deeper").SetDword(u"x", 1);
    ASSERT_EQ(tarn.SetDword(u"a", 1), ERROR_SUCCESS);
    ASSERT_EQ(tarn.SetDword(u"b", 2), ERROR_SUCCESS);

    EXPECT_EQ(tarn.EnumKeys().value,
              (std::vector<std::u16string>{u"debug", u"Ravenna", u"RTX", u"Settings"}));

    ASSERT_EQ(tarn.DeleteValue(u"A"), ERROR_SUCCESS);
    ASSERT_EQ(tarn.EnumValues().value.size(), 1u);
    EXPECT_EQ(tarn.EnumValues().value[0].name, u"b");

    auto deep = tarn.Open(u"rtx\\deep");
    ASSERT_TRUE(deep);
    ASSERT_EQ(tarn.DeleteTree(u"RTX"), ERROR_SUCCESS);
    EXPECT_EQ(tarn.Open(u"RTX").error, ERROR_FILE_NOT_FOUND);
    // A handle to a deleted key says so, and recreating the path revives nothing under it.
    EXPECT_EQ(deep.value.QueryDword(u"x").error, ERROR_KEY_DELETED);
    EXPECT_EQ(deep.value.Create(u"y").error, ERROR_KEY_DELETED);
    CreateKey(tarn, u"RTX\\Deep");
    EXPECT_EQ(deep.value.QueryDword(u"x").error, ERROR_FILE_NOT_FOUND);

    // An empty subkey empties this key and keeps it.
    ASSERT_EQ(tarn.DeleteTree(), ERROR_SUCCESS);
    EXPECT_TRUE(tarn.EnumKeys().value.empty());
    EXPECT_TRUE(tarn.EnumValues().value.empty());
    EXPECT_TRUE(RegistryKey::LocalMachine().Open(kTarn));
}

TEST(Registry, ClassesRootMergesUserOverMachineAndWritesToMachine) {
    TempRegistry reg;
    auto machine = CreateKey(RegistryKey::LocalMachine(), u"Software\\Classes\\Tarn.Manager");
    ASSERT_EQ(machine.SetString(u"", u"machine default"), ERROR_SUCCESS);
    ASSERT_EQ(machine.SetString(u"OnlyMachine", u"m"), ERROR_SUCCESS);
    CreateKey(machine, u"CLSID");
    auto user = CreateKey(RegistryKey::CurrentUser(), u"Software\\Classes\\tarn.manager");
    ASSERT_EQ(user.SetString(u"", u"user default"), ERROR_SUCCESS);
    CreateKey(user, u"CurVer");
    CreateKey(RegistryKey::CurrentUser(), u"Software\\Classes\\UserOnly");

    auto view = RegistryKey::ClassesRoot().Open(u"Tarn.Manager", KEY_ALL_ACCESS);
    ASSERT_TRUE(view);
    EXPECT_EQ(view.value.QueryString(u"").value, u"user default");
    EXPECT_EQ(view.value.QueryString(u"OnlyMachine").value, u"m");
    EXPECT_EQ(view.value.EnumKeys().value, (std::vector<std::u16string>{u"CLSID", u"CurVer"}));
    const auto values = view.value.EnumValues().value;
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, u"");
    EXPECT_EQ(values[1].name, u"OnlyMachine");
    EXPECT_TRUE(RegistryKey::ClassesRoot().Open(u"UserOnly"));
    EXPECT_EQ(RegistryKey::ClassesRoot().EnumKeys().value,
              (std::vector<std::u16string>{u"tarn.manager", u"UserOnly"}));

    // Writes land in HKLM\Software\Classes, the user's side hides them where it has its own.
    ASSERT_EQ(view.value.SetString(u"", u"written"), ERROR_SUCCESS);
    ASSERT_EQ(view.value.SetDword(u"New", 7), ERROR_SUCCESS);
    EXPECT_EQ(machine.QueryString(u"").value, u"written");
    EXPECT_EQ(machine.QueryDword(u"New").value, 7u);
    EXPECT_EQ(user.QueryDword(u"New").error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(view.value.QueryString(u"").value, u"user default");

    DWORD disposition = 0;
    auto created = RegistryKey::ClassesRoot().Create(
        u"CLSID\\{2F0514A1-0047-11D2-9A67-080009EE3694}", KEY_ALL_ACCESS, &disposition);
    ASSERT_TRUE(created);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(RegistryKey::LocalMachine().Open(
        u"Software\\Classes\\CLSID\\{2F0514A1-0047-11D2-9A67-080009EE3694}"));
    EXPECT_EQ(RegistryKey::CurrentUser().Open(u"Software\\Classes\\CLSID").error,
              ERROR_FILE_NOT_FOUND);

    // A key only the user has is written to the machine's side too.
    auto userOnly = RegistryKey::ClassesRoot().Open(u"UserOnly", KEY_ALL_ACCESS);
    ASSERT_EQ(userOnly.value.SetDword(u"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::LocalMachine()
                  .Open(u"Software\\Classes\\UserOnly")
                  .value.QueryDword(u"v")
                  .value,
              1u);

    ASSERT_EQ(RegistryKey::ClassesRoot().DeleteTree(u"Tarn.Manager"), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::LocalMachine().Open(u"Software\\Classes\\Tarn.Manager").error,
              ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RegistryKey::ClassesRoot().Open(u"Tarn.Manager"));  // the user's is left
}

// HKEY_CLASSES_ROOT's keys are written two levels down in their hive: one the hive file could
// not read back would be lost (and the file kept as malformed) the next time it is read.
TEST(Registry, ClassesRootKeysAreNoDeeperThanTheirHiveReadsBack) {
    TempRegistry reg;
    std::vector<std::string> problems;
    struct Handler {
        RegistryProblemHandler previous;
        ~Handler() { SetRegistryProblemHandler(std::move(previous)); }
    } handler{SetRegistryProblemHandler(
        [&problems](const std::string& message) { problems.push_back(message); })};
    auto path = [](std::size_t levels) {
        std::u16string p = u"k";
        for (std::size_t i = 1; i < levels; ++i) p += u"\\k";
        return p;
    };
    const std::size_t deepest = kMaxKeyDepth - 2;

    auto deep = RegistryKey::ClassesRoot().Create(path(deepest));
    ASSERT_TRUE(deep);
    ASSERT_EQ(deep.value.SetDword(u"Levels", static_cast<DWORD>(deepest)), ERROR_SUCCESS);
    EXPECT_EQ(RegistryKey::ClassesRoot().Create(path(deepest + 1)).error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegistryKey::ClassesRoot().Open(path(deepest + 1)).error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(deep.value.Create(u"k").error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegistryKey::ClassesRoot().DeleteTree(path(deepest + 1)), ERROR_INVALID_PARAMETER);
    // The hive's own root still takes its full depth.
    auto machine = RegistryKey::LocalMachine().Create(u"Software\\Classes\\" + path(deepest));
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine.value.QueryDword(u"Levels").value, deepest);
    // An import is held to the same depth.
    std::vector<std::string> importProblems;
    EXPECT_EQ(ImportRegistryText(
                  "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\" + Utf16ToUtf8(path(deepest + 1)) + "]\n",
                  &importProblems),
              ERROR_INVALID_DATA);
    EXPECT_EQ(importProblems.size(), 1u);

    ReopenFromCopy(reg);
    auto back = RegistryKey::ClassesRoot().Open(path(deepest));
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value.QueryDword(u"Levels").value, deepest);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(Registry, FilesAreOwnerOnlyAndReadableText) {
    TempRegistry reg;
    reg.Use(reg.root() / "nested" / "registry");
    ASSERT_EQ(CreateKey(RegistryKey::CurrentUser(), kTarn).SetDword(u"Level", 10), ERROR_SUCCESS);

    struct stat st{};
    ASSERT_EQ(::stat(reg.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(reg.Hive("HKEY_CURRENT_USER.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(reg.Hive("HKEY_CURRENT_USER.reg")),
              "REGEDIT4\n\n"
              "[HKEY_CURRENT_USER\\Software]\n\n"
              "[HKEY_CURRENT_USER\\Software\\Corvane]\n\n"
              "[HKEY_CURRENT_USER\\Software\\Corvane\\Tarn]\n"
              "\"Level\"=dword:0000000a\n\n");
    // Reading an empty registry creates nothing.
    reg.Use(reg.root() / "absent");
    EXPECT_EQ(RegistryKey::CurrentUser().Open(kTarn).error, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(reg.dir()));
}

TEST(Registry, AFolderThatCannotBeCreatedFailsEveryWrite) {
    TempRegistry reg;
    WriteFile(reg.root() / "file", "not a folder");
    reg.Use(reg.root() / "file" / "registry");
    EXPECT_EQ(RegistryKey::CurrentUser().Create(kTarn).error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(RegistryKey::CurrentUser().Open(kTarn).error, ERROR_FILE_NOT_FOUND);
}

TEST(Registry, MalformedHiveIsReportedKeepsEveryGoodKeyAndIsKeptBeforeReplacement) {
    TempRegistry reg;
    std::filesystem::create_directories(reg.dir());
    const std::string original =
        "REGEDIT4\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\Settings]\n"
        "\"Good\"=dword:00000001\n"
        "\"BadHex\"=hex:01,zz,03\n"
        "\"Unterminated\"=\"abc\n"
        "\"BadDword\"=dword:123456789\n"
        "\"AfterBad\"=\"still here\"\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\..\\Evil]\n"
        "\"Lost\"=dword:00000001\n\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"WrongHive\"=dword:00000001\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\Tarn\\RTX]\n"
        "\"Cores\"=dword:00000002\n";
    WriteFile(reg.Hive("HKEY_LOCAL_MACHINE.reg"), original);

    std::vector<std::string> problems;
    auto previous = SetRegistryProblemHandler([&](const std::string& m) { problems.push_back(m); });

    auto settings =
        RegistryKey::LocalMachine().Open(u"Software\\Corvane\\Tarn\\Settings", KEY_ALL_ACCESS);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings.value.QueryDword(u"Good").value, 1u);
    EXPECT_EQ(settings.value.QueryString(u"AfterBad").value, u"still here");
    EXPECT_EQ(settings.value.QueryValue(u"BadHex").error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegistryKey::LocalMachine()
                  .Open(u"Software\\Corvane\\Tarn\\RTX")
                  .value.QueryDword(u"Cores")
                  .value,
              2u);
    ASSERT_EQ(problems.size(), 5u);
    for (const char* expected : {"line 5:", "line 6:", "line 7:", "line 10:", "line 13:"}) {
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
            return p.find(expected) != std::string::npos;
        })) << expected;
    }

    // The first change replaces the file but keeps the malformed one beside it.
    problems.clear();
    ASSERT_EQ(settings.value.SetDword(u"Good", 2), ERROR_SUCCESS);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("kept as"), std::string::npos);
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(reg.dir()))
        if (e.path().filename().string().find(".malformed-") != std::string::npos)
            kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), original);
    const std::string rewritten = ReadFile(reg.Hive("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_NE(rewritten.find("\"Cores\"=dword:00000002"), std::string::npos);
    EXPECT_NE(rewritten.find("\"Good\"=dword:00000002"), std::string::npos);

    // The replacement is well formed: the next change reports nothing.
    problems.clear();
    ASSERT_EQ(settings.value.SetDword(u"Good", 3), ERROR_SUCCESS);
    EXPECT_TRUE(problems.empty());
    SetRegistryProblemHandler(std::move(previous));
}

TEST(Registry, GarbageAndTruncatedHivesNeverCrash) {
    TempRegistry reg;
    std::filesystem::create_directories(reg.dir());
    auto previous = SetRegistryProblemHandler([](const std::string&) {});
    const std::string cases[] = {
        std::string("\0\xff\xfe garbage \x01\x02", 14),
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex:01,02,\\\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\n\"x\"=dword:1\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=hex(ffffffffff):00\n\"\xff\"=dword:1\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n@=\"a\\q\"\n\"y\"\n=\n\"z\"=\"ok\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\" + std::string(300, 'k') + "]\n",
        "",
    };
    for (const auto& text : cases) {
        WriteFile(reg.Hive("HKEY_LOCAL_MACHINE.reg"), text);
        const auto keys = RegistryKey::LocalMachine().EnumKeys();
        EXPECT_TRUE(keys.ok());
    }
    // The last good line of a damaged section is still there.
    WriteFile(reg.Hive("HKEY_LOCAL_MACHINE.reg"), cases[4]);
    EXPECT_EQ(RegistryKey::LocalMachine().Open(u"A").value.QueryString(u"z").value, u"ok");
    SetRegistryProblemHandler(std::move(previous));
}

namespace {

// The hive's own rights decide; the test switch stands in for a file this user may not write
// (tests run as root here, where access() grants everything).
TEST(HiveWritableTest, FollowsTheHiveFileAndTheTestSwitch) {
    TempRegistry reg;
    EXPECT_TRUE(HiveWritable(RegistryRoot::LocalMachine)) << "before the file exists";
    ASSERT_TRUE(CreateKey(RegistryKey::LocalMachine(), kTarn).IsOpen());
    EXPECT_TRUE(HiveWritable(RegistryRoot::LocalMachine));

    registry_testing::DenyHiveWrites(RegistryRoot::LocalMachine, true);
    EXPECT_FALSE(HiveWritable(RegistryRoot::LocalMachine));
    EXPECT_FALSE(HiveWritable(RegistryRoot::ClassesRoot)) << "its writes go to the machine";
    EXPECT_TRUE(HiveWritable(RegistryRoot::CurrentUser));
    registry_testing::DenyHiveWrites(RegistryRoot::LocalMachine, false);

    if (::geteuid() != 0) {
        const auto file = std::filesystem::path(std::getenv("TARN_REGISTRY_DIR")) /
                          "HKEY_LOCAL_MACHINE.reg";
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        EXPECT_FALSE(HiveWritable(RegistryRoot::LocalMachine));
        EXPECT_TRUE(HiveWritable(RegistryRoot::CurrentUser));
    }
}

}  // namespace
