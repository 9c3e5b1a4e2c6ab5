// The memory driver client against the driver stand-in: the version check on driver files
// built as real PE files (pefile reads the same text), and which records are trusted.

#include "tarn/kernel/tessel_memory.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/core/wstring.h"
#include "platform/devices/device/version_resource.h"
#include "platform/devices/tesselmemory/tessel_memory_driver.h"
#include "platform/ipc/tests/ipc_test_support.h"

namespace tarn::kernel {
namespace {

namespace fs = std::filesystem;
using platform::devices::tesselmemory::InfoRecord;
using platform::devices::tesselmemory::TesselMemoryDriver;
using platform::devices::tesselmemory::TesselMemoryLayout;

// pefile's reading of the FileVersion text of the file's first translation; "-" for none.
std::string PefileVersionText(const fs::path& file) {
    // The script reads the first Translation entry, turns language and code page into eight hex
    // digits, and prints FileVersion from the string table with that name: 0x0409 and 0x04B0 look
    // for 040904B0. Whatever raises an exception, such as a missing resource or a truncated file,
    // prints "-". The script stands in single quotes for the shell, so it may use only double
    // quotes inside, and the path is appended bare, so it must hold no spaces.
    const std::string command = std::string(SYSTEM_PYTHON3) + " -c '" +
                                "import pefile,sys\n"
                                "try:\n"
                                "  pe=pefile.PE(sys.argv[1])\n"
                                "  info=pe.FileInfo[0] if hasattr(pe,\"FileInfo\") else []\n"
                                "  tr=[v.entry for fi in info if fi.Key==b\"VarFileInfo\" for v in fi.Var]\n"
                                "  lang,cp=tr[0][b\"Translation\"].split()[:2]\n"
                                "  key=(\"%04X%04X\"%(int(lang,16),int(cp,16))).encode()\n"
                                "  print([st.entries[b\"FileVersion\"].decode() for fi in info if fi.Key==b\"StringFileInfo\" for st in fi.StringTable if st.LangID.upper()==key][0])\n"
                                "except Exception:\n"
                                "  print(\"-\")\n' " +
                                file.string();
    FILE* pipe = popen(command.c_str(), "r");
    // This text, like the empty output of an interpreter that did not start, equals no expected
    // version and not "-" either, so the comparison fails instead of passing for a file without a
    // version.
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class TesselMemoryTest : public ipc_test::IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        windows_ = fs::temp_directory_path() / ("windows-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(windows_ / "system32" / "drivers");
        ASSERT_EQ(setenv("TARN_WINDOWS_DIR", windows_.c_str(), 1), 0);
        TesselMemoryLayout layout;
        // The record test expects these sizes back: 1 MiB for the heap and 64 KiB for the host
        // insert block.
        layout.heapSize = 1u << 20;
        layout.hostInsertSize = 64u << 10;
        layout.thirdSize = 4096;
        driver_ = TesselMemoryDriver::Install(layout);
        ASSERT_NE(driver_, nullptr);
    }
    void TearDown() override {
        driver_.reset();
        unsetenv("TARN_WINDOWS_DIR");
        fs::remove_all(windows_);
        IpcTest::TearDown();
    }
    // Whatever the source is called, the copy gets the one name the client looks for. Overwriting
    // lets a test install several files in turn; without it the second copy would throw.
    void InstallDriverFile(const char* name) {
        fs::copy_file(fs::path(DRIVER_FILES_DIR) / name,
                      windows_ / "system32" / "drivers" / "TesselMemory.sys",
                      fs::copy_options::overwrite_existing);
    }

    fs::path windows_;
    std::unique_ptr<TesselMemoryDriver> driver_;
};

TEST_F(TesselMemoryTest, TheDriverFilesVersionDecidesWhetherItOpens) {
    struct Case {
        const char* file;
        const char* text;  // "-" for none
        HRESULT open;
    };
    const Case cases[] = {
        {"v1_4_0_0.sys", "1.4.0.0", S_OK},
        {"v1c4c0c0.sys", "1,4,0,0", S_OK},
        {"v1_3_255_255.sys", "1.3.255.255", RPC_E_VERSION_MISMATCH},
        // A part above 255 is no version, not 1.4.0.0.
        {"v1_260_0_0.sys", "1.260.0.0", RPC_E_VERSION_MISMATCH},
        // Compared without sign: far above 1.4.0.0.
        {"v200_0_0_0.sys", "200.0.0.0", S_OK},
        {"no_resource.sys", "-", RPC_E_VERSION_MISMATCH},
        {"truncated.sys", "-", RPC_E_VERSION_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        InstallDriverFile(c.file);
        const auto ours = platform::devices::ReadFileVersionText(
            windows_ / "system32" / "drivers" / "TesselMemory.sys");
        // A file without a version text becomes "-", the same mark the script prints, so both
        // readers are held to one expected column.
        EXPECT_EQ(ours ? platform::Utf16ToUtf8(*ours) : "-", c.text);
        EXPECT_EQ(PefileVersionText(fs::path(DRIVER_FILES_DIR) / c.file), c.text);
        CTesselMemory client;
        EXPECT_EQ(client.Open(), c.open);
        EXPECT_EQ(client.IsOpen(), c.open == S_OK);
    }
    // With no file at all the answer is the same code as for a file too old or unreadable.
    fs::remove(windows_ / "system32" / "drivers" / "TesselMemory.sys");
    CTesselMemory client;
    EXPECT_EQ(client.Open(), RPC_E_VERSION_MISMATCH);
}

TEST(PackFileVersionTest, FourPartsOfAByteEach) {
    EXPECT_EQ(PackFileVersion(u"1.4.0.0"), 0x01040000u);
    EXPECT_EQ(PackFileVersion(u"1, 4, 0, 0"), 0x01040000u);
    EXPECT_EQ(PackFileVersion(u"255.255.255.255"), 0xFFFFFFFFu);
    // Too few parts, too many, an empty one, one above 255, a sign, trailing text and a number too
    // large for 32 bits must all give no value, not a zero or a shortened version.
    for (const char16_t* bad : {u"", u"#.#.#.#", u"1.4.0", u"1.4.0.0.0", u"1.256.0.0", u"1..0.0",
                                u"1.4.0.0 beta", u"-1.4.0.0", u"99999999999.0.0.0"}) {
        EXPECT_EQ(PackFileVersion(bad), std::nullopt) << platform::Utf16ToUtf8(bad);
    }
}

TEST_F(TesselMemoryTest, OnlyATrustworthyRecordNamesTheDriversBlocks) {
    InstallDriverFile("v1_4_0_0.sys");
    {
        // This first round leaves the record as installed, which shows that the refusals further
        // down come from the edits.
        CTesselMemory client;
        TesselMemoryRecord record{};
        const TesselControlConfig config = ReadTesselMemoryConfig(client, &record);
        EXPECT_TRUE(client.IsOpen());
        EXPECT_EQ(config.heapSize, 1u << 20);
        EXPECT_EQ(config.heapHostAddress, reinterpret_cast<BYTE*>(driver_->HostBlock(0)));
        EXPECT_EQ(config.heapCoreAddress, driver_->Layout().coreBase);
        // The two sides' addresses differ; the host's are below 4 GiB.
        EXPECT_NE(static_cast<ULONG>(record[2]), config.heapCoreAddress);
        EXPECT_EQ(config.hostInsertBlock, reinterpret_cast<BYTE*>(driver_->HostBlock(1)));
        EXPECT_EQ(config.hostInsertSize, 64u << 10);
    }
    struct Case {
        const char* what;
        std::function<void(InfoRecord&)> edit;
        bool failQuery;
    };
    // Each case spoils one thing only. The failing query has a null edit, which also replaces the
    // edit of the case before it.
    const Case cases[] = {
        {"no memory", [](InfoRecord& r) { r[0] = 0; }, false},
        {"second query fails", nullptr, true},
        {"a zero host address", [](InfoRecord& r) { r[5] = 0; }, false},
        {"a zero size", [](InfoRecord& r) { r[9] = 0; }, false},
        {"a block outside the mapping", [](InfoRecord& r) { r[1] += 0x10000000; }, false},
        {"a block past 4 GiB", [](InfoRecord& r) { r[3] = static_cast<std::int32_t>(0xF0000000u); }, false},
        {"blocks overlapping", [](InfoRecord& r) { r[8] = r[5]; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver_->EditRecord(c.edit);
        // Set in every round, so the failure of one case does not carry over into the next.
        driver_->FailQuery24(c.failQuery ? ERROR_NOT_SUPPORTED : 0);
        CTesselMemory client;
        TesselMemoryRecord record{};
        // Filled with -1 so that the all-zero record expected below must have been written by the
        // call and cannot be left from the initialisation.
        record.fill(-1);
        const TesselControlConfig config = ReadTesselMemoryConfig(client, &record);
        // A refused record shows as a zero heap size and a null address, and the client is left
        // closed although the driver file itself is acceptable.
        EXPECT_EQ(config.heapSize, 0u);
        EXPECT_EQ(config.heapHostAddress, nullptr);
        EXPECT_FALSE(client.IsOpen());
        EXPECT_EQ(record, TesselMemoryRecord{});
    }
    // Puts record and query back in order, so that the refused open is the only thing wrong in the
    // last part.
    driver_->EditRecord(nullptr);
    driver_->FailQuery24(0);
    // A device that cannot be reached counts as no driver too.
    driver_->Device().FailOpens(ERROR_ACCESS_DENIED);
    CTesselMemory client;
    // Starts as S_OK so that E_FAIL proves the call filled it in. The record argument may be null.
    HRESULT opened = S_OK;
    EXPECT_EQ(ReadTesselMemoryConfig(client, nullptr, &opened).heapSize, 0u);
    EXPECT_EQ(opened, E_FAIL);
}

}  // namespace
}  // namespace tarn::kernel
