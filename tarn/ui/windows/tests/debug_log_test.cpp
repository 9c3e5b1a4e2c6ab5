// The debug log on its frame, offscreen, over a print ring the test writes: what Dump shows,
// where the dialog is placed and saved, and its close box ending it like its holder does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "platform/ui/test_application.h"
#include "tarn/ui/windows/model/debug_dialogs.h"
#include "tarn/ui/windows/model/window_factory.h"
#include "tarn/ui/windows/tests/shown_frame.h"
#include "tarn/ui/windows/window_frame.h"
#include "vncommon/vnal/vnal_dbgprintf.h"

namespace tarn::ui::windows {
namespace {

using testing::Settle;

// Opens the debug log dialog over a ring that the fixture writes itself, then reads back the
// edit's text, the title and the frame's geometry. Show gives the slot a source that answers one
// fixed owner, and the slot's dialog comes from the factories SetUp installed. Shown and ClickDump
// reach the controls through the frame on screen. The environment prefix has to be set before the
// ring is first opened, and the dialog has to be gone before ring and factories are taken away.
class COwnerSource final : public monitoring::IDebugDialogSource {
public:
    explicit COwnerSource(monitoring::MemoryOwner owner) : owner_(owner) {}
    monitoring::MemoryOwner Owner() override { return owner_; }

private:
    monitoring::MemoryOwner owner_;
};

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::TestApplication();
        // The ring's name is this test's alone.
        ::setenv("TARN_IPC_PREFIX", ("tarn-debuglog-" + std::to_string(::getpid())).c_str(), 1);
        // Each setter returns the factory it replaces; TearDown puts those back so that later
        // tests in the process find them unchanged.
        previousViews_ = monitoring::SetWindowViewFactory(&WindowFrameFactory());
        previousWindows_ = monitoring::SetMonitoringWindowFactory(&LibraryWindowFactory());
    }
    void TearDown() override {
        // The dialog closes and pending events run while the ring and both factories are still in
        // place.
        slot_.Close();
        Settle();
        ring_.Close();
        monitoring::SetMonitoringWindowFactory(previousWindows_);
        monitoring::SetWindowViewFactory(previousViews_);
        ::unsetenv("TARN_IPC_PREFIX");
    }
    bool Show(monitoring::MemoryOwner owner = {}) {
        return slot_.Open(monitoring::WindowKind::DebugLog, std::make_unique<COwnerSource>(owner),
                          nullptr, false, true);
    }
    static CWindowFrame* Frame() { return testing::ShownFrame(); }
    // A missing dialog or edit gives a marker text instead of a null dereference, so a failed
    // comparison tells which one was absent.
    static QString Shown() {
        CWindowFrame* frame = Frame();
        if (frame == nullptr) return "<no dialog>";
        auto* edit = qobject_cast<QPlainTextEdit*>(frame->Control(CTarnDebugLogDlg::kEdit));
        return edit != nullptr ? edit->toPlainText() : "<no edit>";
    }
    // Needs a dialog on screen, as Frame() is dereferenced unchecked. A failed ASSERT leaves only
    // this helper, and the test goes on.
    static void ClickDump() {
        auto* dump = qobject_cast<QPushButton*>(Frame()->Control(CTarnDebugLogDlg::kDump));
        ASSERT_NE(dump, nullptr);
        QTest::mouseClick(dump, Qt::LeftButton);
    }
    // The first call makes the ring, by default 12 + 39 * 8 = 324 in size; later calls append to
    // it and ignore size.
    void WriteRing(std::initializer_list<const char*> lines, DWORD size = 12 + 39 * 8) {
        if (!ring_.IsOpen()) {
            ASSERT_TRUE(ring_.Init(size, nullptr, true));
        }
        for (const char* line : lines) ASSERT_GT(ring_.Write(line), 0);
    }

    // Declared first, so it is destroyed last, after the slot and the ring.
    platform::testing::TempRegistry registry_;
    CVNAL_TargetDbgPrintf ring_;
    monitoring::CWindowSlot slot_;
    monitoring::IWindowViewFactory* previousViews_ = nullptr;
    monitoring::IMonitoringWindowFactory* previousWindows_ = nullptr;
};

TEST_F(DebugLogTest, DumpShowsTheRingOldestFirstAndAgainReplacesIt) {
    WriteRing({"first\n", "second\n"});
    ASSERT_TRUE(Show(monitoring::MemoryOwner{false, 1234, 1, 3}));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(Frame()->windowTitle(), "Tarn Debug Log (Board1234) MIXER");
    // The text is there before any click, so opening the dialog already dumps once.
    EXPECT_EQ(Shown(), "first\nsecond\n");
    ClickDump();
    // If Dump appended, the two clicks would leave six lines instead of two.
    ClickDump();
    EXPECT_EQ(Shown(), "first\nsecond\n");
    // Lines that push the oldest out of the ring.
    for (int i = 0; i < 10; ++i) WriteRing({"a later line that is long enough\n"});
    WriteRing({"eighth line that is long enough\n"});
    ClickDump();
    const QString text = Shown();
    // Ten lines of 33 characters make 330, more than the ring's 324, so the first line cannot have
    // survived.
    EXPECT_FALSE(text.contains("first"));
    EXPECT_TRUE(text.endsWith("eighth line that is long enough\n"));
}

TEST_F(DebugLogTest, WithoutARingTheEditStaysEmptyUntilOneAppears) {
    ASSERT_TRUE(Show(monitoring::MemoryOwner{true, 0, 0, 0}));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_EQ(Frame()->windowTitle(), "Tarn Debug Log (Tessel)");
    EXPECT_EQ(Shown(), "");
    ClickDump();
    EXPECT_EQ(Shown(), "");
    // This creates the ring after the dialog opened, so the next Dump has to look for it again.
    WriteRing({"late\n"});
    ClickDump();
    EXPECT_EQ(Shown(), "late\n");
}

// Its default corner, (100, 100), would put it over the host's title; nothing saved, it opens
// clear of it (the tall dialog fits only at the screen's top).
TEST_F(DebugLogTest, WithoutASavedPlaceItOpensClearOfTheHostsTitle) {
    QMainWindow host;
    host.setGeometry(620, 100, 150, 100);
    host.show();
    ASSERT_TRUE(Show(monitoring::MemoryOwner{false, 7, 3, 1}));
    CWindowFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    // Just the top 20 pixels of the host's frame count as its title; the dialog may cover the
    // rest.
    const QRect hostTitle(host.frameGeometry().topLeft(), QSize(host.frameGeometry().width(), 20));
    EXPECT_FALSE(frame->frameGeometry().intersects(hostTitle));
}

TEST_F(DebugLogTest, PlacedFromItsBoardsKeyAndTheCloseBoxEmptiesTheSlot) {
    // Board2 matches the owner's third field, 2, while the title test above takes its board number
    // from the second.
    const std::u16string path = u"Software\\Corvane\\Tarn\\TarnProfiling\\DebugLog\\Board2";
    {
        auto key = platform::RegistryKey::CurrentUser().Create(path).value;
        key.SetDword(u"Left", 40);
        key.SetDword(u"Top", 50);
        key.SetDword(u"Right", 440);
        key.SetDword(u"Bottom", 550);
    }
    ASSERT_TRUE(Show(monitoring::MemoryOwner{false, 7, 2, 1}));
    CWindowFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    const RECT placed = frame->GetWindowRect();
    EXPECT_EQ(placed.left, 40);
    EXPECT_EQ(placed.top, 50);
    // Right and bottom are edges, not extents: the saved place is 400 wide and 500 high.
    EXPECT_EQ(placed.right, 440);
    EXPECT_EQ(placed.bottom, 550);
    frame->move(60, 70);
    frame->close();
    Settle();
    EXPECT_FALSE(slot_.IsOpen());
    const auto key = platform::RegistryKey::CurrentUser().Open(path).value;
    // 60 comes from the move, not from the 40 stored above, so the dialog itself wrote it back.
    EXPECT_EQ(key.QueryDword(u"Left").value, 60u);
    // The next show makes a new dialog.
    ASSERT_TRUE(Show(monitoring::MemoryOwner{false, 7, 2, 1}));
    EXPECT_TRUE(slot_.IsOpen());
    EXPECT_NE(Frame(), nullptr);
}

}  // namespace
}  // namespace tarn::ui::windows
