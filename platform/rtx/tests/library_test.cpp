/*
 * Loads a small test library by its path, calls an export through a typed pointer and checks how
 * failures are told: a null result, a code in the last error and a readable message.
 */
#include "platform/rtx/library.h"

#include <gtest/gtest.h>

#include "platform/core/hresult.h"

namespace platform::rtx {
namespace {

TEST(LibraryTest, LoadsByPathAndFindsExports) {
    std::string error;
    auto library = Library::Load(RTX_TEST_LIBRARY, &error);
    ASSERT_NE(library, nullptr) << error;
    auto* add = library->Find<int(int, int)>("TarnTestAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);

    SetLastError(0);
    EXPECT_EQ(library->Symbol("NoSuchExport", &error), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(error.find("NoSuchExport"), std::string::npos);
}

TEST(LibraryTest, ExplainsWhatCannotBeLoaded) {
    struct Case {
        std::string path;
        DWORD code;
    };
    // The second path fails with the same code whether the file is absent or is there as plain
    // text, so the test does not depend on the machine having it.
    const Case cases[] = {
        {"/nonexistent/VNRtE1000.so", ERROR_MOD_NOT_FOUND},
        {"/etc/hostname", ERROR_MOD_NOT_FOUND},
        // A bare name would be looked up in the search path: only paths are taken.
        {"libc.so.6", ERROR_INVALID_PARAMETER},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        std::string error;
        // Reset so that the code left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(Library::Load(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.code) << c.path;
        EXPECT_FALSE(error.empty()) << c.path;
    }
}

}  // namespace
}  // namespace platform::rtx
