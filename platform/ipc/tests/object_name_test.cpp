/*
 * Checks how UTF-16 object names become file names: a scope built from the effective user id and
 * TARN_IPC_PREFIX, followed by the escaped name. The tests compare whole results where the exact
 * text matters, and only equality or difference where two names must share a file or must not.
 * Names that cannot be mapped have to give no result and set the last error.
 */
#include "platform/ipc/object_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/core/hresult.h"

namespace platform {
namespace {

class ObjectNameTest : public ::testing::Test {
protected:
    // Runs before each test, so a test may change or unset the variable without putting it back.
    void SetUp() override { setenv("TARN_IPC_PREFIX", "names", 1); }
};

TEST_F(ObjectNameTest, IsScopedByUserAndPrefix) {
    const std::string scope = "tarn." + std::to_string(geteuid()) + ".names.";
    EXPECT_EQ(ObjectFilePrefix(), scope);
    EXPECT_EQ(ObjectFileName(u"SM_Controller"), scope + "SM_Controller");

    // No object is rebuilt here, so this passes only if the variable is read anew on each call.
    setenv("TARN_IPC_PREFIX", "other", 1);
    EXPECT_NE(ObjectFileName(u"SM_Controller"), scope + "SM_Controller");
    unsetenv("TARN_IPC_PREFIX");
    // An unset prefix leaves its place empty, so the two dots meet: user 1000 gets "tarn.1000..".
    EXPECT_EQ(ObjectFilePrefix(), "tarn." + std::to_string(geteuid()) + "..");
}

TEST_F(ObjectNameTest, DropsTheSessionNamespaceOnly) {
    EXPECT_EQ(ObjectFileName(u"Global\\E_READY"), ObjectFileName(u"E_READY"));
    EXPECT_EQ(ObjectFileName(u"Local\\E_READY"), ObjectFileName(u"E_READY"));
    EXPECT_NE(ObjectFileName(u"Other\\E_READY"), ObjectFileName(u"E_READY"));
    // Names are case-sensitive.
    EXPECT_NE(ObjectFileName(u"e_ready"), ObjectFileName(u"E_READY"));
}

TEST_F(ObjectNameTest, EscapesWhatCouldReadAsAPathOrAnotherScope) {
    const std::string scope = ObjectFilePrefix();
    struct Case {
        std::u16string name;
        std::string file;
    };
    const Case cases[] = {
        {u"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
        {u"a.b", "a%2Eb"},
        {u"{FF4E5994-CCB9}", "%7BFF4E5994-CCB9%7D"},
        {u"100%", "100%25"},
        {u"\u00e9", "%C3%A9"},
    };
    // Escapes work on UTF-8 bytes: U+00E9 is C3 A9 and so becomes two escapes, while the hyphen in
    // the braces case stays as it is.
    for (const auto& c : cases) EXPECT_EQ(ObjectFileName(c.name), scope + c.file);
    // A dot in the prefix cannot make one scope's names look like another's.
    setenv("TARN_IPC_PREFIX", "a.b", 1);
    const auto dotted = ObjectFileName(u"c");
    setenv("TARN_IPC_PREFIX", "a", 1);
    // Without escaping, both would end in "a.b.c": prefix "a.b" with name "c", and prefix "a" with
    // name "b.c".
    EXPECT_NE(dotted, ObjectFileName(u"b.c"));
}

TEST_F(ObjectNameTest, ShortensLongNamesWithoutMixingThemUp) {
    // Each of these characters is two UTF-8 bytes and each byte escapes to three characters, so
    // the name grows sixfold. The two names differ only in their last character, which plain
    // truncation would cut off.
    const std::u16string base(kMaxObjectNameLength - 1, u'\u00e9');
    const auto a = ObjectFileName(base + u"a");
    const auto b = ObjectFileName(base + u"b");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_LE(a->size(), 255u);
    EXPECT_EQ(a->rfind(ObjectFilePrefix(), 0), 0u);
}

TEST_F(ObjectNameTest, RefusesEmptyAndOverlongNames) {
    // The second name is empty only after its namespace is dropped, so the check for emptiness has
    // to come after that step.
    for (const std::u16string& name :
         {std::u16string(), std::u16string(u"Global\\"),
          std::u16string(kMaxObjectNameLength + 1, u'x')}) {
        SetLastError(0);
        EXPECT_FALSE(ObjectFileName(name));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
}

}  // namespace
}  // namespace platform
