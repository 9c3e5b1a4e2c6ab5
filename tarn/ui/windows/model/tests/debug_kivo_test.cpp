// The routing debug dialog without a display: its cells, crosspoint texts and allocation, and
// the dialog over a source the test drives (kernel list, counters, alarm, settings).

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_registry.h"
#include "tarn/ui/windows/model/debug_kivo.h"
#include "tarn/ui/windows/model/tests/history_fixture.h"

namespace tarn::ui::windows::debug_kivo_test {
namespace {

using testing::CPaceRef;
using testing::CRecordingViews;
using testing::ItemsOf;

// Checks the dialog's text and colour helpers directly, then the whole dialog over a source that
// answers from a Board the test fills in. Open creates the dialog with its own pace, waits for the
// first reading and calls Refresh to bring it into the controls. That first reading has no kernel
// chosen, so a test that looks at the drawing steps the pace once more before Paint. Tests that
// look at the controls after a step call Refresh first. The board is changed only before Open or
// between steps.
TEST(KivoCells, ColourAndTextByKind) {
    // A first field of 0 gives "X" whatever the kind, as the first case shows with kind 4. Known
    // kinds print the last field two places wide, and unknown ones such as 7, 8 or 0xFFFFFFFF
    // print "E". A COLORREF has blue in its high byte, so 0x0000FF is red and 0xFF0000 is blue.
    const struct {
        monitoring::KivoCell cell;
        const char16_t* text;
        COLORREF colour;
    } cases[] = {
        {{0, 4, 3}, u"X", 0x000000},   {{5, 0, 1}, u" 1", 0x00FF00},
        {{5, 1, 2}, u" 2", 0x008000},  {{5, 2, 3}, u" 3", 0xFF0000},
        {{5, 3, 4}, u" 4", 0x800000},  {{5, 4, 12}, u"12", 0x0000FF},
        {{5, 5, 5}, u" 5", 0x000080},  {{5, 6, 6}, u" 6", 0x00FFFF},
        {{5, 12, 7}, u" 7", 0x00FFFF}, {{5, 13, 8}, u" 8", 0x0080FF},
        {{5, 24, 9}, u" 9", 0x000000}, {{5, 7, 0}, u"E", 0xFF46FF},
        {{5, 8, 1}, u"E", 0xFF46FF},   {{5, 0xFFFFFFFF, 1}, u"E", 0xFF46FF},
    };
    for (const auto& c : cases) {
        const auto [text, colour] = KivoCellText(c.cell);
        EXPECT_EQ(text, c.text) << c.cell.kind;
        EXPECT_EQ(colour, c.colour) << c.cell.kind;
    }
}

TEST(KivoCells, CrosspointTextsAndColours) {
    const struct {
        float gain;
        LONG delay;
        ULONG inputs;
        // These choose which of the two numbers is shown. Up to 8 inputs the gain has two
        // decimals, and at 9 it has one. The delay takes three places, so 12 keeps its leading
        // blank even when it stands alone.
        bool gain_, delay_;
        const char16_t* text;
    } cases[] = {
        {0.5f, 12, 8, true, true, u"0.50, 12"}, {0.5f, 12, 9, true, true, u"0.5, 12"},
        {0.5f, 12, 8, true, false, u"0.50"},    {0.5f, 12, 8, false, true, u" 12"},
        {0.5f, 12, 8, false, false, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KivoCrosspointText(c.gain, c.delay, c.inputs, c.gain_, c.delay_), c.text)
            << c.inputs << c.gain_ << c.delay_;
    // Full gain is blue, zero is nearly white so that unused crosspoints fade, and anything
    // between is black.
    EXPECT_EQ(KivoGainColour(1.0f), COLORREF{0xFF0000});
    EXPECT_EQ(KivoGainColour(0.0f), COLORREF{0xFFFAFA});
    EXPECT_EQ(KivoGainColour(0.5f), COLORREF{0x000000});
    EXPECT_EQ(KivoClassColour(1), COLORREF{0xFF8080});
    EXPECT_EQ(KivoClassColour(7), KivoClassColour(30));
}

// What the test's handler answers.
struct Board {
    // The 11 appears in the window title as Board11, while the settings are kept under Board1, so
    // the two come from different fields.
    monitoring::MemoryOwner owner{false, 11, 1, 1};
    monitoring::KivoSnapshot snapshot;
    bool dspControl = true;
    ULONG host = 5;
    ULONG dsp = 6;
    ULONG overload = 0;
    // Counts the calls, so that a test can prove that reading has stopped and not just that the
    // alarm is hidden.
    int overloadReads = 0;
    // The kernel index of each Snapshot call in order; the last entry tells which kernel the
    // latest reading asked for.
    std::vector<int> asked;
};

class CTestKivoSource final : public monitoring::IDebugKivoSource {
public:
    // Keeps a reference, so the board has to outlive the dialog that owns this source.
    explicit CTestKivoSource(Board& board) : board_(board) {}
    monitoring::MemoryOwner Owner() override { return board_.owner; }
    monitoring::KivoSnapshot Snapshot(int kernel) override {
        board_.asked.push_back(kernel);
        monitoring::KivoSnapshot s = board_.snapshot;
        // An index outside the list clears `selected` in the copy and leaves the board as it was.
        // With two kernels, -1 gives an unselected snapshot, while 0 keeps the flag the test set.
        s.selected = kernel >= 0 && static_cast<size_t>(kernel) < s.kernels.size() && s.selected;
        return s;
    }
    bool Counters(ULONG& host, ULONG& dsp) override {
        // On failure neither output is written.
        if (!board_.dspControl) return false;
        host = board_.host;
        dsp = board_.dsp;
        return true;
    }
    ULONG OverloadCount() override {
        ++board_.overloadReads;
        return board_.overload;
    }

private:
    Board& board_;
};

class DebugKivoTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = monitoring::SetWindowViewFactory(&views_); }
    void TearDown() override { monitoring::SetWindowViewFactory(previous_); }

    CTarnDebugKivoDlg* Open() {
        pace_ = std::make_unique<CSteppedPace>();
        auto* dialog = new CTarnDebugKivoDlg(std::make_unique<CTestKivoSource>(board_), nullptr,
                                             std::make_unique<CPaceRef>(*pace_));
        EXPECT_TRUE(dialog->Open(nullptr));
        pace_->AwaitReader();  // the first reading is in
        dialog->Refresh();
        return dialog;
    }
    // Appends a single digit, so `board` must be from 0 to 9. Create also makes a missing key, so
    // a check on another board's settings has to look at the value and not at the key.
    static platform::RegistryKey Key(int board) {
        return platform::RegistryKey::CurrentUser()
            .Create(u"Software\\Corvane\\Tarn\\TarnProfiling\\DebugKivo\\Board" +
                    std::u16string(1, static_cast<char16_t>(u'0' + board)))
            .value;
    }

    platform::testing::TempRegistry registry_;
    CRecordingViews views_;
    monitoring::IWindowViewFactory* previous_ = nullptr;
    // A pace of each dialog's own: a stopped one stays stopped.
    std::unique_ptr<CSteppedPace> pace_;
    Board board_;
};

TEST_F(DebugKivoTest, ListsTheKernelsReadsTheCountersAndDrawsTheFirst) {
    board_.snapshot.kernels = {0x1a, 0x2b};
    board_.snapshot.selected = true;
    board_.snapshot.inputs = 2;
    board_.snapshot.buses = 1;
    // One gain and one delay per crosspoint: 2 inputs times 1 bus.
    board_.snapshot.gains = {1.0f, 0.25f};
    board_.snapshot.delays = {0, 7};
    board_.snapshot.inPatch = {{0x100, 4, 1}, {0x200, 77, 0}};
    board_.snapshot.type = 0x1001;
    CTarnDebugKivoDlg* dialog = Open();
    EXPECT_EQ(views_.record.args.title, u"DebugKivo (Board11) FX_IN");
    platform::ui::CDialogControls& controls = *dialog->Controls();
    const platform::ui::CComboModel* combo = controls.Combo(CTarnDebugKivoDlg::kKernels);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetText(0), u" 1a");
    EXPECT_EQ(combo->GetCurSel(), 0);
    EXPECT_EQ(controls.GetWindowText(CTarnDebugKivoDlg::kHost), u"5");
    EXPECT_EQ(controls.GetWindowText(CTarnDebugKivoDlg::kDsp), u"6");
    EXPECT_TRUE(controls.IsWindowEnabled(CTarnDebugKivoDlg::kCheck));
    EXPECT_EQ(controls.IsDlgButtonChecked(CTarnDebugKivoDlg::kCheck), 1u);
    // The first reading had no kernel chosen; the next one draws the first.
    ASSERT_TRUE(pace_->Step());
    // Refresh put the first kernel into the combo box as the current choice, so the second reading
    // asks for index 0.
    EXPECT_EQ(board_.asked.back(), 0);
    monitoring::DisplayList out;
    dialog->Paint(out, SIZE{500, 556});
    std::vector<std::u16string> texts;
    for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(out))
        texts.push_back(t.text);
    const auto has = [&texts](const std::u16string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has(u"1.00,  0"));
    EXPECT_TRUE(has(u"0.25,  7"));
    EXPECT_TRUE(has(u" 1"));  // the input patch's playback cell
    EXPECT_TRUE(has(u"E"));   // and the one nobody knows
    EXPECT_TRUE(has(u"Kernel Type: 0x00001001"));
    EXPECT_TRUE(has(u"Monitor"));
    EXPECT_TRUE(has(u"VNASIO Bridge"));
    dialog->Destroy();
}

TEST_F(DebugKivoTest, TheAllocationBarsAreTheMixersAllocationTable) {
    // Four inputs and two buses shared out over classes 0, 1 and 30; class 2's five inputs and
    // all but one of class 30's buses lie past the mixer.
    board_.snapshot.kernels = {0x1a};
    board_.snapshot.selected = true;
    board_.snapshot.inputs = 4;
    board_.snapshot.buses = 2;
    board_.snapshot.gains.assign(8, 0.0f);
    board_.snapshot.delays.assign(8, 0);
    // Classes 0 and 1 use up the four inputs, 3 + 1, so class 2 gets no bar at all.
    board_.snapshot.allocation.inputs[0] = 3;
    board_.snapshot.allocation.inputs[1] = 1;
    board_.snapshot.allocation.inputs[2] = 5;
    board_.snapshot.allocation.buses[1] = 1;
    // Must be cut to the one bus that is left. Added to the 1 before it, this count would wrap a
    // 32-bit sum to 0.
    board_.snapshot.allocation.buses[30] = 0xFFFFFFFF;
    CTarnDebugKivoDlg* dialog = Open();
    ASSERT_TRUE(pace_->Step());
    monitoring::DisplayList out;
    dialog->Paint(out, SIZE{500, 556});
    // Inputs along y = 556 - 116 from x = 42, (500 - 194) / 4 a share; buses down x = 500 - 142
    // from y = 162, (556 - 359) / 2 a share. Each segment is a pen two pixels wide.
    struct Bar {
        // A share of the width is 306 / 4 = 76.5 pixels. Each length is cut to whole pixels by
        // itself, so three shares give 229 and one gives 76. A bus share is 197 / 2 = 98.5, cut to
        // 98.
        int allocationClass;
        POINT from, to;
    } bars[] = {
        {0, {42, 440}, {42 + 229, 440}},
        {1, {42 + 229, 440}, {42 + 229 + 76, 440}},
        {1, {358, 162}, {358, 162 + 98}},
        {30, {358, 162 + 98}, {358, 162 + 98 + 98}},
    };
    // Keeps only lines lying on either pixel row or column of the two bars, so the rest of the
    // drawing does not disturb the count.
    std::vector<monitoring::DisplayLine> drawn;
    for (const monitoring::DisplayLine& line : ItemsOf<monitoring::DisplayLine>(out))
        if (line.from.y == 440 || line.from.y == 441 || line.from.x == 358 || line.from.x == 359)
            drawn.push_back(line);
    for (const Bar& bar : bars) {
        for (LONG pen = 0; pen < 2; ++pen) {
            const bool across = bar.from.y == bar.to.y;
            // The second line of the pen lies one pixel to the side of the bar: lower for the
            // input bar, further right for the bus bar.
            const POINT from{bar.from.x + (across ? 0 : pen), bar.from.y + (across ? pen : 0)};
            const POINT to{bar.to.x + (across ? 0 : pen), bar.to.y + (across ? pen : 0)};
            const bool found =
                std::any_of(drawn.begin(), drawn.end(), [&](const monitoring::DisplayLine& l) {
                    return l.colour == KivoClassColour(bar.allocationClass) && l.from.x == from.x &&
                           l.from.y == from.y && l.to.x == to.x && l.to.y == to.y;
                });
            EXPECT_TRUE(found) << "class " << bar.allocationClass << " at " << from.x << ","
                               << from.y;
        }
    }
    // Four segments of two lines each. An extra segment, such as one for class 2, would raise this
    // number.
    EXPECT_EQ(drawn.size(), 8u);
    dialog->Destroy();
}

TEST_F(DebugKivoTest, TheLegendKeepsClearOfTheKernelTypeAndMonitor) {
    board_.snapshot.kernels = {0x1a};
    board_.snapshot.selected = true;
    board_.snapshot.inputs = 2;
    board_.snapshot.buses = 1;
    board_.snapshot.gains = {1.0f, 0.25f};
    board_.snapshot.delays = {0, 7};
    board_.snapshot.type = 0x1001;
    CTarnDebugKivoDlg* dialog = Open();
    // The first reading had no kernel chosen; the next one draws the first.
    EXPECT_TRUE(pace_->Step());
    monitoring::DisplayList out;
    dialog->Paint(out, SIZE{500, 556});
    // Texts that start within the lowest 40 pixels, at y = 516 or below.
    std::vector<monitoring::DisplayText> bottom;
    for (const monitoring::DisplayText& t : ItemsOf<monitoring::DisplayText>(out))
        if (t.rect.top >= 556 - 40) bottom.push_back(t);
    EXPECT_EQ(bottom.size(), 12u);  // ten legend texts, the kernel type and "Monitor"
    for (std::size_t i = 0; i < bottom.size(); ++i)
        for (std::size_t j = i + 1; j < bottom.size(); ++j) {
            const RECT& a = bottom[i].rect;
            const RECT& b = bottom[j].rect;
            // Two rectangles overlap only if they do so both across and down. The comparisons are
            // strict, so texts that merely touch at an edge pass.
            EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom &&
                         b.top < a.bottom)
                << "overlap";
        }
    dialog->Destroy();
}

TEST_F(DebugKivoTest, WithoutAKernelOnlyTheLegendIsDrawnAndAnEmptySideDrawsNoBars) {
    const struct {
        bool kernel;
        ULONG inputs, buses;
    } cases[] = {{false, 4, 2}, {true, 0, 2}, {true, 4, 0}};
    for (const auto& c : cases) {
        // The board is shared by all three cases, so each one sets again what it depends on. An
        // empty side also gets an empty patch and an allocation of 0, which leaves no share to
        // divide by.
        board_.snapshot.kernels = {7};
        board_.snapshot.selected = c.kernel;
        board_.snapshot.inputs = c.inputs;
        board_.snapshot.buses = c.buses;
        board_.snapshot.inPatch.assign(c.inputs, monitoring::KivoCell{1, 4, 0});
        board_.snapshot.inPatchBus.assign(c.buses, monitoring::KivoCell{2, 6, 0});
        board_.snapshot.allocation.inputs[4] = c.inputs;
        board_.snapshot.allocation.buses[6] = c.buses;
        board_.snapshot.type = 0x22;
        CTarnDebugKivoDlg* dialog = Open();
        ASSERT_TRUE(pace_->Step());
        monitoring::DisplayList out;
        dialog->Paint(out, SIZE{500, 556});
        const auto texts = ItemsOf<monitoring::DisplayText>(out);
        const auto lines = ItemsOf<monitoring::DisplayLine>(out);
        if (!c.kernel) {
            // The ten legend texts alone, although the board still reports inputs, buses and a
            // kernel type.
            EXPECT_EQ(texts.size(), 10u);
            EXPECT_TRUE(lines.empty());
        } else {
            // The bands and the kernel's type are drawn; the allocation bars are not.
            const bool typed =
                std::any_of(texts.begin(), texts.end(), [](const monitoring::DisplayText& t) {
                    return t.text == u"Kernel Type: 0x00000022";
                });
            EXPECT_TRUE(typed) << c.inputs << " " << c.buses;
            // Tries each class colour on both bar positions. One empty side is enough to leave out
            // both bars, including that of the side that has entries.
            for (int k = 0; k < monitoring::kKivoClasses; ++k)
                for (const monitoring::DisplayLine& line : lines)
                    EXPECT_FALSE(line.colour == KivoClassColour(k) &&
                                 (line.from.y == 556 - 116 || line.from.x == 500 - 142))
                        << c.inputs << " " << c.buses << " class " << k;
        }
        dialog->Destroy();
    }
}

TEST_F(DebugKivoTest, AMixingBoardChecksNothingAndNeverRaisesTheAlarm) {
    // Set before Open, as the check box is expected to be off and disabled from the start. The
    // overload count is not zero, so both the first reading and the step give the alarm a chance
    // to appear.
    board_.owner.boardMode = 3;
    board_.overload = 4;
    CTarnDebugKivoDlg* dialog = Open();
    platform::ui::CDialogControls& controls = *dialog->Controls();
    EXPECT_FALSE(controls.IsWindowEnabled(CTarnDebugKivoDlg::kCheck));
    EXPECT_EQ(controls.IsDlgButtonChecked(CTarnDebugKivoDlg::kCheck), 0u);
    ASSERT_TRUE(pace_->Step());
    dialog->Refresh();
    EXPECT_FALSE(controls.IsWindowVisible(CTarnDebugKivoDlg::kAlarm));
    dialog->Destroy();
}

TEST_F(DebugKivoTest, AnOverloadRaisesTheAlarmUntilAClick) {
    CTarnDebugKivoDlg* dialog = Open();
    platform::ui::CDialogControls& controls = *dialog->Controls();
    EXPECT_FALSE(controls.IsWindowVisible(CTarnDebugKivoDlg::kAlarm));
    // The creation's first count is dropped, the second one checked.
    EXPECT_EQ(board_.overloadReads, 2);
    // The new count reaches the dialog in two stages: the step lets the reader fetch it, and
    // Refresh then shows the alarm and the number.
    board_.overload = 3;
    ASSERT_TRUE(pace_->Step());
    dialog->Refresh();
    EXPECT_TRUE(controls.IsWindowVisible(CTarnDebugKivoDlg::kAlarm));
    EXPECT_EQ(controls.GetWindowText(CTarnDebugKivoDlg::kOverload), u"3");
    // The click only hides the alarm. The board's count stays at 3, which is why the next check
    // brings it back.
    dialog->OnLeftButtonDown(POINT{20, 20});
    EXPECT_FALSE(controls.IsWindowVisible(CTarnDebugKivoDlg::kAlarm));
    // Still overloaded: shown again at the next check.
    ASSERT_TRUE(pace_->Step());
    dialog->Refresh();
    EXPECT_TRUE(controls.IsWindowVisible(CTarnDebugKivoDlg::kAlarm));
    // Unchecked: no more reads.
    const int reads = board_.overloadReads;
    // UserCheck changes the state of the box, and OnControl then reports the click to the dialog.
    // The step that follows would add a read if checking were still on.
    controls.UserCheck(CTarnDebugKivoDlg::kCheck, 0);
    dialog->OnControl(CTarnDebugKivoDlg::kCheck, platform::ui::BN_CLICKED);
    ASSERT_TRUE(pace_->Step());
    EXPECT_EQ(board_.overloadReads, reads);
    dialog->Destroy();
}

TEST_F(DebugKivoTest, DrawGainAndDrawDelayAreKeptPerBoard) {
    // Stored before the dialog opens, so the gain box starts unchecked. DrawDelay is left absent,
    // and its box starts checked.
    Key(1).SetDword(u"DrawGain", 0);
    CTarnDebugKivoDlg* dialog = Open();
    platform::ui::CDialogControls& controls = *dialog->Controls();
    EXPECT_EQ(controls.IsDlgButtonChecked(CTarnDebugKivoDlg::kDisplayGain), 0u);
    EXPECT_EQ(controls.IsDlgButtonChecked(CTarnDebugKivoDlg::kDisplayDelay), 1u);
    controls.UserCheck(CTarnDebugKivoDlg::kDisplayDelay, 0);
    dialog->OnControl(CTarnDebugKivoDlg::kDisplayDelay, platform::ui::BN_CLICKED);
    dialog->Destroy();
    // Read after Destroy. The delay was switched off by the click, the gain keeps its stored 0,
    // and board 2 has received nothing.
    EXPECT_EQ(Key(1).QueryDword(u"DrawDelay").value, 0u);
    EXPECT_EQ(Key(1).QueryDword(u"DrawGain").value, 0u);
    EXPECT_FALSE(Key(2).QueryDword(u"DrawDelay").ok());
}

}  // namespace
}  // namespace tarn::ui::windows::debug_kivo_test
