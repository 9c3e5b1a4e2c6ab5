// The DSP-card monitors without a display: sensors, the PCI meter's and the DMA monitor's alarms,
// titles and settings.

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/board_windows.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::board_windows_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::ItemsOf;
using testing::Narrow;

// At this size the status strip's texts have their top at 256 - 13 = 243, and an alarm text starts
// at x = 300 - 160 = 140.
constexpr SIZE kClient{300, 256};
// A COLORREF keeps red in its lowest byte.
constexpr COLORREF kRed = 0x0000FF;

// What the test's board answers; the windows own sources that read it.
struct Board {
    // The second value is the board number shown in titles, the third the index that names the
    // registry key, the last the board mode. Hence "Board31" in a title but "Board1" in a key
    // path.
    monitoring::MemoryOwner owner{false, 31, 1, 6};
    // An id without an entry here reads as a sensor that fails.
    std::map<ULONG, float> sensors;
    float load = 0.0f;
    std::optional<ULONG> overloads = 0;
    std::optional<ULONG> drops = 0;
    // The driver's overload counter starts again from 0 once it is read.
    bool overloadsReset = false;
    // Counts the readings of both counters together, failed ones included.
    int counterReads = 0;
};

// One class answers for all the board windows' source interfaces. It holds the Board by reference,
// so a test can change the answers while a window owns the source; the Board must outlive that
// window.
class CTestBoard final : public monitoring::IBoardSensorSource,
                         public monitoring::IPciMeterSource,
                         public monitoring::IDmaLoadSource {
public:
    explicit CTestBoard(Board& board) : engine_(board) {}
    monitoring::MemoryOwner Owner() override { return engine_.owner; }
    std::optional<float> Sensor(ULONG id) override {
        const auto it = engine_.sensors.find(id);
        if (it == engine_.sensors.end()) return std::nullopt;
        return it->second;
    }
    float Load() override { return engine_.load; }
    std::optional<ULONG> OverloadCount() override {
        ++engine_.counterReads;
        // The count is copied before the reset, so the caller gets the old number and the next
        // reading finds 0. An empty count stays empty.
        const std::optional<ULONG> count = engine_.overloads;
        if (engine_.overloadsReset && count) engine_.overloads = 0;
        return count;
    }
    std::optional<ULONG> DropCount() override {
        ++engine_.counterReads;
        return engine_.drops;
    }

private:
    Board& engine_;
};

// Keeps the texts whose top lies strictly below the given height; a text exactly at it is left
// out.
std::vector<std::string> TextsOf(const monitoring::DisplayList& list, LONG below = 0) {
    std::vector<std::string> texts;
    for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(list))
        if (t.rect.top > below) texts.push_back(Narrow(t.text));
    return texts;
}

class BoardWindowsTest : public testing::CWindowTest<Board> {
protected:
    monitoring::DisplayList Paint(monitoring::IWindowViewModel& window) {
        return PaintAt(window, kClient);
    }
    // The graph's fill and the texts of the status strip.
    std::pair<COLORREF, std::vector<monitoring::DisplayText>> Strip(CTarnHistoryWnd& window) {
        monitoring::DisplayList list;
        window.Paint(list, kClient);
        const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The return
        // below therefore handles a missing polygon itself.
        EXPECT_EQ(polygons.size(), 1u);
        std::vector<monitoring::DisplayText> texts;
        // The exact match on the strip's top keeps texts drawn elsewhere in the window out of the
        // result.
        for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(list))
            if (t.rect.top == kClient.cy - 13) texts.push_back(t);
        return {polygons.empty() ? 0 : polygons[0].fill, texts};
    }

    platform::RegistryKey Key(const char16_t* path) {
        return std::move(platform::RegistryKey::CurrentUser().Open(path).value);
    }
};

TEST_F(BoardWindowsTest, PciAlarmsStayUntilADoubleClick) {
    const struct {
        LONG mode;
        ULONG overloads;
        ULONG drops;
        const char* alarm;
    } cases[] = {
        {6, 0, 0, ""},
        {6, 2, 0, "PCI Overload"},
        {1, 0, 5, ",PlayRec Request dropped"},
        {4, 1, 1, "PCI Overload,PlayRec Request dropped"},
        {3, 1, 1, ""},  // MIXER never raises them
    };
    // Each case opens its own window and destroys it, so no alarm carries over to the next. The
    // dropped request's text brings its own comma, which is why it starts with one when it stands
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alarm);
        engine_.owner.boardMode = c.mode;
        engine_.load = 0.125f;
        engine_.overloads = c.overloads;
        engine_.drops = c.drops;
        // Starts the count afresh for each case: one discarded reading, then two counters in each
        // of two steps, makes the 5 checked below.
        engine_.counterReads = 0;
        auto* window = Open<CTarnCommunicationMeterWnd, CTestBoard>();
        ASSERT_TRUE(pace_->Step());
        // The counters fall back to zero: the alarm stays.
        engine_.overloads = 0;
        engine_.drops = 0;
        ASSERT_TRUE(pace_->Step());
        const bool alarm = *c.alarm != '\0';
        // Painted twice to show that painting does not clear the alarm.
        for (int paint = 0; paint < 2; ++paint) {
            const auto [fill, texts] = Strip(*window);
            EXPECT_EQ(fill, alarm ? CTarnBoardLoadWnd::kAlarmFill : CTarnBoardLoadWnd::kFill);
            ASSERT_EQ(texts.size(), alarm ? 2u : 1u);
            EXPECT_EQ(Narrow(texts[0].text), "Instant Load 12.50%");
            if (alarm) {
                EXPECT_EQ(Narrow(texts[1].text), c.alarm);
                EXPECT_EQ(texts[1].colour, kRed);
                EXPECT_EQ(texts[1].rect.left, kClient.cx - 160);
            }
        }
        // The first reading of the overload counter is discarded; MIXER reads no more.
        EXPECT_EQ(engine_.counterReads, c.mode == 3 ? 1 : 5);
        // The counters already stand at 0 and no step follows, so nothing can raise the alarm
        // again before the strip is checked.
        window->OnLeftDoubleClick();
        const auto [fill, texts] = Strip(*window);
        EXPECT_EQ(fill, CTarnBoardLoadWnd::kFill);
        EXPECT_EQ(texts.size(), 1u);
        window->Destroy();
    }
    EXPECT_TRUE(Key(u"Software\\Corvane\\Tarn\\TarnProfiling\\PCIMeter\\Board1").IsOpen());
}

TEST_F(BoardWindowsTest, AnOverloadCountedBeforeTheWindowOpenedRaisesNothing) {
    // The 7 stands for overloads from before the window opened. With the reset on, only the very
    // first reading can return it.
    engine_.overloads = 7;
    engine_.overloadsReset = true;
    auto* window = Open<CTarnCommunicationMeterWnd, CTestBoard>();
    // The discarded first reading takes the old count; the window's own readings see none.
    ASSERT_TRUE(pace_->Step());
    // The discarded reading plus one of each counter in the single step.
    EXPECT_EQ(engine_.counterReads, 3);
    EXPECT_EQ(Strip(*window).second.size(), 1u);
    // A reading that fails leaves the flags alone; the next overload raises the alarm.
    engine_.overloads = std::nullopt;
    // The empty count is not replaced by 0 in OverloadCount, so this step really sees a failed
    // reading.
    ASSERT_TRUE(pace_->Step());
    EXPECT_EQ(Strip(*window).second.size(), 1u);
    engine_.overloads = 1;
    ASSERT_TRUE(pace_->Step());
    const auto texts = Strip(*window).second;
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(Narrow(texts[1].text), "PCI Overload");
    window->Destroy();
}

TEST_F(BoardWindowsTest, DmaOverloadIsExactlyTen) {
    // A load is a fraction, with 0.25 printed as 25.00%, so 10.0 means 1000 per cent. The 9.99
    // case shows that a value just short of it raises no alarm.
    const struct {
        float load;
        bool alarm;
    } cases[] = {{10.0f, true}, {9.99f, false}, {0.5f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.load);
        engine_.load = c.load;
        auto* window = Open<CTarnDMALoadWnd, CTestBoard>();
        ASSERT_TRUE(pace_->Step());
        // The load drops before the second step, so the alarm has to be held over from the first
        // one while the text follows the latest reading.
        engine_.load = 0.25f;
        ASSERT_TRUE(pace_->Step());
        monitoring::DisplayList list;
        window->Paint(list, kClient);
        const auto polygons = ItemsOf<monitoring::DisplayPolygon>(list);
        ASSERT_EQ(polygons.size(), 1u);
        EXPECT_EQ(polygons[0].fill,
                  c.alarm ? CTarnBoardLoadWnd::kAlarmFill : CTarnBoardLoadWnd::kFill);
        // Drawn no higher than the top of the graph.
        EXPECT_GE(polygons[0].points[2].y, 40);
        // Looks only below y = 40, the top of the graph, so that texts at or above it do not
        // count.
        const auto texts = TextsOf(list, 40);
        ASSERT_EQ(texts.size(), c.alarm ? 2u : 1u);
        EXPECT_EQ(texts[0], "Instant Load 25.00%");
        if (c.alarm) {
            EXPECT_EQ(texts[1], "DMA Overload");
        }
        window->OnLeftDoubleClick();
        EXPECT_EQ(Strip(*window).first, CTarnBoardLoadWnd::kFill);
        window->Destroy();
    }
    EXPECT_TRUE(Key(u"Software\\Corvane\\Tarn\\TarnProfiling\\DMAMonitor\\Board1").IsOpen());
}

TEST_F(BoardWindowsTest, TitlesNameTheBoardNumberAndMode) {
    // Indexed by the board mode. Mode 0 has no name, but the title still ends in the blank after
    // the bracket.
    const char* modes[] = {"",          "FX_IN",      "FX_OUT",     "MIXER",
                           "MIX_FX_IN", "MIX_FX_OUT", "Stand Alone"};
    for (LONG mode = 0; mode <= 6; ++mode) {
        // Number and index differ on purpose in these owners: the titles must show 4711 and the
        // key level must show 2.
        const monitoring::MemoryOwner owner{false, 4711, 2, mode};
        EXPECT_EQ(Narrow(BoardWindowTitle(u"Tarn PCI Meter (Board%d)", owner)),
                  std::string("Tarn PCI Meter (Board4711) ") + modes[mode]);
        EXPECT_EQ(Narrow(BoardWindowTitle(u"Tarn DMA Monitor (Board%d)", owner)),
                  std::string("Tarn DMA Monitor (Board4711) ") + modes[mode]);
    }
    // With the first field set the key level is "RTX", whatever the index.
    EXPECT_EQ(Narrow(BoardKeyLevel({true, 4711, 2, 6})), "RTX");
    EXPECT_EQ(Narrow(BoardKeyLevel({false, 4711, 2, 6})), "Board2");
}

TEST(BoardSensorLines, EachSensorThatFailsPrintsItsNotAvailableLine) {
    // A reading made without values has every sensor missing.
    BoardSensorReading reading;
    const std::vector<std::string> none = [&] {
        std::vector<std::string> lines;
        for (const auto& l : BoardSensorLines(reading, true)) lines.push_back(Narrow(l));
        return lines;
    }();
    EXPECT_EQ(none, (std::vector<std::string>{"Board temperature: N/A", "Voltage 1.2V = N/A",
                                              "Voltage 2.5V = N/A", "Voltage 3.3V = N/A",
                                              "Voltage 5V = N/A", "Voltage -12V = N/A",
                                              "FPGA current = N/A"}));
    // The temperature comes first, then the voltages in printed order, then the current, which
    // goes in as 0.312 and is printed as 312 mA. 41.25 lies exactly halfway between two printed
    // values and is expected as 41.2.
    reading = {41.25f, 1.2f, 2.5f, 3.301f, 5.0f, -12.05f, 0.312f};
    std::vector<std::string> all;
    for (const auto& l : BoardSensorLines(reading, true)) all.push_back(Narrow(l));
    EXPECT_EQ(all, (std::vector<std::string>{"Board temperature: 41.2*C", "Voltage 1.2V = 1.200V",
                                             "Voltage 2.5V = 2.500V", "Voltage 3.3V = 3.301V",
                                             "Voltage 5V = 5.000V", "Voltage -12V = -12.050V",
                                             "FPGA current = 312.000mA"}));
    // Without a handler only the temperature, as not available.
    const auto alone = BoardSensorLines(reading, false);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(Narrow(alone[0]), "Board temperature: N/A");
}

TEST_F(BoardWindowsTest, BoardMonitoringReadsNoMoreOftenThanEveryTwoSeconds) {
    {
        // The block ends this key's life before the window opens and reads the settings.
        platform::RegistryKey key =
            std::move(platform::RegistryKey::CurrentUser()
                          .Create(u"Software\\Corvane\\Tarn\\TarnBoardMonitoring\\Board1")
                          .value);
        // Below the two-second floor: the window must raise it to 2000, use that for both
        // repainting and reading, and save it in place of the 500.
        key.SetDword(u"RefreshRate", 500);
        key.SetDword(u"Left", 30);
        key.SetDword(u"Top", 40);
    }
    // As the texts below show, 71 is the temperature, 73 the current and 75 the 3.3V voltage. The
    // other sensors have no entry and fail.
    engine_.sensors = {{71, 38.5f}, {73, 0.312f}, {75, 3.3f}};
    auto* window = Open<CTarnBoardMonitoringWnd, CTestBoard>();
    EXPECT_EQ(Narrow(views_.record.args.title), "Board Monitoring (Board31)");
    EXPECT_EQ(views_.record.repaintPeriod, 2000);
    EXPECT_EQ(window->RefreshRate(), 2000);
    EXPECT_EQ(pace_->LastPeriod(), std::chrono::milliseconds(2000));
    const RECT placement = views_.record.args.placement;
    EXPECT_EQ(placement.left, 30);
    EXPECT_EQ(placement.top, 40);
    EXPECT_TRUE(views_.record.args.placed);
    // Only the left and top are stored, so the size is the window's own, 200 by 160: 30 + 200 and
    // 40 + 160.
    EXPECT_EQ(placement.right, 230);
    EXPECT_EQ(placement.bottom, 200);

    // Read once as the reader starts.
    monitoring::DisplayList list;
    window->Paint(list, SIZE{200, 160});
    const auto texts = ItemsOf<monitoring::DisplayText>(list);
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_EQ(Narrow(texts[0].text), "Board temperature: 38.5*C");
    EXPECT_EQ(texts[0].rect.top, 15);
    EXPECT_EQ(Narrow(texts[1].text), "Voltage 1.2V = N/A");
    EXPECT_EQ(texts[1].rect.top, 40);
    EXPECT_EQ(Narrow(texts[3].text), "Voltage 3.3V = 3.300V");
    EXPECT_EQ(Narrow(texts[6].text), "FPGA current = 312.000mA");
    // The temperature stands apart at 15; the other lines start at 40 and follow every 15 pixels,
    // so the last of the six is at 115.
    EXPECT_EQ(texts[6].rect.top, 40 + 5 * 15);

    window->OnCommand(CTarnBaseWnd::kCommandTransparency50);
    window->Destroy();
    const platform::RegistryKey board =
        Key(u"Software\\Corvane\\Tarn\\TarnBoardMonitoring\\Board1");
    EXPECT_EQ(board.QueryDword(u"RefreshRate").value, 2000u);
    EXPECT_EQ(board.QueryDword(u"Left").value, 30u);
    // The opacity must not be written under the board's own key, or it could not be common to all
    // boards.
    EXPECT_FALSE(board.QueryDword(u"Alpha"));
    // Transparency is shared by every board's window.
    const platform::RegistryKey shared = Key(u"Software\\Corvane\\Tarn\\TarnBoardMonitoring");
    EXPECT_EQ(shared.QueryDword(u"Alpha").value, 50u);
    EXPECT_EQ(shared.QueryDword(u"Transparency").value, 1u);

    // Another index means another settings key, one without a stored position, while the
    // transparency still comes from the level above.
    engine_.owner.boardIndex = 0;
    engine_.owner.boardNumber = 7;
    window = Open<CTarnBoardMonitoringWnd, CTestBoard>();
    EXPECT_EQ(views_.record.args.placement.left, 0);  // its own place
    EXPECT_TRUE(window->Transparent());               // the shared transparency
    EXPECT_EQ(window->Opacity(), 50);
    window->Destroy();
}

TEST_F(BoardWindowsTest, BoardMonitoringWithoutAHandlerShowsTheTemperatureAlone) {
    pace_ = std::make_unique<CSteppedPace>();
    // Built by hand, because Open<> in the other tests puts a CTestBoard behind the window and
    // this one must have no source.
    auto* window =
        new CTarnBoardMonitoringWnd(nullptr, nullptr, std::make_unique<CPaceRef>(*pace_));
    ASSERT_TRUE(window->Open(nullptr));
    // The first reading is taken as the reader starts, so the paint has to wait for it.
    pace_->AwaitReader();
    monitoring::DisplayList list;
    window->Paint(list, SIZE{200, 160});
    EXPECT_EQ(TextsOf(list), (std::vector<std::string>{"Board temperature: N/A"}));
    window->Destroy();
}

}  // namespace
}  // namespace tarn::ui::windows::board_windows_test
