/*
 * These tests check the exact bytes that text encoding produces, and the promises of file
 * replacement and bounded reading. The file tests work in a fresh temporary directory, so counting
 * its entries reveals any temporary file left behind by a write. Output strings are filled
 * beforehand to show that a failed read does not touch them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/xml/text_file.h"

namespace fs = std::filesystem;
using namespace platform::xml;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
        // string then holds the real name.
        std::string pattern = (fs::temp_directory_path() / "tarn-textfile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST(TextFile, EncodesUtf16WithMarkAndUtf8Without) {
    // The length is explicit because the bytes contain zeros: 2 for the mark, 2 for A, 2 for
    // U+00E9 and 4 for the pair D83C DFB5 make 10. The literal is split after \xFE because the
    // following A would otherwise be read as another hex digit.
    EXPECT_EQ(EncodeText(u"A\u00e9\U0001F3B5", TextEncoding::Utf16),
              std::string("\xFF\xFE"
                          "A\0\xE9\0\x3C\xD8\xB5\xDF",
                          10));
    EXPECT_EQ(EncodeText(u"A\u00e9", TextEncoding::Utf8), "A\xC3\xA9");
    EXPECT_EQ(EncodeText(u"", TextEncoding::Utf16), "\xFF\xFE");
}

TEST_F(TextFileTest, WriteReplacesTheFileAndLeavesNothingElse) {
    const fs::path file = dir_ / "settings.xml";
    // The first content is 18 bytes and the second 10, so an overwrite in place without truncation
    // would leave a visible tail.
    ASSERT_EQ(WriteTextFile(file, u"first, longer text", TextEncoding::Utf8), S_OK);
    ASSERT_EQ(WriteTextFile(file, u"<a/>", TextEncoding::Utf16), S_OK);
    EXPECT_EQ(Slurp(file), std::string("\xFF\xFE<\0a\0/\0>\0", 10));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, FailedWriteKeepsTheOldFile) {
    EXPECT_EQ(WriteTextFile(dir_ / "missing" / "a.xml", u"x", TextEncoding::Utf8),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));

    // A directory in the way of the rename: the write fails and the directory stays.
    fs::create_directory(dir_ / "taken");
    // The file inside proves that the directory's contents survive; the entry count below proves
    // that the temporary file was removed.
    std::ofstream(dir_ / "taken" / "inside") << "keep";
    EXPECT_TRUE(FAILED(WriteTextFile(dir_ / "taken", u"x", TextEncoding::Utf8)));
    EXPECT_EQ(Slurp(dir_ / "taken" / "inside"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, ReadChecksExistenceKindAndSize) {
    std::string bytes = "unchanged";
    EXPECT_EQ(ReadFileBytes(dir_ / "none.xml", bytes), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A directory can be opened for reading, so it is the file-type check that refuses it.
    EXPECT_EQ(ReadFileBytes(dir_, bytes), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(bytes, "unchanged");

    std::ofstream(dir_ / "ten.bin", std::ios::binary) << "0123456789";
    // The limit is inclusive: ten bytes fail with a limit of 9 and pass with 10.
    EXPECT_EQ(ReadFileBytes(dir_ / "ten.bin", bytes, 9), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    EXPECT_EQ(bytes, "unchanged");
    ASSERT_EQ(ReadFileBytes(dir_ / "ten.bin", bytes, 10), S_OK);
    EXPECT_EQ(bytes, "0123456789");

    std::ofstream(dir_ / "empty.bin", std::ios::binary).flush();
    ASSERT_EQ(ReadFileBytes(dir_ / "empty.bin", bytes), S_OK);
    EXPECT_EQ(bytes, "");
}

}  // namespace
