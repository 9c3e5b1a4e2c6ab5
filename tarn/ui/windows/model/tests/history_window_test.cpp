// The window base and the history shape without a display: settings in and out of the
// registry, the lists under a producer, the display list of the single-value graph, the
// transparency commands and the reader's end.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::CTestHistoryWnd;
using testing::CValueSource;

// Takes a history window through its life and checks it from both ends: what it reads from this
// key when it opens and what it writes there when it ends. A test stores its values first, opens
// the window, acts on it the way a view would, and reads the key back after Destroy. The fixture's
// view record, source and pace outlive the window, so they can be asked what happened to it.
// Samples come from the reader thread, one for each step of the pace, or straight from Add, which
// takes the same lock. The last two levels of the path are those the test window returns from
// KeyLevels.
constexpr char16_t kKey[] = u"Software\\Corvane\\Tarn\\TarnProfiling\\TestHistory";

// The window holds plain pointers and references into this fixture, so it has to be ended before
// the fixture goes. The global view factory is swapped in SetUp and put back in TearDown.
class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }

    // A window with the test's hand-driven reader, opened on the recording views.
    CTestHistoryWnd* Open(monitoring::CWindowSlot* slot = nullptr) {
        // Unlike the container's fixture, this does not wait for the reader to reach its pace. A
        // test that looks at the pace's last period has to wait for the reader itself.
        auto* window = new CTestHistoryWnd(slot, &source_, std::make_unique<CPaceRef>(pace_));
        EXPECT_TRUE(window->Open(nullptr));
        return window;
    }
    // Create makes the key when it is missing, so this also works right after DeleteTree. It also
    // means that the key exists whenever a test asks, so tests look for values in it rather than
    // for the key.
    platform::RegistryKey Key() { return platform::RegistryKey::CurrentUser().Create(kKey).value; }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    CValueSource source_;
    CSteppedPace pace_;
};

TEST_F(HistoryWindowTest, StoredSettingsAreKeptToTheSlidersRanges) {
    // Missing values give the defaults, 100 samples and 120 ms. Stored ones are held to 10 to 500
    // samples and 80 to 1000 ms. -5 is stored as a large unsigned number but must be read back as
    // negative, so it ends at the lower limit and not the upper.
    struct Case {
        const char* name;
        bool stored;
        LONG value;
        int history;
        int rate;
    } cases[] = {
        {"missing", false, 0, 100, 120},
        {"0", true, 0, 10, 80},
        {"1", true, 1, 10, 80},
        {"-5", true, -5, 10, 80},
        {"100000", true, 100000, 500, 1000},
    };
    for (const Case& c : cases) {
        // The window of the round before wrote its settings when it ended. Without this the
        // "missing" case would depend on what had been left there.
        Key().DeleteTree();
        if (c.stored)
            for (const char16_t* name : {u"HistorySize", u"RefreshRate", u"AcquisitionRate"})
                Key().SetDword(name, static_cast<DWORD>(c.value));
        CTestHistoryWnd* window = Open();
        EXPECT_EQ(window->HistorySize(), c.history) << c.name;
        EXPECT_EQ(window->RefreshRate(), c.rate) << c.name;
        EXPECT_EQ(window->AcquisitionRate(), c.rate) << c.name;
        // The view gets the refresh rate already at its creation, not by a later call.
        EXPECT_EQ(views_.record.args.repaintPeriod, c.rate) << c.name;
        window->Destroy();
        // What is in force is what is written back.
        EXPECT_EQ(Key().QueryDword(u"HistorySize").value, static_cast<DWORD>(c.history));
        EXPECT_EQ(Key().QueryDword(u"AcquisitionRate").value, static_cast<DWORD>(c.rate));
    }
}

TEST_F(HistoryWindowTest, SettingsAndPlacementAreWrittenWhenTheWindowEnds) {
    Key().SetDword(u"Left", 40);
    Key().SetDword(u"Top", 50);
    Key().SetDword(u"Right", 440);
    Key().SetDword(u"Bottom", 350);
    Key().SetDword(u"Transparency", 1);
    Key().SetDword(u"Alpha", 50);
    CTestHistoryWnd* window = Open();
    // Copied while the window has just opened, as this is the placement it asked for from the
    // stored values.
    const RECT opened = views_.record.args.placement;
    EXPECT_EQ(opened.left, 40);
    EXPECT_EQ(opened.bottom, 350);
    EXPECT_TRUE(views_.record.layered);
    EXPECT_EQ(views_.record.percent, 50);
    window->OnSlider(CTarnHistoryWnd::kHistorySlider, 250);
    window->OnSlider(CTarnHistoryWnd::kRefreshSlider, 500);
    EXPECT_EQ(views_.record.repaintPeriod, 500);
    // A negative left side is an ordinary place, for a window partly beyond the left edge of the
    // screen, and must survive storing.
    window->OnPlacement(RECT{-20, 30, 380, 330});
    // Going opaque turns the transparency off but keeps the chosen percentage: Alpha is still 50
    // at the end.
    window->OnCommand(CTarnBaseWnd::kCommandOpaque);
    window->Destroy();
    // The record belongs to the view factory, so it can be read although both view and window are
    // gone.
    EXPECT_EQ(views_.record.destroys, 1);
    EXPECT_EQ(Key().QueryDword(u"HistorySize").value, 250u);
    EXPECT_EQ(Key().QueryDword(u"RefreshRate").value, 500u);
    // The registry holds unsigned values: -20 is stored as 0xFFFFFFEC and becomes -20 again
    // through the cast.
    EXPECT_EQ(static_cast<LONG>(Key().QueryDword(u"Left").value), -20);
    EXPECT_EQ(Key().QueryDword(u"Bottom").value, 330u);
    EXPECT_EQ(Key().QueryDword(u"Transparency").value, 0u);
    EXPECT_EQ(Key().QueryDword(u"Alpha").value, 50u);
}

// A stored rectangle the window cannot have (no area, or sides beyond a LONG) is passed over
// for the default one.
TEST_F(HistoryWindowTest, StoredPlacementsAreTakenOnlyWhenAWindowCanHaveThem) {
    // The limits of a side's length: from -1 to kMax - 1 is exactly kMax pixels, the longest a
    // LONG can hold. From kMin to kMax is 4294967295, and from kMin to 1 is 2147483649; both are
    // beyond it, so subtracting the sides as LONGs would overflow.
    constexpr LONG kMin = std::numeric_limits<LONG>::min();
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    const RECT kDefault{0, 0, 300, 300};
    struct Case {
        const char* name;
        RECT stored;
        bool taken;
    } cases[] = {
        {"ordinary", {40, 50, 440, 350}, true},
        {"no width", {40, 50, 40, 350}, false},
        {"upside down", {40, 350, 440, 50}, false},
        {"widest that fits", {-1, 0, kMax - 1, 300}, true},
        {"too wide", {kMin, 0, kMax, 300}, false},
        {"too tall", {0, kMin, 300, 1}, false},
    };
    for (const Case& c : cases) {
        // Each window writes its placement when it ends, so the key is emptied before the next
        // case.
        Key().DeleteTree();
        Key().SetDword(u"Left", static_cast<DWORD>(c.stored.left));
        Key().SetDword(u"Top", static_cast<DWORD>(c.stored.top));
        Key().SetDword(u"Right", static_cast<DWORD>(c.stored.right));
        Key().SetDword(u"Bottom", static_cast<DWORD>(c.stored.bottom));
        CTestHistoryWnd* window = Open();
        // A refused rectangle is replaced as a whole; no side of it is mixed with those of the
        // default.
        const RECT expected = c.taken ? c.stored : kDefault;
        const RECT opened = views_.record.args.placement;
        EXPECT_EQ(opened.left, expected.left) << c.name;
        EXPECT_EQ(opened.top, expected.top) << c.name;
        EXPECT_EQ(opened.right, expected.right) << c.name;
        EXPECT_EQ(opened.bottom, expected.bottom) << c.name;
        // Only a place taken from the settings is kept as such; a default one opens clear.
        EXPECT_EQ(views_.record.args.placed, c.taken) << c.name;
        window->Destroy();
    }
}

TEST_F(HistoryWindowTest, AWindowWithoutAViewIsNotMadeAndWritesNothing) {
    // Makes the factory return no view, which Open reports as false. The test does not touch the
    // window after that.
    views_.refuse = true;
    auto* window = new CTestHistoryWnd(nullptr, &source_, std::make_unique<CSteppedPace>());
    EXPECT_FALSE(window->Open(nullptr));
    // Key() has just created the key if it was missing, so it is the value's absence that shows
    // nothing was written.
    EXPECT_FALSE(Key().QueryDword(u"HistorySize").ok());
    EXPECT_EQ(source_.Reads(), 0);
}

// Samples keep arriving while the history shrinks and grows again: nothing is lost that
// should stay, the newest is at the head and no list outgrows its size.
TEST_F(HistoryWindowTest, AProducerAddingWhileTheHistoryShrinksAndGrows) {
    CTestHistoryWnd* window = Open();
    // The fixture's pace is not stepped here, so the reader adds nothing and the producer is the
    // only source of samples.
    std::atomic<bool> done{false};
    std::atomic<int> produced{0};
    // Adds 1, 2, 3 and so on. The rising numbers are what lets the end of the test spot a lost or
    // misplaced sample.
    std::thread producer([&] {
        while (!done.load()) window->Add(static_cast<double>(++produced));
    });
    for (int round = 0; round < 200; ++round) {
        // Taken before the resizes: the wait at the end of the round lasts until the producer has
        // counted at least one more sample, so samples and resizes really do mix.
        const int before = produced.load();
        for (int size : {500, 10, 500}) {
            window->SetHistorySize(size);
            EXPECT_LE(window->Values().size(), 500u);
        }
        while (produced.load() == before) std::this_thread::yield();
    }
    // Shrinks once more while the producer is still running, so the lower limit is checked against
    // samples that keep coming.
    window->SetHistorySize(10);
    EXPECT_LE(window->Values().size(), 10u);
    done = true;
    // After the join nothing else touches the list. The producer adds each number before it looks
    // at the flag again, so the last one counted is also in the list.
    producer.join();
    const std::vector<double> values = window->Values();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), produced.load());
    // Newest first and without a gap: each value is one less than the value before it.
    for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i], values[i - 1] - 1);
    // Raising the size must not empty the list: one more sample makes it exactly one longer.
    window->SetHistorySize(500);
    window->Add(-1);
    EXPECT_EQ(window->Values().size(), values.size() + 1) << "raising keeps what is there";
    window->Destroy();
}

std::vector<monitoring::DisplayPolygon> Polygons(const monitoring::DisplayList& list) {
    // Copies in drawing order, so the filled shape of a single graph is at index 0.
    std::vector<monitoring::DisplayPolygon> out;
    for (const monitoring::DisplayItem& item : list.items)
        if (const auto* p = std::get_if<monitoring::DisplayPolygon>(&item)) out.push_back(*p);
    return out;
}

TEST_F(HistoryWindowTest, AnEmptyHistoryDrawsBackgroundGridAndFrameOnly) {
    CTestHistoryWnd* window = Open();
    // The captions are placed by the window's width, not the client's: at 300 wide the second one
    // starts at 155, although the paint below is only 220 wide.
    window->OnPlacement(RECT{0, 0, 300, 300});
    monitoring::DisplayList list;
    window->Paint(list, SIZE{220, 156});
    // The band, its captions, the face below it, then the graph at (10, 40) 200 x 100.
    ASSERT_EQ(list.items.size(), 4u + 1 + 1 + 3 + 4);
    // The items have fixed places: 0 the band, 1 and 2 the captions, 3 the face, 4 the graph's
    // background, 5 its shape, 6 to 8 the grid, 9 to 12 the frame. std::get throws if an item is
    // of another kind, so a change in drawing order fails here.
    const auto& band = std::get<monitoring::DisplayFill>(list.items[0]);
    EXPECT_EQ(band.rect.bottom, 40);
    EXPECT_EQ(std::get<monitoring::DisplayText>(list.items[1]).text, u"Refresh Rate");
    const auto& caption = std::get<monitoring::DisplayText>(list.items[2]);
    EXPECT_EQ(caption.text, u"History Size");
    EXPECT_EQ(caption.rect.left, 155);  // (300 - 30) / 2 + 20
    const auto& graph = std::get<monitoring::DisplayFill>(list.items[4]);
    EXPECT_EQ(graph.colour, RGB(0, 0, 0));
    EXPECT_EQ(graph.rect.left, 10);
    EXPECT_EQ(graph.rect.top, 40);
    EXPECT_EQ(graph.rect.right, 210);
    EXPECT_EQ(graph.rect.bottom, 140);
    const std::vector<monitoring::DisplayPolygon> polygons = Polygons(list);
    ASSERT_EQ(polygons.size(), 1u);
    // Even without samples a polygon is drawn, but all its points lie in the lower right corner,
    // so it covers no area.
    for (const POINT& p : polygons[0].points) {
        EXPECT_EQ(p.x, 210);
        EXPECT_EQ(p.y, 140);
    }
    const auto line = [&](size_t i) { return std::get<monitoring::DisplayLine>(list.items[i]); };
    // The grid divides the height of 100 into quarters: 40 + 25, 40 + 50 and 40 + 75.
    EXPECT_EQ(line(6).from.y, 65);
    EXPECT_EQ(line(7).from.y, 90);
    EXPECT_EQ(line(8).from.y, 115);
    // The frame's bottom is white and its top black.
    EXPECT_EQ(line(9).colour, RGB(255, 255, 255));  // bottom
    EXPECT_EQ(line(9).from.y, 140);
    EXPECT_EQ(line(11).colour, RGB(0, 0, 0));  // top
    EXPECT_EQ(line(11).from.y, 40);
    window->Destroy();
}

TEST_F(HistoryWindowTest, SamplesOutOfRangeStayInsideTheGraph) {
    CTestHistoryWnd* window = Open();
    // Eleven samples have ten steps between them, and 200 / 10 = 20.
    window->SetHistorySize(11);  // a step of 20 pixels over 200
    for (double v : {0.5, -0.25, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1.5})
        window->Add(v);
    monitoring::DisplayList list;
    window->Paint(list, SIZE{220, 156});
    const std::vector<POINT> points = Polygons(list).at(0).points;
    // The shape starts on the base line at the right and runs from the newest sample to the
    // oldest. 1.5 is held at the top, y = 40. Infinity, the value that is not a number and -0.25
    // all lie on the base, y = 140. 0.5 is half of 100 pixels up, y = 90. The last point drops
    // from there to the base to close the shape.
    const std::vector<POINT> expected{{210, 140}, {210, 40}, {190, 140}, {170, 140},
                                      {150, 140}, {130, 90}, {130, 140}};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(points[i].x, expected[i].x) << i;
        EXPECT_EQ(points[i].y, expected[i].y) << i;
    }
    window->Destroy();
}

TEST_F(HistoryWindowTest, WithoutTranslucencyTheMenuHoldsNoTransparencyItem) {
    // Has to be set before the window opens, because the factory hands it to the view when the
    // view is made.
    views_.opacity = false;
    CTestHistoryWnd* window = Open();
    EXPECT_EQ(window->ContextMenu().GetMenuItemCount(), 0);
    // Both ways to transparency are tried, the menu's command and the double click. Neither may
    // change anything, so the opacity keeps the 70 it has with nothing stored.
    window->OnCommand(CTarnBaseWnd::kCommandTransparency50);
    window->OnRightDoubleClick();
    EXPECT_FALSE(window->Transparent());
    EXPECT_EQ(window->Opacity(), 70);
    window->Destroy();
}

TEST_F(HistoryWindowTest, TheReaderSamplesAtTheAcquisitionRate) {
    Key().SetDword(u"AcquisitionRate", 250);
    CSteppedPace* pace = &pace_;
    CTestHistoryWnd* window = Open();
    // The period is known only once the reader has entered its wait.
    pace->AwaitReader();
    EXPECT_EQ(pace->LastPeriod(), std::chrono::milliseconds(250));
    // Set before the step, as the reader takes the value in the pass that the step lets through.
    // When Step returns, the sample is already in the list.
    source_.Set(0.25);
    ASSERT_TRUE(pace->Step());
    source_.Set(0.75);
    ASSERT_TRUE(pace->Step());
    // The newest sample comes first.
    EXPECT_EQ(window->Values(), (std::vector<double>{0.75, 0.25}));
    window->Destroy();
    EXPECT_FALSE(pace->Step()) << "stopped with the window";
    // One read for each step: none when the window opened and none while it ended.
    EXPECT_EQ(source_.Reads(), 2);
}

// The owner hides the window from its own thread while the reader is in a read: Destroy waits
// for that read, and nothing is read once it has returned.
TEST_F(HistoryWindowTest, DestroyFromAnotherThreadMidReadEndsTheReads) {
    CSteppedPace* pace = &pace_;
    CTestHistoryWnd* window = Open();
    // From here a read that has begun does not return until the hold is lifted.
    source_.Hold(true);
    // Step runs on a thread of its own because it does not return before the reader's pass is
    // over, and that pass is about to be held.
    std::thread step([pace] { pace->Step(); });
    // Makes sure the reader is inside the read before the owner starts to end the window;
    // otherwise Destroy might find it merely waiting.
    source_.AwaitReading();
    std::atomic<bool> returned{false};
    std::thread owner([&] {
        window->Destroy();
        returned = true;
    });
    // The read is still held: Destroy cannot have returned.
    std::this_thread::yield();
    // This holds however the threads are scheduled: the owner has either not started or is waiting
    // in Destroy.
    EXPECT_FALSE(returned.load());
    // Lifting the hold lets the read finish, then Destroy and the step return. Joining before this
    // would wait forever.
    source_.Hold(false);
    owner.join();
    step.join();
    const int reads = source_.Reads();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(views_.record.destroys, 1);
    // The pace is stopped for good: a later step is refused and causes no further read.
    EXPECT_FALSE(pace->Step());
    EXPECT_EQ(source_.Reads(), reads);
}

// A source may end its own window from a read: the reader cannot join itself, so it goes on
// alone and returns into a window that must still be there.
TEST_F(HistoryWindowTest, AWindowEndedFromItsOwnReadOutlivesTheRead) {
    // The pace is shared because the window goes on living on the reader's thread after Destroy.
    // Whichever of window and test ends last keeps it alive.
    class SharedPace final : public IReaderPace {
    public:
        explicit SharedPace(std::shared_ptr<CSteppedPace> pace) : pace_(std::move(pace)) {}
        bool Wait(std::chrono::milliseconds period) override { return pace_->Wait(period); }
        void Stop() override { pace_->Stop(); }

    private:
        std::shared_ptr<CSteppedPace> pace_;
    };
    // Ends itself in its first read and then counts on in its own member. Its destructor passes
    // the count to the test, which shows that the object was still there after Destroy and was
    // deleted later.
    class SelfEnding final : public CTarnHistoryWnd {
    public:
        SelfEnding(std::shared_ptr<CSteppedPace> pace, std::promise<int>& gone)
            : CTarnHistoryWnd(nullptr, std::make_unique<SharedPace>(std::move(pace))),
              gone_(gone) {}
        ~SelfEnding() override { gone_.set_value(afterDestroy_); }

    protected:
        std::u16string Title() const override { return u"Self Ending"; }
        // No key levels and no kept settings: this window has nothing to store when it ends.
        std::vector<std::u16string> KeyLevels() const override { return {}; }
        unsigned KeptSettings() const override { return 0; }
        void Acquire() override {
            // Called on the reader's own thread, so waiting for the reader here would wait
            // forever.
            Destroy();
            ++afterDestroy_;
        }
        void DrawGraphs(monitoring::DisplayList&, const RECT&, SIZE) override {}

    private:
        std::promise<int>& gone_;
        int afterDestroy_ = 0;
    };
    auto pace = std::make_shared<CSteppedPace>();
    std::promise<int> gone;
    std::future<int> ended = gone.get_future();
    auto* window = new SelfEnding(pace, gone);
    ASSERT_TRUE(window->Open(nullptr));
    pace->AwaitReader();
    // The window ends during this step, so the step reports a stopped pace. The window's pointer
    // must not be used from here on.
    EXPECT_FALSE(pace->Step()) << "stopped by its own read";
    // Waits until the destructor has run. A count of 1 means that the line after Destroy was still
    // carried out.
    EXPECT_EQ(ended.get(), 1) << "the read went on in a live window";
    EXPECT_EQ(views_.record.destroys, 1);
}

TEST_F(HistoryWindowTest, TheCloseBoxEndsAWindowItsUserMayClose) {
    monitoring::CWindowSlot slot;
    // Makes the slot's window and keeps a pointer to it, so the test can press its close box as
    // the view would.
    struct OneWindow final : monitoring::IMonitoringWindowFactory {
        monitoring::IMonitoringWindow* CreateMonitoringWindow(monitoring::WindowKind,
                                                              monitoring::WindowSourcePtr, void*,
                                                              monitoring::CWindowSlot* s) override {
            // Without a source, Acquire returns before it reads anything, so this window needs
            // nothing else from the fixture.
            auto* window = new CTestHistoryWnd(s, nullptr, std::make_unique<CSteppedPace>());
            if (!window->Open(nullptr)) return nullptr;
            made = window;
            return window;
        }
        CTestHistoryWnd* made = nullptr;
    } factory;
    monitoring::IMonitoringWindowFactory* previous =
        monitoring::SetMonitoringWindowFactory(&factory);
    ASSERT_TRUE(slot.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, false));
    // The slot already has its window, so a second Open shows that one again: still one view, but
    // two shows.
    ASSERT_TRUE(slot.Open(monitoring::WindowKind::DebugGraph, nullptr, nullptr, false, true));
    EXPECT_EQ(views_.record.views, 1);
    EXPECT_EQ(views_.record.shows, 2);
    // The window ends within this call, so the factory's pointer is of no use afterwards.
    factory.made->OnCloseBox();
    // The slot learns of the end by itself and is empty again.
    EXPECT_FALSE(slot.IsOpen());
    EXPECT_EQ(views_.record.destroys, 1);
    // The close box stores the settings just as Destroy does when the owner calls it.
    EXPECT_TRUE(Key().QueryDword(u"HistorySize").ok());
    // The factory is a local object, so the global pointer to it has to be replaced before the
    // test returns.
    monitoring::SetMonitoringWindowFactory(previous);
}

}  // namespace
}  // namespace tarn::ui::windows
