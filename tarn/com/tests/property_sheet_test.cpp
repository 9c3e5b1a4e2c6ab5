// The control panel shown in the property-sheet frame registered for its class.

#include <fstream>
#include <sstream>

#include "platform/com/runtime.h"
#include "platform/core/guid.h"
#include "platform/registry/registry.h"
#include "tarn/com/tests/settings_fixture.h"

namespace tarn::com::testing {
namespace {

// Checks how ShowPropertySheet drives a separately loaded frame object: create it, hand it the
// pages, show it, release it. The frame server writes each call to a log file named by an
// environment variable, and the tests compare those lines with the pages and windows they passed
// in. Pointers are formatted here as text so that they can be matched against the log. Tests
// register the frame themselves before showing a sheet, which leaves the unregistered case
// testable.
std::string Pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

class PropertySheetTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        log_ = dir_ / "frame.log";
        ::setenv("TARN_TEST_FRAME_LOG", log_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARN_TEST_FRAME_LOG");
        // A zero delay unloads the frame server at once, before the base fixture tears down the
        // settings it was loaded under.
        CoFreeUnusedLibrariesEx(0, 0);
        SettingsTest::TearDown();
    }
    void RegisterFrame() {
        auto key = platform::RegistryKey::ClassesRoot().Create(
            u"CLSID\\" + platform::FormatGuidW(CLSID_PropertySheetFrame) + u"\\InprocServer32");
        ASSERT_TRUE(key);
        ASSERT_EQ(key.value.SetString(u"", platform::Utf8ToUtf16(TARN_TEST_FRAME_SERVER)),
                  ERROR_SUCCESS);
    }
    // A log that was never written reads as an empty list, which the unregistered case relies on.
    std::vector<std::string> FrameLog() {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string MadePages() {
        std::string out;
        // The leading space joins the pointers straight on to the fixed part of the AddPages line.
        for (IPropertyPage* page : pages_.made) out += " " + Pointer(page);
        return out;
    }

    std::filesystem::path log_;
};

TEST_F(PropertySheetTest, FrameReceivesThePagesThenShowsThem) {
    Initialise();
    RegisterFrame();
    int host = 0;
    EXPECT_EQ(Query<ITarnPropertyPages>()->ShowPropertySheet(7, 3, &host), S_OK);
    ASSERT_EQ(pages_.made.size(), 3u);
    EXPECT_EQ(FrameLog(),
              (std::vector<std::string>{
                  "create", "AddPages 3 Tarn Properties 1,1,1,0,0" + MadePages(),
                  "Show 7 " + Pointer(&host) + " 0 0 Tarn Properties", "destroy"}));
    EXPECT_EQ(pages_.parents, (std::vector<void*>{&host, &host, &host}));
}

// Without a hidden parent, a null window is passed on as it is. Each call logs four lines, create,
// AddPages, Show and destroy, so the two Show lines sit at indexes 2 and 6.
TEST_F(PropertySheetTest, ZeroParentBecomesTheHiddenParentWhenItExists) {
    Initialise();
    RegisterFrame();
    auto sheet = Query<ITarnPropertyPages>();
    EXPECT_EQ(sheet->ShowPropertySheet(0, 1, nullptr), S_OK);
    int hidden = 0;
    State().m_hHiddenParentWnd = &hidden;
    EXPECT_EQ(sheet->ShowPropertySheet(0, 1, nullptr), S_OK);
    // Cleared before the local goes out of scope, so the state does not keep a dangling address.
    State().m_hHiddenParentWnd = nullptr;
    const auto lines = FrameLog();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "Show 0 " + Pointer(nullptr) + " 0 0 Tarn Properties");
    EXPECT_EQ(lines[6], "Show 0 " + Pointer(&hidden) + " 0 0 Tarn Properties");
}

// Flags of 0 make the page set fail after the frame exists, so the log must still show it
// destroyed.
TEST_F(PropertySheetTest, PageSetFailureIsReturnedAndTheFrameReleased) {
    Initialise();
    RegisterFrame();
    EXPECT_EQ(Query<ITarnPropertyPages>()->ShowPropertySheet(0, 0, nullptr), E_FAIL);
    EXPECT_EQ(FrameLog(), (std::vector<std::string>{"create", "destroy"}));
}

// An empty set counts as success, but the frame gets neither AddPages nor Show.
TEST_F(PropertySheetTest, EmptySetShowsNothing) {
    Initialise();
    RegisterFrame();
    pages_.makeTimeCode = false;
    EXPECT_EQ(Query<ITarnPropertyPages>()->ShowPropertySheet(0, 2, nullptr), S_OK);
    EXPECT_EQ(FrameLog(), (std::vector<std::string>{"create", "destroy"}));
}

// The frame is created before the pages, so a missing registration ends the call with no page to
// clean up.
TEST_F(PropertySheetTest, UnregisteredFrameIsReportedBeforeAnyPageIsMade) {
    Initialise();
    EXPECT_EQ(Query<ITarnPropertyPages>()->ShowPropertySheet(0, 3, nullptr), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(pages_.made.empty());
    EXPECT_TRUE(FrameLog().empty());
}

}  // namespace
}  // namespace tarn::com::testing
